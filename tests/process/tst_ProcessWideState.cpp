#include "core/CancellationToken.h"
#include "process/OrphanReaper.h"
#include "process/ProcessRunner.h"
#include "process/ProcessSupervisor.h"
#include "process/TreeCgroup.h"
#include "support/ChildProcessProbe.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// What of this process a library could change behind the application's back.
struct ProcessWide {
    int subreaper = -1;
    bool childSignalInfo = false;
    void *childHandler = nullptr;

    static ProcessWide now()
    {
        ProcessWide state;
        ::prctl(PR_GET_CHILD_SUBREAPER, &state.subreaper);
        struct sigaction action { };
        ::sigaction(SIGCHLD, nullptr, &action);
        state.childSignalInfo = action.sa_flags & SA_SIGINFO;
        state.childHandler = state.childSignalInfo ? reinterpret_cast<void *>(action.sa_sigaction)
                                                   : reinterpret_cast<void *>(action.sa_handler);
        return state;
    }
    bool operator==(const ProcessWide &) const = default;
};


// Every process of its tree carries KESTRUNE_TEST_TREE=`marker`.
ProcessSpec shell(const QString &script, const QString &marker)
{
    ProcessSpec job;
    job.program = QStringLiteral("/bin/sh");
    job.arguments = {QStringLiteral("-c"), script};
    job.timeout = 60s;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRUNE_TEST_TREE"), marker);
    job.environment = environment;
    return job;
}

} // namespace

// The process layer sets up nothing of the whole process: a test or a tool runs supervised
// commands without the application's launch (app/ProcessHousekeeping), and this process stays
// no child subreaper, with the SIGCHLD disposition it had.
class TestProcessWideState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!ProcessSupervisor::program().isEmpty(), "kestrune-supervise is not built beside the test");
        m_before = ProcessWide::now();
        QCOMPARE(m_before.subreaper, 0);
    }

    // Run to its end, stopped with its tree, and killed by its own tree: each supervised, each
    // back, and the process as it was.
    void supervisedCommandsLeaveTheProcessAsItWas()
    {
        test::TestEnvironment environment;
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : test::ChildProcessProbe::processesWith(QStringLiteral("KESTRUNE_TEST_TREE"), marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        const QString daemon = test::ChildProcessProbe::stubbornDaemonCommand(marker);

        const ProcessOutcome ran = test::runTask(ProcessRunner::run(shell(QStringLiteral("echo ran"), marker)), 30000);
        QVERIFY(ran.supervised);
        QCOMPARE(ran.standardOutput.data, QByteArray("ran\n"));
        QCOMPARE(ProcessWide::now(), m_before);

        // The supervisor ends the whole tree, the daemon that left its group included.
        CancellationToken stop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (test::ChildProcessProbe::stubbornDaemons(marker).isEmpty())
                return;
            poll.stop();
            stop.cancel();
        });
        poll.start(20);
        const ProcessOutcome stopped
            = test::runTask(ProcessRunner::run(shell(daemon + QStringLiteral("; sleep 60"), marker), stop), 30000);
        QVERIFY(stopped.cancelled);
        QCOMPARE(test::ChildProcessProbe::stubbornDaemons(marker), QList<qint64>());
        QCOMPARE(ProcessWide::now(), m_before);

        // Without the reaper, what the killed supervisor left is not this process's: the call
        // returns without waiting for it, and it goes to whoever is above.
        const ProcessOutcome killed = test::runTask(
            ProcessRunner::run(shell(daemon + QStringLiteral("; kill -KILL $PPID; sleep 60"), marker)), 30000);
        QVERIFY(killed.crashed);
        // The daemon says it runs just before its exec, during which its environment (where
        // the probe finds it) reads empty: on a loaded machine that takes a while.
        QVERIFY(test::waitUntil([&] { return test::ChildProcessProbe::stubbornDaemons(marker).size() == 1; }));
        const QList<qint64> left = test::ChildProcessProbe::stubbornDaemons(marker);
        QCOMPARE(left.size(), 1);
        QVERIFY(test::ChildProcessProbe::parentOf(left.first()) != ::getpid());

        QCOMPARE(ProcessWide::now(), m_before);
        QVERIFY(!OrphanReaper::isInstalled());
        QVERIFY(!TreeCgroup::isSetUp());
    }

private:
    ProcessWide m_before;
};

QTEST_GUILESS_MAIN(TestProcessWideState)
#include "tst_ProcessWideState.moc"
