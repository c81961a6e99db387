#pragma once

#include "core/AnyCodable.h"
#include "core/KestruneError.h"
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

// The records the Anthropic client exchanges with the messages API. Field names follow the JSON
// keys. Decoders are strict: a required member must be present with its JSON type, an optional
// one may be missing or null, other members are ignored; a mismatch throws KestruneError.
namespace kestrune {

namespace AnthropicWire {
// The API endpoint, without a path; parsed once.
const QUrl &baseURL();
// `base` with the path component "v1/messages" appended behind any path it already has.
QUrl messagesURL(const QUrl &base);
inline constexpr char apiVersion[] = "2023-06-01";
// "end_turn", "tool_use", "max_tokens", "stop_sequence"; any other text ends the turn.
StopReason stopReason(const QString &text);
} // namespace AnthropicWire

// --- Request side (encoded; messages and blocks can also be decoded) ---

struct AnthropicTextBlock {
    QString text;
    bool operator==(const AnthropicTextBlock &) const = default;
};

struct AnthropicToolUseBlock {
    QString id;
    QString name;
    AnyCodable input;
    bool operator==(const AnthropicToolUseBlock &) const = default;
};

struct AnthropicToolResultBlock {
    QString toolUseId; // "tool_use_id"
    QString content;
    std::optional<bool> isError; // "is_error", omitted when absent
    bool operator==(const AnthropicToolResultBlock &) const = default;
};

struct AnthropicImageSource {
    QString type = QStringLiteral("base64");
    QString mediaType; // "media_type"
    QString data;
    bool operator==(const AnthropicImageSource &) const = default;
};

struct AnthropicImageBlock {
    AnthropicImageSource source;
    bool operator==(const AnthropicImageBlock &) const = default;
};

// Encoded as the object of the block it holds; its "type" member names the kind.
struct AnthropicContentBlock {
    std::variant<AnthropicTextBlock, AnthropicToolUseBlock, AnthropicToolResultBlock, AnthropicImageBlock> block;

    QJsonObject toJson() const;
    // Throws "Unknown content block type: <type>" for any kind but the four.
    static AnthropicContentBlock fromJson(const QJsonObject &json);
    bool operator==(const AnthropicContentBlock &) const = default;
};

struct AnthropicMessage {
    QString role; // "user" or "assistant"
    QList<AnthropicContentBlock> content;

    QJsonObject toJson() const;
    static AnthropicMessage fromJson(const QJsonObject &json);
    bool operator==(const AnthropicMessage &) const = default;
};

struct AnthropicPropertySchema {
    QString type;
    QString description;
    std::optional<QStringList> enumValues; // "enum", omitted when absent
    QJsonObject extra; // other JSON-Schema keys (items, minimum, …), passed on
    QJsonObject toJson() const;
};

struct AnthropicToolSchema {
    QString type = QStringLiteral("object");
    QMap<QString, AnthropicPropertySchema> properties;
    QStringList required;
    QJsonObject extra; // other top-level JSON-Schema keys, passed on
    QJsonObject toJson() const;
};

struct AnthropicTool {
    QString name;
    QString description;
    AnthropicToolSchema inputSchema; // "input_schema"
    QJsonObject toJson() const;
};

struct AnthropicRequest {
    QString model;
    qint64 maxTokens = 0; // "max_tokens"
    std::optional<QString> system; // omitted when absent; an empty text is sent
    QList<AnthropicMessage> messages;
    std::optional<QList<AnthropicTool>> tools; // omitted when absent
    bool stream = true;

    QJsonObject toJson() const;
    QByteArray encode() const; // compact UTF-8 JSON
};

// --- Stream and error side (decoded) ---

struct AnthropicUsage {
    qint64 inputTokens = 0; // "input_tokens"
    qint64 outputTokens = 0; // "output_tokens"
    static AnthropicUsage fromJson(const QJsonObject &json);
};

struct AnthropicSSEMessage {
    QString id;
    QString role;
    std::optional<AnthropicUsage> usage;
    static AnthropicSSEMessage fromJson(const QJsonObject &json);
};

struct AnthropicSSEMessageStart {
    AnthropicSSEMessage message;
    static AnthropicSSEMessageStart fromJson(const QJsonObject &json);
};

struct AnthropicSSEContentBlock {
    QString type;
    std::optional<QString> text;
    std::optional<QString> id;
    std::optional<QString> name;
    static AnthropicSSEContentBlock fromJson(const QJsonObject &json);
};

struct AnthropicSSEContentBlockStart {
    qint64 index = 0;
    AnthropicSSEContentBlock contentBlock; // "content_block"
    static AnthropicSSEContentBlockStart fromJson(const QJsonObject &json);
};

struct AnthropicSSEDelta {
    QString type;
    std::optional<QString> text;
    std::optional<QString> partialJson; // "partial_json"
    static AnthropicSSEDelta fromJson(const QJsonObject &json);
};

struct AnthropicSSEContentBlockDelta {
    qint64 index = 0;
    AnthropicSSEDelta delta;
    static AnthropicSSEContentBlockDelta fromJson(const QJsonObject &json);
};

// The usage of a message delta: the live API sends only the output count here.
struct AnthropicSSEMessageDeltaUsage {
    std::optional<qint64> inputTokens; // "input_tokens"
    qint64 outputTokens = 0; // "output_tokens"
    static AnthropicSSEMessageDeltaUsage fromJson(const QJsonObject &json);
};

struct AnthropicSSEMessageDeltaPayload {
    std::optional<QString> stopReason; // "stop_reason"
    static AnthropicSSEMessageDeltaPayload fromJson(const QJsonObject &json);
};

struct AnthropicSSEMessageDelta {
    AnthropicSSEMessageDeltaPayload delta;
    std::optional<AnthropicSSEMessageDeltaUsage> usage;
    static AnthropicSSEMessageDelta fromJson(const QJsonObject &json);
};

struct AnthropicErrorDetail {
    QString type;
    QString message;
    static AnthropicErrorDetail fromJson(const QJsonObject &json);
};

struct AnthropicErrorResponse {
    AnthropicErrorDetail error;
    static AnthropicErrorResponse fromJson(const QJsonObject &json);
};

namespace AnthropicWire {
// decode<Record>(json): one record from UTF-8 JSON text (a data line's payload, a refused body);
// nothing when the text is not a JSON object or the object does not fit the record.
using WireJson::decode;

// decode<AnthropicSSEContentBlockDelta>, with a fast path for the compact form the API sends,
// the payload of nearly every line of a long reply. Same result either way.
std::optional<AnthropicSSEContentBlockDelta> decodeContentBlockDelta(QByteArrayView json);
} // namespace AnthropicWire

} // namespace kestrune
