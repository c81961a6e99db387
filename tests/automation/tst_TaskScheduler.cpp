/*
 * Runs a TaskScheduler against a real database, a scripted model provider and a clock that the
 * tests move by hand. The scheduler gets its surroundings as lambdas that capture the test object,
 * so changing a member such as m_now or m_extraTools changes what the next tick sees. A typical
 * test writes a task row straight to the store, queues provider replies, runs a tick, then
 * compares the stored task, the run records, the provider's requests and the notices. Tests that
 * have to act in the middle of a tick let a tool call hang on g_toolReleased and start the tick
 * without waiting for it. init() and cleanup() build and tear down the whole set, so no state
 * should pass from one test to the next.
 */
#include "automation/Playbooks.h"
#include "automation/ScheduledTaskTool.h"
#include "automation/TaskScheduler.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionManager.h"
#include "persistence/TaskRunStore.h"
#include "platform/DesktopNotifier.h"
#include "support/AgentRunFixture.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/ScriptedProvider.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// Monday 15 June 2026, local time.
const QDate kMonday(2026, 6, 15);

QDateTime at(int hour, int minute = 0, QDate day = kMonday)
{
    // Without a zone argument QDateTime means local time, which is also what cron expressions and
    // active hours are checked against here.
    return QDateTime(day, QTime(hour, minute));
}

// One notification as the scheduler sent it, kept when a test does not go through the desktop
// notifier.
struct Notice {
    QString summary;
    QString body;
};

// Shared by the free coroutine below and the tests. init() sets it back to false; left true, the
// next test's tool would return at once and nothing would be held open.
bool g_toolReleased = false;

// Stands in for a slow tool. Each sleep gives control back to the event loop, so the test body can
// go on while the tool call, and with it the task's run, stays open. The token is not looked at:
// only the flag ends the wait.
QCoro::Task<QString> waitForRelease(QJsonObject, CancellationToken)
{
    while (!g_toolReleased)
        co_await Delay::sleep(5ms);
    co_return QStringLiteral("sent");
}

} // namespace

