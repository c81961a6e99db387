#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "process/OrphanReaper.h"
#include "process/ProcessRunner.h"
#include "process/ProcessTree.h"
#include "support/ChildProcessProbe.h"
#include "support/MCPTestServers.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <unistd.h>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

} // namespace

// What comes to Kestrune as a child subreaper: only what carries the mark of one of its trees is
// ended; what else comes (a detached launch whose starter has gone) is left alone and reaped.
class TestOrphanReaper : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(OrphanReaper::install()); }

    // A tree that keeps its mark, forks a child and exits every 20 ms, then kills its
    // supervisor: every hop is a new orphan. None is owed a grace: each dies the moment it is
    // seen, quit's wait ends within its bound, and the supervisor's end is logged once.
    void aHoppingTreeIsEndedWithinTheBoundAndLoggedOnce()
    {
        test::TestEnvironment environment;
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : test::ChildProcessProbe::processesWith(QStringLiteral("KESTRUNE_TEST_HOP"), marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        ProcessSpec job;
        job.program = QStringLiteral("/bin/bash");
        job.arguments = {QStringLiteral("-c"),
            QStringLiteral(
                "bash -c 'trap \"\" TERM; x(){ sleep 0.02; x & exit 0; }; x' & sleep 0.3; kill -KILL $PPID")};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRUNE_TEST_HOP"), marker);
        job.environment = env;
        const ProcessOutcome outcome = test::runTask(ProcessRunner::run(job), 30000);
        QVERIFY(outcome.crashed);
        QElapsedTimer quit;
        quit.start();
        OrphanReaper::finishNow();
        QVERIFY2(
            quit.elapsed() <= OrphanReaper::finishBound.count() + 500, qPrintable(QString::number(quit.elapsed())));
        // A hop killed just now may still be listed while the kernel ends it; a hop the reaper
        // missed goes on hopping and stays listed.
        QVERIFY(test::waitUntil(
            [&] {
                return test::ChildProcessProbe::processesWith(QStringLiteral("KESTRUNE_TEST_HOP"), marker).isEmpty();
            },
            2000));
        const QString line = QStringLiteral("The supervisor %1 ended before its processes did").arg(outcome.processId);
        QCOMPARE(test::MCPTestServers::logLines(line).size(), 1);
    }

    void aDetachedLaunchIsLeftAloneAndReapedOnceEnded()
    {
        qint64 detached = 0;
        QVERIFY(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, {}, &detached));
        const auto leftover = qScopeGuard([detached] { ::kill(pid_t(detached), SIGKILL); });
        // Its starter has ended: it is this process's child now.
        QVERIFY(test::waitUntil([&] { return test::ChildProcessProbe::parentOf(detached) == ::getpid(); }));

        // A supervisor killed by its own command: the reaper ends what it left, not the sleep.
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto daemons = qScopeGuard([&] {
            for (qint64 pid : test::ChildProcessProbe::stubbornDaemons(marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        ProcessSpec job;
        job.program = QStringLiteral("/bin/sh");
        job.arguments = {QStringLiteral("-c"),
            test::ChildProcessProbe::stubbornDaemonCommand(marker) + QStringLiteral("; kill -KILL $PPID; sleep 60")};
        const ProcessOutcome outcome = test::runTask(ProcessRunner::run(job), 30000);
        QVERIFY(outcome.crashed);
        QCOMPARE(test::ChildProcessProbe::stubbornDaemons(marker), QList<qint64>());
        QVERIFY(!OrphanReaper::hasOrphansOf(outcome.processId));
        QVERIFY(test::ChildProcessProbe::isAlive(detached));

        // Once it has ended and nobody here has reaped it for a while, the reaper does.
        Delay::setScale(0.1);
        const auto scale = qScopeGuard([] { Delay::setScale(1.0); });
        ::kill(pid_t(detached), SIGKILL);
        QVERIFY(test::waitUntil([&] { return test::ChildProcessProbe::stateOf(detached) == 0; }, 20000));
    }
};

QTEST_GUILESS_MAIN(TestOrphanReaper)
#include "tst_OrphanReaper.moc"
