// An answer streaming into the chat window, drawn as the window draws it: the window's own QML
// over a real view model and run controller, a scripted model sending the answer in deltas of
// 16 characters, one every 10 ms, the event loop running between them as it does for a network
// stream. Kinds: a table of 8 columns, a code block, one long line, paragraphs, and a mixed
// answer (headings, paragraphs, a list, a 2 kB table, code). Figures: "cpu_per_12kb_s", the GUI
// thread's processor time from the first delta until the stored answer is drawn, per 12 kB of
// answer; "stall_ms", the longest time the GUI thread stayed away from its event loop;
// "busy_after_ms", how long the run took to end after the last delta was sent; "ratio", the
// processor time of 24 kB over that of 12 kB. Targets: under 0.5 s per 12 kB, at most 50 ms,
// and a ratio within 2.5. Each size runs in a process of its own (FreshProcess.h), on an X
// display of its own (Xvfb) as the application runs on a desktop, its scene drawn on a render
// thread; offscreen, where every frame is drawn on the GUI thread, only when Xvfb cannot start.
#include "FreshProcess.h"
#include "ShownChatWindow.h"
#include "chat/ChatComposer.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace kestrune;

namespace {

QString g_folder;
constexpr int kDelta = 16;
constexpr auto kPace = std::chrono::milliseconds(10);
// A run that takes longer is reported as far as it came ("shown_fraction" below 1).
int giveUpMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("KESTRUNE_BENCH_GIVE_UP_MS", &ok);
    return ok && ms > 0 ? ms : 240000;
}

enum Kind { Table, Code, Line, Paragraphs, Mixed };

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QString table(qsizetype size)
{
    QString text
        = QStringLiteral("Here is the comparison:\n\n| Name | Kind | Size | Speed | Cost | Licence | Since | Notes |\n"
                         "|---|---|---|---|---|---|---|---|\n");
    for (int row = 1; text.size() < size - 2; ++row)
        text += QStringLiteral("| item %1 | kind %2 | %3 kB | %4 ms | %5 EUR | MIT | 20%6 | row %1 is fine |\n")
                    .arg(row)
                    .arg(row % 7)
                    .arg(row * 13 % 1000)
                    .arg(row * 7 % 300)
                    .arg(row % 50)
                    .arg(10 + row % 15);
    return text + QStringLiteral("\nThat is all.");
}

QString code(qsizetype size)
{
    QString text = QStringLiteral("Here it is:\n\n```python\n");
    for (int line = 1; text.size() < size - 6; ++line)
        text += QStringLiteral("    total_%1 = compute(values[%1], weight=%2)  # step %1\n").arg(line).arg(line % 9);
    return text + QStringLiteral("```\n");
}

QString words(qsizetype size)
{
    static const QStringList pool {QStringLiteral("the"), QStringLiteral("answer"), QStringLiteral("grows"),
        QStringLiteral("with"), QStringLiteral("what"), QStringLiteral("arrives,"), QStringLiteral("**not**"),
        QStringLiteral("with"), QStringLiteral("`what`"), QStringLiteral("is"), QStringLiteral("there.")};
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += pool[i % pool.size()] + u' ';
    return text;
}

QString paragraphs(qsizetype size)
{
    QString text;
    while (text.size() < size)
        text += words(400) + QStringLiteral("\n\n");
    return text;
}

QString mixed(qsizetype size)
{
    QString text = QStringLiteral("# Summary\n\n") + words(600) + QStringLiteral("\n\n## Details\n\n");
    for (int i = 1; i <= 8; ++i)
        text += QStringLiteral("- point %1: ").arg(i) + words(60) + u'\n';
    text += u'\n' + table(2048) + QStringLiteral("\n\n") + code(2048) + u'\n';
    while (text.size() < size)
        text += words(500) + QStringLiteral("\n\n");
    return text;
}

