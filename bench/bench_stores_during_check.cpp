// The application's stores while the background check reads the history: the database is opened
// as the launch opens it, the session list read, and the check begun. While it reads, the main
// thread runs as the GUI thread does: a 16 ms timer stands for its frames, and every 100 ms a
// message is stored through the session manager (one write) and the recent conversations read
// (one read), as a chat does. Measured: "store_wait_ms", the longest of those calls, and
// "gui_gap_ms", the longest time between two frames (a store included), over 10 s of the check's
// reading; with a big history
// (KESTRUNE_BENCH_BIG_MB, 1100 MB unless set) and a small one, warm and cold (the whole page
// cache dropped where the machine lets, as root). "check_reading" is 1 when the check was still
// reading at the end, without which the figures say nothing of a store during it. The
// "without_check" case is the same work on the cold big file with no check: what the disk
// alone costs.
//
// A slow disk: run the program in a cgroup whose reads are throttled (as root, cgroup v1:
// blkio.throttle.read_bps_device "254:0 31457280" for 30 MB/s on /dev/vda; v2: io.max).
//
// Each case runs in a process of its own. The files are made once in a temporary folder of this
// run's own, deleted at the end unless KESTRUNE_BENCH_KEEP is set (or in KESTRUNE_BENCH_FOLDER,
// where they stay). Build with
// -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
#include "FreshProcess.h"
#include "PageCache.h"
#include "RepeatedRuns.h"
#include "core/Message.h"
#include "persistence/AppDatabase.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/DatabaseCheckRunner.h"
#include "persistence/SessionManager.h"
#include "support/LargeHistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>

using namespace kestrune;

namespace {

constexpr int kFrameMs = 16;
constexpr int kStoreEveryMs = 100;
constexpr qint64 kWindowMs = 10000;
// A reply the size of a tool's output, as an agent run stores them: over the window the log
// grows past the size at which it is folded into the file and starts over, as in a long run.
constexpr int kReplyBytes = 100 * 1024;

QString g_root;

QString databaseOf(const QString &size)
{
    return g_root + u'/' + size + QStringLiteral("/kestrune.db");
}

double sinceMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// In the measuring process.
int measure(const QString &path, bool cold, bool withCheck)
{
    QFile::remove(DatabaseCheck::stampPath(path));
    if (cold)
        bench::dropCaches(path);
    else
        bench::warmPageCache(path);
    auto database = std::make_shared<AppDatabase>(path);
    SessionManager manager(database);
    if (manager.sessions().isEmpty()) {
        std::fprintf(stderr, "the history holds no conversation\n");
        return 1;
    }
    const QUuid session = manager.sessions().constFirst().id;
    manager.recentSessions(10);

    std::atomic<bool> reading {false};
    DatabaseCheckRunner::setConnectionSeam([&reading](SqliteConnection &) { reading = true; });
    if (withCheck) {
        if (!database->startCheckIfDue()) {
            std::fprintf(stderr, "no check was due\n");
            return 1;
        }
        QElapsedTimer waited;
        waited.start();
        while (!reading && waited.elapsed() < 10000)
            QThread::msleep(1);
        if (!reading) {
            std::fprintf(stderr, "the check never began\n");
            return 1;
        }
    }

    double storeWait = 0;
    double guiGap = 0;
    int stored = 0;
    QElapsedTimer window;
    window.start();
    QElapsedTimer frame;
    frame.start();
    QElapsedTimer sinceStore;
    sinceStore.start();
    const QString reply(kReplyBytes, u'x');
    QTimer frames;
    frames.setInterval(kFrameMs);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        guiGap = std::max(guiGap, sinceMs(frame));
        frame.restart();
        if (sinceStore.elapsed() >= kStoreEveryMs) {
            sinceStore.restart();
            QElapsedTimer call;
            call.start();
            if (!manager.addMessage(Message::text(session, MessageRole::User, reply)))
                std::fprintf(stderr, "a store failed: %s\n", qPrintable(manager.lastError()));
            storeWait = std::max(storeWait, sinceMs(call));
            call.restart();
            manager.recentSessions(10);
            storeWait = std::max(storeWait, sinceMs(call));
            ++stored;
        }
        if (window.elapsed() >= kWindowMs)
            QCoreApplication::quit();
    });
    frames.start();
    QCoreApplication::exec();

    const bool stillReading = withCheck && !DatabaseCheck::lastChecked(path).has_value();
    database->close();
    DatabaseCheckRunner::setConnectionSeam({});
    if (stored == 0) {
        std::fprintf(stderr, "nothing was stored\n");
        return 1;
    }
    bench::printFigure("store_wait_ms", storeWait);
    bench::printFigure("gui_gap_ms", guiGap);
    bench::printFigure("check_reading", stillReading ? 1 : 0);
    bench::printFigure("stores", stored);
    std::fflush(stdout);
    std::_Exit(0);
}

void storesDuringCheck(benchmark::State &state, const char *size, bool cold, bool withCheck)
{
    for (auto _ : state) {
        // Settings of its own for each run.
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        if (!bench::runFresh(state,
                {databaseOf(QString::fromLatin1(size)), QString::fromLatin1(cold ? "cold" : "warm"),
                    QString::fromLatin1(withCheck ? "check" : "")}))
            return;
        state.SetIterationTime(state.counters["store_wait_ms"] / 1000.0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList child = bench::freshChildCase(argc, argv);
    QCoreApplication app(argc, argv);
    if (!child.isEmpty())
        return measure(
            child.value(0), child.value(1) == QLatin1String("cold"), child.value(2) == QLatin1String("check"));

    // KESTRUNE_BENCH_FOLDER names a folder whose files are made once and kept, for runs again.
    const QString kept = qEnvironmentVariable("KESTRUNE_BENCH_FOLDER");
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kestrune-bench-stores-during-check-XXXXXX"));
    g_root = kept.isEmpty() ? home.path() : kept;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    const int bigMegabytes = qEnvironmentVariableIsSet("KESTRUNE_BENCH_BIG_MB")
        ? qEnvironmentVariableIntValue("KESTRUNE_BENCH_BIG_MB")
        : 1100;
    test::makeLargeHistory(databaseOf(QStringLiteral("small")), 2);
    test::makeLargeHistory(databaseOf(QStringLiteral("big")), bigMegabytes);

    struct Case {
        const char *name;
        const char *size;
        bool cold;
        bool withCheck;
    };
    for (const Case &c : {Case {"small_warm", "small", false, true}, Case {"small_cold", "small", true, true},
             Case {"big_warm", "big", false, true}, Case {"big_cold", "big", true, true},
             Case {"big_cold_without_check", "big", true, false}}) {
        benchmark::RegisterBenchmark(
            (std::string("storesDuringCheck/") + c.name).c_str(), storesDuringCheck, c.size, c.cold, c.withCheck)
            ->Apply(bench::repeatedRuns<3>);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.setAutoRemove(!qEnvironmentVariableIsSet("KESTRUNE_BENCH_KEEP") || !kept.isEmpty());
    if (!home.autoRemove())
        std::printf("kept %s\n", qPrintable(home.path()));
    return 0;
}
