/*
 * Runs scheduled tasks against a scripted model and checks what a run leaves behind: stored
 * messages, run records, notices and the scheduler's set of failed tasks. Most tests queue the
 * model's replies, add a task whose due time has already passed, call tick() and then read the
 * results back through new stores on m_db. Replies are used up in the order they were queued, so
 * they have to be in place before the tick. The clock m_now, the database and the provider are
 * shared between a test and its scheduler, so moving m_now is how a test reaches the next due
 * time.
 */
#include "TaskSchedulerFixture.h"
#include "automation/ScheduledTaskTool.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/UserSettings.h"
#include "persistence/SessionManager.h"
#include "persistence/TaskRunStore.h"
#include "platform/DesktopNotifier.h"
#include "support/AgentRunFixture.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/ScriptedProvider.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace std::chrono_literals;

// What one scheduled run leaves: its conversation and run, its notification, the failures the
// scheduler keeps, and a task made in a chat reaching its time.
class TstTaskSchedulerRuns : public QObject, protected test::TaskSchedulerFixture {
    Q_OBJECT

private:
    // Returns a default TaskRun unless exactly one run is stored. Callers then compare against
    // empty fields instead of calling first() on an empty list or picking one of several runs at
    // random. A limit of 10 is enough, since it only has to tell one run from more than one.
    TaskRun onlyRun()
    {
        const QList<TaskRun> runs = TaskRunStore(m_db).fetchRecentRuns(10);
        return runs.size() == 1 ? runs.first() : TaskRun();
    }

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function and around each data row, so
    // every row of runReportsTheReply goes through setUp() again.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // One run end to end, the notification going through the desktop notifier to a fake
    // notification server on a bus of the test's own.
    void runReportsTheReply_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body"); // empty: no notification

