#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/ProcessHousekeeping.h"
#include "app/QuitSignals.h"
#include "automation/HooksManager.h"
#include "core/DiagnosticLogger.h"
#include "mcp/MCPManager.h"
#include "process/TreeCgroup.h"
#include "support/ChildProcessProbe.h"
#include "support/MCPTestServers.h"
#include "support/MachineOffers.h"
#include "support/ParentHelper.h"
#include "support/TestEnvironment.h"
#include "support/UnkillableLeftovers.h"
#include "tools/ShellCommandTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A tree that keeps its supervisor stopped: the supervisor can neither end it nor act on
// Kestrune's death, and a signal to the group does not reach the loop.
const QString stopLoop = QStringLiteral("sleep 1000 & trap '' TERM; while :; do kill -STOP $PPID; sleep 0.01; done");

// The helper's mode: the path the tree is started on and whether trees get cgroups.
QString helperMode(const QString &path, bool cgroups)
{
    return path + (cgroups ? QStringLiteral(" cgroups") : QStringLiteral(" none"));
}

QList<qint64> marked(const QString &marker)
{
    return ChildProcessProbe::processesWith(ParentHelper::markerName, marker);
}

bool isSupervisor(qint64 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).endsWith(QLatin1String("/kestrune-supervise"));
}

// Starts a helper that does what a launch does to the trees (the reaper, the cgroups and the
// end of what a killed Kestrune left in them) and ends; true when it ended well. `options`:
// "freeze", to end cgroups without `cgroup.kill`. What it said goes to `said`; when it fails,
// that and the log's last lines go to the test's log.
bool runNextLaunch(
    const QString &marker, const QStringList &launcher = {}, const QString &options = {}, QByteArray *said = nullptr)
{
    QProcess launch;
    ParentHelper::start(launch, QStringLiteral("launch ") + options, marker, launcher, QProcess::MergedChannels);
    const bool finished = launch.waitForFinished(scaledTimeout(60000));
    if (!finished)
        launch.kill();
    const QByteArray output = launch.readAll();
    if (said)
        *said = output;
    if (finished && launch.exitStatus() == QProcess::NormalExit && launch.exitCode() == 0)
        return true;
    DiagnosticLogger::flush();
    const QString end = !finished                     ? QStringLiteral("did not end")
        : launch.exitStatus() == QProcess::NormalExit ? QStringLiteral("ended with status %1").arg(launch.exitCode())
                                                      : QStringLiteral("was killed (%1)").arg(launch.errorString());
    qWarning().noquote() << QStringLiteral("The launch %1; it said:\n%2\nThe log's last lines:\n%3")
                                .arg(
                                    end, QString::fromLocal8Bit(output), DiagnosticLogger::recentLines(20).join(u'\n'));
    return false;
}

// Kills `helper` and its supervisors as `pkill -9` does, in one instant: all are stopped first,
// so that none acts on another's death (a supervisor ends its tree when Kestrune dies) before
// its own kill. Returns how many were killed.
qsizetype killWithSupervisors(QProcess &helper, const QString &marker)
{
    QList<pid_t> killed {pid_t(helper.processId())};
    for (qint64 pid : marked(marker)) {
        if (isSupervisor(pid))
            killed.append(pid_t(pid));
    }
    for (pid_t pid : killed)
        ::kill(pid, SIGSTOP);
    for (pid_t pid : killed)
        ::kill(pid, SIGKILL);
    helper.waitForFinished(30000);
    // A killed process still shows its environment until it has run its exit, which on a loaded
    // machine comes late: the test's look at what was left must not find them among it.
    waitUntil(
        [&] {
            return std::none_of(
                killed.cbegin(), killed.cend(), [](pid_t pid) { return ChildProcessProbe::isAlive(pid); });
        },
        30000);
    return killed.size();
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Starts the helper in the cgroup `folder`, as a desktop starts each launch in a scope of its own.
QStringList inCgroup(const QString &folder)
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("echo 0 > \"$0/cgroup.procs\" && exec \"$@\""), folder};
}

