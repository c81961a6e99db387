#include "core/Delay.h"
#include "mcp/MCPStdioClient.h"
#include "process/ProcessTree.h"
#include "support/ChildProcessProbe.h"
#include "support/ChildProcessTool.h"
#include "support/MCPTestClient.h"
#include "support/MCPTestServers.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <iostream>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

namespace {

// Runs this program again as parentHelper() in the given mode.
void startHelper(QProcess &helper, const QString &mode, const QString &daemonMarker = {})
{
    helper.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRUNE_MCP_PARENT_HELPER"), mode);
    environment.insert(QStringLiteral("KESTRUNE_MCP_DAEMON_MARKER"), daemonMarker);
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start();
}

// The fake server in `mode`, started through a shell that first starts a daemon marked with
// `marker` (out of the server's group, deaf to SIGTERM and to the end of its input).
std::unique_ptr<MCPStdioClient> daemonisingClient(const QString &mode, const QString &marker)
{
    QStringList shell {QStringLiteral("-c"),
        ChildProcessProbe::stubbornDaemonCommand(marker) + QStringLiteral("; exec node \"$@\""), QStringLiteral("sh")};
    shell += MCPTestServers::fake(mode);
    return std::make_unique<MCPStdioClient>(
        QStringLiteral("daemonising"), QStringLiteral("sh"), shell, std::nullopt, 30s);
}

void killDaemons(const QString &marker)
{
    for (qint64 pid : ChildProcessProbe::stubbornDaemons(marker))
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace

// A server's processes end with its client: at a disconnect, after a connect that failed, with
// a killed parent, and when the server itself is killed during a call.
class TstMCPServerLifetime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        if (QString why = MCPTestServers::missingNode(); !why.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, why);
        QVERIFY2(MCPTestServers::missingNpmServers().isEmpty(), qPrintable(MCPTestServers::missingNpmServers()));
    }
    void cleanup()
    {
        Delay::setScale(1.0);
        m_env.reset();
    }

    void disconnectEndsTheWholeGroup_data()
    {
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QString>("firstCall");
        QTest::newRow("ignores the end of its input")
            << MCPTestServers::everything() << QStringLiteral("toggle-simulated-logging");
        QTest::newRow("ignores SIGTERM") << MCPTestServers::fake(QStringLiteral("ignore-term"))
                                         << QStringLiteral("echo");
    }
    void disconnectEndsTheWholeGroup()
    {
        QFETCH(QStringList, server);
        QFETCH(QString, firstCall);
        auto client = makeClient(server);
        runTask(client->connect());
        runTask(client->callTool(firstCall, {}));
        // Only the 2 s grace before the kill is shortened, not the server's time to start.
        Delay::setScale(0.25);
        const qint64 group = client->processGroup();
        QVERIFY(ChildProcessProbe::groupIsAlive(group));
        client->disconnect();
        QVERIFY(!client->isConnected());
        QVERIFY(client->tools().isEmpty());
        QCOMPARE(errorOf(client->callTool(QStringLiteral("echo"), {})), QStringLiteral("MCP server disconnected"));
        QVERIFY(waitUntil([group] { return !ChildProcessProbe::groupIsAlive(group); }, 5000));
        // The end of the output after a disconnect is not reported.
        QCOMPARE(MCPTestServers::logLines(QStringLiteral("stdout closed")).size(), 0);
    }

