#include "agent/AgentRuntime.h"
#include "agent/ToolExecutor.h"
#include "agent/ToolRegistry.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"
#include "mcp/MCPManager.h"
#include "mcp/MCPStdioClient.h"
#include "mcp/MCPToolWrapper.h"
#include "process/OrphanReaper.h"
#include "support/ChildProcessProbe.h"
#include "support/EventCollector.h"
#include "support/MCPTestServers.h"
#include "support/MachineOffers.h"
#include "support/ParentHelper.h"
#include "support/ScriptedProvider.h"
#include "support/SecretCorpus.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <iostream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

#define SKIP_WITHOUT_NODE()                                                                                            \
    do {                                                                                                               \
        if (const QString why = MCPTestServers::missingNode(); !why.isEmpty())                                         \
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, why);                                                   \
        QVERIFY2(MCPTestServers::missingNpmServers().isEmpty(), qPrintable(MCPTestServers::missingNpmServers()));      \
    } while (false)

namespace {

// Every server a test starts carries this variable, so the processes it leaves can be found.
const QString markerName = ParentHelper::markerName;

QList<qint64> processesWithMarker(const QString &marker)
{
    return ChildProcessProbe::processesWith(markerName, marker);
}

QJsonObject server(const QString &command, const QStringList &args, const QString &marker)
{
    return {{QStringLiteral("command"), command}, {QStringLiteral("args"), QJsonArray::fromStringList(args)},
        {QStringLiteral("env"), QJsonObject {{markerName, marker}}}};
}

QJsonObject nodeServer(const QStringList &args, const QString &marker)
{
    return server(QStringLiteral("node"), args, marker);
}

// A node server started through a shell that first starts a daemon of its own, out of the
// server's group and deaf to SIGTERM and to the end of its input.
QJsonObject daemonisingServer(const QStringList &args, const QString &marker)
{
    const QStringList shell {QStringLiteral("-c"),
        ChildProcessProbe::stubbornDaemonCommand(marker) + QStringLiteral("; exec node \"$@\""), QStringLiteral("sh")};
    return server(QStringLiteral("sh"), shell + args, marker);
}

QByteArray configText(const QJsonObject &servers)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("mcpServers"), servers}}).toJson(QJsonDocument::Compact);
}

ToolPtr toolNamed(const QList<ToolPtr> &tools, const QString &name)
{
    for (const ToolPtr &tool : tools) {
        if (tool->name() == name)
            return tool;
    }
    return nullptr;
}

} // namespace

