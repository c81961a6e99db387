#include "providers/OpenAIWireFormat.h"

#include "providers/JsonCursor.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrune {

using namespace WireJson;

// --- OpenAIWire ---

const QUrl &OpenAIWire::baseURL()
{
    static const QUrl url(QStringLiteral("https://api.openai.com"));
    return url;
}

QUrl OpenAIWire::chatCompletionsURL(const QUrl &base)
{
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("v1/chat/completions"));
    return url;
}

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
    throw KestruneError(QStringLiteral("OpenAIContentPart: unknown type '") + type + QLatin1Char('\''));
}

QJsonObject OpenAIToolCall::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("id"), id);
    json.insert(QLatin1String("type"), type);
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
    if (partsContent) {
        QJsonArray parts;
        for (const OpenAIContentPart &part : *partsContent)
            parts.append(part.toJson());
        json.insert(QLatin1String("content"), parts);
    } else if (stringContent) {
        json.insert(QLatin1String("content"), *stringContent);
    }
    if (toolCalls) {
        QJsonArray calls;
        for (const OpenAIToolCall &call : *toolCalls)
            calls.append(call.toJson());
        json.insert(QLatin1String("tool_calls"), calls);
    }
    if (toolCallId)
        json.insert(QLatin1String("tool_call_id"), *toolCallId);
    return json;
}

OpenAIMessage OpenAIMessage::fromJson(const QJsonObject &json)
{
    OpenAIMessage message;
    message.role = requiredString(json, QLatin1String("role"));
    const QJsonValue content = json.value(QLatin1String("content"));
    if (content.isString()) {
        message.stringContent = content.toString();
    } else if (!isAbsent(content)) {
        QList<OpenAIContentPart> parts;
        for (const QJsonValue &part : requiredArray(json, QLatin1String("content")))
            parts.append(OpenAIContentPart::fromJson(objectElement(part, QLatin1String("content"))));
        message.partsContent = std::move(parts);
    }
    if (const auto calls = optionalArray(json, QLatin1String("tool_calls"))) {
        QList<OpenAIToolCall> decoded;
        for (const QJsonValue &call : *calls)
            decoded.append(OpenAIToolCall::fromJson(objectElement(call, QLatin1String("tool_calls"))));
        message.toolCalls = std::move(decoded);
    }
    message.toolCallId = optionalString(json, QLatin1String("tool_call_id"));
    return message;
}

QJsonObject OpenAIPropertySchema::toJson() const
{
    QJsonObject json = extra;
    json.insert(QLatin1String("type"), type);
    json.insert(QLatin1String("description"), description);
    return json;
}

QJsonObject OpenAIParameters::toJson() const
{
    QJsonObject json = extra;
    QJsonObject props;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        props.insert(it.key(), it.value().toJson());
    json.insert(QLatin1String("type"), type);
    json.insert(QLatin1String("properties"), props);
    json.insert(QLatin1String("required"), QJsonArray::fromStringList(required));
    return json;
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
    QJsonArray encodedMessages;
    for (const OpenAIMessage &message : messages)
        encodedMessages.append(message.toJson());
    json.insert(QLatin1String("messages"), encodedMessages);
    if (tools) {
        QJsonArray encodedTools;
        for (const OpenAITool &tool : *tools)
            encodedTools.append(tool.toJson());
        json.insert(QLatin1String("tools"), encodedTools);
    }
    json.insert(QLatin1String("stream"), stream);
    if (streamOptions)
        json.insert(QLatin1String("stream_options"),
            QJsonObject {{QLatin1String("include_usage"), streamOptions->includeUsage}});
    if (maxCompletionTokens)
        json.insert(QLatin1String("max_completion_tokens"), *maxCompletionTokens);
    if (maxTokens)
        json.insert(QLatin1String("max_tokens"), *maxTokens);
    return json;
}

QByteArray OpenAIRequest::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// --- Reply side ---

OpenAIFunctionDelta OpenAIFunctionDelta::fromJson(const QJsonObject &json)
{
    return {optionalString(json, QLatin1String("name")), optionalString(json, QLatin1String("arguments"))};
}

OpenAIToolCallDelta OpenAIToolCallDelta::fromJson(const QJsonObject &json)
{
    OpenAIToolCallDelta delta;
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
    if (const auto calls = optionalArray(json, QLatin1String("tool_calls"))) {
        QList<OpenAIToolCallDelta> decoded;
        decoded.reserve(calls->size());
        for (const QJsonValue &call : *calls)
            decoded.append(OpenAIToolCallDelta::fromJson(objectElement(call, QLatin1String("tool_calls"))));
        delta.toolCalls = std::move(decoded);
    }
    return delta;
}

OpenAIChoice OpenAIChoice::fromJson(const QJsonObject &json)
{
    return {OpenAIDelta::fromJson(requiredObject(json, QLatin1String("delta"))),
        optionalString(json, QLatin1String("finish_reason"))};
}

