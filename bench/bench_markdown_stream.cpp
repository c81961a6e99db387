// A streaming answer fed to the Markdown document delta by delta, with the rows a view would
// re-read (the changed and inserted ones) read after each append. Targets: a 100 kB mixed answer
// in 5,000 appends under 50 ms, an unterminated 100 kB code block the same way under 50 ms,
// and 400 kB in 20,000 appends under 200 ms.
#include "text/MarkdownDocument.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// Repeats one section that holds a heading, a paragraph, list items, a table and a closed code
// block, then cuts to exactly `size` characters. The cut can fall inside any of these, so the last
// block may be left incomplete.
QString mixedAnswer(qsizetype size)
{
    const QString section
        = QStringLiteral("## Section\n"
                         "Here is a paragraph with **strong** text, `inline code`, _emphasis_ and a "
                         "[link](https://example.org/page) that runs on for a while to look like a real answer "
                         "from a model that explains what it did and why it matters for the user.\n"
                         "\n"
                         "- first point with `code`\n"
                         "  - nested point\n"
                         "1. numbered step\n"
                         "2. another step\n"
                         "\n"
                         "| Name | Value | Note |\n"
                         "|------|------:|------|\n"
                         "| a | 1 | fine |\n"
                         "| b | 2 | **bold** |\n"
                         "\n"
                         "```cpp\n"
                         "int main(int argc, char **argv) {\n"
                         "    return run(argc, argv); // a comment\n"
                         "}\n"
                         "```\n"
                         "\n");
    QString text;
    while (text.size() < size)
        text += section;
    return text.left(size);
}

// The opening fence is never closed, so all the text after the first line belongs to one code
// block that keeps growing until the last append.
QString unterminatedCode(qsizetype size)
{
    QString text = QStringLiteral("```python\n");
    while (text.size() < size)
        text += QStringLiteral("    result = compute(value, factor=2) + offset  # keep going\n");
    return text.left(size);
}

void feed(benchmark::State &state, const QString &text, int appends)
{
    // Rounded up so that the loop never makes more than `appends` calls: 100,000 characters in
    // 5,000 appends give 20 each, while 100,001 would give 21 and 4,762 appends.
    const qsizetype step = (text.size() + appends - 1) / appends;
    qint64 bytesRead = 0;
    for (auto _ : state) {
        // A new document for each iteration, so every run starts empty; making it and connecting
        // the two handlers is part of the measured time.
        MarkdownDocument doc;
        auto readRow = [&](int row) {
            const QModelIndex index = doc.index(row);
            const QString kind = doc.data(index, MarkdownDocument::KindRole).toString();
            const int role = kind == QLatin1StringView("code") ? MarkdownDocument::TextRole
                : kind == QLatin1StringView("table")           ? MarkdownDocument::RowsRole
                                                               : MarkdownDocument::RichTextRole;
            // The added 1 makes every row read count, even one whose value converts to an empty
            // string.
            bytesRead += doc.data(index, role).toString().size() + 1;
        };
        // Connected without a context object, the handlers run directly inside append(), so the
        // time of their reads is counted together with the parsing that caused them.
        QObject::connect(&doc, &QAbstractItemModel::dataChanged, [&](const QModelIndex &tl, const QModelIndex &br) {
            for (int r = tl.row(); r <= br.row(); ++r)
                readRow(r);
        });
        QObject::connect(&doc, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
            for (int r = first; r <= last; ++r)
                readRow(r);
        });
        // mid() stops at the end of the text, so the last piece may be shorter than `step`.
        for (qsizetype at = 0; at < text.size(); at += step)
            doc.append(text.mid(at, step));
        benchmark::DoNotOptimize(doc.rowCount());
    }
    benchmark::DoNotOptimize(bytesRead);
}

void mixed100kIn5000(benchmark::State &state)
{
    feed(state, mixedAnswer(100'000), 5000);
}

void code100kIn5000(benchmark::State &state)
{
    feed(state, unterminatedCode(100'000), 5000);
}

// The same 20 characters per append as the 100 kB run, but four times as many appends: if an
// append's cost does not depend on the length already shown, this takes about four times as long.
void mixed400kIn20000(benchmark::State &state)
{
    feed(state, mixedAnswer(400'000), 20000);
}

} // namespace

BENCHMARK(mixed100kIn5000)->Unit(benchmark::kMillisecond);
BENCHMARK(code100kIn5000)->Unit(benchmark::kMillisecond);
BENCHMARK(mixed400kIn20000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
