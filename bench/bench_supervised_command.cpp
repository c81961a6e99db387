// What the supervisor adds to a short command: `true` run through the process runner as the
// shell tool and hooks run it (under kestrune-supervise), against the same run unsupervised.
// The two alternate, so that a change of load weighs on both alike; each figure is the median
// of its runs. A supervised run that did not go through the supervisor (the helper missing
// beside the program, say) fails the benchmark: it would measure nothing.
#include "process/ProcessRunner.h"
#include "process/ProcessSupervisor.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <optional>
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
}
BENCHMARK(BM_SupervisedShortCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
