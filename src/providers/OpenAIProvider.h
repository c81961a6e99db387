#pragma once

#include "providers/OpenAIWireFormat.h"
#include "providers/EncodedMessageCache.h"
#include "providers/ProviderClient.h"

namespace kestrune {

// The client of the OpenAI chat-completions API, and of the hosts that speak it (Groq, xAI,
// Mistral, DeepSeek, Alibaba Qwen, Fireworks AI): the registry builds one per host with that
// host's id, name, key and base URL, and the client behaves the same for all of them. An
// immutable value; each stream() call is one streamed request with its own reader state.
class OpenAIProvider : public ProviderClient<OpenAIProvider> {
public:
    OpenAIProvider(QString id, QString displayName, QString apiKey, QUrl baseURL,
        std::chrono::milliseconds idleTimeout = ProviderStream::defaultIdleTimeout);

    QString apiKey() const { return m_apiKey; }
    QUrl baseURL() const { return m_baseURL; }

    // The request of one call: URL, headers and body. Throws noAPIKey for an empty key.
    ProviderRequest prepareRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens) const;

    OpenAIRequest makeRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens) const;
    static QList<OpenAIMessage> buildMessages(const QList<Message> &messages);
    // Nothing for an empty list, so the request carries no "tools" key.
    static std::optional<QList<OpenAITool>> makeTools(const QList<ToolDefinition> &tools);
    static OpenAIParameters makeParameters(const ToolInputSchema &schema);

private:
    mutable EncodedMessageCache m_messageCache;
};

} // namespace kestrune
