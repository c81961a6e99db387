#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/NotificationCenter.h"
#include "core/AsyncStream.h"
#include "core/DatabaseError.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunStore.h"
#include "support/TestEnvironment.h"
#include "tools/BrowserServicesController.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Records every call in order; the runs and the browser services are real.
class RecordingServices : public AppServices {
public:
    explicit RecordingServices(std::shared_ptr<AppDatabase> database)
        : store(std::move(database))
    {
    }

    QStringList calls;
    TaskRunStore store;
    BrowserServicesController browser;
    QList<InterruptedSession> published;
    QElapsedTimer sinceLaunch;
    qint64 healthAfterMs = -1;

    void installBuiltInSkills() override { calls << QStringLiteral("skills"); }
    void ensureMemoryFile() override { calls << QStringLiteral("memory"); }
    void ensureHeartbeatFile() override { calls << QStringLiteral("heartbeat"); }
    void ensureHooksFile() override { calls << QStringLiteral("hooks"); }
    void ensureMCPConfigFile() override { calls << QStringLiteral("mcp.json"); }
    void startScheduler() override { calls << QStringLiteral("scheduler"); }
    int markStaleRuns() override
    {
        calls << QStringLiteral("markStale");
        return SessionResumer::markStaleRuns(store);
    }
    QList<InterruptedSession> findInterruptedSessions() override
    {
        calls << QStringLiteral("findInterrupted");
        return SessionResumer::findInterruptedSessions(store);
    }
    void setInterruptedSessions(const QList<InterruptedSession> &sessions) override
    {
        calls << QStringLiteral("publishInterrupted");
        published = sessions;
    }
    void startBrowserDaemon() override { calls << QStringLiteral("daemon"); }
    bool probeWaits = false; // the Quillet probe waits until it is cancelled
    bool probeEnded = false;
    QCoro::Task<void> checkQuilletConnection(CancellationToken cancel) override
    {
        calls << QStringLiteral("quillet");
        if (probeWaits) {
            AsyncStream<bool> cancelled;
            CancellationRegistration registration(cancel, [cancelled] { cancelled.push(true); });
            co_await cancelled.next();
            probeEnded = true;
        }
    }
    QCoro::Task<void> connectMCPServers() override
    {
        calls << QStringLiteral("connectMCP");
        co_return;
    }
    QCoro::Task<void> checkAndRepair(CancellationToken) override
    {
        healthAfterMs = sinceLaunch.elapsed();
        calls << QStringLiteral("health");
        co_return;
    }
    void showOnboarding() override { calls << QStringLiteral("onboarding"); }
    void stopBackgroundCommands() override { calls << QStringLiteral("stopCommands"); }
    void finishStoppingBackgroundCommands() override { calls << QStringLiteral("finishCommands"); }
    void stopBrowserDaemon() override
    {
        calls << QStringLiteral("stopDaemon");
        browser.daemon()->stop();
    }
    void hideBrowserWindow() override
    {
        calls << QStringLiteral("hideBrowser");
        browser.setVisible(false);
    }
    void disconnectMCPServers() override { calls << QStringLiteral("disconnectMCP"); }
    void finishStoppingBrowserDaemon() override
    {
        calls << QStringLiteral("finishDaemon");
        browser.daemon()->finishStopping();
    }
    void closeDatabase() override
    {
        calls << QStringLiteral("closeDatabase");
        store.database()->close();
    }
    void flushLog() override { calls << QStringLiteral("flushLog"); }
};

struct Launch {
    TestEnvironment env;
    std::shared_ptr<AppDatabase> database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>(database);
    AppDelegate delegate {services};

    Launch()
    {
        delegate.setRegisterHotKey([this] { services->calls << QStringLiteral("hotKey"); });
        delegate.setAddObservers([this] { services->calls << QStringLiteral("observers"); });
    }
    void launch()
    {
        services->sinceLaunch.start();
        delegate.applicationDidFinishLaunching();
    }
    QUuid addChatRun(const QString &label)
    {
        const QUuid session = QUuid::createUuid();
        database->write([&](SqliteConnection &db) {
            db.prepare(QStringLiteral("INSERT INTO sessions VALUES (?, 't', 'p', 'm', NULL, '2024-01-01', "
                                      "'2024-01-01', 0)"))
                .bind(1, StoredValues::uuidText(session))
                .execute();
        });
        TaskRun run;
        run.label = label;
        run.sessionId = session;
        run.startedAt = QDateTime::currentDateTimeUtc();
        services->store.insertRun(run);
        return run.id;
    }
};

} // namespace

