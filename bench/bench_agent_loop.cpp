// The agent loop's own cost per step: a 1,000-step run against a scripted provider that
// answers at once and a tool that does nothing, so what is measured is the loop itself
// (events, working messages, settings reads, approval rule, executor race, boundary checks).
#include "agent/AgentRuntime.h"
#include "core/UserSettings.h"
#include "persistence/MemoryStore.h"
#include "support/ScriptedProvider.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <benchmark/benchmark.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

constexpr int kSteps = 1000;

QCoro::Task<int> drain(AsyncStream<AgentEvent> events)
{
    int count = 0;
    while (co_await events.next())
        ++count;
    co_return count;
}

void BM_AgentLoopSteps(benchmark::State &state)
{
    TestEnvironment env;
    UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 3); // no approvals, no step limit
    auto noop = ScriptedTool::returning(QStringLiteral("noop"), QStringLiteral("ok"));
    const QUuid session = QUuid::createUuid();
    const QList<Message> messages {Message::text(session, MessageRole::User, QStringLiteral("Do it"))};

    for (auto _ : state) {
        auto provider = std::make_shared<ScriptedProvider>();
        provider->setRecordRequests(false);
        provider->setResponder([](const ScriptedRequest &, int index) {
            if (index >= kSteps - 1)
                return ScriptedReply::text(QStringLiteral("Done."), {1, 1});
            return ScriptedReply::toolUse(QStringLiteral("noop"), QStringLiteral("{}"), QStringLiteral("t"), {1, 1});
        });
        AgentRuntime runtime {ToolExecutor(ToolRegistry({noop}))};
        const int events = runTask(
            drain(runtime.run(messages, QStringLiteral("system"), provider, QStringLiteral("m"), session, false)),
            600000);
        QCoreApplication::processEvents(); // the reflexion
        benchmark::DoNotOptimize(events);
        if (provider->requestCount() != kSteps)
            state.SkipWithError("the run did not make 1,000 requests");

        state.PauseTiming();
        QDir(MemoryStore::directory()).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["per_step"]
        = benchmark::Counter(kSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AgentLoopSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
