#include "agent/HistoryCompaction.h"

#include "core/Graphemes.h"
#include "core/TextBreaks.h"

namespace kestrune {

namespace {

constexpr qsizetype summaryLineLength = 80;
constexpr qsizetype substantialTextLength = 20;

qint64 blockSize(const ContentBlock &block)
{
    return std::visit(
        [](const auto &b) -> qint64 {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, TextBlock>)
                return Graphemes::count(b.text);
            else if constexpr (std::is_same_v<B, ToolUseBlock>)
                return Graphemes::count(b.input) + Graphemes::count(b.name);
            else if constexpr (std::is_same_v<B, ToolResultBlock>)
                return Graphemes::count(b.content);
            else
                return Graphemes::count(b.data);
        },
        block);
}

bool hasSubstance(const Message &message)
{
    for (const ContentBlock &block : message.content) {
        if (std::holds_alternative<ToolResultBlock>(block))
            return true;
        if (const auto *text = std::get_if<TextBlock>(&block)) {
            // A cluster holds at least one UTF-16 unit, so a short text needs no counting.
            if (text->text.size() > substantialTextLength && Graphemes::count(text->text) > substantialTextLength)
                return true;
        }
    }
    return false;
}

bool isBlankOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The first line that holds more than blanks and tabs, untrimmed; empty when there is none.
QStringView firstContentLine(QStringView text)
{
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        bool hasContent = false;
        while (end < text.size() && !isLineBreak(text[end])) {
            hasContent = hasContent || !isBlankOrTab(text[end]);
            ++end;
        }
        if (hasContent)
            return text.sliced(start, end - start);
        start = end + 1;
    }
    return {};
}

QString linePrefix(QStringView line)
{
    // Below U+0300 every code point is a cluster of its own (a line holds no CR LF), so when the
    // first 81 units are all there, 80 units are 80 clusters.
    const qsizetype probe = qMin(line.size(), summaryLineLength + 1);
    bool simple = true;
    for (qsizetype i = 0; i < probe && simple; ++i)
        simple = line[i].unicode() < 0x300;
    if (simple)
        return line.first(qMin(line.size(), summaryLineLength)).toString();
    return Graphemes::prefix(line.toString(), summaryLineLength);
}

// `knownLength` spares counting a long result twice when the caller has counted it already.
ToolResultBlock summarised(const ToolResultBlock &result, std::optional<qint64> knownLength = std::nullopt)
{
    const QString head = linePrefix(firstContentLine(result.content));
    const qint64 length = knownLength ? *knownLength : Graphemes::count(result.content);
    return ToolResultBlock {result.toolUseId,
        QStringLiteral("[Compressed: ") + head + QStringLiteral("... (") + QString::number(length)
            + QStringLiteral(" chars)]"),
        result.isError};
}

// `size` is the message's compactionSize, or -1 when it was not counted.
Message compressed(const Message &message, qint64 size)
{
    Message result = message;
    result.tokenCount.reset();
    QList<ContentBlock> content;
    content.reserve(message.content.size());
    // A message of one result block has that block's length as its size.
    const bool sizeIsLength = size >= 0 && message.content.size() == 1;
    for (const ContentBlock &block : message.content) {
        if (const auto *toolResult = std::get_if<ToolResultBlock>(&block))
            content.append(summarised(*toolResult, sizeIsLength ? std::optional(size) : std::nullopt));
        else
            content.append(block);
    }
    result.content = std::move(content);
    return result;
}

// `sizes` is empty, or holds for each message its size or -1.
QList<Message> compressOld(QList<Message> messages, int toolResultsKept, const QList<qint64> &sizes)
{
    int toolMessagesSeen = 0;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].role != MessageRole::Tool)
            continue;
        if (++toolMessagesSeen > toolResultsKept)
            messages[i] = compressed(messages[i], sizes.isEmpty() ? -1 : sizes[i]);
    }
    return messages;
}

} // namespace

qint64 compactionSize(const Message &message)
{
    qint64 size = 0;
    for (const ContentBlock &block : message.content)
        size += blockSize(block);
    return size;
}

QList<Message> compactHistory(
    const QList<Message> &messages, int tokenBudget, int charactersPerToken, int toolResultsKept)
{
    if (messages.isEmpty())
        return {};
    const qint64 budget = qint64(tokenBudget) * qint64(charactersPerToken);

    // Newest first, stopping at the first message that no longer fits; the newest always stays.
    QList<qint64> sizes(messages.size());
    qsizetype firstKept = messages.size();
    qint64 total = 0;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const qint64 size = compactionSize(messages[i]);
        if (total + size > budget && firstKept < messages.size())
            break;
        sizes[i] = size;
        total += size;
        firstKept = i;
    }

    QList<Message> kept;
    QList<qint64> keptSizes;
    kept.reserve(messages.size() - firstKept + 1);
    keptSizes.reserve(messages.size() - firstKept + 1);
    if (firstKept > 0) {
        const Message &first = messages.first();
        if (first.id != messages[firstKept].id && hasSubstance(first)) {
            kept.append(first);
            keptSizes.append(-1);
        }
    }
    // A cut inside a run leaves its tail, an assistant turn or tool results, in front; requests
    // must open with the user's turn, so the user's message that those turns answer comes back.
    if (firstKept > 0 && kept.isEmpty() && messages[firstKept].role != MessageRole::User) {
        for (qsizetype i = firstKept - 1; i >= 0; --i) {
            if (messages[i].role == MessageRole::User) {
                kept.append(messages[i]);
                keptSizes.append(-1);
                break;
            }
        }
    }
    kept.append(messages.sliced(firstKept));
    keptSizes.append(sizes.sliced(firstKept));
    return compressOld(std::move(kept), toolResultsKept, keptSizes);
}

QList<Message> compressOldToolResults(QList<Message> messages, int toolResultsKept)
{
    return compressOld(std::move(messages), toolResultsKept, {});
}

Message compressToolMessage(const Message &message)
{
    return compressed(message, -1);
}

ContentBlock compressToolResult(const ContentBlock &block)
{
    if (const auto *result = std::get_if<ToolResultBlock>(&block))
        return summarised(*result);
    return block;
}

} // namespace kestrune
