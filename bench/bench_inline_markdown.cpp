// A paragraph of 1 MB with no line break, made of the characters inline Markdown looks ahead
// for, read as the transcript reads a block: cut into blocks, then each block's rich text and
// plain text. Target: under 100 ms for each mix, on the GUI thread where a streaming answer is
// rendered again at each change.
#include "text/InlineMarkdown.h"
#include "text/MarkdownBlocks.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

constexpr qsizetype kSize = 1'000'000;

QString repeated(const QString &piece)
{
    QString text;
    text.reserve(kSize + piece.size());
    while (text.size() < kSize)
        text += piece;
    return text.left(kSize);
}

// Brackets, parentheses, backticks and asterisks in a fixed pseudo-random order, with a few
// letters and blanks so that emphasis can open and close.
QString mixed()
{
    static const QStringList pieces {QStringLiteral("["), QStringLiteral("]"), QStringLiteral("("),
        QStringLiteral(")"), QStringLiteral("`"), QStringLiteral("``"), QStringLiteral("*"), QStringLiteral("**"),
        QStringLiteral("[a]("), QStringLiteral("]("), QStringLiteral("a"), QStringLiteral(" ")};
    QRandomGenerator random(66);
    QString text;
    text.reserve(kSize + 8);
    while (text.size() < kSize)
        text += pieces[random.bounded(int(pieces.size()))];
    return text.left(kSize);
}

// Backtick runs of ever greater width, none of them closed.
QString widening()
{
    QString text;
    for (int width = 1; text.size() < kSize; ++width)
        text += QString(width, u'`') + u' ';
    return text.left(kSize);
}

void render(benchmark::State &state, const QString &text)
{
    qsizetype read = 0;
    for (auto _ : state) {
        const QList<MarkdownBlock> blocks = MarkdownBlocks::parse(text);
        for (const MarkdownBlock &block : blocks) {
            read += InlineMarkdown::richText(block.text).size();
            read += MarkdownBlocks::plainText(QList<MarkdownBlock> {block}).size();
        }
    }
    benchmark::DoNotOptimize(read);
    state.SetBytesProcessed(state.iterations() * text.size());
}

void linkOpeners(benchmark::State &state)
{
    render(state, repeated(QStringLiteral("[a](")));
}

void brackets(benchmark::State &state)
{
    render(state, repeated(QStringLiteral("[a ")));
}

void backticks(benchmark::State &state)
{
    render(state, widening());
}

void asterisks(benchmark::State &state)
{
    render(state, repeated(QStringLiteral("**a* ")));
}

void mixedMarkers(benchmark::State &state)
{
    render(state, mixed());
}

} // namespace

BENCHMARK(linkOpeners)->Unit(benchmark::kMillisecond);
BENCHMARK(brackets)->Unit(benchmark::kMillisecond);
BENCHMARK(backticks)->Unit(benchmark::kMillisecond);
BENCHMARK(asterisks)->Unit(benchmark::kMillisecond);
BENCHMARK(mixedMarkers)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
