// The launch after a Kestrune that was killed (kill -9) while it ran: its write-ahead log and
// shared-memory index are left beside the database, a run it recorded is left running. The real
// application is started on a history of about 1 GB and on a small one, killed after a write,
// and started again, warm (the files in the page cache), cold (the whole page cache dropped, as
// root; else the files' own pages) and cold on a disk that reads 30 MB/s. Measured from the
// second start, offscreen: to its "Kestrune launched" record ("launched_ms") and to a window
// that answers ("answer_ms"): a later launch's request to come forward, answered once a chat
// window has been asked for, which the application does only when its event loop is free. A big
// case's "ratio_to_small" is its answer over the small history's median in the same state: a
// relaunch does not read the history whole, so its size should cost little.
//
// The files are made once in a temporary folder of this run's own (KESTRUNE_BENCH_BIG_MB changes
// the big one's size). KESTRUNE_BIN runs another build of the application, to compare. Build
// with -DCMAKE_BUILD_TYPE=Release.
#include "AppFolders.h"
#include "PageCache.h"
#include "RepeatedRuns.h"
#include "SlowDisk.h"
#include "persistence/SqliteConnection.h"
#include "persistence/SqliteStatement.h"
#include "support/LargeHistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <memory>
#include <sqlite3.h>
#include <vector>

using namespace kestrune;

namespace {

const QString kLaunchedRecord = QStringLiteral("Kestrune launched");
constexpr qint64 kGiveUpMs = 120000;

bench::AppFolders *g_folders[2] = {nullptr, nullptr}; // small, big
std::vector<double> g_smallAnswers[3]; // warm, cold, cold on a slow disk
constexpr qint64 kSlowDiskBytesPerSecond = 30 * 1000 * 1000;

QString databasePath(const bench::AppFolders &folders)
{
    return folders.appSupport() + QStringLiteral("/kestrune.db");
}

// Milliseconds from `timer`'s start to the launch's record; negative when it never came.
double waitForLaunch(QProcess &process, const bench::AppFolders &folders, const QElapsedTimer &timer)
{
    while (timer.elapsed() < kGiveUpMs && process.state() != QProcess::NotRunning) {
        if (folders.log().contains(kLaunchedRecord))
            return double(timer.nsecsElapsed()) / 1e6;
        QThread::usleep(1000);
    }
    return -1;
}

// As a later launch asks: true once the running one has answered that it comes forward.
bool askForward(const bench::AppFolders &folders)
{
    QLocalSocket socket;
    socket.connectToServer(folders.dir.filePath(QStringLiteral("runtime/kestrune/instance.socket")));
    if (!socket.waitForConnected(int(kGiveUpMs)))
        return false;
    socket.write("activate\n");
    QByteArray answer;
    while (answer.size() < 10 && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(int(kGiveUpMs))))
        answer += socket.read(10 - answer.size());
    return answer == "activated\n";
}

// What a user did before the kill: a message stored, and a run of the newest conversation
// under way.
void writeAsTheUser(const bench::AppFolders &folders)
{
    SqliteConnection db(databasePath(folders), SqliteConnection::OpenMode::ReadWrite);
    // The application may hold no connection while idle: this one's close must leave the log
    // as the kill does.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const QString session
        = db.scalar(QStringLiteral("SELECT id FROM sessions ORDER BY updatedAt DESC LIMIT 1")).toString();
    const QString now = QStringLiteral("2026-01-01 09:00:00.000");
    SqliteStatement message = db.prepare(QStringLiteral(
        "INSERT INTO messages (id, sessionId, role, contentJson, createdAt) VALUES (?, ?, 'user', ?, ?)"));
    message.bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    message.bind(2, session);
    message.bind(3, QStringLiteral("[{\"type\":\"text\",\"text\":\"One more thing\"}]"));
    message.bind(4, now);
    message.step();
    SqliteStatement run = db.prepare(QStringLiteral(
        "INSERT INTO task_runs (id, sessionId, label, status, startedAt) VALUES (?, ?, 'Chat', 'running', ?)"));
    run.bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    run.bind(2, session);
    run.bind(3, now);
    run.step();
}

void relaunchAfterKill(benchmark::State &state, bool big, bool cold, bool slow = false)
{
    const bench::AppFolders &folders = *g_folders[big ? 1 : 0];
    const QString path = databasePath(folders);
    std::unique_ptr<bench::SlowDisk> disk;
    if (slow) {
        disk = std::make_unique<bench::SlowDisk>(path, kSlowDiskBytesPerSecond);
        if (!disk->usable()) {
            state.SkipWithError(qPrintable(disk->why()));
            return;
        }
    }
    for (auto _ : state) {
        QProcess first;
        QElapsedTimer firstTimer;
        firstTimer.start();
        bench::startApp(first, folders);
        if (waitForLaunch(first, folders, firstTimer) < 0) {
            bench::stopApp(first);
            state.SkipWithError("the first launch did not finish");
            return;
        }
        first.kill();
        first.waitForFinished(5000);
        writeAsTheUser(folders);
        if (!QFileInfo::exists(path + QStringLiteral("-wal"))) {
            state.SkipWithError("the kill left no write-ahead log");
            return;
        }
        QFile::remove(folders.logPath());
        if (cold)
            state.counters["whole_cache_dropped"] = bench::dropCaches(path) ? 1 : 0;
        else
            bench::warmPageCache(path);

        QProcess again;
        if (disk)
            disk->hold(again);
        QElapsedTimer timer;
        timer.start();
        bench::startApp(again, folders);
        const double launched = waitForLaunch(again, folders, timer);
        const bool answered = launched >= 0 && askForward(folders);
        const double answer = double(timer.nsecsElapsed()) / 1e6;
        bench::stopApp(again);
        if (!answered) {
            state.SkipWithError("the relaunch did not answer");
            return;
        }
        state.counters["launched_ms"] = launched;
        state.counters["answer_ms"] = answer;
        state.SetIterationTime(answer / 1000.0);
        std::vector<double> &small = g_smallAnswers[slow ? 2 : cold ? 1 : 0];
        if (!big)
            small.push_back(answer);
        else if (!small.empty())
            state.counters["ratio_to_small"] = answer / std::max(bench::median(small), 1e-3);
    }
}

} // namespace

// The small cases run first: the big ones compare themselves with them.
BENCHMARK_CAPTURE(relaunchAfterKill, small_warm, false, false)->Apply(bench::repeatedRuns<5>);
BENCHMARK_CAPTURE(relaunchAfterKill, small_cold, false, true)->Apply(bench::repeatedRuns<5>);
BENCHMARK_CAPTURE(relaunchAfterKill, big_warm, true, false)->Apply(bench::repeatedRuns<3>);
BENCHMARK_CAPTURE(relaunchAfterKill, big_cold, true, true)->Apply(bench::repeatedRuns<3>);

// The relaunch alone reads at 30 MB/s (a control group, as root).
BENCHMARK_CAPTURE(relaunchAfterKill, small_cold_slow, false, true, true)->Apply(bench::repeatedRuns<5>);
BENCHMARK_CAPTURE(relaunchAfterKill, big_cold_slow, true, true, true)->Apply(bench::repeatedRuns<3>);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::AppFolders small;
    bench::AppFolders big;
    g_folders[0] = &small;
    g_folders[1] = &big;
    const int megabytes = qEnvironmentVariableIsSet("KESTRUNE_BENCH_BIG_MB")
        ? qEnvironmentVariableIntValue("KESTRUNE_BENCH_BIG_MB")
        : 1024;
    test::makeLargeHistory(databasePath(small), 2);
    test::makeLargeHistory(databasePath(big), megabytes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
