/*
 * Drains a model response stream into a list and gives filtered views of it. collect() appends
 * items until the stream yields an empty result or throws, and collectAll() drives that coroutine
 * through runTask() for callers that are not coroutines. The views pick items by their variant
 * type, keep the order of arrival and leave the list as it was.
 */
#include "support/ModelStreamCollector.h"

#include "core/KestruneError.h"
#include "support/TestEnvironment.h"

namespace kestrune::test {

QString CollectedStream::errorText() const
{
    return describeException(error);
}

QStringList CollectedStream::texts() const
{
    QStringList out;
    for (const ModelResponse &item : items) {
        if (const auto *text = std::get_if<ModelText>(&item))
            out.append(text->text);
    }
    return out;
}

QList<ToolUseBlock> CollectedStream::toolUses() const
{
    QList<ToolUseBlock> out;
    for (const ModelResponse &item : items) {
        if (const auto *use = std::get_if<ToolUseBlock>(&item))
            out.append(*use);
    }
    return out;
}

// Looks at the last item alone: a ModelDone with anything after it gives nullopt, as does an empty
// stream.
std::optional<ModelDone> CollectedStream::done() const
{
    if (items.isEmpty())
        return std::nullopt;
    if (const auto *done = std::get_if<ModelDone>(&items.last()))
        return *done;
    return std::nullopt;
}

QStringList CollectedStream::summary() const
{
    QStringList lines;
    for (const ModelResponse &item : items) {
        if (const auto *text = std::get_if<ModelText>(&item)) {
            lines.append(QStringLiteral("text: ") + text->text);
        } else if (const auto *use = std::get_if<ToolUseBlock>(&item)) {
            // The three-string arg() fills all places in one pass, so a "%2" inside the tool's
            // input stays as it is.
            QString line = QStringLiteral("tool_use: %1 %2 %3").arg(use->id, use->name, use->input);
            if (use->providerSignature)
                line += QStringLiteral(" signed ") + *use->providerSignature;
            lines.append(line);
        } else if (const auto *done = std::get_if<ModelDone>(&item)) {
            lines.append(QStringLiteral("done: %1 %2/%3")
                             .arg(stopReasonText(done->stopReason))
                             .arg(done->usage.inputTokens)
                             .arg(done->usage.outputTokens));
        }
    }
    // The failure comes last, after the lines of the items that arrived before it.
    if (error)
        lines.append(QStringLiteral("error: ") + errorText());
    return lines;
}

QCoro::Task<CollectedStream> collect(ModelResponseStream stream)
{
    CollectedStream result;
    try {
        while (auto item = co_await stream.next())
            result.items.append(std::move(*item));
    } catch (...) {
        // Stored rather than rethrown, so that the items received before the failure reach the
        // caller together with it.
        result.error = std::current_exception();
    }
    co_return result;
}

CollectedStream collectAll(ModelResponseStream stream, int timeoutMs)
{
    // The stream is moved into the coroutine's by-value parameter, which lives in its frame across
    // every suspension.
    return runTask(collect(std::move(stream)), timeoutMs);
}

} // namespace kestrune::test
