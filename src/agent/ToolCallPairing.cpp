#include "agent/ToolCallPairing.h"

namespace kestrune {

namespace {

QList<ToolUseBlock> toolCalls(const Message &message)
{
    QList<ToolUseBlock> calls;
    if (message.role != MessageRole::Assistant)
        return calls;
    for (const ContentBlock &block : message.content) {
        if (const auto *use = std::get_if<ToolUseBlock>(&block))
            calls.append(*use);
    }
    return calls;
}

// The tool message that answers `calls`: `given`'s results in call order (each used once), a
// made-up error result for each call it lacks, then its blocks that are not results.
Message answer(const QList<ToolUseBlock> &calls, Message given, const QString &unanswered)
{
    QList<ContentBlock> results;
    QList<ContentBlock> others;
    QList<bool> used(given.content.size(), false);
    for (const ToolUseBlock &call : calls) {
        std::optional<ContentBlock> found;
        for (qsizetype i = 0; i < given.content.size() && !found; ++i) {
            const auto *result = std::get_if<ToolResultBlock>(&given.content[i]);
            if (result && !used[i] && result->toolUseId == call.id) {
                used[i] = true;
                found = given.content[i];
            }
        }
        results.append(found.value_or(ToolResultBlock {call.id, unanswered, true}));
    }
    for (qsizetype i = 0; i < given.content.size(); ++i) {
        if (!std::holds_alternative<ToolResultBlock>(given.content[i]))
            others.append(given.content[i]);
    }
    results.append(others);
    if (results != given.content) {
        given.content = std::move(results);
        given.tokenCount.reset();
    }
    return given;
}

// A tool message that follows no call: only its blocks that are not results stay.
std::optional<Message> withoutResults(Message message)
{
    message.content.removeIf([](const ContentBlock &block) { return std::holds_alternative<ToolResultBlock>(block); });
    if (message.content.isEmpty())
        return std::nullopt;
    return message;
}

} // namespace

QList<Message> pairToolCalls(QList<Message> messages, const QString &unanswered)
{
    QList<Message> paired;
    paired.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const Message &message = messages[i];
        if (message.role == MessageRole::Tool) {
            if (auto kept = withoutResults(message))
                paired.append(std::move(*kept));
            continue;
        }
        paired.append(message);
        const QList<ToolUseBlock> calls = toolCalls(message);
        if (calls.isEmpty())
            continue;
        if (i + 1 < messages.size() && messages[i + 1].role == MessageRole::Tool) {
            paired.append(answer(calls, messages[i + 1], unanswered));
            ++i;
        } else {
            Message made = Message::make(message.sessionId, MessageRole::Tool, {});
            made.createdAt = message.createdAt;
            paired.append(answer(calls, made, unanswered));
        }
    }
    return paired;
}

} // namespace kestrune
