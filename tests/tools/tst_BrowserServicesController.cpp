// The browser services controller: the Quillet probe and window toggle against a stand-in on a
// loopback port, and restarts of the shipped daemon from daemon/ on a free port.

#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"
#include "support/ChildProcessProbe.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"
#include "tools/BrowserDaemonClient.h"
#include "tools/BrowserServicesController.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using ChildProcessProbe::unusedLoopbackPort;
using Response = LoopbackHttpServer::Response;

namespace {

// The macro has to expand to a plain string literal, because it is joined to "/daemon" as an
// adjacent literal.
const QString shippedDaemon = QStringLiteral(KESTRUNE_SOURCE_DIR "/daemon");

// Returns the recent log lines that contain `needle`, matched as a case-sensitive substring. Only
// the last 200 lines are searched, so a test that counts a message must not let more lines than
// that follow it.
QStringList logged(const QString &needle)
{
    // Flushing first lets lines still pending in the logger show up in what is read next.
    DiagnosticLogger::flush();
    return DiagnosticLogger::recentLines(200).filter(needle);
}

// Makes the browser tool remember `base`, as a call that found a server there would.
void cacheInBrowserTool(const QString &base)
{
    // One candidate and one attempt leave the lookup no other server to settle on. The
    // configuration is shared by the whole process and stays in force until cleanup() puts the
    // standard one back.
    BrowserDaemonClient::Config config = BrowserDaemonClient::Config::standard();
    config.candidates = QStringList {base};
    config.attemptsPerCandidate = 1;
    BrowserDaemonClient::setConfig(config);
    // A failed comparison returns from this helper only: the calling test is marked as failed but
    // still runs on.
    QCOMPARE(runTask(BrowserDaemonClient::resolveDaemonURL()), base);
}

} // namespace

