/*
 * Checks when a tick is allowed to work and which tasks it then runs. The tests set the shared
 * clock m_now by hand, call tick() and count its effects: health checks, consolidations and
 * requests to the provider. The active hours are tested first as a plain function of the hour and
 * then through a whole tick with stored settings. Only the start test lets the real timer fire;
 * elsewhere the clock and the settings must be in place before tick() is called.
 */
#include "TaskSchedulerFixture.h"
#include "automation/Playbooks.h"
#include "core/UserSettings.h"
#include "persistence/TaskRunStore.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace std::chrono_literals;

// When the scheduler ticks and what a tick finds due: the active hours, the timer, the hourly
// consolidation, overdue and unreadable schedules.
class TstTaskSchedulerTicks : public QObject, protected test::TaskSchedulerFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void activeHours_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<QVariant>("start");
        QTest::addColumn<QVariant>("end");
        QTest::addColumn<bool>("inside");
        // An invalid QVariant means the setting is not stored; the window then runs from 7 up to
        // but not including 23.
        const QVariant none;
        QTest::newRow("default 06") << 6 << none << none << false;
        QTest::newRow("default 07") << 7 << none << none << true;
        QTest::newRow("default 22") << 22 << none << none << true;
        QTest::newRow("default 23") << 23 << none << none << false;
        // A start later than the end wraps past midnight: 23 is inside because it is at least 22,
        // 5 because it is below 6.
        QTest::newRow("22-6 at 23") << 23 << QVariant(22) << QVariant(6) << true;
        QTest::newRow("22-6 at 05") << 5 << QVariant(22) << QVariant(6) << true;
        QTest::newRow("22-6 at 06") << 6 << QVariant(22) << QVariant(6) << false;
        QTest::newRow("22-6 at 12") << 12 << QVariant(22) << QVariant(6) << false;
        // A stored 0 is not the same as no value. As a start it means midnight, but as an end it
        // counts as 23, so in the two rows below 23 is outside and 22 inside.
        QTest::newRow("start 0 is midnight") << 0 << QVariant(0) << none << true;
        QTest::newRow("end 0 is 23") << 23 << QVariant(7) << QVariant(0) << false;
        QTest::newRow("end 0 at 22") << 22 << QVariant(7) << QVariant(0) << true;
        // Equal ends give an empty window, not a full day.
        QTest::newRow("equal ends are empty") << 9 << QVariant(9) << QVariant(9) << false;
        QTest::newRow("end 24 keeps 23") << 23 << QVariant(7) << QVariant(24) << true;
    }

    void activeHours()
    {
        QFETCH(int, hour);
        QFETCH(QVariant, start);
        QFETCH(QVariant, end);
        QFETCH(bool, inside);
        // Keeps "not set" apart from 0, which the rows above rely on.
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
        // Only the hour counts: 22:59 still works because its hour is 22, and 23:00 does not.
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
        if (start.isValid())
            UserSettings::instance().setValue(QStringLiteral("activeHoursStart"), start);
        if (end.isValid())
            UserSettings::instance().setValue(QStringLiteral("activeHoursEnd"), end);
        // Due a day ago, so only the active hours can hold it back.
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("@hourly"), m_now.addDays(-1));
        m_provider->enqueue(test::ScriptedReply::text(QStringLiteral("Nothing new")));
        m_now = QDateTime(kMonday, time);

        tick();
        // Outside the hours a tick leaves no trace at all: no tick time, no health check, no
        // request.
        QCOMPARE(m_scheduler->lastTickAt().has_value(), works);
        QCOMPARE(m_healthChecks, works ? 1 : 0);
        QCOMPARE(m_provider->requestCount(), works ? 1 : 0);
        // The task was written to the store alone, so the scheduler's list stays empty unless the
        // tick got as far as reloading it.
        QCOMPARE(m_scheduler->tasks().size(), works ? 1 : 0);
        QCOMPARE(stored(task.id).lastRunAt.has_value(), works);
    }

    void startTwiceKeepsOneTimerAndOneEarlyTick()
    {
        Delay::setScale(0.001);
        // Started before the scheduler, so the measured times can come out longer than the real
        // delays but not shorter.
        m_sinceStart.start();
        m_scheduler->start();
        m_scheduler->start();
        // Seeded on the empty table and read back at once.
        QCOMPARE(m_scheduler->tasks().size(), 1);
        QVERIFY(m_scheduler->tasks().first().isHeartbeat());
        // The seeded heartbeat is switched off, so the ticks that follow have no task to run.
        QVERIFY(!m_scheduler->tasks().first().enabled);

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
        m_now = m_now.addSecs(59 * 60);
        tick();
        QCOMPARE(m_consolidations.size(), 1);
        QCOMPARE(m_healthChecks, 2);
        QCOMPARE(m_scheduler->tasks().size(), 1);

        // More than an hour after the first consolidation but at most two minutes after the last
        // tick: the hour is counted from the consolidation, and a tick without one does not
        // restart it.
        m_now = at(10).addSecs(61 * 60);
        tick();
        QCOMPARE(m_consolidations.size(), 2);
        QCOMPARE(m_consolidations.last(), m_now);
        QCOMPARE(m_provider->requestCount(), 0);
    }

    void overdueTasksRunOnceAndMoveOn()
    {
        m_provider->setResponder([](const test::ScriptedRequest &, int) {
            return test::ScriptedReply::text(QStringLiteral("HEARTBEAT_OK"));
        });
        // Three days late at one run an hour is about 72 missed times, yet they give a single
        // request and the next run is the coming full hour.
        const ScheduledTask hourly = addTask(QStringLiteral("Hourly"), QStringLiteral("@hourly"), m_now.addDays(-3));
        tick();
        QCOMPARE(m_provider->requestCount(), 1);
        QCOMPARE(stored(hourly.id).nextRunAt, std::optional<QDateTime>(at(11)));
        QCOMPARE(stored(hourly.id).lastRunAt, std::optional<QDateTime>(m_now));

        // Asleep for eight hours: each due task runs once at the first tick after waking.
        const ScheduledTask daily = addTask(QStringLiteral("Daily"), QStringLiteral("0 12 * * *"), at(12));
        m_now = at(18, 30);
        tick();
        // One request from before plus one for each of the two due tasks.
        QCOMPARE(m_provider->requestCount(), 3);
        QCOMPARE(stored(hourly.id).nextRunAt, std::optional<QDateTime>(at(19)));
        QCOMPARE(stored(daily.id).nextRunAt, std::optional<QDateTime>(at(12, 0, kMonday.addDays(1))));
        // The clock has not moved, but both next run times have, so nothing is due any more.
        tick();
        QCOMPARE(m_provider->requestCount(), 3);
        QVERIFY(m_notices.isEmpty());
    }

    void invalidScheduleRunsOnceAndHeartbeatPromptIsRead()
    {
        m_provider->setResponder([](const test::ScriptedRequest &, int) {
            return test::ScriptedReply::text(QStringLiteral("HEARTBEAT_OK"));
        });
        // 31 February never comes, so the schedule has no next time. The task runs once on the due
        // time set here, ends up with no next run and is never due again.
        const ScheduledTask never = addTask(QStringLiteral("Never"), QStringLiteral("0 9 31 2 *"), m_now.addSecs(-5));
        // The prompt is a placeholder, for which the request must carry the text of
        // Playbooks::heartbeatPrompt().
        const ScheduledTask beat = addTask(QStringLiteral("My beat"), QStringLiteral("@daily"), m_now.addSecs(-4),
            QString::fromLatin1(ScheduledTask::heartbeatExpression));
        tick();

        QCOMPARE(m_provider->requestCount(), 2);
        QVERIFY(!stored(never.id).nextRunAt);
        QVERIFY(stored(never.id).lastRunAt);
        // Second in the list because it fell due one second after the other task.
        QCOMPARE(m_provider->requests().at(1).lastText(), Playbooks::heartbeatPrompt());
        QCOMPARE(TaskRunStore(m_db).fetchRecentRuns(10).first().label, QStringLiteral("My beat"));
        m_now = m_now.addDays(400);
        tick();
        // Of the two tasks only the daily one still has a next run time, so 400 days later there
        // is just one more request.
        QCOMPARE(m_provider->requestCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TstTaskSchedulerTicks)
#include "tst_TaskSchedulerTicks.moc"
