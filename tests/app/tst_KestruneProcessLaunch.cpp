#include "KestruneProcessFixture.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"

#include <QScopeGuard>
#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

// The launch and the one instance: a second launch handed over, a launch during a quit, and a
// launch that cannot run saying why.
class TestKestruneProcessLaunch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSecondLaunchHandsOverAndEnds_data()
    {
        QTest::addColumn<int>("depth"); // characters added to the folders' paths
        QTest::newRow("short folders") << 0;
        // $XDG_RUNTIME_DIR so deep that the instance socket's path passes a socket address's 107 bytes.
        QTest::newRow("a runtime folder too deep for a socket address") << 110;
    }
    void aSecondLaunchHandsOverAndEnds()
    {
        QFETCH(int, depth);
        QTemporaryDir place;
        const QString root = depth == 0 ? QString() : place.filePath(QString(depth, u'r'));
        Kestrune app(false, Kestrune::Daemon::Waits, {}, root);
        QVERIFY(
            depth == 0 || QFile::encodeName(app.instanceFolder() + QStringLiteral("/instance.socket")).size() > 107);
        auto first = app.start();
        app.waitForLaunch();
        auto second = app.start();
        // It ends at once; the bound leaves a loaded machine time to start a Qt program.
        const qint64 took = waitForExit(*second, 10000);
        QVERIFY2(took >= 0, "the second launch still runs after 10 s");
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(app.log().count(QStringLiteral("Kestrune launched")), 1);
        ::kill(pid_t(first->processId()), SIGTERM);
        QVERIFY(waitForExit(*first, quitBoundMs) >= 0);
    }

    // A launch while the running one quits slowly (its daemon ignores the request to end) is
    // not handed to the quitting one, which would never show it: it waits for the quit to end,
    // then runs.
    void aLaunchDuringASlowQuitRunsOnceTheQuitHasEnded()
    {
        Kestrune app(false, Kestrune::Daemon::IgnoresTerm);
        auto first = app.start();
        app.waitForLaunch();
        QVERIFY(waitUntil([&] { return app.daemonLog().contains(QStringLiteral("ignoring SIGTERM")); }, 15000));
        ::kill(pid_t(first->processId()), SIGTERM);
        // The quit has begun: the daemon has been asked to end.
        QVERIFY(waitUntil([&] { return app.daemonLog().contains(QStringLiteral("got SIGTERM")); }, 15000));
        auto second = app.start();
        QVERIFY2(waitForExit(*first, quitBoundMs) >= 0, "the quit did not end");
        app.waitForLaunch(2);
        QCOMPARE(app.log().count(QStringLiteral("Kestrune launched")), 2);
        QCOMPARE(second->state(), QProcess::Running);
        ::kill(pid_t(second->processId()), SIGTERM);
        QVERIFY(waitForExit(*second, quitBoundMs) >= 0);
    }

    // Where the lock and socket go, the disk is read-only or has no room: the launch runs where
    // the lock needs no byte, and otherwise says why (on stderr and in a window that holds it
    // until the user quits) rather than ending at once as if another Kestrune had taken over.
    void aLaunchThatCannotUseItsLockSaysWhy_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("why"); // empty: it runs
        QTest::newRow("read-only") << "read-only"
                                   << "(Read-only file system)";
        QTest::newRow("no free file") << "no free file"
                                      << "(No space left on device)";
        QTest::newRow("no free byte") << "no free byte" << QString();
    }
    void aLaunchThatCannotUseItsLockSaysWhy()
    {
        QFETCH(QString, disk);
        QFETCH(QString, why);
        Kestrune app;
        FullDisk folder(app.instanceFolder(), 512, disk == QLatin1String("no free file") ? "nr_inodes=2" : "");
        if (!folder.available())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, folder.skipReason());
        QCOMPARE(::chmod(QFile::encodeName(app.instanceFolder()).constData(), 0700), 0);
        if (disk == QLatin1String("read-only"))
            QVERIFY(folder.setReadOnly(true));
        else
            folder.fill();

        auto process = app.start(true);
        const auto end = qScopeGuard([&] {
            process->kill();
            process->waitForFinished();
        });
        if (why.isEmpty()) {
            app.waitForLaunch();
            QCOMPARE(process->state(), QProcess::Running);
            ::kill(pid_t(process->processId()), SIGTERM);
            QVERIFY(waitForExit(*process, quitBoundMs) >= 0);
            QCOMPARE(process->exitCode(), 0);
            return;
        }
        QByteArray errors;
        const QString said = QStringLiteral("Kestrune cannot start: it cannot use its lock file %1/instance.lock %2")
                                 .arg(app.instanceFolder(), why);
        waitUntil([&] {
            errors += process->readAllStandardError();
            return errors.contains(said.toUtf8()) || process->state() == QProcess::NotRunning;
        });
        QVERIFY2(errors.contains(said.toUtf8()), errors.constData());
        QVERIFY2(waitUntil([&] { return app.log().contains(QStringLiteral("[ERROR] [App] ") + said); }),
            qPrintable(app.log()));
        // Its window says why until the user quits: it has not ended as if handed over.
        QCOMPARE(process->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestKestruneProcessLaunch)
#include "tst_KestruneProcessLaunch.moc"
