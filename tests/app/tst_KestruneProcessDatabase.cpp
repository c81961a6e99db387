#include "KestruneProcessFixture.h"
#include "app/DatabaseLaunch.h"
#include "persistence/DamageMark.h"
#include "persistence/DatabaseCheck.h"
#include "support/FakeNotificationServer.h"
#include "support/FullDisk.h"
#include "support/LargeHistory.h"
#include "support/MachineOffers.h"
#include "support/PrivateBus.h"
#include "support/XvfbDisplay.h"

#include <QRandomGenerator>

using namespace kestrune;
using namespace kestrune::test;

namespace {


// Overwrites the page in the middle of the file with random bytes.
bool damageMiddlePage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek((file.size() / 4096 / 2) * 4096))
        return false;
    QByteArray page(4096, Qt::Uninitialized);
    QRandomGenerator(108).fillRange(reinterpret_cast<quint32 *>(page.data()), page.size() / 4);
    return file.write(page) == page.size();
}


// Every lock on a file of its application-support folder is refused, as by a network filesystem
// without its lock service.
void refuseLocks(Kestrune &app)
{
    app.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(KESTRUNE_NO_FILE_LOCKS));
    app.setEnvironment(
        QStringLiteral("KESTRUNE_NO_LOCKS_UNDER"), QFileInfo(app.appSupport()).canonicalFilePath() + u'/');
    // The sanitizers' runtime would refuse to start after a library preloaded before it.
    if (kUnderAddressSanitizer)
        app.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
            qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
}

} // namespace

