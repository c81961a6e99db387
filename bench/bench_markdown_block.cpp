// One long block of each kind streamed into the Markdown document, reading after each delta
// what the row's delegate reads: the open (last) row's text and rich text. Each run streams
// the block at 256 kB and at 1 MB; a delta's cost must not grow with the block already shown,
// so 1 MB may cost at most 5 times 256 kB, and 1 MB in 16-byte deltas under a second.
#include "text/MarkdownDocument.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

using namespace kestrune;

namespace {

enum Kind { Code, Paragraph, List, Table };

QString block(Kind kind, qsizetype size)
{
    QString line;
    QString text;
    switch (kind) {
    case Code:
        text = QStringLiteral("```python\n");
        line = QStringLiteral("    result = compute(value, factor=2) + offset  # keep going\n");
        break;
    case Paragraph:
        line = QStringLiteral(
            "A line of a long paragraph with **strong** words, `code` and a [link](https://e.org/x)\n");
        break;
    case List:
        line = QStringLiteral("- a point with **strong** words, `code` and a [link](https://example.org/page)\n");
        break;
    case Table:
        text = QStringLiteral("| Name | Value | Note |\n|------|------:|------|\n");
        line = QStringLiteral("| a name | 12345 | a **note** with `code` |\n");
        break;
    }
    while (text.size() < size)
        text += line;
    return text.left(size);
}

struct Took {
    double ms = 0; // wall clock
    double cpuMs = 0; // this thread's processor time: steadier on a busy machine
};

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

Took stream(const QString &text, qsizetype step)
{
    const double cpuStart = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    MarkdownDocument doc;
    qint64 read = 0;
    for (qsizetype at = 0; at < text.size(); at += step) {
        doc.append(text.mid(at, step));
        const QModelIndex last = doc.index(doc.rowCount() - 1);
        read += doc.data(last, MarkdownDocument::TextRole).toString().size();
        read += doc.data(last, MarkdownDocument::RichTextRole).toString().size();
    }
    benchmark::DoNotOptimize(read);
    return Took {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        threadCpuMs() - cpuStart};
}

void streamBlock(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    const qsizetype step = state.range(1);
    const QString small = block(kind, state.range(2) * 1024);
    const QString large = block(kind, state.range(3) * 1024);
    Took smallTook;
    Took largeTook;
    for (auto _ : state) {
        smallTook = stream(small, step);
        largeTook = stream(large, step);
        state.SetIterationTime((smallTook.ms + largeTook.ms) / 1000.0);
    }
    state.counters["small_ms"] = smallTook.ms;
    state.counters["large_ms"] = largeTook.ms;
    state.counters["ratio"] = smallTook.ms > 0 ? largeTook.ms / smallTook.ms : 0;
    state.counters["small_cpu_ms"] = smallTook.cpuMs;
    state.counters["large_cpu_ms"] = largeTook.cpuMs;
    state.counters["cpu_ratio"] = smallTook.cpuMs > 0 ? largeTook.cpuMs / smallTook.cpuMs : 0;
}

void kinds(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"kind", "delta", "small_kb", "large_kb"});
    for (int kind : {Code, Paragraph, List, Table}) {
        for (int delta : {16, 1})
            b->Args({kind, delta, 256, 1024});
    }
}

} // namespace

BENCHMARK(streamBlock)->Apply(kinds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
