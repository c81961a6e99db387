// What the supervisor adds to a short command: `true` run through the process runner as the
// shell tool and hooks run it (under kestrune-supervise, each tree in a cgroup of its own where
// one can be had), against the same run unsupervised, on a quiet machine and with four busy
// processes beside it. The two alternate, so that a change of load weighs on both alike; each
// figure is the median of its runs. A supervised run that did not go through the supervisor
// (the helper missing beside the program, say) fails the benchmark: it would measure nothing.
//
// And what a background job that writes without pause (`yes &`) costs this process: its
// processor time over a second of the event loop, in percent of one core.
#include "process/BackgroundJobs.h"
#include "process/OrphanReaper.h"
#include "process/ProcessRunner.h"
#include "process/ProcessSupervisor.h"
#include "process/TreeCgroup.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <vector>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The run's time in milliseconds; nothing when it did not run the way it was asked to.
std::optional<double> runTrue(bool supervised)
{
    ProcessSpec job;
    job.program = QStringLiteral("/bin/true");
    job.supervised = supervised;
    QElapsedTimer elapsed;
    elapsed.start();
    const ProcessOutcome outcome = runTask(ProcessRunner::run(job), 30000);
    const double took = double(elapsed.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(outcome);
    if (outcome.supervised != supervised || outcome.exitCode != 0 || outcome.crashed || outcome.timedOut)
        return std::nullopt;
    return took;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_SupervisedShortCommand(benchmark::State &state)
{
    if (ProcessSupervisor::program().isEmpty()) {
        state.SkipWithError("kestrune-supervise is missing beside the benchmark: nothing would be supervised");
        return;
    }
    // Busy processes beside the runs, one per argument's count.
    std::vector<std::unique_ptr<QProcess>> load;
    for (int i = 0; i < state.range(0); ++i) {
        load.push_back(std::make_unique<QProcess>());
        load.back()->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    }
    runTrue(true); // the supervisor's path found, pages warm
    std::vector<double> supervised;
    std::vector<double> unsupervised;
    for (auto _ : state) {
        const std::optional<double> with = runTrue(true);
        const std::optional<double> without = runTrue(false);
        if (!with || !without) {
            state.SkipWithError(with ? "an unsupervised run went through the supervisor"
                                     : "a supervised run did not go through the supervisor");
            return;
        }
        supervised.push_back(*with);
        unsupervised.push_back(*without);
    }
    // Medians: on a busy machine a few runs wait long for a processor, whichever way they ran.
    state.counters["supervised_ms"] = median(supervised);
    state.counters["unsupervised_ms"] = median(unsupervised);
    state.counters["added_ms"] = median(supervised) - median(unsupervised);
    state.counters["supervised_ratio"] = median(supervised) / median(unsupervised);
    state.counters["cgroups"] = TreeCgroup::isSetUp() ? 1 : 0;
    for (auto &busy : load)
        busy->kill();
    for (auto &busy : load)
        busy->waitForFinished();
}
BENCHMARK(BM_SupervisedShortCommand)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

double processorSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_BackgroundOutput(benchmark::State &state)
{
    ProcessSpec job;
    job.program = QStringLiteral("/bin/sh");
    job.arguments = {QStringLiteral("-c"), QStringLiteral("yes &")};
    const ProcessOutcome outcome = runTask(ProcessRunner::run(job), 30000);
    if (!outcome.backgroundRunning) {
        state.SkipWithError("the background job was not kept");
        return;
    }
    double percent = 0;
    for (auto _ : state) {
        const double before = processorSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        percent = 100.0 * (processorSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["cpu_percent"] = percent;
    BackgroundJobs::finishNow();
}
BENCHMARK(BM_BackgroundOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    OrphanReaper::install();
    TreeCgroup::setUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TreeCgroup::finishNow();
    return 0;
}
