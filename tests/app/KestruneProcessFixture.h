#pragma once

#include "automation/ScheduledTaskStore.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunStore.h"
#include "process/NodeService.h"
#include "support/ChildProcessProbe.h"
#include "support/MCPTestServers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <optional>

// The real application started as a child process, in folders of its own, for the tests that
// launch it.
namespace kestrune::test {

// Running, not merely a zombie: an orphan that has ended waits for an init that, in some
// containers, never reaps it.
inline bool alive(qint64 pid)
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

inline QString endedWithoutSayingWhy(const QProcess &process)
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
    QString settingsPath() const { return filePath(QStringLiteral("config/Kestrune/Kestrune.conf")); }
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
        for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it) {
            if (it.value())
                env.insert(it.key(), *it.value());
            else
                env.remove(it.key());
        }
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

    // A variable of its environment set, or with nothing removed, over what it gets otherwise.
    void setEnvironment(const QString &name, const std::optional<QString> &value) { m_environment.insert(name, value); }
    // The session bus it talks to (its notifications go there).
    void useBus(const QString &address) { m_busAddress = address; }
    // On an X display, its windows drawn through OpenGL as on a desktop, rather than offscreen.
    void useDisplay(const QString &display) { m_display = display; }
    void setSettings(const QVariantMap &values) const
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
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
    QHash<QString, std::optional<QString>> m_environment;
};

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The quit's own work beside a child's grace to end: well under a second on a quiet machine,
// several seconds with ten runnable processes per core. A quit that hangs never meets it.
inline constexpr int quitWorkMs = 10000;
// How long a quit may take: the daemon gets its grace to end before it is killed.
inline constexpr int quitBoundMs = int(NodeService::stopGrace.count()) + quitWorkMs;

// Waits for the process to end; its run time from now in milliseconds, or -1. The bound is
// that of a plain build.
inline qint64 waitForExit(QProcess &process, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    if (!process.waitForFinished(timeoutMs * kSanitizerSlowdown))
        return -1;
    return timer.elapsed();
}

} // namespace kestrune::test