class TestAppDelegate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { Delay::setScale(0.01); }
    void cleanup() { Delay::setScale(1.0); }

    void launchRunsItsStepsInOrder_data()
    {
        QTest::addColumn<QVariant>("browserAutoStart");
        QTest::addColumn<QVariant>("onboardingComplete");
        QTest::addColumn<bool>("daemonStarts");
        QTest::addColumn<bool>("onboardingShown");
        QTest::newRow("first start") << QVariant() << QVariant() << true << true;
        QTest::newRow("daemon off, onboarded") << QVariant(false) << QVariant(true) << false << false;
        QTest::newRow("daemon on, onboarding unfinished") << QVariant(true) << QVariant(false) << true << true;
    }
    void launchRunsItsStepsInOrder()
    {
        QFETCH(QVariant, browserAutoStart);
        QFETCH(QVariant, onboardingComplete);
        QFETCH(bool, daemonStarts);
        QFETCH(bool, onboardingShown);
        Launch launch;
        if (browserAutoStart.isValid())
            UserSettings::instance().setValue(QStringLiteral("browserAutoStart"), browserAutoStart);
        if (onboardingComplete.isValid())
            UserSettings::instance().setValue(QStringLiteral("onboardingComplete"), onboardingComplete);

        launch.launch();
        QStringList during {QStringLiteral("skills"), QStringLiteral("memory"), QStringLiteral("heartbeat"),
            QStringLiteral("hooks"), QStringLiteral("mcp.json"), QStringLiteral("hotKey"), QStringLiteral("observers")};
        if (onboardingShown)
            during << QStringLiteral("onboarding");
        // No start-up task has begun while the launch handler ran.
        QCOMPARE(launch.services->calls, during);

        QVERIFY(waitUntil([&] { return launch.services->calls.contains(QStringLiteral("health")); }));
        QStringList tasks {QStringLiteral("scheduler"), QStringLiteral("findInterrupted"), QStringLiteral("markStale"),
            QStringLiteral("publishInterrupted")};
        if (daemonStarts)
            tasks << QStringLiteral("daemon");
        tasks << QStringLiteral("quillet") << QStringLiteral("connectMCP") << QStringLiteral("health");
        QCOMPARE(launch.services->calls.mid(during.size()), tasks);
        QVERIFY(launch.services->healthAfterMs >= Delay::scaled(AppDelegate::healthCheckDelay).count());
    }

    void runsLeftRunningAreReportedAndListed()
    {
        Launch launch;
        const QUuid first = launch.addChatRun(QStringLiteral("first"));
        const QUuid second = launch.addChatRun(QStringLiteral("second"));
        launch.launch();
        QVERIFY(waitUntil([&] { return launch.services->calls.contains(QStringLiteral("publishInterrupted")); }));

        QCOMPARE(launch.services->published.size(), 2);
        QSet<QUuid> listed;
        for (const InterruptedSession &session : launch.services->published)
            listed.insert(session.runId);
        QCOMPARE(listed, (QSet<QUuid> {first, second}));
        DiagnosticLogger::flush();
        const QStringList lines
            = DiagnosticLogger::recentLines(50).filter(QStringLiteral("interrupted session(s) detected"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(
                     QStringLiteral("[INFO] [App] 2 interrupted session(s) detected from previous launch")),
            qPrintable(lines.first()));
        // Marked failed: a second launch finds none and logs nothing more.
        QCOMPARE(SessionResumer::markStaleRuns(launch.services->store), 0);
    }

    void noStaleRunsLogsNothingButStillPublishes()
    {
        Launch launch;
        launch.launch();
        QVERIFY(waitUntil([&] { return launch.services->calls.contains(QStringLiteral("publishInterrupted")); }));
        QVERIFY(launch.services->published.isEmpty());
        DiagnosticLogger::flush();
        QVERIFY(DiagnosticLogger::recentLines(50).filter(QStringLiteral("interrupted session(s) detected")).isEmpty());
    }

    void quitEndsAProbeStillWaiting()
    {
        Launch launch;
        launch.services->probeWaits = true;
        launch.launch();
        QVERIFY(waitUntil([&] { return launch.services->calls.contains(QStringLiteral("quillet")); }));
        QVERIFY(!launch.services->probeEnded);
        launch.delegate.applicationWillTerminate();
        QVERIFY(launch.services->probeEnded);
    }

    void quitStopsEverythingOnceAndClosesTheDatabase()
    {
        Launch launch;
        launch.services->browser.setVisible(true);
        QSignalSpy visibility(&launch.services->browser, &BrowserServicesController::isVisibleChanged);
        // The chat windows hear of the quit first, while the database is open.
        QObject chats;
        NotificationCenter::defaultCenter().addObserver(NotificationCenter::applicationWillTerminate, &chats,
            [&](const Notification &) { launch.services->calls << QStringLiteral("willTerminate"); });
        launch.delegate.applicationWillTerminate();
        launch.delegate.applicationWillTerminate();

        QCOMPARE(launch.services->calls,
            (QStringList {QStringLiteral("willTerminate"), QStringLiteral("stopCommands"), QStringLiteral("stopDaemon"),
                QStringLiteral("hideBrowser"), QStringLiteral("disconnectMCP"), QStringLiteral("finishDaemon"),
                QStringLiteral("finishCommands"), QStringLiteral("closeDatabase"), QStringLiteral("flushLog")}));
        // No daemon ran: it is still marked hidden, announced once.
        QCOMPARE(launch.services->browser.isVisible(), false);
        QCOMPARE(visibility.count(), 1);
        QVERIFY(!QFile::exists(launch.database->path() + QStringLiteral("-wal")));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, launch.database->read([](SqliteConnection &) {}));
    }
};

QTEST_GUILESS_MAIN(TestAppDelegate)
#include "tst_AppDelegate.moc"
