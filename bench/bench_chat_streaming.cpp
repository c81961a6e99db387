// An answer streaming into the chat window, drawn as the window draws it: the window's own QML
// over a real view model and run controller, a scripted model sending the answer in deltas of
// 16 characters at a provider's pace, 50 a second, either one every 20 ms ("bursts:0") or ten
// together every 200 ms ("bursts:1"), the event loop running between them as it does for a
// network stream. Halfway through, the model pauses for 2 s. Kinds: a table of 8 columns, a code
// block, one long line, paragraphs, and a mixed answer (headings, paragraphs, a list, a 2 kB
// table, code). Figures, from the first delta until the stored answer is drawn:
//  - "cpu_per_12kb_s": the GUI thread's processor time per 12 kB of answer (target under 0.5 s);
//    "ratio": that of 24 kB over that of 12 kB (within 2.5);
//  - "render_per_12kb_s": the render thread's, the same way, and "render_ratio";
//  - "process_cores": the whole process's processor time over the time it streamed, the pause
//    left out (under half a core); "quiet_cores": the same during the pause;
//  - "frames_per_s": frames drawn while it streamed, the pause left out, and "frames_per_change":
//    those per change of the reply taken in (frames follow the text);
//  - "quiet_frames": frames drawn in the last second of the pause, when nothing changed (none);
//  - "refresh_median_ms", "refresh_p95_ms": between one frame that shows new text and the next;
//  - "stall_ms": the longest time the GUI thread stayed away from its event loop (at most 50 ms);
//    "busy_after_ms": how long the run took to end after the last delta was sent;
//  - "rss_growth_mb": resident memory after the answer is drawn, above what it was before the
//    question was sent (streamCode/kb:48: a 48 kB code block, under 30 MB);
//  - "shown_fraction": how much of the answer the window had shown when the measure ended (1: all
//    of it, stored; below 1 when the run gave up, and every other figure then covers only part).
// Each size runs in a process of its own (FreshProcess.h), on an X display of its own (Xvfb) as
// the application runs on a desktop, its scene drawn on a render thread by the processor;
// offscreen, where every frame is drawn on the GUI thread, only when Xvfb cannot start.
#include "FrameLog.h"
#include "FreshProcess.h"
#include "ShownChatWindow.h"
#include "chat/ChatComposer.h"
#include "chat/TranscriptModel.h"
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
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

using namespace kestrune;

