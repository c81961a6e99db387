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
// The file is made once in a temporary folder of this run's own (KESTRUNE_BENCH_BIG_MB changes
// its size) and put back to the previous schema before each launch. KESTRUNE_BIN runs another
// build of the application, to compare. Build with -DCMAKE_BUILD_TYPE=Release.
#include "AppFolders.h"
#include "PageCache.h"
#include "support/LargeHistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>
#include <fstream>
#include <string>

using namespace kestrune;

namespace {

const QString kWindowRecord = QStringLiteral("Database window shown");
const QString kLaunchedRecord = QStringLiteral("Kestrune launched");
constexpr qint64 kGiveUpMs = 15 * 60 * 1000;

bench::AppFolders *g_folders = nullptr;

QString databasePath()
{
    return g_folders->appSupport() + QStringLiteral("/kestrune.db");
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

void firstLaunchAfterUpdate(benchmark::State &state, bool cold)
{
    for (auto _ : state) {
        test::toPreviousSchema(databasePath());
        QFile::remove(g_folders->logPath());
        if (cold)
            state.counters["whole_cache_dropped"] = bench::dropCaches(databasePath()) ? 1 : 0;
        else
            bench::warmPageCache(databasePath());

        QProcess process;
        QElapsedTimer timer;
        timer.start();
        bench::startApp(process, *g_folders);
        double windowMs = -1;
        double launchedMs = -1;
        std::pair<double, double> read {0, 0};
        // The records come from the log's own thread: the file is polled.
        while (launchedMs < 0 && timer.elapsed() < kGiveUpMs && process.state() != QProcess::NotRunning) {
            const QString log = g_folders->log();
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
        state.SetIterationTime(launchedMs / 1000.0);
    }
}

} // namespace

BENCHMARK_CAPTURE(firstLaunchAfterUpdate, big_warm, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstLaunchAfterUpdate, big_cold, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::AppFolders folders;
    g_folders = &folders;
    const int megabytes = qEnvironmentVariableIsSet("KESTRUNE_BENCH_BIG_MB")
        ? qEnvironmentVariableIntValue("KESTRUNE_BENCH_BIG_MB")
        : 1024;
    test::makeLargeHistory(databasePath(), megabytes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
