#pragma once

// A case that times one run of its own per repetition (a launch, a process started and ended):
// its time given with SetIterationTime, reported in ms as the repetitions' aggregates.
#include <benchmark/benchmark.h>

namespace kestrune::bench {

template <int Repetitions> void repeatedRuns(benchmark::internal::Benchmark *b)
{
    b->UseManualTime()
        ->Iterations(1)
        ->Repetitions(Repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
}

} // namespace kestrune::bench
