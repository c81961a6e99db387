// One health-check run while every key look-up and the host resolution each take 100 ms: the
// probes run side by side, so a run takes about 100 ms instead of the sum. Target: under
// 120 ms, where the two key look-ups and the resolution one after another take over 300 ms.
// Twenty callers arriving during a run share it: one run, the same wall time.
#include "automation/HealthChecker.h"
#include "automation/SelfHealEngine.h"
#include "core/AsyncStream.h"
#include "core/Delay.h"
#include "support/HealthProbes.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace kestrune;
using namespace kestrune::test;

namespace {

constexpr int kDelayMs = 100;

// Answers every name with a documentation address after 100 ms.
class SlowResolver : public HostResolver {
public:
    QCoro::Task<QList<QHostAddress>> resolve(QString host, CancellationToken cancel) override
    {
        QCoro::Task<bool> wait = Delay::sleep(std::chrono::milliseconds(kDelayMs), cancel);
        co_await std::move(wait);
        co_return QList<QHostAddress> {QHostAddress(QStringLiteral("192.0.2.1"))};
    }
};

// A healthy application folder whose slow parts are the keyring and the resolver.
struct Setup {
    HealthProbes probes;
    HealthChecker::Environment environment;

    Setup()
    {
        const QString folder = AppConstants::appSupportDirectory();
        writeFile(folder + QStringLiteral("/kestrune.db"), QByteArray(4096, 'x'));
        writeFile(folder + QStringLiteral("/memory.md"), "# Notes\nremember this");
        probes.keys.insert(QStringLiteral("anthropic_api_key"), QStringLiteral("sk-bench"));
        probes.inputs.browser.daemonRunning = true;
        probes.keyDelayMs = kDelayMs;
        environment = probes.environment(std::make_shared<SlowResolver>());
    }
};

void healthRun(benchmark::State &state)
{
    Setup setup;
    for (auto _ : state) {
        const HealthChecker::HealthReport report = runTask(HealthChecker::run(setup.environment));
        if (HealthChecker::hasIssues(report))
            state.SkipWithError(qPrintable(HealthChecker::summary(report)));
    }
    state.counters["key_lookups_per_run"]
        = double(setup.probes.keyLookups.loadRelaxed()) / double(std::max<int64_t>(state.iterations(), 1));
}

// The same two key look-ups and the resolution one after another, for comparison.
QCoro::Task<bool> inSeries(HealthChecker::Environment environment)
{
    const bool anthropic = environment.loadKey(QStringLiteral("anthropic_api_key")).has_value();
    const bool openai = environment.loadKey(QStringLiteral("openai_api_key")).has_value();
    QCoro::Task<bool> resolving = HealthChecker::canResolveHost(
        QStringLiteral("api.anthropic.com"), environment.resolver, environment.resolveTimeout);
    const bool resolved = co_await std::move(resolving);
    co_return anthropic && !openai && resolved;
}

void probesInSeries(benchmark::State &state)
{
    Setup setup;
    for (auto _ : state) {
        if (!runTask(inSeries(setup.environment)))
            state.SkipWithError("unexpected probe answers");
    }
}

void twentyCallersDuringARun(benchmark::State &state)
{
    Setup setup;
    SelfHealEngine::Environment environment;
    environment.health = setup.environment;
    environment.database = [] { return std::shared_ptr<AppDatabase>(); };
    SelfHealEngine::setEnvironment(environment);
    int runs = 0;
    for (auto _ : state) {
        const int before = SelfHealEngine::runCount();
        std::vector<QCoro::Task<HealthChecker::HealthReport>> callers;
        for (int i = 0; i < 20; ++i)
            callers.push_back(SelfHealEngine::checkAndRepair());
        for (QCoro::Task<HealthChecker::HealthReport> &caller : callers)
            runTask(std::move(caller));
        runs += SelfHealEngine::runCount() - before;
    }
    state.counters["runs_per_20_callers"] = double(runs) / double(std::max<int64_t>(state.iterations(), 1));
}

} // namespace

BENCHMARK(healthRun)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(probesInSeries)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(twentyCallersDuringARun)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestEnvironment environment;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
