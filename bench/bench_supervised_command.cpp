// What the supervisor adds to a short command: `true` run through the process runner as the
// shell tool and hooks run it (under kestrune-supervise), against the same run unsupervised.
// The two alternate, so that a change of load weighs on both alike.
#include "support/TestEnvironment.h"
#include "tools/ProcessRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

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

void BM_SupervisedShortCommand(benchmark::State &state)
{
    runTrue(true); // the supervisor's path found, pages warm
    double supervised = 0;
    double unsupervised = 0;
    for (auto _ : state) {
        supervised += runTrue(true);
        unsupervised += runTrue(false);
    }
    const double runs = double(state.iterations());
    state.counters["supervised_ms"] = supervised / runs;
    state.counters["unsupervised_ms"] = unsupervised / runs;
    state.counters["added_ms"] = (supervised - unsupervised) / runs;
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
