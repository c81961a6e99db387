#include "providers/GeminiWireFormat.h"

#include "providers/JsonCursor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace kestrune {

using namespace WireJson;

namespace {

QJsonObject encodeMap(const GeminiJsonMap &map)
{
    QJsonObject json;
    for (auto it = map.begin(); it != map.end(); ++it)
        json.insert(it.key(), it.value().toJsonValue());
    return json;
}

GeminiJsonMap decodeMap(const QJsonObject &json)
{
    GeminiJsonMap map;
    for (auto it = json.begin(); it != json.end(); ++it)
        map.insert(it.key(), AnyCodable::fromJsonValue(it.value()));
    return map;
}

// The keys of Gemini's schema object; it refuses a request with any other key.
const QSet<QString> &geminiSchemaKeys()
{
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

std::optional<QUrl> GeminiWire::streamURL(const QUrl &base, const QString &model)
{
    QUrl url = base;
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(model));
    url.setPath(
        QStringLiteral("/v1beta/models/") + segment + QStringLiteral(":streamGenerateContent"), QUrl::TolerantMode);
    url.setQuery(QStringLiteral("alt=sse"));
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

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
            QJsonObject properties = value.toObject();
            for (auto property = properties.begin(); property != properties.end(); ++property)
                *property = schemaForGemini(property->toObject());
            value = properties;
        } else if (key == QLatin1String("anyOf") && value.isArray()) {
            QJsonArray options;
            for (const QJsonValue &option : value.toArray())
                options.append(schemaForGemini(option.toObject()));
            value = options;
        }
        converted.insert(key, value);
    }
    return converted;
}

// --- Both directions ---

QJsonObject GeminiFunctionCall::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("name"), name);
    if (args)
        json.insert(QLatin1String("args"), encodeMap(*args));
    return json;
}

GeminiFunctionCall GeminiFunctionCall::fromJson(const QJsonObject &json)
{
    GeminiFunctionCall call;
    call.name = requiredString(json, QLatin1String("name"));
    if (const auto args = optionalObject(json, QLatin1String("args")))
        call.args = decodeMap(*args);
    return call;
}

QJsonObject GeminiFunctionResponse::toJson() const
{
    return QJsonObject {{QLatin1String("name"), name}, {QLatin1String("response"), encodeMap(response)}};
}

GeminiFunctionResponse GeminiFunctionResponse::fromJson(const QJsonObject &json)
{
    return {requiredString(json, QLatin1String("name")), decodeMap(requiredObject(json, QLatin1String("response")))};
}

QJsonObject GeminiPart::toJson() const
{
    if (const auto *text = std::get_if<QString>(&part))
        return QJsonObject {{QLatin1String("text"), *text}};
    if (const auto *call = std::get_if<GeminiFunctionCall>(&part))
        return QJsonObject {{QLatin1String("functionCall"), call->toJson()}};
    return QJsonObject {{QLatin1String("functionResponse"), std::get<GeminiFunctionResponse>(part).toJson()}};
}

GeminiPart GeminiPart::fromJson(const QJsonObject &json)
{
    // The first kind key with a value decides; a value of the wrong type fails the part.
    if (!isAbsent(json.value(QLatin1String("text"))))
        return {requiredString(json, QLatin1String("text"))};
    if (!isAbsent(json.value(QLatin1String("functionCall"))))
        return {GeminiFunctionCall::fromJson(requiredObject(json, QLatin1String("functionCall")))};
    if (!isAbsent(json.value(QLatin1String("functionResponse"))))
        return {GeminiFunctionResponse::fromJson(requiredObject(json, QLatin1String("functionResponse")))};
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
    QJsonArray encoded;
    for (const GeminiPart &p : parts)
        encoded.append(p.toJson());
    json.insert(QLatin1String("parts"), encoded);
    return json;
}

GeminiContent GeminiContent::fromJson(const QJsonObject &json)
{
    GeminiContent content;
    content.role = optionalString(json, QLatin1String("role"));
    const QJsonArray parts = requiredArray(json, QLatin1String("parts"));
    content.parts.reserve(parts.size());
    for (const QJsonValue &p : parts)
        content.parts.append(GeminiPart::fromJson(objectElement(p, QLatin1String("parts"))));
    return content;
}

// --- Request side ---

QJsonObject GeminiPropertySchema::toJson() const
{
    QJsonObject json = extra;
    json.insert(QLatin1String("type"), type);
    if (description)
        json.insert(QLatin1String("description"), *description);
    return json;
}

QJsonObject GeminiSchema::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("type"), type);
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
    QJsonArray declarations;
    for (const GeminiFunctionDeclaration &declaration : functionDeclarations)
        declarations.append(declaration.toJson());
    return QJsonObject {{QLatin1String("functionDeclarations"), declarations}};
}

QJsonObject GeminiGenerationConfig::toJson() const
{
    QJsonObject json;
    if (maxOutputTokens)
        json.insert(QLatin1String("maxOutputTokens"), *maxOutputTokens);
    return json;
}

