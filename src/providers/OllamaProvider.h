#pragma once

#include "providers/EncodedMessageCache.h"
#include "providers/ProviderClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <memory>

namespace kestrune {

// The client of a local Ollama server's chat stream. An immutable value: the registry builds it
// with the validated server address; it holds no key and sends none. Each stream() call is one
// request with its own reader state.
class OllamaProvider : public ProviderClient<OllamaProvider> {
public:
    OllamaProvider(QString id, QString displayName, QUrl baseURL,
        std::chrono::milliseconds idleTimeout = ProviderStream::defaultIdleTimeout);

    QUrl baseURL() const { return m_baseURL; }

    ProviderRequest prepareRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens) const;
    static QJsonObject makeBody(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens);

    // The messages sent: the system prompt first when there is one, then buildMessages().
    static QJsonArray conversation(const QList<Message> &messages, const std::optional<QString> &systemPrompt);
    // The conversation as plain role/content objects. The server gets texts only: images,
    // earlier tool calls and system messages are left out, and each tool result is its own
    // message of role "tool".
    static QJsonArray buildMessages(const QList<Message> &messages);
    // Each tool in the function form; `withAllowedValues` adds each property's "enum".
    static QJsonArray buildTools(const QList<ToolDefinition> &tools, bool withAllowedValues = false);

    // A POST of `body` as compact JSON to a local server, which takes no key.
    static ProviderRequest jsonRequest(
        const QUrl &url, const QJsonObject &body, std::unique_ptr<StreamLineHandler> handler);

private:
    mutable EncodedMessageCache m_messageCache;
};

} // namespace kestrune
