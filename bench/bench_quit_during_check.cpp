// A quit while the background check reads the history: the real application is started on a
// database whose check is due (no check was ever recorded), and once its log says the check has
// begun and it has read for a moment, it gets SIGTERM. Measured: from the signal to the
// process's end, with a big history (KESTRUNE_BENCH_BIG_MB, 300 MB unless set) and a small
// one, warm (the file in the page cache) and cold (the file's own pages dropped first; the
// rest of the machine's cache is left alone). "check_ended" is 1 when the check had read the
// whole file before the signal, which makes the figure say nothing of a quit during it.
//
// The files are made once in a temporary folder of this run's own, deleted at the end unless
// KESTRUNE_BENCH_KEEP is set (the application's log of the last launch is in it). Build with
// -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
#include "AppFolders.h"
#include "PageCache.h"
#include "RepeatedRuns.h"
#include "persistence/DatabaseCheck.h"
#include "support/LargeHistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>

using namespace kestrune;

namespace {

const QString kCheckStarted = QStringLiteral("Database check started");
const QString kLaunchedRecord = QStringLiteral("Kestrune launched");
constexpr qint64 kGiveUpMs = 60000;
constexpr qint64 kCheckAfterLaunchMs = 3000;
// How long the check reads before the quit.
constexpr unsigned long kReadingMs = 1000;

std::unique_ptr<bench::AppFolders> g_folders[2]; // small, big

void quitDuringCheck(benchmark::State &state, bool big, bool cold)
{
    bench::AppFolders &folders = *g_folders[big ? 1 : 0];
    const QString database = folders.appSupport() + QStringLiteral("/kestrune.db");
    for (auto _ : state) {
        QFile::remove(DatabaseCheck::stampPath(database));
        QFile::remove(folders.logPath());
        if (cold)
            bench::dropFromPageCache(database);
        else
            bench::warmPageCache(database);

        QProcess process;
        QElapsedTimer timer;
        timer.start();
        bench::startApp(process, folders);
        // The records come from the log's own thread: the file is polled. A build that does not
        // log the check's start (an older one, through KESTRUNE_BIN) is taken to begin it when
        // its launch says, 3 s after "Kestrune launched".
        bool reading = false;
        qint64 launchedAt = -1;
        while (timer.elapsed() < kGiveUpMs && process.state() != QProcess::NotRunning) {
            const QString log = folders.log();
            if (log.contains(kCheckStarted)) {
                reading = true;
                break;
            }
            if (launchedAt < 0 && log.contains(kLaunchedRecord))
                launchedAt = timer.elapsed();
            if (launchedAt >= 0 && timer.elapsed() - launchedAt >= kCheckAfterLaunchMs + 500) {
                reading = true;
                break;
            }
            QThread::msleep(5);
        }
        if (!reading) {
            bench::stopApp(process);
            state.SkipWithError("the application never began its check");
            break;
        }
        QThread::msleep(kReadingMs);
        QElapsedTimer quit;
        quit.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        const bool ended = process.waitForFinished(int(kGiveUpMs));
        const double ms = double(quit.nsecsElapsed()) / 1e6;
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
            state.SkipWithError("the application did not end within a minute of SIGTERM");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        state.counters["check_ended"] = DatabaseCheck::lastChecked(database).has_value() ? 1 : 0;
    }
}

} // namespace

BENCHMARK_CAPTURE(quitDuringCheck, small_warm, false, false)->Apply(bench::repeatedRuns<3>);
BENCHMARK_CAPTURE(quitDuringCheck, small_cold, false, true)->Apply(bench::repeatedRuns<3>);
BENCHMARK_CAPTURE(quitDuringCheck, big_warm, true, false)->Apply(bench::repeatedRuns<3>);
BENCHMARK_CAPTURE(quitDuringCheck, big_cold, true, true)->Apply(bench::repeatedRuns<3>);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int bigMegabytes = qEnvironmentVariableIsSet("KESTRUNE_BENCH_BIG_MB")
        ? qEnvironmentVariableIntValue("KESTRUNE_BENCH_BIG_MB")
        : 300;
    for (int big : {0, 1}) {
        g_folders[big] = std::make_unique<bench::AppFolders>();
        QDir().mkpath(g_folders[big]->appSupport());
        test::makeLargeHistory(g_folders[big]->appSupport() + QStringLiteral("/kestrune.db"), big ? bigMegabytes : 2);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto &folders : g_folders) {
        folders->dir.setAutoRemove(!qEnvironmentVariableIsSet("KESTRUNE_BENCH_KEEP"));
        if (!folders->dir.autoRemove())
            std::printf("kept %s\n", qPrintable(folders->dir.path()));
        folders.reset();
    }
    return 0;
}
