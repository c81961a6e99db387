#pragma once

#include "core/Message.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

// What one transcript row shows. A plain value: `type` picks the case, and only the fields of
// that case carry meaning.
struct DisplayMessageKind {
    enum class Type { Text, ToolCall, ToolResult, ToolActivity, Plan, Reflection };
    Type type = Type::Text;
    QString text; // text, plan, reflection
    QString name; // toolCall, toolResult, toolActivity
    QString input; // toolCall, toolActivity (JSON text)
    QString content; // toolResult
    std::optional<QString> result; // toolActivity, once done
    bool isError = false; // toolResult, toolActivity
    bool isDone = false; // toolActivity

    static DisplayMessageKind makeText(QString text);
    static DisplayMessageKind toolCall(QString name, QString input);
    static DisplayMessageKind toolResult(QString name, QString content, bool isError);
    static DisplayMessageKind toolActivity(QString name, QString input, std::optional<QString> result = std::nullopt,
        bool isError = false, bool isDone = false);
    static DisplayMessageKind plan(QString text);
    static DisplayMessageKind reflection(QString text);
};

// One row of a chat transcript; rows are told apart by `id` only.
struct DisplayMessage {
    QUuid id = QUuid::createUuid();
    MessageRole role = MessageRole::Assistant;
    DisplayMessageKind kind;
    bool isStreaming = false;

    // The row's text as the automatic title reads it.
    QString textContent() const;

    // The rows of a stored message, one per block that shows. The first text block takes the
    // message's id; later ones get fresh ids so that no two rows share one.
    static QList<DisplayMessage> rowsOf(const Message &message);
    // The rows of a stored conversation as its run showed them live: a tool call answered by the
    // tool message right after its own is one finished activity row, and its result no row.
    static QList<DisplayMessage> rowsOf(const QList<Message> &messages);
    // The row of one block (none for an empty text or an image), with `id` for a text block.
    static std::optional<DisplayMessage> fromBlock(const ContentBlock &block, const Message &message, const QUuid &id);
};

} // namespace kestrune
