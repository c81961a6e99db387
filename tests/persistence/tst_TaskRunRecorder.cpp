/*
 * Feeds hand-made agent events to a recorder and checks the rows it leaves behind. Constructing a
 * recorder stores a new run, record() turns events into numbered steps and keeps the run's
 * counters up to date, and a done event, an error event or closeUnfinished() ends the run. The
 * tests compare the recorder's own copy, run(), with what the store returns, and use the log where
 * a store failure leaves no other trace. The last tests call the static text functions directly,
 * without a run.
 */
#include "core/ConversationSession.h"
#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionDeletions.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunRecorder.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;

namespace {

// Counts over the whole log still held, up to 100000 lines, not from a given moment on. A test
// with a broad search text therefore takes the count beforehand and compares the two.
int logLinesContaining(const QString &needle)
{
    DiagnosticLogger::flush();
    int count = 0;
    for (const QString &line : DiagnosticLogger::recentLines(100000))
        count += line.contains(needle) ? 1 : 0;
    return count;
}

// times counts copies of unit, not UTF-16 units: 2000 copies of an emoji that takes four units
// make a string of size 8000.
QString repeated(const QString &unit, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

} // namespace

class TstTaskRunRecorder : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    // Recorders are built on *m_store. They are locals of the test functions, so they are gone
    // before cleanup() resets it.
    std::unique_ptr<TaskRunStore> m_store;