// Qt Test calls the private slots as tests and feeds each from the slot of the same name ending in
// _data, if there is one. The helpers sit in the plain private section so that they are not taken
// for tests.
class TstTaskScheduler : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    // Shared with the scheduler. The tests open their own TaskRunStore and SessionManager on it,
    // so they read the rows that the scheduler wrote.
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<test::ScriptedProvider> m_provider;
    // The scheduler's only notion of the present in these tests. It stands still until a test
    // assigns it, so next run times can be compared exactly.
    QDateTime m_now;
    bool m_providerAvailable = true;
    int m_healthChecks = 0;
    // The time handed over at each consolidation, which shows both how often it happened and by
    // which clock.
    QList<QDateTime> m_consolidations;
    QList<ToolPtr> m_extraTools;
    QList<Notice> m_notices;
    // Milliseconds since m_sinceStart at each health check, read by the test that uses the real
    // timer.
    QList<qint64> m_tickTimes;
    QElapsedTimer m_sinceStart;
    // Set by the tests that go through the desktop notifier on a bus of their own.
    DesktopNotifier *m_notifier = nullptr;
    // Declared last, so it is destroyed before the members its lambdas read.
    std::unique_ptr<TaskScheduler> m_scheduler;

    // The database is copied into the result here, while the lambdas look up the other members
    // when called. init() therefore has to create m_db before it calls this.
    TaskScheduler::Dependencies dependencies()
    {
        TaskScheduler::Dependencies deps;
        deps.database = m_db;
        deps.clock = [this] { return m_now; };
        // The requested name is ignored. A false m_providerAvailable gives a null pointer, which
        // the scheduler has to treat as a provider that was not found.
        deps.provider
            = [this](const QString &) -> ModelProviderPtr { return m_providerAvailable ? m_provider : nullptr; };
        deps.extraTools = [this]() -> QCoro::Task<QList<ToolPtr>> {
            const QList<ToolPtr> tools = m_extraTools;
            co_return tools;
        };
        // m_notifier is looked up at each call, so a test can set it after the scheduler was
        // built.
        deps.notify = [this](const QString &summary, const QString &body) {
            if (m_notifier)
                m_notifier->notify(summary, body);
            else
                m_notices.append({summary, body});
        };
        // Runs once for each tick that gets past the active hours, so the counter also tells how
        // many ticks did any work.
        deps.checkHealth = [this]() -> QCoro::Task<void> {
            ++m_healthChecks;
            m_tickTimes.append(m_sinceStart.elapsed());
            co_return;
        };
        deps.consolidateMemories = [this](const QDateTime &now) { m_consolidations.append(now); };
        return deps;
    }

    // Saves past the scheduler, so its tasks() list does not show the row until a tick or
    // reload(). The next run time is stored as given and not worked out from the cron expression:
    // a time before m_now makes the task due, and no time at all keeps it from ever being due.
    ScheduledTask addTask(const QString &name, const QString &cron, std::optional<QDateTime> nextRunAt,
        const QString &prompt = QStringLiteral("Summarise my unread mail"))
    {
        ScheduledTask task;
        task.name = name;
        task.prompt = prompt;
        task.cronExpression = cron;
        task.createdAt = m_now.addDays(-10);
        task.nextRunAt = nextRunAt;
        m_scheduler->store().save(task);
        return task;
    }

    // Reads the database and not the scheduler's list, so it sees what was really saved. An id
    // that is not there gives a default task instead of a failure; where the absence itself
    // matters, use store().find().
    ScheduledTask stored(const QUuid &id)
    {
        for (const ScheduledTask &task : m_scheduler->store().all()) {
            if (task.id == id)
                return task;
        }
        return {};
    }

    // Waits for the whole tick, every run in it included. A test that must act while a run is open
    // calls m_scheduler->tick() itself and keeps the returned task.
    void tick() { test::runTask(m_scheduler->tick(), 30000); }

    // The task with this prompt calls a send_mail tool that holds until g_toolReleased; every
    // other request is answered at once.
    test::ScriptedProvider::Responder sendsMailFor(const QString &prompt)
    {
        // Sets the tool list as well as building the responder, so call it before the tick starts.
        // waitForHeldTool() relies on this tool being the first in the list.
        m_extraTools = {std::make_shared<test::ScriptedTool>(QStringLiteral("send_mail"), waitForRelease, true)};
        return [prompt](const test::ScriptedRequest &request, int) {
            // Compares the last text, not the first message: once the tool has answered, the
            // request no longer ends in the prompt, so the run gets its closing text instead of a
            // second tool call.
            if (request.lastText() == prompt)
                return test::ScriptedReply::toolUse(QStringLiteral("send_mail"));
            return test::ScriptedReply::text(QStringLiteral("Done"));
        };
    }

    bool waitForHeldTool()
    {
        // One call while g_toolReleased is false means that the run is now stuck inside the tool.
        // The cast holds only as long as the first extra tool is a ScriptedTool.
        return test::waitUntil(
            [&] { return static_cast<test::ScriptedTool &>(*m_extraTools.first()).callCount() == 1; });
    }

    int requestsFor(const QString &prompt)
    {
        // Matches on the first message, so every request of a run counts, the one after a tool
        // result included. A count of 1 therefore means one run only for tasks that are answered
        // without a tool.
        const QList<test::ScriptedRequest> requests = m_provider->requests();
        return int(std::count_if(requests.cbegin(), requests.cend(), [&](const test::ScriptedRequest &request) {
            // The empty check comes first because first() must not be called on an empty list.
            return !request.messages.isEmpty() && request.messages.first().textContent() == prompt;
        }));
    }

    int runsOf(const QUuid &taskId)
    {
        const QList<TaskRun> runs = TaskRunStore(m_db).fetchRecentRuns(50);
        return int(std::count_if(
            runs.cbegin(), runs.cend(), [&](const TaskRun &run) { return run.scheduledTaskId == taskId; }));
    }

    // With no run or more than one it returns a default run, so a test that expects exactly one
    // fails on its comparisons instead of looking at an arbitrary run.
    TaskRun onlyRun()
    {
        const QList<TaskRun> runs = TaskRunStore(m_db).fetchRecentRuns(10);
        return runs.size() == 1 ? runs.first() : TaskRun();
    }