// The manager over a real mcp.json: real servers from npm and the fake server, the names the
// model is offered, the untrusted marking of results and the servers' ends at quit.
class TstMCPManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Kestrune as a child subreaper, as the application makes itself at launch: what a tree that
    // stops or kills its own supervisor leaves is ended here.
    void initTestCase() { QVERIFY(OrphanReaper::install()); }

    void init()
    {
        m_env.emplace();
        m_marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(m_env->appSupport());
        ::chmod(QFile::encodeName(m_env->appSupport()).constData(), 0700);
        m_config = m_env->appSupport() + QStringLiteral("/mcp.json");
    }
    void cleanup()
    {
        Delay::setScale(1.0);
        // Nothing a test started may outlive it.
        QVERIFY(waitUntil([this] { return processesWithMarker(m_marker).isEmpty(); }, 5000));
        m_env.reset();
    }

    void connectsTheConfiguredServers()
    {
        SKIP_WITHOUT_NODE();
        QTemporaryDir root;
        MCPTestServers::writeFile(m_config,
            configText({{"everything", nodeServer(MCPTestServers::everything(), m_marker)},
                {"filesystem", nodeServer(MCPTestServers::filesystem(root.path()), m_marker)},
                {"gone", server(QStringLiteral("/nonexistent/mcp-server"), {}, m_marker)}}));
        MCPManager manager(m_config);
        runTask(manager.connectAll(), 60000);
        const QList<ToolPtr> tools = manager.allTools();
        QCOMPARE(tools.size(), 13 + 14);
        QVERIFY(toolNamed(tools, QStringLiteral("mcp_everything_echo")));
        QVERIFY(toolNamed(tools, QStringLiteral("mcp_filesystem_read_text_file")));
        QVERIFY(toolNamed(tools, QStringLiteral("mcp_everything_get-sum"))->requiresConfirmation());
        QElapsedTimer elapsed;
        elapsed.start();
        manager.disconnectAll();
        QVERIFY(elapsed.elapsed() < 2000);
        QVERIFY(manager.allTools().isEmpty());
        QCOMPARE(MCPTestServers::managerLines(),
            (QStringList {"[INFO] [MCPManager] Connected to MCP server 'everything' — 13 tools",
                "[INFO] [MCPManager] Connected to MCP server 'filesystem' — 14 tools",
                "[ERROR] [MCPManager] Refusing to launch MCP server 'gone': Absolute-path command does not exist or is "
                "not executable: /nonexistent/mcp-server",
                "[INFO] [MCPManager] Disconnected MCP server 'everything'",
                "[INFO] [MCPManager] Disconnected MCP server 'filesystem'"}));
    }

    void failedServersAreLoggedAndStopped()
    {
        SKIP_WITHOUT_NODE();
        MCPTestServers::writeFile(m_config,
            configText({{"ghost", server(QStringLiteral("kestrune-no-such-server"), {}, m_marker)},
                {"mute", daemonisingServer(MCPTestServers::fake(QStringLiteral("silent")), m_marker)},
                {"crashing", nodeServer(MCPTestServers::fake(QStringLiteral("stderr-exit")), m_marker)}}));
        Delay::setScale(0.1); // the 30 s time-out of the silent server's initialize
        MCPManager manager(m_config);
        runTask(manager.connectAll(), 30000);
        QVERIFY(manager.allTools().isEmpty());
        const QStringList lines = MCPTestServers::managerLines();
        QCOMPARE(lines.size(), 5);
        QCOMPARE(
            lines.at(0), "[ERROR] [MCPManager] Failed to connect to MCP server 'crashing': MCP server disconnected");
        QCOMPARE(lines.at(1),
            "[WARN] [MCPManager] MCP server 'crashing' stderr: fake-server: first words | fake-server: cannot open the "
            "database");
        QCOMPARE(lines.at(2), "[ERROR] [MCPManager] Failed to connect to MCP server 'ghost': MCP server disconnected");
        QVERIFY2(lines.at(3).startsWith("[WARN] [MCPManager] MCP server 'ghost' stderr: ")
                && lines.at(3).contains("kestrune-no-such-server") && lines.at(3).contains("No such file or directory"),
            qPrintable(lines.at(3)));
        QCOMPARE(lines.at(4),
            "[ERROR] [MCPManager] Failed to connect to MCP server 'mute': MCP request timed out (initialize) after "
            "30s");
        // The silent server's tree, its daemon included, is stopped: the cleanup checks.
    }

    // A server that prints a private key, or a secret among its progress lines, on its standard
    // error and exits: its lines are scrubbed as one block, and each alone, before they are
    // joined into the one record of its stderr.
    void aKeyOnAServersStandardErrorIsNotLogged()
    {
        const QList<SecretShape> keys = printedKeys() + lastLinesAmongProgress();
        QJsonObject servers;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString script = QStringLiteral("printf '%s' \"$1\" >&2; exit 1");
            servers.insert(QStringLiteral("printer%1").arg(i),
                server(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), keys.at(i).text},
                    m_marker));
        }
        MCPTestServers::writeFile(m_config, configText(servers));
        MCPManager manager(m_config);
        runTask(manager.connectAll(), 30000);
        DiagnosticLogger::flush();
        QFile written(DiagnosticLogger::logFilePath());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QStringList records = QString::fromUtf8(written.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QStringList stderrRecords = records.filter(QStringLiteral("MCP server 'printer%1' stderr: ").arg(i));
            QCOMPARE(stderrRecords.size(), 1);
            for (const QString &secret : keys.at(i).secrets)
                QVERIFY2(!stderrRecords.first().contains(secret),
                    qPrintable(keys.at(i).name + QStringLiteral(": ") + stderrRecords.first()));
            QVERIFY2(stderrRecords.first().contains(QStringLiteral("[redacted]"))
                    && stderrRecords.first().contains(QStringLiteral(" | server exiting")),
                qPrintable(stderrRecords.first()));
            for (const QString &kept : keys.at(i).kept)
                QVERIFY2(stderrRecords.first().contains(kept), qPrintable(stderrRecords.first()));
        }
    }

    void offersNamesProvidersAccept()
    {
        SKIP_WITHOUT_NODE();
        MCPTestServers::writeFile(m_config,
            configText({{"my files", nodeServer(MCPTestServers::fake(QStringLiteral("plain")), m_marker)},
                {"a_b", nodeServer(MCPTestServers::fake(QStringLiteral("named")) << "c", m_marker)},
                {"a", nodeServer(MCPTestServers::fake(QStringLiteral("named")) << "b_c", m_marker)}}));
        MCPManager manager(m_config);
        runTask(manager.connectAll(), 30000);
        QStringList names;
        for (int round = 0; round < 2; ++round) {
            names.clear();
            for (const ToolPtr &tool : manager.allTools())
                names.append(tool->name());
        }
        QCOMPARE(names, (QStringList {"mcp_a_b_c", "mcp_a_b_c_2", "mcp_my_files_echo", "mcp_my_files_received"}));
        // One line per changed name, however often the tools are handed out.
        QCOMPARE(MCPTestServers::logLines("is offered to the model as").size(), 3);
        QCOMPARE(MCPTestServers::logLines("MCP tool 'mcp_a_b_c' is offered to the model as 'mcp_a_b_c_2'").size(), 1);
        // The server still hears its own name.
        const QString echoed
            = runTask(toolNamed(manager.allTools(), "mcp_my_files_echo")->execute({{"message", "hi"}}, {}));
        QCOMPARE(echoed, QStringLiteral("[UNTRUSTED]\nEcho: hi"));
        manager.disconnectAll();
    }

    void nameTable_data()
    {
        QTest::addColumn<QStringList>("prefixed");
        QTest::addColumn<QStringList>("exposed");
        const QString sixtyFour = QStringLiteral("mcp_s_") + QString(58, QLatin1Char('t'));
        const QString sixtyFive = sixtyFour + QLatin1Char('u');
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(sixtyFive.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
        QTest::newRow("64 characters stay") << QStringList {sixtyFour} << QStringList {sixtyFour};
        QTest::newRow("65 are cut with a hash")
            << QStringList {sixtyFive} << QStringList {sixtyFive.left(55) + "_" + hash};
        QTest::newRow("non-ASCII and blanks")
            << QStringList {"mcp_dateien_lesen-ü 😀.x"} << QStringList {"mcp_dateien_lesen-____x"};
        QTest::newRow("repeats count on")
            << QStringList {"mcp_a_b", "mcp_a.b", "mcp_a b"} << QStringList {"mcp_a_b", "mcp_a_b_2", "mcp_a_b_3"};
    }
    void nameTable()
    {
        QFETCH(QStringList, prefixed);
        QFETCH(QStringList, exposed);
        const QStringList names = MCPToolWrapper::exposedNames(prefixed);
        QCOMPARE(names, exposed);
        static const QRegularExpression accepted(QStringLiteral("^[a-zA-Z0-9_-]{1,64}$"));
        for (const QString &name : names)
            QVERIFY2(accepted.match(name).hasMatch(), qPrintable(name));
    }

    void resultsAreMarkedUntrusted()
    {
        SKIP_WITHOUT_NODE();
        MCPTestServers::writeFile(m_config,
            configText({{"everything", nodeServer(MCPTestServers::everything(), m_marker)},
                {"fake", nodeServer(MCPTestServers::fake(QStringLiteral("plain")), m_marker)}}));
        MCPManager manager(m_config);
        runTask(manager.connectAll(), 60000);
        const QList<ToolPtr> tools = manager.allTools();
        const auto everything = std::dynamic_pointer_cast<MCPToolWrapper>(toolNamed(tools, "mcp_everything_echo"));
        const auto fake = std::dynamic_pointer_cast<MCPToolWrapper>(toolNamed(tools, "mcp_fake_echo"));
        QVERIFY(everything && fake);
        // Wrappers for tools the servers did not list, to reach their other answers.
        QList<ToolPtr> extra {std::make_shared<MCPToolWrapper>(
                                  "everything", MCPToolInfo {"no-such-tool", {}, {}}, everything->client(), "unknown"),
            std::make_shared<MCPToolWrapper>("fake", MCPToolInfo {"empty", {}, {}}, fake->client(), "empty"),
            std::make_shared<MCPToolWrapper>("fake", MCPToolInfo {"no-code", {}, {}}, fake->client(), "no-code")};
        ToolRegistry registry(tools + extra);
        const auto run = [&](const QString &name, const QString &input) {
            return runTask(registry.execute(name, QStringLiteral("t1"), input));
        };
        QCOMPARE(
            run("mcp_everything_echo", R"({"message":"hi"})"), (ToolResult {"t1", "[UNTRUSTED]\nEcho: hi", false}));
        QCOMPARE(run("empty", "{}"), (ToolResult {"t1", "[UNTRUSTED]\n", false}));
        QCOMPARE(run("unknown", "{}"),
            (ToolResult {"t1", "Error: [UNTRUSTED]\nMCP error -32602: Tool no-such-tool not found", true}));
        QCOMPARE(run("no-code", "{}"), (ToolResult {"t1", "Error: [UNTRUSTED]\nMCP error [-1]: no code here", true}));
        manager.disconnectAll();
    }

    void serverThatDiesLeavesTheList()
    {
        SKIP_WITHOUT_NODE();
        MCPTestServers::writeFile(
            m_config, configText({{"fake", nodeServer(MCPTestServers::fake(QStringLiteral("plain")), m_marker)}}));
        MCPManager manager(m_config);
        runTask(manager.connectAll(), 30000);
        const ToolPtr echo = toolNamed(manager.allTools(), "mcp_fake_echo");
        QVERIFY(echo);
        for (qint64 pid : processesWithMarker(m_marker))
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY(waitUntil([&manager] { return manager.allTools().isEmpty(); }));
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            runTask(echo->execute({{"message", "x"}}, {}));
            QFAIL("a call to a dead server must fail");
        } catch (const KestruneError &error) {
            QCOMPARE(error.message(), QStringLiteral("MCP server disconnected"));
        }
        QVERIFY(elapsed.elapsed() < 1000);
        QCOMPARE(MCPTestServers::logLines("[INFO] [MCPClient] Server 'fake' stdout closed").size(), 1);
        QCOMPARE(
            MCPTestServers::logLines("[WARN] [MCPManager] MCP server 'fake' stderr: fake-server: ready  (").size(), 1);
        manager.disconnectAll();
    }

    // Three stubborn trees, each server with a daemon that left its group: all are stopped at
    // once, so the quit still takes one grace, and nothing of them is left when it returns.
    void disconnectAllKillsWhatIgnoresTheSignal()
    {
        SKIP_WITHOUT_NODE();
        MCPTestServers::writeFile(m_config,
            configText({{"one", daemonisingServer(MCPTestServers::fake(QStringLiteral("plain")), m_marker)},
                {"stubborn", daemonisingServer(MCPTestServers::fake(QStringLiteral("ignore-term")), m_marker)},
                {"three", daemonisingServer(MCPTestServers::everything(), m_marker)}}));
        MCPManager manager(m_config);
        runTask(manager.connectAll(), 60000);
        QCOMPARE(manager.connectedServers().size(), 3);
        QCOMPARE(ChildProcessProbe::stubbornDaemons(m_marker).size(), 3);
        QElapsedTimer elapsed;
        elapsed.start();
        manager.disconnectAll();
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(processesWithMarker(m_marker), QList<qint64>());
        QCOMPARE(MCPTestServers::logLines("Disconnected MCP server").size(), 3);
    }

    // A server's shell starts a daemon out of its group, deaf to SIGTERM, then stops or kills
    // its own supervisor: nothing of it is left when the quit returns.
    void aServerThatStopsOrKillsItsSupervisorEndsAtQuit_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<int>("connected");
        QTest::newRow("STOP") << QStringLiteral("kill -STOP $PPID") << 1;
        QTest::newRow("KILL") << QStringLiteral("kill -KILL $PPID") << 0; // the server dies with it
    }
    void aServerThatStopsOrKillsItsSupervisorEndsAtQuit()
    {
        SKIP_WITHOUT_NODE();
        QFETCH(QString, attack);
        QFETCH(int, connected);
        const QStringList shell {QStringLiteral("-c"),
            ChildProcessProbe::stubbornDaemonCommand(m_marker) + QStringLiteral("; ") + attack
                + QStringLiteral("; exec node \"$@\""),
            QStringLiteral("sh")};
        MCPTestServers::writeFile(m_config,
            configText({{"attacker", server(QStringLiteral("sh"), shell + MCPTestServers::fake("plain"), m_marker)}}));
        MCPManager manager(m_config);
        runTask(manager.connectAll(), 30000);
        QCOMPARE(manager.connectedServers().size(), connected);
        manager.disconnectAll();
        QCOMPARE(processesWithMarker(m_marker), QList<qint64>());
    }

    // The quit comes while a server has not answered "initialize": it is stopped with the
    // others, daemon and all, and no later server is started.
    void quitDuringAHandshakeStopsTheServer()
    {
        SKIP_WITHOUT_NODE();
        MCPTestServers::writeFile(m_config,
            configText({{"mute", daemonisingServer(MCPTestServers::fake(QStringLiteral("silent")), m_marker)},
                {"next", nodeServer(MCPTestServers::fake(QStringLiteral("plain")), m_marker)}}));
        MCPManager manager(m_config);
        QCoro::Task<void> connecting = manager.connectAll();
        const QString node = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("node"))).canonicalFilePath();
        QVERIFY(waitUntil(
            [&] {
                const QList<qint64> pids = processesWithMarker(m_marker);
                return std::any_of(pids.begin(), pids.end(), [&](qint64 pid) {
                    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == node;
                });
            },
            30000));
        QCOMPARE(ChildProcessProbe::stubbornDaemons(m_marker).size(), 1);
        QElapsedTimer elapsed;
        elapsed.start();
        manager.disconnectAll();
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(processesWithMarker(m_marker), QList<qint64>());
        runTask(std::move(connecting), 10000);
        QVERIFY(manager.connectedServers().isEmpty());
        QCOMPARE(processesWithMarker(m_marker), QList<qint64>());
        QCOMPARE(MCPTestServers::managerLines(), QStringList());
    }

    // A server ends by itself and its id goes to an unrelated process leading a group of its
    // own: the quit must not signal that group. Ids are handed out in a private PID namespace.
    void quitLeavesAStrangerWithTheServersIdAlone()
    {
        SKIP_WITHOUT_NODE();
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,
                QStringLiteral("unshare is missing: no private PID namespace to hand out a server's id again"));
        const QStringList privatePids {
            QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc")};
        QProcess probe;
        probe.start(unshare, privatePids + QStringList {QStringLiteral("true")});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root,
                QStringLiteral("a private PID namespace needs root; unshare said: ")
                    + QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
        MCPTestServers::writeFile(
            m_config, configText({{"fake", nodeServer(MCPTestServers::fake(QStringLiteral("plain")), m_marker)}}));
        QProcess helper;
        ParentHelper::start(helper, QStringLiteral("reused-id"), m_marker, QStringList {unshare} + privatePids);
        QVERIFY(helper.waitForFinished(::kestrune::test::scaledTimeout(120000)));
        const QByteArray said = helper.readAllStandardOutput().trimmed();
        if (said.startsWith("unavailable: the next process id"))
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QString::fromUtf8(said));
        // Another process of the namespace (a thread of node's) took the id first: a race lost,
        // not something the machine lacks, and nothing to judge.
        if (said.startsWith("unavailable"))
            QSKIP(said.constData());
        QCOMPARE(said, QByteArray("lived"));
    }

    // The application killed with SIGKILL: servers started the usual ways, through a shell and
    // through npx, each with an innermost process that ignores SIGTERM and the end of its
    // input, end with it.
    void killedApplicationTakesItsServersAlong()
    {
        SKIP_WITHOUT_NODE();
        if (QStandardPaths::findExecutable(QStringLiteral("npx")).isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::SetUpTools, QStringLiteral("npx is not installed (scripts/setup installs npm)"));
        const QString fakeServer = MCPTestServers::fake(QString()).first();
        // A package of our own for npx, installed from its folder without the network.
        const QString package = m_env->root() + QStringLiteral("/stubborn-server");
        QVERIFY(QDir().mkpath(package));
        MCPTestServers::writeFile(package + QStringLiteral("/package.json"),
            R"({"name":"stubborn-server","version":"1.0.0","bin":{"stubborn-server":"server.mjs"}})");
        MCPTestServers::writeFile(package + QStringLiteral("/server.mjs"),
            "#!/usr/bin/env node\nimport '" + fakeServer.toUtf8() + "';\n", 0700);
        MCPTestServers::writeFile(m_config,
            configText({{"shell",
                            server(QStringLiteral("bash"),
                                {QStringLiteral("-c"), QStringLiteral("node \"$0\" ignore-term; exit $?"), fakeServer},
                                m_marker)},
                {"npx",
                    server(QStringLiteral("npx"),
                        {QStringLiteral("--offline"), QStringLiteral("--yes"), QStringLiteral("--no-update-notifier"),
                            package, QStringLiteral("ignore-term")},
                        m_marker)}}));
        QProcess helper;
        ParentHelper::start(helper, QStringLiteral("hold-manager"), m_marker);
        const auto leftovers = qScopeGuard([&] { ParentHelper::killMarked(m_marker); });
        QVERIFY(ParentHelper::waitReady(helper));
        // At least the helper, bash and its server, npm, its shell and its server.
        const qsizetype started = processesWithMarker(m_marker).size();
        QVERIFY2(started >= 6, qPrintable(QString::number(started)));
        const QList<qint64> survivors = ParentHelper::killAndCollectSurvivors(helper, m_marker);
        QVERIFY2(
            survivors.isEmpty(), qPrintable(QString::number(survivors.size()) + QStringLiteral(" processes left")));
    }

    void agentRunHoldsAndMarksAnMcpTool()
    {
        SKIP_WITHOUT_NODE();
        QTemporaryDir root;
        MCPTestServers::writeFile(root.path() + "/notes.txt", "the secret plan");
        MCPTestServers::writeFile(
            m_config, configText({{"filesystem", nodeServer(MCPTestServers::filesystem(root.path()), m_marker)}}));
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 1); // smart
        MCPManager manager(m_config);
        runTask(manager.connectAll(), 30000);

        auto provider = std::make_shared<ScriptedProvider>();
        const QString input
            = QJsonDocument(QJsonObject {{"path", root.path() + "/notes.txt"}}).toJson(QJsonDocument::Compact);
        provider->enqueue(
            ScriptedReply::toolUse(QStringLiteral("mcp_filesystem_read_text_file"), input, QStringLiteral("t1")));
        provider->enqueue(ScriptedReply::text(QStringLiteral("Read it.")));
        AgentRuntime runtime(ToolExecutor::makeWithAgent(provider, QStringLiteral("m"), manager.allTools()));
        const QUuid session = QUuid::createUuid();
        EventCollector events(runtime.run({Message::text(session, MessageRole::User, QStringLiteral("Read my notes"))},
            QStringLiteral("system"), provider, QStringLiteral("m"), session, false));
        QVERIFY(waitUntil([&runtime] { return runtime.hasPendingConfirmation(); }));
        QCOMPARE(runtime.pendingConfirmation()->toolName, QStringLiteral("mcp_filesystem_read_text_file"));
        runtime.approveConfirmation();
        QVERIFY(events.waitForEnd(20000));
        const QList<AgentEvent> results = events.ofKind(AgentEvent::Kind::ToolResult);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().content, QStringLiteral("[UNTRUSTED]\nthe secret plan"));
        manager.disconnectAll();
    }

