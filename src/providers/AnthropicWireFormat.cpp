/*
 * Maps the records of the messages API to and from JSON. On the way out,
 * AnthropicRequest::toJson() nests the toJson() of its messages, blocks and tools, and leaves out
 * optional keys that are unset. On the way in, the fromJson() functions demand the keys the client
 * relies on and accept the others as absent, mostly through the WireJson helpers. Text and tool
 * input deltas have a shortcut in decodeContentBlockDelta(), which must give the same result as
 * the general decoder it falls back to.
 */
#include "providers/AnthropicWireFormat.h"

#include "net/EndpointPath.h"
#include "core/JsonCursor.h"
#include "providers/WireJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace kestrune {

using namespace WireJson;

// --- AnthropicWire ---

const QUrl &AnthropicWire::baseURL()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const QUrl url(QStringLiteral("https://api.anthropic.com"));
    return url;
}

QUrl AnthropicWire::messagesURL(const QUrl &base)
{
    // The version segment is part of this path, not of the default base URL.
    return EndpointPath::appended(base, QStringLiteral("v1/messages"));
}

StopReason AnthropicWire::stopReason(const QString &text)
{
    // An unknown reason counts as a normal end, so a value added to the API later does not fail
    // the reply.
    return stopReasonFromText(text).value_or(StopReason::EndTurn);
}

std::optional<AnthropicSSEContentBlockDelta> AnthropicWire::decodeContentBlockDelta(QByteArrayView json)
{
    // {"type":"content_block_delta","index":N,"delta":{"type":"text_delta","text":"…"}}, or the
    // same with "input_json_delta" and "partial_json".
    JsonCursor cursor(json);
    // Matches the compact form byte by byte, without building a JSON document. With index 0 and
    // text "Hi", it skips to the 0, reads it, skips through the "text" key, reads "Hi", and then
    // needs exactly "}}" and the end of the payload.
    if (cursor.skip(R"({"type":"content_block_delta","index":)")) {
        const std::optional<qint64> index = cursor.readInteger();
        if (index && cursor.skip(R"(,"delta":{"type":")")) {
            AnthropicSSEContentBlockDelta delta {*index, {}};
            std::optional<QString> *value = nullptr;
            if (cursor.skip(R"(text_delta","text":)")) {
                delta.delta.type = QStringLiteral("text_delta");
                value = &delta.delta.text;
            } else if (cursor.skip(R"(input_json_delta","partial_json":)")) {
                delta.delta.type = QStringLiteral("input_json_delta");
                value = &delta.delta.partialJson;
            }
            // Stays null for other delta types, which go to the general decoder.
            if (value) {
                *value = cursor.readString();
                // An unreadable string, a further key or trailing bytes all reject the shortcut.
                // The half-filled delta is dropped and decoding starts over from the whole
                // payload.
                if (*value && cursor.skip("}}") && cursor.atEnd())
                    return delta;
            }
        }
    }
    // Other spacing, key order or delta types are not errors; they only take this slower way.
    return decode<AnthropicSSEContentBlockDelta>(json);
}

// --- Request side ---

QJsonObject AnthropicContentBlock::toJson() const
{
    // The "type" written in each branch is what fromJson() uses to choose the alternative again,
    // so the two must change together.
    QJsonObject json;
    if (const auto *text = std::get_if<AnthropicTextBlock>(&block)) {
        json.insert(QLatin1String("type"), QStringLiteral("text"));
        json.insert(QLatin1String("text"), text->text);
    } else if (const auto *use = std::get_if<AnthropicToolUseBlock>(&block)) {
        json.insert(QLatin1String("type"), QStringLiteral("tool_use"));
        json.insert(QLatin1String("id"), use->id);
        json.insert(QLatin1String("name"), use->name);
        json.insert(QLatin1String("input"), use->input.toJsonValue());
    } else if (const auto *result = std::get_if<AnthropicToolResultBlock>(&block)) {
        json.insert(QLatin1String("type"), QStringLiteral("tool_result"));
        json.insert(QLatin1String("tool_use_id"), result->toolUseId);
        json.insert(QLatin1String("content"), result->content);
        // Left out when unset, which is how toolResultBlock() marks a success.
        if (result->isError)
            json.insert(QLatin1String("is_error"), *result->isError);
    } else if (const auto *image = std::get_if<AnthropicImageBlock>(&block)) {
        json.insert(QLatin1String("type"), QStringLiteral("image"));
        QJsonObject source;
        source.insert(QLatin1String("type"), image->source.type);
        source.insert(QLatin1String("media_type"), image->source.mediaType);
        source.insert(QLatin1String("data"), image->source.data);
        json.insert(QLatin1String("source"), source);
    }
    return json;
}

