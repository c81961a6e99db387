/*
 * Converts between chat-completions JSON and the wire structs, in both directions. Requests are
 * written by nested toJson calls, in which an unset optional leaves its key out instead of writing
 * null. Reply chunks enter through decodeChunk, which first tries a one-pass reader over the raw
 * bytes and falls back to the fromJson functions when that reader declines. The two decoders must
 * agree: a reply member added to a fromJson, or made required there, needs the same change in its
 * fast reader, or the result would depend on the path a chunk took.
 */
#include "providers/OpenAIWireFormat.h"

#include "net/EndpointPath.h"
#include "core/JsonCursor.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrune {

using namespace WireJson;

// --- OpenAIWire ---

const QUrl &OpenAIWire::baseURL()
{
    // Built on first use and kept until the program ends, so the returned reference stays valid
    // for callers.
    static const QUrl url(QStringLiteral("https://api.openai.com"));
    return url;
}

QUrl OpenAIWire::chatCompletionsURL(const QUrl &base)
{
    return EndpointPath::appended(base, QStringLiteral("v1/chat/completions"));
}

// An unknown reason counts as a normal end. So does "content_filter", which the stream reader
// checks by itself before it closes the reply.
StopReason OpenAIWire::stopReason(const QString &finishReason)
{
    if (finishReason == QLatin1String("tool_calls"))
        return StopReason::ToolUse;
    if (finishReason == QLatin1String("length"))
        return StopReason::MaxTokens;
    return StopReason::EndTurn;
}

// --- Request side ---

QJsonObject OpenAIContentPart::toJson() const
{
    QJsonObject json;
    if (const auto *text = std::get_if<QString>(&part)) {
        json.insert(QLatin1String("type"), QStringLiteral("text"));
        json.insert(QLatin1String("text"), *text);
    } else if (const auto *image = std::get_if<ImageURL>(&part)) {
        json.insert(QLatin1String("type"), QStringLiteral("image_url"));
        json.insert(QLatin1String("image_url"), QJsonObject {{QLatin1String("url"), image->url}});
    }
    return json;
}

OpenAIContentPart OpenAIContentPart::fromJson(const QJsonObject &json)
{
    const QString type = requiredString(json, QLatin1String("type"));
    if (type == QLatin1String("text"))
        return {requiredString(json, QLatin1String("text"))};
    if (type == QLatin1String("image_url")) {
        const QJsonObject image = requiredObject(json, QLatin1String("image_url"));
        return {ImageURL {requiredString(image, QLatin1String("url"))}};
    }
    // An unknown part throws instead of being dropped, since a part lost in silence would change
    // what the message says.
    throw KestruneError(QStringLiteral("OpenAIContentPart: unknown type '") + type + QLatin1Char('\''));
}

QJsonObject OpenAIToolCall::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("id"), id);
    json.insert(QLatin1String("type"), type);
    // The arguments are JSON text inside a JSON string, not a nested object. An input of
    // {"path":"a"} is therefore written as "{\"path\":\"a\"}", its quotes escaped once more.
    json.insert(QLatin1String("function"),
        QJsonObject {{QLatin1String("name"), function.name}, {QLatin1String("arguments"), function.arguments}});
    return json;
}

OpenAIToolCall OpenAIToolCall::fromJson(const QJsonObject &json)
{
    OpenAIToolCall call;
    call.id = requiredString(json, QLatin1String("id"));
    call.type = requiredString(json, QLatin1String("type"));
    const QJsonObject function = requiredObject(json, QLatin1String("function"));
    call.function.name = requiredString(function, QLatin1String("name"));
    call.function.arguments = requiredString(function, QLatin1String("arguments"));
    return call;
}

QJsonObject OpenAIMessage::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("role"), role);
    // Both forms share the "content" key, and the parts win if both are set. With neither, the key
    // is left out, as for an assistant message that only calls tools.
    if (partsContent)
        json.insert(QLatin1String("content"), toJsonArray(*partsContent));
    else if (stringContent)
        json.insert(QLatin1String("content"), *stringContent);
    if (toolCalls)
        json.insert(QLatin1String("tool_calls"), toJsonArray(*toolCalls));
    if (toolCallId)
        json.insert(QLatin1String("tool_call_id"), *toolCallId);
    return json;
}

