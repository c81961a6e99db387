/*
 * Turns a conversation into one streamed call of the messages API. prepareRequest() sets the URL
 * and headers, then takes the body from two sources: turns() folds the messages into alternating
 * user and assistant turns, whose JSON goes through m_messageCache, while makeRequest() supplies
 * the other keys. Within convertMessages() the role of a turn picks its block converter, and
 * isSent() must agree with those converters about what is dropped. Each prepared request carries a
 * new AnthropicStreamReader, while the message cache is shared by the calls of one provider.
 */
#include "providers/AnthropicProvider.h"

#include "core/DiagnosticLogger.h"
#include "providers/AnthropicError.h"
#include "providers/AnthropicStreamReader.h"

#include <QCborMap>

namespace kestrune {

namespace {

const QString logCategory = QStringLiteral("Anthropic");

AnthropicContentBlock textBlock(const TextBlock &text)
{
    return {AnthropicTextBlock {text.text}};
}

AnthropicContentBlock toolResultBlock(const ToolResultBlock &result)
{
    // A success leaves isError unset rather than false, so toJson() writes no "is_error" key; only
    // a failed tool call carries it, as true.
    return {AnthropicToolResultBlock {
        result.toolUseId, result.content, result.isError ? std::optional<bool>(true) : std::nullopt}};
}

AnthropicContentBlock imageBlock(const ImageBlock &image)
{
    // The data is labelled base64 but encoded neither here nor in toJson(), so image.data must
    // already hold base64 text.
    return {AnthropicImageBlock {AnthropicImageSource {QStringLiteral("base64"), image.mediaType, image.data}}};
}

// The API takes a tool use's input only as an object: anything else would make it refuse this
// request and every later one of the conversation, so it is sent as an empty object.
AnyCodable toolInput(const ToolUseBlock &use)
{
    if (const std::optional<QJsonObject> object = WireJson::parseObject(use.input.toUtf8()))
        return AnyCodable::fromJsonValue(*object);
    // The log names the tool but leaves out the input text.
    DiagnosticLogger::error(logCategory, QStringLiteral("Failed to parse tool input JSON for tool ") + use.name);
    return AnyCodable(QCborMap());
}

// User turns take tool results too, because turns() gives a merged tool message the User role.
// Tool uses belong to the assistant and yield nothing here.
std::optional<AnthropicContentBlock> userBlock(const ContentBlock &block)
{
    if (const auto *text = std::get_if<TextBlock>(&block))
        return textBlock(*text);
    if (const auto *result = std::get_if<ToolResultBlock>(&block))
        return toolResultBlock(*result);
    if (const auto *image = std::get_if<ImageBlock>(&block))
        return imageBlock(*image);
    return std::nullopt;
}

// A tool message that turns() did not have to merge keeps its Tool role and is converted here, by
// then holding results only.
std::optional<AnthropicContentBlock> toolBlock(const ContentBlock &block)
{
    if (const auto *result = std::get_if<ToolResultBlock>(&block))
        return toolResultBlock(*result);
    return std::nullopt;
}

// Whether a block of a message with this role is sent, as the converters above decide.
bool isSent(MessageRole role, const ContentBlock &block)
{
    // Change this together with the converters. If it accepted a block that they drop, turns()
    // could keep a turn that convertMessages() then leaves out, and two turns of the same side
    // would meet.
    switch (role) {
    case MessageRole::User:
        return !std::holds_alternative<ToolUseBlock>(block);
    case MessageRole::Tool:
        return std::holds_alternative<ToolResultBlock>(block);
    case MessageRole::Assistant:
        return std::holds_alternative<TextBlock>(block) || std::holds_alternative<ToolUseBlock>(block);
    case MessageRole::System:
        return false;
    }
    // Reached only for a role value outside the cases above; such a message sends nothing.
    return false;
}

} // namespace

AnthropicProvider::AnthropicProvider(
    QString id, QString displayName, QString apiKey, QUrl baseURL, std::chrono::milliseconds idleTimeout)
    : ProviderClient(
        logCategory, std::move(id), std::move(displayName), std::move(apiKey), std::move(baseURL), idleTimeout)
{
}

ProviderRequest AnthropicProvider::prepareRequest(const QList<Message> &messages,
    const std::optional<QString> &systemPrompt, const QList<ToolDefinition> &tools, const QString &model,
    int maxTokens) const
{
    // Checked before anything is built, so an empty key ends in an error the user can act on and
    // not in a refused request.
    if (m_apiKey.isEmpty())
        throw AnthropicError::noAPIKey();
    ProviderRequest prepared;
    prepared.request.setUrl(AnthropicWire::messagesURL(m_baseURL));
    prepared.request.setRawHeader("x-api-key", m_apiKey.toUtf8());
    prepared.request.setRawHeader("anthropic-version", AnthropicWire::apiVersion);
    prepared.request.setRawHeader("content-type", "application/json");
    // The conversation comes from the cache; the rest is small and encoded afresh.
    QJsonObject rest = makeRequest({}, systemPrompt, tools, model, maxTokens).toJson();
    // makeRequest() was given no messages, so toJson() wrote an empty "messages" array. It is
    // taken out because body() receives that key separately, with the encoded turns.
    rest.remove(QLatin1String("messages"));
    prepared.body = m_messageCache.body(
        QLatin1String("messages"), {}, turns(messages), EncodedMessageCache::element(rest),
        [](const Message &) { return QString(); },
        [](const Message &message) {
            // convertMessages() runs turns() again on this single turn. The turn is already merged
            // and filtered, so it comes out unchanged and gives at most one message.
            const QList<AnthropicMessage> converted = convertMessages({message});
            return converted.isEmpty() ? QByteArray() : EncodedMessageCache::element(converted.first().toJson());
        });
    // The reader gathers the state of one reply and does not reset it, so each request needs its
    // own.
    prepared.handler = std::make_unique<AnthropicStreamReader>();
    return prepared;
}

AnthropicRequest AnthropicProvider::makeRequest(const QList<Message> &messages,
    const std::optional<QString> &systemPrompt, const QList<ToolDefinition> &tools, const QString &model, int maxTokens)
{
    AnthropicRequest request;
    request.model = model;
    request.maxTokens = maxTokens;
    request.system = systemPrompt;
    request.messages = convertMessages(messages);
    request.tools = convertTools(tools);
    request.stream = true;
    return request;
}

// For example, tool [result], user ["go on"], assistant ["ok"] becomes user [result, "go on"],
// assistant ["ok"]. The second message has the side of the first, so its blocks are appended to
// that turn, whose role changes from Tool to User.
QList<Message> AnthropicProvider::turns(const QList<Message> &messages)
{
    QList<Message> merged;
    merged.reserve(messages.size());
    // System serves as "no turn yet": no side below equals it, so the first message that sends
    // something opens a turn, and merged.last() is not called on an empty list.
    MessageRole lastSide = MessageRole::System;
    for (const Message &message : messages) {
        if (message.role == MessageRole::System)
            continue;
        const auto sent = [&message](const ContentBlock &block) { return isSent(message.role, block); };
        const qsizetype sentCount = std::count_if(message.content.cbegin(), message.content.cend(), sent);
        if (sentCount == 0)
            continue; // sends nothing, so it parts no two turns either
        const MessageRole side = message.role == MessageRole::Assistant ? MessageRole::Assistant : MessageRole::User;
        // Most messages go as they are, sharing their content with the caller's.
        if (side != lastSide && sentCount == message.content.size()) {
            merged.append(message);
        } else {
            if (side != lastSide) {
                // Copying the message and clearing its content keeps its other fields; the copy_if
                // below puts back just the blocks that are sent.
                merged.append(message);
                merged.last().content.clear();
            }
            Message &turn = merged.last();
            // A turn that began as a tool message must not stay Tool: convertMessages() would pick
            // toolBlock() for it and lose the user's text.
            turn.role = side;
            // The count was for the content before blocks were left out or added, so it no longer
            // fits.
            turn.tokenCount.reset();
            std::copy_if(message.content.cbegin(), message.content.cend(), std::back_inserter(turn.content), sent);
        }
        lastSide = side;
    }
    return merged;
}

QList<AnthropicMessage> AnthropicProvider::convertMessages(const QList<Message> &messages)
{
    QList<AnthropicMessage> converted;
    for (const Message &message : turns(messages)) {
        // The pointer is set for each role that sends something, and System skips the message, so
        // it is not null when called.
        std::optional<AnthropicContentBlock> (*convert)(const ContentBlock &) = nullptr;
        QString role = QStringLiteral("user");
        switch (message.role) {
        case MessageRole::User:
            convert = userBlock;
            break;
        case MessageRole::Assistant:
            convert = convertContentBlock;
            role = QStringLiteral("assistant");
            break;
        case MessageRole::Tool:
            convert = toolBlock;
            break;
        case MessageRole::System:
            continue;
        }
        AnthropicMessage out {role, {}};
        for (const ContentBlock &block : message.content) {
            if (auto kept = convert(block))
                out.content.append(std::move(*kept));
        }
        // A turn whose blocks all converted to nothing is left out, not sent with an empty content
        // array.
        if (!out.content.isEmpty())
            converted.append(std::move(out));
    }
    return converted;
}

std::optional<AnthropicContentBlock> AnthropicProvider::convertContentBlock(const ContentBlock &block)
{
    if (const auto *text = std::get_if<TextBlock>(&block))
        return textBlock(*text);
    if (const auto *use = std::get_if<ToolUseBlock>(&block))
        return AnthropicContentBlock {AnthropicToolUseBlock {use->id, use->name, toolInput(*use)}};
    return std::nullopt;
}

std::optional<QList<AnthropicTool>> AnthropicProvider::convertTools(const QList<ToolDefinition> &tools)
{
    if (tools.isEmpty())
        return std::nullopt;
    QList<AnthropicTool> converted;
    for (const ToolDefinition &tool : tools) {
        AnthropicTool out;
        out.name = tool.name;
        out.description = tool.description;
        // The API takes only object schemas, whatever the definition says.
        out.inputSchema.type = QStringLiteral("object");
        for (auto it = tool.inputSchema.properties.begin(); it != tool.inputSchema.properties.end(); ++it) {
            const ToolPropertySchema &property = it.value();
            out.inputSchema.properties.insert(it.key(),
                AnthropicPropertySchema {property.type, property.description, property.enumValues, property.extra});
        }
        out.inputSchema.required = tool.inputSchema.required;
        // The schema's remaining keywords travel in extra, beside those that have a field of their
        // own.
        out.inputSchema.extra = tool.inputSchema.extra;
        converted.append(std::move(out));
    }
    return converted;
}

} // namespace kestrune