OpenAIUsage OpenAIUsage::fromJson(const QJsonObject &json)
{
    return {requiredInteger(json, QLatin1String("prompt_tokens")),
        requiredInteger(json, QLatin1String("completion_tokens"))};
}

OpenAIChunk OpenAIChunk::fromJson(const QJsonObject &json)
{
    OpenAIChunk chunk;
    const QJsonArray choices = requiredArray(json, QLatin1String("choices"));
    chunk.choices.reserve(choices.size());
    for (const QJsonValue &choice : choices)
        chunk.choices.append(OpenAIChoice::fromJson(objectElement(choice, QLatin1String("choices"))));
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
    return {OpenAIErrorDetail::fromJson(requiredObject(json, QLatin1String("error")))};
}

// --- Fast path ---
// Reads a chunk in one pass without building a document. Every reader returns false on anything
// it does not read exactly as the full decoder would (a member of the wrong type, a record
// member named twice, names with escapes), and the payload then goes to the full decoder.

namespace {

bool readOptionalString(JsonCursor &cursor, std::optional<QString> &out)
{
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    out = cursor.readString();
    return out.has_value();
}

bool readOptionalInteger(JsonCursor &cursor, std::optional<qint64> &out)
{
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    out = cursor.readInteger();
    return out.has_value();
}

// True the first time; a record member named twice is left to the full decoder.
bool firstTime(bool &seen)
{
    return !std::exchange(seen, true);
}

bool readFunctionDelta(JsonCursor &cursor, std::optional<OpenAIFunctionDelta> &out)
{
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    OpenAIFunctionDelta function;
    bool name = false, arguments = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "arguments")
            return firstTime(arguments) && readOptionalString(cursor, function.arguments);
        if (key == "name")
            return firstTime(name) && readOptionalString(cursor, function.name);
        return cursor.skipValue();
    });
    out = std::move(function);
    return read;
}

bool readToolCallDelta(JsonCursor &cursor, OpenAIToolCallDelta &call)
{
    bool index = false, id = false, type = false, function = false;
    return cursor.readObject([&](QByteArrayView key) {
        if (key == "index")
            return firstTime(index) && readOptionalInteger(cursor, call.index);
        if (key == "function")
            return firstTime(function) && readFunctionDelta(cursor, call.function);
        if (key == "id")
            return firstTime(id) && readOptionalString(cursor, call.id);
        if (key == "type")
            return firstTime(type) && readOptionalString(cursor, call.type);
        return cursor.skipValue();
    });
}

bool readToolCallDeltas(JsonCursor &cursor, std::optional<QList<OpenAIToolCallDelta>> &out)
{
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    QList<OpenAIToolCallDelta> calls;
    const bool read = cursor.readArray([&] {
        calls.append(OpenAIToolCallDelta {});
        return readToolCallDelta(cursor, calls.last());
    });
    out = std::move(calls);
    return read;
}

bool readDelta(JsonCursor &cursor, OpenAIDelta &delta)
{
    bool content = false, toolCalls = false;
    return cursor.readObject([&](QByteArrayView key) {
        if (key == "content")
            return firstTime(content) && readOptionalString(cursor, delta.content);
        if (key == "tool_calls")
            return firstTime(toolCalls) && readToolCallDeltas(cursor, delta.toolCalls);
        return cursor.skipValue();
    });
}

bool readChoice(JsonCursor &cursor, OpenAIChoice &choice)
{
    bool delta = false, finishReason = false;
    return cursor.readObject([&](QByteArrayView key) {
        if (key == "delta")
            return firstTime(delta) && readDelta(cursor, choice.delta);
        if (key == "finish_reason")
            return firstTime(finishReason) && readOptionalString(cursor, choice.finishReason);
        return cursor.skipValue();
    }) && delta;
}

bool readUsage(JsonCursor &cursor, std::optional<OpenAIUsage> &out)
{
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    std::optional<qint64> prompt, completion;
    bool promptSeen = false, completionSeen = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "prompt_tokens")
            return firstTime(promptSeen) && readOptionalInteger(cursor, prompt);
        if (key == "completion_tokens")
            return firstTime(completionSeen) && readOptionalInteger(cursor, completion);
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
            return firstTime(choices) && cursor.readArray([&] {
                chunk.choices.append(OpenAIChoice {});
                return readChoice(cursor, chunk.choices.last());
            });
        if (key == "usage")
            return firstTime(usage) && readUsage(cursor, chunk.usage);
        return cursor.skipValue();
    });
    if (!read || !choices || !cursor.atEnd())
        return std::nullopt;
    return chunk;
}

} // namespace

std::optional<OpenAIChunk> OpenAIWire::decodeChunk(QByteArrayView json)
{
    if (std::optional<OpenAIChunk> chunk = readChunk(json))
        return chunk;
    return decode<OpenAIChunk>(json);
}

} // namespace kestrune
