#pragma once

#include "providers/GeminiWireFormat.h"
#include "providers/EncodedMessageCache.h"
#include "providers/ProviderClient.h"

namespace kestrune {

// The client of the Gemini streaming generate-content API. An immutable value: the registry
// builds it with the key from the keychain; the endpoint is the fixed Gemini one (tests point it
// elsewhere). Each stream() call is one streamed request with its own reader state.
class GeminiProvider : public ProviderClient<GeminiProvider> {
public:
    GeminiProvider(QString id, QString displayName, QString apiKey, QUrl endpoint = GeminiWire::baseURL(),
        std::chrono::milliseconds idleTimeout = ProviderStream::defaultIdleTimeout);

    QString apiKey() const { return m_apiKey; }
    QUrl endpoint() const { return m_baseURL; }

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
    // A function response is named after its call; the results carry only the call's id.
    static QHash<QString, QString> toolNames(const QList<Message> &messages);
    static std::optional<GeminiContent> content(const Message &message, const QHash<QString, QString> &toolNames);

    mutable EncodedMessageCache m_messageCache;
};

} // namespace kestrune
