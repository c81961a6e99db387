// The scroll bar of a chat window dragged from the end of a stored conversation to its start and
// back, as a reader looking for an earlier answer does: 60 messages, 12 of them answers of 12 kB
// (tables and code), the rest short. Each answer's blocks are built as they come into view.
// Figures: "stall_ms", the longest time the GUI thread stayed away from its event loop while the
// bar was dragged (target at most 50 ms); "step_cpu_ms", the most processor time the GUI thread
// spent on one step of the drag and its frame (a machine under load stretches the stall, not
// this); "cpu_s", the GUI thread's time for the whole drag; "frames", those drawn on the way;
// "rows_built", the transcript's rows made on the way (about 90 rows, passed twice). In a process of
// its own (FreshProcess.h), on an X display of its own (Xvfb) as the application runs on a desktop.
#include "FreshProcess.h"
#include "ShownChatWindow.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace kestrune;

namespace {

QString g_folder;
constexpr int kSteps = 120;

QString tableAnswer(int number)
{
    QString text
        = QStringLiteral("Table %1:\n\n| Name | Kind | Size | Speed | Notes |\n|---|---|---|---|---|\n").arg(number);
    for (int row = 1; text.size() < 12 * 1024; ++row)
        text += QStringLiteral("| item %1 | kind %2 | %3 kB | %4 ms | row %1 is fine |\n")
                    .arg(row)
                    .arg(row % 7)
                    .arg(row * 13 % 1000)
                    .arg(row * 7 % 300);
    return text;
}

QString codeAnswer(int number)
{
    QString text = QStringLiteral("Code %1:\n\n```python\n").arg(number);
    for (int line = 1; text.size() < 12 * 1024; ++line)
        text += QStringLiteral("    total_%1 = compute(values[%1], weight=%2)  # step %1\n").arg(line).arg(line % 9);
    return text + QStringLiteral("```\n");
}

QList<DisplayMessage> conversation()
{
    QList<DisplayMessage> rows;
    for (int i = 0; i < 60; ++i) {
        DisplayMessage row;
        row.role = i % 2 ? MessageRole::Assistant : MessageRole::User;
        QString text = QStringLiteral("Question %1, a line or two long.").arg(i);
        if (i % 2)
            text = i % 5 == 0 ? tableAnswer(i)
                : i % 5 == 2  ? codeAnswer(i)
                              : QStringLiteral("A short answer %1.").arg(i);
        row.kind = DisplayMessageKind::makeText(text);
        rows.append(row);
    }
    return rows;
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Until the window has drawn a frame, or `ms` have passed.
void waitForFrame(QQuickWindow &window, int ms)
{
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int measureDrag()
{
    auto provider = std::make_shared<test::ScriptedProvider>();
    bench::ShownChatWindow shown(g_folder, provider, QSize(680, 720));
    if (!shown.item())
        bench::fail(qPrintable(shown.errorString()));
    shown.viewModel()->rows()->setRows(conversation());
    QQuickWindow &window = shown.window();
    runFor(1000);
    auto *bar = shown.item()->findChild<QQuickItem *>(QStringLiteral("transcriptScrollBar"));
    if (!bar || !bar->isVisible())
        bench::fail("The transcript shows no scroll bar.");
    const QPointF top = bar->mapToScene(QPointF(bar->width() / 2, 2));
    const QPointF bottom = bar->mapToScene(QPointF(bar->width() / 2, bar->height() - 2));
    // The handle sits at the bottom: it is taken there, dragged to the top and back down.
    bench::StallMeter busy;
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; });
    const QObject *transcript = shown.item()->findChild<QObject *>(QStringLiteral("chatTranscript"));
    if (!transcript)
        bench::fail("The chat window shows no transcript.");
    const int rowsAtStart = transcript->property("delegatesBuilt").toInt();
    busy.start();
    const double cpuAtStart = threadCpuSeconds();
    double longestStep = 0;
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, bottom.toPoint());
    for (int step = 0; step <= 2 * kSteps; ++step) {
        const double along = step <= kSteps ? double(step) / kSteps : double(2 * kSteps - step) / kSteps;
        const QPointF at = bottom + (top - bottom) * along;
        const double cpuBefore = threadCpuSeconds();
        QTest::mouseMove(&window, at.toPoint());
        waitForFrame(window, 50);
        longestStep = std::max(longestStep, threadCpuSeconds() - cpuBefore);
    }
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, bottom.toPoint());
    bench::printFigure("stall_ms", double(busy.stop()));
    bench::printFigure("cpu_s", threadCpuSeconds() - cpuAtStart);
    bench::printFigure("step_cpu_ms", longestStep * 1000);
    bench::printFigure("frames", frames);
    // Each row is built once a way at best: a bar that swung the view back and forth built the
    // same tables and code again and again.
    bench::printFigure("rows_built", transcript->property("delegatesBuilt").toInt() - rowsAtStart);
    return 0;
}

void dragScrollBar(benchmark::State &state)
{
    for (auto _ : state) {
        if (!bench::runFresh(state, {QStringLiteral("drag")}))
            return;
    }
}

} // namespace

BENCHMARK(dragScrollBar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    const QStringList childCase = bench::freshChildCase(argc, argv);
    if (!childCase.isEmpty()) {
        QApplication app(argc, argv);
        g_folder = QDir::homePath();
        return measureDrag();
    }
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    test::XvfbDisplay display;
    if (display.display().isEmpty()) {
        std::fprintf(stderr, "bench_chat_scroll: no X display could start\n");
        return 1;
    }
    qputenv("DISPLAY", display.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
