/*
 * Checks that runs still stored as running after their process ended are found, described and
 * marked as failed. Most tests insert runs and steps at chosen times and then call SessionResumer
 * on the store. The last one makes a real crash: it starts this same program as a child that
 * records steps, kills it, and opens the file it left behind. So main has two roles, and picks the
 * child's by its arguments before any test can run.
 */
#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionResumer.h"
#include "persistence/TaskRunRecorder.h"
#include "support/ChildOutput.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QTest>
#include <cstdio>

using namespace kestrune;

namespace {

// First argument of the child process; the database path and the session id have to follow it in
// that order.
constexpr char kChildFlag[] = "--record-until-killed";

// Keeps the order of the log, which the tests rely on when they look at lines by index.
QStringList resumerLines()
{
    DiagnosticLogger::flush();
    QStringList lines;
    for (const QString &line : DiagnosticLogger::recentLines(100000)) {
        if (line.contains(QLatin1String("[SessionResumer]")))
            lines.append(line);
    }
    return lines;
}

// The child side of the crash test: records steps of one running run, reporting each once
// it is committed, until the parent kills it.
int recordUntilKilled(const QString &path, const QUuid &sessionId)
{
    auto database = std::make_shared<AppDatabase>(path);
    TaskRunRecorder recorder(TaskRunStore(database), QStringLiteral("Interrupted work"), sessionId, std::nullopt);
    for (qint64 i = 0; i < 1000000; ++i) {
        // Two steps share an id: 0 and 1 give toolu_0, 2 and 3 give toolu_1. The even one is the
        // call and the odd one its result.
        const QString id = QStringLiteral("toolu_%1").arg(i / 2);
        if (i % 2 == 0) {
            recorder.record(AgentEvent::toolCall(
                QStringLiteral("file_read"), id, QStringLiteral("{\"file_path\":\"/tmp/f%1\"}").arg(i)));
        } else {
            recorder.record(AgentEvent::toolResult(QStringLiteral("file_read"), id, QStringLiteral("content"), false));
        }
        // Printed after record has returned, so the number, i + 1, does not run ahead of the steps
        // handed over. The parent takes it as the least it must find in the file.
        std::printf("recorded %lld\n", static_cast<long long>(i + 1));
        // Output to a pipe is buffered, so without this the parent would see the reports late, and
        // a kill would lose those still in the buffer.
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

class TstSessionResumer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    std::unique_ptr<TaskRunStore> m_store;
    // Set once for the whole test object. Lying a day back, it keeps the runs and steps, placed up
    // to 50 minutes after it, in the past.
    QDateTime m_base = StoredValues::now().addDays(-1);

    QUuid addSession()
    {
        const QUuid id = QUuid::createUuid();
        m_db->write([&](SqliteConnection &db) {
            db.prepare(QStringLiteral("INSERT INTO sessions VALUES (?, 't', 'p', 'm', NULL, '2024-01-01', "
                                      "'2024-01-01', 0)"))
                .bind(1, StoredValues::uuidText(id))
                .execute();
        });
        return id;
    }

    // The minute gives both the label and the start, so a higher number is a newer run. Without a
    // session the run stands for a scheduled one.
    TaskRun addRun(int minute, RunStatus status, std::optional<QUuid> sessionId = std::nullopt)
    {
        TaskRun run;
        run.label = QStringLiteral("run %1").arg(minute);
        run.status = status;
        run.sessionId = sessionId;
        run.startedAt = m_base.addSecs(minute * 60);
        m_store->insertRun(run);
        return run;
    }

    // Steps start order + 1 seconds after their run, so step 2 starts three seconds in and the
    // latest step also has the latest time.
    TaskStep addStep(const TaskRun &run, qint64 order, StepPhase phase, std::optional<QString> tool)
    {
        TaskStep step;
        step.runId = run.id;
        step.phase = phase;
        step.summary = QStringLiteral("s");
        step.toolName = tool;
        step.startedAt = run.startedAt.addSecs(order + 1);
        step.sortOrder = order;
        m_store->insertStep(step);
        return step;
    }

    // Reads the run as stored, since the copy from addRun does not change. An id not among the
    // 1000 newest gives a default TaskRun, not a failure.
    TaskRun reread(const QUuid &id)
    {
        for (const TaskRun &run : m_store->fetchRecentRuns(1000)) {
            if (run.id == id)
                return run;
        }
        return TaskRun {};
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/resume.db"));
        m_store = std::make_unique<TaskRunStore>(m_db);
    }
    // Released in the reverse order of init: the store uses the database, and the database's file
    // lies in the environment.
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_store.reset();
        m_db.reset();
        m_env.reset();
    }

    void nothingRunningMeansNothingToDo()
    {
        QCOMPARE(SessionResumer::markStaleRuns(*m_store), 0);
        QVERIFY(SessionResumer::findInterruptedSessions(*m_store).isEmpty());
        // Finished runs count neither as stale nor as interrupted, with or without a session, and
        // nothing is logged for them.
        addRun(1, RunStatus::Done, addSession());
        addRun(2, RunStatus::Error);
        QCOMPARE(SessionResumer::markStaleRuns(*m_store), 0);
        QVERIFY(SessionResumer::findInterruptedSessions(*m_store).isEmpty());
        QVERIFY(resumerLines().isEmpty());
    }

    void staleRunsAreMarkedFailed()
    {
        const TaskRun a = addRun(1, RunStatus::Running);
        addRun(2, RunStatus::Done);
        const TaskRun b = addRun(3, RunStatus::Running, addSession());
        const TaskRun c = addRun(4, RunStatus::Running);
        // Runs with and without a session are both repaired; the finished one between them is not
        // counted.
        QCOMPARE(SessionResumer::markStaleRuns(*m_store), 3);
        for (const TaskRun &run : {a, b, c}) {
            const TaskRun stored = reread(run.id);
            QCOMPARE(stored.status, RunStatus::Error);
            QVERIFY(stored.finishedAt.has_value());
        }
        const QStringList lines = resumerLines();
        // One line for each of the three runs and one with the total. Newest first, so run 4 comes
        // at index 0 and run 1 at index 2.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(0).contains(QLatin1String("[INFO] [SessionResumer] Marked stale run 'run 4' as error (was "
                                                   "still 'running' at launch)")));
        QVERIFY(lines.at(2).contains(QLatin1String("Marked stale run 'run 1'")));
        QVERIFY(lines.at(3).contains(
            QLatin1String("[INFO] [SessionResumer] Cleaned up 3 interrupted session(s) from previous launch")));
        // The first call left no run running, so a second finds nothing to do.
        QCOMPARE(SessionResumer::markStaleRuns(*m_store), 0);
    }

    void onlyThe50NewestAreExamined()
    {
        // The oldest of 51 runs: the 50 finished ones after it fill the range that is examined, so
        // it is neither counted nor changed.
        const TaskRun old = addRun(0, RunStatus::Running, addSession());
        for (int minute = 1; minute <= 50; ++minute)
            addRun(minute, RunStatus::Done);
        QCOMPARE(SessionResumer::markStaleRuns(*m_store), 0);
        QCOMPARE(reread(old.id).status, RunStatus::Running);
    }

    void interruptedSessionsDescribeTheirRuns()
    {
        const QUuid session = addSession();
        const TaskRun worked = addRun(1, RunStatus::Running, session);
        addStep(worked, 0, StepPhase::ToolCall, QStringLiteral("file_read"));
        addStep(worked, 1, StepPhase::ToolResult, QStringLiteral("file_read"));
        const TaskStep reflection = addStep(worked, 2, StepPhase::Reflection, std::nullopt);
        const TaskRun idle = addRun(2, RunStatus::Running, session);
        addRun(3, RunStatus::Running); // scheduled: no session
        addRun(4, RunStatus::Done, session);

        const QList<InterruptedSession> found = SessionResumer::findInterruptedSessions(*m_store);
        QCOMPARE(found.size(), 2);
        // The newer run comes first. It has no steps, so there is no last tool, the count is 0 and
        // its last activity is its own start.
        QCOMPARE(found.at(0),
            (InterruptedSession {session, idle.id, idle.label, std::nullopt, 0, idle.startedAt, idle.startedAt}));
        // The reflection has no tool, so the last tool comes from the step before it; yet it is
        // counted, making 3, and its start is the last activity.
        QCOMPARE(found.at(1),
            (InterruptedSession {session, worked.id, worked.label, QStringLiteral("file_read"), 3, worked.startedAt,
                reflection.startedAt}));
    }

    void aFailedRepairIsCountedAndStaysRunning()
    {
        const TaskRun run = addRun(1, RunStatus::Running, addSession());
        m_db->write([](SqliteConnection &db) {
            db.execute(QStringLiteral("CREATE TRIGGER frozen BEFORE UPDATE ON task_runs BEGIN SELECT RAISE(ABORT, "
                                      "'injected failure'); END"));
        });
        // The count is of stale runs found, not of those repaired: the trigger refused the update,
        // so the run is still running and is found again afterwards.
        QCOMPARE(SessionResumer::markStaleRuns(*m_store), 1);
        QCOMPARE(reread(run.id).status, RunStatus::Running);
        QCOMPARE(resumerLines().size(), 2);
        QCOMPARE(SessionResumer::findInterruptedSessions(*m_store).size(), 1);
    }

    void aKilledRecorderLeavesARunTheNextLaunchRepairs()
    {
        const QUuid session = addSession();
        const QString path = m_db->path();

        QProcess child;
        // The child is this very program; the flag sends its main to recordUntilKilled instead of
        // the tests.
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QString::fromLatin1(kChildFlag), path, StoredValues::uuidText(session)});
        // The child's errors go straight to this process's error output, leaving its standard
        // output to the reports read below.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        qint64 reported = 0;
        QByteArray pending;
        child.start();
        const bool enough = test::waitUntil(
            [&] {
                pending += child.readAllStandardOutput();
                qsizetype end;
                // A read may end in the middle of a line, so complete lines are taken off and the
                // rest waits in pending for the next read.
                while ((end = pending.indexOf('\n')) >= 0) {
                    const QByteArray line = pending.left(end);
                    pending.remove(0, end + 1);
                    // "recorded " is 9 characters long, so "recorded 300" yields 300.
                    if (line.startsWith("recorded "))
                        reported = line.mid(9).toLongLong();
                }
                // Also stops when the child has ended, so an early exit does not use up the whole
                // minute; the check after the wait then tells the two apart.
                return reported >= 300 || child.state() == QProcess::NotRunning;
            },
            60000);
        QVERIFY2(enough && child.state() == QProcess::Running,
            qPrintable(QStringLiteral("the child recorded %1 steps of 300, and ").arg(reported)
                + test::howItEnded(child) + test::whatItWrote(pending, {})));
        child.kill(); // SIGKILL: no handler, no clean-up, possibly mid-transaction
        QVERIFY(child.waitForFinished(::kestrune::test::scaledTimeout(10000)));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Lines written before the kill may still sit in the pipe.
        pending += child.readAllStandardOutput();
        // pending still starts with whatever the loop had not finished, so a line read in part
        // before the kill is completed by the rest.
        for (const QByteArray &line : pending.split('\n')) {
            if (line.startsWith("recorded "))
                reported = line.mid(9).toLongLong();
        }

        // The next launch: a fresh database object on the file the dead process left.
        m_store.reset();
        // This process lets go of its own database object too, so what follows is read through a
        // new one, as after a restart.
        m_db.reset();
        auto database = std::make_shared<AppDatabase>(path);
        TaskRunStore store(database);
        QCOMPARE(database->read([](SqliteConnection &db) {
            return db.scalar(QStringLiteral("PRAGMA integrity_check")).toString();
        }),
            QStringLiteral("ok"));

        const QList<TaskRun> runs = store.fetchRecentRuns(10);
        QCOMPARE(runs.size(), 1);
        const TaskRun crashed = runs.first();
        QCOMPARE(crashed.status, RunStatus::Running);
        const QList<TaskStep> steps = store.fetchSteps(crashed.id);
        // There may be more steps than reports: the kill can fall between storing a step and
        // printing its line. Fewer would mean that a reported step was lost.
        QVERIFY2(steps.size() >= reported,
            qPrintable(QStringLiteral("%1 steps stored, %2 reported").arg(steps.size()).arg(reported)));
        // The order numbers run from 0 without a gap, so the kill cost no step in the middle.
        for (int i = 0; i < steps.size(); ++i)
            QCOMPARE(steps.at(i).sortOrder, i);
        QVERIFY(crashed.stepCount >= reported);

        const QList<InterruptedSession> before = SessionResumer::findInterruptedSessions(store);
        QCOMPARE(before.size(), 1);
        QCOMPARE(before.first().sessionId, session);
        QCOMPARE(before.first().lastToolName, std::optional<QString>(QStringLiteral("file_read")));
        // The count given for the session must agree with the steps really stored, not just with
        // those reported.
        QCOMPARE(before.first().stepCount, steps.size());

        QCOMPARE(SessionResumer::markStaleRuns(store), 1);
        const TaskRun repaired = store.fetchRecentRuns(1).first();
        QCOMPARE(repaired.status, RunStatus::Error);
        QVERIFY(repaired.finishedAt.has_value());
        // The repair changes the run's status and end time but keeps the recorded steps, so the
        // history of the interrupted work can still be read.
        QCOMPARE(store.fetchSteps(crashed.id).size(), steps.size());
        QVERIFY(SessionResumer::findInterruptedSessions(store).isEmpty());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Four arguments are the program's name, the flag, the path and the session id. Anything else
    // is left to Qt Test, so its usual options still work.
    if (argc == 4 && qstrcmp(argv[1], kChildFlag) == 0)
        return recordUntilKilled(QString::fromLocal8Bit(argv[2]), QUuid(QString::fromLatin1(argv[3])));
    TstSessionResumer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SessionResumer.moc"
