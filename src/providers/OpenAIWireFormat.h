#pragma once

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

// The records the OpenAI client exchanges with the chat-completions endpoint of OpenAI and of
// the compatible hosts. Field names follow the JSON keys; an absent optional key is left out of
// the written object, never written as null. Decoders are strict (see WireJson).
namespace kestrune {

namespace OpenAIWire {
// The OpenAI API endpoint, without a path; parsed once.
const QUrl &baseURL();
// `base` with the path component "v1/chat/completions" appended behind any path it already has.
QUrl chatCompletionsURL(const QUrl &base);
// "tool_calls" asks for the tools to run, "length" hit the output limit; anything else ends the turn.
StopReason stopReason(const QString &finishReason);
// The payload that ends a reply: "data: [DONE]".
inline constexpr char donePayload[] = "[DONE]";
} // namespace OpenAIWire

// --- Request side (written; messages, parts and tool calls can also be read back) ---

struct OpenAIContentPart {
    struct ImageURL {
        QString url; // a data URL: "data:<media type>;base64,<data>"
        bool operator==(const ImageURL &) const = default;
    };
    std::variant<QString, ImageURL> part; // text, or image_url

    QJsonObject toJson() const;
    // Throws "OpenAIContentPart: unknown type '<type>'" for any other kind.
    static OpenAIContentPart fromJson(const QJsonObject &json);
    bool operator==(const OpenAIContentPart &) const = default;
};

struct OpenAIFunctionCall {
    QString name;
    QString arguments; // the input as JSON text, sent as a JSON string
    bool operator==(const OpenAIFunctionCall &) const = default;
};

struct OpenAIToolCall {
    QString id;
    QString type = QStringLiteral("function");
    OpenAIFunctionCall function;

    QJsonObject toJson() const;
    static OpenAIToolCall fromJson(const QJsonObject &json);
    bool operator==(const OpenAIToolCall &) const = default;
};

struct OpenAIMessage {
    QString role; // "system", "user", "assistant" or "tool"
    std::optional<QList<OpenAIToolCall>> toolCalls; // "tool_calls"
    std::optional<QString> toolCallId; // "tool_call_id"
    // "content": the parts when set, else the text when set, else no key. Never both.
    std::optional<QString> stringContent;
    std::optional<QList<OpenAIContentPart>> partsContent;

    QJsonObject toJson() const;
    static OpenAIMessage fromJson(const QJsonObject &json);
    bool operator==(const OpenAIMessage &) const = default;
};

struct OpenAIPropertySchema {
    QString type;
    QString description;
    QJsonObject extra; // the property's other JSON-Schema keys (items, enum, minimum, …), passed on
    QJsonObject toJson() const;
};

struct OpenAIParameters {
    QString type = QStringLiteral("object");
    QMap<QString, OpenAIPropertySchema> properties;
    QStringList required;
    QJsonObject extra; // other top-level JSON-Schema keys, passed on
    QJsonObject toJson() const;
};

struct OpenAIFunction {
    QString name;
    QString description;
    OpenAIParameters parameters;
};

struct OpenAITool {
    QString type = QStringLiteral("function");
    OpenAIFunction function;
    QJsonObject toJson() const;
};

struct OpenAIStreamOptions {
    bool includeUsage = true; // "include_usage"
};

struct OpenAIRequest {
    QString model;
    QList<OpenAIMessage> messages;
    std::optional<QList<OpenAITool>> tools; // left out when absent; never an empty array
    bool stream = true;
    std::optional<OpenAIStreamOptions> streamOptions; // "stream_options"
    std::optional<qint64> maxCompletionTokens; // "max_completion_tokens"
    std::optional<qint64> maxTokens; // "max_tokens", for a host that refuses the newer key

    QJsonObject toJson() const;
    QByteArray encode() const; // compact UTF-8 JSON
};

// --- Reply side (read) ---

struct OpenAIFunctionDelta {
    std::optional<QString> name;
    std::optional<QString> arguments;
    static OpenAIFunctionDelta fromJson(const QJsonObject &json);
    bool operator==(const OpenAIFunctionDelta &) const = default;
};

struct OpenAIToolCallDelta {
    // Missing on some compatible hosts; the reader then merges by id or order.
    std::optional<qint64> index;
    std::optional<QString> id;
    std::optional<QString> type;
    std::optional<OpenAIFunctionDelta> function;
    static OpenAIToolCallDelta fromJson(const QJsonObject &json);
    bool operator==(const OpenAIToolCallDelta &) const = default;
};

struct OpenAIDelta {
    std::optional<QString> content;
    std::optional<QList<OpenAIToolCallDelta>> toolCalls; // "tool_calls"
    // Why the model declines (a safety or structured-output refusal): the reply's text then.
    std::optional<QString> refusal = std::nullopt;
    static OpenAIDelta fromJson(const QJsonObject &json);
    bool operator==(const OpenAIDelta &) const = default;
};

struct OpenAIChoice {
    OpenAIDelta delta;
    std::optional<QString> finishReason; // "finish_reason"
    static OpenAIChoice fromJson(const QJsonObject &json);
    bool operator==(const OpenAIChoice &) const = default;
};

struct OpenAIUsage {
    qint64 promptTokens = 0; // "prompt_tokens"
    qint64 completionTokens = 0; // "completion_tokens"
    static OpenAIUsage fromJson(const QJsonObject &json);
    bool operator==(const OpenAIUsage &) const = default;
};

struct OpenAIChunk {
    QList<OpenAIChoice> choices;
    std::optional<OpenAIUsage> usage;
    static OpenAIChunk fromJson(const QJsonObject &json);
    bool operator==(const OpenAIChunk &) const = default;
};

struct OpenAIErrorDetail {
    QString message;
    std::optional<QString> type;
    static OpenAIErrorDetail fromJson(const QJsonObject &json);
};

struct OpenAIErrorResponse {
    OpenAIErrorDetail error;
    static OpenAIErrorResponse fromJson(const QJsonObject &json);
};

namespace OpenAIWire {
using WireJson::decode;

// decode<OpenAIChunk>, with a fast path for the compact chunks of a text or tool-call delta,
// the payload of nearly every line of a long reply. Same result either way.
std::optional<OpenAIChunk> decodeChunk(QByteArrayView json);
} // namespace OpenAIWire

} // namespace kestrune
