/*
 * Times compactHistory over one prebuilt conversation of 1,000 messages, with argument 0 in Latin
 * and argument 1 in Cyrillic text of the same length, so that the two results differ by script
 * alone.
 */
#include "agent/HistoryCompaction.h"

#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// A working conversation of 1,000 messages: requests, tool calls, tool results of a few
// kilobytes with many lines, and answers; `accent` puts in text outside Latin script.
QList<Message> conversation(bool accent)
{
    const QUuid session = QUuid::createUuid();
    const QString word = accent ? QStringLiteral("файл ") : QStringLiteral("file ");
    QList<Message> messages;
    // Each pass adds four messages and the size is checked only between passes, so 250 passes end
    // at exactly 1,000.
    for (int i = 0; messages.size() < 1000; ++i) {
        messages.append(Message::text(session, MessageRole::User, word.repeated(40)));
        messages.append(Message::make(session, MessageRole::Assistant,
            {TextBlock {word.repeated(30)},
                ToolUseBlock {QStringLiteral("call-%1").arg(i), QStringLiteral("file_read"),
                    QStringLiteral("{\"path\":\"/home/user/project/src/module%1.cpp\"}").arg(i)}}));
        // Forty lines of twelve five-character words and a line break make 40 x 61 = 2,440
        // characters in either script.
        QString result;
        for (int line = 0; line < 40; ++line)
            result += word.repeated(12) + u'\n';
        messages.append(Message::make(
            session, MessageRole::Tool, {ToolResultBlock {QStringLiteral("call-%1").arg(i), result, false}}, 600));
        messages.append(Message::text(session, MessageRole::Assistant, word.repeated(100)));
    }
    return messages;
}

void compactOneThousandMessages(benchmark::State &state)
{
    // Built before the loop, so its cost is not timed; compaction returns a new list, so each
    // iteration starts from the same input.
    const QList<Message> messages = conversation(state.range(0) != 0);
    for (auto _ : state) {
        QList<Message> compacted = compactHistory(messages);
        benchmark::DoNotOptimize(compacted);
    }
}

} // namespace

BENCHMARK(compactOneThousandMessages)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
