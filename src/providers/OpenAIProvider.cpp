/*
 * Builds the HTTP request of one chat-completions call from the messages, tools and token limit.
 * prepareRequest lets makeRequest build everything except the conversation, whose JSON comes from
 * the message cache, filled by converting each message through buildMessages. The pieces are
 * joined as bytes, and both sides write their messages with OpenAIMessage::toJson, so the result
 * has one form throughout. Each request leaves with a new stream reader, because the reader keeps
 * the state of a single reply.
 */
#include "providers/OpenAIProvider.h"

#include "providers/OpenAIError.h"
#include "providers/OpenAIStreamReader.h"

#include <algorithm>

namespace kestrune {

namespace {

const QString logCategory = QStringLiteral("OpenAI");

// Mistral refuses, with a 422, every request that carries "stream_options" or
// "max_completion_tokens"; it takes the limit as "max_tokens" and reports the usage unasked.
bool refusesNewerKeys(const QString &providerId)
{
    return providerId == QLatin1String("mistral");
}

// Texts are joined by a newline, so blocks "a" and "b" become two lines. `hasText` tells a message
// with one empty text block from a message with no text block, since both join to an empty string.
QString joinedTexts(const QList<ContentBlock> &blocks, bool *hasText = nullptr)
{
    QStringList texts;
    for (const ContentBlock &block : blocks) {
        if (const auto *text = std::get_if<TextBlock>(&block))
            texts.append(text->text);
    }
    if (hasText)
        *hasText = !texts.isEmpty();
    return texts.join(QLatin1Char('\n'));
}

bool hasImage(const QList<ContentBlock> &blocks)
{
    return std::any_of(blocks.begin(), blocks.end(),
        [](const ContentBlock &block) { return std::holds_alternative<ImageBlock>(block); });
}

// Gives nothing when there is neither an image nor any text, so that no empty user message is
// sent. Text alone goes out as a plain string; a single image switches the whole message to parts.
std::optional<OpenAIMessage> userMessage(const Message &message)
{
    OpenAIMessage out;
    out.role = QStringLiteral("user");
    if (hasImage(message.content)) {
        QList<OpenAIContentPart> parts;
        // Parts keep the order of the blocks, so a caption stays next to its image. The image
        // travels inside the request as a data URL: media type "image/png" with data "QUJD" gives
        // "data:image/png;base64,QUJD". The data is inserted as it stands and must already be
        // Base64.
        for (const ContentBlock &block : message.content) {
            if (const auto *text = std::get_if<TextBlock>(&block))
                parts.append(OpenAIContentPart {text->text});
            else if (const auto *image = std::get_if<ImageBlock>(&block))
                parts.append(OpenAIContentPart {OpenAIContentPart::ImageURL {
                    QStringLiteral("data:") + image->mediaType + QStringLiteral(";base64,") + image->data}});
        }
        out.partsContent = std::move(parts);
        return out;
    }
    const QString text = joinedTexts(message.content);
    if (text.isEmpty())
        return std::nullopt;
    out.stringContent = text;
    return out;
}

OpenAIMessage assistantMessage(const Message &message)
{
    OpenAIMessage out;
    out.role = QStringLiteral("assistant");
    bool hasText = false;
    const QString text = joinedTexts(message.content, &hasText);
    // With no text block the content stays unset and toJson leaves the key out, as for a turn made
    // only of tool calls. An empty text block still sends an empty string.
    if (hasText)
        out.stringContent = text;
    QList<OpenAIToolCall> calls;
    for (const ContentBlock &block : message.content) {
        if (const auto *use = std::get_if<ToolUseBlock>(&block))
            calls.append(OpenAIToolCall {use->id, QStringLiteral("function"), {use->name, use->input}});
    }
    // Left unset when there are no calls, so toJson writes no empty "tool_calls" array.
    if (!calls.isEmpty())
        out.toolCalls = std::move(calls);
    return out;
}

} // namespace

OpenAIProvider::OpenAIProvider(
    QString id, QString displayName, QString apiKey, QUrl baseURL, std::chrono::milliseconds idleTimeout)
    : ProviderClient(
        logCategory, std::move(id), std::move(displayName), std::move(apiKey), std::move(baseURL), idleTimeout)
{
}

ProviderRequest OpenAIProvider::prepareRequest(const QList<Message> &messages,
    const std::optional<QString> &systemPrompt, const QList<ToolDefinition> &tools, const QString &model,
    int maxTokens) const
{
    if (m_apiKey.isEmpty())
        throw OpenAIError::noAPIKey();
    ProviderRequest prepared;
    prepared.request.setUrl(OpenAIWire::chatCompletionsURL(m_baseURL));
    prepared.request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    prepared.request.setRawHeader("Content-Type", "application/json");
    // The system prompt leads the messages; the conversation after it comes from the cache.
    const OpenAIRequest head = makeRequest({}, systemPrompt, tools, model, maxTokens);
    QJsonObject rest = head.toJson();
    // The head was built without any conversation, so this array holds the system message or
    // nothing.
    const QByteArray leading = EncodedMessageCache::elements(rest.value(QLatin1String("messages")).toArray());
    // The key must go before the rest is encoded, because the cache writes "messages" itself and
    // the body would otherwise carry it twice.
    rest.remove(QLatin1String("messages"));
    prepared.body = m_messageCache.body(
        QLatin1String("messages"), leading, messages, EncodedMessageCache::element(rest),
        [](const Message &) { return QString(); },
        [](const Message &message) {
            // One message can become several wire messages or none: a tool message with three
            // results gives three elements, a system message gives zero.
            QJsonArray converted;
            for (const OpenAIMessage &wire : buildMessages({message}))
                converted.append(wire.toJson());
            return EncodedMessageCache::elements(converted);
        });
    prepared.handler = std::make_unique<OpenAIStreamReader>();
    return prepared;
}

OpenAIRequest OpenAIProvider::makeRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
    const QList<ToolDefinition> &tools, const QString &model, int maxTokens) const
{
    OpenAIRequest request;
    request.model = model;
    // An empty prompt counts as no prompt, so no blank system message is sent.
    if (systemPrompt && !systemPrompt->isEmpty())
        request.messages.append(
            OpenAIMessage {QStringLiteral("system"), std::nullopt, std::nullopt, *systemPrompt, {}});
    request.messages += buildMessages(messages);
    request.tools = makeTools(tools);
    request.stream = true;
    if (refusesNewerKeys(m_id)) {
        request.maxTokens = maxTokens;
    } else {
        // A host that follows the API streams its token counts only when asked, and the reader
        // takes the usage from there. Exactly one of the two limit fields is set on either branch.
        request.streamOptions = OpenAIStreamOptions {true};
        request.maxCompletionTokens = maxTokens;
    }
    return request;
}