namespace {

QString g_folder;
constexpr int kDelta = 16;
constexpr qint64 kPaceMs = 20; // 50 deltas a second
constexpr qsizetype kBurst = 10; // in bursts: ten deltas together every ten paces
constexpr qint64 kPauseMs = 2000;
// The quiet measured: the pause's last second, once the text before it and the cursor have settled.
constexpr qint64 kQuietFromMs = 1000;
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
    return bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double processCpuSeconds()
{
    return bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// When item `item` of a reply whose deltas before the pause are `half` is sent, in ms.
qint64 dueMs(bool bursts, qsizetype item, qsizetype half)
{
    const qsizetype paces = bursts ? (item / kBurst + 1) * kBurst : item + 1;
    return paces * kPaceMs + (item >= half ? kPauseMs : 0);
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

// The moments of one stream, on the shared clock, and the processor times read at them.
struct Moment {
    qint64 ns = -1;
    double process = 0;
    double render = 0;
};

// Between one frame that shows new text and the next, in ms: for each change of the reply, the
// first frame synchronised after it; the pause left out.
std::vector<double> refreshIntervals(
    const std::vector<qint64> &changes, const std::vector<qint64> &syncs, qint64 pauseFrom, qint64 pauseTo)
{
    std::vector<qint64> shown;
    for (const qint64 change : changes) {
        const auto frame = std::lower_bound(syncs.cbegin(), syncs.cend(), change);
        if (frame != syncs.cend() && (shown.empty() || shown.back() != *frame))
            shown.push_back(*frame);
    }
    std::vector<double> intervals;
    for (size_t i = 1; i < shown.size(); ++i) {
        if (!(shown[i - 1] <= pauseFrom && shown[i] >= pauseTo))
            intervals.push_back(double(shown[i] - shown[i - 1]) / 1e6);
    }
    return intervals;
}

int measureStream(Kind kind, bool bursts, qsizetype size)
{
    const QString text = answer(kind, size);
    QList<ModelResponse> items;
    for (qsizetype at = 0; at < text.size(); at += kDelta)
        items.append(ModelText {text.mid(at, kDelta)});
    const qsizetype deltas = items.size();
    const qsizetype half = deltas / 2;
    items.append(ModelDone {StopReason::EndTurn, {}});
    auto provider = std::make_shared<test::ScriptedProvider>();
    provider->setRecordRequests(false);
    provider->enqueue(
        test::ScriptedReply::of(items).scheduled([bursts, half](qsizetype item) { return dueMs(bursts, item, half); }));
    double cpu = 0;
    double cpuFromSend = 0;
    double stallMs = 0;
    double afterMs = 0;
    double shown = 0;
    double rssGrowth = 0;
    Moment first, pauseFrom, pauseTo, last;
    std::vector<qint64> changes;
    std::vector<qint64> syncs;
    int frames = 0;
    int quietFrames = 0;
    {
        // Never closed: the process ends without closing it (below). Closing is not measured, and
        // the software renderer, tearing its context down on the render thread, now and then
        // crashed there, which lost the figures of a run that had gone well.
        bench::ShownChatWindow &shownWindow = *new bench::ShownChatWindow(g_folder, provider, QSize(680, 720));
        if (!shownWindow.item())
            bench::fail(qPrintable(shownWindow.errorString()));
        ChatViewModel *vm = shownWindow.viewModel();
        QQuickWindow &window = shownWindow.window();
        bench::FrameLog frameLog(window);
        auto *transcript = shownWindow.item()->findChild<TranscriptModel *>();
        if (!transcript)
            bench::fail("The chat window holds no transcript.");
        changes.reserve(size_t(deltas) + 16);
        QObject::connect(
            transcript, &TranscriptModel::replyGrew, &window, [&] { changes.push_back(bench::monotonicNs()); });
        runFor(500);
        const double rssBefore = bench::residentMegabytes();

        auto moment = [&] { return Moment {bench::monotonicNs(), processCpuSeconds(), frameLog.renderCpuSeconds()}; };
        bench::StallMeter busy;
        vm->composer()->setInputText(QStringLiteral("Show me."));
        const int rowsBefore = vm->rows()->count();
        const double cpuAtSend = threadCpuSeconds();
        // The figures start at the first delta: what sending costs (the question stored and
        // drawn, the dots) is not the answer's.
        double cpuBefore = -1;
        qsizetype received = 0;
        QObject::connect(vm->runs(), &ChatRunController::streamingTextAppended, &window, [&] {
            if (received == 0) {
                cpuBefore = threadCpuSeconds();
                first = moment();
            }
            if (received == half - 1)
                pauseFrom = moment();
            else if (received == half)
                pauseTo = moment();
            ++received;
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
                afterMs = double(clock.elapsed()) - double(dueMs(bursts, deltas - 1, half));
                // Only now: a frame swapped is reported to this thread, and each report would
                // wake the GUI thread it measures.
                QObject::connect(&window, &QQuickWindow::frameSwapped, &done, &QEventLoop::quit);
                window.requestUpdate();
            }
        });
        poll.start(50);
        QTimer::singleShot(giveUpMs(), &done, &QEventLoop::quit);
        done.exec();
        const double cpuAtEnd = threadCpuSeconds();
        last = moment();
        cpu = cpuAtEnd - (cpuBefore < 0 ? cpuAtSend : cpuBefore);
        cpuFromSend = cpuAtEnd - cpuAtSend;
        shown = stored ? 1.0 : double(vm->runs()->streamingTextShown().size()) / double(text.size());
        if (!stored)
            afterMs = -1;
        stallMs = double(busy.stop());
        rssGrowth = bench::residentMegabytes() - rssBefore;
        syncs = frameLog.syncs();
        if (first.ns >= 0) {
            frames = frameLog.swapsBetween(first.ns, last.ns);
            if (pauseTo.ns >= 0) {
                frames -= frameLog.swapsBetween(pauseFrom.ns, pauseTo.ns);
                // Swaps, not syncs: an animation on the render thread draws without a sync.
                quietFrames = frameLog.swapsBetween(pauseFrom.ns + kQuietFromMs * 1000000, pauseTo.ns);
            }
        }
    }
    const bool paused = pauseTo.ns >= 0;
    const double pauseSeconds = paused ? double(pauseTo.ns - pauseFrom.ns) / 1e9 : 0;
    const double pauseCpu = paused ? pauseTo.process - pauseFrom.process : 0;
    const double streamSeconds = double(last.ns - first.ns) / 1e9 - pauseSeconds;
    const std::vector<double> refreshes = refreshIntervals(changes, syncs, pauseFrom.ns, pauseTo.ns);
    bench::printFigure("cpu_s", cpu);
    bench::printFigure("cpu_from_send_s", cpuFromSend);
    bench::printFigure("render_cpu_s", last.render - first.render);
    bench::printFigure("process_cores", (last.process - first.process - pauseCpu) / std::max(streamSeconds, 1e-3));
    bench::printFigure("quiet_cores", paused ? pauseCpu / pauseSeconds : -1);
    bench::printFigure("frames_per_s", double(frames) / std::max(streamSeconds, 1e-3));
    bench::printFigure("frames_per_change", double(frames) / double(std::max<size_t>(1, changes.size())));
    bench::printFigure("quiet_frames", paused ? quietFrames : -1);
    bench::printFigure("refresh_median_ms", bench::percentile(refreshes, 0.5));
    bench::printFigure("refresh_p95_ms", bench::percentile(refreshes, 0.95));
    bench::printFigure("stall_ms", stallMs);
    bench::printFigure("busy_after_ms", afterMs);
    bench::printFigure("shown_fraction", shown);
    bench::printFigure("rss_growth_mb", rssGrowth);
    std::_Exit(0);
}

using Figures = std::map<std::string, double>;

// One size in its own process; its figures, or none when it failed.
std::optional<Figures> measureFresh(benchmark::State &state, int kind, bool bursts, int kb)
{
    state.counters.clear();
    if (!bench::runFresh(state,
            {QStringLiteral("stream"), QString::number(kind), QString::number(int(bursts)), QString::number(kb)},
            giveUpMs() + 60000))
        return std::nullopt;
    Figures figures;
    for (const auto &[name, counter] : state.counters)
        figures[name] = counter.value;
    state.counters.clear();
    return figures;
}

// The figures every stream reports, from one size (`per12kb`: how many 12 kB it held).
void reportStream(benchmark::State &state, const Figures &f, double per12kb)
{
    state.counters["cpu_per_12kb_s"] = f.at("cpu_s") / per12kb;
    state.counters["render_per_12kb_s"] = f.at("render_cpu_s") / per12kb;
    for (const char *name : {"process_cores", "quiet_cores", "frames_per_s", "frames_per_change", "quiet_frames",
             "refresh_median_ms", "refresh_p95_ms", "stall_ms", "busy_after_ms", "rss_growth_mb", "shown_fraction"})
        state.counters[name] = f.at(name);
}

// 12 and 24 kB of one kind, at one pace: the larger of the two for each figure, per 12 kB where
// it counts work, and the ratios of 24 kB over 12 kB.
void streamAnswer(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const bool bursts = state.range(1) != 0;
    for (auto _ : state) {
        const std::optional<Figures> small = measureFresh(state, kind, bursts, 12);
        const std::optional<Figures> large = small ? measureFresh(state, kind, bursts, 24) : std::nullopt;
        if (!large)
            return;
        Figures worst;
        for (const auto &[name, value] : *small)
            worst[name] = std::max(value, large->at(name));
        worst["cpu_s"] = std::max(small->at("cpu_s"), large->at("cpu_s") / 2);
        worst["render_cpu_s"] = std::max(small->at("render_cpu_s"), large->at("render_cpu_s") / 2);
        worst["rss_growth_mb"] = large->at("rss_growth_mb");
        worst["shown_fraction"] = std::min(small->at("shown_fraction"), large->at("shown_fraction"));
        reportStream(state, worst, 1);
        state.counters["cpu_12kb_s"] = small->at("cpu_s");
        state.counters["cpu_24kb_s"] = large->at("cpu_s");
        state.counters["ratio"] = large->at("cpu_s") / std::max(small->at("cpu_s"), 1e-6);
        state.counters["render_ratio"] = large->at("render_cpu_s") / std::max(small->at("render_cpu_s"), 1e-6);
    }
}

// One size of tables (smaller, as everyday answers are) or code (larger, for its memory), at a
// steady pace.
template <Kind kind> void streamSize(benchmark::State &state)
{
    for (auto _ : state) {
        const std::optional<Figures> figures = measureFresh(state, kind, false, int(state.range(0)));
        if (!figures)
            return;
        reportStream(state, *figures, double(state.range(0)) / 12);
        state.counters["cpu_s"] = figures->at("cpu_s");
        state.counters["cpu_from_send_s"] = figures->at("cpu_from_send_s");
        state.counters["render_cpu_s"] = figures->at("render_cpu_s");
    }
}

} // namespace

BENCHMARK(streamAnswer)
    ->ArgsProduct({{Table, Code, Line, Paragraphs, Mixed}, {0, 1}})
    ->ArgNames({"kind", "bursts"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_TEMPLATE1(streamSize, Table)
    ->Name("streamTable")
    ->Arg(3)
    ->Arg(6)
    ->ArgName("kb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_TEMPLATE1(streamSize, Code)
    ->Name("streamCode")
    ->Arg(48)
    ->ArgName("kb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

int main(int argc, char **argv)
{
    const QStringList childCase = bench::freshChildCase(argc, argv);
    if (!childCase.isEmpty()) {
        // The home and platform are the parent's.
        QApplication app(argc, argv);
        g_folder = QDir::homePath();
        return measureStream(
            Kind(childCase.value(1).toInt()), childCase.value(2).toInt() != 0, childCase.value(3).toInt() * 1024);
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