AnthropicContentBlock AnthropicContentBlock::fromJson(const QJsonObject &json)
{
    const QString type = requiredString(json, QLatin1String("type"));
    if (type == QLatin1String("text"))
        return {AnthropicTextBlock {requiredString(json, QLatin1String("text"))}};
    if (type == QLatin1String("tool_use")) {
        // Only a missing key is a mismatch here; an explicit null is a value and goes on to
        // AnyCodable.
        const QJsonValue input = json.value(QLatin1String("input"));
        if (input.isUndefined())
            mismatch(QLatin1String("input"));
        return {AnthropicToolUseBlock {requiredString(json, QLatin1String("id")),
            requiredString(json, QLatin1String("name")), AnyCodable::fromJsonValue(input)}};
    }
    if (type == QLatin1String("tool_result")) {
        AnthropicToolResultBlock result;
        result.toolUseId = requiredString(json, QLatin1String("tool_use_id"));
        result.content = requiredString(json, QLatin1String("content"));
        // An absent flag stays unset and does not become false, so writing the block again adds no
        // key.
        if (!isAbsent(json.value(QLatin1String("is_error"))))
            result.isError = requiredBool(json, QLatin1String("is_error"));
        return {result};
    }
    if (type == QLatin1String("image")) {
        const QJsonObject source = requiredObject(json, QLatin1String("source"));
        return {AnthropicImageBlock {AnthropicImageSource {requiredString(source, QLatin1String("type")),
            requiredString(source, QLatin1String("media_type")), requiredString(source, QLatin1String("data"))}}};
    }
    // An unknown type throws, since skipping the block would silently change the message.
    throw KestruneError(QStringLiteral("Unknown content block type: ") + type);
}

QJsonObject AnthropicMessage::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("role"), role);
    json.insert(QLatin1String("content"), toJsonArray(content));
    return json;
}

AnthropicMessage AnthropicMessage::fromJson(const QJsonObject &json)
{
    AnthropicMessage message;
    message.role = requiredString(json, QLatin1String("role"));
    // The key name is passed along with the array for the helper to use when it reads the
    // elements.
    message.content
        = records<AnthropicContentBlock>(requiredArray(json, QLatin1String("content")), QLatin1String("content"));
    return message;
}

QJsonObject AnthropicPropertySchema::toJson() const
{
    // Starting from extra lets the typed fields below overwrite a key of the same name. When type
    // is empty, a "type" in extra is kept.
    QJsonObject json = extra;
    if (!type.isEmpty()) // a composed schema (anyOf, $ref…) gives its type in its parts
        json.insert(QLatin1String("type"), type);
    json.insert(QLatin1String("description"), description);
    // An unset list writes no "enum", whereas a list that is set but empty writes an empty array.
    if (enumValues)
        json.insert(QLatin1String("enum"), QJsonArray::fromStringList(*enumValues));
    return json;
}

QJsonObject AnthropicToolSchema::toJson() const
{
    return objectSchema(extra, type, properties, required);
}

QJsonObject AnthropicTool::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("name"), name);
    json.insert(QLatin1String("description"), description);
    // The internal inputSchema goes out under the API's name, "input_schema".
    json.insert(QLatin1String("input_schema"), inputSchema.toJson());
    return json;
}

QJsonObject AnthropicRequest::toJson() const
{
    // QJsonObject keeps its keys sorted, so the order of the inserts below does not set the order
    // in the body.
    QJsonObject json;
    json.insert(QLatin1String("model"), model);
    json.insert(QLatin1String("max_tokens"), maxTokens);
    if (system)
        json.insert(QLatin1String("system"), *system);
    json.insert(QLatin1String("messages"), toJsonArray(messages));
    // convertTools() gives no list when there are no tools, and then the key is missing
    // altogether.
    if (tools)
        json.insert(QLatin1String("tools"), toJsonArray(*tools));
    json.insert(QLatin1String("stream"), stream);
    return json;
}