OpenAIMessage OpenAIMessage::fromJson(const QJsonObject &json)
{
    OpenAIMessage message;
    message.role = requiredString(json, QLatin1String("role"));
    // The content is either a plain string or an array of parts. An absent one leaves both fields
    // unset, and any other value goes to requiredArray, so a number or an object is not taken for
    // text.
    const QJsonValue content = json.value(QLatin1String("content"));
    if (content.isString()) {
        message.stringContent = content.toString();
    } else if (!isAbsent(content)) {
        message.partsContent
            = records<OpenAIContentPart>(requiredArray(json, QLatin1String("content")), QLatin1String("content"));
    }
    if (const auto calls = optionalArray(json, QLatin1String("tool_calls")))
        message.toolCalls = records<OpenAIToolCall>(*calls, QLatin1String("tool_calls"));
    message.toolCallId = optionalString(json, QLatin1String("tool_call_id"));
    return message;
}

QJsonObject OpenAIPropertySchema::toJson() const
{
    // Starting from `extra` and inserting afterwards lets the two fields replace any key of the
    // same name in it.
    QJsonObject json = extra;
    if (!type.isEmpty()) // a composed schema (anyOf, $ref…) gives its type in its parts
        json.insert(QLatin1String("type"), type);
    json.insert(QLatin1String("description"), description);
    return json;
}

QJsonObject OpenAIParameters::toJson() const
{
    return objectSchema(extra, type, properties, required);
}

QJsonObject OpenAITool::toJson() const
{
    QJsonObject fn;
    fn.insert(QLatin1String("name"), function.name);
    fn.insert(QLatin1String("description"), function.description);
    fn.insert(QLatin1String("parameters"), function.parameters.toJson());
    return QJsonObject {{QLatin1String("type"), type}, {QLatin1String("function"), fn}};
}

QJsonObject OpenAIRequest::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("model"), model);
    json.insert(QLatin1String("messages"), toJsonArray(messages));
    // An unset list means no "tools" key at all; makeTools returns no list when there are no
    // tools.
    if (tools)
        json.insert(QLatin1String("tools"), toJsonArray(*tools));
    json.insert(QLatin1String("stream"), stream);
    if (streamOptions)
        json.insert(QLatin1String("stream_options"),
            QJsonObject {{QLatin1String("include_usage"), streamOptions->includeUsage}});
    // The two limits are written independently, each only when set. makeRequest fills just one of
    // them, because a host may refuse a request that carries the other key.
    if (maxCompletionTokens)
        json.insert(QLatin1String("max_completion_tokens"), *maxCompletionTokens);
    if (maxTokens)
        json.insert(QLatin1String("max_tokens"), *maxTokens);
    return json;
}

// Encodes the whole request in one go, messages included, whereas prepareRequest joins cached
// message bytes with the encoded rest.
QByteArray OpenAIRequest::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// --- Reply side ---

OpenAIFunctionDelta OpenAIFunctionDelta::fromJson(const QJsonObject &json)
{
    // Both are optional because a call arrives in pieces: one fragment may bring the name and the
    // following ones only more argument text.
    return {optionalString(json, QLatin1String("name")), optionalString(json, QLatin1String("arguments"))};
}

OpenAIToolCallDelta OpenAIToolCallDelta::fromJson(const QJsonObject &json)
{
    OpenAIToolCallDelta delta;
    // Stays unset when the host does not number its calls; the stream reader then matches
    // fragments by id, or adds them to the latest call.
    delta.index = optionalInteger(json, QLatin1String("index"));
    delta.id = optionalString(json, QLatin1String("id"));
    delta.type = optionalString(json, QLatin1String("type"));
    if (const auto function = optionalObject(json, QLatin1String("function")))
        delta.function = OpenAIFunctionDelta::fromJson(*function);
    return delta;
}

