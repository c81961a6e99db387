// What the MCP client adds on top of the pipe: the connect (launch, initialize, tools/list)
// and an echo round trip against the npm reference server, each interleaved with a raw-pipe
// client doing the same exchange, so Node's own start and reply times cancel out. Then 4 and
// 15 MiB responses from the fake server: time per MiB and the longest main-thread stall.
#include "mcp/MCPManager.h"
#include "mcp/MCPStdioClient.h"
#include "process/OrphanReaper.h"
#include "support/MCPTestServers.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Takes a copy, so sorting leaves the caller's samples in order. With an even count it returns the
// upper of the two middle values, index 1,000 of 2,000 samples, and with no samples 0.
double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

// Processor time of the calling thread alone: waiting for a child process or being scheduled out
// does not advance it.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The least a client can do: blocking writes and reads of whole lines on the same pipes.
class RawClient {
public:
    RawClient()
    {
        m_process.setProgram(QStringLiteral("node"));
        m_process.setArguments(MCPTestServers::everything());
        // What the server logs is discarded, so QProcess does not have to read and buffer it
        // during the measured exchange.
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        m_process.waitForStarted();
    }
    ~RawClient()
    {
        // Waits after the kill so that the child has ended before the QProcess member is
        // destroyed.
        m_process.kill();
        m_process.waitForFinished();
    }
    // Sends one JSON-RPC line and blocks until its reply arrives. Lines in between are dropped, so
    // only one request may be outstanding at a time. The reply is found by its text, which must
    // hold the id without a blank, as in "id":3; a line with a "method" is the server's own
    // request or notification.
    QByteArray request(int id, const QByteArray &method, const QByteArray &params)
    {
        m_process.write("{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id) + ",\"method\":\"" + method
            + "\",\"params\":" + params + "}\n");
        const QByteArray idText = "\"id\":" + QByteArray::number(id);
        for (;;) {
            // waitForReadyRead returns for any piece of output, which may be only part of a line,
            // so it is repeated until a whole line is buffered.
            while (!m_process.canReadLine())
                m_process.waitForReadyRead(-1);
            const QByteArray line = m_process.readLine();
            if (line.contains(idText) && !line.contains("\"method\""))
                return line;
        }
    }
    // A notification has no id and gets no reply, so this only queues the line; the wait in the
    // next request sends it along.
    void notify(const QByteArray &method) { m_process.write("{\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\"}\n"); }
    // The MCP handshake in its required order: the initialized notification may go out only after
    // the reply to initialize. It uses up ids 1 and 2, so later requests start at 3.
    void connect()
    {
        request(1, "initialize",
            "{\"protocolVersion\":\"2024-11-05\",\"capabilities\":{},\"clientInfo\":{\"name\":\"raw\",\"version\":"
            "\"1\"}}");
        notify("notifications/initialized");
        request(2, "tools/list", "{}");
    }

private:
    QProcess m_process;
};

double connectOursMs()
{
    QElapsedTimer timer;
    timer.start();
    MCPStdioClient client(QStringLiteral("everything"), QStringLiteral("node"), MCPTestServers::everything());
    runTask(client.connect());
    // Read before disconnect(), so that shutting the server down is not counted.
    const double elapsed = timer.nsecsElapsed() / 1e6;
    client.disconnect();
    return elapsed;
}

double connectRawMs()
{
    QElapsedTimer timer;
    timer.start();
    RawClient raw;
    raw.connect();
    // The value is computed before `raw` is destroyed, so the kill and the wait in its destructor
    // stay out of the time.
    return timer.nsecsElapsed() / 1e6;
}

void BM_ConnectAgainstRaw(benchmark::State &state)
{
    TestEnvironment env;
    std::vector<double> ours, raw;
    for (auto _ : state) {
        // Alternating the two clients spreads slow changes in machine load over both. With 15
        // samples each, the median is the eighth smallest, so a few slow launches do not move it.
        for (int i = 0; i < 15; ++i) {
            ours.push_back(connectOursMs());
            raw.push_back(connectRawMs());
        }
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["raw_ms"] = median(raw);
    state.counters["added_ms"] = median(ours) - median(raw);
}

void BM_EchoAgainstRaw(benchmark::State &state)
{
    TestEnvironment env;
    MCPStdioClient client(QStringLiteral("everything"), QStringLiteral("node"), MCPTestServers::everything());
    runTask(client.connect());
    RawClient raw;
    raw.connect();
    const QJsonObject arguments {{QStringLiteral("message"), QStringLiteral("ping")}};
    // Ready-made text, so the raw side spends no time on building JSON; our side's time includes
    // whatever callTool does with its arguments and the reply.
    const QByteArray rawParams = "{\"name\":\"echo\",\"arguments\":{\"message\":\"ping\"}}";
    std::vector<double> oursUs, rawUs;
    int id = 3;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(runTask(client.callTool(QStringLiteral("echo"), arguments)));
            oursUs.push_back(timer.nsecsElapsed() / 1e3);
            // Restarted after the sample is stored, so a growing vector is charged to neither
            // client.
            timer.restart();
            benchmark::DoNotOptimize(raw.request(id++, "tools/call", rawParams));
            rawUs.push_back(timer.nsecsElapsed() / 1e3);
        }
    }
    state.counters["ours_us"] = median(oursUs);
    state.counters["raw_us"] = median(rawUs);
    state.counters["added_us"] = median(oursUs) - median(rawUs);
    client.disconnect();
}

