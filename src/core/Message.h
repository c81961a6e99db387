#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <optional>
#include <variant>

namespace kestrune {

enum class MessageRole { User, Assistant, Tool, System };
QString messageRoleText(MessageRole role);
std::optional<MessageRole> messageRoleFromText(const QString &text);

struct TextBlock {
    QString text;
    bool operator==(const TextBlock &) const = default;
};

struct ToolUseBlock {
    QString id;
    QString name;
    QString input; // the call's arguments as JSON text, parsed only when the tool runs
    // An opaque token some providers attach to a call and refuse later requests without; kept
    // as it came and sent back with the same call. Stored only when present.
    std::optional<QString> providerSignature = std::nullopt;
    bool operator==(const ToolUseBlock &) const = default;
};

struct ToolResultBlock {
    QString toolUseId;
    QString content;
    bool isError = false;
    bool operator==(const ToolResultBlock &) const = default;
};

struct ImageBlock {
    QString mediaType;
    QString data; // standard Base64 without line breaks
    std::optional<QString> fileName;
    bool operator==(const ImageBlock &) const = default;
};

using ContentBlock = std::variant<TextBlock, ToolUseBlock, ToolResultBlock, ImageBlock>;

// The stored JSON form of a content list: [{"type":"text","text":"…"}, …]. Compact.
QByteArray encodeContent(const QList<ContentBlock> &content);
// Strict: any block that does not fit fails the whole list (throws DatabaseError code 1).
QList<ContentBlock> decodeContent(const QByteArray &json);

struct Message {
    QUuid id = QUuid::createUuid();
    QUuid sessionId;
    MessageRole role = MessageRole::User;
    QList<ContentBlock> content;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    std::optional<qint64> tokenCount;

    // Texts of the text blocks, joined with line feeds.
    QString textContent() const;

    static Message make(const QUuid &sessionId, MessageRole role, QList<ContentBlock> content,
                        std::optional<qint64> tokenCount = std::nullopt);
    static Message text(const QUuid &sessionId, MessageRole role, const QString &text);

    // Column names of table `messages`, in row order.
    static const QStringList &columns();
    // Values for columns(), in order: id, sessionId, role, contentJson, createdAt, tokenCount.
    // Without `withContent` contentJson is left null, for a writer that binds encodeContent()'s
    // UTF-8 itself.
    QVariantList encodeRow(bool withContent = true) const;
    // Throws DatabaseError(1, …) with the texts of the row-decoding rules.
    static Message decodeRow(const QVariantList &row);

    bool operator==(const Message &) const = default;
};

} // namespace kestrune
