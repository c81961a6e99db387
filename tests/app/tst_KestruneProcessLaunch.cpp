#include "KestruneProcessFixture.h"
#include "support/FakeNotificationServer.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"
#include "support/PrivateBus.h"
#include "support/XvfbDisplay.h"

#include <QScopeGuard>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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
        QTest::addColumn<bool>("desktop"); // on an X display rather than offscreen
        QTest::newRow("short folders") << 0 << false;
        // $XDG_RUNTIME_DIR so deep that the instance socket's path passes a socket address's 107 bytes.
        QTest::newRow("a runtime folder too deep for a socket address") << 110 << false;
        QTest::newRow("a runtime folder too deep, on a desktop") << 110 << true;
    }
    void aSecondLaunchHandsOverAndEnds()
    {
        QFETCH(int, depth);
        QFETCH(bool, desktop);
        QTemporaryDir place;
        const QString root = depth == 0 ? QString() : place.filePath(QString(depth, u'r'));
        Kestrune app(false, Kestrune::Daemon::Waits, {}, root);
        std::unique_ptr<XvfbDisplay> x;
        if (desktop) {
            x = std::make_unique<XvfbDisplay>();
            QVERIFY2(!x->display().isEmpty(), "Xvfb did not start");
            app.useDisplay(x->display());
        }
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

    // Started where no desktop session is (a text console, an SSH session): it says which
    // variables name no display that can be reached and ends, rather than dying of an abort that
    // the log would keep as a crash.
    void withoutADesktopItSaysWhatIsMissing_data()
    {
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; "-": not set
        QTest::addColumn<QString>("display"); // DISPLAY
        QTest::addColumn<QString>("wayland"); // WAYLAND_DISPLAY
        QTest::addColumn<QStringList>("words");
        QTest::newRow("nothing set") << "-" << "-" << "-"
                                     << QStringList {"DISPLAY is not set", "WAYLAND_DISPLAY is not set"};
        QTest::newRow("displays that name nothing")
            << "-" << ":1017" << "wayland-1017"
            << QStringList {"DISPLAY is \":1017\", an X display that cannot be reached",
                   "WAYLAND_DISPLAY is \"wayland-1017\", a Wayland display that cannot be reached"};
        QTest::newRow("X11 asked for, DISPLAY empty") << "xcb" << "" << "-" << QStringList {"DISPLAY is empty"};
        QTest::newRow("Wayland asked for, nothing there")
            << "wayland" << "-" << "wayland-1017"
            << QStringList {"WAYLAND_DISPLAY is \"wayland-1017\", a Wayland display that cannot be reached"};
    }
    void withoutADesktopItSaysWhatIsMissing()
    {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QStringList, words);
        Kestrune app;
        const auto set = [&app](const QString &name, const QString &value) {
            app.setEnvironment(name, value == QLatin1String("-") ? std::nullopt : std::optional(value));
        };
        set(QStringLiteral("QT_QPA_PLATFORM"), platform);
        set(QStringLiteral("DISPLAY"), display);
        set(QStringLiteral("WAYLAND_DISPLAY"), wayland);
        auto process = app.start(true);
        QVERIFY2(waitForExit(*process, 15000) >= 0, "still running without a display");
        const QString errors = QString::fromUtf8(process->readAllStandardError());
        QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() != 0, qPrintable(errors));
        QVERIFY2(errors.contains(QLatin1String("Kestrune needs a graphical desktop session")), qPrintable(errors));
        for (const QString &word : std::as_const(words))
            QVERIFY2(errors.contains(word), qPrintable(errors));
        const QString log = app.log();
        QVERIFY2(log.contains(QLatin1String("[ERROR] [App] Kestrune needs a graphical desktop session")), qPrintable(log));
        QVERIFY2(!log.contains(QLatin1String("[CRASH]")), qPrintable(log));
    }

    // Kestrune.conf that is no regular file of the user's is neither opened (a named pipe would
    // hang the launch there) nor written through: the launch goes on with the settings kept for
    // the run, says so, and leaves what is there as it was.
    void aSettingsFileThatIsNoFileIsLeftAsItWas_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("a named pipe") << "pipe" << "it is a named pipe, not a regular file";
        QTest::newRow("a link to a device") << "device" << "it is a link to";
        QTest::newRow("a folder") << "folder" << "it is a folder";
        QTest::newRow("a file of another user") << "other user" << "it belongs to another user (uid 65534)";
    }
    void aSettingsFileThatIsNoFileIsLeftAsItWas()
    {
        QFETCH(QString, kind);
        QFETCH(QString, words);
        Kestrune app;
        const QByteArray store = QFile::encodeName(app.settingsPath());
        QVERIFY(QDir().mkpath(QFileInfo(app.settingsPath()).absolutePath()));
        const QByteArray node = QFile::encodeName(app.home()) + "/null-device";
        const QByteArray settings = "[General]\nselectedProvider=ollama\n";
        if (kind == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(store.constData(), 0600), 0);
        } else if (kind == QLatin1String("device")) {
            // A node of its own: one written over by the fault must not be the machine's.
            if (::mknod(node.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("device nodes cannot be made here"));
            QCOMPARE(::symlink(node.constData(), store.constData()), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(app.settingsPath()));
        } else {
            QFile file(app.settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settings);
            file.close();
            if (::chown(store.constData(), 65534, 65534) != 0)
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("a file cannot be given to another user"));
        }
        struct stat before { };
        QCOMPARE(::lstat(kind == QLatin1String("device") ? node.constData() : store.constData(), &before), 0);
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        app.useBus(bus.address());

        auto process = app.start();
        const auto end = qScopeGuard([&] {
            process->kill();
            process->waitForFinished();
        });
        QVERIFY2(app.waitForLaunch() > 0, qPrintable(app.log()));
        QVERIFY2(waitUntil([&] { return !notifications.received().isEmpty(); }, 15000), qPrintable(app.log()));
        const FakeNotificationServer::Notification told = notifications.received().constFirst();
        QVERIFY2(told.body.startsWith(QStringLiteral("The settings file %1 is neither read nor written (").arg(app.settingsPath()))
                && told.body.contains(words),
            qPrintable(told.body));
        QVERIFY2(app.log().contains(told.body), qPrintable(app.log()));
        ::kill(pid_t(process->processId()), SIGTERM);
        QVERIFY2(waitForExit(*process, quitBoundMs) >= 0, "still running after SIGTERM");
        QCOMPARE(process->exitCode(), 0);

        struct stat after { };
        QCOMPARE(::lstat(kind == QLatin1String("device") ? node.constData() : store.constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_rdev, before.st_rdev);
        QCOMPARE(after.st_uid, before.st_uid);
        if (kind == QLatin1String("other user"))
            QCOMPARE(contents(app.settingsPath()), settings);
    }
};

QTEST_GUILESS_MAIN(TestKestruneProcessLaunch)
#include "tst_KestruneProcessLaunch.moc"