    // The daemon a server started ends with the server's stop: after a disconnect, and after
    // a connect that failed and was disconnected (as the manager does), within the grace.
    void stopsEndTheServersDaemons_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("disconnect") << QStringLiteral("plain");
        QTest::newRow("failed connect") << QStringLiteral("silent");
    }
    void stopsEndTheServersDaemons()
    {
        QFETCH(QString, mode);
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] { killDaemons(marker); });
        auto client = daemonisingClient(mode, marker);
        if (mode == QLatin1String("silent")) {
            client->setRequestTimeout(1s);
            QCOMPARE(errorOf(client->connect()), QStringLiteral("MCP request timed out (initialize) after 1s"));
        } else {
            runTask(client->connect());
        }
        QCOMPARE(ChildProcessProbe::stubbornDaemons(marker).size(), 1);
        Delay::setScale(0.25);
        client->disconnect();
        const int graceMs = int(Delay::scaled(MCPStdioClient::killGrace).count());
        QVERIFY(waitUntil([&] { return ChildProcessProbe::stubbornDaemons(marker).isEmpty(); }, graceMs + 2000));
    }

    void serverDiesWithAKilledParent()
    {
        QProcess parent;
        startHelper(parent, QStringLiteral("wait"));
        QVERIFY(parent.waitForStarted());
        QVERIFY(waitUntil([&parent] { return parent.canReadLine(); }, 15000));
        const qint64 group = parent.readLine().trimmed().toLongLong();
        QVERIFY(group > 0);
        QVERIFY(ChildProcessProbe::groupIsAlive(group));
        ::kill(pid_t(parent.processId()), SIGKILL);
        QVERIFY(parent.waitForFinished());
        QVERIFY(waitUntil([group] { return !ChildProcessProbe::groupIsAlive(group); }, 5000));
    }

    // The server leaves a process in its group and a daemon outside it, both deaf to SIGTERM;
    // the program ends right after the disconnect, before the grace is over.
    void serverStoppedJustBeforeTheExitDoesNotOutliveIt()
    {
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto daemons = qScopeGuard([&] { killDaemons(marker); });
        QProcess parent;
        startHelper(parent, QStringLiteral("disconnect-and-exit"), marker);
        QVERIFY(parent.waitForFinished(::kestrune::test::scaledTimeout(30000)));
        QCOMPARE(parent.exitCode(), 0);
        const qint64 group = parent.readLine().trimmed().toLongLong();
        QVERIFY(group > 0);
        const auto killLeftovers = qScopeGuard([group] { ProcessTree::signal(group, SIGKILL); });
        QVERIFY(waitUntil([group] { return !ChildProcessProbe::groupIsAlive(group); }, 1000));
        QCOMPARE(ChildProcessProbe::stubbornDaemons(marker), QList<qint64>());
    }

    // Killed during a call, the server takes its children with it, even one that ignores
    // SIGTERM and holds the output open.
    void serverKilledMidCallTakesItsChildren()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("plain")));
        runTask(client->connect());
        const QJsonObject spawned
            = QJsonDocument::fromJson(runTask(client->callTool(QStringLiteral("spawn"), {})).toUtf8()).object();
        const qint64 server = spawned.value(QLatin1String("server")).toInteger();
        const qint64 child = spawned.value(QLatin1String("child")).toInteger();
        QVERIFY(server > 0 && child > 0);
        const auto killLeftovers = qScopeGuard([child] { ::kill(pid_t(child), SIGKILL); });
        auto hanging = client->callTool(QStringLiteral("hang"), {});
        ::kill(pid_t(server), SIGKILL);
        QCOMPARE(errorOf(std::move(hanging)), QStringLiteral("MCP server disconnected"));
        QVERIFY(waitUntil([child] { return !ChildProcessProbe::isAlive(child); }, 15000));
        QVERIFY(waitUntil([&client] { return !ChildProcessProbe::groupIsAlive(client->processGroup()); }, 15000));
    }

private:
    std::optional<TestEnvironment> m_env;
};

// Run as a child of the test: starts a server and says its process group. Then it waits to be
// killed, or disconnects the server and ends at once.
static int parentHelper()
{
    if (qgetenv("KESTRUNE_MCP_PARENT_HELPER") == "disconnect-and-exit") {
        const QString daemon
            = ChildProcessProbe::stubbornDaemonCommand(qEnvironmentVariable("KESTRUNE_MCP_DAEMON_MARKER"));
        QStringList shell {QStringLiteral("-c"),
            QStringLiteral("(trap '' TERM; exec sleep 300 >/dev/null 2>&1) & ") + daemon
                + QStringLiteral("; exec node \"$@\""),
            QStringLiteral("sh")};
        shell += MCPTestServers::fake(QStringLiteral("plain"));
        MCPStdioClient client(QStringLiteral("stubborn"), QStringLiteral("sh"), shell, std::nullopt, 30s);
        runTask(client.connect());
        std::cout << client.processGroup() << std::endl;
        client.disconnect();
        return 0;
    }
    auto client = makeClient(MCPTestServers::everything());
    runTask(client->connect());
    std::cout << client->processGroup() << std::endl;
    return QCoreApplication::exec();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("KESTRUNE_MCP_PARENT_HELPER"))
        return parentHelper();
    TstMCPServerLifetime test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MCPServerLifetime.moc"
