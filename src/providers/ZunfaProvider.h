#pragma once

#include "providers/ProviderClient.h"

#include <QJsonObject>

namespace kestrune {

// The client of a Zunfa server: the chat-completions stream of an on-device model, served on
// the configured address. An immutable value without a key; the conversation and the tools are
// sent as in the Ollama client (tools with their allowed values), under the small model's limits.
class ZunfaProvider : public ProviderClient<ZunfaProvider> {
public:
    // The on-device model's output limit and the longest system prompt it is sent.
    static constexpr int maxOutputTokens = 1024;
    static constexpr int maxSystemPromptLength = 6000; // user-perceived characters

    ZunfaProvider(QString id, QString displayName, QUrl baseURL,
        std::chrono::milliseconds idleTimeout = ProviderStream::defaultIdleTimeout);

    QUrl baseURL() const { return m_baseURL; }

    ProviderRequest prepareRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens) const;
    static QJsonObject makeBody(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens);
};

} // namespace kestrune
