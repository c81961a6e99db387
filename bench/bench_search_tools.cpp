// The grep and file_search tools against running /usr/bin/grep and /usr/bin/find directly, with
// the same arguments, on one generated tree of 20,000 files. The tools add a child-process
// runner, output capture and result formatting; the figures of interest are tool time / raw
// time ("ratio", wall time) and the same by processor time ("cpu_ratio": this process's and its
// children's), measured here with the two interleaved.

#include "core/CancellationToken.h"
#include "support/TestEnvironment.h"
#include "tools/FileSearchTool.h"
#include "tools/GrepTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace kestrune;

namespace {

constexpr int folderCount = 100;
constexpr int filesPerFolder = 200; // 20,000 files

QString g_root;

void generateTree(const QString &root)
{
    for (int folder = 0; folder < folderCount; ++folder) {
        const QString dir = root + QStringLiteral("/pkg%1/src").arg(folder);
        QDir().mkpath(dir);
        for (int index = 0; index < filesPerFolder; ++index) {
            QByteArray text;
            for (int line = 0; line < 30; ++line) {
                text += "line " + QByteArray::number(line) + " of file " + QByteArray::number(index)
                    + ": the quick brown fox jumps over the lazy dog";
                if (line == 7)
                    text += index % 10 == 0 ? " needle" : " common";
                text += '\n';
            }
            QFile file(dir + QStringLiteral("/file%1.%2").arg(index).arg(index % 4 == 0 ? "txt" : "cpp"));
            file.open(QIODevice::WriteOnly);
            file.write(text);
        }
    }
}

// Runs the program the plain way: spawn, read standard output to its end, wait.
size_t runRaw(const char *program, const QStringList &arguments)
{
    std::vector<QByteArray> storage;
    storage.push_back(program);
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Only counted: the cheapest a caller can be.
    size_t total = 0;
    char buffer[65536];
    ssize_t got = 0;
    while (spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) > 0)
        total += size_t(got);
    ::close(out[0]);
    int status = 0;
    if (spawned == 0)
        ::waitpid(pid, &status, 0);
    return total;
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time so far, user and system, of this process (all its threads) and of its children
// that have ended, in ms.
double processorMs()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage { };
        ::getrusage(who, &usage);
        for (const timeval &time : {usage.ru_utime, usage.ru_stime})
            total += double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
    }
    return total;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One round runs the tool and the raw program once each, alternating which goes first, so
// that the machine's load at the moment and the page cache weigh on both alike. The figure
// is the median of the rounds' tool/raw ratios; each round's time is both runs together.
void compareWithRaw(
    benchmark::State &state, Tool &tool, const QJsonObject &input, const char *program, const QStringList &arguments)
{
    std::vector<double> ratios;
    std::vector<double> toolTimes;
    std::vector<double> rawTimes;
    std::vector<double> cpuRatios;
    std::vector<double> toolCpuTimes;
    std::vector<double> rawCpuTimes;
    bool toolFirst = true;
    for (auto _ : state) {
        double toolMs = 0;
        double rawMs = 0;
        double toolCpuMs = 0;
        double rawCpuMs = 0;
        for (int half = 0; half < 2; ++half) {
            const Clock::time_point start = Clock::now();
            const double cpuStart = processorMs();
            if ((half == 0) == toolFirst) {
                const QString result = test::runTask(tool.execute(input, CancellationToken()), 60000);
                benchmark::DoNotOptimize(result.size());
                toolMs = millisecondsSince(start);
                toolCpuMs = processorMs() - cpuStart;
            } else {
                benchmark::DoNotOptimize(runRaw(program, arguments));
                rawMs = millisecondsSince(start);
                rawCpuMs = processorMs() - cpuStart;
            }
        }
        toolFirst = !toolFirst;
        state.SetIterationTime((toolMs + rawMs) / 1000.0);
        toolTimes.push_back(toolMs);
        rawTimes.push_back(rawMs);
        ratios.push_back(rawMs > 0 ? toolMs / rawMs : 0);
        toolCpuTimes.push_back(toolCpuMs);
        rawCpuTimes.push_back(rawCpuMs);
        cpuRatios.push_back(rawCpuMs > 0 ? toolCpuMs / rawCpuMs : 0);
    }
    state.counters["ratio"] = median(ratios);
    state.counters["tool_ms"] = median(toolTimes);
    state.counters["raw_ms"] = median(rawTimes);
    state.counters["cpu_ratio"] = median(cpuRatios);
    state.counters["tool_cpu_ms"] = median(toolCpuTimes);
    state.counters["raw_cpu_ms"] = median(rawCpuTimes);
}

const QString rarePattern = QStringLiteral("needle");
const QString commonPattern = QStringLiteral("fox jumps");

void BM_GrepToolVsRaw_2000Matches(benchmark::State &state)
{
    GrepTool tool(QStringLiteral("grep"), QString(), false);
    compareWithRaw(state, tool, {{"pattern", rarePattern}, {"path", g_root}}, "/usr/bin/grep",
        GrepTool::grepArguments(rarePattern, g_root, std::nullopt));
}
void BM_GrepToolVsRaw_600000Matches(benchmark::State &state)
{
    GrepTool tool(QStringLiteral("grep"), QString(), false);
    compareWithRaw(state, tool, {{"pattern", commonPattern}, {"path", g_root}}, "/usr/bin/grep",
        GrepTool::grepArguments(commonPattern, g_root, std::nullopt));
}
void BM_FileSearchToolVsRawFind(benchmark::State &state)
{
    FileSearchTool tool(QStringLiteral("file_search"), QString(), false);
    compareWithRaw(state, tool, {{"pattern", "*.txt"}, {"path", g_root}}, "/usr/bin/find",
        FileSearchTool::findArguments(g_root, 5, QStringLiteral("*.txt")));
}

} // namespace

BENCHMARK(BM_GrepToolVsRaw_2000Matches)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);
BENCHMARK(BM_GrepToolVsRaw_600000Matches)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);
BENCHMARK(BM_FileSearchToolVsRawFind)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_root = QDir(dir.path()).canonicalPath();
    generateTree(g_root);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
