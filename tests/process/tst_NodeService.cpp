// The Node service with real child processes: a small Node script as the service.

#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "net/LoopbackHttp.h"
#include "process/NodeService.h"
#include "support/ChildProcessProbe.h"
#include "support/LoopbackHttpServer.h"
#include "support/SecretCorpus.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QScopeGuard>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;
using ChildProcessProbe::unusedLoopbackPort;
using Response = LoopbackHttpServer::Response;

namespace {

// The macro must expand to a string literal, because it is joined with the literal beside it at
// compile time.
const QString projectDir = QStringLiteral(KESTRUNE_TEST_DATA_DIR "/node_service");

// Builds the configuration the tests share. With port 0 there is neither a health address nor a
// SERVICE_PORT, so the service is judged by what it believes about its child; any other port goes
// into both, so the probe and the script agree on it.
NodeServiceConfig serviceConfig(quint16 port, QList<QPair<QString, QString>> env = {})
{
    NodeServiceConfig config;
    config.name = QStringLiteral("test");
    config.logFile = QStringLiteral("test-service.log");
    if (port != 0) {
        config.healthURL = QStringLiteral("http://127.0.0.1:%1/health").arg(port);
        env.append({QStringLiteral("SERVICE_PORT"), QString::number(port)});
    }
    // The script is named relative to the project folder given to start(), while "/abs/arg" is
    // absolute and must reach the script unchanged; the log check for "service started /abs/arg"
    // depends on it.
    config.nodeArgs
        = QStringList {QStringLiteral("--no-warnings"), QStringLiteral("service.js"), QStringLiteral("/abs/arg")};
    config.env = env;
    return config;
}

// Gives an empty text if the log cannot be opened, so callers may poll before the child's log
// exists.
QByteArray logText(const NodeService &service)
{
    QFile file(service.logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the whole file again on each try, so it also finds text that was written before the call.
// Tests use it to hold back the next step until the child has really got that far.
bool logContains(const NodeService &service, const QByteArray &text)
{
    return waitUntil([&] { return logText(service).contains(text); }, 20000);
}

// Probes until the status is `expected`: a probe may land before the child listens.
bool probeUntil(NodeService &service, const QString &expected)
{
    // Each round finishes a whole probe before it compares, so the status seen is the result of
    // that probe. An early "unreachable" only leads to another round.
    return waitUntil(
        [&] {
            runTask(service.checkHealth());
            return service.statusText() == expected;
        },
        20000);
}

// A group ends once its leader and everything it started have ended.
bool groupEnds(qint64 group)
{
    return waitUntil([&] { return !ChildProcessProbe::groupIsAlive(group); }, 20000);
}

QStringList logged(const QString &needle)
{
    // Flushed first, so that lines still waiting to be written are counted. The search covers the
    // last 200 lines and is case-sensitive.
    DiagnosticLogger::flush();
    return DiagnosticLogger::recentLines(200).filter(needle);
}

// Socket tables that name `uid` as the owner of the listener on `port`.
void writeSocketTables(const QString &dir, quint16 port, uint uid)
{
    // The address is copied as raw bytes into a native integer, which is how the kernel prints it:
    // "0100007F" on a little-endian machine.
    const quint8 loopback[4] = {127, 0, 0, 1};
    quint32 word;
    std::memcpy(&word, loopback, 4);
    const QByteArray tcp
        = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
          "   0: "
        + QByteArray::number(word, 16).rightJustified(8, '0').toUpper() + ':'
        + QByteArray::number(port, 16).rightJustified(4, '0').toUpper()
        + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid)
        + " 0 1 1 0 100 0 0 10 0\n";
    // Opening for writing alone truncates, so a second call replaces the owner instead of adding a
    // row.
    QFile f4(dir + QStringLiteral("/tcp"));
    QVERIFY(f4.open(QIODevice::WriteOnly));
    f4.write(tcp);
    // The IPv6 table is left empty but present, so the single IPv4 row decides who owns the port.
    QFile f6(dir + QStringLiteral("/tcp6"));
    QVERIFY(f6.open(QIODevice::WriteOnly));
}

} // namespace

// Drives a NodeService through starts, probes, stops and its own destruction. The process ID it
// reports is that of a supervisor which leads a process group, with the Node script and what the
// script starts below it; tests therefore save that ID before a stop, which resets it to 0, and
// later ask whether the group has ended. The SERVICE_ variables choose how the script behaves,
// such as ignoring SIGTERM or starting a grandchild, and the script's output in the service log
// tells the tests when it is safe to go on.
class TestNodeService : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    // Runs once before the tests. A failure here stops the whole run, so a missing script or a
    // missing Node shows up as that and not as a series of time-outs.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(projectDir + QStringLiteral("/service.js")), qPrintable(projectDir));
        QVERIFY2(NodeService(NodeServiceConfig {}).nodePath() != QString(), "no node found");
        // Grace periods and probe time-outs run at half their length.
        Delay::setScale(0.5);
    }

    // Runs before each test and each data row, so logs and folders of one row do not reach the
    // next.
    void init() { m_env = std::make_unique<TestEnvironment>(); }

    // Flushes while the environment still exists, so that waiting log lines are written before it
    // is taken down.
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_env.reset();
    }

    void resolvesArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("option and absolute path unchanged")
            << QStringList {"--flag", "/abs/script.js"} << "/p" << QStringList {"--flag", "/abs/script.js"};
        QTest::newRow("relative file joined")
            << QStringList {"dir/script.js"} << "/p" << QStringList {"/p/dir/script.js"};
        // The parts are joined with one slash and not tidied: "/p/" and "script.js" give
        // "/p//script.js", which names the same file.
        QTest::newRow("trailing slash kept as it is")
            << QStringList {"script.js"} << "/p/" << QStringList {"/p//script.js"};
    }

    void resolvesArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, project);
        QFETCH(QStringList, expected);
        QCOMPARE(NodeService::resolveArguments(arguments, project), expected);
    }

    void startsProbesAndStopsTheWholeGroup()
    {
        // Set in the test's own environment, which the child inherits, so that the configured
        // value has something to override.
        qputenv("SERVICE_MARKER", "inherited");
        const quint16 port = unusedLoopbackPort();
        NodeServiceConfig config = serviceConfig(port,
            {{QStringLiteral("SERVICE_MARKER"), QStringLiteral("configured")},
                {QStringLiteral("SERVICE_GRANDCHILD"), QStringLiteral("1")}});
        int launches = 0;
        // Hands each launch its own number: the first child gets SERVICE_RUN=1 and prints "run=1".
        // The counter also reveals an unwanted launch, since it would then stand at 2.
        config.launchEnv = [&launches] {
            return QHash<QString, QString> {{QStringLiteral("SERVICE_RUN"), QString::number(++launches)}};
        };
        NodeService service(config);
        // The spies are attached before the start, so its first change of status and of process is
        // counted.
        QSignalSpy statusChanges(&service, &NodeService::statusTextChanged);
        QSignalSpy processChanges(&service, &NodeService::processChanged);
        QCOMPARE(service.statusText(), QStringLiteral("stopped"));
        QVERIFY(!service.isRunning());

        service.start(projectDir);
        // Kept because the service forgets the ID as soon as it is stopped, while the group may
        // live on for a while.
        const qint64 group = service.processId();
        QVERIFY(group > 0);
        QCOMPARE(service.statusText(), QStringLiteral("starting\u2026"));
        QVERIFY(service.isRunning());
        QCOMPARE(processChanges.count(), 1);

        // A second start changes nothing and launches nothing.
        service.start(projectDir);
        QCOMPARE(service.processId(), group);
        QCOMPARE(statusChanges.count(), 1);
        QCOMPARE(processChanges.count(), 1);
        QCOMPARE(launches, 1);

        QVERIFY(probeUntil(service, QStringLiteral("running")));
        QVERIFY(service.isRunning());

        // Both output streams in the owner-only log; the configured value over the inherited one.
        QVERIFY(logContains(service, "a line on standard error"));
        const QByteArray log = logText(service);
        QVERIFY2(log.contains("service started /abs/arg\n"), log.constData());
        QVERIFY(log.contains("marker=configured\n"));
        QVERIFY(log.contains("run=1\n"));
        struct stat status { };
        QCOMPARE(::stat(QFile::encodeName(service.logFilePath()).constData(), &status), 0);
        // The mask removes the file-type bits; 0600 lets the owner alone read and write.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        QCOMPARE(QFileInfo(service.logFilePath()).absolutePath(), m_env->home() + QStringLiteral("/.quillet/logs"));
        // The label "grandchild=" is 11 characters long. In a log that began with
        // "grandchild=4321\n", the number would start at 11 and the newline stand at 15, so four
        // characters are taken.
        const qsizetype at = log.indexOf("grandchild=") + 11;
        const qint64 grandchild = log.mid(at, log.indexOf('\n', at) - at).toLongLong();
        QVERIFY(ChildProcessProbe::isAlive(grandchild));
        QCOMPARE(logged(QStringLiteral("[test] started PID ")).size(), 1);
        QVERIFY(logged(QStringLiteral("[test] started PID ")).first().contains(QString::number(group)));

        // Shown stopped at once; the stop ends only once the whole group is gone.
        QCoro::Task<void> stopped = service.stop();
        // Checked before the task is run to its end: the part of stop() that changes the visible
        // state has already run when the call returns.
        QCOMPARE(service.statusText(), QStringLiteral("stopped"));
        QVERIFY(!service.isRunning());
        QCOMPARE(service.processId(), 0);
        QVERIFY(service.isStopping());
        // Drives the task to its end; until then the group may still be alive. The checks on the
        // group and the grandchild make sense only after this line.
        runTask(std::move(stopped));
        QVERIFY(!ChildProcessProbe::groupIsAlive(group));
        // The grandchild is checked by its own ID as well, so the result does not rest on the
        // group alone.
        QVERIFY(!ChildProcessProbe::isAlive(grandchild));
        QVERIFY(!service.isStopping());
        // The stopped child's end, reported later, changes nothing.
        QCOMPARE(service.statusText(), QStringLiteral("stopped"));
        // Removed so that children of later tests do not inherit it.
        qunsetenv("SERVICE_MARKER");
    }

    // The service, its grandchild and a daemon it started outside its group all ignore
    // SIGTERM: the stop ends once the supervisor has killed them all.
    void killsATreeThatIgnoresTheTerminateRequest()
    {
        // A fresh marker for each run makes the probe find this test's daemon and none left by
        // another run.
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Runs at the end of the scope, after a failed check too. Being declared before the
        // service, it is destroyed after it, so it kills only what the service itself left alive.
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : ChildProcessProbe::stubbornDaemons(marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        NodeService service(serviceConfig(0,
            {{QStringLiteral("SERVICE_STUBBORN"), QStringLiteral("1")},
                {QStringLiteral("SERVICE_GRANDCHILD"), QStringLiteral("1")},
                {QStringLiteral("SERVICE_DAEMON"), ChildProcessProbe::stubbornDaemonCommand(marker)}}));
        service.start(projectDir);
        const qint64 group = service.processId();
        // Without this wait the stop could arrive before the daemon exists, and the test would
        // pass without having tried the hard case.
        QVERIFY(logContains(service, "daemon started"));
        QCOMPARE(ChildProcessProbe::stubbornDaemons(marker).size(), 1);
        runTask(service.stop());
        // Proves that the request was received and ignored, so the end came from the kill and not
        // from a polite exit.
        QVERIFY(logText(service).contains("ignoring SIGTERM"));
        QVERIFY(!ChildProcessProbe::groupIsAlive(group));
        QCOMPARE(ChildProcessProbe::stubbornDaemons(marker), QList<qint64>());
    }

    // Leaves two children alive at destruction, one still stopping and one just started, and
    // expects both to be gone when the destructor returns.
    void destroyingTheServiceEndsItsChildrenAtOnce()
    {
        // The first child ignores the terminate request, so it is still stopping when the
        // service goes; the second is destroyed right after its start, maybe before its exec.
        NodeServiceConfig config = serviceConfig(0, {{QStringLiteral("SERVICE_GRANDCHILD"), QStringLiteral("1")}});
        int launches = 0;
        config.launchEnv = [&launches] {
            ++launches;
            return QHash<QString, QString> {
                {QStringLiteral("SERVICE_STUBBORN"), launches == 1 ? QStringLiteral("1") : QStringLiteral("0")}};
        };
        auto service = std::make_unique<NodeService>(config);
        service->start(projectDir);
        const qint64 stopping = service->processId();
        // The child must be running its script before it is asked to stop; otherwise it might not
        // ignore the request yet and could end too early.
        QVERIFY(logContains(*service, "grandchild="));
        bool stopEnded = false;
        // The pointers are parameters and not captures: parameters are copied into the coroutine's
        // own frame, while captures would stay in the lambda object.
        auto awaitStop = [](NodeService *service, bool *ended) -> QCoro::Task<void> {
            co_await service->stop();
            *ended = true;
        };
        awaitStop(service.get(), &stopEnded);
        // Confirms that the first child is still on its way out, which is the state the destructor
        // has to deal with.
        QVERIFY(service->isStopping());
        service->start(projectDir);
        const qint64 started = service->processId();

        service.reset();
        // No event loop ran: the destructor ended both groups, reaped both children and
        // finished the pending stop.
        QVERIFY(stopEnded);
        // Both IDs were saved earlier, because after the second start the service reports only the
        // newer one.
        for (const qint64 group : {stopping, started}) {
            QVERIFY(!ChildProcessProbe::groupIsAlive(group));
            // An ended child keeps its /proc entry until its parent has waited for it, so a
            // missing entry shows that it was reaped and not merely killed.
            QVERIFY2(!QFile::exists(QStringLiteral("/proc/%1").arg(group)), "the child was not reaped");
        }
    }

    void childEndIsReported_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("exits with an error") << false;
        QTest::newRow("killed by a signal") << true;
    }

    // Ends the child from outside the service in two ways and expects the same outcome: status
    // "stopped", no new start, and one diagnostic record that gives the cause.
    void childEndIsReported()
    {
        QFETCH(bool, killed);
        const quint16 port = unusedLoopbackPort();
        NodeService service(serviceConfig(port));
        service.start(projectDir);
        const qint64 pid = service.processId();
        // The exit request needs a script that already listens, and the expected last output
        // includes "listening".
        QVERIFY(probeUntil(service, QStringLiteral("running")));

        if (killed) {
            // The daemon itself, not the supervisor that leads its group.
            ::kill(pid_t(ChildProcessProbe::supervisedCommand(pid)), SIGKILL);
        } else {
            const QUrl exitURL(QStringLiteral("http://127.0.0.1:%1/exit").arg(port));
            // The reply is ignored, since the process ends while it handles the request and may
            // never send one.
            runTask(LoopbackHttp::get(exitURL, std::chrono::seconds(20)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(service.statusText(), QStringLiteral("stopped"), 20000);
        QVERIFY(!service.isRunning());
        QCOMPARE(service.processId(), 0);
        QVERIFY(!ChildProcessProbe::isAlive(pid));
        // Not restarted, and the end is no error of the application.
        QTest::qWait(200);
        // The ID would be non-zero here if the service had started a replacement during the wait.
        QCOMPARE(service.processId(), 0);
        QVERIFY(logged(QStringLiteral("[ERROR]")).isEmpty());
        // Why it ended and what it wrote last, on one line of the diagnostic log.
        const QStringList ended = logged(QStringLiteral("[test] ended unexpectedly"));
        QCOMPARE(ended.size(), 1);
        // Signal 9 is the SIGKILL sent above. Exit code 3 comes from the script when /exit is
        // requested.
        QVERIFY2(ended.first().contains(killed ? QStringLiteral("(killed by signal 9)") : QStringLiteral("(exit code 3)")),
            qPrintable(ended.first()));
        // The child's last lines are joined with " | " so that the record stays on one line.
        QVERIFY2(ended.first().contains(QStringLiteral("a line on standard error | listening")), qPrintable(ended.first()));
    }

    // A private key the daemon printed just before it ended reaches the diagnostic log as
    // "[redacted]", none of its lines whole: its last lines are scrubbed as one block, and each
    // alone, before they are joined into the one record of its end; so is a secret among its
    // progress lines.
    void aKeyThePrintedOutputHeldIsNotLogged()
    {
        // All the shapes share one environment, so the diagnostic log grows with each round, while
        // a new service and port keep the children apart.
        for (const SecretShape &key : printedKeys() + lastLinesAmongProgress()) {
            const quint16 port = unusedLoopbackPort();
            NodeService service(serviceConfig(port));
            service.start(projectDir);
            QVERIFY(probeUntil(service, QStringLiteral("running")));
            {
                // As the daemon writes its output: appended to its log.
                QFile log(service.logFilePath());
                // Append keeps what the child has already written and puts the key behind it,
                // where the service looks for the last lines.
                QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Append));
                log.write(key.text.toUtf8());
            }
            runTask(LoopbackHttp::get(QUrl(QStringLiteral("http://127.0.0.1:%1/exit").arg(port)), std::chrono::seconds(20)));
            QTRY_COMPARE_WITH_TIMEOUT(service.statusText(), QStringLiteral("stopped"), 20000);
            DiagnosticLogger::flush();
            // Reads the whole log file, not just the last 200 lines as logged() does.
            QFile written(DiagnosticLogger::logFilePath());
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QStringList ended
                = QString::fromUtf8(written.readAll()).split(u'\n').filter(QStringLiteral("[test] ended unexpectedly"));
            // Guards the calls to last() below, which need at least one entry.
            QVERIFY(!ended.isEmpty());
            // Only the last record belongs to this round; earlier ones describe the shapes before
            // it.
            for (const QString &secret : key.secrets)
                QVERIFY2(!ended.last().contains(secret), qPrintable(key.name + QStringLiteral(": ") + ended.last()));
            // Harmless text must survive, so dropping the whole output would not pass.
            for (const QString &kept : key.kept)
                QVERIFY2(ended.last().contains(kept), qPrintable(key.name + QStringLiteral(": ") + ended.last()));
        }
    }

    // Starts a second child while the first is still ending, then checks that the late report of
    // the first one's end does not clear the state of the second.
    void quickStopAndStartKeepsTheNewChild()
    {
        // The first child ignores the terminate request, so its end comes after the new start.
        NodeServiceConfig config = serviceConfig(0);
        int launches = 0;
        config.launchEnv = [&launches] {
            ++launches;
            return QHash<QString, QString> {{QStringLiteral("SERVICE_RUN"), QString::number(launches)},
                {QStringLiteral("SERVICE_STUBBORN"), launches == 1 ? QStringLiteral("1") : QStringLiteral("0")}};
        };
        NodeService service(config);
        service.start(projectDir);
        const qint64 first = service.processId();
        // Makes sure the first child is running its script, so the stop meets a process that can
        // ignore it.
        QVERIFY(logContains(service, "run=1"));

        // The returned task is not awaited, so the start on the next line overlaps with the stop.
        service.stop();
        service.start(projectDir);
        const qint64 second = service.processId();
        // Two different IDs are needed for the checks below to tell the old child from the new
        // one.
        QVERIFY(second > 0 && second != first);
        QVERIFY(groupEnds(first));
        QTest::qWait(100); // lets the first child's end report arrive
        QCOMPARE(service.processId(), second);
        // No probe has run and there is no health address, so the status of the second start must
        // still stand.
        QCOMPARE(service.statusText(), QStringLiteral("starting\u2026"));
        QVERIFY(service.isRunning());

        // Each start truncates the log: only the new run is in it.
        QVERIFY(logContains(service, "run=2"));
        QVERIFY(!logText(service).contains("run=1"));

        service.stop();
        // Waits for the group, so that the test leaves no child behind.
        QVERIFY(groupEnds(second));
    }

    // A launch that fails must show the system's reason in the status, leave no process behind and
    // write one error record.
    void missingNodeIsALaunchError()
    {
        NodeService service(serviceConfig(0));
        service.setNodePath(m_env->root() + QStringLiteral("/no/node"));
        service.start(projectDir);
        QVERIFY2(service.statusText().startsWith(QStringLiteral("error: ")), qPrintable(service.statusText()));
        // The system's text for ENOENT, which shows that the real cause is passed on.
        QVERIFY(service.statusText().contains(QStringLiteral("No such file or directory")));
        QVERIFY(!service.isRunning());
        QVERIFY(!service.hasProcess());
        QCOMPARE(logged(QStringLiteral("[test] failed to start: ")).size(), 1);
        QVERIFY(logged(QStringLiteral("[test] failed to start: ")).first().contains(QStringLiteral("[ERROR]")));

        // Without a health address, a check shows the believed state.
        runTask(service.checkHealth());
        // The error text is not kept: with no child, the believed state is "stopped", and the
        // check replaces the message with it.
        QCOMPARE(service.statusText(), QStringLiteral("stopped"));
    }

    void checkWithoutHealthAddressShowsTheBelievedState()
    {
        NodeService service(serviceConfig(0));
        service.start(projectDir);
        QCOMPARE(service.statusText(), QStringLiteral("starting\u2026"));
        // With no address to ask, the check makes no request; a child that was started and has not
        // ended counts as running.
        runTask(service.checkHealth());
        QCOMPARE(service.statusText(), QStringLiteral("running"));
        const qint64 group = service.processId();
        service.stop();
        QVERIFY(groupEnds(group));
    }

    // Each row gives the state before the probe, the server's answer and the state expected after
    // it. A failed probe turns "running" into "unreachable" but does not make the service count as
    // stopped, while a stopped one stays stopped.
    void healthProbe_data()
    {
        QTest::addColumn<bool>("believedRunning");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expectedStatus");
        QTest::addColumn<bool>("expectedRunning");
        // A good answer is enough to be taken as running, even though this object has started no
        // child.
        QTest::newRow("200 while stopped") << false << "200"
                                           << "running" << true;
        QTest::newRow("500 while running") << true << "500"
                                           << "unreachable" << true;
        QTest::newRow("500 while stopped") << false << "500"
                                           << "stopped" << false;
        QTest::newRow("refused while running") << true << "refused"
                                               << "unreachable" << true;
        QTest::newRow("refused while stopped") << false << "refused"
                                               << "stopped" << false;
        QTest::newRow("silent while running") << true << "silent"
                                              << "unreachable" << true;
        // The server still answers 200 here and only the owner in the table changes, so the result
        // can come only from the ownership check.
        QTest::newRow("another user's server") << true << "foreign"
                                               << "unreachable" << true;
    }

    // Starts no child at all. The server plays the service, and the written tables stand in for
    // the kernel's, so the port can be given to another user without needing a second account.
    void healthProbe()
    {
        QFETCH(bool, believedRunning);
        QFETCH(QString, answer);
        QFETCH(QString, expectedStatus);
        QFETCH(bool, expectedRunning);

        QTemporaryDir tables;
        auto server = std::make_unique<LoopbackHttpServer>();
        server->respondAlways(Response::json(200, "{\"status\":\"ok\"}"));
        writeSocketTables(tables.path(), server->port(), ::getuid());
        // Port 0 leaves the address unset, so that it can be pointed at the test server next.
        NodeServiceConfig config = serviceConfig(0);
        config.healthURL = server->baseUrl() + QStringLiteral("/health");
        config.procNetDirectory = tables.path();
        NodeService service(config);
        // The belief in a running service is created by a first good probe, which is why the
        // server begins with a 200 and a table that names the current user.
        if (believedRunning) {
            runTask(service.checkHealth());
            QCOMPARE(service.statusText(), QStringLiteral("running"));
        }

        // For "200" no branch applies, and the server keeps its first answer. "refused" destroys
        // the server but leaves the table as it was, so it is the connection that fails and not
        // the ownership.
        if (answer == QLatin1String("500"))
            server->respondAlways(Response::json(500, "{}"));
        else if (answer == QLatin1String("refused"))
            server.reset();
        else if (answer == QLatin1String("silent"))
            server->respondAlways(Response::silence());
        else if (answer == QLatin1String("foreign"))
            writeSocketTables(tables.path(), server->port(), ::getuid() + 4242);
        runTask(service.checkHealth());
        QCOMPARE(service.statusText(), expectedStatus);
        QCOMPARE(service.isRunning(), expectedRunning);
    }

    // Places a stop between a probe's request and its answer; the late 200 must not bring the
    // status back to "running".
    void probeAnsweredAfterAStopDoesNotOverwriteIt()
    {
        LoopbackHttpServer server;
        // The answer comes in two pieces, which keeps the probe open long enough for the stop to
        // overtake it.
        server.respondAlways(Response::inPieces(200, "application/json", {"{\"status\":", "\"ok\"}"}, 300));
        NodeServiceConfig config = serviceConfig(0);
        config.healthURL = server.baseUrl() + QStringLiteral("/health");
        NodeService service(config);
        service.start(projectDir);
        const qint64 group = service.processId();

        auto probe = service.checkHealth();
        // The stop must come after the request has reached the server; otherwise the probe might
        // not be under way yet.
        QVERIFY(waitUntil([&] { return !server.requests().isEmpty(); }));
        service.stop();
        // Lets the probe take in the whole answer, so the checks below see its final effect.
        runTask(std::move(probe));
        QCOMPARE(service.statusText(), QStringLiteral("stopped"));
        QVERIFY(!service.isRunning());
        QVERIFY(groupEnds(group));
    }
};

// Runs without a window system but still provides the application object and event loop that the
// processes, sockets and timed waits need.
QTEST_GUILESS_MAIN(TestNodeService)
#include "tst_NodeService.moc"
