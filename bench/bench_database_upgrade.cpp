// The first launch of this build on a big history of the build before it: the real application
// starts on a database of about 1 GB whose schema lacks this build's migrations, warm (the
// file in the page cache) and cold (the whole page cache dropped first, as root; else the
// file's own pages). Measured from the process start, on the offscreen platform: to the window
// that shows the check and upgrade ("window_ms", its "Database window shown" record; for a
// build without it the launch's own end), to the "Kestrune launched" record that ends the launch
// once the database is upgraded and open ("launched_ms"; it comes before the application's own
// windows are shown), and how much the process read by then: read_MB
// counts every byte read (from the cache too), disk_read_MB what came from the disk.
//
// The slow cases hold the application's reads from its disk to 30 MB/s (a control group, as
// root), the whole page cache dropped: on such a disk the window must still come at about the
// time a launch on a small history shows its first window, so the small file is measured too
// ("window_over_small": the big file's window over the small launch's median).
//
// A quit during that launch's check ("quitDuringUpgradeCheck"): once its database window is
// shown and the check has read for a moment more, the application gets SIGTERM. Measured: from
// the signal to the process's end; "quit_in_check" is 1 when its log says it quit while the
// file was read, as it should, and "launched" 1 when the launch had ended by then, which makes
// the figure say nothing of a quit during the check.
//
// The file is made once in a temporary folder of this run's own (KESTRUNE_BENCH_BIG_MB changes
// its size) and put back to the previous schema before each launch. KESTRUNE_BIN runs another
// build of the application, to compare. Build with -DCMAKE_BUILD_TYPE=Release.
#include "AppFolders.h"
#include "PageCache.h"
#include "RepeatedRuns.h"
#include "SlowDisk.h"
#include "support/LargeHistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

const QString kWindowRecord = QStringLiteral("Database window shown");
const QString kLaunchedRecord = QStringLiteral("Kestrune launched");
const QString kQuitInCheckRecord = QStringLiteral("Quit while the database was read");
// How long the launch's check reads on after its window is shown before the quit.
constexpr unsigned long kReadingMs = 1000;
constexpr qint64 kGiveUpMs = 15 * 60 * 1000;

constexpr qint64 kSlowDiskBytesPerSecond = 30 * 1000 * 1000;

bench::AppFolders *g_folders = nullptr;
bench::AppFolders *g_smallFolders = nullptr;
// The small launches' times on the slow disk so far (the small case runs first).
std::vector<double> g_smallSlowMs;

QString databasePath(const bench::AppFolders &folders = *g_folders)
{
    return folders.appSupport() + QStringLiteral("/kestrune.db");
}

// rchar and read_bytes of /proc/<pid>/io, in megabytes.
std::pair<double, double> readSoFar(qint64 pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    double all = 0;
    double disk = 0;
    unsigned long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            all = double(value) / (1 << 20);
        else if (key == "read_bytes:")
            disk = double(value) / (1 << 20);
    }
    return {all, disk};
}

void firstLaunchAfterUpdate(benchmark::State &state, bool cold, bool slow = false, bool small = false)
{
    const bench::AppFolders &folders = small ? *g_smallFolders : *g_folders;
    std::unique_ptr<bench::SlowDisk> disk;
    if (slow) {
        disk = std::make_unique<bench::SlowDisk>(databasePath(folders), kSlowDiskBytesPerSecond);
        if (!disk->usable()) {
            state.SkipWithError(qPrintable(disk->why()));
            return;
        }
    }
    for (auto _ : state) {
        test::toPreviousSchema(databasePath(folders));
        QFile::remove(folders.logPath());
        if (cold)
            state.counters["whole_cache_dropped"] = bench::dropCaches(databasePath(folders)) ? 1 : 0;
        else
            bench::warmPageCache(databasePath(folders));

        QProcess process;
        if (disk)
            disk->hold(process);
        QElapsedTimer timer;
        timer.start();
        bench::startApp(process, folders);
        double windowMs = -1;
        double launchedMs = -1;
        std::pair<double, double> read {0, 0};
        // The records come from the log's own thread: the file is polled.
        while (launchedMs < 0 && timer.elapsed() < kGiveUpMs && process.state() != QProcess::NotRunning) {
            const QString log = folders.log();
            if (windowMs < 0 && log.contains(kWindowRecord))
                windowMs = double(timer.nsecsElapsed()) / 1e6;
            if (log.contains(kLaunchedRecord)) {
                launchedMs = double(timer.nsecsElapsed()) / 1e6;
                read = readSoFar(process.processId());
            }
            QThread::usleep(2000);
        }
        bench::stopApp(process);
        if (launchedMs < 0) {
            state.SkipWithError("the application did not finish its launch");
            return;
        }
        state.counters["window_ms"] = windowMs < 0 ? launchedMs : windowMs;
        state.counters["launched_ms"] = launchedMs;
        state.counters["read_MB"] = read.first;
        state.counters["disk_read_MB"] = read.second;
        if (slow && small)
            g_smallSlowMs.push_back(launchedMs);
        else if (slow && !g_smallSlowMs.empty())
            state.counters["window_over_small"] = state.counters["window_ms"] / bench::median(g_smallSlowMs);
        state.SetIterationTime(launchedMs / 1000.0);
    }
}