// A launcher into a pid namespace of its own, with its own /proc, as a sandbox starts a
// program: empty where none can be made.
QStringList inPidNamespace()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    const QStringList launcher {unshare, QStringLiteral("-pf"), QStringLiteral("--mount-proc")};
    if (unshare.isEmpty() || QProcess::execute(unshare, launcher.mid(1) << QStringLiteral("true")) != 0)
        return {};
    return launcher;
}

// The folders below `folder`, deepest first.
QStringList foldersBelow(const QString &folder)
{
    QStringList found;
    QStringList pending {folder};
    while (!pending.isEmpty()) {
        const QString next = pending.takeFirst();
        for (const QString &name : QDir(next).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            found.prepend(next + QLatin1Char('/') + name);
            pending.append(next + QLatin1Char('/') + name);
        }
    }
    return found;
}

// The application's quit as it runs it, with no browser and no database.
class QuitServices : public DefaultAppServices {
public:
    explicit QuitServices(ProcessHousekeeping &processes)
        : DefaultAppServices(processes, {})
    {
    }
    void stopBrowserDaemon() override { }
    void hideBrowserWindow() override { }
    void finishStoppingBrowserDaemon() override { }
    void closeDatabase() override { }
};

} // namespace

// Every tree Kestrune started is gone when its quit returns, also a tree that keeps its
// supervisor stopped; after a kill -9, where nothing of Kestrune's is left to act, it is gone
// once the next launch has ended what the killed one left in its cgroups. The application is
// stood in for by this program run again as a helper (ParentHelper), which starts the tree on
// the shell tool's, a hook's or an MCP server's path and quits on SIGTERM through AppDelegate.
class TestTreesAtQuit : public QObject {
    Q_OBJECT

    std::optional<TestEnvironment> m_env;
    bool m_cgroups = false;
    // Where this test's cgroups are made; the instances' records go to its own runtime folder.
    QString m_home;
    QTemporaryDir m_runtime;
    // The case's scopes, ended at its cleanup.
    QStringList m_scopes;

