/*
 * Builds the chat request for an Ollama server: address, JSON body and the reader for the reply.
 * prepareRequest has makeBody produce everything but the conversation, then lets the message cache
 * add the messages, converted by buildMessages. Given the messages directly, makeBody reaches the
 * same buildMessages through conversation, so both routes share one conversion. The cache has
 * messages converted one at a time, so the result for a message must not depend on its neighbours.
 */
#include "providers/OllamaProvider.h"

#include "net/EndpointPath.h"
#include "providers/OllamaStreamReader.h"

#include <QJsonDocument>

namespace kestrune {

namespace {

QJsonObject roleAndContent(const QString &role, const QString &content)
{
    return QJsonObject {{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

// Texts "a" and "b" are joined by a line break; content without a text block gives an empty
// string, which buildMessages takes as nothing to send.
QString joinedTexts(const QList<ContentBlock> &content)
{
    QStringList texts;
    for (const ContentBlock &block : content) {
        if (const auto *text = std::get_if<TextBlock>(&block))
            texts.append(text->text);
    }
    return texts.join(QLatin1Char('\n'));
}

QJsonObject toolObject(const ToolDefinition &tool, bool withAllowedValues)
{
    QJsonObject properties;
    for (auto it = tool.inputSchema.properties.begin(); it != tool.inputSchema.properties.end(); ++it) {
        QJsonObject property {{QStringLiteral("description"), it->description}};
        if (!it->type.isEmpty()) // a composed or untyped schema ({}) takes more than one type
            property.insert(QStringLiteral("type"), it->type);
        // Needs both the caller's flag and a list on the property; without a list no enum is
        // written, rather than an empty one.
        if (withAllowedValues && it->enumValues)
            property.insert(QStringLiteral("enum"), QJsonArray::fromStringList(*it->enumValues));
        properties.insert(it.key(), property);
    }
    const QJsonObject parameters {
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("required"), QJsonArray::fromStringList(tool.inputSchema.required)},
    };
    const QJsonObject function {
        {QStringLiteral("name"), tool.name},
        {QStringLiteral("description"), tool.description},
        {QStringLiteral("parameters"), parameters},
    };
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("function")}, {QStringLiteral("function"), function}};
}

} // namespace

OllamaProvider::OllamaProvider(QString id, QString displayName, QUrl baseURL, std::chrono::milliseconds idleTimeout)
    : ProviderClient(
        QStringLiteral("Ollama"), std::move(id), std::move(displayName), QString(), std::move(baseURL), idleTimeout)
{
    m_addressInSettings = true;
}

ProviderRequest OllamaProvider::prepareRequest(const QList<Message> &messages,
    const std::optional<QString> &systemPrompt, const QList<ToolDefinition> &tools, const QString &model,
    int maxTokens) const
{
    // The system prompt leads the messages; the conversation after it comes from the cache.
    QJsonObject rest = makeBody({}, systemPrompt, tools, model, maxTokens);
    // No messages were passed in, so this array holds the system prompt or nothing. It is encoded
    // apart and then removed from rest, so the body from jsonRequest has no "messages" key when
    // the cache receives it.
    const QByteArray leading = EncodedMessageCache::elements(rest.value(QLatin1String("messages")).toArray());
    rest.remove(QLatin1String("messages"));
    ProviderRequest prepared = jsonRequest(EndpointPath::appended(m_baseURL, QStringLiteral("api/chat")), rest,
        std::make_unique<OllamaStreamReader>());
    // The converter gets a single message but returns a run of elements, since one message can
    // become none (no text) or several (a tool message with two results).
    prepared.body = m_messageCache.body(QLatin1String("messages"), leading, messages, prepared.body,
        [](const Message &) { return QString(); },
        [](const Message &message) { return EncodedMessageCache::elements(buildMessages({message})); });
    return prepared;
}

QJsonObject OllamaProvider::makeBody(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
    const QList<ToolDefinition> &tools, const QString &model, int maxTokens)
{
    // Ollama reads its limit on generated tokens, num_predict, from options and not from the top
    // level.
    QJsonObject body {
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), conversation(messages, systemPrompt)},
        {QStringLiteral("stream"), true},
        {QStringLiteral("options"), QJsonObject {{QStringLiteral("num_predict"), maxTokens}}},
    };
    if (!tools.isEmpty())
        body.insert(QStringLiteral("tools"), buildTools(tools));
    return body;
}

QJsonArray OllamaProvider::conversation(const QList<Message> &messages, const std::optional<QString> &systemPrompt)
{
    QJsonArray sent;
    // An empty prompt is treated like a missing one, so no blank system message is sent.
    if (systemPrompt && !systemPrompt->isEmpty())
        sent.append(roleAndContent(QStringLiteral("system"), *systemPrompt));
    for (const QJsonValue &message : buildMessages(messages))
        sent.append(message);
    return sent;
}

QJsonArray OllamaProvider::buildMessages(const QList<Message> &messages)
{
    QJsonArray converted;
    for (const Message &message : messages) {
        switch (message.role) {
        case MessageRole::User:
        case MessageRole::Assistant: {
            const QString text = joinedTexts(message.content);
            if (!text.isEmpty())
                converted.append(roleAndContent(messageRoleText(message.role), text));
            break;
        }
        case MessageRole::Tool:
            // Each result becomes a message of its own, in block order; other blocks in a tool
            // message are passed over.
            for (const ContentBlock &block : message.content) {
                if (const auto *result = std::get_if<ToolResultBlock>(&block))
                    converted.append(roleAndContent(QStringLiteral("tool"), result->content));
            }
            break;
        case MessageRole::System:
            break; // the system prompt travels as the first message
        }
    }
    return converted;
}

QJsonArray OllamaProvider::buildTools(const QList<ToolDefinition> &tools, bool withAllowedValues)
{
    QJsonArray converted;
    for (const ToolDefinition &tool : tools)
        converted.append(toolObject(tool, withAllowedValues));
    return converted;
}

// Takes over the handler, which travels with the request whose reply it reads.
ProviderRequest OllamaProvider::jsonRequest(
    const QUrl &url, const QJsonObject &body, std::unique_ptr<StreamLineHandler> handler)
{
    ProviderRequest prepared;
    prepared.request.setUrl(url);
    prepared.request.setRawHeader("Content-Type", "application/json");
    prepared.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    prepared.handler = std::move(handler);
    return prepared;
}

} // namespace kestrune
