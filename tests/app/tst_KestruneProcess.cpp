#include "app/DatabaseLaunch.h"
#include "automation/ScheduledTaskStore.h"
#include "core/StoredValues.h"
#include "mcp/MCPManager.h"
#include "persistence/AppDatabase.h"
#include "persistence/DamageMark.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunStore.h"
#include "process/NodeService.h"
#include "support/ChildProcessProbe.h"
#include "support/FakeNotificationServer.h"
#include "support/FullDisk.h"
#include "support/LargeHistory.h"
#include "support/LoopbackHttpServer.h"
#include "support/MCPTestServers.h"
#include "support/MachineOffers.h"
#include "support/OllamaChatStream.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "support/XvfbDisplay.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Running, not merely a zombie: an orphan that has ended waits for an init that, in some
// containers, never reaps it.
bool alive(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')'); // the name may hold blanks and parentheses
    return end < 0 || line.mid(end + 2, 1) != "Z";
}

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

QString endedWithoutSayingWhy(const QProcess &process)
{
    return QStringLiteral("it ended (%1, status %2) without saying why")
        .arg(process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed") : QStringLiteral("exited"))
        .arg(process.exitCode());
}

// The real executable, offscreen, in folders of its own, with a browser daemon that only
// waits and optionally an MCP server that ignores SIGTERM.
class Kestrune {
public:
    enum class Daemon { Waits, IgnoresTerm };
    // With `stubbornServer`, `attack` runs in the server's shell after its daemon has started.
    // Its folders are made in `root` when one is given (a small disk of the test's own).
    explicit Kestrune(bool stubbornServer = false, Daemon daemon = Daemon::Waits, const QString &attack = {},
        const QString &root = {})
        : m_root(root.isEmpty() ? m_dir.path() : root)
    {
        for (const char *folder : {"home", "data", "config", "cache", "runtime"})
            QDir().mkpath(filePath(QString::fromLatin1(folder)));
        QFile::setPermissions(filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Installed as the launch wants it: dependencies and a build (Chromium is the system's).
        QDir().mkpath(filePath(QStringLiteral("home/apps/Browser/node_modules")));
        const QString daemonDir = filePath(QStringLiteral("home/apps/Browser/browser-daemon/dist"));
        QDir().mkpath(daemonDir);
        writeFile(daemonDir + QStringLiteral("/index.js"),
            daemon == Daemon::IgnoresTerm
                ? "process.on('SIGTERM', () => console.log('got SIGTERM'));\nconsole.log('ignoring SIGTERM');\n"
                  "setInterval(() => {}, 1000);\n"
                : "setInterval(() => {}, 1000);\n");
        if (stubbornServer) {
            // Started through a shell that first starts a daemon out of the server's group.
            const QStringList shell {QStringLiteral("-c"),
                ChildProcessProbe::stubbornDaemonCommand(daemonMarker()) + QStringLiteral("; ") + attack
                    + (attack.isEmpty() ? QString() : QStringLiteral("; "))
                    + QStringLiteral("exec /usr/bin/node \"$@\""),
                QStringLiteral("sh")};
            QJsonObject server {{QStringLiteral("command"), QStringLiteral("/bin/sh")},
                {QStringLiteral("args"),
                    QJsonArray::fromStringList(shell + MCPTestServers::fake(QStringLiteral("ignore-term")))}};
            QJsonObject config {{QStringLiteral("mcpServers"), QJsonObject {{QStringLiteral("stubborn"), server}}}};
            QDir().mkpath(appSupport());
            writeFile(appSupport() + QStringLiteral("/mcp.json"), QJsonDocument(config).toJson());
        }
    }

    QString appSupport() const { return filePath(QStringLiteral("data/Kestrune")); }
    QString home() const { return filePath(QStringLiteral("home")); }
    // Where the single-instance lock and socket are.
    QString instanceFolder() const { return filePath(QStringLiteral("runtime/kestrune")); }
    // Marks the daemon the stubborn server starts.
    QString daemonMarker() const { return QFileInfo(m_root).fileName(); }
    // What the daemon wrote.
    QString daemonLog() const
    {
        QFile file(filePath(QStringLiteral("home/.quillet/logs/kestrune-daemon.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString databasePath() const { return appSupport() + QStringLiteral("/kestrune.db"); }
    QString log() const
    {
        QFile file(appSupport() + QStringLiteral("/diagnostics.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // With `errors`, what it writes on stderr is kept to be read rather than passed on.
    std::unique_ptr<QProcess> start(bool errors = false) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!m_busAddress.isEmpty())
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        env.remove(QStringLiteral("DISPLAY"));
        if (!m_display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), m_display);
            // Under AddressSanitizer's slow unwinding, Mesa's software renderer registering its
            // compiled code deadlocks in libgcc (which allocates while holding its frame lock,
            // and the allocation unwinds into the same lock): the launch hangs before it says
            // anything. The frame-pointer unwinding has no lock.
            const QString sanitizer = env.value(QStringLiteral("ASAN_OPTIONS"));
            if (!sanitizer.isEmpty())
                env.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer + QStringLiteral(":fast_unwind_on_malloc=1"));
        }
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(errors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QStringLiteral(KESTRUNE_EXECUTABLE), {});
        return process;
    }

    // The daemon's own process id (not its supervisor's, which the log names) once the launch
    // has started it.
    qint64 waitForLaunch(int launches = 1) const
    {
        qint64 pid = 0;
        waitUntil(
            [&] {
                const QString text = log();
                const auto matches
                    = QRegularExpression(QStringLiteral("\\[daemon\\] started PID (\\d+)")).globalMatch(text);
                int seen = 0;
                QRegularExpressionMatchIterator it = matches;
                while (it.hasNext()) {
                    pid = it.next().captured(1).toLongLong();
                    ++seen;
                }
                return seen >= launches && text.count(QStringLiteral("Kestrune launched")) >= launches;
            },
            15000);
        return pid > 0 ? ChildProcessProbe::supervisedCommand(pid) : 0;
    }

    // The session bus it talks to (its notifications go there).
    void useBus(const QString &address) { m_busAddress = address; }
    // On an X display, its windows drawn through OpenGL as on a desktop, rather than offscreen.
    void useDisplay(const QString &display) { m_display = display; }
    void setSettings(const QVariantMap &values) const
    {
        QSettings settings(filePath(QStringLiteral("config/Kestrune/Kestrune.conf")), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    // A daily task whose run was due a minute ago.
    void addDueTask(const QString &name) const
    {
        QDir().mkpath(appSupport());
        ScheduledTask task;
        task.name = name;
        task.prompt = QStringLiteral("Summarise my unread mail");
        task.cronExpression = QStringLiteral("0 9 * * *");
        task.createdAt = QDateTime::currentDateTimeUtc().addDays(-1);
        task.nextRunAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        ScheduledTaskStore(std::make_shared<AppDatabase>(databasePath())).save(task);
    }

    // A chat run that is still going, written by another connection as a recorder would.
    void addRunningRun() const
    {
        auto database = std::make_shared<AppDatabase>(databasePath());
        const QUuid session = QUuid::createUuid();
        database->write([&](SqliteConnection &db) {
            db.prepare(QStringLiteral("INSERT INTO sessions VALUES (?, 't', 'p', 'm', NULL, '2024-01-01', "
                                      "'2024-01-01', 0)"))
                .bind(1, StoredValues::uuidText(session))
                .execute();
        });
        TaskRun run;
        run.label = QStringLiteral("left running");
        run.sessionId = session;
        run.startedAt = QDateTime::currentDateTimeUtc();
        TaskRunStore(database).insertRun(run);
    }

private:
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString filePath(const QString &name) const { return m_root + u'/' + name; }
    QTemporaryDir m_dir;
    QString m_root;
    QString m_busAddress;
    QString m_display;
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The quit's own work beside a child's grace to end: well under a second on a quiet machine,
// several seconds with ten runnable processes per core. A quit that hangs never meets it.
constexpr int quitWorkMs = 10000;
// How long a quit may take: the daemon gets its grace to end before it is killed.
constexpr int quitBoundMs = int(NodeService::stopGrace.count()) + quitWorkMs;

// Waits for the process to end; its run time from now in milliseconds, or -1. The bound is
// that of a plain build.
qint64 waitForExit(QProcess &process, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    if (!process.waitForFinished(timeoutMs * kSanitizerSlowdown))
        return -1;
    return timer.elapsed();
}

} // namespace

class TestKestruneProcess : public QObject {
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

    // Kestrune killed, or quit, once a scheduled run has asked the model: the next launch makes
    // the run again and its notification says so; nothing is left to be made again after it.
    void aScheduledRunCutShortIsMadeAgain_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void aScheduledRunCutShortIsMadeAgain()
    {
        QFETCH(int, signalNumber);
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        LoopbackHttpServer model;
        bool answers = false;
        model.route("/api/chat", [&answers](const LoopbackHttpServer::Request &) {
            return answers ? ollamaAnswer({QStringLiteral("Mail "), QStringLiteral("sent")}, 0)
                           : LoopbackHttpServer::Response::silence();
        });
        const auto asked = [&model] {
            int count = 0;
            for (const LoopbackHttpServer::Request &request : model.requests())
                count += request.path == "/api/chat" ? 1 : 0;
            return count;
        };
        Kestrune app;
        app.useBus(bus.address());
        app.setSettings({{QStringLiteral("selectedProvider"), QStringLiteral("ollama")},
            {QStringLiteral("selectedModel"), QStringLiteral("llama3")}, {QStringLiteral("ollamaURL"), model.baseUrl()},
            {QStringLiteral("activeHoursStart"), 0}, {QStringLiteral("activeHoursEnd"), 24}});
        app.addDueTask(QStringLiteral("Mail"));

        auto first = app.start();
        app.waitForLaunch();
        // The first tick comes 10 s after the launch.
        QVERIFY2(waitUntil([&] { return asked() == 1; }, 30000), qPrintable(app.log()));
        ::kill(pid_t(first->processId()), signalNumber);
        QVERIFY(waitForExit(*first, quitBoundMs) >= 0);

        answers = true;
        auto again = app.start();
        app.waitForLaunch(2);
        QVERIFY2(waitUntil([&] { return !notifications.received().isEmpty(); }, 30000), qPrintable(app.log()));
        QCOMPARE(asked(), 2);
        const FakeNotificationServer::Notification &shown = notifications.received().constFirst();
        QCOMPARE(shown.summary, QStringLiteral("Kestrune — Mail"));
        QVERIFY2(shown.body.startsWith(QLatin1String("Made again: Kestrune ended before its run of "))
                && shown.body.endsWith(QLatin1String("Mail sent")),
            qPrintable(shown.body));
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(waitForExit(*again, quitBoundMs) >= 0);

        SqliteConnection db(app.databasePath(), SqliteConnection::OpenMode::ReadOnly);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM scheduled_tasks WHERE takenRunAt IS NULL AND "
                                          "remakeOf IS NULL AND nextRunAt > lastRunAt"))
                     .toLongLong(),
            1);
    }

    // SIGTERM while a scheduled run's file_write overwrites a large file, replacing it or, for a
    // file with a second name, writing it in place: the quit waits for the write and records its
    // step with the undo, so the old content can be put back; or, past the wait, the next launch
    // tells where it is. Never a written file with neither.
    void aQuitDuringAFileWriteKeepsItsWayBack_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("replacing") << false;
        QTest::newRow("in place") << true;
    }
    void aQuitDuringAFileWriteKeepsItsWayBack()
    {
        QFETCH(bool, inPlace);
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        Kestrune app;
        app.useBus(bus.address());
        const QString path = app.home() + QStringLiteral("/big.txt");
        QByteArray old(60 * 1024 * 1024, 'o');
        for (qsizetype at = 0; at < old.size(); at += 4096)
            old[at] = '\n';
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(old), old.size());
        }
        if (inPlace)
            QCOMPARE(
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".2")).constData()),
                0);
        const QString fresh = QString(8 * 1024 * 1024, u'n');
        LoopbackHttpServer model;
        int asked = 0;
        model.route("/api/chat", [&](const LoopbackHttpServer::Request &) {
            if (asked++ > 0)
                return ollamaAnswer({QStringLiteral("Written")}, 0);
            const QJsonObject call {{QStringLiteral("function"),
                QJsonObject {{QStringLiteral("name"), QStringLiteral("file_write")},
                    {QStringLiteral("arguments"),
                        QJsonObject {{QStringLiteral("file_path"), path}, {QStringLiteral("content"), fresh}}}}}};
            return ollamaToolCalls(QJsonArray {call});
        });
        app.setSettings({{QStringLiteral("selectedProvider"), QStringLiteral("ollama")},
            {QStringLiteral("selectedModel"), QStringLiteral("llama3")}, {QStringLiteral("ollamaURL"), model.baseUrl()},
            {QStringLiteral("activeHoursStart"), 0}, {QStringLiteral("activeHoursEnd"), 24}});
        app.addDueTask(QStringLiteral("Rewrite"));

        auto first = app.start();
        app.waitForLaunch();
        // Killed as soon as the write has begun: its backup is being copied.
        const QDir backups(app.appSupport() + QStringLiteral("/backups"));
        QVERIFY2(waitUntil([&] { return !backups.entryList(QDir::Files | QDir::Hidden).isEmpty(); }, 60000),
            qPrintable(app.log()));
        ::kill(pid_t(first->processId()), SIGTERM);
        QVERIFY(waitForExit(*first, quitBoundMs) >= 0);
        QVERIFY2(contents(path).size() == fresh.size() || contents(path) == old, "the file is neither old nor new");
        const bool written = contents(path).size() == fresh.size();

        std::optional<QString> undoBackup;
        {
            SqliteConnection db(app.databasePath(), SqliteConnection::OpenMode::ReadOnly);
            const QVariant token = db.scalar(QStringLiteral(
                "SELECT undoToken FROM task_steps WHERE toolName = 'file_write' AND undoToken IS NOT NULL"));
            if (token.isValid() && !token.isNull())
                undoBackup = token.toString();
        }
        if (undoBackup) {
            QVERIFY2(written, "an undo recorded for a write that did not happen");
            QVERIFY(contents(*undoBackup) == old);
            return;
        }
        // Not recorded: the next launch tells, unless the file was left as it was.
        auto again = app.start();
        app.waitForLaunch(2);
        if (written) {
            QVERIFY2(waitUntil(
                         [&] {
                             for (const auto &shown : notifications.received()) {
                                 if (shown.summary == QLatin1String("A file write was cut short"))
                                     return true;
                             }
                             return false;
                         },
                         30000),
                "a written file whose undo was not recorded, and the next launch told nothing");
        }
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(waitForExit(*again, quitBoundMs) >= 0);
    }

    // An old memory file whose notes cannot be saved into the memory store (a file where its
    // folder goes) stays as it was, and the launch tells the user so, once.
    void anOldMemoryFileThatMustStayIsTold()
    {
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        Kestrune app;
        app.useBus(bus.address());
        // A provider without a key: the private bus has no keyring, whose start would hold the quit.
        app.setSettings({{QStringLiteral("selectedProvider"), QStringLiteral("ollama")},
            {QStringLiteral("selectedModel"), QStringLiteral("llama3")}});
        QVERIFY(QDir().mkpath(app.appSupport()));
        const QString legacy = app.appSupport() + QStringLiteral("/memory.md");
        for (const QString &path : {legacy, app.appSupport() + QStringLiteral("/memory")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("# Agent Memory\n\nName: Ada\n");
        }

        auto process = app.start();
        app.waitForLaunch();
        QVERIFY2(waitUntil([&] { return !notifications.received().isEmpty(); }, 15000), qPrintable(app.log()));
        const FakeNotificationServer::Notification told = notifications.received().constFirst();
        QCOMPARE(told.summary, QStringLiteral("Kestrune — Memory not moved"));
        QVERIFY2(told.body.startsWith(QLatin1String("1 of the 1 notes in memory.md could not be moved"))
                && told.body.contains(QLatin1String("Could not create the memory folder")),
            qPrintable(told.body));
        QCOMPARE(contents(legacy), QByteArray("# Agent Memory\n\nName: Ada\n"));
        ::kill(pid_t(process->processId()), SIGTERM);
        QVERIFY(waitForExit(*process, quitBoundMs) >= 0);
        QCOMPARE(notifications.received().size(), 1);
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

QTEST_GUILESS_MAIN(TestKestruneProcess)
#include "tst_KestruneProcess.moc"