        // A reply stays silent only if it is exactly HEARTBEAT_OK once the white space around it
        // is removed. The next two rows differ by case or by a full stop, and both are notified
        // word for word.
        QTest::newRow("heartbeat ok with blank lines") << "Heartbeat"
                                                       << "\n\n  HEARTBEAT_OK \n\n"
                                                       << false << "";
        QTest::newRow("heartbeat ok lower case") << "Heartbeat"
                                                 << "heartbeat_ok" << false << "heartbeat_ok";
        QTest::newRow("heartbeat ok with full stop") << "Heartbeat"
                                                     << "HEARTBEAT_OK." << false << "HEARTBEAT_OK.";
        QTest::newRow("white space only") << "Mail"
                                          << " \n\t " << false << "";
        QTest::newRow("empty") << "Mail"
                               << "" << false << "";
        // The letter e with a combining accent is one visible character but two UTF-16 units, so
        // this reply has 500 characters in 1000 units. The body must keep 200 whole characters,
        // which is 400 units; cutting at 200 units would leave only 100 of them.
        const QString accented = QString(QStringLiteral("e\u0301")).repeated(500);
        QTest::newRow("500 characters") << "Mail" << accented << false
                                        << QString(QStringLiteral("e\u0301")).repeated(200);
        // Outer white space goes and each inner run of it, "\r\n" included, becomes one space,
        // while quotes and the backslash stay as they are. The quotes in the task name check that
        // the title and summary carry them unchanged too.
        QTest::newRow("quotes and line breaks")
            << "Say \"hi\""
            << "  \"Done\"\nline two\r\nthree\tend \\ slash " << false << "\"Done\" line two three end \\ slash";
        // Escaping depends on the server: this row announces body-markup, so the angle brackets
        // and the ampersand must be escaped to show as text. The row after it has a server without
        // markup, which would display the entities literally, so there the reply goes out as it
        // is.
        QTest::newRow("markup escaped") << "Mail"
                                        << "<b>3</b> new & urgent" << true << "&lt;b&gt;3&lt;/b&gt; new &amp; urgent";
        QTest::newRow("markup left alone") << "Mail"
                                           << "<b>3</b> new" << false << "<b>3</b> new";
        // Heading marks, backticks and emphasis disappear, a link is reduced to its label, and
        // list items become bullets on the same single line.
        QTest::newRow("markdown read as it reads")
            << "Tidy"
            << "## Done\nMoved `3` files to *Archive* and **kept** [the list](https://example.org/list).\n\n- one\n"
               "- two"
            << false << "Done Moved 3 files to Archive and kept the list. • one • two";
    }

    void runReportsTheReply()
    {
        QFETCH(QString, name);
        QFETCH(QString, reply);
        QFETCH(bool, markup);
        QFETCH(QString, body);
        test::PrivateBus bus;
        QVERIFY(bus.isRunning());
        // The server always offers "body" and adds "body-markup" only for rows that ask for it, so
        // this list alone decides whether the notifier escapes the text.
        QStringList capabilities {QStringLiteral("body")};
        if (markup)
            capabilities.append(QStringLiteral("body-markup"));
        test::FakeNotificationServer server(bus.connect(QStringLiteral("server")), capabilities);
        QVERIFY(server.registered());
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")));
        // Has to be set before the tick. The notifier is a local object, so the run must be over
        // before this function returns; the results are read from the server and not from
        // m_notices.
        m_notifier = &notifier;

        m_provider->enqueue(test::ScriptedReply::text(reply, TokenUsage {120, 30}));
        const ScheduledTask task = addTask(name, QStringLiteral("@hourly"), m_now.addSecs(-5));
        tick();

        // The run: its own conversation, the task's id and no session id.
        const TaskRun run = onlyRun();
        QCOMPARE(run.scheduledTaskId, std::optional<QUuid>(task.id));
        QVERIFY(!run.sessionId);
        QCOMPARE(run.status, RunStatus::Done);
        QCOMPARE(run.label, name);
        const QList<ConversationSession> sessions = SessionManager(m_db).sessions();
        QCOMPARE(sessions.size(), 1);
        QVERIFY(sessions.first().title.startsWith(name + QStringLiteral(" — ")));
        const QList<Message> messages = SessionManager(m_db).fetchMessages(sessions.first().id);
        QCOMPARE(messages.at(0).textContent(), task.prompt);
        // A blank reply is no turn: the next request would carry it as an empty text.
        QCOMPARE(messages.size(), reply.trimmed().isEmpty() ? 1 : 2);
        if (messages.size() == 2) {
            QCOMPARE(messages.at(1).role, MessageRole::Assistant);
            // The conversation keeps the reply exactly as the model sent it, blank lines, markdown
            // and HEARTBEAT_OK included. Trimming, flattening and shortening apply to the
            // notification only.
            QCOMPARE(messages.at(1).textContent(), reply);
            // The two parts of the scripted usage added together: 120 + 30 = 150.
            QCOMPARE(messages.at(1).tokenCount, std::optional<qint64>(150));
        }
        QCOMPARE(m_provider->requests().first().lastText(), task.prompt);
        // @hourly means minute 0 of every hour, so a run in the hour from 10:00 is followed by one
        // at 11:00.
        QCOMPARE(stored(task.id).nextRunAt, std::optional<QDateTime>(at(11)));

        if (body.isEmpty()) {
            // A later notification proves that nothing was sent before it.
            notifier.notify(QStringLiteral("marker"), QStringLiteral("marker"));
            // Delivery over the bus is asynchronous, hence the wait. Messages from one connection
            // arrive in the order they were sent, so anything the run had sent would be first in
            // the list, ahead of the marker.
            QVERIFY(test::waitUntil([&] { return !server.received().isEmpty(); }));
            QCOMPARE(server.received().first().summary, QStringLiteral("marker"));
            return;
        }
        QVERIFY(test::waitUntil([&] { return !server.received().isEmpty(); }));
        QCOMPARE(server.received().size(), 1);
        QCOMPARE(server.received().first().summary, QStringLiteral("Kestrune — ") + name);
        QCOMPARE(server.received().first().body, body);
        // Escaping lengthens the text, one ampersand becoming the five characters of its entity,
        // so the limit of 200 is checked only where the server takes no markup.
        QVERIFY(Graphemes::count(server.received().first().body) <= 200 || markup);
    }

    // A request cut mid-answer and retried: the reply is the one that got through, not the
    // attempts run together.
    void retriedReplyIsStoredOnce()
    {
        // Scales the wait before a retry down to a thousandth, so the test does not sit through
        // the real delay.
        Delay::setScale(0.001);
        // The first attempt delivers part of its text and then breaks off with a network error. If
        // that part were kept, the stored reply would read "3 unread: inv3 unread: invoice,
        // party."
        m_provider->enqueue(test::ScriptedReply::failing(
            QStringLiteral("The network connection was lost."), {ModelText {QStringLiteral("3 unread: inv")}}));
        m_provider->enqueue(test::ScriptedReply::text(QStringLiteral("3 unread: invoice, party.")));
        addTask(QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addSecs(-5));
        tick();
        const QList<ConversationSession> sessions = SessionManager(m_db).sessions();
        const QList<Message> messages = SessionManager(m_db).fetchMessages(sessions.first().id);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(1).textContent(), QStringLiteral("3 unread: invoice, party."));
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().body, QStringLiteral("3 unread: invoice, party."));
    }

    // The texts of the run's model turns are paragraphs of the reply, not one run-on line;
    // a retried turn's separator is not doubled.
    void turnsOfTheReplyAreParagraphs()
    {
        Delay::setScale(0.001);
        m_extraTools = {test::ScriptedTool::returning(QStringLiteral("check"), QStringLiteral("ok"))};
        // This turn has both text and a tool call, so the run goes on to a second turn once the
        // tool has answered. That second turn fails after "Do" and is tried again, which makes
        // three scripted replies for two turns.
        m_provider->enqueue(test::ScriptedReply::toolUses(
            {ToolUseBlock {"c1", "check", "{}"}}, QStringLiteral("I'll confirm that the scheduled check ran.")));
        m_provider->enqueue(test::ScriptedReply::failing(
            QStringLiteral("The network connection was lost."), {ModelText {QStringLiteral("Do")}}));
        m_provider->enqueue(test::ScriptedReply::text(QStringLiteral("Done: (no output)")));
        addTask(QStringLiteral("Check"), QStringLiteral("@hourly"), m_now.addSecs(-5));
        tick();
        const QList<ConversationSession> sessions = SessionManager(m_db).sessions();
        const QList<Message> messages = SessionManager(m_db).fetchMessages(sessions.first().id);
        // Just the prompt and one reply: the tool call and its result do not become messages of
        // the conversation.
        QCOMPARE(messages.size(), 2);
        // Compares the content blocks and not only their text, so the two turns must end up in a
        // single block. A leftover "Do" or a second separator from the failed attempt would show
        // up here.
        QCOMPARE(messages.at(1).content,
            QList<ContentBlock> {TextBlock {"I'll confirm that the scheduled check ran.\n\nDone: (no output)"}});
    }

    void errorEndsInAFailureNotice()
    {
        // The model sends some text before the error, to check that a partial answer does not pass
        // for a reply.
        m_provider->enqueue(test::ScriptedReply::failing(
            QStringLiteral("Invalid API key"), {ModelText {QStringLiteral("Checking your mail")}}));
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addSecs(-5));
        tick();

        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().summary, QStringLiteral("Kestrune — Mail"));
        QVERIFY2(
            m_notices.first().body.startsWith(QStringLiteral("Mail failed: ")), qPrintable(m_notices.first().body));
        QVERIFY(m_notices.first().body.contains(QStringLiteral("Invalid API key")));
        QCOMPARE(onlyRun().status, RunStatus::Error);
        QVERIFY(m_scheduler->failedTaskIds().contains(task.id));
        const QList<ConversationSession> sessions = SessionManager(m_db).sessions();
        // Only the prompt is stored; "Checking your mail" is dropped with the failed turn.
        QCOMPARE(SessionManager(m_db).fetchMessages(sessions.first().id).size(), 1);
        // A failed run still moves the task on to its next time, so it is not repeated at every
        // tick until then. A missing provider is treated differently, as the next test shows.
        QCOMPARE(stored(task.id).nextRunAt, std::optional<QDateTime>(at(11)));

        // A success at the next run clears the failure.
        m_provider->setResponder(
            [](const test::ScriptedRequest &, int) { return test::ScriptedReply::text(QStringLiteral("All read")); });
        // Exactly the stored next run time: a task is due from that moment on, not just after it.
        m_now = at(11);
        tick();
        QVERIFY(!m_scheduler->failedTaskIds().contains(task.id));
    }

    // With no provider the run never starts, so the task stays due and each tick tries it again.
    // The user is told at the first tick only, while the log gets a line each time.
    void missingProviderKeepsTheTaskDueAndNoticesOnce()
    {
        m_providerAvailable = false;
        UserSettings::instance().setValue(QStringLiteral("selectedProvider"), QStringLiteral("gemini"));
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addSecs(-5));
        tick();
        m_now = m_now.addSecs(60);
        tick();

        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().summary, QStringLiteral("Kestrune — Mail"));
        QCOMPARE(m_notices.first().body, QStringLiteral("Mail failed: Provider 'gemini' not found"));
        // Compares the whole task: neither its last nor its next run time may move, or it would no
        // longer be due when a provider is back.
        QCOMPARE(stored(task.id), task);
        QVERIFY(TaskRunStore(m_db).fetchRecentRuns(10).isEmpty());
        QVERIFY(SessionManager(m_db).sessions().isEmpty());
        QVERIFY(m_scheduler->runningTaskIds().isEmpty());
        // Log lines may still be waiting to be written, so they are flushed before being read
        // back.
        DiagnosticLogger::flush();
        const QStringList lines = DiagnosticLogger::recentLines(20).filter(
            QStringLiteral("Provider 'gemini' not found for scheduled task 'Mail', skipping"));
        // Two ticks give two log lines, against the single notice above.
        QCOMPARE(lines.size(), 2);
    }

    // Writes runs straight into the store and lets reload() work out the failures, so no task has
    // to run. A task counts as failed only if its latest run ended in an error, whatever came
    // before.
    void failedIdsFollowTheNewestRun()
    {
        // Without a next run time these tasks are never due; they exist only to give the runs an
        // owner.
        const QUuid recovered = addTask(QStringLiteral("A"), QStringLiteral("@daily"), std::nullopt).id;
        const QUuid broken = addTask(QStringLiteral("B"), QStringLiteral("@daily"), std::nullopt).id;
        const QUuid tied = addTask(QStringLiteral("C"), QStringLiteral("@daily"), std::nullopt).id;
        TaskRunStore runs(m_db);
        const QDateTime base = at(9).toUTC();
        const auto addRun = [&](const QUuid &task, RunStatus status, const QDateTime &startedAt) {
            TaskRun run;
            run.scheduledTaskId = task;
            run.label = QStringLiteral("run");
            run.status = status;
            run.startedAt = startedAt;
            run.autonomyLevel = QStringLiteral("Ask Always");
            runs.insertRun(run);
        };
        // The first task fails at 09:00 and succeeds at 09:01, so it has recovered. The second
        // does the reverse and is the one certain failure.
        addRun(recovered, RunStatus::Error, base);
        addRun(recovered, RunStatus::Done, base.addSecs(60));
        addRun(broken, RunStatus::Done, base);
        addRun(broken, RunStatus::Error, base.addSecs(60));
        // Both runs start at the same moment, so the start time alone does not say which is the
        // newest.
        addRun(tied, RunStatus::Error, base);
        addRun(tied, RunStatus::Done, base);
        // A run of no scheduled task counts for nothing.
        TaskRun chat;
        chat.label = QStringLiteral("chat");
        chat.status = RunStatus::Error;
        chat.startedAt = base.addSecs(120);
        runs.insertRun(chat);

        m_scheduler->reload();
        QSet<QUuid> expected {broken};
        // Settles the tie by the store's own order: the first run listed for the task counts as
        // its newest. The test therefore asks only that the scheduler and fetchRecentRuns agree,
        // not which of the two runs wins.
        for (const TaskRun &run : runs.fetchRecentRuns(500)) {
            if (run.scheduledTaskId == tied) {
                if (run.status == RunStatus::Error)
                    expected.insert(tied);
                break;
            }
        }
        QCOMPARE(m_scheduler->failedTaskIds(), expected);
    }

    // Nobody is there to approve a tool during a scheduled run, so the tool must go ahead even
    // when the user's setting is to ask. Nothing in this test answers a question, so a call count
    // of 1 shows that none was waited for.
    void extraToolRunsUnattendedAtAskAlways()
    {
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 0);
        m_extraTools = {std::make_shared<test::ScriptedTool>(
            QStringLiteral("send_mail"),
            [](QJsonObject, CancellationToken) -> QCoro::Task<QString> { co_return QStringLiteral("sent"); }, true)};
        m_provider->enqueue(
            test::ScriptedReply::toolUse(QStringLiteral("send_mail"), QStringLiteral("{\"to\":\"me\"}")));
        m_provider->enqueue(test::ScriptedReply::text(QStringLiteral("Mail sent")));
        addTask(QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addSecs(-5));
        tick();

        // The cast holds because the test itself put a ScriptedTool into m_extraTools.
        auto &tool = static_cast<test::ScriptedTool &>(*m_extraTools.first());
        QCOMPARE(tool.callCount(), 1);
        QVERIFY(m_provider->requests().first().toolNames().contains(QStringLiteral("send_mail")));
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().body, QStringLiteral("Mail sent"));
        const QList<TaskStep> steps = TaskRunStore(m_db).fetchSteps(onlyRun().id);
        QVERIFY(!steps.isEmpty());
        QCOMPARE(onlyRun().status, RunStatus::Done);
        // It ran without asking, and says so, whatever an attended run would have asked.
        QCOMPARE(onlyRun().autonomyLevel, QStringLiteral("Full Auto"));
    }

    // As a user would: ask in a chat for a weekday task, see it listed, reach Monday 09:00.
    void weekdayTaskFromAChat()
    {
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 2);
        m_now = QDateTime(kMonday.addDays(-2), QTime(15, 0)); // Saturday afternoon
        // The tool asks for the scheduler through a function and does not own it; it is the same
        // scheduler that later runs the task.
        auto tool = std::make_shared<ScheduledTaskTool>(
            QStringLiteral("scheduled_task"), QStringLiteral("Schedules"), false, [this] { return m_scheduler.get(); });
        // The chat has a provider of its own. Replies queued on chat.provider drive the
        // conversation that creates the task, and those on m_provider answer the scheduled run.
        test::AgentRunFixture chat({tool});
        chat.provider->enqueue(test::ScriptedReply::toolUse(QStringLiteral("scheduled_task"),
            QStringLiteral("{\"action\":\"create\",\"name\":\"Unread mail\",\"prompt\":\"Summarise my unread "
                           "mail\",\"cronExpression\":\"0 9 * * 1-5\"}")));
        chat.provider->enqueue(test::ScriptedReply::text(QStringLiteral("Done: every weekday at 9.")));
        test::EventCollector &events = chat.start(QStringLiteral("every weekday at 9, summarise my unread mail"));
        QVERIFY(events.waitForEnd(20000));
        const auto results = events.ofKind(AgentEvent::Kind::ToolResult);
        QCOMPARE(results.size(), 1);
        QVERIFY2(results.first().content.startsWith(QStringLiteral("Scheduled task 'Unread mail' created.")),
            qPrintable(results.first().content));

        QCOMPARE(m_scheduler->tasks().size(), 1);
        // The expression "0 9 * * 1-5" skips the rest of Saturday and all of Sunday, so the first
        // match after Saturday 15:00 is Monday 09:00.
        QCOMPARE(m_scheduler->tasks().first().nextRunAt, std::optional<QDateTime>(at(9)));

        m_provider->enqueue(test::ScriptedReply::text(QStringLiteral("3 unread: invoice, party, newsletter.")));
        m_now = at(9);
        tick();
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().summary, QStringLiteral("Kestrune — Unread mail"));
        QCOMPARE(m_notices.first().body, QStringLiteral("3 unread: invoice, party, newsletter."));
        // The day after at 09:00, read from the scheduler's own list, which has to follow the run
        // without a call to reload() here.
        QCOMPARE(m_scheduler->tasks().first().nextRunAt, std::optional<QDateTime>(at(9, 0, kMonday.addDays(1))));
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstTaskSchedulerRuns)
#include "tst_TaskSchedulerRuns.moc"