OpenAIDelta OpenAIDelta::fromJson(const QJsonObject &json)
{
    OpenAIDelta delta;
    delta.content = optionalString(json, QLatin1String("content"));
    if (const auto calls = optionalArray(json, QLatin1String("tool_calls")))
        delta.toolCalls = records<OpenAIToolCallDelta>(*calls, QLatin1String("tool_calls"));
    delta.refusal = optionalString(json, QLatin1String("refusal"));
    return delta;
}

OpenAIChoice OpenAIChoice::fromJson(const QJsonObject &json)
{
    // The delta is required, but the finish reason is not, since chunks in the middle of a reply
    // have none to give.
    return {OpenAIDelta::fromJson(requiredObject(json, QLatin1String("delta"))),
        optionalString(json, QLatin1String("finish_reason"))};
}

OpenAIUsage OpenAIUsage::fromJson(const QJsonObject &json)
{
    // Both counts are required, so a usage record with only one of them is rejected instead of
    // reporting the other as 0.
    return {requiredInteger(json, QLatin1String("prompt_tokens")),
        requiredInteger(json, QLatin1String("completion_tokens"))};
}

OpenAIChunk OpenAIChunk::fromJson(const QJsonObject &json)
{
    OpenAIChunk chunk;
    // "choices" must be present but may be empty, as in a closing chunk that carries only the
    // usage. Requiring it also sets a chunk apart from an error record:
    // {"error":{"message":"busy"}} fails here, and the stream reader then tries it as an
    // OpenAIErrorResponse.
    chunk.choices = records<OpenAIChoice>(requiredArray(json, QLatin1String("choices")), QLatin1String("choices"));
    if (const auto usage = optionalObject(json, QLatin1String("usage")))
        chunk.usage = OpenAIUsage::fromJson(*usage);
    return chunk;
}

OpenAIErrorDetail OpenAIErrorDetail::fromJson(const QJsonObject &json)
{
    return {requiredString(json, QLatin1String("message")), optionalString(json, QLatin1String("type"))};
}

OpenAIErrorResponse OpenAIErrorResponse::fromJson(const QJsonObject &json)
{
    // Requiring the "error" object keeps other JSON from passing as an error record. refusedError
    // relies on this when it falls back to the raw body as its message.
    return {OpenAIErrorDetail::fromJson(requiredObject(json, QLatin1String("error")))};
}

// --- Fast path ---
// Reads a chunk in one pass without building a document. Every reader returns false on anything
// it does not read exactly as the full decoder would (a member of the wrong type, a record
// member named twice, names with escapes), and the payload then goes to the full decoder.

namespace {

// A null leaves the field unset, just as a missing member does. After a failed read `out` may hold
// a half-filled value, but the false travels up to readChunk, which discards the whole chunk.
bool readFunctionDelta(JsonCursor &cursor, std::optional<OpenAIFunctionDelta> &out)
{
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    OpenAIFunctionDelta function;
    // Each known member has a flag, and firstTime fails on its second appearance. A record such as
    // {"name":"a","name":"b"} is thus left to the full decoder, which settles the value that
    // counts.
    bool name = false, arguments = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "arguments")
            return JsonCursor::firstTime(arguments) && cursor.readOptionalString(function.arguments);
        if (key == "name")
            return JsonCursor::firstTime(name) && cursor.readOptionalString(function.name);
        // An unknown member is no reason to decline, but its value has to be consumed so that the
        // cursor stands at the next member.
        return cursor.skipValue();
    });
    out = std::move(function);
    return read;
}

bool readToolCallDelta(JsonCursor &cursor, OpenAIToolCallDelta &call)
{
    // The flags live outside the callback because it runs once per member and must remember those
    // already read, in whatever order they come.
    bool index = false, id = false, type = false, function = false;
    return cursor.readObject([&](QByteArrayView key) {
        if (key == "index")
            return JsonCursor::firstTime(index) && cursor.readOptionalInteger(call.index);
        if (key == "function")
            return JsonCursor::firstTime(function) && readFunctionDelta(cursor, call.function);
        if (key == "id")
            return JsonCursor::firstTime(id) && cursor.readOptionalString(call.id);
        if (key == "type")
            return JsonCursor::firstTime(type) && cursor.readOptionalString(call.type);
        return cursor.skipValue();
    });
}

