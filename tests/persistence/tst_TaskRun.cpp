/*
 * Checks how runs and steps are turned into rows and back, above all for rows whose content is
 * malformed. Such rows are planted by sql() over a second connection to the same file and then
 * read through the store. What the store made of them is judged by the returned values, by raw
 * queries and by the number of matching log lines. Depending on the column, a bad value is
 * replaced, read as absent, or costs the run its place in the list.
 */
#include "core/DatabaseError.h"
#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/TaskRunStore.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;

namespace {

// Counts lines, not occurrences, and distinguishes case, so a search ending in "Done" does not
// match one ending in "done". The flush comes first so that lines logged just before are counted.
int logLinesContaining(const QString &needle)
{
    DiagnosticLogger::flush();
    int count = 0;
    for (const QString &line : DiagnosticLogger::recentLines(100000))
        count += line.contains(needle) ? 1 : 0;
    return count;
}

// Made of digits alone, so its text is the same in upper and lower case and a lookup finds it in
// either spelling.
const QString kRunId = QStringLiteral("44444444-4444-4444-4444-444444444444");

} // namespace

// The mapping of runs and steps to and from their rows.
class TstTaskRun : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    std::unique_ptr<TaskRunStore> m_store;

    // On a plain connection, without foreign-key enforcement, as an outside tool would write.
    void sql(const QString &statements)
    {
        // The text may hold several statements separated by semicolons, as runsRoundTrip() uses
        // it.
        SqliteConnection db(m_db->path());
        db.execute(statements);
    }
    // id and status are put between quotes here, but sessionId and autonomy go in as bare SQL: the
    // caller passes NULL, or a text with its own quotes such as 'Smart'.
    void insertRunRow(const QString &id, const QString &sessionId, const QString &status, const QString &autonomy)
    {
        sql(QStringLiteral("INSERT INTO task_runs VALUES ('%1', %2, NULL, 'label', '%3', '2024-01-01 10:00:00.000', "
                           "NULL, %4, 1, 2, 0)")
                .arg(id, sessionId, status, autonomy));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/runs.db"));
        m_store = std::make_unique<TaskRunStore>(m_db);
    }
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_store.reset();
        m_db.reset();
        m_env.reset();
    }

    void runsRoundTrip_data()
    {
        QTest::addColumn<bool>("withOptionals");
        QTest::newRow("every optional absent") << false;
        QTest::newRow("every optional present") << true;
    }

    void runsRoundTrip()
    {
        QFETCH(bool, withOptionals);
        // The run may name this session and this task, so both rows have to exist before the store
        // inserts it.
        sql(QStringLiteral("INSERT INTO sessions VALUES ('11111111-1111-1111-1111-111111111111', 't', 'p', 'm', NULL, "
                           "'2024-01-01', '2024-01-01', 0);"
                           "INSERT INTO scheduled_tasks (id, name, prompt, cronExpression, createdAt) VALUES "
                           "('22222222-2222-2222-2222-222222222222', 'n', 'p', '* * * * *', '2024-01-01')"));
        TaskRun run;
        run.label = QStringLiteral("Résumé ✓");
        run.status = RunStatus::Done;
        run.startedAt = *StoredValues::parseDate(QStringLiteral("2024-05-06 07:08:09.123"));
        run.autonomyLevel = QStringLiteral("Full Auto");
        run.stepCount = 3;
        run.tokenCount = 1545;
        if (withOptionals) {
            run.sessionId = QUuid(QStringLiteral("11111111-1111-1111-1111-111111111111"));
            run.scheduledTaskId = QUuid(QStringLiteral("22222222-2222-2222-2222-222222222222"));
            // The start has milliseconds, and 1500 ms later is 07:08:10.623, so a column that
            // dropped fractions of a second would fail the comparison.
            run.finishedAt = run.startedAt.addMSecs(1500);
        }
        m_store->insertRun(run);
        QCOMPARE(m_store->fetchRecentRuns(1), QList<TaskRun> {run});
        // Each IS NULL yields 0 or 1, so the sum is the number of absent columns: 3 without
        // optionals, 0 with them. The round trip cannot show this, since a malformed session id
        // also reads back as absent.
        const qint64 nulls
            = m_db->read([](SqliteConnection &db) {
                      return db.scalar(QStringLiteral("SELECT (sessionId IS NULL) + (scheduledTaskId IS NULL) + "
                                                      "(finishedAt IS NULL) FROM task_runs"));
                  })
                  .toLongLong();
        QCOMPARE(nulls, withOptionals ? 0 : 3);

        TaskStep step;
        step.runId = run.id;
        step.phase = StepPhase::ToolResult;
        step.summary = QStringLiteral("→ ok");
        step.startedAt = run.startedAt;
        // The position is kept as given: the only step of the run still reads back with 4, not 0.
        step.sortOrder = 4;
        if (withOptionals) {
            step.detail = QStringLiteral("ok");
            step.toolName = QStringLiteral("shell_command");
            step.isError = true;
            step.duration = 0.25;
            step.undoToken = QString(); // empty, not absent
        }
        m_store->insertStep(step);
        QCOMPARE(m_store->fetchSteps(run.id), QList<TaskStep> {step});
    }

    void malformedStatusesAndPhasesReadAsDone_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("unknown") << "paused";
        // Differs from the accepted text only in its capital. The result is Done either way, so
        // only the log line shows that it counted as malformed.
        QTest::newRow("wrong case") << "Done";
    }

    void malformedStatusesAndPhasesReadAsDone()
    {
        QFETCH(QString, stored);
        insertRunRow(kRunId, QStringLiteral("NULL"), stored, QStringLiteral("'Smart'"));
        // The same bad text serves as the run's status above and as the step's phase here.
        sql(QStringLiteral(
            "INSERT INTO task_steps (id, runId, phase, summary, detail, toolName, isError, startedAt, "
            "duration, undoToken, sortOrder) VALUES ('66666666-6666-6666-6666-666666666666', '%1', '%2', 's', "
            "NULL, NULL, 2, '2024-01-01 10:00:00.000', NULL, NULL, 0)")
                .arg(kRunId, stored));
        const auto runs = m_store->fetchRecentRuns(10);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().status, RunStatus::Done);
        const auto steps = m_store->fetchSteps(runs.first().id);
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps.first().phase, StepPhase::Done);
        QCOMPARE(steps.first().isError, false); // only 1 is true
        // Each fetch logs its own line, and the run was fetched once. The search text ends with
        // the stored value, so the two data rows do not count each other's lines.
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [TaskRun] Malformed RunStatus in database, defaulting to "
                                                   ".done: ")
                     + stored),
            1);
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [TaskStep] Malformed StepPhase in database, defaulting to "
                                                   ".done: ")
                     + stored),
            1);
    }

    void malformedIdentifiers()
    {
        insertRunRow(QStringLiteral("x"), QStringLiteral("'abc'"), QStringLiteral("running"), QStringLiteral("NULL"));
        // The one row is read twice. An id that is no UUID gets a new placeholder on each read, so
        // the two results differ and the log holds two lines.
        const TaskRun first = m_store->fetchRecentRuns(1).first();
        const TaskRun second = m_store->fetchRecentRuns(1).first();
        QVERIFY(first.id != second.id);
        QVERIFY(!first.sessionId);
        QCOMPARE(first.autonomyLevel, QString());
        QCOMPARE(
            logLinesContaining(QStringLiteral("[ERROR] [TaskRun] Malformed UUID in database, using placeholder: x")),
            2);
        // A malformed session id is read as absent without a log line, unlike the run's own id.
        QCOMPARE(logLinesContaining(QStringLiteral("abc")), 0);

        // The placeholder finds nothing: delete removes nothing, update fails as not found.
        m_store->deleteRun(first.id);
        QCOMPARE(
            m_db->read([](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM task_runs")); })
                .toLongLong(),
            1);
        QVERIFY_THROWS_EXCEPTION(DatabaseError, m_store->updateRun(first));
    }

    void nullAutonomyIsWrittenBackAsEmptyText()
    {
        insertRunRow(kRunId, QStringLiteral("NULL"), QStringLiteral("running"), QStringLiteral("NULL"));
        TaskRun run = m_store->fetchRecentRuns(1).first();
        QCOMPARE(run.autonomyLevel, QString());
        // Reading and saving a run is not neutral for this column: NULL is read as an empty
        // string, and the update stores that empty text in its place.
        m_store->updateRun(run);
        const QVariant stored = m_db->read(
            [](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT autonomyLevel FROM task_runs")); });
        QVERIFY(!stored.isNull());
        QCOMPARE(stored.toString(), QString());
    }

    void lowerCaseIdentifiersReadButAreNotSelected()
    {
        // Turning each 4 into an a gives an id of letters, where case matters.
        const QString lower = kRunId.toLower().replace(u'4', u'a');
        insertRunRow(lower, QStringLiteral("NULL"), QStringLiteral("running"), QStringLiteral("'Smart'"));
        const TaskRun run = m_store->fetchRecentRuns(1).first();
        QCOMPARE(run.id, QUuid(lower));
        // As a QUuid the id equals the stored one, but the update looks the row up by text, and
        // its spelling of the id is not the lower-case one. No row matches, which updateRun()
        // reports as an error.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, m_store->updateRun(run));
    }

    void unreadableStartTimesAreSkipped()
    {
        insertRunRow(kRunId, QStringLiteral("NULL"), QStringLiteral("running"), QStringLiteral("'Smart'"));
        sql(QStringLiteral(
            "INSERT INTO task_runs VALUES ('55555555-5555-5555-5555-555555555555', NULL, NULL, 'broken', "
            "'done', 'yesterday', NULL, 'Smart', 0, 0, 0)"));
        // Only the run with the unreadable start is left out, and the log names its value. The
        // session list, by contrast, fails as a whole on an unreadable id.
        const auto runs = m_store->fetchRecentRuns(10);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().label, QStringLiteral("label"));
        QCOMPARE(logLinesContaining(QStringLiteral("Unreadable startedAt in database, skipping run: yesterday")), 1);
    }
};

QTEST_GUILESS_MAIN(TstTaskRun)
#include "tst_TaskRun.moc"
