// Launch time of the application: from the process start to its "Kestrune launched" record,
// offscreen and without a tray, so the menu window's QML loads inside the measure; the same
// with three killed instances' leftovers that cannot die (frozen by the cgroup v1 freezer,
// root only), which must not hold the launch; and the resident memory 5 s after launch. Build
// with -DCMAKE_BUILD_TYPE=Release.
#include "AppFolders.h"
#include "support/UnkillableLeftovers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <fstream>
#include <optional>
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

void BM_LaunchToRecord(benchmark::State &state)
{
    const int leftovers = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        kestrune::bench::AppFolders folders;
        std::optional<kestrune::test::UnkillableLeftovers> stuck;
        if (leftovers > 0) {
            stuck.emplace(leftovers, ownCgroupFolder(), folders.dir.filePath(QStringLiteral("runtime")));
            if (!stuck->available()) {
                state.SkipWithError(qPrintable(stuck->skipReason()));
                break;
            }
        }
        QProcess process;
        process.setProcessEnvironment(folders.env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        process.start(kestrune::bench::appExecutable(), {});
        // The record is written by the log's own thread; poll its file.
        while (!folders.log().contains(QStringLiteral("Kestrune launched")) && timer.elapsed() < 10000)
            QThread::usleep(500);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        kestrune::bench::stopApp(process);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LaunchToRecord)
    ->ArgName("unkillable_leftovers")
    ->Arg(0)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_ResidentMemoryAfterFiveSeconds(benchmark::State &state)
{
    for (auto _ : state) {
        kestrune::bench::AppFolders folders;
        QProcess process;
        process.setProcessEnvironment(folders.env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(kestrune::bench::appExecutable(), {});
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
