#include "process/BackgroundJobs.h"
#include "process/OrphanReaper.h"
#include "process/ProcessRunner.h"
#include "support/ChildProcessProbe.h"
#include "support/ParentHelper.h"
#include "support/TestEnvironment.h"
#include "tools/ShellCommandTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <csignal>

using namespace kestrune;

namespace {

// Prints the shell's process group, read without a fork: the shell leads a group of its own.
const QString printGroup = QStringLiteral("read -r p c s pp g r < /proc/$$/stat; echo $g");

const QString timeoutNote = QStringLiteral(
    " seconds and was terminated. Consider increasing the timeout or breaking the command into smaller steps.");

// A plain GET of / on the loopback port, retried until the server listens; the answer's head,
// or nothing when there is none within the bound.
QByteArray httpGet(quint16 port)
{
    QByteArray answer;
    test::waitUntil([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!test::waitUntil([&] { return socket.state() != QAbstractSocket::ConnectingState; }, 5000)
            || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        socket.write("GET / HTTP/1.0\r\n\r\n");
        test::waitUntil([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
        }, 5000);
        answer += socket.readAll();
        return true;
    }, 20000);
    return answer;
}

} // namespace

class TestShellCommandTool : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;
    ShellCommandTool m_tool {QStringLiteral("shell_command"), QStringLiteral("Shell"), true};

    QString run(const QJsonObject &input, CancellationToken cancel = {})
    {
        return test::runTask(m_tool.execute(input, cancel), 30000);
    }

    QString errorOf(const QJsonObject &input)
    {
        try {
            run(input);
        } catch (const KestruneError &error) {
            return error.message();
        }
        return QString();
    }

