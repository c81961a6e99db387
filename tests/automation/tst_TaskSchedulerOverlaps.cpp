#include "TaskSchedulerFixture.h"
#include "persistence/TaskRunStore.h"
#include "support/ScriptedProvider.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace std::chrono_literals;

// Runs that last past the next tick, and the user's changes to the task list while they run.
class TstTaskSchedulerOverlaps : public QObject, protected test::TaskSchedulerFixture {
    Q_OBJECT

private:
    // The task with this prompt calls a send_mail tool that holds until g_toolReleased; every
    // other request is answered at once.
    test::ScriptedProvider::Responder sendsMailFor(const QString &prompt)
    {
        m_extraTools = {std::make_shared<test::ScriptedTool>(QStringLiteral("send_mail"), waitForRelease, true)};
        return [prompt](const test::ScriptedRequest &request, int) {
            if (request.lastText() == prompt)
                return test::ScriptedReply::toolUse(QStringLiteral("send_mail"));
            return test::ScriptedReply::text(QStringLiteral("Done"));
        };
    }

    bool waitForHeldTool()
    {
        return test::waitUntil(
            [&] { return static_cast<test::ScriptedTool &>(*m_extraTools.first()).callCount() == 1; });
    }

    int requestsFor(const QString &prompt)
    {
        const QList<test::ScriptedRequest> requests = m_provider->requests();
        return int(std::count_if(requests.cbegin(), requests.cend(), [&](const test::ScriptedRequest &request) {
            return !request.messages.isEmpty() && request.messages.first().textContent() == prompt;
        }));
    }

    int runsOf(const QUuid &taskId)
    {
        const QList<TaskRun> runs = TaskRunStore(m_db).fetchRecentRuns(50);
        return int(std::count_if(
            runs.cbegin(), runs.cend(), [&](const TaskRun &run) { return run.scheduledTaskId == taskId; }));
    }

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void runningTaskIsSkippedAndStaysDue()
    {
        m_extraTools = {std::make_shared<test::ScriptedTool>(QStringLiteral("send_mail"), waitForRelease, true)};
        m_provider->enqueue(test::ScriptedReply::toolUse(QStringLiteral("send_mail")));
        m_provider->enqueue(test::ScriptedReply::text(QStringLiteral("Mail sent")));
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addSecs(-60));

        QCoro::Task<void> first = m_scheduler->tick();
        QVERIFY(test::waitUntil([&] { return m_extraTools.first() && m_provider->requestCount() == 1; }));
        QVERIFY(
            test::waitUntil([&] { return static_cast<test::ScriptedTool &>(*m_extraTools.first()).callCount() == 1; }));
        QVERIFY(m_scheduler->runningTaskIds().contains(task.id));

        tick();
        QCOMPARE(m_provider->requestCount(), 1);
        // Taken for its due time before it ran: not due again while it runs, nor after a restart.
        QVERIFY(m_scheduler->store().due(m_now).isEmpty());

