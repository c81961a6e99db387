/*
 * Turns the Gemini client's records into request JSON and reads the chunks and error bodies that
 * come back. On the way out, GeminiRequest::encode calls toJson, which descends through contents,
 * tools and schemas, adding an optional key only when it holds something. On the way in, fromJson
 * descends from the chunk through candidate and content to part. A chunk goes first to readChunk,
 * which fills the same records straight from the bytes; when that gives up, the full decoder reads
 * the payload again from its start, so the two must agree on whatever the first accepts.
 */
#include "providers/GeminiWireFormat.h"

#include "core/JsonCursor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace kestrune {

using namespace WireJson;

namespace {

// The keys of Gemini's schema object; it refuses a request with any other key.
const QSet<QString> &geminiSchemaKeys()
{
    // Built on the first call and shared afterwards. A key that is not listed here, such as
    // "$schema" or "additionalProperties", is dropped by schemaForGemini at each depth it descends
    // to.
    static const QSet<QString> keys {QStringLiteral("type"), QStringLiteral("format"), QStringLiteral("title"),
        QStringLiteral("description"), QStringLiteral("nullable"), QStringLiteral("enum"), QStringLiteral("maxItems"),
        QStringLiteral("minItems"), QStringLiteral("properties"), QStringLiteral("required"),
        QStringLiteral("minProperties"), QStringLiteral("maxProperties"), QStringLiteral("minLength"),
        QStringLiteral("maxLength"), QStringLiteral("pattern"), QStringLiteral("example"), QStringLiteral("anyOf"),
        QStringLiteral("propertyOrdering"), QStringLiteral("default"), QStringLiteral("items"),
        QStringLiteral("minimum"), QStringLiteral("maximum")};
    return keys;
}

} // namespace

// --- GeminiWire ---

const QUrl &GeminiWire::baseURL()
{
    static const QUrl url(QStringLiteral("https://generativelanguage.googleapis.com"));
    return url;
}

// The path and query of base are replaced, not extended; its scheme, host and port carry over.
std::optional<QUrl> GeminiWire::streamURL(const QUrl &base, const QString &model)
{
    QUrl url = base;
    // Encoding turns a slash in the id into %2F, so "a/b" becomes "a%2Fb" and cannot open a second
    // path segment.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(model));
    // TolerantMode takes those escapes as they stand; DecodedMode would encode the percent sign
    // again and give "a%252Fb".
    url.setPath(
        QStringLiteral("/v1beta/models/") + segment + QStringLiteral(":streamGenerateContent"), QUrl::TolerantMode);
    url.setQuery(QStringLiteral("alt=sse"));
    // A QUrl that holds only a path can still be valid, so scheme and host are checked apart from
    // isValid.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Copies the allowed keys and calls itself where a value is a schema in turn:
// {"type":"array","items":{"type":"string","const":"a"}} loses only the inner "const".
QJsonObject GeminiWire::schemaForGemini(const QJsonObject &jsonSchema)
{
    QJsonObject converted;
    for (auto it = jsonSchema.begin(); it != jsonSchema.end(); ++it) {
        const QString &key = it.key();
        if (!geminiSchemaKeys().contains(key))
            continue;
        QJsonValue value = it.value();
        if (key == QLatin1String("items") && value.isObject()) {
            value = schemaForGemini(value.toObject());
        } else if (key == QLatin1String("properties") && value.isObject()) {
            // The keys in here are property names, not schema keys, so only their values are
            // filtered; passing the whole object to schemaForGemini would drop a property called
            // "city".
            QJsonObject properties = value.toObject();
            // toObject gives an empty object for a value that is not one, so a property whose
            // schema is true becomes {}.
            for (auto property = properties.begin(); property != properties.end(); ++property)
                *property = schemaForGemini(property->toObject());
            value = properties;
        } else if (key == QLatin1String("anyOf") && value.isArray()) {
            // Each option is a schema of its own; the array keeps its length and order, with {} in
            // place of an option that is not an object.
            QJsonArray options;
            for (const QJsonValue &option : value.toArray())
                options.append(schemaForGemini(option.toObject()));
            value = options;
        }
        // Keys such as "enum" or "default" arrive here unfiltered, because they hold data rather
        // than schemas.
        converted.insert(key, value);
    }
    return converted;
}

QJsonObject GeminiWire::encodeMap(const GeminiJsonMap &map)
{
    QJsonObject json;
    for (auto it = map.begin(); it != map.end(); ++it)
        json.insert(it.key(), it.value().toJsonValue());
    return json;
}

GeminiJsonMap GeminiWire::decodeMap(const QJsonObject &json)
{
    GeminiJsonMap map;
    for (auto it = json.begin(); it != json.end(); ++it)
        map.insert(it.key(), AnyCodable::fromJsonValue(it.value()));
    return map;
}

// --- Both directions ---

QJsonObject GeminiFunctionCall::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("name"), name);
    // An empty map is written as "args":{}, while no map writes no key; fromJson keeps the same
    // difference.
    if (args)
        json.insert(QLatin1String("args"), GeminiWire::encodeMap(*args));
    if (id)
        json.insert(QLatin1String("id"), *id);
    return json;
}

