#pragma once

#include "core/ModelProvider.h"
#include "providers/GeminiWireFormat.h"
#include "providers/ProviderStream.h"

#include <QUrl>
#include <chrono>

namespace kestrune {

// The client of the Gemini streaming generate-content API. An immutable value: the registry
// builds it with the key from the keychain; the endpoint is the fixed Gemini one (tests point it
// elsewhere). Each stream() call is one streamed request with its own reader state.
class GeminiProvider : public ModelProvider {
public:
    GeminiProvider(QString id, QString displayName, QString apiKey, QUrl endpoint = GeminiWire::baseURL(),
        std::chrono::milliseconds idleTimeout = ProviderStream::defaultIdleTimeout);

    QString id() const override { return m_id; }
    QString displayName() const override { return m_displayName; }
    QString apiKey() const { return m_apiKey; }
    QUrl endpoint() const { return m_endpoint; }

    ModelResponseStream stream(QList<Message> messages, std::optional<QString> systemPrompt,
        QList<ToolDefinition> tools, QString model, int maxTokens, CancellationToken cancel = {}) override;

    // The request of one call: URL, headers and body. Throws noAPIKey for an empty key and
    // invalidResponse when no URL can be formed.
    ProviderRequest prepareRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens) const;

    static GeminiRequest makeRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, int maxTokens);
    static QList<GeminiContent> buildContents(const QList<Message> &messages);
    // Nothing for an empty list, so the request carries no "tools" key.
    static std::optional<QList<GeminiToolContainer>> makeTools(const QList<ToolDefinition> &tools);

private:
    QString m_id;
    QString m_displayName;
    QString m_apiKey;
    QUrl m_endpoint;
    std::chrono::milliseconds m_idleTimeout;
};

} // namespace kestrune