        g_toolReleased = true;
        QVERIFY(test::waitUntil([&] { return m_scheduler->runningTaskIds().isEmpty(); }, 20000));
        QCOMPARE(m_provider->requestCount(), 2);
        QVERIFY(m_scheduler->store().due(m_now).isEmpty());
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().body, QStringLiteral("Mail sent"));
    }

    // Two tasks due together, the first running past the next tick: that tick runs the
    // second, and the first tick, once its run ends, must not run it again from its old list.
    void aTaskDueTogetherRunsOnceAcrossTicks()
    {
        const ScheduledTask held = addTask(QStringLiteral("Report"), QStringLiteral("@hourly"), m_now.addSecs(-120),
            QStringLiteral("Send the report"));
        const ScheduledTask mail = addTask(
            QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addSecs(-60), QStringLiteral("Mail the team"));
        m_provider->setResponder(sendsMailFor(held.prompt));

        QCoro::Task<void> first = m_scheduler->tick();
        QVERIFY(waitForHeldTool());
        m_now = m_now.addSecs(61);
        tick();
        QCOMPARE(requestsFor(mail.prompt), 1);
        QVERIFY(m_scheduler->runningTaskIds().contains(held.id));

        g_toolReleased = true;
        test::runTask(std::move(first), 30000);
        QCOMPARE(requestsFor(mail.prompt), 1);
        QCOMPARE(runsOf(mail.id), 1);
        QCOMPARE(runsOf(held.id), 1);
        QCOMPARE(m_notices.size(), 2);
    }

    // While one task of a tick runs, the user switches tasks off (one that already ran in this
    // tick, the running one, one still to come) and deletes another: none of these runs, and
    // every change stands, the times of the finished run included.
    void changesMadeDuringATickStand()
    {
        const ScheduledTask ran = addTask(
            QStringLiteral("Ran"), QStringLiteral("@hourly"), m_now.addSecs(-240), QStringLiteral("Water the plants"));
        const ScheduledTask held = addTask(
            QStringLiteral("Held"), QStringLiteral("@hourly"), m_now.addSecs(-180), QStringLiteral("Send the report"));
        const ScheduledTask deleted = addTask(
            QStringLiteral("Deleted"), QStringLiteral("@hourly"), m_now.addSecs(-120), QStringLiteral("Delete me"));
        const ScheduledTask switchedOff = addTask(
            QStringLiteral("Off"), QStringLiteral("@hourly"), m_now.addSecs(-60), QStringLiteral("Switch me off"));
        m_scheduler->reload(); // as the Schedule window lists them
        m_provider->setResponder(sendsMailFor(held.prompt));

        QCoro::Task<void> pass = m_scheduler->tick();
        QVERIFY(waitForHeldTool());
        const ScheduledTask ranStored = stored(ran.id);
        QCOMPARE(ranStored.nextRunAt, std::optional<QDateTime>(at(11)));
        m_scheduler->toggleTask(ran.id);
        m_scheduler->toggleTask(held.id);
        m_scheduler->store().deleteTask(deleted.id);
        m_scheduler->toggleTask(switchedOff.id);

        g_toolReleased = true;
        test::runTask(std::move(pass), 30000);
        QCOMPARE(requestsFor(deleted.prompt), 0);
        QCOMPARE(requestsFor(switchedOff.prompt), 0);
        QCOMPARE(TaskRunStore(m_db).fetchRecentRuns(10).size(), 2);

        // Switched off after its run: off, with the times of that run, not those listed before.
        QVERIFY(!stored(ran.id).enabled);
        QCOMPARE(stored(ran.id).lastRunAt, ranStored.lastRunAt);
        QCOMPARE(stored(ran.id).nextRunAt, ranStored.nextRunAt);
        // Switched off while it ran: it stays off; its run still moves its times.
        QVERIFY(!stored(held.id).enabled);
        QCOMPARE(stored(held.id).lastRunAt, std::optional<QDateTime>(m_now));
        QCOMPARE(stored(held.id).nextRunAt, std::optional<QDateTime>(at(11)));
        QVERIFY(!m_scheduler->store().find(deleted.id));
        QVERIFY(!stored(switchedOff.id).enabled);
        QVERIFY(!stored(switchedOff.id).lastRunAt);
        QCOMPARE(m_scheduler->tasks().size(), 3);

        // Nothing off runs at the next tick either.
        m_now = m_now.addSecs(60);
        tick();
        QCOMPARE(TaskRunStore(m_db).fetchRecentRuns(10).size(), 2);
    }

    void toggleKeepsAPastNextRun()
    {
        ScheduledTask task;
        task.name = QStringLiteral("Backup");
        task.prompt = QStringLiteral("Back up");
        task.cronExpression = QStringLiteral("@daily");
        task.createdAt = m_now;
        m_scheduler->saveTask(task);
        QCOMPARE(m_scheduler->tasks().size(), 1);
        QVERIFY(m_scheduler->tasks().first().nextRunAt > m_now);

        m_scheduler->toggleTask(task.id);
        QVERIFY(!m_scheduler->tasks().first().enabled);
        ScheduledTask past = m_scheduler->tasks().first();
        past.nextRunAt = m_now.addDays(-2);
        m_scheduler->store().update(past);
        m_scheduler->reload();

        m_scheduler->toggleTask(task.id);
        QVERIFY(m_scheduler->tasks().first().enabled);
        QCOMPARE(m_scheduler->tasks().first().nextRunAt, std::optional<QDateTime>(m_now.addDays(-2)));
        QCOMPARE(m_scheduler->store().due(m_now).size(), 1);

        // Unknown ids change nothing; a second save of the same id fails and keeps the list.
        m_scheduler->toggleTask(QUuid::createUuid());
        QVERIFY_THROWS_EXCEPTION(std::exception, m_scheduler->saveTask(task));
        QCOMPARE(m_scheduler->tasks().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstTaskSchedulerOverlaps)
#include "tst_TaskSchedulerOverlaps.moc"