QJsonObject GeminiRequest::toJson() const
{
    QJsonObject json;
    QJsonArray encodedContents;
    for (const GeminiContent &content : contents)
        encodedContents.append(content.toJson());
    json.insert(QLatin1String("contents"), encodedContents);
    if (tools) {
        QJsonArray encodedTools;
        for (const GeminiToolContainer &container : *tools)
            encodedTools.append(container.toJson());
        json.insert(QLatin1String("tools"), encodedTools);
    }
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
    GeminiCandidate candidate;
    if (const auto content = optionalObject(json, QLatin1String("content")))
        candidate.content = GeminiContent::fromJson(*content);
    candidate.finishReason = optionalString(json, QLatin1String("finishReason"));
    return candidate;
}

GeminiUsageMetadata GeminiUsageMetadata::fromJson(const QJsonObject &json)
{
    return {optionalInteger(json, QLatin1String("promptTokenCount")),
        optionalInteger(json, QLatin1String("candidatesTokenCount"))};
}

GeminiPromptFeedback GeminiPromptFeedback::fromJson(const QJsonObject &json)
{
    return {optionalString(json, QLatin1String("blockReason"))};
}

GeminiStreamChunk GeminiStreamChunk::fromJson(const QJsonObject &json)
{
    GeminiStreamChunk chunk;
    if (const auto candidates = optionalArray(json, QLatin1String("candidates"))) {
        QList<GeminiCandidate> decoded;
        decoded.reserve(candidates->size());
        for (const QJsonValue &candidate : *candidates)
            decoded.append(GeminiCandidate::fromJson(objectElement(candidate, QLatin1String("candidates"))));
        chunk.candidates = std::move(decoded);
    }
    if (const auto usage = optionalObject(json, QLatin1String("usageMetadata")))
        chunk.usageMetadata = GeminiUsageMetadata::fromJson(*usage);
    if (const auto feedback = optionalObject(json, QLatin1String("promptFeedback")))
        chunk.promptFeedback = GeminiPromptFeedback::fromJson(*feedback);
    return chunk;
}

GeminiErrorDetail GeminiErrorDetail::fromJson(const QJsonObject &json)
{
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

// Text parts only; a text of null falls through to other kinds, which the full decoder reads.
bool readTextPart(JsonCursor &cursor, QList<GeminiPart> &parts)
{
    std::optional<QString> text;
    bool seen = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "text")
            return firstTime(seen) && (text = cursor.readString()).has_value();
        if (key == "functionCall" || key == "functionResponse")
            return false;
        return cursor.skipValue();
    });
    if (!read || !text)
        return false;
    parts.append(GeminiPart {std::move(*text)});
    return true;
}

bool readContent(JsonCursor &cursor, std::optional<GeminiContent> &out)
{
    if (cursor.readNull()) {
        out.reset();
        return true;
    }
    GeminiContent content;
    bool role = false, parts = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "parts")
            return firstTime(parts) && cursor.readArray([&] { return readTextPart(cursor, content.parts); });
        if (key == "role")
            return firstTime(role) && readOptionalString(cursor, content.role);
        return cursor.skipValue();
    });
    if (!read || !parts)
        return false;
    out = std::move(content);
    return true;
}

bool readCandidate(JsonCursor &cursor, GeminiCandidate &candidate)
{
    bool content = false, finishReason = false;
    return cursor.readObject([&](QByteArrayView key) {
        if (key == "content")
            return firstTime(content) && readContent(cursor, candidate.content);
        if (key == "finishReason")
            return firstTime(finishReason) && readOptionalString(cursor, candidate.finishReason);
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
    bool prompt = false, candidates = false;
    const bool read = cursor.readObject([&](QByteArrayView key) {
        if (key == "promptTokenCount")
            return firstTime(prompt) && readOptionalInteger(cursor, usage.promptTokenCount);
        if (key == "candidatesTokenCount")
            return firstTime(candidates) && readOptionalInteger(cursor, usage.candidatesTokenCount);
        return cursor.skipValue();
    });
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
            if (!firstTime(candidates))
                return false;
            if (cursor.readNull())
                return true;
            chunk.candidates.emplace();
            return cursor.readArray([&] {
                chunk.candidates->append(GeminiCandidate {});
                return readCandidate(cursor, chunk.candidates->last());
            });
        }
        if (key == "usageMetadata")
            return firstTime(usage) && readUsage(cursor, chunk.usageMetadata);
        if (key == "promptFeedback")
            return false;
        return cursor.skipValue();
    });
    if (!read || !cursor.atEnd())
        return std::nullopt;
    return chunk;
}

} // namespace

std::optional<GeminiStreamChunk> GeminiWire::decodeChunk(QByteArrayView json)
{
    if (std::optional<GeminiStreamChunk> chunk = readChunk(json))
        return chunk;
    return decode<GeminiStreamChunk>(json);
}

} // namespace kestrune
