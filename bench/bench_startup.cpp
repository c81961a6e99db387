// Launch time of the application: from the process start to its "Kestrune launched" record,
// offscreen and without a tray, so the menu window's QML loads inside the measure (the record
// comes before any window is shown: no window reaching a screen is measured); the same with
// three killed instances' leftovers that cannot die (frozen by the cgroup v1 freezer, root
// only), which must not hold the launch, as a ratio to a launch without them; and the resident
// memory 5 s after launch. A launch that never logs its record fails. Build with
// -DCMAKE_BUILD_TYPE=Release.
#include "AppFolders.h"
#include "support/UnkillableLeftovers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <fstream>
#include <string>

namespace {

long residentKilobytes(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// This process's cgroup v2 folder, where the application started from here runs; empty
// without one.
QString ownCgroupFolder()
{
    QFile cgroup(QStringLiteral("/proc/self/cgroup"));
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!cgroup.open(QIODevice::ReadOnly) || !mounts.open(QIODevice::ReadOnly))
        return {};
    QString root;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        if (line.contains(" - cgroup2 "))
            root = QString::fromLocal8Bit(line.split(' ').value(4));
    }
    for (const QByteArray &line : cgroup.readAll().split('\n')) {
        if (line.startsWith("0::") && !root.isEmpty())
            return QDir::cleanPath(root + QLatin1Char('/') + QString::fromLocal8Bit(line.mid(3)));
    }
    return {};
}

constexpr qint64 kGiveUpMs = 10000;
const QString kLaunchedRecord = QStringLiteral("Kestrune launched");

// One launch in folders of their own: the time from the process start to its "Kestrune
// launched" record, in ms; a negative value when the record never came (the process ended, or
// 10 s passed), with the reason in `why`.
double launchToRecord(const kestrune::bench::AppFolders &folders, QString *why)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    kestrune::bench::startApp(process, folders);
    double ms = -1;
    // The record is written by the log's own thread; poll its file.
    while (timer.elapsed() < kGiveUpMs) {
        if (folders.log().contains(kLaunchedRecord)) {
            ms = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
        if (process.waitForFinished(0) || process.state() == QProcess::NotRunning) {
            *why = QStringLiteral("the application ended without logging \"%1\"").arg(kLaunchedRecord);
            return -1;
        }
        QThread::usleep(500);
    }
    if (ms < 0)
        *why = QStringLiteral("the application did not log \"%1\" within %2 s")
                   .arg(kLaunchedRecord)
                   .arg(kGiveUpMs / 1000);
    kestrune::bench::stopApp(process);
    return ms;
}

// From the process start to its "Kestrune launched" record. That record is written as the launch
// ends, before any window is shown, and the platform is the offscreen one: what it measures is
// the launch's own work, not a window reaching the screen.
void launchedRecordOffscreen(benchmark::State &state)
{
    for (auto _ : state) {
        kestrune::bench::AppFolders folders;
        QString why;
        const double ms = launchToRecord(folders, &why);
        if (ms < 0) {
            state.SkipWithError(qPrintable(why));
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(launchedRecordOffscreen)->UseManualTime()->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);

// The same with three killed instances' leftovers that cannot die, against a launch without them
// right before: "ratio" is the one over the other, each repetition a pair, so that the machine's
// load at the moment weighs on both alike.
void launchedRecordWithUnkillableLeftovers(benchmark::State &state)
{
    for (auto _ : state) {
        kestrune::bench::AppFolders plainFolders;
        QString why;
        const double plain = launchToRecord(plainFolders, &why);
        kestrune::bench::AppFolders folders;
        kestrune::test::UnkillableLeftovers stuck(
            3, ownCgroupFolder(), folders.dir.filePath(QStringLiteral("runtime")));
        if (plain >= 0 && !stuck.available())
            why = stuck.skipReason();
        const double withLeftovers = plain >= 0 && stuck.available() ? launchToRecord(folders, &why) : -1;
        if (withLeftovers < 0) {
            state.SkipWithError(qPrintable(why));
            break;
        }
        state.SetIterationTime(withLeftovers / 1000.0);
        state.counters["plain_ms"] = plain;
        state.counters["leftovers_ms"] = withLeftovers;
        state.counters["ratio"] = withLeftovers / std::max(plain, 1e-3);
    }
}
BENCHMARK(launchedRecordWithUnkillableLeftovers)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->Unit(benchmark::kMillisecond);

void BM_ResidentMemoryAfterFiveSeconds(benchmark::State &state)
{
    for (auto _ : state) {
        kestrune::bench::AppFolders folders;
        QProcess process;
        kestrune::bench::startApp(process, folders);
        process.waitForStarted();
        QThread::sleep(5);
        state.counters["rss_MB"] = double(residentKilobytes(process.processId())) / 1024.0;
        kestrune::bench::stopApp(process);
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        state.counters["loadavg_1min"] = load[0];
}
BENCHMARK(BM_ResidentMemoryAfterFiveSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