// Qt Test calls init() and cleanup() around each test and each data row, so a row starts with a
// new environment and with the browser client's shared state put back. Apart from the test of the
// defaults, the controllers here are built with onPorts(), which keeps them off the standard
// ports.
class TestBrowserServicesController : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    // Set once for the whole run; neither init() nor cleanup() touches the scale again.
    void initTestCase() { Delay::setScale(0.5); }

    void init() { m_env = std::make_unique<TestEnvironment>(); }

    void cleanup()
    {
        // The client's configuration and remembered address outlive a test, so both are put back
        // here; otherwise the next test could be sent to a server that no longer exists. The
        // logger is flushed while the environment still stands, and only then is the environment
        // destroyed.
        BrowserDaemonClient::setConfig(BrowserDaemonClient::Config::standard());
        BrowserDaemonClient::clearCachedBaseURL();
        DiagnosticLogger::flush();
        m_env.reset();
    }

    // Uses the default configuration on purpose, so that the standard ports and launch settings
    // are checked as they are. That works without a daemon because construction must neither probe
    // nor launch anything.
    void buildingStartsNothing()
    {
        BrowserServicesController controller;
        QVERIFY(!controller.isVisible());
        QVERIFY(controller.currentURL().isEmpty());
        QVERIFY(!controller.quilletDetected());
        QVERIFY(!controller.setupRunning());
        QVERIFY(controller.setupLog().isEmpty());
        QVERIFY(!controller.setupFailed());

        const NodeService *daemon = controller.daemon();
        QCOMPARE(daemon->statusText(), QStringLiteral("stopped"));
        QVERIFY(!daemon->isRunning());
        QVERIFY(!daemon->hasProcess());
        const NodeServiceConfig &config = daemon->config();
        QCOMPARE(config.name, QStringLiteral("daemon"));
        QCOMPARE(config.logFile, QStringLiteral("kestrune-daemon.log"));
        QCOMPARE(config.healthURL, std::optional<QString>(QStringLiteral("http://127.0.0.1:8766/health")));
        QCOMPARE(config.nodeArgs, QStringList {QStringLiteral("browser-daemon/dist/index.js")});
        // The lists are compared element by element, so the order of the variables counts as well
        // as their values.
        const QList<QPair<QString, QString>> env {{"DAEMON_HTTP_PORT", "8766"}, {"HEADLESS", "true"},
            {"DAEMON_LOG_PRETTY", "true"}, {"USE_REAL_CHROME", "false"}};
        QCOMPARE(config.env, env);
        QCOMPARE(controller.config().quilletHealthURL, QStringLiteral("http://127.0.0.1:8765/health"));
        // A missing log file is further evidence that no launch was attempted, besides the status
        // and process checks above.
        QVERIFY(!QFile::exists(daemon->logFilePath()));
    }

    // Takes one controller through four answers in a row: 200, 200 again, 404, then none. The
    // signal count goes 1, 1, 2, 2, because only a change of state is reported. The blocks depend
    // on each other's end state and can't be reordered.
    void quilletProbeReportsOnlyChanges()
    {
        LoopbackHttpServer quillet;
        quillet.respondAlways(Response::json(200, "{\"status\":\"ok\"}"));
        BrowserServicesController controller(
            BrowserServicesController::Config::onPorts(quillet.port(), unusedLoopbackPort()));
        // The spy has to be connected before the first probe, or the first change would go
        // uncounted.
        QSignalSpy changes(&controller, &BrowserServicesController::quilletDetectedChanged);
        // The cache is filled beforehand so that finding it empty after the probe shows that the
        // probe cleared it.
        cacheInBrowserTool(quillet.baseUrl());

        runTask(controller.checkQuilletConnection());
        QVERIFY(controller.quilletDetected());
        QCOMPARE(changes.count(), 1);
        QVERIFY(!BrowserDaemonClient::cachedBaseURL());
        // The count of one matters as much as the text: it is compared again after the second
        // probe to show that a repeated answer logs nothing.
        QCOMPARE(logged(QStringLiteral("Quillet detected on :8765")).size(), 1);
        QVERIFY(logged(QStringLiteral("Quillet detected on :8765")).first().contains(QStringLiteral("[INFO]")));

        // The same answer again: nothing changes, the tool keeps its server.
        cacheInBrowserTool(quillet.baseUrl());
        runTask(controller.checkQuilletConnection());
        QCOMPARE(changes.count(), 1);
        // The address put back just before this probe survives it, so the cache is cleared on a
        // change of state and not on every successful probe.
        QCOMPARE(BrowserDaemonClient::cachedBaseURL(), std::optional<QString>(quillet.baseUrl()));
        QCOMPARE(logged(QStringLiteral("Quillet detected on :8765")).size(), 1);

        // Another status than 200 counts as gone.
        quillet.respondAlways(Response::json(404, "{}"));
        runTask(controller.checkQuilletConnection());
        QVERIFY(!controller.quilletDetected());
        QCOMPARE(changes.count(), 2);
        // The cache still held the address from the block above, so losing Quillet clears it just
        // as finding it does.
        QVERIFY(!BrowserDaemonClient::cachedBaseURL());
        QCOMPARE(logged(QStringLiteral("Quillet disconnected")).size(), 1);

        // A failure while not detected changes nothing and writes nothing.
        quillet.respondAlways(Response::silence());
        // The server accepts requests but gives no answer, so the probe has to end by itself for
        // this call to return.
        runTask(controller.checkQuilletConnection());
        QCOMPARE(changes.count(), 2);
        QCOMPARE(logged(QStringLiteral("Quillet disconnected")).size(), 1);
    }

    // Covers a server that is gone altogether, where the test above covers one that still listens
    // but answers badly.
    void quilletGoingAwayIsNoticed()
    {
        // Held by pointer so that the server can be destroyed, and its port closed, while the
        // controller lives on.
        auto quillet = std::make_unique<LoopbackHttpServer>();
        quillet->respondAlways(Response::json(200, "{}"));
        BrowserServicesController controller(
            BrowserServicesController::Config::onPorts(quillet->port(), unusedLoopbackPort()));
        runTask(controller.checkQuilletConnection());
        QVERIFY(controller.quilletDetected());
        quillet.reset();
        runTask(controller.checkQuilletConnection());
        QVERIFY(!controller.quilletDetected());
        QCOMPARE(logged(QStringLiteral("Quillet disconnected")).size(), 1);
    }

    // Where the answer holds a usable boolean, the window starts in the opposite state, so the row
    // fails if the answer is ignored. Where it holds none, the start and the expected state are
    // equal: "no visible member" starts true and must stay true, which rules out a default of
    // false.
    void toggleWindow_data()
    {
        QTest::addColumn<bool>("visibleBefore");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("expected");
        QTest::newRow("shown") << false << 200 << QByteArray("{\"visible\":true}") << true;
        QTest::newRow("hidden") << true << 200 << QByteArray("{\"visible\":false}") << false;
        QTest::newRow("no visible member") << true << 200 << QByteArray("{\"ok\":true}") << true;
        // The text "yes" must not be taken as true: the window starts hidden and has to stay so.
        QTest::newRow("visible not a boolean") << false << 200 << QByteArray("{\"visible\":\"yes\"}") << false;
        QTest::newRow("not JSON") << true << 200 << QByteArray("toggled") << true;
        // Status 500 with a valid body still turns false into true, since the toggle goes by the
        // body and not by the status.
        QTest::newRow("error status still read") << false << 500 << QByteArray("{\"visible\":true}") << true;
    }

    void toggleWindow()
    {
        QFETCH(bool, visibleBefore);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, expected);

        LoopbackHttpServer quillet;
        // The health route is kept apart from the row's status, so the 500 row can still be
        // detected as a running Quillet.
        quillet.route("/health", [](const auto &) { return Response::json(200, "{}"); });
        quillet.route("/toggle-window", [&](const auto &) { return Response::json(status, body); });
        BrowserServicesController controller(
            BrowserServicesController::Config::onPorts(quillet.port(), unusedLoopbackPort()));
        // toggleWindow() sends nothing until a probe has detected Quillet, so this call has to
        // come first. The starting visibility is set after it, so that the row's value is the one
        // in force when the toggle runs.
        runTask(controller.checkQuilletConnection());
        controller.setVisible(visibleBefore);

        QCOMPARE(runTask(controller.toggleWindow()), expected);
        QCOMPARE(controller.isVisible(), expected);
        // The health probe is recorded too, so the toggle is the last request and not the first.
        const auto request = quillet.requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/toggle-window"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, QByteArray("{}"));
        // An answer without a usable value is no failure: the rows with broken bodies must not log
        // a warning either.
        QVERIFY(logged(QStringLiteral("toggleWindow failed")).isEmpty());
    }

    // The server would answer, but no probe has run, so the controller doesn't count Quillet as
    // present. Starting from true makes a mistaken request visible twice: in the recorded requests
    // and in the answer's false.
    void toggleWindowWithoutQuilletSendsNothing()
    {
        LoopbackHttpServer quillet;
        quillet.respondAlways(Response::json(200, "{\"visible\":false}"));
        BrowserServicesController controller(
            BrowserServicesController::Config::onPorts(quillet.port(), unusedLoopbackPort()));
        controller.setVisible(true);
        QCOMPARE(runTask(controller.toggleWindow()), true);
        QVERIFY(quillet.requests().isEmpty());
    }

    void toggleWindowFailureIsLogged()
    {
        LoopbackHttpServer quillet;
        quillet.route("/health", [](const auto &) { return Response::json(200, "{}"); });
        quillet.route("/toggle-window", [](const auto &) { return Response::silence(); });
        BrowserServicesController::Config config
            = BrowserServicesController::Config::onPorts(quillet.port(), unusedLoopbackPort());
        // Sets how long the toggle waits for the server that never answers, and so how long this
        // test takes.
        config.toggleTimeout = std::chrono::milliseconds(1000);
        BrowserServicesController controller(config);
        runTask(controller.checkQuilletConnection());
        // Starting from true shows that a failed toggle keeps the last known state and doesn't
        // fall back to hidden.
        controller.setVisible(true);
        QCOMPARE(runTask(controller.toggleWindow()), true);
        const QStringList warnings = logged(QStringLiteral("toggleWindow failed: "));
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QStringLiteral("[WARN]")));
    }

    // Runs the real daemon under Node.js, so it needs the installed packages, and follows it
    // through launch, health check, restart and stop. The process ids and the token of the first
    // launch are kept so that the second can be told apart from it.
    void restartRunsTheShippedDaemon()
    {
        QVERIFY2(QFile::exists(shippedDaemon + QStringLiteral("/node_modules/playwright-core/package.json")),
            "the daemon's packages are missing (scripts/setup runs npm ci in daemon/)");
        // The controller finds the daemon through this setting, so it is written before the
        // restart that uses it.
        UserSettings::instance().setValue(QStringLiteral("browserProjectDir"), shippedDaemon);
        const quint16 port = unusedLoopbackPort();
        BrowserServicesController controller(BrowserServicesController::Config::onPorts(unusedLoopbackPort(), port));
        NodeService *daemon = controller.daemon();
        controller.setVisible(true);

        // restartDaemon() returns before the new process exists. The checks right after it see the
        // stopped state and the visibility already reset; the launch follows later, which is why
        // the next status is polled for.
        controller.restartDaemon();
        QCOMPARE(daemon->statusText(), QStringLiteral("stopped"));
        QVERIFY(!controller.isVisible());
        QVERIFY(!daemon->hasProcess());
        QTRY_COMPARE_WITH_TIMEOUT(daemon->statusText(), QStringLiteral("starting\u2026"), 20000);
        const qint64 first = daemon->processId();
        // The group's leader is the supervisor; the daemon is the node it runs.
        const qint64 firstNode = ChildProcessProbe::supervisedCommand(first);
        // Until the child has executed Node.js, its command line and environment are still those
        // of the process it was forked from, so reading them earlier would give the wrong values.
        QVERIFY(ChildProcessProbe::waitForExec(firstNode, daemon->nodePath()));

        // Launched with the port and this launch's token; no option Node 20 refuses.
        const QList<QByteArray> environment = ChildProcessProbe::environment(firstNode);
        QVERIFY(environment.contains("DAEMON_HTTP_PORT=" + QByteArray::number(port)));
        const QString firstToken = BrowserDaemonClient::daemonToken();
        QVERIFY(firstToken.size() >= 16);
        QVERIFY(environment.contains("DAEMON_AUTH_TOKEN=" + firstToken.toLatin1()));
        const QList<QByteArray> arguments = ChildProcessProbe::commandLine(firstNode);
        // Argument 0 is the program, so finding the script at 1 also shows that no Node.js option
        // stands before it. value() gives an empty array if the list is too short.
        QCOMPARE(arguments.value(1), (shippedDaemon + QStringLiteral("/browser-daemon/dist/index.js")).toUtf8());
        QVERIFY(!arguments.contains("--experimental-sqlite"));

        // Each round runs a health check itself and then reads the status, so the wait doesn't
        // hang on a periodic check.
        QVERIFY(waitUntil(
            [&] {
                runTask(daemon->checkHealth());
                return daemon->statusText() == QStringLiteral("running");
            },
            ChildProcessProbe::nodeReadyTimeoutMs));
        // The daemon logs before it serves: the answer was this child's, not another
        // process's that took the port.
        QFile log(daemon->logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logText = log.readAll();
        QVERIFY2(logText.contains("listening address=127.0.0.1:" + QByteArray::number(port)
                     + " pid=" + QByteArray::number(firstNode)),
            logText.constData());

        // A restart of a running daemon: a new child with a new token, the old group gone.
        controller.restartDaemon();
        QCOMPARE(daemon->statusText(), QStringLiteral("stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(daemon->hasProcess(), 20000);
        const qint64 second = daemon->processId();
        // Differing process ids and tokens show that this is a new launch and not the old process
        // reported again.
        QVERIFY(second != first);
        QVERIFY(BrowserDaemonClient::daemonToken() != firstToken);
        const qint64 secondNode = ChildProcessProbe::supervisedCommand(second);
        QVERIFY(ChildProcessProbe::waitForExec(secondNode, daemon->nodePath()));
        QVERIFY(ChildProcessProbe::environment(secondNode)
                    .contains("DAEMON_AUTH_TOKEN=" + BrowserDaemonClient::daemonToken().toLatin1()));
        // The end of the old group isn't tied to the start of the new one, so it is waited for on
        // its own.
        QVERIFY(waitUntil([&] { return !ChildProcessProbe::groupIsAlive(first); }, 20000));
        QVERIFY(waitUntil(
            [&] {
                runTask(daemon->checkHealth());
                return daemon->statusText() == QStringLiteral("running");
            },
            ChildProcessProbe::nodeReadyTimeoutMs));

        // Once stop() has finished, the whole group must be gone; unlike after the restart, there
        // is no waiting here.
        runTask(daemon->stop());
        QVERIFY(!ChildProcessProbe::groupIsAlive(second));
        QCOMPARE(daemon->statusText(), QStringLiteral("stopped"));
    }

    // The launch starts the daemon only when it is installed; otherwise it starts nothing, so no
    // end of a daemon that could not run is logged as if it had crashed.
    void launchStartsOnlyAnInstalledDaemon_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<bool>("chromium");
        QTest::addColumn<bool>("node");
        QTest::addColumn<QStringList>("missing");
        // This row leaves both paths at their defaults, so it passes only on a machine where
        // Node.js and Chromium are found there.
        QTest::newRow("installed") << shippedDaemon << true << true << QStringList();
        // Qt Test builds the table before init() runs, when there is no environment to ask for its
        // folder. The "<root>" text holds the place until the test body replaces it. One missing
        // folder yields two entries, because both parts are looked for inside it.
        QTest::newRow("no project folder")
            << "<root>/apps/Browser" << true << true << QStringList {"dependencies", "daemon build"};
        QTest::newRow("no Chromium") << shippedDaemon << false << true << QStringList {"Chromium"};
        QTest::newRow("no Node.js") << shippedDaemon << true << false << QStringList {"Node.js"};
    }

    void launchStartsOnlyAnInstalledDaemon()
    {
        QFETCH(QString, project);
        QFETCH(bool, chromium);
        QFETCH(bool, node);
        QFETCH(QStringList, missing);
        UserSettings::instance().setValue(
            QStringLiteral("browserProjectDir"), QString(project).replace(QStringLiteral("<root>"), m_env->root()));
        BrowserServicesController::Config config
            = BrowserServicesController::Config::onPorts(unusedLoopbackPort(), unusedLoopbackPort());
        // Chromium is made missing through the configuration, before the controller is built;
        // Node.js is made missing below on the daemon service, which exists only afterwards.
        if (!chromium)
            config.setup.chromiumPath = m_env->root() + QStringLiteral("/no/chromium");
        BrowserServicesController controller(config);
        if (!node)
            controller.daemon()->setNodePath(m_env->root() + QStringLiteral("/no/node"));
        QCOMPARE(controller.missingDaemonParts(), missing);
        QCOMPARE(controller.daemonInstalled(), missing.isEmpty());

        // Unlike restartDaemon(), this call has the process in place when it returns, so the
        // checks below need no waiting.
        controller.startDaemonIfInstalled();
        const QStringList notStarted = logged(QStringLiteral("Browser daemon not started"));
        if (missing.isEmpty()) {
            QVERIFY(controller.daemon()->hasProcess());
            QCOMPARE(controller.daemon()->statusText(), QStringLiteral("starting\u2026"));
            QCOMPARE(notStarted, QStringList());
            // Stopped here so that the real daemon doesn't outlive the row.
            runTask(controller.daemon()->stop());
            return;
        }
        QVERIFY(!controller.daemon()->hasProcess());
        QCOMPARE(controller.daemon()->statusText(), QStringLiteral("stopped"));
        QCOMPARE(notStarted.size(), 1);
        // The parts are named in the order missingDaemonParts() gives them: for the missing folder
        // the text reads "(missing: dependencies, daemon build)".
        QVERIFY2(notStarted.first().contains(QStringLiteral("[INFO] [BrowserService] Browser daemon not started: the "
                                                            "browser engine is not installed (missing: ")
                     + missing.join(QStringLiteral(", ")) + QStringLiteral("). Install it in Settings > Browser.")),
            qPrintable(notStarted.first()));
        QCOMPARE(logged(QStringLiteral("[daemon]")), QStringList());
    }

    // restartDaemon() doesn't report the fault itself: the status is first "stopped" and turns
    // into an error only when the later launch fails, so the error is polled for.
    void restartWithoutNodeShowsTheError()
    {
        BrowserServicesController controller(
            BrowserServicesController::Config::onPorts(unusedLoopbackPort(), unusedLoopbackPort()));
        controller.daemon()->setNodePath(m_env->root() + QStringLiteral("/missing/node"));
        controller.restartDaemon();
        QCOMPARE(controller.daemon()->statusText(), QStringLiteral("stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(controller.daemon()->statusText().startsWith(QStringLiteral("error: ")), 20000);
        QVERIFY(!controller.daemon()->hasProcess());
    }
};

// Runs without a GUI application, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBrowserServicesController)
#include "tst_BrowserServicesController.moc"