GeminiFunctionCall GeminiFunctionCall::fromJson(const QJsonObject &json)
{
    GeminiFunctionCall call;
    call.name = requiredString(json, QLatin1String("name"));
    if (const auto args = optionalObject(json, QLatin1String("args")))
        call.args = GeminiWire::decodeMap(*args);
    call.id = optionalString(json, QLatin1String("id"));
    return call;
}

QJsonObject GeminiFunctionResponse::toJson() const
{
    QJsonObject json {{QLatin1String("name"), name}, {QLatin1String("response"), GeminiWire::encodeMap(response)}};
    if (id)
        json.insert(QLatin1String("id"), *id);
    return json;
}

GeminiFunctionResponse GeminiFunctionResponse::fromJson(const QJsonObject &json)
{
    // Filled by position, so the values must stay in the order the struct declares them: name,
    // response, id.
    return {requiredString(json, QLatin1String("name")),
        GeminiWire::decodeMap(requiredObject(json, QLatin1String("response"))),
        optionalString(json, QLatin1String("id"))};
}

// The variant's current alternative picks the one kind key to write, so a part never carries two;
// the markers go beside it whatever the kind.
QJsonObject GeminiPart::toJson() const
{
    QJsonObject json;
    if (const auto *text = std::get_if<QString>(&part))
        json.insert(QLatin1String("text"), *text);
    else if (const auto *call = std::get_if<GeminiFunctionCall>(&part))
        json.insert(QLatin1String("functionCall"), call->toJson());
    else
        json.insert(QLatin1String("functionResponse"), std::get<GeminiFunctionResponse>(part).toJson());
    // False is the default and is left out; fromJson reads a missing key as false again.
    if (thought)
        json.insert(QLatin1String("thought"), true);
    if (thoughtSignature)
        json.insert(QLatin1String("thoughtSignature"), *thoughtSignature);
    return json;
}

GeminiPart GeminiPart::fromJson(const QJsonObject &json)
{
    // The first kind key with a value decides; a value of the wrong type fails the part.
    auto marked = [&json](GeminiPart part) {
        // Read only once the kind itself has decoded, and in the same way for all three kinds. A
        // missing signature stays unset rather than becoming an empty string, so toJson does not
        // write one back.
        part.thought = optionalBool(json, QLatin1String("thought")).value_or(false);
        part.thoughtSignature = optionalString(json, QLatin1String("thoughtSignature"));
        return part;
    };
    // An empty string counts as a value: {"text":""} is a text part, whereas
    // {"text":null,"functionCall":{…}} goes on and becomes a call. When both have a value, text
    // wins.
    if (!isAbsent(json.value(QLatin1String("text"))))
        return marked({requiredString(json, QLatin1String("text"))});
    if (!isAbsent(json.value(QLatin1String("functionCall"))))
        return marked({GeminiFunctionCall::fromJson(requiredObject(json, QLatin1String("functionCall")))});
    if (!isAbsent(json.value(QLatin1String("functionResponse"))))
        return marked({GeminiFunctionResponse::fromJson(requiredObject(json, QLatin1String("functionResponse")))});
    // No kind key had a value, so this collects those present as null: {"text":null} reports
    // 'text', and a part of another kind, such as {"inlineData":{}}, reports ''.
    QStringList present;
    for (const char *key : {"text", "functionCall", "functionResponse"}) {
        if (json.contains(QLatin1String(key)))
            present.append(QLatin1String(key));
    }
    throw KestruneError(
        QStringLiteral("GeminiPart: unknown type '") + present.join(QStringLiteral(", ")) + QLatin1Char('\''));
}

