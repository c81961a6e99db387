// From the start of a process to a usable application state: the database of the
// application-support folder opened (and, where it is due, its check begun), the shared state
// built over it with its session list read. A database of about 1 GB against a small one,
// warm (the file in the page cache) and cold (its pages dropped from the cache first, as after
// a reboot). Each launch runs in a process of its own, with settings of its own, so the check
// is always due, as after a launch that did not end cleanly. The "check_at_open" cases add what
// the launch did before the check left it: SQLite's quick check of the whole file on the
// opening thread, before the state could be built.
//
// The 1 GB file is made once under /tmp (KESTRUNE_BENCH_BIG_MB changes its size) and deleted at
// the end. Build with -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
#include "FreshProcess.h"
#include "app/AppState.h"
#include "persistence/AppDatabase.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/SqliteConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace kestrune;

namespace {

const QString kRoot = QStringLiteral("/tmp/kestrune-bench-database-open");

QString folderOf(const QString &size)
{
    return kRoot + u'/' + size;
}

void dropFromPageCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// 50 conversations and as many messages of about 1 KB as make `megabytes`, written in one go.
void makeDatabase(const QString &folder, int megabytes)
{
    const QString path = folder + QStringLiteral("/kestrune.db");
    if (QFile::exists(path))
        return;
    QDir().mkpath(folder);
    {
        AppDatabase database(path);
        database.close();
    }
    SqliteConnection db(path);
    db.execute(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; BEGIN"));
    db.execute(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49) "
        "INSERT INTO sessions SELECT printf('%08X-0000-4000-8000-000000000000', i), 'Conversation ' || i, "
        "'anthropic', 'claude-sonnet-4-6', NULL, '2025-01-01 00:00:00.000', "
        "strftime('%Y-%m-%d %H:%M:%S', '2025-01-01', '+' || i || ' hours') || '.000', 0 FROM n"));
    // About 1.5 KB a message with its index entry.
    const qint64 messages = qint64(megabytes) * 680;
    db.execute(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO messages SELECT printf('%08X-0000-4000-8000-%012X', i, i), "
        "printf('%08X-0000-4000-8000-000000000000', i % 50), CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
        "'[{\"type\":\"text\",\"text\":{\"text\":\"' || hex(randomblob(440)) || '\"}}]', "
        "strftime('%Y-%m-%d %H:%M:%S', '2024-01-01', '+' || i || ' seconds') || '.000', NULL FROM n")
                   .arg(messages - 1));
    db.execute(QStringLiteral("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
}

// In the measuring process: the launch's database work, then the shared state over it.
int measure(const QString &folder, bool cold, bool checkAtOpen)
{
    const QString path = folder + QStringLiteral("/kestrune.db");
    if (cold) {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            dropFromPageCache(path + suffix);
    }
    QElapsedTimer timer;
    timer.start();
    AppDatabase::Opening opening = AppDatabase::openInFolder(folder);
    if (!opening.database) {
        std::fprintf(stderr, "could not open: %s\n", qPrintable(opening.primaryError));
        return 1;
    }
    if (checkAtOpen) {
        SqliteConnection connection(opening.database->path());
        connection.scalar(QStringLiteral("PRAGMA quick_check(1)"));
    } else {
        DatabaseCheck::startIfDue(opening.database);
    }
    AppState state(opening.database);
    const double usable = double(timer.nsecsElapsed()) / 1e6;
    if (state.sessionManager()->sessions().size() != 50) {
        std::fprintf(stderr, "expected 50 conversations, found %d\n", int(state.sessionManager()->sessions().size()));
        return 1;
    }
    bench::printFigure("usable_ms", usable);
    // The check may still be reading: the process ends as a killed one would, without waiting.
    std::_Exit(0);
}

void openToUsableState(benchmark::State &state, const char *size, bool cold, bool checkAtOpen = false)
{
    const QString folder = folderOf(QString::fromLatin1(size));
    QFile::remove(DatabaseCheck::stampPath(folder + QStringLiteral("/kestrune.db")));
    for (auto _ : state) {
        // Settings of its own for each launch: no check was ever recorded, so one is due.
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QFile::remove(DatabaseCheck::stampPath(folder + QStringLiteral("/kestrune.db")));
        if (!bench::runFresh(state,
                {folder, QString::fromLatin1(cold ? "cold" : "warm"), QString::fromLatin1(checkAtOpen ? "check" : "")}))
            return;
        state.SetIterationTime(state.counters["usable_ms"] / 1000.0);
    }
}

} // namespace

BENCHMARK_CAPTURE(openToUsableState, small_warm, "small", false)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openToUsableState, small_cold, "small", true)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openToUsableState, big_warm, "big", false)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openToUsableState, big_cold, "big", true)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(openToUsableState, big_warm_check_at_open, "big", false, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openToUsableState, big_cold_check_at_open, "big", true, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    const QStringList child = bench::freshChildCase(argc, argv);
    QCoreApplication app(argc, argv);
    if (!child.isEmpty())
        return measure(
            child.value(0), child.value(1) == QLatin1String("cold"), child.value(2) == QLatin1String("check"));

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    const int bigMegabytes = qEnvironmentVariableIsSet("KESTRUNE_BENCH_BIG_MB")
        ? qEnvironmentVariableIntValue("KESTRUNE_BENCH_BIG_MB")
        : 1024;
    makeDatabase(folderOf(QStringLiteral("small")), 2);
    makeDatabase(folderOf(QStringLiteral("big")), bigMegabytes);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!qEnvironmentVariableIsSet("KESTRUNE_BENCH_KEEP"))
        QDir(kRoot).removeRecursively();
    return 0;
}
