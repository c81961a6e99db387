/*
 * Runs TaskRunStore against an SQLite database file and checks what its reads, writes, deletes and
 * pruning leave behind. Each test starts from a new environment, database and store. The two
 * builders make runs and steps with predictable times and labels, which go in through the store.
 * Results come back either through the store's fetch calls or through direct row counts on the
 * database. The counts matter for deletes, since a step left without its run would not show up in
 * a list of runs.
 */
#include "core/DatabaseError.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/TaskRunStore.h"
#include "support/TestEnvironment.h"

#include <QTest>
#include <QTimeZone>
#include <sqlite3.h>

using namespace kestrune;

namespace {

// Fixed and in UTC, so start times do not depend on the clock or the local time zone.
const QDateTime kBase = QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());

// The minute sets both the order and the default label: runAt(5) starts at 00:05 and is called
// "run 5". The id is left as TaskRun's constructor made it, and tests that insert several runs
// need those ids to differ.
TaskRun runAt(int minute, const QString &label = QString())
{
    TaskRun run;
    run.label = label.isEmpty() ? QStringLiteral("run %1").arg(minute) : label;
    run.status = RunStatus::Done;
    run.startedAt = kBase.addSecs(minute * 60);
    run.autonomyLevel = QStringLiteral("Smart");
    return run;
}

// Takes the run's id, so the run must be inserted first for the step to be accepted. The sort
// order also offsets the start time by that many seconds.
TaskStep stepOf(const TaskRun &run, qint64 sortOrder)
{
    TaskStep step;
    step.runId = run.id;
    step.phase = StepPhase::Reflection;
    step.summary = QStringLiteral("step %1").arg(sortOrder);
    step.startedAt = run.startedAt.addSecs(sortOrder);
    step.sortOrder = sortOrder;
    return step;
}

} // namespace

class TstTaskRunStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    std::unique_ptr<TaskRunStore> m_store;

    // The table name is joined into the SQL because SQLite cannot bind an identifier as a
    // parameter; pass only literal names.
    qint64 count(const QString &table)
    {
        return m_db
            ->read([&](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table); })
            .toLongLong();
    }