QJsonObject GeminiContent::toJson() const
{
    QJsonObject json;
    if (role)
        json.insert(QLatin1String("role"), *role);
    // Unlike role, this key is written even when there is nothing to list, as "parts":[].
    json.insert(QLatin1String("parts"), toJsonArray(parts));
    return json;
}

GeminiContent GeminiContent::fromJson(const QJsonObject &json)
{
    GeminiContent content;
    content.role = optionalString(json, QLatin1String("role"));
    // Absent or null: the closing chunk of a reply often carries only the role.
    if (const auto parts = optionalArray(json, QLatin1String("parts")))
        content.parts = records<GeminiPart>(*parts, QLatin1String("parts"));
    return content;
}

// --- Request side ---

QJsonObject GeminiPropertySchema::toJson() const
{
    // extra goes in first so that type and description, when set, replace an entry of the same
    // name: extra {"type":"string"} with type "integer" gives "integer".
    QJsonObject json = extra;
    if (!type.isEmpty()) // a composed schema (anyOf, $ref…) gives its type in its parts
        json.insert(QLatin1String("type"), type);
    if (description)
        json.insert(QLatin1String("description"), *description);
    return json;
}

QJsonObject GeminiSchema::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("type"), type);
    // An empty properties map or required list still writes its key, as {} or []; only an unset
    // optional leaves it out.
    if (properties) {
        QJsonObject props;
        for (auto it = properties->begin(); it != properties->end(); ++it)
            props.insert(it.key(), it.value().toJson());
        json.insert(QLatin1String("properties"), props);
    }
    if (required)
        json.insert(QLatin1String("required"), QJsonArray::fromStringList(*required));
    if (description)
        json.insert(QLatin1String("description"), *description);
    return json;
}

QJsonObject GeminiFunctionDeclaration::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("name"), name);
    json.insert(QLatin1String("description"), description);
    if (parameters)
        json.insert(QLatin1String("parameters"), parameters->toJson());
    return json;
}

QJsonObject GeminiToolContainer::toJson() const
{
    return QJsonObject {{QLatin1String("functionDeclarations"), toJsonArray(functionDeclarations)}};
}

QJsonObject GeminiGenerationConfig::toJson() const
{
    // Without a limit this gives {}, and GeminiRequest still writes that under generationConfig
    // when the config itself is set.
    QJsonObject json;
    if (maxOutputTokens)
        json.insert(QLatin1String("maxOutputTokens"), *maxOutputTokens);
    return json;
}

QJsonObject GeminiRequest::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("contents"), toJsonArray(contents));
    if (tools)
        json.insert(QLatin1String("tools"), toJsonArray(*tools));
    if (systemInstruction)
        json.insert(QLatin1String("systemInstruction"), systemInstruction->toJson());
    if (generationConfig)
        json.insert(QLatin1String("generationConfig"), generationConfig->toJson());
    return json;
}

QByteArray GeminiRequest::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// --- Stream and error side ---

