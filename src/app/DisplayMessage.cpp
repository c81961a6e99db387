/*
 * Turns stored messages into transcript rows. The list form of rowsOf walks the conversation, has
 * the single-message form make each message's rows through fromBlock, and folds the results of a
 * tool message right after an assistant turn into that turn's call rows. Rows keep the order of
 * their blocks, which the pairing relies on. The factories fill a kind for one case each, and
 * textContent reads the text back by case.
 */
#include "app/DisplayMessage.h"

namespace kestrune {

namespace {

DisplayMessageKind kindOf(DisplayMessageKind::Type type)
{
    DisplayMessageKind kind;
    kind.type = type;
    return kind;
}

} // namespace

DisplayMessageKind DisplayMessageKind::makeText(QString text)
{
    auto kind = kindOf(Type::Text);
    kind.text = std::move(text);
    return kind;
}

DisplayMessageKind DisplayMessageKind::toolCall(QString name, QString input)
{
    auto kind = kindOf(Type::ToolCall);
    kind.name = std::move(name);
    kind.input = std::move(input);
    return kind;
}

DisplayMessageKind DisplayMessageKind::toolResult(QString name, QString content, bool isError)
{
    auto kind = kindOf(Type::ToolResult);
    kind.name = std::move(name);
    kind.content = std::move(content);
    kind.isError = isError;
    return kind;
}

DisplayMessageKind DisplayMessageKind::toolActivity(
    QString name, QString input, std::optional<QString> result, bool isError, bool isDone)
{
    auto kind = kindOf(Type::ToolActivity);
    kind.name = std::move(name);
    kind.input = std::move(input);
    kind.result = std::move(result);
    kind.isError = isError;
    kind.isDone = isDone;
    return kind;
}

DisplayMessageKind DisplayMessageKind::plan(QString text)
{
    auto kind = kindOf(Type::Plan);
    kind.text = std::move(text);
    return kind;
}

DisplayMessageKind DisplayMessageKind::reflection(QString text)
{
    auto kind = kindOf(Type::Reflection);
    kind.text = std::move(text);
    return kind;
}

QString DisplayMessage::textContent() const
{
    switch (kind.type) {
    case DisplayMessageKind::Type::Text:
    case DisplayMessageKind::Type::Plan:
    case DisplayMessageKind::Type::Reflection:
        return kind.text;
    case DisplayMessageKind::Type::ToolCall:
        return kind.name;
    case DisplayMessageKind::Type::ToolResult:
        return kind.content;
    case DisplayMessageKind::Type::ToolActivity:
        // A call still running, or done without a result, reads as empty text.
        return kind.isDone ? kind.result.value_or(QString()) : QString();
    }
    return {};
}

// A tool row ignores `id` and keeps the fresh one its DisplayMessage was made with, so only a text
// row can carry the message's id.
std::optional<DisplayMessage> DisplayMessage::fromBlock(
    const ContentBlock &block, const Message &message, const QUuid &id)
{
    DisplayMessage row;
    row.role = message.role;
    if (const auto *text = std::get_if<TextBlock>(&block)) {
        if (text->text.isEmpty())
            return std::nullopt;
        row.id = id;
        row.kind = DisplayMessageKind::makeText(text->text);
        return row;
    }
    if (const auto *use = std::get_if<ToolUseBlock>(&block)) {
        row.kind = DisplayMessageKind::toolCall(use->name, use->input);
        return row;
    }
    if (const auto *result = std::get_if<ToolResultBlock>(&block)) {
        // The row's role is Tool whatever the message's own role is.
        row.role = MessageRole::Tool;
        row.kind = DisplayMessageKind::toolResult(QStringLiteral("tool"), result->content, result->isError);
        return row;
    }
    return std::nullopt;
}

QList<DisplayMessage> DisplayMessage::rowsOf(const Message &message)
{
    QList<DisplayMessage> rows;
    bool firstText = true;
    for (const ContentBlock &block : message.content) {
        const bool isText = std::holds_alternative<TextBlock>(block);
        const QUuid id = isText && firstText ? message.id : QUuid::createUuid();
        if (auto row = fromBlock(block, message, id)) {
            // Cleared only once a text row exists: for the blocks empty text, "A", tool use, "B",
            // the empty one gives no row, "A" takes message.id and "B" a fresh id.
            if (isText)
                firstText = false;
            rows.append(std::move(*row));
        }
    }
    return rows;
}

QList<DisplayMessage> DisplayMessage::rowsOf(const QList<Message> &messages)
{
    QList<DisplayMessage> rows;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const Message &message = messages[i];
        const bool answered = message.role == MessageRole::Assistant && i + 1 < messages.size()
            && messages[i + 1].role == MessageRole::Tool;
        QList<DisplayMessage> own = rowsOf(message);
        if (!answered) {
            rows.append(std::move(own));
            continue;
        }
        // A copy, as matched results are erased from it below; the increment keeps the loop from
        // showing the tool message a second time.
        Message answers = messages[++i];
        // rowsOf gives one row per tool-use block, in block order: the calls' rows, in call order.
        QList<qsizetype> callRows;
        for (qsizetype r = 0; r < own.size(); ++r) {
            if (own[r].kind.type == DisplayMessageKind::Type::ToolCall)
                callRows.append(r);
        }
        qsizetype callIndex = 0;
        for (const ContentBlock &block : message.content) {
            const auto *use = std::get_if<ToolUseBlock>(&block);
            if (!use)
                continue;
            // The index moves on for each call, answered or not. With calls a and b and a result
            // for b alone, a's row stays a ToolCall and b's becomes a finished ToolActivity.
            DisplayMessage &row = own[callRows[callIndex++]];
            // The first result with the call's id, as the live run paired them.
            for (auto it = answers.content.begin(); it != answers.content.end(); ++it) {
                const auto *result = std::get_if<ToolResultBlock>(&*it);
                if (!result || result->toolUseId != use->id)
                    continue;
                // Only the kind is replaced, so the row keeps its id, role and place.
                row.kind
                    = DisplayMessageKind::toolActivity(use->name, use->input, result->content, result->isError, true);
                // Erasing keeps this result from answering another call or showing again among the
                // leftovers. It also invalidates the iterator, so the loop must end here.
                answers.content.erase(it);
                break;
            }
        }
        rows.append(std::move(own));
        // Results that answer no call of the turn still show, as any stored result does.
        rows.append(rowsOf(answers));
    }
    return rows;
}

} // namespace kestrune