QByteArray AnthropicRequest::encode() const
{
    // Compact output adds no line breaks or indentation to the body.
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// --- Stream and error side ---

AnthropicUsage AnthropicUsage::fromJson(const QJsonObject &json)
{
    // Both counts are required here, because the message_start handler copies both into the usage.
    return {
        requiredInteger(json, QLatin1String("input_tokens")), requiredInteger(json, QLatin1String("output_tokens"))};
}

AnthropicSSEMessage AnthropicSSEMessage::fromJson(const QJsonObject &json)
{
    AnthropicSSEMessage message;
    message.id = requiredString(json, QLatin1String("id"));
    message.role = requiredString(json, QLatin1String("role"));
    // Usage may be missing; the reader then keeps the counts it already has.
    if (const auto usage = optionalObject(json, QLatin1String("usage")))
        message.usage = AnthropicUsage::fromJson(*usage);
    return message;
}

AnthropicSSEMessageStart AnthropicSSEMessageStart::fromJson(const QJsonObject &json)
{
    return {AnthropicSSEMessage::fromJson(requiredObject(json, QLatin1String("message")))};
}

AnthropicSSEContentBlock AnthropicSSEContentBlock::fromJson(const QJsonObject &json)
{
    // Only the type is common to all blocks: id and name come with a tool use, text with a text
    // block. The reader turns a missing id or name into an empty string.
    return {requiredString(json, QLatin1String("type")), optionalString(json, QLatin1String("text")),
        optionalString(json, QLatin1String("id")), optionalString(json, QLatin1String("name"))};
}

AnthropicSSEContentBlockStart AnthropicSSEContentBlockStart::fromJson(const QJsonObject &json)
{
    const qint64 index = requiredInteger(json, QLatin1String("index"));
    return {index, AnthropicSSEContentBlock::fromJson(requiredObject(json, QLatin1String("content_block")))};
}

AnthropicSSEDelta AnthropicSSEDelta::fromJson(const QJsonObject &json)
{
    // Which of the two fields is filled depends on the type, so the reader checks that the one it
    // needs is present.
    return {requiredString(json, QLatin1String("type")), optionalString(json, QLatin1String("text")),
        optionalString(json, QLatin1String("partial_json"))};
}

AnthropicSSEContentBlockDelta AnthropicSSEContentBlockDelta::fromJson(const QJsonObject &json)
{
    const qint64 index = requiredInteger(json, QLatin1String("index"));
    return {index, AnthropicSSEDelta::fromJson(requiredObject(json, QLatin1String("delta")))};
}

AnthropicSSEMessageDeltaUsage AnthropicSSEMessageDeltaUsage::fromJson(const QJsonObject &json)
{
    // Input tokens are optional here, unlike in AnthropicUsage, since the reader takes them from
    // message_start; the output count is the one it needs.
    return {
        optionalInteger(json, QLatin1String("input_tokens")), requiredInteger(json, QLatin1String("output_tokens"))};
}

AnthropicSSEMessageDeltaPayload AnthropicSSEMessageDeltaPayload::fromJson(const QJsonObject &json)
{
    // A delta without a stop reason still decodes, so the usage beside it is not lost.
    return {optionalString(json, QLatin1String("stop_reason"))};
}

AnthropicSSEMessageDelta AnthropicSSEMessageDelta::fromJson(const QJsonObject &json)
{
    AnthropicSSEMessageDelta delta;
    delta.delta = AnthropicSSEMessageDeltaPayload::fromJson(requiredObject(json, QLatin1String("delta")));
    // Usage sits beside "delta" in the event, not inside it.
    if (const auto usage = optionalObject(json, QLatin1String("usage")))
        delta.usage = AnthropicSSEMessageDeltaUsage::fromJson(*usage);
    return delta;
}

AnthropicErrorDetail AnthropicErrorDetail::fromJson(const QJsonObject &json)
{
    return {requiredString(json, QLatin1String("type")), requiredString(json, QLatin1String("message"))};
}

AnthropicErrorResponse AnthropicErrorResponse::fromJson(const QJsonObject &json)
{
    // Serves both a refused request's body and an "error" event, as each wraps type and message in
    // an "error" object. When this shape does not fit, the reader falls back to the raw text.
    return {AnthropicErrorDetail::fromJson(requiredObject(json, QLatin1String("error")))};
}

} // namespace kestrune