bool readToolCallDeltas(JsonCursor &cursor, std::optional<QList<OpenAIToolCallDelta>> &out)
{
    // A null list stays unset, while an empty array gives a list with no elements.
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    QList<OpenAIToolCallDelta> calls;
    const bool read = cursor.readArray([&] {
        // The element is appended first and filled in place. last() is taken again for each
        // element, because an append can move the list's storage and leave an older reference
        // dangling.
        calls.append(OpenAIToolCallDelta {});
        return readToolCallDelta(cursor, calls.last());
    });
    out = std::move(calls);
    return read;
}

bool readDelta(JsonCursor &cursor, OpenAIDelta &delta)
{
    bool content = false, refusal = false, toolCalls = false;
    return cursor.readObject([&](QByteArrayView key) {
        if (key == "content")
            return JsonCursor::firstTime(content) && cursor.readOptionalString(delta.content);
        if (key == "refusal")
            return JsonCursor::firstTime(refusal) && cursor.readOptionalString(delta.refusal);
        if (key == "tool_calls")
            return JsonCursor::firstTime(toolCalls) && readToolCallDeltas(cursor, delta.toolCalls);
        return cursor.skipValue();
    });
}

bool readChoice(JsonCursor &cursor, OpenAIChoice &choice)
{
    // `delta` does double duty: it catches a repeated member and, tested after the object is read,
    // a missing one. A choice with only a "finish_reason" is turned down, to match the required
    // "delta" of OpenAIChoice::fromJson.
    bool delta = false, finishReason = false;
    return cursor.readObject([&](QByteArrayView key) {
        if (key == "delta")
            return JsonCursor::firstTime(delta) && readDelta(cursor, choice.delta);
        if (key == "finish_reason")
            return JsonCursor::firstTime(finishReason) && cursor.readOptionalString(choice.finishReason);
        return cursor.skipValue();
    }) && delta;
}

bool readUsage(JsonCursor &cursor, std::optional<OpenAIUsage> &out)
{
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    // Held as optionals so that a missing count differs from 0: {"prompt_tokens":12} alone returns
    // false, while 12 and 0 together make a record.
    std::optional<qint64> prompt, completion;
    bool promptSeen = false, completionSeen = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "prompt_tokens")
            return JsonCursor::firstTime(promptSeen) && cursor.readOptionalInteger(prompt);
        if (key == "completion_tokens")
            return JsonCursor::firstTime(completionSeen) && cursor.readOptionalInteger(completion);
        return cursor.skipValue();
    });
    if (!read || !prompt || !completion)
        return false;
    out = OpenAIUsage {*prompt, *completion};
    return true;
}

std::optional<OpenAIChunk> readChunk(QByteArrayView json)
{
    JsonCursor cursor(json);
    OpenAIChunk chunk;
    bool choices = false, usage = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "choices")
            return JsonCursor::firstTime(choices) && cursor.readArray([&] {
                // Elements are added straight to the chunk, so a failure in the second choice
                // leaves the first one in it; the check at the end keeps such a partial chunk from
                // being returned.
                chunk.choices.append(OpenAIChoice {});
                return readChoice(cursor, chunk.choices.last());
            });
        if (key == "usage")
            return JsonCursor::firstTime(usage) && readUsage(cursor, chunk.usage);
        return cursor.skipValue();
    });
    // A readable object is not enough. "choices" must have appeared, as the full decoder demands,
    // and nothing may follow the object, so {"choices":[]} with stray text behind it is declined.
    if (!read || !choices || !cursor.atEnd())
        return std::nullopt;
    return chunk;
}

} // namespace

std::optional<OpenAIChunk> OpenAIWire::decodeChunk(QByteArrayView json)
{
    // No result here means only that the fast reader declined, not that the payload is bad. The
    // full decoder starts again from the same bytes and takes nothing from the first attempt.
    if (std::optional<OpenAIChunk> chunk = readChunk(json))
        return chunk;
    return decode<OpenAIChunk>(json);
}

} // namespace kestrune