// The database at launch: its check, a file it cannot use, a full disk, an upgrade cut short.
class TestKestruneProcessDatabase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A due check of the whole database waits once the launch has ended, so that the launch's
    // own reads and the first window's go first, however long the launch took.
    void theDatabaseCheckWaitsAfterTheLaunch()
    {
        Kestrune app;
        app.addDueTask(QStringLiteral("Mail"));
        QFile::remove(DatabaseCheck::stampPath(app.databasePath())); // never checked: due
        auto process = app.start();
        app.waitForLaunch();
        const QRegularExpression due(QStringLiteral("Database check due, to begin in (\\d+) ms"));
        QVERIFY2(waitUntil([&] { return due.match(app.log()).hasMatch(); }), qPrintable(app.log()));
        const QString log = app.log();
        QVERIFY2(log.indexOf(QStringLiteral("Kestrune launched")) < due.match(log).capturedStart(), qPrintable(log));
        QCOMPARE(due.match(log).captured(1).toLongLong(), qint64(DatabaseLaunch::checkAfterLaunch.count()));
        ::kill(pid_t(process->processId()), SIGTERM);
        QVERIFY(waitForExit(*process, quitBoundMs) >= 0);
    }

    // A launch that cannot go on says why, in its window and a notification, and stays up
    // until it is quit: its Quit, or a quit signal as at the end of the session. The file it
    // could not use is left as it was: one that is no database, or a damaged database on a disk
    // too full for the fresh copy its recovery needs (which must neither crash nor write).
    void aLaunchThatCannotGoOnSaysWhyUntilQuit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("words");
        QTest::newRow("no usable database, SIGTERM") << "unusable" << int(SIGTERM) << "recovery database";
        QTest::newRow("no usable database, SIGINT") << "unusable" << int(SIGINT) << "recovery database";
        QTest::newRow("a damaged database on a full disk")
            << "full disk" << int(SIGTERM) << "is damaged, and the disk that holds it is full";
        // As on a network filesystem without its lock service: not waited for as a held lock.
        QTest::newRow("a database on a disk that refuses locks")
            << "locks refused" << int(SIGTERM) << "refuses file locks (No locks available)";
        QTest::newRow("a first launch on a disk that refuses locks")
            << "locks refused, nothing yet" << int(SIGTERM) << "refuses file locks (No locks available)";
    }
    void aLaunchThatCannotGoOnSaysWhyUntilQuit()
    {
        QFETCH(QString, kind);
        QFETCH(int, signalNumber);
        QFETCH(QString, words);
        Kestrune app;
        std::unique_ptr<FullDisk> disk;
        if (kind == QLatin1String("full disk")) {
            disk = std::make_unique<FullDisk>(app.appSupport(), 4096);
            if (!disk->available())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk->skipReason());
            {
                AppDatabase database(app.databasePath());
                database.close();
            }
            // Marked as a launch that met damage in it marks it.
            QVERIFY(DamageMark::make(app.databasePath(), QStringLiteral("database disk image is malformed"))
                        .write(app.databasePath()));
            disk->fill();
        } else if (kind.startsWith(QLatin1String("locks refused"))) {
            QVERIFY(QDir().mkpath(app.appSupport()));
            if (kind == QLatin1String("locks refused"))
                AppDatabase(app.databasePath()).close();
            refuseLocks(app);
        } else {
            QVERIFY(QDir().mkpath(app.appSupport() + QStringLiteral("/Kestrune-Recovery.sqlite")));
            QFile garbage(app.databasePath());
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(8192, 'x'));
        }
        const QByteArray before = contents(app.databasePath());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        app.useBus(bus.address());

        auto process = app.start();
        QVERIFY(waitUntil([&] { return !notifications.received().isEmpty(); }, 15000));
        const FakeNotificationServer::Notification told = notifications.received().constFirst();
        QCOMPARE(told.summary, QStringLiteral("Kestrune cannot start"));
        QVERIFY2(told.body.contains(words), qPrintable(told.body));
        QCOMPARE(process->state(), QProcess::Running);

        ::kill(pid_t(process->processId()), signalNumber);
        QVERIFY2(waitForExit(*process, 5000) >= 0, "the window did not end on the signal");
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 1);
        QCOMPARE(contents(app.databasePath()), before);
        if (disk)
            disk->release();
    }

    // A damaged database in a home on a small disk filled to its last byte, as a full disk
    // leaves it: the launch says why it cannot go on rather than dying, stays up until it is
    // quit, and leaves the file as it was.
    void aDamagedDatabaseInAFullHomeSaysWhy()
    {
        QTemporaryDir place;
        FullDisk disk(place.filePath(QStringLiteral("home")), 6 * 1024);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk.skipReason());
        Kestrune app(false, Kestrune::Daemon::Waits, {}, disk.folder());
        makeLargeHistory(app.databasePath(), 1);
        QVERIFY(damageMiddlePage(app.databasePath()));
        const QByteArray before = contents(app.databasePath());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        app.useBus(bus.address());
        disk.fill();

        auto process = app.start();
        QVERIFY(waitUntil(
            [&] { return !notifications.received().isEmpty() || process->state() == QProcess::NotRunning; }, 20000));
        QVERIFY2(process->state() == QProcess::Running, qPrintable(endedWithoutSayingWhy(*process)));
        const FakeNotificationServer::Notification told = notifications.received().constFirst();
        QCOMPARE(told.summary, QStringLiteral("Kestrune cannot start"));
        QVERIFY2(told.body.contains(QLatin1String("full")), qPrintable(told.body));
        ::kill(pid_t(process->processId()), SIGTERM);
        QVERIFY2(waitForExit(*process, 5000) >= 0, "the window did not end on the signal");
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 1);
        QCOMPARE(contents(app.databasePath()), before);
        disk.release();
    }

    // On a desktop, windows are drawn through OpenGL, and Mesa's shader cache writes its index
    // through a mapping of a file it made without giving it room: on a full home the first new
    // shader ended the launch with SIGBUS, before anything was said.
    void aFullHomeOnADesktopStaysUpToSayWhy_data()
    {
        QTest::addColumn<qint64>("indexLength");
        QTest::newRow("an index of its full length") << qint64(8 + 65536 * 20);
        QTest::newRow("an empty index") << qint64(0);
    }
    void aFullHomeOnADesktopStaysUpToSayWhy()
    {
        QFETCH(qint64, indexLength);
        QTemporaryDir place;
        FullDisk disk(place.filePath(QStringLiteral("home")), 6 * 1024);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk.skipReason());
        XvfbDisplay x;
        QVERIFY2(!x.display().isEmpty(), "Xvfb did not start");
        Kestrune app(false, Kestrune::Daemon::Waits, {}, disk.folder());
        makeLargeHistory(app.databasePath(), 2);
        {
            // Killed while open: its shared-memory file is left with room of its own.
            auto first = app.start();
            app.waitForLaunch();
            ::kill(pid_t(first->processId()), SIGKILL);
            QVERIFY(waitForExit(*first, 5000) >= 0);
        }
        QVERIFY(damageMiddlePage(app.databasePath()));
        // The index as a first run on this desktop leaves it, without blocks: at its full length,
        // or empty when that run ended before Mesa cut it to length.
        const QString index
            = QFileInfo(app.databasePath()).absolutePath() + QStringLiteral("/../../cache/mesa_shader_cache/index");
        QVERIFY(QDir().mkpath(QFileInfo(index).absolutePath()));
        QFile made(index);
        QVERIFY(made.open(QIODevice::WriteOnly));
        QVERIFY(made.resize(indexLength));
        made.close();
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        app.useBus(bus.address());
        app.useDisplay(x.display());
        disk.fill();

        auto process = app.start();
        QVERIFY(waitUntil(
            [&] { return !notifications.received().isEmpty() || process->state() == QProcess::NotRunning; }, 20000));
        QVERIFY2(process->state() == QProcess::Running, qPrintable(endedWithoutSayingWhy(*process)));
        QVERIFY2(notifications.received().constFirst().body.contains(QLatin1String("damage")),
            qPrintable(notifications.received().constFirst().body));
        ::kill(pid_t(process->processId()), SIGKILL);
        QVERIFY(waitForExit(*process, 5000) >= 0);
        disk.release();
    }

    // A quit while the launch reads a history of the build before this one, whether from the
    // window's Quit or a quit signal, ends it before the upgrade, the file as it was; the next
    // launch reads it and brings it up to date.
    void aQuitDuringTheUpgradeLeavesTheFileAsItWas()
    {
        Kestrune app;
        makeLargeHistory(app.databasePath(), 300);
        toPreviousSchema(app.databasePath());
        const QByteArray before = contents(app.databasePath());

        auto process = app.start();
        QVERIFY(waitUntil([&] { return app.log().contains(QStringLiteral("Database window shown")); }, 15000));
        ::kill(pid_t(process->processId()), SIGTERM);
        QVERIFY2(waitForExit(*process, 5000) >= 0, "the launch went on reading after the signal");
        QCOMPARE(process->exitCode(), 0);
        QVERIFY(!app.log().contains(QStringLiteral("Kestrune launched")));
        QCOMPARE(contents(app.databasePath()), before);

        auto again = app.start();
        QVERIFY(waitUntil([&] { return app.log().contains(QStringLiteral("Kestrune launched")); }, 60000));
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(waitForExit(*again, quitBoundMs) >= 0);
        SqliteConnection db(app.databasePath(), SqliteConnection::OpenMode::ReadOnly);
        QCOMPARE(DatabaseMigrator::appliedMigrations(db).size(), AppDatabase::migrations().size());
    }
};

QTEST_GUILESS_MAIN(TestKestruneProcessDatabase)
#include "tst_KestruneProcessDatabase.moc"