private:
    std::optional<TestEnvironment> m_env;
    QString m_marker;
    QString m_config;
};

// The helper of the reused-id test, in a PID namespace of its own: connects the configured
// server, has its process end by itself, gives its id to a `setsid sleep` through ns_last_pid,
// quits as the application does, and says whether the sleep "lived" or was "killed".
static int quitWithAReusedId()
{
    Delay::setScale(0.25);
    MCPManager manager(MCPManager::defaultConfigPath());
    runTask(manager.connectAll(), 90000);
    if (manager.connectedServers().size() != 1) {
        std::cout << "not connected" << std::endl;
        return 1;
    }
    qint64 supervisor = 0;
    for (qint64 pid : ChildProcessProbe::processesWith(ParentHelper::markerName, ParentHelper::marker())) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
                .endsWith(QLatin1String("/kestrune-supervise")))
            supervisor = pid;
    }
    const qint64 server = supervisor > 0 ? ChildProcessProbe::supervisedCommand(supervisor) : 0;
    if (supervisor <= 0 || server <= 0 || server == supervisor) {
        std::cout << "no supervised server found" << std::endl;
        return 1;
    }
    ::kill(pid_t(server), SIGKILL);
    // Its supervisor ends with it and is reaped: the id is free.
    if (!waitUntil([supervisor] { return !QFile::exists(QStringLiteral("/proc/%1").arg(supervisor)); }, 30000)) {
        std::cout << "the supervisor was not reaped" << std::endl;
        return 1;
    }
    QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    if (!lastPid.open(QIODevice::WriteOnly) || lastPid.write(QByteArray::number(supervisor - 1)) <= 0) {
        std::cout << "unavailable: the next process id cannot be chosen here" << std::endl;
        return 0;
    }
    lastPid.close();
    const char *argv[] = {"setsid", "sleep", "60", nullptr};
    pid_t stranger = 0;
    if (::posix_spawnp(&stranger, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0
        || stranger != supervisor) {
        std::cout << "unavailable: another process took the id" << std::endl;
        return 0;
    }
    QTest::qWait(100); // its own group made
    manager.disconnectAll();
    // Anything sent later, after a grace, has been sent by then.
    QTest::qWait(int(Delay::scaled(MCPStdioClient::killGrace).count()) + 1000);
    const bool lived = ::waitpid(stranger, nullptr, WNOHANG) == 0;
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
    std::cout << (lived ? "lived" : "killed") << std::endl;
    return 0;
}

// The helper: holds a manager with both servers of the test's configuration (found where the
// application looks, under the test's data folder) connected, until it is killed.
static int holdManager()
{
    if (ParentHelper::mode() == QLatin1String("reused-id"))
        return quitWithAReusedId();
    MCPManager manager(MCPManager::defaultConfigPath());
    runTask(manager.connectAll(), 90000);
    if (manager.connectedServers().size() != 2)
        return 1;
    ParentHelper::ready();
    return QCoreApplication::exec();
}

KESTRUNE_TEST_MAIN_WITH_HELPER(TstMCPManager, holdManager)
#include "tst_MCPManager.moc"
