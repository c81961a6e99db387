#pragma once

#include "core/AnyCodable.h"
#include "core/ModelProvider.h"
#include "providers/WireJson.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <variant>

// The records the Gemini client exchanges with the streaming generate-content endpoint. Keys are
// the field names; an optional field that holds nothing is left out, never written as null.
// Decoders are strict (see WireJson): a failing part fails its content, candidate and chunk.
namespace kestrune {

namespace GeminiWire {
// The Gemini API endpoint, without a path; parsed once.
const QUrl &baseURL();
// base + "/v1beta/models/<model>:streamGenerateContent?alt=sse"; the model id is percent-encoded
// so that it stays one path segment. Nothing when no valid URL results.
std::optional<QUrl> streamURL(const QUrl &base, const QString &model);
// The part of a JSON schema that Gemini reads (type, description, items, enum, format, bounds,
// nested properties, …), recursively; keys it does not know would make it refuse the request.
QJsonObject schemaForGemini(const QJsonObject &jsonSchema);
} // namespace GeminiWire

using GeminiJsonMap = QMap<QString, AnyCodable>; // a JSON object of any shape

namespace GeminiWire {
QJsonObject encodeMap(const GeminiJsonMap &map);
GeminiJsonMap decodeMap(const QJsonObject &json);
} // namespace GeminiWire

// --- Both directions ---

struct GeminiFunctionCall {
    QString name;
    std::optional<GeminiJsonMap> args; // left out when none
    // Sent by newer models; the matching response must carry it back. Left out when none.
    std::optional<QString> id = std::nullopt;
    QJsonObject toJson() const;
    static GeminiFunctionCall fromJson(const QJsonObject &json);
    bool operator==(const GeminiFunctionCall &) const = default;
};

struct GeminiFunctionResponse {
    QString name;
    GeminiJsonMap response;
    std::optional<QString> id = std::nullopt; // the id of the call it answers, when that had one
    QJsonObject toJson() const;
    static GeminiFunctionResponse fromJson(const QJsonObject &json);
    bool operator==(const GeminiFunctionResponse &) const = default;
};

// An object with one key naming its kind: "text", "functionCall" or "functionResponse", and
// beside it two optional markers.
struct GeminiPart {
    std::variant<QString, GeminiFunctionCall, GeminiFunctionResponse> part;
    // "thought": a text part that holds the model's reasoning summary, not its answer.
    bool thought = false;
    // "thoughtSignature": opaque; a request whose history drops it from a call is refused.
    std::optional<QString> thoughtSignature = std::nullopt;
    QJsonObject toJson() const;
    // Throws "GeminiPart: unknown type '<null-valued kind keys>'" for any other kind of part.
    static GeminiPart fromJson(const QJsonObject &json);
    bool operator==(const GeminiPart &) const = default;
};

struct GeminiContent {
    std::optional<QString> role; // "user" or "model"; left out when none
    QList<GeminiPart> parts; // a streamed content may have none (the closing chunk often has only a role)
    QJsonObject toJson() const;
    static GeminiContent fromJson(const QJsonObject &json);
    bool operator==(const GeminiContent &) const = default;
};

// --- Request side (written) ---

struct GeminiPropertySchema {
    QString type;
    std::optional<QString> description;
    QJsonObject extra; // the other schema keys Gemini reads (items, enum, format, …), passed on
    QJsonObject toJson() const;
};

struct GeminiSchema {
    QString type = QStringLiteral("object");
    std::optional<QMap<QString, GeminiPropertySchema>> properties;
    std::optional<QStringList> required;
    std::optional<QString> description;
    QJsonObject toJson() const;
};

struct GeminiFunctionDeclaration {
    QString name;
    QString description;
    std::optional<GeminiSchema> parameters;
    QJsonObject toJson() const;
};

struct GeminiToolContainer {
    QList<GeminiFunctionDeclaration> functionDeclarations;
    QJsonObject toJson() const;
};

struct GeminiGenerationConfig {
    std::optional<qint64> maxOutputTokens;
    QJsonObject toJson() const;
};

struct GeminiRequest {
    QList<GeminiContent> contents;
    std::optional<QList<GeminiToolContainer>> tools;
    std::optional<GeminiContent> systemInstruction;
    std::optional<GeminiGenerationConfig> generationConfig;
    QJsonObject toJson() const;
    QByteArray encode() const; // compact UTF-8 JSON
};

// --- Stream and error side (read) ---

struct GeminiCandidate {
    std::optional<GeminiContent> content;
    std::optional<QString> finishReason;
    static GeminiCandidate fromJson(const QJsonObject &json);
    bool operator==(const GeminiCandidate &) const = default;
};

struct GeminiUsageMetadata {
    std::optional<qint64> promptTokenCount;
    std::optional<qint64> candidatesTokenCount;
    // The reasoning of a thinking model: output it is billed for, outside candidatesTokenCount.
    std::optional<qint64> thoughtsTokenCount = std::nullopt;
    static GeminiUsageMetadata fromJson(const QJsonObject &json);
    bool operator==(const GeminiUsageMetadata &) const = default;
};

// Present when the service refused the prompt itself; the reply then has no candidates.
struct GeminiPromptFeedback {
    std::optional<QString> blockReason;
    static GeminiPromptFeedback fromJson(const QJsonObject &json);
    bool operator==(const GeminiPromptFeedback &) const = default;
};

struct GeminiStreamChunk {
    std::optional<QList<GeminiCandidate>> candidates;
    std::optional<GeminiUsageMetadata> usageMetadata;
    std::optional<GeminiPromptFeedback> promptFeedback;
    static GeminiStreamChunk fromJson(const QJsonObject &json);
    bool operator==(const GeminiStreamChunk &) const = default;
};

struct GeminiErrorDetail {
    qint64 code = 0;
    QString message;
    static GeminiErrorDetail fromJson(const QJsonObject &json);
};

struct GeminiErrorResponse {
    GeminiErrorDetail error;
    static GeminiErrorResponse fromJson(const QJsonObject &json);
};

namespace GeminiWire {
using WireJson::decode;

// decode<GeminiStreamChunk>, with a fast path for the chunk of one text piece, the payload of
// nearly every line of a long reply. Same result either way.
std::optional<GeminiStreamChunk> decodeChunk(QByteArrayView json);
} // namespace GeminiWire

} // namespace kestrune