GeminiCandidate GeminiCandidate::fromJson(const QJsonObject &json)
{
    // The two members are independent: a chunk may bring text without a reason, or a reason
    // without text. The reason stays plain text, so a value this code has never met does not fail
    // the candidate.
    GeminiCandidate candidate;
    if (const auto content = optionalObject(json, QLatin1String("content")))
        candidate.content = GeminiContent::fromJson(*content);
    candidate.finishReason = optionalString(json, QLatin1String("finishReason"));
    return candidate;
}

GeminiUsageMetadata GeminiUsageMetadata::fromJson(const QJsonObject &json)
{
    // A count that was not reported stays unset, which differs from a reported 0. The order
    // follows the struct's fields; as all three share one type, a swap would compile unnoticed.
    return {optionalInteger(json, QLatin1String("promptTokenCount")),
        optionalInteger(json, QLatin1String("candidatesTokenCount")),
        optionalInteger(json, QLatin1String("thoughtsTokenCount"))};
}

GeminiPromptFeedback GeminiPromptFeedback::fromJson(const QJsonObject &json)
{
    return {optionalString(json, QLatin1String("blockReason"))};
}

GeminiStreamChunk GeminiStreamChunk::fromJson(const QJsonObject &json)
{
    GeminiStreamChunk chunk;
    // A missing list stays unset while [] gives an empty one. readChunk has to keep that
    // difference, since the two compare as unequal.
    if (const auto candidates = optionalArray(json, QLatin1String("candidates")))
        chunk.candidates = records<GeminiCandidate>(*candidates, QLatin1String("candidates"));
    if (const auto usage = optionalObject(json, QLatin1String("usageMetadata")))
        chunk.usageMetadata = GeminiUsageMetadata::fromJson(*usage);
    if (const auto feedback = optionalObject(json, QLatin1String("promptFeedback")))
        chunk.promptFeedback = GeminiPromptFeedback::fromJson(*feedback);
    return chunk;
}

GeminiErrorDetail GeminiErrorDetail::fromJson(const QJsonObject &json)
{
    // Both members are required, so an error body of another shape fails instead of giving a
    // half-filled detail.
    return {requiredInteger(json, QLatin1String("code")), requiredString(json, QLatin1String("message"))};
}

GeminiErrorResponse GeminiErrorResponse::fromJson(const QJsonObject &json)
{
    return {GeminiErrorDetail::fromJson(requiredObject(json, QLatin1String("error")))};
}

// --- Fast path ---
// Reads the chunk of text pieces in one pass without building a document. Every reader returns
// false on anything it does not read exactly as the full decoder would (a member of the wrong
// type, a record member named twice, names with escapes, function calls and responses, prompt
// feedback), and the payload then goes to the full decoder.

namespace {

// true, false or null (read as false).
bool readOptionalBool(JsonCursor &cursor, bool &out)
{
    if (cursor.readNull() || cursor.skip("false")) {
        out = false;
        return true;
    }
    // Set before the literal is checked. On a mismatch it stays true, but the false result travels
    // up to readChunk, which then discards the whole chunk.
    out = true;
    return cursor.skip("true");
}

// Text parts only; a text of null falls through to other kinds, which the full decoder reads.
bool readTextPart(JsonCursor &cursor, QList<GeminiPart> &parts)
{
    // Kept apart from part.part, whose default is already an empty string: only the optional can
    // tell {"text":""} from a part with no text at all.
    std::optional<QString> text;
    GeminiPart part;
    bool seen = false, thought = false, signature = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "text")
            return JsonCursor::firstTime(seen) && (text = cursor.readString()).has_value();
        if (key == "thought")
            return JsonCursor::firstTime(thought) && readOptionalBool(cursor, part.thought);
        if (key == "thoughtSignature")
            return JsonCursor::firstTime(signature) && cursor.readOptionalString(part.thoughtSignature);
        // Even a null here gives up: {"text":"a","functionCall":null} is a text part too, but the
        // full decoder is left to say so.
        if (key == "functionCall" || key == "functionResponse")
            return false;
        return cursor.skipValue();
    });
    // A part such as {"thought":true} is well-formed JSON yet has no kind; the full decoder must
    // see it, because there it fails the chunk.
    if (!read || !text)
        return false;
    part.part = std::move(*text);
    parts.append(std::move(part));
    return true;
}