private Q_SLOTS:
    // Qt Test calls init before each test function and cleanup after it, so no rows carry over
    // between tests.
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/store.db"));
        m_store = std::make_unique<TaskRunStore>(m_db);
    }
    void cleanup()
    {
        // Released in reverse order of creation: the store uses the database, and the database
        // file lies under the environment's root.
        m_store.reset();
        m_db.reset();
        m_env.reset();
    }

    void recentRunsComeNewestFirst()
    {
        // Inserted out of order so that insertion order cannot pass for start order. With a limit
        // of 3, run 1 is the one left out.
        for (int minute : {5, 1, 9, 3})
            m_store->insertRun(runAt(minute));
        QStringList labels;
        for (const TaskRun &run : m_store->fetchRecentRuns(3))
            labels.append(run.label);
        QCOMPARE(labels, (QStringList {"run 9", "run 5", "run 3"}));
        // A limit of zero means no rows, not unlimited; a limit above the row count returns what
        // there is.
        QVERIFY(m_store->fetchRecentRuns(0).isEmpty());
        QCOMPARE(m_store->fetchRecentRuns(100).size(), 4);
    }

    void stepsComeInSortOrder()
    {
        const TaskRun run = runAt(1);
        m_store->insertRun(run);
        for (qint64 order : {2, 0, 3, 1})
            m_store->insertStep(stepOf(run, order));
        QList<qint64> orders;
        for (const TaskStep &step : m_store->fetchSteps(run.id))
            orders.append(step.sortOrder);
        QCOMPARE(orders, (QList<qint64> {0, 1, 2, 3}));
        // An unknown run id gives an empty list, not an error.
        QVERIFY(m_store->fetchSteps(QUuid::createUuid()).isEmpty());
    }

    void updateRewritesEveryColumnButTheId()
    {
        TaskRun run = runAt(1);
        run.status = RunStatus::Running;
        m_store->insertRun(run);
        run.status = RunStatus::Error;
        run.finishedAt = run.startedAt.addSecs(30);
        run.stepCount = 7;
        run.tokenCount = 99;
        run.label = QStringLiteral("renamed");
        m_store->updateRun(run);
        QCOMPARE(m_store->fetchRecentRuns(1), QList<TaskRun> {run});
        // The start time is rewritten too: it moves from 00:01:00 to 00:00:55.
        run.startedAt = run.startedAt.addSecs(-5);
        m_store->updateRun(run);
        QCOMPARE(m_store->fetchRecentRuns(1), QList<TaskRun> {run});
    }

    void deletesTakeTheirSteps()
    {
        const TaskRun keep = runAt(1);
        const TaskRun drop = runAt(2);
        for (const TaskRun &run : {keep, drop}) {
            m_store->insertRun(run);
            m_store->insertStep(stepOf(run, 0));
            m_store->insertStep(stepOf(run, 1));
        }
        m_store->deleteRun(drop.id);
        m_store->deleteRun(QUuid::createUuid()); // matches nothing, succeeds
        QCOMPARE(m_store->fetchRecentRuns(10), QList<TaskRun> {keep});
        // Four steps went in, two per run, so two left means that only the dropped run's steps
        // were removed.
        QCOMPARE(count(QStringLiteral("task_steps")), 2);
        m_store->deleteAllRuns();
        QCOMPARE(count(QStringLiteral("task_runs")), 0);
        QCOMPARE(count(QStringLiteral("task_steps")), 0);
    }

    void writesForAVanishedRunFail()
    {
        const TaskRun run = runAt(1);
        m_store->insertRun(run);
        m_store->deleteAllRuns(); // the activity window's clear-all while the run streams
        try {
            m_store->updateRun(run);
            QFAIL("updating a missing run succeeded");
        } catch (const DatabaseError &error) {
            // In SQLite an UPDATE that matches no row succeeds, so the store has to report the
            // missing run itself.
            QCOMPARE(error.code(), SQLITE_NOTFOUND);
        }
        try {
            m_store->insertStep(stepOf(run, 0));
            QFAIL("a step without its run was stored");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.code(), SQLITE_CONSTRAINT);
        }
        QCOMPARE(count(QStringLiteral("task_steps")), 0);
    }

    // appendStep writes a step and its run and reports an error for each separately, so one half
    // failing must not undo or prevent the other.
    void appendStepPartsSucceedOrFailAlone()
    {
        TaskRun run = runAt(1);
        m_store->insertRun(run);
        const TaskStep step = stepOf(run, 0);
        run.stepCount = 1;
        TaskRunStore::StepWrite outcome = m_store->appendStep(step, run);
        QVERIFY(!outcome.stepError && !outcome.runError);

        // The same step again fails; the run is still rewritten.
        run.stepCount = 2;
        outcome = m_store->appendStep(step, run);
        QVERIFY(outcome.stepError);
        QVERIFY(!outcome.runError);
        QCOMPARE(m_store->fetchRecentRuns(1).first().stepCount, 2);

        // A run that cannot be rewritten keeps the new step.
        m_db->write([](SqliteConnection &db) {
            // RAISE(ABORT) backs out only the statement that fired the trigger. Inserts into
            // task_steps and reads still work, so only the run's half of the next appendStep fails
            // and its stored count stays at 2.
            db.execute(QStringLiteral("CREATE TRIGGER frozen BEFORE UPDATE ON task_runs BEGIN SELECT RAISE(ABORT, "
                                      "'injected failure'); END"));
        });
        run.stepCount = 3;
        outcome = m_store->appendStep(stepOf(run, 1), run);
        QVERIFY(!outcome.stepError);
        QVERIFY(outcome.runError);
        QCOMPARE(m_store->fetchSteps(run.id).size(), 2);
        QCOMPARE(m_store->fetchRecentRuns(1).first().stepCount, 2);
    }

    void insertsNeverReplace()
    {
        TaskRun run = runAt(1, QStringLiteral("original"));
        m_store->insertRun(run);
        run.label = QStringLiteral("again");
        // The second insert reuses the id. It must throw and leave the first row's label alone.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, m_store->insertRun(run));
        TaskRun orphan = runAt(2);
        // No session with this id exists, so the insert must be refused.
        orphan.sessionId = QUuid::createUuid();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, m_store->insertRun(orphan));
        QCOMPARE(m_store->fetchRecentRuns(10).first().label, QStringLiteral("original"));
        QCOMPARE(count(QStringLiteral("task_runs")), 1);
    }

    void pruneKeepsTheNewest()
    {
        QList<TaskRun> runs;
        for (int minute = 0; minute < 504; ++minute) {
            runs.append(runAt(minute));
            m_store->insertRun(runs.last());
        }
        // Steps sit on both sides of the cut: pruning 504 runs to 500 removes runs 0 to 3 and
        // keeps 4 to 503.
        for (int i : {0, 3, 4, 503})
            m_store->insertStep(stepOf(runs.at(i), 0));

        m_store->pruneOldRuns(500);
        QCOMPARE(count(QStringLiteral("task_runs")), 500);
        const QList<TaskRun> left = m_store->fetchRecentRuns(1000);
        QCOMPARE(left.last().id, runs.at(4).id);
        QCOMPARE(left.first().id, runs.at(503).id);
        QCOMPARE(count(QStringLiteral("task_steps")), 2); // the steps of runs 0 and 3 went with them

        // Pruning again at the limit, or with a limit above the row count, deletes nothing.
        m_store->pruneOldRuns(500);
        m_store->pruneOldRuns(600);
        QCOMPARE(count(QStringLiteral("task_runs")), 500);
    }

    void pruneNeverDeletesARowItCannotName()
    {
        {
            // A separate connection to the same file, closed at the end of this block before the
            // store writes again.
            SqliteConnection db(m_db->path());
            // The id 'x' is not a UUID, and the 2023 date makes this the oldest row. The values
            // are positional, so they must match the table's columns in number and order.
            db.execute(QStringLiteral("INSERT INTO task_runs VALUES ('x', NULL, NULL, 'odd', 'done', "
                                      "'2023-01-01 00:00:00.000', NULL, 'Smart', 0, 0, 0)"));
        }
        m_store->insertRun(runAt(1));
        m_store->insertRun(runAt(2));
        // Three rows with a limit of 2 put only the odd row past the cut, yet it stays. Deleting
        // all runs does remove it.
        m_store->pruneOldRuns(2);
        QCOMPARE(count(QStringLiteral("task_runs")), 3);
        m_store->deleteAllRuns();
        QCOMPARE(count(QStringLiteral("task_runs")), 0);
    }
};

QTEST_GUILESS_MAIN(TstTaskRunStore)
#include "tst_TaskRunStore.moc"
