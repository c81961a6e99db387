#include "core/CancellationToken.h"
#include "core/Delay.h"
#include "process/OrphanReaper.h"
#include "process/ProcessRunner.h"
#include "process/TreeCgroup.h"
#include "support/ChildOutput.h"
#include "support/ChildProcessProbe.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <unistd.h>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// Live processes whose command line holds `marker` (zombies excluded): the escapees below
// clear or overwrite their environments, so they are known by an argument.
QList<qint64> withArgument(const QString &marker)
{
    QList<qint64> found;
    const QByteArray needle = marker.toUtf8();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == ::getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle)
            && test::ChildProcessProbe::isAlive(pid))
            found.append(pid);
    }
    return found;
}

// A body for `sh -c BODY MARKER SUPERVISOR`: it fights back, killing its supervisor at the
// first SIGTERM, so that what the supervisor would have ended is left to whoever holds the tree.
const QString fightsBack = QStringLiteral("'trap \"kill -KILL $1\" TERM; while :; do sleep 0.05; done'");
// The marker comes through the environment, so that only the escapee shows it as an argument.
const QString markerArgument = QStringLiteral("\"$KESTRUNE_TEST_ESCAPEE\" $PPID");

// A shell command that starts the escapee in one of four ways out of the marks' reach.
QString escapeCommand(const QString &escape)
{
    if (escape == QLatin1String("mark cleared"))
        return QStringLiteral("env -u KESTRUNE_TREE sh -c %1 %2 &").arg(fightsBack, markerArgument);
    if (escape == QLatin1String("double fork"))
        return QStringLiteral("( setsid sh -c %1 %2 & ) &").arg(fightsBack, markerArgument);
    if (escape == QLatin1String("exec -c"))
        return QStringLiteral("bash -c 'exec -c sh -c \"$0\" \"$1\" \"$2\"' %1 %2 &").arg(fightsBack, markerArgument);
    // Its environment, as the kernel shows it, overwritten in memory.
    const QString python = QStringLiteral(
        "import ctypes,os,signal,sys,time\n"
        "libc=ctypes.CDLL(None)\n"
        "env=ctypes.cast(ctypes.c_void_p.in_dll(libc,'environ').value,ctypes.POINTER(ctypes.c_void_p))\n"
        "i=0\n"
        "while env[i]:\n"
        "    ctypes.memset(env[i],0x20,libc.strlen(ctypes.c_void_p(env[i])))\n"
        "    i+=1\n"
        "signal.signal(signal.SIGTERM,lambda *a: os.kill(int(sys.argv[2]),9))\n"
        "while True: time.sleep(0.05)\n");
    return QStringLiteral("python3 -c \"%1\" %2 &").arg(python, markerArgument);
}

} // namespace

// Each tree in a cgroup of its own: what escapes the marks and kills its supervisor is still
// ended whole, at Stop, at a time-out and at quit.
class TestTreeCgroup : public QObject {
    Q_OBJECT