private Q_SLOTS:
    // Qt Test calls this before every test and again for every data row. The order matters: the
    // database file lies under the environment's root, and the scheduler needs the database.
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/kestrune.db"));
        m_provider = std::make_shared<test::ScriptedProvider>();
        // Ten o'clock lies inside the default active hours, so a tick works unless a test moves
        // the clock or the settings.
        m_now = at(10);
        m_providerAvailable = true;
        m_healthChecks = 0;
        m_consolidations.clear();
        m_extraTools.clear();
        m_notices.clear();
        m_tickTimes.clear();
        // runReportsTheReply points this at a local object that is gone when the test returns, so
        // it must be null before the next scheduler sends a notice.
        m_notifier = nullptr;
        g_toolReleased = false;
        m_scheduler = std::make_unique<TaskScheduler>(dependencies());
    }

    void cleanup()
    {
        // The scheduler shares ownership of the database, so it goes first; then resetting m_db
        // can close the file before the environment that holds it is removed.
        m_scheduler.reset();
        // The scale is global and some tests shrink it. Qt Test runs cleanup() after a failed test
        // too, so the change cannot leak into the next one.
        Delay::setScale(1.0);
        m_db.reset();
        m_env.reset();
    }

    void activeHours_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<QVariant>("start");
        QTest::addColumn<QVariant>("end");
        QTest::addColumn<bool>("inside");
        // An invalid QVariant stands for a setting that was never stored, which is different from
        // a stored 0.
        const QVariant none;
        QTest::newRow("default 06") << 6 << none << none << false;
        QTest::newRow("default 07") << 7 << none << none << true;
        // The start hour belongs to the window and the end hour does not: by default 7 and 22 are
        // inside, 6 and 23 outside.
        QTest::newRow("default 22") << 22 << none << none << true;
        QTest::newRow("default 23") << 23 << none << none << false;
        // A start later than the end wraps over midnight: 22 to 6 takes in 23 and 5 but neither 6
        // nor 12.
        QTest::newRow("22-6 at 23") << 23 << QVariant(22) << QVariant(6) << true;
        QTest::newRow("22-6 at 05") << 5 << QVariant(22) << QVariant(6) << true;
        QTest::newRow("22-6 at 06") << 6 << QVariant(22) << QVariant(6) << false;
        QTest::newRow("22-6 at 12") << 12 << QVariant(22) << QVariant(6) << false;
        // Zero is read differently at the two ends. As a start it is midnight, so hour 0 is
        // inside; as an end it acts like 23, so 22 is inside and 23 is not.
        QTest::newRow("start 0 is midnight") << 0 << QVariant(0) << none << true;
        QTest::newRow("end 0 is 23") << 23 << QVariant(7) << QVariant(0) << false;
        QTest::newRow("end 0 at 22") << 22 << QVariant(7) << QVariant(0) << true;
        // Equal ends make an empty window, not a whole day.
        QTest::newRow("equal ends are empty") << 9 << QVariant(9) << QVariant(9) << false;
        // The end is exclusive, so 24 is the value that lets hour 23 in.
        QTest::newRow("end 24 keeps 23") << 23 << QVariant(7) << QVariant(24) << true;
    }

    void activeHours()
    {
        QFETCH(int, hour);
        QFETCH(QVariant, start);
        QFETCH(QVariant, end);
        QFETCH(bool, inside);
        // Keeps a stored 0 apart from a missing value; passing plain numbers would lose the
        // difference that the zero rows check.
        const auto optional = [](const QVariant &value) {
            return value.isValid() ? std::optional<qint64>(value.toLongLong()) : std::nullopt;
        };
        QCOMPARE(TaskScheduler::isWithinActiveHours(hour, optional(start), optional(end)), inside);
    }

    // The gate as a tick sees it: the local hour of the clock and the stored settings.
    void tickGate_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QVariant>("start");
        QTest::addColumn<QVariant>("end");
        QTest::addColumn<bool>("works");
        const QVariant none;
        // The times lie at the edges of the window. Only the hour decides: 22:59 still works and
        // 23:00 does not.
        QTest::newRow("06:59") << QTime(6, 59) << none << none << false;
        QTest::newRow("07:00") << QTime(7, 0) << none << none << true;
        QTest::newRow("22:59") << QTime(22, 59) << none << none << true;
        QTest::newRow("23:00") << QTime(23, 0) << none << none << false;
        QTest::newRow("22-6 23:30") << QTime(23, 30) << QVariant(22) << QVariant(6) << true;
        QTest::newRow("22-6 05:59") << QTime(5, 59) << QVariant(22) << QVariant(6) << true;
        QTest::newRow("22-6 06:00") << QTime(6, 0) << QVariant(22) << QVariant(6) << false;
        QTest::newRow("22-6 12:00") << QTime(12, 0) << QVariant(22) << QVariant(6) << false;
    }

    void tickGate()
    {
        QFETCH(QTime, time);
        QFETCH(QVariant, start);
        QFETCH(QVariant, end);
        QFETCH(bool, works);
        // Nothing is stored for the rows without values, so those run on the scheduler's own
        // defaults.
        if (start.isValid())
            UserSettings::instance().setValue(QStringLiteral("activeHoursStart"), start);
        if (end.isValid())
            UserSettings::instance().setValue(QStringLiteral("activeHoursEnd"), end);
        // Due since Sunday 10:00, which is before every time in the table, so only the active
        // hours can keep the task from running.
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addDays(-1));
        m_provider->enqueue(test::ScriptedReply::text(QStringLiteral("Nothing new")));
        m_now = QDateTime(kMonday, time);

        tick();
        // Outside the window a tick leaves no trace at all: no tick time, no health check, no
        // request. Even the reload is skipped, so tasks() stays empty although the row is in the
        // store.
        QCOMPARE(m_scheduler->lastTickAt().has_value(), works);
        QCOMPARE(m_healthChecks, works ? 1 : 0);
        QCOMPARE(m_provider->requestCount(), works ? 1 : 0);
        QCOMPARE(m_scheduler->tasks().size(), works ? 1 : 0);
        QCOMPARE(stored(task.id).lastRunAt.has_value(), works);
    }

    void startTwiceKeepsOneTimerAndOneEarlyTick()
    {
        // Shrinks waits a thousandfold, so the 10, 60 and 120 ms marks below stand for ten
        // seconds, one minute and two minutes.
        Delay::setScale(0.001);
        // Started before the scheduler, so a measured time can only be longer than the real wait,
        // never shorter.
        m_sinceStart.start();
        m_scheduler->start();
        m_scheduler->start();
        // Seeded on the empty table and read back at once.
        QCOMPARE(m_scheduler->tasks().size(), 1);
        QVERIFY(m_scheduler->tasks().first().isHeartbeat());
        QVERIFY(!m_scheduler->tasks().first().enabled);

        // Each lower bound is 1 ms under its mark to allow for rounding. There is no upper bound
        // apart from this wait, so a slow machine does not fail the test.
        QVERIFY(test::waitUntil([this] { return m_tickTimes.size() >= 3; }, 10000));
        // 10 ms after start, then 60 and 120 ms: a second early tick or a second timer would
        // put a tick before these marks.
        QVERIFY2(m_tickTimes.at(0) >= 9, qPrintable(QString::number(m_tickTimes.at(0))));
        QVERIFY2(m_tickTimes.at(1) >= 59, qPrintable(QString::number(m_tickTimes.at(1))));
        QVERIFY2(m_tickTimes.at(2) >= 119, qPrintable(QString::number(m_tickTimes.at(2))));
    }

    void consolidatesAtMostHourlyAndReloadsWhenNothingIsDue()
    {
        tick();
        QCOMPARE(m_consolidations.size(), 1);
        QCOMPARE(m_healthChecks, 1);
        QCOMPARE(m_scheduler->lastTickAt(), std::optional<QDateTime>(m_now));

        // A row written behind the scheduler's back shows up at the next tick's reload.
        addTask(QStringLiteral("Later"), QStringLiteral("@daily"), m_now.addDays(1));
        // 59 minutes after the first consolidation is still too early for another, yet the health
        // check runs again: it belongs to every tick.
        m_now = m_now.addSecs(59 * 60);
        tick();
        QCOMPARE(m_consolidations.size(), 1);
        QCOMPARE(m_healthChecks, 2);
        QCOMPARE(m_scheduler->tasks().size(), 1);

        // Counted from 10:00, where the first consolidation took place, not from the clock that
        // has already moved: 61 minutes, so one more is allowed.
        m_now = at(10).addSecs(61 * 60);
        tick();
        QCOMPARE(m_consolidations.size(), 2);
        QCOMPARE(m_consolidations.last(), m_now);
        QCOMPARE(m_provider->requestCount(), 0);
    }

    void runningTaskIsSkippedAndStaysDue()
    {
        m_extraTools = {std::make_shared<test::ScriptedTool>(QStringLiteral("send_mail"), waitForRelease, true)};
        // A run with a tool takes two requests: this reply asks for the tool, and the next one
        // answers the request that carries the tool's result.
        m_provider->enqueue(test::ScriptedReply::toolUse(QStringLiteral("send_mail")));
        m_provider->enqueue(test::ScriptedReply::text(QStringLiteral("Mail sent")));
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addSecs(-60));

        // The tick runs up to its first real wait and then returns. Its task object is kept so
        // that the pass stays alive while the test goes on.
        QCoro::Task<void> first = m_scheduler->tick();
        QVERIFY(test::waitUntil([&] { return m_extraTools.first() && m_provider->requestCount() == 1; }));
        QVERIFY(
            test::waitUntil([&] { return static_cast<test::ScriptedTool &>(*m_extraTools.first()).callCount() == 1; }));
        QVERIFY(m_scheduler->runningTaskIds().contains(task.id));

        // This tick finishes although the first is still open. It sends no request, and the task
        // stays due because its times move only when its run ends.
        tick();
        QCOMPARE(m_provider->requestCount(), 1);
        QCOMPARE(m_scheduler->store().due(m_now).size(), 1);

        g_toolReleased = true;
        QVERIFY(test::waitUntil([&] { return m_scheduler->runningTaskIds().isEmpty(); }, 20000));
        // The second request is the held run going on after the tool's answer, not another run.
        QCOMPARE(m_provider->requestCount(), 2);
        QVERIFY(m_scheduler->store().due(m_now).isEmpty());
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().body, QStringLiteral("Mail sent"));
    }

    // Two tasks due together, the first running past the next tick: that tick runs the
    // second, and the first tick, once its run ends, must not run it again from its old list.
    void aTaskDueTogetherRunsOnceAcrossTicks()
    {
        // Due a minute before the mail task, so it is taken first and blocks the first tick while
        // the other still waits in that tick's list.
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
        // Waiting for the first tick to end is the point of the test: only then has it gone
        // through the rest of its list and had the chance to run the mail task twice.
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
        // The due times, four, three, two and one minute ago, set the order of the pass: one task
        // is finished, one is held, and two are still to come when the changes are made.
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
        // Taken while the second task is held, so the first has already run and its next time has
        // moved to 11:00. The toggle below must not put the older times back.
        const ScheduledTask ranStored = stored(ran.id);
        QCOMPARE(ranStored.nextRunAt, std::optional<QDateTime>(at(11)));
        m_scheduler->toggleTask(ran.id);
        m_scheduler->toggleTask(held.id);
        // Deleted through the store and not the scheduler, so the pass has to find out from the
        // database that the task is gone.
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
        // The last task was set up as due at 09:59 and never ran, so it is its switch, not its
        // time, that has to keep it quiet.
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
        // Goes through the scheduler, unlike addTask(), so the next run is worked out from the
        // cron expression; the task itself carries none.
        m_scheduler->saveTask(task);
        QCOMPARE(m_scheduler->tasks().size(), 1);
        // An empty optional compares less than any time, so this also fails if no next run was
        // set.
        QVERIFY(m_scheduler->tasks().first().nextRunAt > m_now);

        m_scheduler->toggleTask(task.id);
        QVERIFY(!m_scheduler->tasks().first().enabled);
        ScheduledTask past = m_scheduler->tasks().first();
        past.nextRunAt = m_now.addDays(-2);
        // Written to the store and then reloaded, so that the list and the row agree before the
        // toggle.
        m_scheduler->store().update(past);
        m_scheduler->reload();

        m_scheduler->toggleTask(task.id);
        QVERIFY(m_scheduler->tasks().first().enabled);
        // Switching on does not work out a new time. The missed run from two days ago is kept,
        // which makes the task due at once.
        QCOMPARE(m_scheduler->tasks().first().nextRunAt, std::optional<QDateTime>(m_now.addDays(-2)));
        QCOMPARE(m_scheduler->store().due(m_now).size(), 1);

        // Unknown ids change nothing; a second save of the same id fails and keeps the list.
        m_scheduler->toggleTask(QUuid::createUuid());
        QVERIFY_THROWS_EXCEPTION(std::exception, m_scheduler->saveTask(task));
        QCOMPARE(m_scheduler->tasks().size(), 1);
    }

    void failedIdsFollowTheNewestRun()
    {
        // No next run time: these tasks exist only to own the runs added below.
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
        // The first task failed and then succeeded, the second the other way round, so only the
        // second counts as failed.
        addRun(recovered, RunStatus::Error, base);
        addRun(recovered, RunStatus::Done, base.addSecs(60));
        addRun(broken, RunStatus::Done, base);
        addRun(broken, RunStatus::Error, base.addSecs(60));
        // Both runs start at the same moment, so the start time cannot tell which is newer. The
        // expected result is taken from the store's own order further down.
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
        // Only the first listed run of the tied task counts, hence the break. The scheduler's
        // answer has to agree with the order in which fetchRecentRuns() lists them.
        for (const TaskRun &run : runs.fetchRecentRuns(500)) {
            if (run.scheduledTaskId == tied) {
                if (run.status == RunStatus::Error)
                    expected.insert(tied);
                break;
            }
        }
        QCOMPARE(m_scheduler->failedTaskIds(), expected);
    }

    void overdueTasksRunOnceAndMoveOn()
    {
        m_provider->setResponder([](const test::ScriptedRequest &, int) {
            return test::ScriptedReply::text(QStringLiteral("HEARTBEAT_OK"));
        });
        // Three days of missed hours lead to one request. The next run is counted from the
        // present, so it is 11:00 today and not an hour in the past.
        const ScheduledTask hourly = addTask(QStringLiteral("Hourly"), QStringLiteral("@hourly"), m_now.addDays(-3));
        tick();
        QCOMPARE(m_provider->requestCount(), 1);
        QCOMPARE(stored(hourly.id).nextRunAt, std::optional<QDateTime>(at(11)));
        QCOMPARE(stored(hourly.id).lastRunAt, std::optional<QDateTime>(m_now));

        // Asleep for eight hours: each due task runs once at the first tick after waking.
        const ScheduledTask daily = addTask(QStringLiteral("Daily"), QStringLiteral("0 12 * * *"), at(12));
        // By now the hourly task is due since 11:00 and the daily one since 12:00: two more
        // requests make three, and the next runs are 19:00 today and noon tomorrow.
        m_now = at(18, 30);
        tick();
        QCOMPARE(m_provider->requestCount(), 3);
        QCOMPARE(stored(hourly.id).nextRunAt, std::optional<QDateTime>(at(19)));
        QCOMPARE(stored(daily.id).nextRunAt, std::optional<QDateTime>(at(12, 0, kMonday.addDays(1))));
        tick();
        QCOMPARE(m_provider->requestCount(), 3);
        // The exact reply HEARTBEAT_OK is silent for ordinary tasks too, not just for the
        // heartbeat.
        QVERIFY(m_notices.isEmpty());
    }

    // One run end to end, the notification going through the desktop notifier to a fake
    // notification server on a bus of the test's own.
    void runReportsTheReply_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body"); // empty: no notification

        // White space around the word is ignored, but the rest must match exactly: the lower case
        // and full stop rows do produce a notification.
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
        // Each pair is a letter plus a combining accent: one character to the reader, two code
        // units in the string. The limit of 200 counts characters, so 400 code units remain;
        // cutting at 200 units would leave only 100 letters.
        const QString accented = QString(QStringLiteral("e\u0301")).repeated(500);
        QTest::newRow("500 characters") << "Mail" << accented << false
                                        << QString(QStringLiteral("e\u0301")).repeated(200);
        // The ends are trimmed and each line break or tab becomes one space, so the two units of
        // \r\n leave two spaces before "three". Quotes and backslashes pass unchanged.
        QTest::newRow("quotes and line breaks")
            << "Say \"hi\""
            << "  \"Done\"\nline two\r\nthree\tend \\ slash " << false << "\"Done\" line two  three end \\ slash";
        // Escaping depends on the server announcing body-markup. Without it the same text must
        // arrive as it is, or the user would see the entities.
        QTest::newRow("markup escaped") << "Mail"
                                        << "<b>3</b> new & urgent" << true << "&lt;b&gt;3&lt;/b&gt; new &amp; urgent";
        QTest::newRow("markup left alone") << "Mail"
                                           << "<b>3</b> new" << false << "<b>3</b> new";
    }

    void runReportsTheReply()
    {
        QFETCH(QString, name);
        QFETCH(QString, reply);
        QFETCH(bool, markup);
        QFETCH(QString, body);
        // Declared before the server and the notifier, so the bus outlives both of their
        // connections.
        test::PrivateBus bus;
        QVERIFY(bus.isRunning());
        QStringList capabilities {QStringLiteral("body")};
        if (markup)
            capabilities.append(QStringLiteral("body-markup"));
        test::FakeNotificationServer server(bus.connect(QStringLiteral("server")), capabilities);
        QVERIFY(server.registered());
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")));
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
            QCOMPARE(messages.at(1).textContent(), reply);
            // The 120 and 30 tokens of the scripted reply, added up.
            QCOMPARE(messages.at(1).tokenCount, std::optional<qint64>(150));
        }
        QCOMPARE(m_provider->requests().first().lastText(), task.prompt);
        QCOMPARE(stored(task.id).nextRunAt, std::optional<QDateTime>(at(11)));

        if (body.isEmpty()) {
            // A later notification proves that nothing was sent before it.
            notifier.notify(QStringLiteral("marker"), QStringLiteral("marker"));
            QVERIFY(test::waitUntil([&] { return !server.received().isEmpty(); }));
            QCOMPARE(server.received().first().summary, QStringLiteral("marker"));
            return;
        }
        QVERIFY(test::waitUntil([&] { return !server.received().isEmpty(); }));
        QCOMPARE(server.received().size(), 1);
        QCOMPARE(server.received().first().summary, QStringLiteral("Kestrune — ") + name);
        QCOMPARE(server.received().first().body, body);
        // Escaping happens after the cut and makes the text longer, as one "<" becomes four
        // characters, so the limit is not checked for markup rows.
        QVERIFY(Graphemes::count(server.received().first().body) <= 200 || markup);
    }

    // A request cut mid-answer and retried: the reply is the one that got through, not the
    // attempts run together.
    void retriedReplyIsStoredOnce()
    {
        // Keeps the wait before the retry short.
        Delay::setScale(0.001);
        // Sends part of an answer and then fails, so the run has already received text when it has
        // to start over.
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

    void errorEndsInAFailureNotice()
    {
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
        // Only the prompt is stored; the text that came before the error is dropped.
        QCOMPARE(SessionManager(m_db).fetchMessages(sessions.first().id).size(), 1);
        // A failed run moves on to 11:00 like a successful one, so it is not repeated at every
        // tick.
        QCOMPARE(stored(task.id).nextRunAt, std::optional<QDateTime>(at(11)));

        // A success at the next run clears the failure.
        m_provider->setResponder(
            [](const test::ScriptedRequest &, int) { return test::ScriptedReply::text(QStringLiteral("All read")); });
        // Exactly the next run time, which already counts as due.
        m_now = at(11);
        tick();
        QVERIFY(!m_scheduler->failedTaskIds().contains(task.id));
    }

    void missingProviderKeepsTheTaskDueAndNoticesOnce()
    {
        m_providerAvailable = false;
        UserSettings::instance().setValue(QStringLiteral("selectedProvider"), QStringLiteral("gemini"));
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addSecs(-5));
        tick();
        // A second tick while the provider is still missing: it logs another line but must not
        // send a second notice.
        m_now = m_now.addSecs(60);
        tick();

        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().summary, QStringLiteral("Kestrune — Mail"));
        QCOMPARE(m_notices.first().body, QStringLiteral("Mail failed: Provider 'gemini' not found"));
        // Compares the whole row: without a provider no time moves, so the task runs as soon as
        // one is there.
        QCOMPARE(stored(task.id), task);
        QVERIFY(TaskRunStore(m_db).fetchRecentRuns(10).isEmpty());
        QVERIFY(SessionManager(m_db).sessions().isEmpty());
        QVERIFY(m_scheduler->runningTaskIds().isEmpty());
        // Has to come before recentLines(), so that the lines just logged are there to be counted.
        DiagnosticLogger::flush();
        const QStringList lines = DiagnosticLogger::recentLines(20).filter(
            QStringLiteral("Provider 'gemini' not found for scheduled task 'Mail', skipping"));
        QCOMPARE(lines.size(), 2);
    }

    void invalidScheduleRunsOnceAndHeartbeatPromptIsRead()
    {
        m_provider->setResponder([](const test::ScriptedRequest &, int) {
            return test::ScriptedReply::text(QStringLiteral("HEARTBEAT_OK"));
        });
        // 31 February never comes, so no next run can be worked out. The due time set by hand
        // gives it one run, after which the next time is empty.
        const ScheduledTask never = addTask(QStringLiteral("Never"), QStringLiteral("0 9 31 2 *"), m_now.addSecs(-5));
        // Due one second after the other, so its request is the second. The marker in place of a
        // prompt is swapped for the playbook's text when the run starts.
        const ScheduledTask beat = addTask(QStringLiteral("My beat"), QStringLiteral("@daily"), m_now.addSecs(-4),
            QString::fromLatin1(ScheduledTask::heartbeatExpression));
        tick();

        QCOMPARE(m_provider->requestCount(), 2);
        QVERIFY(!stored(never.id).nextRunAt);
        QVERIFY(stored(never.id).lastRunAt);
        QCOMPARE(m_provider->requests().at(1).lastText(), Playbooks::heartbeatPrompt());
        QCOMPARE(TaskRunStore(m_db).fetchRecentRuns(10).first().label, QStringLiteral("My beat"));
        // Far enough ahead for any real schedule to be due again, yet only the heartbeat adds a
        // request: 2 become 3.
        m_now = m_now.addDays(400);
        tick();
        QCOMPARE(m_provider->requestCount(), 3);
    }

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

        auto &tool = static_cast<test::ScriptedTool &>(*m_extraTools.first());
        // Nobody is there to answer a question during a tick, so the call must go through even at
        // this autonomy level; a run waiting for consent would not finish.
        QCOMPARE(tool.callCount(), 1);
        QVERIFY(m_provider->requests().first().toolNames().contains(QStringLiteral("send_mail")));
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().body, QStringLiteral("Mail sent"));
        const QList<TaskStep> steps = TaskRunStore(m_db).fetchSteps(onlyRun().id);
        QVERIFY(!steps.isEmpty());
        QCOMPARE(onlyRun().status, RunStatus::Done);
    }

    // As a user would: ask in a chat for a weekday task, see it listed, reach Monday 09:00.
    void weekdayTaskFromAChat()
    {
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 2);
        m_now = QDateTime(kMonday.addDays(-2), QTime(15, 0)); // Saturday afternoon
        // Looks the scheduler up when the tool is used, so the chat creates its task in the same
        // scheduler that is ticked below.
        auto tool = std::make_shared<ScheduledTaskTool>(
            QStringLiteral("scheduled_task"), QStringLiteral("Schedules"), false, [this] { return m_scheduler.get(); });
        // The chat has a provider of its own, so its replies do not mix with those queued on
        // m_provider for the scheduled run.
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
        // From Saturday 15:00 the weekday range 1-5 skips Sunday, so the first run falls on Monday
        // at 09:00.
        QCOMPARE(m_scheduler->tasks().first().nextRunAt, std::optional<QDateTime>(at(9)));

        m_provider->enqueue(test::ScriptedReply::text(QStringLiteral("3 unread: invoice, party, newsletter.")));
        m_now = at(9);
        tick();
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().summary, QStringLiteral("Kestrune — Unread mail"));
        QCOMPARE(m_notices.first().body, QStringLiteral("3 unread: invoice, party, newsletter."));
        // The next weekday after Monday's run is Tuesday, again at 09:00.
        QCOMPARE(m_scheduler->tasks().first().nextRunAt, std::optional<QDateTime>(at(9, 0, kMonday.addDays(1))));
    }
};

// Makes a main() with a QCoreApplication: the coroutines and timers need an event loop but no
// display. The .moc file is included below because a class with Q_OBJECT is defined in this source
// file.
QTEST_GUILESS_MAIN(TstTaskScheduler)
#include "tst_TaskScheduler.moc"
