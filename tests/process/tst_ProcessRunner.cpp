#include "process/BackgroundJobs.h"
#include "process/ProcessRunner.h"
#include "process/ProcessSupervisor.h"
#include "support/ChildProcessProbe.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

ProcessSpec shell(const QString &script, std::chrono::milliseconds timeout = 20s)
{
    ProcessSpec job;
    job.program = QStringLiteral("/bin/sh");
    job.arguments = QStringList {QStringLiteral("-c"), script};
    job.timeout = timeout;
    return job;
}

ProcessOutcome run(ProcessSpec job, CancellationToken cancel = {})
{
    return test::runTask(ProcessRunner::run(std::move(job), cancel), 30000);
}

// Prints the shell's process group as the first line, read without a fork: the shell leads a
// group of its own, apart from the supervisor's.
const QString printGroup = QStringLiteral("read -r p c s pp g r < /proc/$$/stat; echo $g");

// The group id the script printed as its first line.
qint64 printedGroup(const ProcessOutcome &outcome)
{
    return outcome.standardOutput.data.split('\n').value(0).trimmed().toLongLong();
}

} // namespace

namespace {

// Whether some process has `parent` as its parent (from /proc/<pid>/stat's fourth field).
bool hasChild(pid_t parent)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent)
            return true;
    }
    return false;
}

} // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quickChildResumesAtOnce()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        const ProcessOutcome outcome = run(shell(QStringLiteral("echo done"), 60s));
        QVERIFY(elapsed.elapsed() < 10000);
        QVERIFY(!outcome.timedOut);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.standardOutput.data, QByteArray("done\n"));
    }

    void reportsExitStatusAndSignals()
    {
        const ProcessOutcome failed = run(shell(QStringLiteral("echo oops >&2; exit 3")));
        QCOMPARE(failed.exitCode, 3);
        QVERIFY(!failed.crashed);
        QCOMPARE(failed.standardError.data, QByteArray("oops\n"));

        const ProcessOutcome killed = run(shell(QStringLiteral("kill -9 $$")));
        QVERIFY(killed.crashed);
        QCOMPARE(killed.exitCode, 9);
    }

    void drainsBothStreamsWhileRunningAndCapsThem()
    {
        // 20 MB on standard output and 1 MB on standard error: far more than a pipe holds.
        const ProcessOutcome outcome
            = run(shell(QStringLiteral("head -c 1000000 /dev/zero >&2; yes 0123456789 | head -c 20000000")));
        QVERIFY(!outcome.timedOut);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.standardError.data.size(), 1000000);
        QVERIFY(!outcome.standardError.isCapped());

        const CapturedOutput &out = outcome.standardOutput;
        QVERIFY(out.isCapped());
        QVERIFY(out.data.size() <= ProcessRunner::outputCap);
        QVERIFY(out.data.size() > ProcessRunner::outputCap - 11);
        QVERIFY(out.data.endsWith("0123456789\n")); // cut at a line end
        QCOMPARE(out.data.size() + out.discardedBytes, 20000000);
        QCOMPARE(out.data.count('\n') + out.discardedLineBreaks, 20000000 / 11);
    }

    void endsWithTheChildNotWithItsBackgroundJobs()
    {
        // The job keeps the output pipe open; the call still ends with the child and keeps
        // what the child wrote.
        QElapsedTimer elapsed;
        elapsed.start();
        const ProcessOutcome outcome = run(shell(QStringLiteral("(sleep 20; echo late) & echo now")));
        QVERIFY(elapsed.elapsed() < 10000);
        QVERIFY(!outcome.timedOut);
        QCOMPARE(outcome.standardOutput.data, QByteArray("now\n"));
        // Left running, as a shell would, until the application quits.
        QVERIFY(outcome.backgroundRunning);
        QVERIFY(test::ChildProcessProbe::groupIsAlive(outcome.processId));
        QCOMPARE(BackgroundJobs::count(), 1);
        BackgroundJobs::finishNow();
        QVERIFY(!test::ChildProcessProbe::groupIsAlive(outcome.processId));
        QCOMPARE(BackgroundJobs::count(), 0);
    }

    // The parent-death signal fires when the thread that started the supervisor ends, though
    // the application lives on: the command must go on, and end only when the parent does.
    void supervisorOutlivesTheThreadThatStartedIt()
    {
        const QString helper = ProcessSupervisor::program();
        QVERIFY(!helper.isEmpty());
        const QByteArray program = helper.toLocal8Bit();
        const QByteArray parent = QByteArray::number(::getpid());
        pid_t supervisor = -1;
        bool armed = false;
        std::thread starter([&] {
            const char *argv[] = {program.constData(), "--parent", parent.constData(), "--grace-ms", "200", "--",
                "sleep", "30", nullptr};
            ::posix_spawn(&supervisor, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ);
            // Ends once the supervisor has asked for the signal, which it does before it starts
            // its command: however slow the machine, the thread's end is what is tested.
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (!armed && std::chrono::steady_clock::now() < until) {
                armed = hasChild(supervisor);
                std::this_thread::sleep_for(10ms);
            }
        });
        starter.join();
        QVERIFY(supervisor > 0);
        QVERIFY(armed);
        QTest::qWait(1500);
        int status = 0;
        QCOMPARE(::waitpid(supervisor, &status, WNOHANG), 0); // still running its command
        // An orderly stop (the group signalled) still ends it, and the command with it.
        ::kill(-supervisor, SIGTERM);
        QVERIFY(test::waitUntil([&] { return ::waitpid(supervisor, &status, WNOHANG) == supervisor; }, 5000));
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }

    // The command signals its own group with what would end the supervisor by default, and
    // asks it to stop: the supervisor lives on, and the time-out still ends the whole tree, a
    // daemon that left the group included. The command itself starts with the default
    // dispositions and an empty mask, whatever the application had set.
    void supervisorPassesOverSignalsFromItsOwnTree()
    {
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : test::ChildProcessProbe::stubbornDaemons(marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction saved {};
        ::sigaction(SIGALRM, &ignore, &saved);
        const auto restore = qScopeGuard([&] {
            ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
            ::sigaction(SIGALRM, &saved, nullptr);
        });
        // Read by the shell itself, before it forks anything: while it forks, it blocks signals.
        const QString script = QStringLiteral("while read -r line; do case $line in SigBlk*|SigIgn*) echo \"$line\";; "
                                              "esac; done < /proc/$$/status; ")
            + test::ChildProcessProbe::stubbornDaemonCommand(marker)
            + QStringLiteral("; trap '' USR2 ALRM TERM INT; kill -USR2 0; kill -ALRM 0; kill -TERM 0; kill -INT 0; "
                             "echo signalled; sleep 60");
        ProcessSpec job = shell(script, 1500ms);
        job.killGrace = 300ms;
        const ProcessOutcome outcome = run(job);
        QVERIFY2(outcome.timedOut, outcome.standardOutput.data.constData());
        QCOMPARE(outcome.standardOutput.data,
            QByteArray("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nsignalled\n"));
        QCOMPARE(test::ChildProcessProbe::stubbornDaemons(marker), QList<qint64>());
    }

    // A stop from outside the tree is honoured every time, although the sender has ended by the
    // time the supervisor takes the signal; the tree's own signals to its group never reach the
    // supervisor, which ends only with the command.
    void stopsFromOutsideAreHonouredAndTheTreesOwnAreNot_data()
    {
        QTest::addColumn<QStringList>("sender"); // run from here with the supervisor's pid last
        QTest::addColumn<QString>("script");
        const QString waits = QStringLiteral("echo $PPID; exec sleep 60");
        QTest::newRow("setsid kill -TERM") << QStringList {QStringLiteral("setsid"), QStringLiteral("/bin/kill"),
            QStringLiteral("-TERM")} << waits;
        QTest::newRow("kill -TERM") << QStringList {QStringLiteral("/bin/kill"), QStringLiteral("-TERM")} << waits;
        QTest::newRow("kill -INT") << QStringList {QStringLiteral("/bin/kill"), QStringLiteral("-INT")} << waits;
        QTest::newRow("sh -c kill") << QStringList {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("kill -TERM \"$0\"")} << waits;
        QTest::newRow("the tree: kill 0, kill -USR2 0") << QStringList()
                                                          << QStringLiteral("trap '' TERM USR2; echo $PPID; kill 0; "
                                                                            "kill -USR2 0; kill -TERM 0; echo alive");
    }
    void stopsFromOutsideAreHonouredAndTheTreesOwnAreNot()
    {
        QFETCH(QStringList, sender);
        QFETCH(QString, script);
        for (int round = 0; round < 20; ++round) {
            QByteArray printed;
            ProcessSpec job = shell(script, 15s);
            job.killGrace = 5s;
            job.onOutput = [&printed](QByteArrayView chunk) { printed += chunk.toByteArray(); };
            QCoro::Task<ProcessOutcome> running = ProcessRunner::run(job);
            QVERIFY(test::waitUntil([&] { return printed.contains('\n'); }, 15000));
            const qint64 supervisor = printed.left(printed.indexOf('\n')).toLongLong();
            QVERIFY(supervisor > 0);
            if (!sender.isEmpty()) {
                // Ended and reaped before the supervisor takes the signal, most times.
                QCOMPARE(QProcess::execute(sender.first(), sender.mid(1) << QString::number(supervisor)), 0);
            }
            const ProcessOutcome outcome = test::runTask(std::move(running), 30000);
            const QByteArray round_ = QByteArray::number(round);
            QVERIFY2(!outcome.timedOut, round_.constData());
            QVERIFY2(outcome.supervised, round_.constData());
            if (sender.isEmpty()) {
                QVERIFY2(!outcome.crashed && outcome.exitCode == 0, round_.constData());
                QVERIFY(outcome.standardOutput.data.endsWith("alive\n"));
            } else {
                // The supervisor's SIGTERM to the command's group ended the command.
                QVERIFY2(outcome.crashed && outcome.exitCode == SIGTERM, round_.constData());
            }
        }
    }

    void pipelinesEndNormallyDespiteIgnoredSigpipe()
    {
        // The application ignores SIGPIPE (as here); the child must not inherit that, or `yes`
        // would report a broken pipe instead of ending quietly.
        ::signal(SIGPIPE, SIG_IGN);
        const ProcessOutcome outcome = run(shell(QStringLiteral("yes | head -n 1")));
        QCOMPARE(outcome.standardOutput.data, QByteArray("y\n"));
        QCOMPARE(outcome.standardError.data, QByteArray());
        QCOMPARE(outcome.exitCode, 0);
    }

    void feedsStandardInputOrTheNullDevice()
    {
        ProcessSpec withInput;
        withInput.program = QStringLiteral("/bin/cat");
        withInput.standardInput = QByteArray("{\"tool\":\"x\"}");
        QCOMPARE(run(withInput).standardOutput.data, QByteArray("{\"tool\":\"x\"}"));

        ProcessSpec withoutInput;
        withoutInput.program = QStringLiteral("/bin/cat");
        withoutInput.timeout = 20s;
        const ProcessOutcome outcome = run(withoutInput);
        QVERIFY(!outcome.timedOut);
        QCOMPARE(outcome.standardOutput.data, QByteArray());
    }

    void discardsStandardErrorWhenNotCaptured()
    {
        ProcessSpec job = shell(QStringLiteral("head -c 2000000 /dev/zero >&2; echo out"));
        job.captureStandardError = false;
        const ProcessOutcome outcome = run(job);
        QCOMPARE(outcome.standardOutput.data, QByteArray("out\n"));
        QCOMPARE(outcome.standardError.data, QByteArray());
    }

    void streamsMergedOutputWhileTheChildRuns()
    {
        CancellationToken token;
        QByteArray streamed;
        ProcessSpec job = shell(QStringLiteral("echo one; echo two >&2; echo three; sleep 60"), 60s);
        job.mergeStandardError = true;
        // Everything arrived while the child still runs; then it is ended.
        job.onOutput = [&streamed, token](QByteArrayView chunk) {
            streamed += chunk.toByteArray();
            if (streamed == "one\ntwo\nthree\n")
                token.cancel();
        };
        const ProcessOutcome outcome = run(job, token);
        QVERIFY(outcome.cancelled);
        QCOMPARE(streamed, QByteArray("one\ntwo\nthree\n"));
        QCOMPARE(outcome.standardOutput.data, streamed);
        QCOMPARE(outcome.standardError.data, QByteArray());
    }

    void timeOutEndsTheWholeGroup_data()
    {
        QTest::addColumn<QString>("script");
        // Each says it is ready (touches $READY) once its group's processes are started.
        QTest::newRow("background jobs") << printGroup + QStringLiteral("; sleep 60 & sleep 60 & : > \"$READY\"; wait");
        QTest::newRow("pipeline") << printGroup + QStringLiteral("; sleep 60 | (: > \"$READY\"; exec sleep 60)");
        // Everything ignores SIGTERM: only the kill after the grace ends it.
        QTest::newRow("ignores terminate") << QStringLiteral("trap '' TERM; ") + printGroup
                + QStringLiteral("; sleep 60 & : > \"$READY\"; sleep 60");
    }
    void timeOutEndsTheWholeGroup()
    {
        QFETCH(QString, script);
        QTemporaryDir dir;
        const QString ready = dir.filePath(QStringLiteral("ready"));
        ProcessSpec job = shell(script, 300ms);
        job.killGrace = 200ms;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("READY"), ready);
        job.environment = environment;
        QCoro::Task<ProcessOutcome> running = ProcessRunner::run(std::move(job), {});
        // The 0.3 s cannot run out before the shell and its children have started, however
        // loaded the machine: the loop is held until then.
        QVERIFY2(test::waitHoldingTimers([&] { return QFile::exists(ready); }), "the shell did not start");
        QElapsedTimer elapsed;
        elapsed.start();
        const ProcessOutcome outcome = test::runTask(std::move(running), 30000);
        QVERIFY(outcome.timedOut);
        QVERIFY(!outcome.cancelled);
        QVERIFY(elapsed.elapsed() < 10000);
        const qint64 group = printedGroup(outcome);
        QVERIFY(group > 0);
        QVERIFY(group != outcome.processId); // a group apart from the supervisor's
        QVERIFY(!test::ChildProcessProbe::groupIsAlive(group));
    }

    void cancelEndsTheWholeGroup()
    {
        CancellationToken token;
        QTimer::singleShot(200, [token] { token.cancel(); });
        const ProcessOutcome outcome = run(shell(printGroup + QStringLiteral("; sleep 60 & sleep 60"), 60s), token);
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.timedOut);
        QVERIFY(!test::ChildProcessProbe::groupIsAlive(printedGroup(outcome)));
    }

    void cancelledBeforeStartRunsNothing()
    {
        CancellationToken token;
        token.cancel();
        const ProcessOutcome outcome = run(shell(QStringLiteral("echo never")), token);
        QVERIFY(outcome.cancelled);
        QCOMPARE(outcome.processId, 0);
    }

    void launchFailuresThrow_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("workingDirectory");
        QTest::newRow("missing program") << QStringLiteral("/no/such/program") << QString();
        QTest::newRow("missing working folder") << QStringLiteral("/bin/sh") << QStringLiteral("/no/such/folder");
    }
    void launchFailuresThrow()
    {
        QFETCH(QString, program);
        QFETCH(QString, workingDirectory);
        ProcessSpec job;
        job.program = program;
        job.workingDirectory = workingDirectory;
        try {
            run(job);
            QFAIL("no launch error");
        } catch (const ProcessLaunchError &error) {
            QVERIFY2(
                error.message().startsWith(QStringLiteral("Failed to launch ") + program), qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_ProcessRunner.moc"
