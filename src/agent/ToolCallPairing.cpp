/*
 * Repairs a message history in two layers. pairToolCalls walks the messages once and puts behind
 * each assistant message with calls a tool message that answers exactly those calls.
 * requestHistory wraps it: blank text goes first, then the pairing runs, then ids are made unique
 * and the front is cut. That order matters, because the pairing looks only at the next message and
 * the id step relies on the layout the pairing leaves.
 */
#include "agent/ToolCallPairing.h"

#include <QSet>
#include <QUuid>
#include <algorithm>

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
    // Marks results by position, not by id: if two calls share an id and two results carry it, the
    // first call takes the first result and the second call the second.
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
    // Results stay in front, so the result of call n is block n; requestHistory indexes by that.
    results.append(others);
    // Only a real change replaces the content, and the stored token count is then cleared because
    // it no longer fits.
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

bool isBlankText(const ContentBlock &block)
{
    const auto *text = std::get_if<TextBlock>(&block);
    return text && text->text.trimmed().isEmpty();
}

QString freshCallId()
{
    return QStringLiteral("call_") + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

QList<Message> requestHistory(QList<Message> messages, const QString &unanswered)
{
    QList<Message> written;
    written.reserve(messages.size());
    for (Message &message : messages) {
        const bool blank = std::any_of(message.content.cbegin(), message.content.cend(), isBlankText);
        if (blank) {
            message.content.removeIf(isBlankText);
            message.tokenCount.reset();
        }
        if (!message.content.isEmpty())
            written.append(std::move(message));
    }
    // Runs after blank messages are gone: one left between a call and its tool message would hide
    // the answer from the pairing.
    QList<Message> paired = pairToolCalls(std::move(written), unanswered);

    // Providers pair a result with its call by id: two calls with one id, or none, are refused.
    QSet<QString> seen;
    for (qsizetype i = 0; i < paired.size(); ++i) {
        if (paired[i].role != MessageRole::Assistant)
            continue;
        // Counts tool calls only, not blocks: with a text block followed by two calls, the calls
        // get 0 and 1.
        qsizetype callIndex = 0;
        for (ContentBlock &block : paired[i].content) {
            auto *use = std::get_if<ToolUseBlock>(&block);
            if (!use)
                continue;
            if (use->id.isEmpty() || seen.contains(use->id)) {
                use->id = freshCallId();
                // pairToolCalls put the answers right behind, in call order.
                auto &result = std::get<ToolResultBlock>(paired[i + 1].content[callIndex]);
                result.toolUseId = use->id;
            }
            // Collected over the whole history, so a repeat in a later message is caught as well.
            seen.insert(use->id);
            ++callIndex;
        }
    }

    // Runs last and cuts no pair apart, since a tool message now sits directly behind its calls.
    // Without a user message nothing is cut.
    const auto firstUser = std::find_if(
        paired.cbegin(), paired.cend(), [](const Message &message) { return message.role == MessageRole::User; });
    if (firstUser != paired.cend())
        paired.erase(paired.cbegin(), firstUser);
    return paired;
}

QList<Message> pairToolCalls(QList<Message> messages, const QString &unanswered)
{
    QList<Message> paired;
    paired.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const Message &message = messages[i];
        // Tool messages that answer calls are consumed below, so one met here has no call directly
        // before it.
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
            // Skips the message just used. A second tool message in a row is then met by the
            // branch above and loses its results.
            ++i;
        } else {
            Message made = Message::make(message.sessionId, MessageRole::Tool, {});
            // Takes the time of the calls it answers, not the time of the repair.
            made.createdAt = message.createdAt;
            paired.append(answer(calls, made, unanswered));
        }
    }
    return paired;
}

} // namespace kestrune
