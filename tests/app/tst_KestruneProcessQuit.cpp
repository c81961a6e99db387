#include "KestruneProcessFixture.h"
#include "mcp/MCPManager.h"
#include "support/MachineOffers.h"
#include "support/PrivateBus.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QScopeGuard>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Owns the keyring's name on a bus and answers nothing, as a keyring whose daemon has stopped,
// or whose unlock prompt is left open, does: every call waits.
class SilentKeyring : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override
    {
        ++calls;
        return true; // taken, and never answered
    }
    int calls = 0;
};

} // namespace

// How the application ends: on a quit signal, killed or crashed, and what it takes along.
class TestKestruneProcessQuit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aQuitSignalEndsItInOrder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aQuitSignalEndsItInOrder()
    {
        QFETCH(int, signalNumber);
        Kestrune app;
        auto process = app.start();
        const qint64 daemon = app.waitForLaunch();
        QVERIFY2(alive(daemon), qPrintable(app.log()));
        app.addRunningRun();

        ::kill(pid_t(process->processId()), signalNumber);
        const qint64 took = waitForExit(*process, quitBoundMs);
        QVERIFY2(took >= 0, "still running after the signal");
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
        QVERIFY(waitUntil([&] { return !alive(daemon); }, 2000));
        QVERIFY(!QFile::exists(app.databasePath() + QStringLiteral("-wal")));
        {
            SqliteConnection db(app.databasePath(), SqliteConnection::OpenMode::ReadWrite);
            QCOMPARE(db.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        }

        // The run it left running is reported by the next launch.
        auto again = app.start();
        app.waitForLaunch(2);
        QVERIFY(waitUntil([&] { return app.log().contains(QStringLiteral("1 interrupted session(s) detected")); }));
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(waitForExit(*again, quitBoundMs) >= 0);
    }

    // A keyring that owns its name but answers nothing holds the launch's look for the key;
    // the quit waits for nothing outside Kestrune, so SIGTERM (a logout's) ends it at once.
    void aQuitIsNotHeldByAKeyringThatDoesNotAnswer()
    {
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        QDBusConnection keyringBus = bus.connect(QStringLiteral("keyring"));
        SilentKeyring keyring;
        QVERIFY(keyringBus.registerVirtualObject(QStringLiteral("/"), &keyring, QDBusConnection::SubPath));
        QVERIFY(keyringBus.registerService(QStringLiteral("org.freedesktop.secrets")));
        Kestrune app;
        app.useBus(bus.address());
        app.setSettings({{QStringLiteral("selectedProvider"), QStringLiteral("anthropic")}});
        auto process = app.start();
        app.waitForLaunch();
        QVERIFY2(waitUntil([&] { return keyring.calls > 0; }, 15000), qPrintable(app.log()));
        ::kill(pid_t(process->processId()), SIGTERM);
        const qint64 took = waitForExit(*process, 2000);
        QVERIFY2(took >= 0, "still running 2 s after SIGTERM, held by the keyring");
    }

    // A hung daemon is killed once its grace has passed, within the quit: it never outlives
    // the application.
    void aDaemonIgnoringTermIsKilledAtQuit()
    {
        Kestrune app(false, Kestrune::Daemon::IgnoresTerm);
        auto process = app.start();
        const qint64 daemon = app.waitForLaunch();
        QVERIFY2(alive(daemon), qPrintable(app.log()));
        const auto reap = qScopeGuard([daemon] {
            if (alive(daemon))
                ::kill(pid_t(daemon), SIGKILL); // a failed run leaves nothing behind
        });
        // Its handler is in place before the quit.
        QVERIFY(waitUntil([&] { return app.daemonLog().contains(QStringLiteral("ignoring SIGTERM")); }, 15000));
        ::kill(pid_t(process->processId()), SIGTERM);
        const qint64 took = waitForExit(*process, quitBoundMs);
        QVERIFY2(took >= 0, "still running after SIGTERM");
        QCOMPARE(process->exitCode(), 0);
        // Gone by the time the application has ended, not killed later by its death signal,
        // which it ignores as well.
        QVERIFY(!alive(daemon));
    }

    // Also when the server's shell stops or kills its own supervisor: the daemon is gone by the
    // time the application has ended.
    void anMCPServerIgnoringTermDoesNotHoldTheQuit_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::newRow("plain") << QString();
        QTest::newRow("STOP") << QStringLiteral("kill -STOP $PPID");
        QTest::newRow("KILL") << QStringLiteral("kill -KILL $PPID"); // the server dies with it
    }
    void anMCPServerIgnoringTermDoesNotHoldTheQuit()
    {
        QFETCH(QString, attack);
        if (const QString missing = MCPTestServers::missingNode(); !missing.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, missing);
        Kestrune app(true, Kestrune::Daemon::Waits, attack);
        auto process = app.start();
        app.waitForLaunch();
        QVERIFY(waitUntil([&] { return app.log().contains(QStringLiteral("stubborn")); }, 10000));
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : ChildProcessProbe::stubbornDaemons(app.daemonMarker()))
                ::kill(pid_t(pid), SIGKILL);
        });
        // The daemon says it runs just before its exec, during which the probe cannot see it.
        if (!attack.contains(QLatin1String("KILL")))
            QVERIFY(waitUntil([&] { return ChildProcessProbe::stubbornDaemons(app.daemonMarker()).size() == 1; }));
        ::kill(pid_t(process->processId()), SIGTERM);
        // The server and its daemon are killed after the grace; without that kill the quit
        // would never end.
        const qint64 took = waitForExit(*process, int(MCPManager::defaultDisconnectGrace.count()) + quitWorkMs);
        QVERIFY2(took >= 0, "still running after SIGTERM");
        QCOMPARE(process->exitCode(), 0);
        QCOMPARE(ChildProcessProbe::stubbornDaemons(app.daemonMarker()), QList<qint64>());
    }

    void aKilledApplicationTakesItsDaemonAlong()
    {
        Kestrune app;
        auto process = app.start();
        const qint64 daemon = app.waitForLaunch();
        QVERIFY(alive(daemon));
        process->kill();
        QVERIFY(process->waitForFinished(::kestrune::test::scaledTimeout(3000)));
        QVERIFY(waitUntil([&] { return !alive(daemon); }, 3000));

        // Its lock and socket are left behind; the next launch takes them over.
        auto again = app.start();
        app.waitForLaunch(2);
        QCOMPARE(again->state(), QProcess::Running);
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(waitForExit(*again, quitBoundMs) >= 0);
    }

    void aCrashIsRecorded()
    {
        Kestrune app;
        auto process = app.start();
        app.waitForLaunch();
        ::kill(pid_t(process->processId()), SIGSEGV);
        QVERIFY(process->waitForFinished(::kestrune::test::scaledTimeout(5000)));
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        QVERIFY2(app.log().contains(QStringLiteral("[CRASH]")), qPrintable(app.log()));
        // The next launch ends what the crashed one left in its cgroups, and quits cleanly.
        auto again = app.start();
        app.waitForLaunch(2);
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(waitForExit(*again, quitBoundMs) >= 0);
    }
};

QTEST_GUILESS_MAIN(TestKestruneProcessQuit)
#include "tst_KestruneProcessQuit.moc"