    // Takes only the id from the session and fills the other columns with fixed text. It has to
    // run before a recorder is given that session id, because the run's row refers to the
    // session's row.
    void storeSession(const ConversationSession &session)
    {
        m_db->write([&](SqliteConnection &db) {
            // The id is written with uuidText(), so its spelling matches the one used when a run
            // refers to it.
            db.prepare(QStringLiteral("INSERT INTO sessions VALUES (?, 't', 'p', 'm', NULL, '2024-01-01', "
                                      "'2024-01-01', 0)"))
                .bind(1, StoredValues::uuidText(session.id))
                .execute();
        });
    }
    // Looks through the newest 1000 runs, twice what the recorder leaves when it prunes. An id
    // that is not found gives a default TaskRun, with no failure raised here.
    TaskRun storedRun(const QUuid &id)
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
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/recorder.db"));
        m_store = std::make_unique<TaskRunStore>(m_db);
    }
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_store.reset();
        m_db.reset();
        m_env.reset();
    }

    void createsARunningRun()
    {
        const ConversationSession session;
        storeSession(session);
        TaskRunRecorder recorder(*m_store, QString(), session.id, std::nullopt);
        const TaskRun run = storedRun(recorder.run().id);
        // Compares the whole run, so the start time the recorder holds must already have the
        // precision that the database keeps.
        QCOMPARE(run, recorder.run());
        // Stands in for the empty label given to the constructor.
        QCOMPARE(run.label, QStringLiteral("Agent run"));
        QCOMPARE(run.status, RunStatus::Running);
        QCOMPARE(run.sessionId, std::optional<QUuid>(session.id));
        QVERIFY(!run.scheduledTaskId);
        QVERIFY(!run.finishedAt);
        QCOMPARE(run.stepCount, 0);
        QCOMPARE(run.autonomyLevel, QStringLiteral("Ask Always")); // never set
    }

    // A scheduled task's run never asks before a tool: it is named for that, not for the level
    // that an attended run would have asked under.
    void autonomyDisplayNames_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << false << "Ask Always";
        QTest::newRow("1") << 1 << false << "Smart";
        QTest::newRow("2") << 2 << false << "Full Auto";
        QTest::newRow("3") << 3 << false << "YOLO";
        // Settings outside 0 to 3, here 7 and -1, are named Smart for an attended run. For a
        // scheduled run, 7 becomes Full Auto, and among the settings tried only 3 yields another
        // name.
        QTest::newRow("7") << 7 << false << "Smart";
        QTest::newRow("-1") << -1 << false << "Smart";
        QTest::newRow("scheduled, 0") << 0 << true << "Full Auto";
        QTest::newRow("scheduled, 1") << 1 << true << "Full Auto";
        QTest::newRow("scheduled, 2") << 2 << true << "Full Auto";
        QTest::newRow("scheduled, 3") << 3 << true << "YOLO";
        QTest::newRow("scheduled, 7") << 7 << true << "Full Auto";
    }

    void autonomyDisplayNames()
    {
        QFETCH(int, setting);
        QFETCH(bool, scheduled);
        QFETCH(QString, name);
        // Has to be set before the recorder is built, since the run is stored with its level name
        // at construction.
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), setting);
        std::optional<QUuid> task;
        if (scheduled) {
            task = QUuid::createUuid();
            // The run's scheduledTaskId refers to this table, so the task needs a row before the
            // recorder stores the run.
            m_db->write([&](SqliteConnection &db) {
                db.prepare(QStringLiteral("INSERT INTO scheduled_tasks (id, name, prompt, cronExpression, createdAt) "
                                          "VALUES (?, 'n', 'p', '* * * * *', '2024-01-01')"))
                    .bind(1, StoredValues::uuidText(*task))
                    .execute();
            });
        }
        TaskRunRecorder recorder(*m_store, QStringLiteral("label"), std::nullopt, task);
        QCOMPARE(storedRun(recorder.run().id).autonomyLevel, name);
    }

    void recordsOneStepPerEventWorthShowing()
    {
        TaskRunRecorder recorder(*m_store, QStringLiteral("Tidy the downloads"), std::nullopt, std::nullopt);
        const QUuid runId = recorder.run().id;
        // Streamed text and a request for confirmation leave no trace: no step is stored and the
        // count stays 0.
        recorder.record(AgentEvent::textDelta(QStringLiteral("Sure")));
        recorder.record(AgentEvent::toolConfirmationNeeded(
            QStringLiteral("shell_command"), QStringLiteral("t0"), QStringLiteral("{}")));
        QVERIFY(m_store->fetchSteps(runId).isEmpty());
        QCOMPARE(storedRun(runId).stepCount, 0);

        recorder.record(AgentEvent::planCreated(QStringLiteral("1. look\n2. tidy")));
        recorder.record(AgentEvent::toolCall(
            QStringLiteral("shell_command"), QStringLiteral("t1"), QStringLiteral("{\"command\":\"ls -la\"}")));
        // The stored count follows each step while the run is still open, so it can be read before
        // the run ends.
        QCOMPARE(storedRun(runId).stepCount, 2);
        recorder.record(AgentEvent::toolResult(
            QStringLiteral("shell_command"), QStringLiteral("t1"), QStringLiteral("\n\n  total 8\nfoo\n"), false));
        // A result whose call was never recorded still becomes a step, but one without a duration.
        recorder.record(AgentEvent::toolResult(
            QStringLiteral("grep"), QStringLiteral("never-called"), QStringLiteral("boom"), true));
        recorder.record(AgentEvent::reflectionNote(QStringLiteral("Went well.")));

        const QList<TaskStep> steps = m_store->fetchSteps(runId);
        QCOMPARE(steps.size(), 5);
        for (int i = 0; i < steps.size(); ++i) {
            // Positions start at 0 and have no gaps: the two events that gave no step used up no
            // number.
            QCOMPARE(steps.at(i).sortOrder, i);
            QCOMPARE(steps.at(i).runId, runId);
        }
        const TaskStep &plan = steps.at(0);
        QCOMPARE(plan.phase, StepPhase::Plan);
        QCOMPARE(plan.summary, QStringLiteral("Plan created"));
        QCOMPARE(plan.detail, std::optional<QString>(QStringLiteral("1. look\n2. tidy")));
        QVERIFY(!plan.toolName);

        const TaskStep &call = steps.at(1);
        QCOMPARE(call.phase, StepPhase::ToolCall);
        // The summary shortens the tool's name and picks the command out of the JSON, while detail
        // keeps the input as it came and toolName the full name.
        QCOMPARE(call.summary, QStringLiteral("shell: ls -la"));
        QCOMPARE(call.detail, std::optional<QString>(QStringLiteral("{\"command\":\"ls -la\"}")));
        QCOMPARE(call.toolName, std::optional<QString>(QStringLiteral("shell_command")));
        QVERIFY(!call.duration);

        const TaskStep &result = steps.at(2);
        QCOMPARE(result.phase, StepPhase::ToolResult);
        QCOMPARE(result.summary, QStringLiteral("→ total 8"));
        // Measured from the call with the same id, t1. Zero is allowed because the result follows
        // at once.
        QVERIFY(result.duration.has_value());
        QVERIFY(*result.duration >= 0.0);
        QVERIFY(!result.isError);

        const TaskStep &orphan = steps.at(3);
        QCOMPARE(orphan.summary, QStringLiteral("→ ERROR: boom"));
        QVERIFY(orphan.isError);
        QVERIFY(!orphan.duration);

        const TaskStep &reflection = steps.at(4);
        QCOMPARE(reflection.phase, StepPhase::Reflection);
        QCOMPARE(reflection.summary, QStringLiteral("Went well."));
        // A note's text goes into the summary, and detail stays absent.
        QVERIFY(!reflection.detail);

        const TaskRun run = storedRun(runId);
        QCOMPARE(run.stepCount, 5);
        QCOMPARE(run.status, RunStatus::Running);
    }

    void detailsAreCutToSize_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("cut");
        // A text of exactly 2000 characters is kept whole, and the first cut comes at 2001.
        QTest::newRow("2000 letters") << "a" << 2000 << false;
        QTest::newRow("2001 letters") << "a" << 2001 << true;
        // Each waving hand with a skin tone is one character of four UTF-16 units.
        QTest::newRow("2000 emoji") << "👋🏽" << 2000 << false;
        // These are 8004 UTF-16 units. A cut at 2000 units would keep 500 hands, but 2000 must
        // remain, so the limit has to count characters as a reader sees them.
        QTest::newRow("2001 emoji") << "👋🏽" << 2001 << true;
    }

    void detailsAreCutToSize()
    {
        QFETCH(QString, unit);
        QFETCH(int, count);
        QFETCH(bool, cut);
        const QString input = repeated(unit, count);
        TaskRunRecorder recorder(*m_store, QStringLiteral("cut"), std::nullopt, std::nullopt);
        // The same text goes in as a call's input and as a result, because both end up in detail
        // and share the limit.
        recorder.record(AgentEvent::toolCall(QStringLiteral("custom"), QStringLiteral("t1"), input));
        recorder.record(AgentEvent::toolResult(QStringLiteral("custom"), QStringLiteral("t1"), input, false));
        // The note comes on top of the 2000 characters, so a cut detail is longer than the limit.
        // For 2001 letters it reads "(2001 total characters, showing first 2000)".
        const QString expected = cut
            ? repeated(unit, 2000) + QStringLiteral("\n… (%1 total characters, showing first 2000)").arg(count)
            : input;
        for (const TaskStep &step : m_store->fetchSteps(recorder.run().id))
            QCOMPARE(step.detail, std::optional<QString>(expected));
    }

    // What a revert needs is taken from the write's own record, never from the result text: a
    // text naming a backup gives nothing, however it is phrased.
    void undoRecords_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("hasRecord");
        QTest::addColumn<QString>("backup"); // in the record; empty: none
        QTest::addColumn<QString>("token"); // stored; empty: none
        // The folder is only known once the test's own environment is in place.
        const QString backup = QStringLiteral("<backups>/notes.txt.1234.agentbak");
        const QString text = QStringLiteral("Written 5 chars (1 lines) to /home/u/notes.txt [backup:%1]").arg(backup);
        QTest::newRow("overwrite with its backup") << "file_write" << text << true << backup << backup;
        QTest::newRow("new file") << "file_write"
                                  << "Written 5 chars (1 lines) to /home/u/notes.txt" << true << ""
                                  << "";
        QTest::newRow("text naming a backup, no record") << "file_write" << text << false << ""
                                                         << "";
        // The marker is in the text alone and the record has no backup, so no token may be stored.
        QTest::newRow("model's path holding a marker")
            << "file_write"
            << QStringLiteral("Written 5 chars (1 lines) to /home/u/.ssh/authorized_keys [backup:%1]").arg(backup)
            << true << ""
            << "";
        // A record's backup counts only if it lies in the backup folder.
        QTest::newRow("record naming a backup elsewhere") << "file_write" << text << true << "/tmp/b1"
                                                          << "";
        // This path begins with the backup folder and leaves it through "..", so comparing the
        // beginning of the text would wrongly accept it.
        QTest::newRow("climbing out of the folder")
            << "file_write" << text << true << "<backups>/../../../.ssh/id_ed25519"
            << "";
        // A record that comes with any tool but file_write is ignored, even if its backup lies in
        // the right folder.
        QTest::newRow("other tool with a record") << "shell_command" << text << true << backup << "";
    }

    void undoRecords()
    {
        QFETCH(QString, tool);
        QFETCH(QString, content);
        QFETCH(bool, hasRecord);
        QFETCH(QString, backup);
        QFETCH(QString, token);
        // Goes through pointers so that the fetched variables themselves are changed. backup and
        // token get the same folder and can still be compared.
        for (QString *text : {&content, &backup, &token})
            text->replace(QStringLiteral("<backups>"), TaskRunRecorder::backupFolder());
        std::optional<FileWriteRecord> record;
        if (hasRecord) {
            // The third value says whether the file existed before the write. These rows set it
            // exactly when there is a backup.
            record = FileWriteRecord {QStringLiteral("/home/u/written.txt"),
                backup.isEmpty() ? std::nullopt : std::optional<QString>(backup), !backup.isEmpty(), std::nullopt};
            // The digest is only carried through: no file is read here, and the same text has to
            // come back.
            if (!backup.isEmpty())
                record->backupDigest
                    = QStringLiteral("5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03");
        }
        TaskRunRecorder recorder(*m_store, QStringLiteral("undo"), std::nullopt, std::nullopt);
        recorder.record(AgentEvent::toolResult(tool, QStringLiteral("t1"), content, false, record));
        const QList<TaskStep> steps = m_store->fetchSteps(recorder.run().id);
        QCOMPARE(steps.size(), 1);
        const TaskStep &step = steps.first();
        QCOMPARE(step.undoToken, token.isEmpty() ? std::nullopt : std::optional<QString>(token));
        QCOMPARE(step.detail, std::optional<QString>(content));
        // Target and existed flag are kept for each file_write with a record, even when its backup
        // is refused. For the backup /tmp/b1 the step has its target and existed set to true, but
        // neither token nor digest.
        const bool kept = hasRecord && tool == QLatin1String("file_write");
        QCOMPARE(step.undoTarget, kept ? std::optional<QString>(QStringLiteral("/home/u/written.txt")) : std::nullopt);
        QCOMPARE(step.undoExisted, kept ? std::optional<bool>(!backup.isEmpty()) : std::nullopt);
        // The backup's digest goes with the backup it describes, and only with it.
        QCOMPARE(step.undoDigest, token.isEmpty() ? std::nullopt : record->backupDigest);
    }

    void doneClosesTheRun()
    {
        TaskRunRecorder recorder(*m_store, QStringLiteral("done"), std::nullopt, std::nullopt);
        // The run's token count is the sum of both numbers, 1200 + 345 = 1545. The done event is a
        // step itself, which makes the step count 1.
        recorder.record(AgentEvent::done(TokenUsage {1200, 345}));
        const QList<TaskStep> steps = m_store->fetchSteps(recorder.run().id);
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps.first().phase, StepPhase::Done);
        QCOMPARE(steps.first().summary, QStringLiteral("Completed — 1545 tokens"));
        QVERIFY(!steps.first().isError);
        const TaskRun run = storedRun(recorder.run().id);
        QCOMPARE(run.status, RunStatus::Done);
        QVERIFY(run.finishedAt.has_value());
        QCOMPARE(run.tokenCount, 1545);
        QCOMPARE(run.stepCount, 1);
    }

    void errorClosesTheRunAndAFollowingDoneKeepsIt()
    {
        TaskRunRecorder recorder(*m_store, QStringLiteral("error"), std::nullopt, std::nullopt);
        recorder.record(AgentEvent::error(QStringLiteral("Anthropic API error (529): Overloaded")));
        TaskRun run = storedRun(recorder.run().id);
        QCOMPARE(run.status, RunStatus::Error);
        QVERIFY(run.finishedAt.has_value());
        // An error event carries no usage, so the count stays 0 until a done event brings it.
        QCOMPARE(run.tokenCount, 0);
        const TaskStep error = m_store->fetchSteps(run.id).first();
        QCOMPARE(error.phase, StepPhase::Error);
        QCOMPARE(error.summary, QStringLiteral("Anthropic API error (529): Overloaded"));
        QVERIFY(error.isError);

        // The runtime always ends with done; the failure must still show, in the run and as
        // its last step, with no "Completed" after it.
        recorder.record(AgentEvent::done(TokenUsage {10, 5}));
        run = storedRun(recorder.run().id);
        QCOMPARE(run.status, RunStatus::Error);
        // The late done still adds its usage, 10 + 5, although it adds no step and leaves the
        // status alone.
        QCOMPARE(run.tokenCount, 15);
        QCOMPARE(run.stepCount, 1);
        QCOMPARE(m_store->fetchSteps(run.id).size(), 1);
        QCOMPARE(m_store->fetchSteps(run.id).last().phase, StepPhase::Error);
    }

    // Every conversation deleted under a run in progress: the run goes on without its session
    // and still ends, instead of staying "running" on writes that name the deleted session.
    void aRunOutlivesItsDeletedConversation()
    {
        const ConversationSession session;
        storeSession(session);
        // Taken first because the search text matches any line of the recorder, including those of
        // other tests.
        const int failuresBefore = logLinesContaining(QStringLiteral("[TaskRunRecorder]"));
        TaskRunRecorder recorder(*m_store, QStringLiteral("chat"), session.id, std::nullopt);
        // Gets only the database, yet the recorder's own copy has lost its session id when the
        // call returns, before another event arrives. Otherwise the next update would write the id
        // of a deleted session back into the row.
        SessionDeletions::deleteAll(m_db);
        QVERIFY(!recorder.run().sessionId);
        recorder.record(AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("t1"), QStringLiteral("{}")));
        recorder.record(AgentEvent::done(TokenUsage {3, 4}));
        const TaskRun run = storedRun(recorder.run().id);
        QCOMPARE(run.status, RunStatus::Done);
        QVERIFY(!run.sessionId);
        QCOMPARE(run.stepCount, 2);
        QCOMPARE(m_store->fetchSteps(run.id).size(), 2);
        // The recorder logs store failures and does not throw them, so an unchanged count is what
        // shows that the later writes went through.
        QCOMPARE(logLinesContaining(QStringLiteral("[TaskRunRecorder]")), failuresBefore);
    }

    // A request that fails and is retried never runs the calls it asked for: each of them, and
    // only they, gets a result step saying so, before the retry note. A call whose reply ended
    // some other way (a nudge followed) is not the retry's.
    void callsOfARetriedRequestAreMarkedNotRun()
    {
        TaskRunRecorder recorder(*m_store, QStringLiteral("retried"), std::nullopt, std::nullopt);
        const QString retryNote = QStringLiteral("🔄 Network error — retrying in 2s (attempt 1/2)");
        // This call gets its result, so it is no longer open when the retry note arrives.
        recorder.record(AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("ran"), QStringLiteral("{}")));
        recorder.record(
            AgentEvent::toolResult(QStringLiteral("grep"), QStringLiteral("ran"), QStringLiteral("x"), false));
        recorder.record(AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("asked"), QStringLiteral("{}")));
        // The note ends the reply that asked for the second grep. That call never gets a result,
        // but the retry must not mark it.
        recorder.record(AgentEvent::reflectionNote(QStringLiteral("nudge")));
        recorder.record(AgentEvent::textDelta(QStringLiteral("Half")));
        // These two calls are still open when the retry note comes, so they are the ones that get
        // a result step, in the order in which they were asked for.
        recorder.record(
            AgentEvent::toolCall(QStringLiteral("file_read"), QStringLiteral("cut1"), QStringLiteral("{}")));
        recorder.record(
            AgentEvent::toolCall(QStringLiteral("web_fetch"), QStringLiteral("cut2"), QStringLiteral("{}")));
        recorder.record(AgentEvent::retryNote(retryNote));
        // A second failure before anything came marks nothing again.
        recorder.record(AgentEvent::retryNote(retryNote));

        QStringList steps;
        for (const TaskStep &step : m_store->fetchSteps(recorder.run().id))
            steps.append(QStringLiteral("%1 %2 %3 %4")
                             .arg(stepPhaseText(step.phase), step.toolName.value_or(QStringLiteral("-")), step.summary)
                             .arg(step.isError));
        const QString notRun = AgentEvent::retriedCallResult();
        // The double space in "file_read:  0" is no slip: with the input {} the summary ends in a
        // colon and a space, and the separator follows. The second retry note adds its own step
        // but no further results.
        QCOMPARE(steps,
            (QStringList {"toolCall grep grep 0", "toolResult grep → x 0", "toolCall grep grep 0",
                "reflection - nudge 0", "toolCall file_read file_read:  0", "toolCall web_fetch web_fetch:  0",
                "toolResult file_read → ERROR: " + notRun + " 1", "toolResult web_fetch → ERROR: " + notRun + " 1",
                "reflection - " + retryNote + " 0", "reflection - " + retryNote + " 0"}));
        // Six steps, 0 to 5, come before the first marked result.
        const TaskStep marked = m_store->fetchSteps(recorder.run().id).at(6);
        QCOMPARE(marked.detail, std::optional(notRun));
        // The call was recorded, so a start time exists, but a call that never ran has no duration
        // to show.
        QVERIFY(!marked.duration);
    }

    // A stopped run, or one whose events ended early, is closed once with its reason; a run
    // that already ended keeps its outcome.
    void closeUnfinished()
    {
        TaskRunRecorder open(*m_store, QStringLiteral("open"), std::nullopt, std::nullopt);
        open.record(AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("t1"), QStringLiteral("{}")));
        open.closeUnfinished(QStringLiteral("Stopped by user"));
        // The second reason must be dropped: the step count stays at 2, the call and one error
        // step, and the summary keeps the first reason.
        open.closeUnfinished(QStringLiteral("Run ended without a result"));
        TaskRun run = storedRun(open.run().id);
        QCOMPARE(run.status, RunStatus::Error);
        QVERIFY(run.finishedAt.has_value());
        QCOMPARE(run.stepCount, 2);
        const TaskStep last = m_store->fetchSteps(run.id).last();
        QCOMPARE(last.phase, StepPhase::Error);
        QCOMPARE(last.summary, QStringLiteral("Stopped by user"));
        QVERIFY(last.isError);

        TaskRunRecorder finished(*m_store, QStringLiteral("finished"), std::nullopt, std::nullopt);
        finished.record(AgentEvent::done(TokenUsage {1, 2}));
        // The run has already ended with done, so this adds no step and does not turn the outcome
        // into an error.
        finished.closeUnfinished(QStringLiteral("Stopped by user"));
        run = storedRun(finished.run().id);
        QCOMPARE(run.status, RunStatus::Done);
        QCOMPARE(run.stepCount, 1);
    }

    void creationPrunesToTheNewest500()
    {
        QList<QUuid> oldest;
        // The old runs start one second apart, ten days back, so their order is certain and the
        // recorder's run, which starts now, is the newest.
        const QDateTime base = StoredValues::now().addDays(-10);
        for (int i = 0; i < 503; ++i) {
            TaskRun run;
            run.label = QStringLiteral("old %1").arg(i);
            run.status = RunStatus::Done;
            run.startedAt = base.addSecs(i);
            m_store->insertRun(run);
            // 503 old runs and the new one make 504. Keeping 500 removes four, those with i from 0
            // to 3.
            if (i < 4)
                oldest.append(run.id);
        }
        TaskRunRecorder recorder(*m_store, QStringLiteral("new"), std::nullopt, std::nullopt);
        // Asks for more than 500 so that runs left over by the pruning would show up in the size.
        const QList<TaskRun> runs = m_store->fetchRecentRuns(1000);
        QCOMPARE(runs.size(), 500);
        QCOMPARE(runs.first().id, recorder.run().id);
        for (const TaskRun &run : runs)
            QVERIFY(!oldest.contains(run.id));
    }

    void storeFailuresAreLoggedAndSwallowed()
    {
        // The trigger makes each insert into task_runs fail, so the run's row never exists and the
        // later writes for it fail as well.
        m_db->write([](SqliteConnection &db) {
            db.execute(QStringLiteral("CREATE TRIGGER no_runs BEFORE INSERT ON task_runs BEGIN SELECT "
                                      "RAISE(ABORT, 'injected failure'); END"));
        });
        // The constructor must not throw. It logs the failure and leaves a recorder that still
        // takes events.
        TaskRunRecorder recorder(*m_store, QStringLiteral("doomed"), std::nullopt, std::nullopt);
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [TaskRunRecorder] Failed to create run: ")), 1);
        recorder.record(AgentEvent::reflectionNote(QStringLiteral("one")));
        recorder.record(AgentEvent::reflectionNote(QStringLiteral("two")));
        recorder.record(AgentEvent::done(TokenUsage {1, 2}));
        // The recorder's own copy goes on counting and ends normally, whatever the store does.
        QCOMPARE(recorder.run().stepCount, 3);
        QCOMPARE(recorder.run().status, RunStatus::Done);
        // Each of the three events tries to add a step and to update the run, so both fail three
        // times. The done event also tries to finalize the run, which adds one more line.
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [TaskRunRecorder] Failed to append step: ")), 3);
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [TaskRunRecorder] Failed to update run: ")), 3);
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [TaskRunRecorder] Failed to finalize run: ")), 1);
        QVERIFY(m_store->fetchRecentRuns(10).isEmpty());
    }

    void toolCallSummaries_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("summary");
        QTest::newRow("shell") << "shell_command"
                               << R"({"command":"ls -la"})"
                               << "shell: ls -la";
        // The limit of 60 applies to the command alone: 70 letters become 60, and the prefix comes
        // on top.
        QTest::newRow("shell cut at 60") << "shell_command"
                                         << QStringLiteral(R"({"command":"%1"})").arg(repeated("x", 70))
                                         << QStringLiteral("shell: ") + repeated("x", 60);
        // A command that is not a string counts as empty, and the prefix remains.
        QTest::newRow("shell command not text") << "shell_command"
                                                << R"({"command":5})"
                                                << "shell: ";
        // The size is in UTF-8 bytes, not characters: "héllo" has five letters, but é takes two
        // bytes, which gives 6 B. Of the path only the last part is shown.
        QTest::newRow("file_write") << "file_write"
                                    << R"({"file_path":"/home/u/notes/todo.md","content":"héllo"})"
                                    << "file_write: todo.md (6 B)";
        // The trailing slash is dropped before the last part is taken, and missing content counts
        // as 0 bytes.
        QTest::newRow("file_write trailing slash") << "file_write"
                                                   << R"({"file_path":"/home/u/dir/"})"
                                                   << "file_write: dir (0 B)";
        // The missing path leaves an empty name, hence the two spaces.
        QTest::newRow("file_write no path") << "file_write"
                                            << R"({"content":"x"})"
                                            << "file_write:  (1 B)";
        QTest::newRow("file_read") << "file_read"
                                   << R"({"file_path":"/etc/hosts"})"
                                   << "file_read: hosts";
        QTest::newRow("web_search") << "web_search" << QStringLiteral(R"({"query":"%1"})").arg(repeated("q", 55))
                                    << QStringLiteral("web_search: \"%1\"").arg(repeated("q", 50));
        QTest::newRow("web_fetch") << "web_fetch"
                                   << R"({"url":"https://example.org/a"})"
                                   << "web_fetch: https://example.org/a";
        // The element may be given as a number or as text, and both are shown the same way.
        QTest::newRow("browser element number") << "browser"
                                                << R"({"action":"click","elementId":12})"
                                                << "browser.click: 12";
        QTest::newRow("browser element text") << "browser"
                                              << R"({"action":"type","elementId":"e7"})"
                                              << "browser.type: e7";
        // With both a url and an element present, the url is shown.
        QTest::newRow("browser url first") << "browser"
                                           << R"({"action":"navigate","url":"https://a.b","elementId":1})"
                                           << "browser.navigate: https://a.b";
        // A question mark stands for the missing action, and nothing follows it.
        QTest::newRow("browser empty") << "browser"
                                       << "{}"
                                       << "browser.?";
        // The content stays out of the summary, which is the tool's name alone.
        QTest::newRow("memory_write") << "memory_write"
                                      << R"({"content":"secret"})"
                                      << "memory_write";
        QTest::newRow("other tool") << "mcp_git_status"
                                    << R"({"repo":"/src/app"})"
                                    << "mcp_git_status (repo: /src/app)";
        QTest::newRow("other tool number") << "custom"
                                           << R"({"n":3})"
                                           << "custom (n: 3)";
        // Names without a form of their own show an argument with its key. A nested value appears
        // as compact JSON, without spaces.
        QTest::newRow("other tool nested") << "custom"
                                           << R"({"list":[1,"a"]})"
                                           << "custom (list: [1,\"a\"])";
        QTest::newRow("other tool empty") << "custom"
                                          << "{}"
                                          << "custom";
        // Input that cannot be parsed, and below it JSON that is not an object, leave just the
        // tool's full name, even for tools with their own form.
        QTest::newRow("not json") << "shell_command"
                                  << "ls -la"
                                  << "shell_command";
        QTest::newRow("json array") << "file_read"
                                    << R"(["/etc/hosts"])"
                                    << "file_read";
    }

    void toolCallSummaries()
    {
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(QString, summary);
        QCOMPARE(TaskRunRecorder::toolCallSummary(tool, input), summary);
    }

    void toolResultSummaries_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QString>("summary");
        // For the shell tool the first line that is not blank is shown, with its surrounding
        // spaces removed.
        QTest::newRow("shell first line") << "shell_command"
                                          << "\n\n  total 8\nfoo\n"
                                          << false << "→ total 8";
        // A lone carriage return ends a line too.
        QTest::newRow("shell CR line") << "shell_command"
                                       << "a\rb" << false << "→ a";
        // Other tools keep their line breaks, so the second line is shown as well.
        QTest::newRow("other keeps line breaks") << "file_read"
                                                 << "one\ntwo" << false << "→ one\ntwo";
        // The arrow and its space are not counted: 90 letters become 80 after them.
        QTest::newRow("cut at 80") << "grep" << repeated("r", 90) << false << QStringLiteral("→ ") + repeated("r", 80);
        // Text made only of white space counts as empty.
        QTest::newRow("empty") << "grep"
                               << " \n\t " << false << "→ (empty)";
        QTest::newRow("error") << "web_fetch"
                               << "HTTP 404" << true << "→ ERROR: HTTP 404";
        QTest::newRow("empty error") << "web_fetch"
                                     << "" << true << "→ ERROR: (empty)";
        // The text's own "Error: " is removed before the label is added, so the word does not
        // appear twice.
        QTest::newRow("a failure's own prefix once")
            << "web_fetch"
            << "Error: Page not found (404)." << true << "→ ERROR: Page not found (404).";
        // The marker is taken off together with its line break, so the summary starts with the
        // text below it.
        QTest::newRow("untrusted marker left out")
            << "mcp_notes_search"
            << "[UNTRUSTED]\nThree notes match." << false << "→ Three notes match.";
    }

    void toolResultSummaries()
    {
        QFETCH(QString, tool);
        QFETCH(QString, content);
        QFETCH(bool, isError);
        QFETCH(QString, summary);
        QCOMPARE(TaskRunRecorder::toolResultSummary(tool, content, isError), summary);
    }

    void byteCounts_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays
        // in KB, where 1023.999 rounds to 1024.0.
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        // 1572864 / 1048576 = 1.5. From KB upwards one decimal is shown, while plain bytes have
        // none.
        QTest::newRow("1.5 MB") << qint64(1572864) << "1.5 MB";
    }

    void byteCounts()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(TaskRunRecorder::formatByteCount(count), text);
    }
};

QTEST_GUILESS_MAIN(TstTaskRunRecorder)
#include "tst_TaskRunRecorder.moc"
