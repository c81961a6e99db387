// From the start of a process to a usable application state: the database of the
// application-support folder opened (and, where it is due, its check begun), the shared state
// built over it with its session list read. A database of about 1 GB against a small one,
// warm (the file in the page cache) and cold (its pages dropped from the cache first, as after
// a reboot). Each launch runs in a process of its own, with settings of its own, so the check
// is always due, as after a launch that did not end cleanly. The "check_at_open" cases add what
// the launch did before the check left it: SQLite's quick check of the whole file on the
// opening thread, before the state could be built. A big case's "ratio_to_small" is its time
// over the small database's median at the same temperature: the launch does not read the file
// whole, so its size should cost little.
//
// The files are made once in a temporary folder of this run's own (KESTRUNE_BENCH_BIG_MB changes
// the big one's size) and deleted at the end unless KESTRUNE_BENCH_KEEP is set. Before a warm
// case the file is read whole, so it is warm whatever case ran before; a cold case drops the
// whole page cache where the machine lets (as root), else the file's own pages. Build with
// -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
#include "FreshProcess.h"
#include "PageCache.h"
#include "RepeatedRuns.h"
#include "app/AppState.h"
#include "persistence/AppDatabase.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/SqliteConnection.h"
#include "support/LargeHistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace kestrune;

namespace {

// The benchmark's own folder, made in main(): two runs at once never share it.
QString g_root;

QString folderOf(const QString &size)
{
    return g_root + u'/' + size;
}

// In the measuring process: the launch's database work, then the shared state over it.
int measure(const QString &folder, bool cold, bool checkAtOpen)
{
    const QString path = folder + QStringLiteral("/kestrune.db");
    if (cold)
        bench::dropCaches(path);
    else
        bench::warmPageCache(path); // whatever a cold case before it dropped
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
        // At once, not after the launch: the opening is measured with the check reading beside it.
        static_cast<void>(opening.database->startCheckIfDue());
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

// The small database's times so far, warm and cold: a big case's "ratio_to_small" is its time over
// their median (the small cases run first).
std::vector<double> g_smallTimes[2];

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void openToUsableState(benchmark::State &state, const char *size, bool cold, bool checkAtOpen = false)
{
    const QString folder = folderOf(QString::fromLatin1(size));
    const bool small = qstrcmp(size, "small") == 0;
    QFile::remove(DatabaseCheck::stampPath(folder + QStringLiteral("/kestrune.db")));
    for (auto _ : state) {
        // Settings of its own for each launch: no check was ever recorded, so one is due.
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QFile::remove(DatabaseCheck::stampPath(folder + QStringLiteral("/kestrune.db")));
        if (!bench::runFresh(state,
                {folder, QString::fromLatin1(cold ? "cold" : "warm"), QString::fromLatin1(checkAtOpen ? "check" : "")}))
            return;
        const double usable = state.counters["usable_ms"];
        state.SetIterationTime(usable / 1000.0);
        std::vector<double> &smallTimes = g_smallTimes[cold ? 1 : 0];
        if (small)
            smallTimes.push_back(usable);
        else if (!checkAtOpen && !smallTimes.empty())
            state.counters["ratio_to_small"] = usable / std::max(median(smallTimes), 1e-3);
    }
}

} // namespace

BENCHMARK_CAPTURE(openToUsableState, small_warm, "small", false)->Apply(bench::repeatedRuns<5>);
BENCHMARK_CAPTURE(openToUsableState, small_cold, "small", true)->Apply(bench::repeatedRuns<5>);
BENCHMARK_CAPTURE(openToUsableState, big_warm, "big", false)->Apply(bench::repeatedRuns<3>);
BENCHMARK_CAPTURE(openToUsableState, big_cold, "big", true)->Apply(bench::repeatedRuns<3>);

BENCHMARK_CAPTURE(openToUsableState, big_warm_check_at_open, "big", false, true)->Apply(bench::repeatedRuns<3>);
BENCHMARK_CAPTURE(openToUsableState, big_cold_check_at_open, "big", true, true)->Apply(bench::repeatedRuns<3>);

int main(int argc, char **argv)
{
    const QStringList child = bench::freshChildCase(argc, argv);
    QCoreApplication app(argc, argv);
    if (!child.isEmpty())
        return measure(
            child.value(0), child.value(1) == QLatin1String("cold"), child.value(2) == QLatin1String("check"));

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kestrune-bench-database-open-XXXXXX"));
    g_root = home.path();
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    const int bigMegabytes = qEnvironmentVariableIsSet("KESTRUNE_BENCH_BIG_MB")
        ? qEnvironmentVariableIntValue("KESTRUNE_BENCH_BIG_MB")
        : 1024;
    test::makeLargeHistory(folderOf(QStringLiteral("small")) + QStringLiteral("/kestrune.db"), 2);
    test::makeLargeHistory(folderOf(QStringLiteral("big")) + QStringLiteral("/kestrune.db"), bigMegabytes);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.setAutoRemove(!qEnvironmentVariableIsSet("KESTRUNE_BENCH_KEEP"));
    return 0;
}