// Keeps the order of the conversation and drops blocks that have no place in their role's form,
// such as a tool result inside a user message. prepareRequest calls it with one message at a time,
// so the conversion of a message must not depend on its neighbours.
QList<OpenAIMessage> OpenAIProvider::buildMessages(const QList<Message> &messages)
{
    QList<OpenAIMessage> converted;
    for (const Message &message : messages) {
        switch (message.role) {
        case MessageRole::System:
            break; // the system prompt argument is the only system message
        case MessageRole::User:
            if (auto user = userMessage(message))
                converted.append(std::move(*user));
            break;
        case MessageRole::Assistant:
            converted.append(assistantMessage(message));
            break;
        case MessageRole::Tool:
            // The API takes one message per tool result, tied to its call by the id, so a turn
            // that answers two calls becomes two messages.
            for (const ContentBlock &block : message.content) {
                if (const auto *result = std::get_if<ToolResultBlock>(&block))
                    converted.append(OpenAIMessage {
                        QStringLiteral("tool"), std::nullopt, result->toolUseId, result->content, std::nullopt});
            }
            break;
        }
    }
    return converted;
}

std::optional<QList<OpenAITool>> OpenAIProvider::makeTools(const QList<ToolDefinition> &tools)
{
    if (tools.isEmpty())
        return std::nullopt;
    QList<OpenAITool> converted;
    for (const ToolDefinition &tool : tools)
        converted.append(OpenAITool {QStringLiteral("function"),
            OpenAIFunction {tool.name, tool.description, makeParameters(tool.inputSchema)}});
    return converted;
}

OpenAIParameters OpenAIProvider::makeParameters(const ToolInputSchema &schema)
{
    OpenAIParameters parameters;
    // The API takes only object schemas, whatever the definition says.
    parameters.type = QStringLiteral("object");
    for (auto it = schema.properties.begin(); it != schema.properties.end(); ++it) {
        // Every other key (items, enum, bounds, nested schemas) goes with it: an array without
        // its items is refused, and a model offered no enumeration guesses the values.
        QJsonObject extra = it.value().toJson();
        // Type and description have fields of their own, so only the other keys stay in `extra`: a
        // property with "type", "description" and "items" leaves just "items".
        extra.remove(QLatin1String("type"));
        extra.remove(QLatin1String("description"));
        parameters.properties.insert(it.key(), OpenAIPropertySchema {it.value().type, it.value().description, extra});
    }
    parameters.required = schema.required;
    parameters.extra = schema.extra;
    return parameters;
}

} // namespace kestrune
