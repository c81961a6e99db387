// What hooks add to one executor call: no hooks.json, a 20-entry hooks.json none of whose
// entries matches the tool (one read and decode before and after the tool, no child), and
// one matching `true` hook (a real shell child per call).
#include "agent/ToolExecutor.h"
#include "automation/HooksManager.h"
#include "process/OrphanReaper.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

void writeHooks(const QJsonArray &entries)
{
    QFile file(HooksManager::defaultPath());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(QJsonObject {{QStringLiteral("hooks"), entries}}).toJson());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

void runCalls(benchmark::State &state, const std::optional<QJsonArray> &hooks)
{
    TestEnvironment env;
    if (hooks)
        writeHooks(*hooks);
    installToolHooks(std::make_shared<HooksManager>());
    auto tool = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("found"));
    const ToolExecutor executor(ToolRegistry({tool}));
    for (auto _ : state) {
        const ToolResult result
            = runTask(executor.execute(QStringLiteral("grep"), QStringLiteral("t"), QStringLiteral("{}"), 60));
        benchmark::DoNotOptimize(result);
        if (result.isError)
            state.SkipWithError("the call failed");
    }
    installToolHooks(nullptr);
}

void BM_ExecutorCallWithoutHooksFile(benchmark::State &state)
{
    runCalls(state, std::nullopt);
}
BENCHMARK(BM_ExecutorCallWithoutHooksFile)->Unit(benchmark::kMicrosecond);

void BM_ExecutorCallWithTwentyHooksMatchingNothing(benchmark::State &state)
{
    QJsonArray entries;
    for (int i = 0; i < 20; ++i)
        entries.append(QJsonObject {{"event", i % 2 ? "preToolUse" : "postToolUse"},
            {"toolName", QStringLiteral("other_tool_%1").arg(i)},
            {"command", QStringLiteral("echo '{\"abort\":true}' # entry %1").arg(i)}, {"timeout", 5}});
    runCalls(state, entries);
}
BENCHMARK(BM_ExecutorCallWithTwentyHooksMatchingNothing)->Unit(benchmark::kMicrosecond);

void BM_ExecutorCallWithOneMatchingTrueHook(benchmark::State &state)
{
    runCalls(state, QJsonArray {QJsonObject {{"event", "preToolUse"}, {"command", "true"}}});
}
BENCHMARK(BM_ExecutorCallWithOneMatchingTrueHook)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // As the application runs its children: a child subreaper from launch.
    OrphanReaper::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