QString answer(Kind kind, qsizetype size)
{
    switch (kind) {
    case Table:
        return table(size);
    case Code:
        return code(size);
    case Line:
        return words(size);
    case Paragraphs:
        return paragraphs(size);
    case Mixed:
        return mixed(size);
    }
    return {};
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int measureStream(Kind kind, qsizetype size)
{
    const QString text = answer(kind, size);
    QList<ModelResponse> items;
    for (qsizetype at = 0; at < text.size(); at += kDelta)
        items.append(ModelText {text.mid(at, kDelta)});
    items.append(ModelDone {StopReason::EndTurn, {}});
    auto provider = std::make_shared<test::ScriptedProvider>();
    provider->setRecordRequests(false);
    provider->enqueue(test::ScriptedReply::of(items).paced(kPace));
    double cpu = 0;
    double cpuFromSend = 0;
    double stallMs = 0;
    double afterMs = 0;
    double shown = 0;
    {
        bench::ShownChatWindow shownWindow(g_folder, provider, QSize(680, 720));
        if (!shownWindow.item())
            bench::fail(qPrintable(shownWindow.errorString()));
        ChatViewModel *vm = shownWindow.viewModel();
        QQuickWindow &window = shownWindow.window();
        runFor(500);

        bench::StallMeter busy;
        vm->composer()->setInputText(QStringLiteral("Show me."));
        const int rowsBefore = vm->rows()->count();
        const double cpuAtSend = threadCpuSeconds();
        // The figure starts at the first delta: what sending costs (the question stored and
        // drawn, the dots) is not the answer's.
        double cpuBefore = -1;
        QMetaObject::Connection firstDelta;
        firstDelta = QObject::connect(vm->runs(), &ChatRunController::streamingTextAppended, &window, [&] {
            cpuBefore = threadCpuSeconds();
            QObject::disconnect(firstDelta);
        });
        busy.start();
        vm->send();
        // Until the answer is stored as a row and a frame has shown it.
        QElapsedTimer clock;
        clock.start();
        QEventLoop done;
        bool stored = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &done, [&] {
            if (!stored && !vm->runs()->isStreaming() && vm->rows()->count() >= rowsBefore + 2) {
                stored = true;
                afterMs = double(clock.elapsed()) - double(items.size() - 1) * double(kPace.count());
                // Only now: a frame swapped is reported to this thread, and on Xvfb the render
                // thread swaps hundreds of frames a second, each a wake-up the window does not have.
                QObject::connect(&window, &QQuickWindow::frameSwapped, &done, &QEventLoop::quit);
                window.requestUpdate();
            }
        });
        poll.start(50);
        QTimer::singleShot(giveUpMs(), &done, &QEventLoop::quit);
        done.exec();
        const double cpuAtEnd = threadCpuSeconds();
        cpu = cpuAtEnd - (cpuBefore < 0 ? cpuAtSend : cpuBefore);
        cpuFromSend = cpuAtEnd - cpuAtSend;
        shown = stored ? 1.0 : double(vm->runs()->streamingTextShown().size()) / double(text.size());
        if (!stored)
            afterMs = -1;
        stallMs = double(busy.stop());
    }
    bench::printFigure("cpu_s", cpu);
    bench::printFigure("cpu_from_send_s", cpuFromSend);
    bench::printFigure("stall_ms", stallMs);
    bench::printFigure("busy_after_ms", afterMs);
    bench::printFigure("shown_fraction", shown);
    return 0;
}

// One size in its own process; false when it failed.
bool measureFresh(benchmark::State &state, int kind, int kb, double *cpu, double *stall, double *after)
{
    if (!bench::runFresh(
            state, {QStringLiteral("stream"), QString::number(kind), QString::number(kb)}, giveUpMs() + 60000))
        return false;
    *cpu = state.counters["cpu_s"];
    *stall = state.counters["stall_ms"];
    *after = state.counters["busy_after_ms"];
    return true;
}

// 12 and 24 kB of one kind.
void streamAnswer(benchmark::State &state)
{
    for (auto _ : state) {
        double cpu12 = 0, stall12 = 0, after12 = 0, cpu24 = 0, stall24 = 0, after24 = 0;
        if (!measureFresh(state, int(state.range(0)), 12, &cpu12, &stall12, &after12)
            || !measureFresh(state, int(state.range(0)), 24, &cpu24, &stall24, &after24))
            return;
        state.counters.clear();
        state.counters["cpu_per_12kb_s"] = std::max(cpu12, cpu24 / 2);
        state.counters["cpu_12kb_s"] = cpu12;
        state.counters["cpu_24kb_s"] = cpu24;
        state.counters["ratio"] = cpu24 / std::max(cpu12, 1e-6);
        state.counters["stall_ms"] = std::max(stall12, stall24);
        state.counters["busy_after_ms"] = std::max(after12, after24);
    }
}

// Smaller tables, as everyday answers are.
void streamTable(benchmark::State &state)
{
    for (auto _ : state) {
        double cpu = 0, stall = 0, after = 0;
        if (!measureFresh(state, Table, int(state.range(0)), &cpu, &stall, &after))
            return;
        const double fromSend = state.counters["cpu_from_send_s"];
        state.counters.clear();
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_per_12kb_s"] = cpu * 12 / double(state.range(0));
        state.counters["cpu_from_send_s"] = fromSend;
        state.counters["stall_ms"] = stall;
        state.counters["busy_after_ms"] = after;
    }
}

} // namespace

BENCHMARK(streamAnswer)
    ->Arg(Table)
    ->Arg(Code)
    ->Arg(Line)
    ->Arg(Paragraphs)
    ->Arg(Mixed)
    ->ArgName("kind")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(streamTable)->Arg(3)->Arg(6)->ArgName("kb")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    const QStringList childCase = bench::freshChildCase(argc, argv);
    if (!childCase.isEmpty()) {
        // The home and platform are the parent's.
        QApplication app(argc, argv);
        g_folder = QDir::homePath();
        return measureStream(Kind(childCase.value(1).toInt()), childCase.value(2).toInt() * 1024);
    }
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    // The test environment's offscreen platform gives way to the display, unless
    // KESTRUNE_BENCH_PLATFORM=offscreen asks for it.
    std::unique_ptr<test::XvfbDisplay> display;
    if (qEnvironmentVariable("KESTRUNE_BENCH_PLATFORM") != QLatin1String("offscreen"))
        display = std::make_unique<test::XvfbDisplay>();
    if (display && !display->display().isEmpty()) {
        qputenv("DISPLAY", display->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
