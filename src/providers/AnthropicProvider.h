#pragma once

#include "providers/AnthropicWireFormat.h"
#include "providers/EncodedMessageCache.h"
#include "providers/ProviderClient.h"

namespace kestrune {

// The client of the Anthropic messages API. An immutable value: the registry builds it with the
// key from the keychain and the endpoint; it never reads settings itself. Each stream() call is
// one streamed request with its own reader state, so one value serves any number of calls.
class AnthropicProvider : public ProviderClient<AnthropicProvider> {
public:
    AnthropicProvider(QString id, QString displayName, QString apiKey, QUrl baseURL,
        std::chrono::milliseconds idleTimeout = ProviderStream::defaultIdleTimeout);

    QString apiKey() const { return m_apiKey; }
    QUrl baseURL() const { return m_baseURL; }

    // The request of one call: headers, path and body. Throws noAPIKey for an empty key.
    ProviderRequest prepareRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens) const;

    static AnthropicRequest makeRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens);
    // The API takes strictly alternating turns: consecutive messages of one side (the results of
    // a stopped run and the user's next words, results and a note of the agent loop) go as one
    // turn, in their order, so the results stay first. Blocks a role does not send are left out.
    static QList<Message> turns(const QList<Message> &messages);
    static QList<AnthropicMessage> convertMessages(const QList<Message> &messages);
    // One block of an assistant message: text and tool uses are sent, the rest is not.
    static std::optional<AnthropicContentBlock> convertContentBlock(const ContentBlock &block);
    // Nothing for an empty list, so the request carries no "tools" key.
    static std::optional<QList<AnthropicTool>> convertTools(const QList<ToolDefinition> &tools);

private:
    mutable EncodedMessageCache m_messageCache;
};

} // namespace kestrune