bool readContent(JsonCursor &cursor, std::optional<GeminiContent> &out)
{
    // Null counts as no content, as it does in GeminiCandidate::fromJson, and is not the same as a
    // content with no parts.
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    GeminiContent content;
    bool role = false, parts = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        // Null parts leave the list empty, just as a missing key does. One unreadable part ends
        // the array, the content and with them the fast path.
        if (key == "parts")
            return JsonCursor::firstTime(parts)
                && (cursor.readNull() || cursor.readArray([&] { return readTextPart(cursor, content.parts); }));
        if (key == "role")
            return JsonCursor::firstTime(role) && cursor.readOptionalString(content.role);
        return cursor.skipValue();
    });
    if (!read)
        return false;
    out = std::move(content);
    return true;
}

bool readCandidate(JsonCursor &cursor, GeminiCandidate &candidate)
{
    // One flag for each member that is read, so that a second "content" or "finishReason" stops
    // the reader instead of overwriting the first value.
    bool content = false, finishReason = false;
    return cursor.readObject([&](QByteArrayView key) {
        if (key == "content")
            return JsonCursor::firstTime(content) && readContent(cursor, candidate.content);
        if (key == "finishReason")
            return JsonCursor::firstTime(finishReason) && cursor.readOptionalString(candidate.finishReason);
        return cursor.skipValue();
    });
}

bool readUsage(JsonCursor &cursor, std::optional<GeminiUsageMetadata> &out)
{
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    GeminiUsageMetadata usage;
    bool prompt = false, candidates = false, thoughts = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "promptTokenCount")
            return JsonCursor::firstTime(prompt) && cursor.readOptionalInteger(usage.promptTokenCount);
        if (key == "candidatesTokenCount")
            return JsonCursor::firstTime(candidates) && cursor.readOptionalInteger(usage.candidatesTokenCount);
        if (key == "thoughtsTokenCount")
            return JsonCursor::firstTime(thoughts) && cursor.readOptionalInteger(usage.thoughtsTokenCount);
        return cursor.skipValue();
    });
    // Assigned even after a failed read; the false result makes readChunk drop the chunk, so
    // partial counts do not get out.
    out = usage;
    return read;
}

std::optional<GeminiStreamChunk> readChunk(QByteArrayView json)
{
    JsonCursor cursor(json);
    GeminiStreamChunk chunk;
    bool candidates = false, usage = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "candidates") {
            if (!JsonCursor::firstTime(candidates))
                return false;
            if (cursor.readNull())
                return true;
            // Set before the array is read, so that [] gives an empty list and not an unset one;
            // the null case above has already returned with it unset.
            chunk.candidates.emplace();
            return cursor.readArray([&] {
                // The candidate is added first and then filled in place. The reference from last()
                // holds while it is read, because the list does not grow again until the next
                // element.
                chunk.candidates->append(GeminiCandidate {});
                return readCandidate(cursor, chunk.candidates->last());
            });
        }
        if (key == "usageMetadata")
            return JsonCursor::firstTime(usage) && readUsage(cursor, chunk.usageMetadata);
        if (key == "promptFeedback")
            return false;
        // A member that fromJson ignores as well is stepped over, so it does not cost the fast
        // path.
        return cursor.skipValue();
    });
    // Text after the closing brace, as in "{} x", must not pass as a good chunk, so the end is
    // checked too.
    if (!read || !cursor.atEnd())
        return std::nullopt;
    return chunk;
}

} // namespace

std::optional<GeminiStreamChunk> GeminiWire::decodeChunk(QByteArrayView json)
{
    // readChunk works on its own cursor and chunk, so nothing half-read reaches the full decoder
    // when it gives up.
    if (std::optional<GeminiStreamChunk> chunk = readChunk(json))
        return chunk;
    return decode<GeminiStreamChunk>(json);
}

} // namespace kestrune