void BM_LargeResponse(benchmark::State &state)
{
    TestEnvironment env;
    MCPStdioClient client(
        QStringLiteral("fake"), QStringLiteral("node"), MCPTestServers::fake(QStringLiteral("plain")));
    runTask(client.connect());
    const QJsonObject arguments {{QStringLiteral("mebibytes"), double(state.range(0))}};
    double longestGapMs = 0;
    double longestBusyMs = 0;
    for (auto _ : state) {
        // A timer that should fire every millisecond. The longest wall-clock gap between its
        // ticks includes time the machine gave to other processes; the main thread's own CPU
        // time between ticks is the work that held the event loop up.
        QElapsedTimer sinceTick;
        sinceTick.start();
        // Both baselines are taken just before the ticker starts, so the first tick measures from
        // here and not from the iteration before.
        double busyAtTick = threadCpuMs();
        QTimer ticker;
        ticker.setInterval(1);
        // Ticks come only when the event loop gets to run. If one handler computes for 30 ms, the
        // next tick sees a gap and a busy time of about 30 ms; if the machine ran other processes
        // instead, the gap is the same but the busy time stays near 0. Both maxima carry over from
        // one iteration to the next.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGapMs = std::max(longestGapMs, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
            const double busy = threadCpuMs();
            longestBusyMs = std::max(longestBusyMs, busy - busyAtTick);
            busyAtTick = busy;
        });
        ticker.start();
        benchmark::DoNotOptimize(runTask(client.callTool(QStringLiteral("large"), arguments), 120000));
        ticker.stop();
    }
    state.counters["longest_gap_ms"] = longestGapMs;
    state.counters["longest_main_busy_ms"] = longestBusyMs;
    // The rate is MiB times iterations over elapsed time, and kInvert turns it into seconds per
    // MiB: five responses of 4 MiB in 2 s are 10 MiB/s, shown as 0.1 s.
    state.counters["per_MiB"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    client.disconnect();
}

// The tool list handed to every agent run: 200 tools of two servers, a quarter of whose names
// need sanitising.
void BM_AllTools(benchmark::State &state)
{
    TestEnvironment env;
    QJsonObject servers;
    for (const QString &server : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
        QStringList args = MCPTestServers::fake(QStringLiteral("named"));
        // Every fourth name, from tool.0 to tool.96, has a dot: 25 of each server's 100. Both
        // servers offer the same names.
        for (int i = 0; i < 100; ++i)
            args.append(i % 4 ? QStringLiteral("tool_%1").arg(i) : QStringLiteral("tool.%1").arg(i));
        servers.insert(server,
            QJsonObject {{QStringLiteral("command"), QStringLiteral("node")},
                {QStringLiteral("args"), QJsonArray::fromStringList(args)}});
    }
    const QString config = env.root() + QStringLiteral("/mcp.json");
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(QJsonObject {{QStringLiteral("mcpServers"), servers}}).toJson());
    // Closing writes out the buffered bytes, so the manager finds the complete configuration.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    MCPManager manager(config);
    runTask(manager.connectAll(), 60000);
    qsizetype count = 0;
    // The servers are launched and connected before the loop, so only building the list is timed.
    for (auto _ : state) {
        const QList<ToolPtr> tools = manager.allTools();
        count = tools.size();
        benchmark::DoNotOptimize(tools.data());
    }
    // A server that failed to connect would give a shorter list and a time that looks too good, so
    // such a run is reported as an error.
    if (count != 200)
        state.SkipWithError("the servers did not offer 200 tools");
    manager.disconnectAll();
}

} // namespace

BENCHMARK(BM_AllTools)->Unit(benchmark::kMicrosecond);
// One iteration is enough because the body repeats the exchange itself; the reported time covers
// the whole batch of both clients, and the counters hold the result per exchange. Real time is
// used because much of the work happens in the child process.
BENCHMARK(BM_ConnectAgainstRaw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EchoAgainstRaw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeResponse)->Arg(4)->Arg(15)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // As the application runs its children: a child subreaper from launch.
    OrphanReaper::install();
    benchmark::Initialize(&argc, argv);
    // Checked once before any benchmark runs, so a missing npm server ends the program with status
    // 1, even when the filter selects only benchmarks that use the fake server.
    if (!MCPTestServers::missingNpmServers().isEmpty()) {
        qWarning("%s", qPrintable(MCPTestServers::missingNpmServers()));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