    // The instance's record goes here, not to the user's runtime folder.
    QTemporaryDir m_runtime;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QVERIFY(OrphanReaper::install());
        if (!TreeCgroup::setUp())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::CgroupV2,
                QStringLiteral("no writable cgroup v2: ") + TreeCgroup::unavailableReason());
    }

    void cleanupTestCase() { TreeCgroup::finishNow(); }

    void escapesAreEnded_data()
    {
        QTest::addColumn<QString>("escape");
        QTest::addColumn<QString>("end");
        for (const char *escape : {"mark cleared", "double fork", "exec -c", "environment overwritten"}) {
            for (const char *end : {"Stop", "time-out", "quit"})
                QTest::addRow("%s at %s", escape, end) << QString::fromLatin1(escape) << QString::fromLatin1(end);
        }
    }
    void escapesAreEnded()
    {
        QFETCH(QString, escape);
        QFETCH(QString, end);
        if (escape == QLatin1String("environment overwritten")
            && QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::SetUpTools, QStringLiteral("python3 is not installed"));
        if (!TreeCgroup::isSetUp())
            QVERIFY(TreeCgroup::setUp()); // the quit rows end the instance folder
        test::TestEnvironment environment;
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : withArgument(marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        ProcessSpec job;
        job.program = QStringLiteral("/bin/bash");
        job.arguments = {QStringLiteral("-c"), escapeCommand(escape) + QStringLiteral(" sleep 60")};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRUNE_TEST_ESCAPEE"), marker);
        job.environment = env;
        job.timeout = end == QLatin1String("time-out") ? 1500ms : 60s;
        CancellationToken stop;
        auto run = ProcessRunner::run(job, stop);
        // With the loop held, the 1.5 s time-out cannot end the tree before it has escaped.
        QVERIFY(test::waitHoldingTimers([&] { return !withArgument(marker).isEmpty(); }));
        // The overwriting one has done so once it waits.
        QVERIFY(test::waitHoldingTimers([&] {
            for (qint64 pid : withArgument(marker)) {
                if (test::ChildProcessProbe::environment(pid).contains("KESTRUNE_TREE=" + OrphanReaper::token()))
                    return escape == QLatin1String("double fork");
            }
            return true;
        }));
        if (end == QLatin1String("Stop"))
            stop.cancel();
        if (end == QLatin1String("quit")) {
            ProcessRunner::finishNow();
            OrphanReaper::finishNow();
            TreeCgroup::finishNow();
            QCOMPARE(withArgument(marker), QList<qint64>());
        }
        const ProcessOutcome outcome = test::runTask(std::move(run), 30000);
        Q_UNUSED(outcome);
        QCOMPARE(withArgument(marker), QList<qint64>());
    }

    // A tree that forks as fast as it can is ended by one kill whichever way the kernel offers
    // it: `cgroup.kill`, or, before Linux 5.14, freezing the cgroup first so that no fork slips
    // in between the list of its processes and their kill.
    void aForkingTreeIsEndedByOneKill_data()
    {
        QTest::addColumn<bool>("killFile");
        QTest::newRow("cgroup.kill") << true;
        QTest::newRow("freeze, kill, thaw") << false;
    }
    void aForkingTreeIsEndedByOneKill()
    {
        QFETCH(bool, killFile);
        if (!TreeCgroup::isSetUp())
            QVERIFY(TreeCgroup::setUp());
        TreeCgroup::setKillFileUsed(killFile);
        const auto restore = qScopeGuard([] { TreeCgroup::setKillFileUsed(true); });
        const std::shared_ptr<TreeCgroup> cgroup = TreeCgroup::create();
        QVERIFY(cgroup);
        // Four hoppers, each forking its next self and exiting at once, so that the tree's
        // processes are new ones at every moment.
        QProcess tree;
        tree.start(QStringLiteral("/bin/bash"),
            {QStringLiteral("-c"),
                QStringLiteral("echo $$ > \"$0/cgroup.procs\" || exit 1; x(){ x & exit 0; }; for i in 1 2 3 4; do x & "
                               "done; wait"),
                cgroup->path()});
        QVERIFY2(tree.waitForFinished(::kestrune::test::scaledTimeout(10000)) && tree.exitCode() == 0,
            qPrintable(test::howItEnded(tree)));
        QTest::qWait(300);
        QVERIFY(cgroup->isPopulated());
        cgroup->kill();
        QVERIFY2(test::waitUntil([&] { return !cgroup->isPopulated(); }, 3000), "a hop outran the kill");
        QFile frozen(cgroup->path() + QStringLiteral("/cgroup.freeze"));
        QVERIFY(frozen.open(QIODevice::ReadOnly));
        QCOMPARE(frozen.readAll().trimmed(), QByteArray("0")); // thawed again
    }
    // A command may make cgroups below its tree's and move processes there, or move one up into
    // the instance folder: the tree's end, by either kill, ends them and removes every folder
    // below; quit ends the whole instance folder.
    void aProcessMovedOutOfItsTreesFolderIsEnded_data()
    {
        QTest::addColumn<QString>("into");
        QTest::addColumn<bool>("killFile");
        for (const char *into : {"a cgroup below", "the instance folder"}) {
            QTest::addRow("%s, cgroup.kill", into) << QString::fromLatin1(into) << true;
            QTest::addRow("%s, freeze", into) << QString::fromLatin1(into) << false;
        }
    }
    void aProcessMovedOutOfItsTreesFolderIsEnded()
    {
        QFETCH(QString, into);
        QFETCH(bool, killFile);
        if (!TreeCgroup::isSetUp())
            QVERIFY(TreeCgroup::setUp());
        TreeCgroup::setKillFileUsed(killFile);
        const auto restore = qScopeGuard([] { TreeCgroup::setKillFileUsed(true); });
        std::shared_ptr<TreeCgroup> cgroup = TreeCgroup::create();
        QVERIFY(cgroup);
        const QString tree = cgroup->path();
        const QString instance = TreeCgroup::instancePath();
        const bool below = into == QLatin1String("a cgroup below");
        const QString target = below ? tree + QStringLiteral("/a/b") : instance;
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : test::ChildProcessProbe::processesWith(QStringLiteral("KESTRUNE_TEST_MOVED"), marker))
                ::kill(pid_t(pid), SIGKILL);
            for (const QString &folder : {tree + QStringLiteral("/a/b"), tree + QStringLiteral("/a"), tree})
                ::rmdir(QFile::encodeName(folder).constData());
        });
        QProcess starter;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRUNE_TEST_MOVED"), marker);
        starter.setProcessEnvironment(env);
        starter.start(QStringLiteral("/bin/bash"),
            {QStringLiteral("-c"),
                QStringLiteral("echo $$ > \"$0/cgroup.procs\" && mkdir -p \"$1\" || exit 1; "
                               "sh -c 'echo 0 > \"$0/cgroup.procs\" && exec sleep 1000' \"$1\" &"),
                tree, target});
        QVERIFY2(starter.waitForFinished(::kestrune::test::scaledTimeout(10000)) && starter.exitCode() == 0,
            qPrintable(test::howItEnded(starter)));
        QVERIFY(test::waitUntil([&] {
            const QList<qint64> moved
                = test::ChildProcessProbe::processesWith(QStringLiteral("KESTRUNE_TEST_MOVED"), marker);
            return moved.size() == 1 && test::ChildProcessProbe::commandLine(moved.first()).value(0) == "sleep"
                && QFile(target + QStringLiteral("/cgroup.procs")).open(QIODevice::ReadOnly);
        }));
        if (below) {
            cgroup->kill();
            QVERIFY2(test::waitUntil([&] { return !cgroup->isPopulated(); }, 3000), "the moved process lives on");
            cgroup.reset();
            QVERIFY2(!QFileInfo::exists(tree), "the tree's folder stays");
        } else {
            TreeCgroup::finishNow();
            QVERIFY2(!QFileInfo::exists(instance), "the instance folder stays");
        }
        QCOMPARE(
            test::ChildProcessProbe::processesWith(QStringLiteral("KESTRUNE_TEST_MOVED"), marker), QList<qint64>());
    }

    // A daemon that left the marks behind and outlived its supervisor is ended with its tree's
    // cgroup; it then waits as this process's zombie, whose environment can no longer be read.
    // It is known by its cgroup and reaped at once, not after the wait for unknown children.
    void aDaemonEndedWithItsTreeIsReapedAtOnce()
    {
        if (!TreeCgroup::isSetUp())
            QVERIFY(TreeCgroup::setUp());
        Delay::setScale(1000);
        const auto scale = qScopeGuard([] { Delay::setScale(1.0); });
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("daemon"));
        qint64 daemon = 0;
        const auto leftover = qScopeGuard([&] {
            if (daemon > 0 && test::ChildProcessProbe::parentOf(daemon) == ::getpid())
                ::kill(pid_t(daemon), SIGKILL);
        });
        ProcessSpec job;
        job.program = QStringLiteral("/bin/bash");
        job.arguments = {QStringLiteral("-c"),
            QStringLiteral("env -u KESTRUNE_TREE sh -c 'echo $$ > \"$0\"; exec sleep 1000' \"$1\" & "
                           "while [ ! -s \"$1\" ]; do sleep 0.01; done; kill -KILL $PPID; sleep 1000"),
            QStringLiteral("bash"), pidFile};
        const ProcessOutcome outcome = test::runTask(ProcessRunner::run(job), 30000);
        QVERIFY(outcome.crashed);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        daemon = file.readAll().trimmed().toLongLong();
        QVERIFY(daemon > 0);
        QVERIFY2(test::waitUntil([&] { return test::ChildProcessProbe::stateOf(daemon) == 0; }),
            qPrintable(QStringLiteral("state %1").arg(QLatin1Char(test::ChildProcessProbe::stateOf(daemon)))));
    }
};

QTEST_GUILESS_MAIN(TestTreeCgroup)
#include "tst_TreeCgroup.moc"