    // A cgroup of this test's, beside the instance folders, standing in for a desktop's scope;
    // ended and removed by endScope() at the case's cleanup. Empty where it could not be made.
    QString makeScope()
    {
        const QString scope
            = m_home + QStringLiteral("/kestrune-test-scope-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!QDir().mkdir(scope))
            return QString();
        m_scopes.append(scope);
        return scope;
    }
    static void endScope(const QString &scope)
    {
        if (scope.isEmpty() || !QFileInfo::exists(scope))
            return;
        QFile kill(scope + QStringLiteral("/cgroup.kill"));
        if (kill.open(QIODevice::WriteOnly))
            kill.write("1");
        kill.close();
        waitUntil([&] {
            QFile events(scope + QStringLiteral("/cgroup.events"));
            return events.open(QIODevice::ReadOnly) && events.readAll().contains("populated 0");
        });
        const QStringList folders = foldersBelow(scope) << scope;
        for (const QString &folder : folders)
            QDir().rmdir(folder);
    }

    // Starts a helper with a background job in `scope` and waits until the job runs.
    bool startJob(QProcess &helper, const QString &scope, const QString &marker)
    {
        ParentHelper::start(helper, helperMode(QStringLiteral("job"), true), marker, inCgroup(scope));
        return ParentHelper::waitReady(helper);
    }

    void writeConfigurations(const QString &marker)
    {
        QJsonObject hook {{QStringLiteral("event"), QStringLiteral("preToolUse")},
            {QStringLiteral("command"), stopLoop}, {QStringLiteral("timeout"), 600}};
        MCPTestServers::writeFile(HooksManager::defaultPath(),
            QJsonDocument(QJsonObject {{QStringLiteral("hooks"), QJsonArray {hook}}}).toJson());
        // A real server, started by a script that first starts the loop in a subshell, whose
        // $PPID is still the supervisor's.
        const QStringList args = QStringList {QStringLiteral("-c"),
                                     QStringLiteral("( %1 ) & exec node \"$@\"").arg(stopLoop), QStringLiteral("bash")}
            + MCPTestServers::fake(QStringLiteral("plain"));
        QJsonObject server {{QStringLiteral("command"), QStringLiteral("bash")},
            {QStringLiteral("args"), QJsonArray::fromStringList(args)},
            {QStringLiteral("env"), QJsonObject {{ParentHelper::markerName, marker}}}};
        MCPTestServers::writeFile(MCPManager::defaultConfigPath(),
            QJsonDocument(
                QJsonObject {{QStringLiteral("mcpServers"), QJsonObject {{QStringLiteral("looper"), server}}}})
                .toJson());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_cgroups = TreeCgroup::setUp();
        m_home = QFileInfo(TreeCgroup::instancePath()).path();
        // Only to learn whether cgroups can be had: the helpers make their own.
        TreeCgroup::finishNow();
    }

    void init() { m_env.emplace(); }
    void cleanup()
    {
        for (const QString &scope : std::as_const(m_scopes))
            endScope(scope);
        m_scopes.clear();
        m_env.reset();
    }

    void aTreeThatKeepsItsSupervisorStoppedEnds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("cgroups");
        for (const char *path : {"shell", "hook", "mcp"}) {
            for (bool cgroups : {true, false}) {
                const char *held = cgroups ? "cgroups" : "no cgroups";
                QTest::addRow("%s, quit, %s", path, held) << QString::fromLatin1(path) << "quit" << cgroups;
                // Without cgroups nothing is left to continue the supervisor once Kestrune is
                // killed, and the tree lives on (the README says so).
                if (cgroups)
                    QTest::addRow("%s, kill -9, %s", path, held) << QString::fromLatin1(path) << "kill -9" << cgroups;
            }
        }
    }
    void aTreeThatKeepsItsSupervisorStoppedEnds()
    {
        QFETCH(QString, path);
        QFETCH(QString, end);
        QFETCH(bool, cgroups);
        if (cgroups && !m_cgroups)
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::CgroupV2, QStringLiteral("no writable cgroup v2: ") + TreeCgroup::unavailableReason());
        if (path == QLatin1String("mcp"))
            if (const QString why = MCPTestServers::missingNode(); !why.isEmpty())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, why);
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeConfigurations(marker);
        QProcess helper;
        ParentHelper::start(helper, helperMode(path, cgroups), marker);
        const auto leftovers = qScopeGuard([&] { ParentHelper::killMarked(marker); });
        QVERIFY2(ParentHelper::waitReady(helper), "the tree did not start");

        if (end == QLatin1String("quit")) {
            QElapsedTimer quit;
            quit.start();
            ::kill(pid_t(helper.processId()), SIGTERM);
            QVERIFY2(helper.waitForFinished(::kestrune::test::scaledTimeout(30000)), "the quit did not return");
            QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
            QCOMPARE(marked(marker), QList<qint64>());
            qInfo("quit took %lld ms", quit.elapsed());
            return;
        }
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(::kestrune::test::scaledTimeout(30000)));
        QVERIFY(runNextLaunch(marker));
        QVERIFY2(waitUntil([&] { return marked(marker).isEmpty(); }, 5000),
            qPrintable(QString::number(marked(marker).size()) + QStringLiteral(" processes left")));
    }

    // `pkill -9 kestrune` kills every kestrune-supervise too: a background job's process,
    // re-parented to a supervisor, has no parent-death signal. The next launch ends it.
    void aBackgroundJobEndsAfterKestruneAndItsSupervisorsAreKilled()
    {
        if (!m_cgroups)
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::CgroupV2,
                QStringLiteral("without cgroups nothing is left to end the job (the README says so)"));
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess helper;
        ParentHelper::start(helper, helperMode(QStringLiteral("job"), true), marker);
        const auto leftovers = qScopeGuard([&] { ParentHelper::killMarked(marker); });
        QVERIFY2(ParentHelper::waitReady(helper), "the job did not start");
        // The helper, the job's supervisor and the one that discards the job's output.
        const qsizetype killed = killWithSupervisors(helper, marker);
        QVERIFY2(killed >= 2, qPrintable(QString::number(killed)));
        QCOMPARE(helper.state(), QProcess::NotRunning);
        QVERIFY(!marked(marker).isEmpty());
        QVERIFY(runNextLaunch(marker));
        QVERIFY2(waitUntil([&] { return marked(marker).isEmpty(); }, 5000),
            qPrintable(QString::number(marked(marker).size()) + QStringLiteral(" processes left")));
    }
    // A desktop starts each launch in a cgroup of its own: the next launch finds what the killed
    // one left in another, through the record in the user's runtime folder.
    void leftoversInAnotherCgroupAreEndedAtTheNextLaunch()
    {
        if (!m_cgroups)
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::CgroupV2,
                QStringLiteral("without cgroups nothing is left to end the job (the README says so)"));
        const QString first = makeScope();
        const QString second = makeScope();
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess helper;
        const auto leftovers = qScopeGuard([&] { ParentHelper::killMarked(marker); });
        QVERIFY2(startJob(helper, first, marker), "the job did not start");
        killWithSupervisors(helper, marker);
        QCOMPARE(helper.state(), QProcess::NotRunning);
        QVERIFY(!marked(marker).isEmpty());
        QVERIFY(runNextLaunch(marker, inCgroup(second)));
        QVERIFY2(waitUntil([&] { return marked(marker).isEmpty(); }, 5000),
            qPrintable(QString::number(marked(marker).size()) + QStringLiteral(" processes left")));
        QCOMPARE(foldersBelow(first), QStringList());
    }

    // A launch that sees other process ids (a sandbox's pid namespace, with its own /proc) and
    // shares the cgroup folder with a running Kestrune leaves that one's trees alone.
    void aLaunchInAnotherPidNamespaceLeavesARunningOnesTreesAlone()
    {
        if (!m_cgroups)
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::CgroupV2, QStringLiteral("no writable cgroup v2: ") + TreeCgroup::unavailableReason());
        const QStringList unshare = inPidNamespace();
        if (unshare.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("no pid namespace can be made here"));
        const QString scope = makeScope();
        QVERIFY(!scope.isEmpty());
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess helper;
        const auto leftovers = qScopeGuard([&] { ParentHelper::killMarked(marker); });
        QVERIFY2(startJob(helper, scope, marker), "the job did not start");
        QList<qint64> jobs;
        for (qint64 pid : marked(marker)) {
            if (ChildProcessProbe::commandLine(pid).value(0) == "sleep")
                jobs.append(pid);
        }
        QVERIFY(!jobs.isEmpty());

        QVERIFY(runNextLaunch(marker, unshare + inCgroup(scope)));
        for (qint64 pid : jobs)
            QVERIFY2(ChildProcessProbe::isAlive(pid), "the running one's job was ended");

        ::kill(pid_t(helper.processId()), SIGTERM);
        QVERIFY2(helper.waitForFinished(30000), "the quit did not return");
        QCOMPARE(marked(marker), QList<qint64>());
        QCOMPARE(foldersBelow(scope), QStringList());
    }

    // A launch ends a gone instance's folder only where that cannot end the launch itself or
    // its process group, nor send a kill by an id that is not a process's own: in another pid
    // namespace, where ending the folder means freezing it and killing by ids that read 0
    // there, and when the launch runs inside the gone one's folder (from a terminal that one
    // started), the folder is thawed and left alone with words, and its record kept for a
    // launch that can end it.
    void aLaunchLeavesAloneWhatItCannotEndWithoutHarm_data()
    {
        QTest::addColumn<bool>("otherNamespace");
        QTest::newRow("freeze path in another pid namespace") << true;
        QTest::newRow("inside the gone one's folder") << false;
    }
    void aLaunchLeavesAloneWhatItCannotEndWithoutHarm()
    {
        QFETCH(bool, otherNamespace);
        if (!m_cgroups)
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::CgroupV2, QStringLiteral("no writable cgroup v2: ") + TreeCgroup::unavailableReason());
        const QStringList unshare = inPidNamespace();
        if (otherNamespace && unshare.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("no pid namespace can be made here"));
        const QString scope = makeScope();
        QVERIFY(!scope.isEmpty());
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString launchMarker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            ParentHelper::killMarked(marker);
            ParentHelper::killMarked(launchMarker);
        });
        QProcess helper;
        QVERIFY2(startJob(helper, scope, marker), "the job did not start");
        const qint64 gonePid = helper.processId();
        killWithSupervisors(helper, marker);
        const QList<qint64> left = marked(marker);
        QVERIFY(!left.isEmpty());
        const QString gone = scope + QStringLiteral("/kestrune-%1.").arg(gonePid);
        const QStringList goneFolders = foldersBelow(scope).filter(gone);
        QVERIFY(!goneFolders.isEmpty());
        const QString goneFolder = goneFolders.last(); // the shallowest
        const QDir registry(m_runtime.path() + QStringLiteral("/kestrune/trees"));
        const QStringList records = registry.entryList(QDir::Files);
        QVERIFY(!records.isEmpty());

        // The launch leads a process group of its own, and a bait shares it. The launch is not
        // the namespace's first process, which a kill sent from inside it would spare.
        QTemporaryDir dir;
        const QString bait = dir.filePath(QStringLiteral("bait"));
        QStringList launcher {QStandardPaths::findExecutable(QStringLiteral("setsid")), QStringLiteral("-w"),
            QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 1000 & echo $! > \"$0\"; \"$@\""),
            bait};
        if (otherNamespace)
            launcher += unshare;
        launcher += QStringList {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("echo 0 > \"$0/cgroup.procs\" && \"$@\""), otherNamespace ? scope : goneFolder};
        QVERIFY(runNextLaunch(launchMarker, launcher, otherNamespace ? QStringLiteral("freeze") : QString()));
        const qint64 baitPid = readText(bait).trimmed().toLongLong();
        QVERIFY2(baitPid > 0 && ChildProcessProbe::isAlive(baitPid), "the launch's process group was ended");
        for (qint64 pid : left)
            QVERIFY2(ChildProcessProbe::isAlive(pid), "what the launch could not end without harm was ended");
        QCOMPARE(readText(goneFolder + QStringLiteral("/cgroup.freeze")).trimmed(), QStringLiteral("0"));
        QCOMPARE(registry.entryList(QDir::Files), records);
        DiagnosticLogger::flush();
        const QString words = QStringLiteral("Left alone the processes an earlier Kestrune (%1) left running in %2: ")
                                  .arg(gonePid)
                                  .arg(goneFolder)
            + (otherNamespace ? QStringLiteral("this launch cannot see them")
                              : QStringLiteral("this launch runs among them"));
        QVERIFY2(readText(DiagnosticLogger::logFilePath()).contains(words), qPrintable(words));

        // A launch that can end them does.
        QVERIFY(runNextLaunch(launchMarker));
        QVERIFY2(waitUntil([&] { return marked(marker).isEmpty(); }, 5000),
            qPrintable(QString::number(marked(marker).size()) + QStringLiteral(" processes left")));
        QCOMPARE(registry.entryList(QDir::Files), QStringList());
    }

    // Three gone instances whose processes cannot be ended (stuck in the kernel) do not hold the
    // launch: it goes on while they are tried, then keeps their records and says so, once, and
    // a later launch ends them once they can die.
    void leftoversThatCannotDieHoldNoLaunch()
    {
        if (!m_cgroups)
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::CgroupV2, QStringLiteral("no writable cgroup v2: ") + TreeCgroup::unavailableReason());
        const QString scope = makeScope();
        QVERIFY(!scope.isEmpty());
        UnkillableLeftovers leftovers(3, scope, m_runtime.path());
        if (!leftovers.available() && ::geteuid() != 0)
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, leftovers.skipReason());
        // Without a v1 freezer nothing keeps a process from dying.
        if (!leftovers.available())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::CgroupV1Freezer, leftovers.skipReason());
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QByteArray said;
        QVERIFY(runNextLaunch(marker, {}, {}, &said));
        // Before, each record held the launch for the whole wait for its folder to empty.
        const qint64 setUpMs = QRegularExpression(QStringLiteral("set up in (\\d+) ms"))
                                   .match(QString::fromLocal8Bit(said))
                                   .captured(1)
                                   .toLongLong();
        QVERIFY2(setUpMs < TreeCgroup::finishBound.count(), said.constData());
        for (const QString &record : leftovers.records())
            QVERIFY2(QFile::exists(record), "the record of what could not be ended was removed");
        for (qint64 pid : leftovers.pids())
            QVERIFY(ChildProcessProbe::isAlive(pid));
        DiagnosticLogger::flush();
        const QString log = readText(DiagnosticLogger::logFilePath());
        QVERIFY2(!log.contains(QStringLiteral("Ended the processes")), qPrintable(log));
        const QStringList lines = log.split(u'\n').filter(QStringLiteral("Could not end the processes"));
        QCOMPARE(lines.size(), 1);
        for (qint64 pid : leftovers.pids())
            QVERIFY2(lines.first().contains(QString::number(pid)), qPrintable(log));

        leftovers.thaw();
        QVERIFY(waitUntil([&] {
            const QList<qint64> pids = leftovers.pids();
            return std::none_of(pids.cbegin(), pids.cend(), ChildProcessProbe::isAlive);
        }));
        QVERIFY(runNextLaunch(marker));
        for (const QString &record : leftovers.records())
            QVERIFY(!QFile::exists(record));
        for (const QString &folder : leftovers.folders())
            QVERIFY(!QFileInfo::exists(folder));
    }

    // Records a launch may not act on: one named in another mount namespace whose folder is not
    // here (a container sharing the runtime folder, with the hierarchy mounted elsewhere) is kept
    // for a launch that can place it; one naming another user's folder is not acted on. One
    // named here whose folder is gone is removed.
    void recordsALaunchMayNotActOnAreLeftAlone()
    {
        if (!m_cgroups)
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::CgroupV2, QStringLiteral("no writable cgroup v2: ") + TreeCgroup::unavailableReason());
        const QString scope = makeScope();
        QVERIFY(!scope.isEmpty());
        const QString registry = m_runtime.path() + QStringLiteral("/kestrune/trees");
        QVERIFY(QDir().mkpath(registry));
        const auto writeRecord = [&](const QString &name, const QByteArray &text) {
            QFile file(registry + QLatin1Char('/') + name);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        const QString elsewhere = QStringLiteral("kestrune-1.00000000000000aa");
        const QString gone = QStringLiteral("kestrune-2.00000000000000bb");
        const QByteArray here = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/mnt")).section(u'/', -1).toLatin1();
        QVERIFY(writeRecord(elsewhere, QFile::encodeName(scope + u'/' + elsewhere) + "\nmnt:[1]\n"));
        QVERIFY(writeRecord(gone, QFile::encodeName(scope + u'/' + gone) + '\n' + here + '\n'));
        const QString foreign = QStringLiteral("kestrune-3.00000000000000cc");
        QProcess bait;
        const auto endBait = qScopeGuard([&] {
            bait.kill();
            bait.waitForFinished();
        });
        if (::geteuid() == 0) {
            const QString folder = scope + u'/' + foreign;
            QVERIFY(QDir().mkdir(folder));
            // Out of this process group, which a launch leaves alone for that alone.
            bait.start(QStringLiteral("setsid"), {QStringLiteral("sleep"), QStringLiteral("1000")});
            QVERIFY(bait.waitForStarted());
            QVERIFY(waitUntil([&] { return ::getpgid(pid_t(bait.processId())) == pid_t(bait.processId()); }));
            QFile procs(folder + QStringLiteral("/cgroup.procs"));
            QVERIFY(procs.open(QIODevice::WriteOnly) && procs.write(QByteArray::number(bait.processId())) > 0);
            procs.close();
            QCOMPARE(::lchown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            QVERIFY(writeRecord(foreign, QFile::encodeName(folder) + '\n'));
        }

        QVERIFY(runNextLaunch(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QVERIFY2(QFile::exists(registry + u'/' + elsewhere), "a record named elsewhere was removed");
        QVERIFY2(!QFile::exists(registry + u'/' + gone), "a record of a gone folder was kept");
        if (::geteuid() != 0)
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("a folder of another user needs root"));
        QVERIFY2(ChildProcessProbe::isAlive(bait.processId()), "another user's processes were ended");
        QFile::remove(registry + u'/' + elsewhere);
    }

    // The registry's folder behind a link is refused, as the single-instance lock's folder is:
    // nothing is made or read where the link leads.
    void aLinkedRegistryFolderIsRefused()
    {
        if (!m_cgroups)
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::CgroupV2, QStringLiteral("no writable cgroup v2: ") + TreeCgroup::unavailableReason());
        QTemporaryDir runtime;
        const QString elsewhere = runtime.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(QFile::link(elsewhere, runtime.filePath(QStringLiteral("kestrune"))));
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });
        QVERIFY(runNextLaunch(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
};

// The stand-in application. "launch": what a launch does to the trees (saying how long the
// launch waited for it), then it ends. Otherwise
// it starts its tree on the mode's path and says it is ready once the tree runs (for the stop
// loop, once its supervisor is stopped), then waits for SIGTERM and quits as the application
// does.
static int launch(const QStringList &options)
{
    TreeCgroup::setKillFileUsed(!options.contains(QLatin1String("freeze")));
    QElapsedTimer setUp;
    setUp.start();
    ProcessHousekeeping processes;
    std::cout << "set up in " << setUp.elapsed() << " ms" << std::endl;
    const bool held = TreeCgroup::isSetUp();
    if (!held)
        std::cerr << "the launch holds no cgroup: " << qPrintable(TreeCgroup::unavailableReason()) << std::endl;
    processes.finishNow();
    return held ? 0 : 1;
}

static int standIn()
{
    const QStringList mode = ParentHelper::mode().split(QLatin1Char(' '));
    if (mode.first() == QLatin1String("launch"))
        return launch(mode);
    // As the application starts.
    ProcessHousekeeping processes(mode.value(1) == QLatin1String("cgroups"));
    if (mode.value(1) == QLatin1String("cgroups") && !TreeCgroup::isSetUp())
        return 1;
    QuitSignals quitSignals;
    QObject::connect(
        &quitSignals, &QuitSignals::quitRequested, QCoreApplication::instance(), [](int) { QCoreApplication::quit(); });
    auto services = std::make_shared<QuitServices>(processes);
    AppDelegate delegate(services);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &delegate,
        [&delegate] { delegate.applicationWillTerminate(); });

    const QString path = mode.first();
    ShellCommandTool tool(QStringLiteral("shell_command"), QStringLiteral("Shell"), true);
    HooksManager hooks;
    std::optional<QCoro::Task<QString>> command;
    std::optional<QCoro::Task<std::optional<QString>>> hook;
    std::optional<QCoro::Task<void>> connecting;
    if (path == QLatin1String("shell"))
        command = tool.execute({{QStringLiteral("command"), stopLoop}, {QStringLiteral("timeout"), 600}}, {});
    if (path == QLatin1String("hook"))
        hook = hooks.runPreToolHooks(QStringLiteral("grep"), QStringLiteral("{}"), {});
    if (path == QLatin1String("mcp"))
        connecting = services->connectMCPServers();
    if (path == QLatin1String("job"))
        runTask(tool.execute({{QStringLiteral("command"), QStringLiteral("sleep 1000 &")}}, {}), 30000);
    const bool started = waitUntil(
        [&] {
            bool stopped = false;
            bool sleeping = false;
            for (qint64 pid : marked(ParentHelper::marker())) {
                stopped = stopped || (isSupervisor(pid) && ChildProcessProbe::stateOf(pid) == 'T');
                sleeping = sleeping || ChildProcessProbe::commandLine(pid).value(0) == "sleep";
            }
            return sleeping && (stopped || path == QLatin1String("job"))
                && (path != QLatin1String("mcp") || MCPManager::shared().connectedServers().size() == 1);
        },
        60000);
    if (!started) {
        std::cout << "not started" << std::endl;
        return 1;
    }
    ParentHelper::ready();
    return QCoreApplication::exec();
}

KESTRUNE_TEST_MAIN_WITH_HELPER(TestTreesAtQuit, standIn)
#include "tst_TreesAtQuit.moc"
