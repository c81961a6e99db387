// What the supervisor adds to a short command: `true` run through the process runner as the
// shell tool and hooks run it (under kestrune-supervise), against the same run unsupervised.
// The two alternate, so that a change of load weighs on both alike; each figure is the median
// of its runs.
#include "support/TestEnvironment.h"
#include "tools/ProcessRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

using namespace kestrune;
using namespace kestrune::test;

namespace {

double runTrue(bool supervised)
{
    ProcessSpec job;
    job.program = QStringLiteral("/bin/true");
    job.supervised = supervised;
    QElapsedTimer elapsed;
    elapsed.start();
    const ProcessOutcome outcome = runTask(ProcessRunner::run(job), 30000);
    benchmark::DoNotOptimize(outcome);
    return double(elapsed.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_SupervisedShortCommand(benchmark::State &state)
{
    runTrue(true); // the supervisor's path found, pages warm
    std::vector<double> supervised;
    std::vector<double> unsupervised;
    for (auto _ : state) {
        supervised.push_back(runTrue(true));
        unsupervised.push_back(runTrue(false));
    }
    // Medians: on a busy machine a few runs wait long for a processor, whichever way they ran.
    state.counters["supervised_ms"] = median(supervised);
    state.counters["unsupervised_ms"] = median(unsupervised);
    state.counters["added_ms"] = median(supervised) - median(unsupervised);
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
