#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/ProcessHousekeeping.h"
#include "app/QuitSignals.h"
#include "automation/HooksManager.h"
#include "mcp/MCPManager.h"
#include "process/TreeCgroup.h"
#include "support/ChildProcessProbe.h"
#include "support/MCPTestServers.h"
#include "support/MachineOffers.h"
#include "support/ParentHelper.h"
#include "support/TestEnvironment.h"
#include "tools/ShellCommandTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <iostream>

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
// end of what a killed Kestrune left in them) and ends.
bool runNextLaunch(const QString &marker, const QStringList &launcher = {})
{
    QProcess launch;
    ParentHelper::start(launch, QStringLiteral("launch"), marker, launcher);
    return launch.waitForFinished(60000) && launch.exitStatus() == QProcess::NormalExit && launch.exitCode() == 0;
}

// Starts the helper in the cgroup `folder`, as a desktop starts each launch in a scope of its own.
QStringList inCgroup(const QString &folder)
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("echo 0 > \"$0/cgroup.procs\" && exec \"$@\""), folder};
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

    // A cgroup of this test's, beside the instance folders, standing in for a desktop's scope;
    // ended and removed by endScope().
    QString makeScope()
    {
        const QString scope
            = m_home + QStringLiteral("/kestrune-test-scope-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        return QDir().mkdir(scope) ? scope : QString();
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
    void cleanup() { m_env.reset(); }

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
                QSKIP(qPrintable(why));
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
        QList<pid_t> killed {pid_t(helper.processId())};
        for (qint64 pid : marked(marker)) {
            if (isSupervisor(pid))
                killed.append(pid_t(pid));
        }
        // The job's supervisor and the one that discards the job's output.
        QVERIFY2(killed.size() >= 2, qPrintable(QString::number(killed.size())));
        for (pid_t pid : killed)
            ::kill(pid, SIGKILL);
        QVERIFY(helper.waitForFinished(::kestrune::test::scaledTimeout(30000)));
        QVERIFY(runNextLaunch(marker));
        QVERIFY2(waitUntil([&] { return marked(marker).isEmpty(); }, 5000),
            qPrintable(QString::number(marked(marker).size()) + QStringLiteral(" processes left")));
    }
    // A desktop starts each launch in a cgroup of its own: the next launch finds what the killed
    // one left in another, through the record in the user's runtime folder.
    void leftoversInAnotherCgroupAreEndedAtTheNextLaunch()
    {
        if (!m_cgroups)
            QSKIP("without cgroups nothing is left to end the job (the README says so)");
        const QString first = makeScope();
        const QString second = makeScope();
        const auto scopes = qScopeGuard([&] {
            endScope(first);
            endScope(second);
        });
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess helper;
        const auto leftovers = qScopeGuard([&] { ParentHelper::killMarked(marker); });
        QVERIFY2(startJob(helper, first, marker), "the job did not start");
        QList<pid_t> killed {pid_t(helper.processId())};
        for (qint64 pid : marked(marker)) {
            if (isSupervisor(pid))
                killed.append(pid_t(pid));
        }
        for (pid_t pid : killed)
            ::kill(pid, SIGKILL);
        QVERIFY(helper.waitForFinished(30000));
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
            QSKIP(qPrintable(QStringLiteral("no writable cgroup v2: ") + TreeCgroup::unavailableReason()));
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty()
            || QProcess::execute(
                   unshare, {QStringLiteral("-pf"), QStringLiteral("--mount-proc"), QStringLiteral("true")})
                != 0)
            QSKIP("no pid namespace can be made here");
        const QString scope = makeScope();
        const auto ending = qScopeGuard([&] { endScope(scope); });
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

        QVERIFY(runNextLaunch(
            marker, QStringList {unshare, QStringLiteral("-pf"), QStringLiteral("--mount-proc")} + inCgroup(scope)));
        for (qint64 pid : jobs)
            QVERIFY2(ChildProcessProbe::isAlive(pid), "the running one's job was ended");

        ::kill(pid_t(helper.processId()), SIGTERM);
        QVERIFY2(helper.waitForFinished(30000), "the quit did not return");
        QCOMPARE(marked(marker), QList<qint64>());
        QCOMPARE(foldersBelow(scope), QStringList());
    }
};

// The stand-in application. "launch": what a launch does to the trees, then it ends. Otherwise
// it starts its tree on the mode's path and says it is ready once the tree runs (for the stop
// loop, once its supervisor is stopped), then waits for SIGTERM and quits as the application
// does.
static int standIn()
{
    const QStringList mode = ParentHelper::mode().split(QLatin1Char(' '));
    // As the application starts: the next launch ends what a killed one left.
    ProcessHousekeeping processes(mode.first() == QLatin1String("launch") || mode.value(1) == QLatin1String("cgroups"));
    if (mode.first() == QLatin1String("launch")) {
        const bool held = TreeCgroup::isSetUp();
        if (!held)
            std::cerr << "the launch holds no cgroup: " << qPrintable(TreeCgroup::unavailableReason()) << std::endl;
        processes.finishNow();
        return held ? 0 : 1;
    }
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