void quitDuringUpgradeCheck(benchmark::State &state, bool cold, bool slow)
{
    std::unique_ptr<bench::SlowDisk> disk;
    if (slow) {
        disk = std::make_unique<bench::SlowDisk>(databasePath(), kSlowDiskBytesPerSecond);
        if (!disk->usable()) {
            state.SkipWithError(qPrintable(disk->why()));
            return;
        }
    }
    for (auto _ : state) {
        test::toPreviousSchema(databasePath());
        QFile::remove(g_folders->logPath());
        if (cold)
            bench::dropCaches(databasePath());
        else
            bench::warmPageCache(databasePath());

        QProcess process;
        if (disk)
            disk->hold(process);
        QElapsedTimer timer;
        timer.start();
        bench::startApp(process, *g_folders);
        bool shown = false;
        while (timer.elapsed() < kGiveUpMs && process.state() != QProcess::NotRunning) {
            const QString log = g_folders->log();
            if (log.contains(kWindowRecord) || log.contains(kLaunchedRecord)) {
                shown = true;
                break;
            }
            QThread::usleep(2000);
        }
        if (!shown) {
            bench::stopApp(process);
            state.SkipWithError("the application never showed its database window");
            return;
        }
        QThread::msleep(kReadingMs);
        QElapsedTimer quit;
        quit.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        const bool ended = process.waitForFinished(60000);
        const double ms = double(quit.nsecsElapsed()) / 1e6;
        if (!ended) {
            bench::stopApp(process);
            state.SkipWithError("the application did not end within a minute of SIGTERM");
            return;
        }
        const QString log = g_folders->log();
        state.counters["quit_in_check"] = log.contains(kQuitInCheckRecord) ? 1 : 0;
        state.counters["launched"] = log.contains(kLaunchedRecord) ? 1 : 0;
        state.SetIterationTime(ms / 1000.0);
    }
}

} // namespace

BENCHMARK_CAPTURE(quitDuringUpgradeCheck, big_warm, false, false)->Apply(bench::repeatedRuns<3>);
BENCHMARK_CAPTURE(quitDuringUpgradeCheck, big_cold, true, false)->Apply(bench::repeatedRuns<3>);
BENCHMARK_CAPTURE(quitDuringUpgradeCheck, big_cold_slow, true, true)->Apply(bench::repeatedRuns<3>);

BENCHMARK_CAPTURE(firstLaunchAfterUpdate, big_warm, false)->Apply(bench::repeatedRuns<3>);
BENCHMARK_CAPTURE(firstLaunchAfterUpdate, big_cold, true)->Apply(bench::repeatedRuns<3>);

// Run first: the slow big case compares itself with it.
BENCHMARK_CAPTURE(firstLaunchAfterUpdate, small_cold_slow, true, true, true)->Apply(bench::repeatedRuns<5>);
BENCHMARK_CAPTURE(firstLaunchAfterUpdate, big_cold_slow, true, true)->Apply(bench::repeatedRuns<3>);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::AppFolders folders;
    bench::AppFolders smallFolders;
    g_folders = &folders;
    g_smallFolders = &smallFolders;
    const int megabytes = qEnvironmentVariableIsSet("KESTRUNE_BENCH_BIG_MB")
        ? qEnvironmentVariableIntValue("KESTRUNE_BENCH_BIG_MB")
        : 1024;
    test::makeLargeHistory(databasePath(), megabytes);
    test::makeLargeHistory(databasePath(smallFolders), 2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
