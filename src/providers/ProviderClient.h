#pragma once

#include "core/ModelProvider.h"
#include "providers/ProviderStream.h"

#include <QString>
#include <QUrl>
#include <chrono>

namespace kestrune {

// What every HTTP model client shares: its identity, where it connects, its idle limit, and
// stream() as one request through ProviderStream. `Client` (the derived class) supplies
//   ProviderRequest prepareRequest(messages, systemPrompt, tools, model, maxTokens) const;
// The request runs with a copy of the client, so it outlives the value that started it and
// several calls share no state. A client without a key passes an empty one.
template <typename Client> class ProviderClient : public ModelProvider {
public:
    QString id() const override { return m_id; }
    QString displayName() const override { return m_displayName; }
    std::chrono::milliseconds idleTimeout() const { return m_idleTimeout; }

    ModelResponseStream stream(QList<Message> messages, std::optional<QString> systemPrompt,
        QList<ToolDefinition> tools, QString model, int maxTokens, CancellationToken cancel = {}) override
    {
        ProviderStream::Options options;
        options.logCategory = m_logCategory;
        options.idleTimeout = m_idleTimeout;
        options.displayName = m_displayName;
        options.address = m_baseURL;
        options.addressInSettings = m_addressInSettings;
        auto prepare = [self = static_cast<const Client &>(*this), messages = std::move(messages),
                           systemPrompt = std::move(systemPrompt), tools = std::move(tools), model = std::move(model),
                           maxTokens] { return self.prepareRequest(messages, systemPrompt, tools, model, maxTokens); };
        return ProviderStream::start(std::move(options), std::move(prepare), std::move(cancel));
    }

protected:
    // `logCategory` names the client in the diagnostic log: "Anthropic", "OpenAI", …
    ProviderClient(QString logCategory, QString id, QString displayName, QString apiKey, QUrl baseURL,
        std::chrono::milliseconds idleTimeout)
        : m_logCategory(std::move(logCategory))
        , m_id(std::move(id))
        , m_displayName(std::move(displayName))
        , m_apiKey(std::move(apiKey))
        , m_baseURL(std::move(baseURL))
        , m_idleTimeout(idleTimeout)
    {
    }

    QString m_logCategory;
    QString m_id;
    QString m_displayName;
    QString m_apiKey;
    QUrl m_baseURL;
    std::chrono::milliseconds m_idleTimeout;
    // A server of the user's own, at the address of their setting (Ollama, Zunfa).
    bool m_addressInSettings = false;
};

} // namespace kestrune