private Q_SLOTS:
    // Kestrune as a child subreaper, as the application makes itself at launch: what a tree that
    // stops or kills its own supervisor leaves is ended here.
    void initTestCase() { QVERIFY(OrphanReaper::install()); }
    void init() { m_environment = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_environment.reset(); }

    void usesZshWhenInstalled()
    {
        QCOMPARE(ProcessRunner::shellPath(),
            QFileInfo(QStringLiteral("/bin/zsh")).isExecutable() ? QStringLiteral("/bin/zsh")
                                                                 : QStringLiteral("/bin/bash"));
    }

    void formatsOutput_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("printf 'hi\\n'") << QStringLiteral("hi\n");
        QTest::newRow("both streams and a status") << QStringLiteral("echo out; echo err >&2; exit 2")
                                                   << QStringLiteral("out\n\nSTDERR:\nerr\n\n[Exit code: 2]");
        QTest::newRow("only standard error") << QStringLiteral("echo err >&2") << QStringLiteral("STDERR:\nerr\n");
        QTest::newRow("nothing and a status")
            << QStringLiteral("exit 1") << QStringLiteral("(no output)\n[Exit code: 1]");
        QTest::newRow("empty command") << QString() << QStringLiteral("(no output)");
        QTest::newRow("ended by a signal")
            << QStringLiteral("echo x; kill -9 $$") << QStringLiteral("x\n\n[Exit code: 137]");
        QTest::newRow("invalid UTF-8 keeps the rest")
            << QStringLiteral("printf 'ok \\377\\n'") << QStringLiteral("ok \uFFFD\n");
    }
    void formatsOutput()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        QCOMPARE(run({{"command", command}}), expected);
    }

    void capsLongOutput_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("60000") << 60000;
        QTest::newRow("1 MB") << 1000000;
    }
    void capsLongOutput()
    {
        QFETCH(int, size);
        QElapsedTimer elapsed;
        elapsed.start();
        const QString result
            = run({{"command", QStringLiteral("head -c %1 /dev/zero | tr '\\0' x").arg(size)}, {"timeout", 20}});
        QVERIFY(elapsed.elapsed() < 10000); // drained while running, so never near the time-out
        QCOMPARE(result, QString(50000, u'x') + QStringLiteral("\n... (truncated, %1 total characters)").arg(size));
    }

    void saysWhatTheReadCapDiscarded()
    {
        const qint64 total = 9 * 1024 * 1024;
        const QString result = run({{"command", QStringLiteral("yes 123456789 | head -c %1").arg(total)}});
        QVERIFY(result.startsWith(QStringLiteral("123456789\n")));
        const QString kept = QStringLiteral("\n... (truncated, %1 total characters)").arg(ProcessRunner::outputCap - 8);
        QVERIFY2(result.contains(kept), qPrintable(result.right(200)));
        QVERIFY(result.endsWith(QStringLiteral("\n... (%1 more bytes of standard output were discarded)")
                                    .arg(total - (ProcessRunner::outputCap - 8))));
    }

    void timesOut()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        const QString result = run({{"command", "sleep 5"}, {"timeout", 1}});
        QVERIFY(elapsed.elapsed() < 4000);
        QCOMPARE(result, QStringLiteral("(no output)\nCommand timed out after 1") + timeoutNote);
        QCOMPARE(run({{"command", "sleep 5"}, {"timeout", 0}}),
            QStringLiteral("(no output)\nCommand timed out after 0") + timeoutNote);
    }

    void timeOutEndsBackgroundChildren()
    {
        const QString ready = m_environment->root() + QStringLiteral("/ready");
        const QString command = printGroup + QStringLiteral("; echo $g > '") + ready
            + QStringLiteral("'; sleep 60 & sleep 60 & (sleep 60; echo late) & wait");
        QCoro::Task<QString> call = m_tool.execute({{"command", command}, {"timeout", 1}}, {});
        // Its second cannot run out before the shell has printed its group.
        QVERIFY2(test::waitHoldingTimers([&] { return QFileInfo(ready).size() > 0; }), "the shell did not start");
        const QString result = test::runTask(std::move(call), 30000);
        QVERIFY2(result.endsWith(QStringLiteral("Command timed out after 1") + timeoutNote), qPrintable(result));
        const qint64 group = result.section(u'\n', 0, 0).toLongLong();
        QVERIFY(group > 0);
        QVERIFY(!test::ChildProcessProbe::groupIsAlive(group));
    }

    // The application killed with SIGKILL: a command that has ended but left jobs behind (one in
    // a session of its own), and one still running, each with a child that ignores SIGTERM, end
    // with it.
    void killedApplicationTakesItsCommandsAlong()
    {
        QProcess helper;
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        test::ParentHelper::start(helper, QStringLiteral("run-commands"), marker);
        const auto leftovers = qScopeGuard([&] { test::ParentHelper::killMarked(marker); });
        QVERIFY(test::ParentHelper::waitReady(helper));
        // At least the helper, the job of the ended command, and the job and the last command
        // of the running one.
        const qsizetype started = test::ChildProcessProbe::processesWith(test::ParentHelper::markerName, marker).size();
        QVERIFY2(started >= 4, qPrintable(QString::number(started)));
        const QList<qint64> survivors = test::ParentHelper::killAndCollectSurvivors(helper, marker);
        QVERIFY2(
            survivors.isEmpty(), qPrintable(QString::number(survivors.size()) + QStringLiteral(" processes left")));
    }

    void cancelEndsTheCommand()
    {
        CancellationToken token;
        QTimer::singleShot(300, [token] { token.cancel(); });
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            run({{"command", "sleep 30 & sleep 30"}}, token);
            QFAIL("a cancelled command returned a result");
        } catch (const ToolError &error) {
            QCOMPARE(error.message(), QStringLiteral("Cancelled"));
        }
        QVERIFY(elapsed.elapsed() < 10000);
    }

    // A daemon the command started (out of the group by setsid and a double fork, deaf to
    // SIGTERM) ends with the time-out and with Stop, within the grace: the tool returns only
    // once the supervisor has ended the whole tree.
    void stopsEndTheCommandsDaemons_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("time-out") << false;
        QTest::newRow("Stop") << true;
    }
    void stopsEndTheCommandsDaemons()
    {
        QFETCH(bool, stop);
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : test::ChildProcessProbe::stubbornDaemons(marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        CancellationToken token;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!test::ChildProcessProbe::stubbornDaemons(marker).isEmpty())
                token.cancel();
        });
        if (stop)
            poll.start(20);
        const QString command = test::ChildProcessProbe::stubbornDaemonCommand(marker) + QStringLiteral("; sleep 60");
        QString result;
        try {
            result = run({{"command", command}, {"timeout", stop ? 60 : 1}}, token);
            QVERIFY(!stop);
        } catch (const ToolError &error) {
            QVERIFY(stop);
            QCOMPARE(error.message(), QStringLiteral("Cancelled"));
        }
        if (!stop)
            QVERIFY2(result.endsWith(QStringLiteral("Command timed out after 1") + timeoutNote), qPrintable(result));
        QCOMPARE(test::ChildProcessProbe::stubbornDaemons(marker), QList<qint64>());
    }

    // The command stops or kills its own supervisor after starting a daemon that left its group
    // and ignores SIGTERM: the daemon is gone all the same when the time-out, Stop or quit
    // returns, and with a killed supervisor when the call returns.
    void aTreeThatStopsOrKillsItsSupervisorEndsAllTheSame_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("end");
        QTest::newRow("STOP, time-out") << QStringLiteral("kill -STOP $PPID; sleep 60") << QStringLiteral("time-out");
        QTest::newRow("STOP, Stop") << QStringLiteral("kill -STOP $PPID; sleep 60") << QStringLiteral("Stop");
        QTest::newRow("STOP, quit") << QStringLiteral("kill -STOP $PPID") << QStringLiteral("quit");
        QTest::newRow("KILL") << QStringLiteral("kill -KILL $PPID; sleep 60") << QStringLiteral("return");
    }
    void aTreeThatStopsOrKillsItsSupervisorEndsAllTheSame()
    {
        QFETCH(QString, attack);
        QFETCH(QString, end);
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : test::ChildProcessProbe::stubbornDaemons(marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        CancellationToken token;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (test::ChildProcessProbe::stubbornDaemons(marker).isEmpty())
                return;
            poll.stop();
            QTimer::singleShot(300, [token] { token.cancel(); }); // once the attack is done
        });
        if (end == QLatin1String("Stop"))
            poll.start(20);
        const QString command = test::ChildProcessProbe::stubbornDaemonCommand(marker) + QStringLiteral("; ") + attack;
        QString result;
        try {
            result = run({{"command", command}, {"timeout", end == QLatin1String("time-out") ? 1 : 60}}, token);
        } catch (const ToolError &error) {
            QCOMPARE(error.message(), QStringLiteral("Cancelled"));
        }
        poll.stop();
        if (end == QLatin1String("time-out"))
            QVERIFY2(result.endsWith(QStringLiteral("Command timed out after 1") + timeoutNote), qPrintable(result));
        if (end == QLatin1String("return"))
            QCOMPARE(result, QStringLiteral("(no output)\n[Exit code: 137]"));
        if (end == QLatin1String("quit")) {
            QCOMPARE(result, QStringLiteral("(no output)\n") + ShellCommandTool::backgroundNote);
            QCOMPARE(test::ChildProcessProbe::stubbornDaemons(marker).size(), 1);
            BackgroundJobs::finishNow();
        }
        QCOMPARE(test::ChildProcessProbe::stubbornDaemons(marker), QList<qint64>());
    }

    // A server left running in the background lives on after the call, its request log read and
    // discarded, and ends at quit.
    void aBackgroundServerAnswersAfterTheCallAndEndsAtQuit()
    {
        const quint16 port = test::ChildProcessProbe::unusedLoopbackPort();
        QVERIFY(port > 0);
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : test::ChildProcessProbe::processesWith(QStringLiteral("KESTRUNE_TEST_SERVER"), marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        const QString command = QStringLiteral("KESTRUNE_TEST_SERVER=%1 /usr/bin/python3 -m http.server %2 --bind "
                                               "127.0.0.1 & echo started")
                                    .arg(marker)
                                    .arg(port);
        QCOMPARE(run({{"command", command}}), QStringLiteral("started\n\n") + ShellCommandTool::backgroundNote);
        // Each request is logged on the output the call has stopped reading: the first one
        // would end a server whose output was closed.
        for (int request = 0; request < 3; ++request)
            QVERIFY2(httpGet(port).startsWith("HTTP/1.0 200"), qPrintable(QString::number(request)));
        QCOMPARE(test::ChildProcessProbe::processesWith(QStringLiteral("KESTRUNE_TEST_SERVER"), marker).size(), 1);

        BackgroundJobs::finishNow();
        QCOMPARE(test::ChildProcessProbe::processesWith(QStringLiteral("KESTRUNE_TEST_SERVER"), marker),
            QList<qint64>());
        QCOMPARE(BackgroundJobs::count(), 0);
    }

    void passesTheEnvironmentWithADumbTerminal()
    {
        qputenv("KESTRUNE_SHELL_PROBE", "kept as is");
        qputenv("TERM", "xterm-256color");
        const QString result = run({{"command", "echo \"$TERM|$KESTRUNE_SHELL_PROBE|$HOME\""}});
        qunsetenv("KESTRUNE_SHELL_PROBE");
        QCOMPARE(result, QStringLiteral("dumb|kept as is|") + QDir::homePath() + u'\n');
    }

    void runsInTheWorkingFolder()
    {
        const QString home = QDir::homePath();
        QDir().mkpath(home + QStringLiteral("/proj/sub"));
        QCOMPARE(run({{"command", "pwd"}}), home + u'\n');
        QCOMPARE(run({{"command", "pwd"}, {"working_directory", "~/proj"}}), home + QStringLiteral("/proj\n"));

        const QString saved = QDir::currentPath();
        QDir::setCurrent(home + QStringLiteral("/proj"));
        QCOMPARE(run({{"command", "pwd"}, {"working_directory", "sub"}}), home + QStringLiteral("/proj/sub\n"));
        QDir::setCurrent(saved);

        const QString error = errorOf({{"command", "pwd"}, {"working_directory", "~/missing"}});
        QVERIFY2(
            error.startsWith(QStringLiteral("Failed to launch ")) && error.contains(home + QStringLiteral("/missing")),
            qPrintable(error));
    }

    void requiresTheCommand()
    {
        QCOMPARE(errorOf({}), QStringLiteral("Missing parameter: command"));
        QCOMPARE(errorOf({{"command", 1}}), QStringLiteral("Missing parameter: command"));
    }
};

// The helper: one command that ends at once, leaving a job, and one that runs on; then it waits
// to be killed.
static int runCommands()
{
    const QString job = QStringLiteral("(trap '' TERM; exec sleep 300) & ");
    ShellCommandTool tool(QStringLiteral("shell_command"), QStringLiteral("Shell"), true);
    // One job leaves the group and the session: a signal to the group misses it.
    test::runTask(
        tool.execute({{QStringLiteral("command"), job + QStringLiteral("setsid sleep 300 & echo left")}}, {}), 30000);
    QTemporaryDir folder;
    const QString started = folder.filePath(QStringLiteral("started"));
    const QString running = job + QStringLiteral("touch '") + started + QStringLiteral("'; sleep 300");
    QCoro::Task<QString> call
        = tool.execute({{QStringLiteral("command"), running}, {QStringLiteral("timeout"), 600}}, {});
    if (!test::waitUntil([&started] { return QFile::exists(started); }, 30000))
        return 1;
    test::ParentHelper::ready();
    return QCoreApplication::exec();
}

KESTRUNE_TEST_MAIN_WITH_HELPER(TestShellCommandTool, runCommands)
#include "tst_ShellCommandTool.moc"
