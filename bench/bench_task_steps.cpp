// Recording agent events as task steps: each step is one insert and one run update, each its
// own write transaction, as in a real run.
#include "persistence/AppDatabase.h"
#include "persistence/TaskRunRecorder.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

void recordSteps(benchmark::State &state)
{
    QTemporaryDir dir;
    auto database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("bench.db")));
    TaskRunRecorder recorder(TaskRunStore(database), QStringLiteral("Benchmark run"), std::nullopt, std::nullopt);
    const QString input = QStringLiteral("{\"command\":\"ls -la /usr/share/doc\"}");
    const QString output = QString(QStringLiteral("drwxr-xr-x 2 root root 4096 Jan  1 00:00 doc\n")).repeated(20);
    qint64 i = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("toolu_%1").arg(i / 2);
        if (i % 2 == 0)
            recorder.record(AgentEvent::toolCall(QStringLiteral("shell_command"), id, input));
        else
            recorder.record(AgentEvent::toolResult(QStringLiteral("shell_command"), id, output, false));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["steps_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(recordSteps)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv)
{
    // Keep the user's settings and logs out of it.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
