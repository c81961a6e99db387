#include "TaskSchedulerFixture.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/SessionResumer.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunStore.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"
#include "windows/ScheduledTasksViewModel.h"

#include <QTest>
#include <QTimeZone>
#include <ctime>

using namespace kestrune;

// What the scheduler does when the world under it changes: a disk that fills during a run, a
// time zone that changes between two runs of a daily task.
class TstTaskSchedulerFaults : public QObject, protected test::TaskSchedulerFixture {
    Q_OBJECT

private:
    QByteArray m_savedZone;

    static void setZone(const QByteArray &zone)
    {
        qputenv("TZ", zone);
        ::tzset();
    }

    static QDateTime wallClock(QDate day, int hour, const char *zone)
    {
        return QDateTime(day, QTime(hour, 0), QTimeZone(zone)).toUTC();
    }

    // The notices of the task's reply, not those about its schedule.
    int replyNotices() const
    {
        int count = 0;
        for (const Notice &notice : m_notices)
            count += notice.body.contains(QLatin1String("Report sent")) ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    void init()
    {
        m_savedZone = qgetenv("TZ");
        setUp();
    }
    void cleanup()
    {
        tearDown();
        if (m_savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_savedZone);
        ::tzset();
    }

    // The disk fills while the task runs: its times cannot be stored, yet it runs once for its
    // due time, the user hears of it once, and the row takes the times when space returns.
    void aRunThatCannotBeRecordedIsNotRepeated()
    {
        test::FullDisk disk(m_env->root() + QStringLiteral("/disk"), 1024);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, disk.skipReason());
        m_scheduler.reset();
        m_db = std::make_shared<AppDatabase>(disk.folder() + QStringLiteral("/kestrune.db"));
        m_scheduler = std::make_unique<TaskScheduler>(dependencies());
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("0 9 * * *"), at(9));
        m_provider->setResponder([&disk](const test::ScriptedRequest &, int) {
            disk.fill();
            return test::ScriptedReply::text(QStringLiteral("Report sent"));
        });

        for (int minute = 0; minute < 3; ++minute) {
            m_now = at(10, minute);
            tick();
        }
        QCOMPARE(m_provider->requestCount(), 1);
        QCOMPARE(replyNotices(), 1);
        QCOMPARE(m_notices.size(), 2);
        QCOMPARE(m_notices.first().body,
            QStringLiteral("Mail ran, but its schedule could not be saved (the disk is full). It will not run again "
                           "before its next time; Kestrune keeps trying to save it."));
        // Taken for its due time before it ran: the row moved on before the disk filled.
        QCOMPARE(stored(task.id).nextRunAt, std::optional(at(9, 0, kMonday.addDays(1))));
        // The windows show the times the process keeps.
        QCOMPARE(m_scheduler->tasks().first().nextRunAt, std::optional(at(9, 0, kMonday.addDays(1))));

        disk.release();
        m_now = at(10, 3);
        tick();
        QCOMPARE(m_provider->requestCount(), 1);
        QCOMPARE(stored(task.id).nextRunAt, std::optional(at(9, 0, kMonday.addDays(1))));
        QCOMPARE(stored(task.id).lastRunAt, std::optional(at(10)));
        QCOMPARE(m_notices.size(), 2);
        m_scheduler.reset();
        m_db.reset();
    }

    // The disk fills during the run and stays full across a restart: the task was taken for its
    // due time before it ran, so the next launch does not run it again.
    void aRestartOnAFullDiskDoesNotRunAgain()
    {
        test::FullDisk disk(m_env->root() + QStringLiteral("/disk"), 1024);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, disk.skipReason());
        const QString path = disk.folder() + QStringLiteral("/kestrune.db");
        m_scheduler.reset();
        m_db = std::make_shared<AppDatabase>(path);
        m_scheduler = std::make_unique<TaskScheduler>(dependencies());
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("0 9 * * *"), at(9));
        m_provider->setResponder([&disk](const test::ScriptedRequest &, int) {
            disk.fill();
            return test::ScriptedReply::text(QStringLiteral("Report sent"));
        });
        m_now = at(9);
        tick();
        QCOMPARE(m_provider->requestCount(), 1);

        // Quit and launch again, the disk still full.
        m_scheduler.reset();
        m_db.reset();
        m_db = std::make_shared<AppDatabase>(path);
        m_scheduler = std::make_unique<TaskScheduler>(dependencies());
        for (int minute = 8; minute < 12; ++minute) {
            m_now = at(9, minute);
            tick();
        }
        QCOMPARE(m_provider->requestCount(), 1);
        QCOMPARE(replyNotices(), 1);
        m_scheduler.reset();
        m_db.reset();
    }

    // The disk is full before the task's time: it cannot be taken for its due time, so it does
    // not run (a run that could not be marked could run again after a restart); the user is
    // told once, and it runs once space returns.
    void aTaskThatCannotBeTakenDoesNotRun()
    {
        test::FullDisk disk(m_env->root() + QStringLiteral("/disk"), 1024);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, disk.skipReason());
        m_scheduler.reset();
        m_db = std::make_shared<AppDatabase>(disk.folder() + QStringLiteral("/kestrune.db"));
        m_scheduler = std::make_unique<TaskScheduler>(dependencies());
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("0 9 * * *"), at(9));
        m_provider->setResponder([](const test::ScriptedRequest &, int) {
            return test::ScriptedReply::text(QStringLiteral("Report sent"));
        });
        disk.fill();
        for (int minute = 0; minute < 3; ++minute) {
            m_now = at(9, minute);
            tick();
        }
        QCOMPARE(m_provider->requestCount(), 0);
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().body,
            QStringLiteral(
                "Mail did not run: Kestrune could not note that it is running (the disk is full), and a run it "
                "cannot note could be made twice. It runs once the note can be saved."));

        disk.release();
        m_now = at(9, 3);
        tick();
        QCOMPARE(m_provider->requestCount(), 1);
        QCOMPARE(stored(task.id).nextRunAt, std::optional(at(9, 0, kMonday.addDays(1))));
        m_now = at(9, 4);
        tick();
        QCOMPARE(m_provider->requestCount(), 1);
        m_scheduler.reset();
        m_db.reset();
    }

    // Kestrune ends while a scheduled run waits for its tool (the scheduler goes with it): the
    // launch after makes the run again, once, and its notice says so. A run that ended with an
    // error is not made again, nor is a run made again that Kestrune cut short as well.
    void aRunCutShortIsMadeAgainOnce_data()
    {
        QTest::addColumn<QStringList>("launches"); // how the run of each launch ends, if one runs
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("cut short") << QStringList {"cut", "done", "none"}
                                   << QStringList {TaskScheduler::madeAgainNote(at(9)) + "Mail sent"};
        QTest::newRow("ended with an error")
            << QStringList {"error", "none"} << QStringList {"Mail failed: Invalid API key"};
        QTest::newRow("cut short twice") << QStringList {"cut", "cut", "none"}
                                         << QStringList {TaskScheduler::cutShortAgainNotice("Mail", at(9))};
    }
    void aRunCutShortIsMadeAgainOnce()
    {
        QFETCH(QStringList, launches);
        QFETCH(QStringList, notices);
        m_extraTools = {std::make_shared<test::ScriptedTool>(QStringLiteral("send_mail"), waitForRelease, true)};
        const auto tool = [this] { return static_cast<test::ScriptedTool *>(m_extraTools.first().get()); };
        QString ending;
        m_provider->setResponder([&ending](const test::ScriptedRequest &request, int) {
            if (ending == QLatin1String("error"))
                return test::ScriptedReply::failing(QStringLiteral("Invalid API key"));
            if (request.lastText() == QLatin1String("Summarise my unread mail") && ending == QLatin1String("cut"))
                return test::ScriptedReply::toolUse(QStringLiteral("send_mail"));
            return test::ScriptedReply::text(QStringLiteral("Mail sent"));
        });
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("0 9 * * *"), at(9));
        const QString path = m_db->path();
        int runs = 0;
        for (int launch = 0; launch < launches.size(); ++launch) {
            if (launch > 0) {
                m_db = std::make_shared<AppDatabase>(path);
                m_scheduler = std::make_unique<TaskScheduler>(dependencies());
            }
            m_scheduler->start();
            m_now = at(10, launch);
            ending = launches.at(launch);
            const int requests = m_provider->requestCount();
            if (ending != QLatin1String("cut")) {
                tick();
                runs += m_provider->requestCount() > requests ? 1 : 0;
                continue;
            }
            const int calls = tool()->callCount();
            QCoro::Task<void> pass = m_scheduler->tick();
            QVERIFY(test::waitUntil([&] { return tool()->callCount() == calls + 1; }));
            ++runs;
            // The process ends; what it still had under way finishes into nothing.
            m_scheduler.reset();
            m_db.reset();
            g_toolReleased = true;
            QVERIFY(test::waitUntil([&] { return pass.isReady(); }));
            g_toolReleased = false;
        }
        QCOMPARE(runs,
            launches.count(QStringLiteral("cut")) + launches.count(QStringLiteral("done"))
                + launches.count(QStringLiteral("error")));
        QCOMPARE(m_notices.size(), notices.size());
        for (qsizetype i = 0; i < notices.size(); ++i)
            QVERIFY2(m_notices.at(i).body.startsWith(notices.at(i)), qPrintable(m_notices.at(i).body));
        QCOMPARE(stored(task.id).nextRunAt, std::optional(at(9, 0, kMonday.addDays(1))));
    }

    // Kestrune killed after a daily 9:00 run asked the model: the row holds the run as taken,
    // its next run tomorrow, and the run is left running. The launch the same morning cannot
    // write when it looks (the file busy past the wait for it, as a large history's check can
    // hold it): the run is still made again, once, at a tick, and its notice says so.
    void aRunCutShortIsMadeAgainWhenTheLaunchCannotLookAtOnce()
    {
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("0 9 * * *"), at(9));
        m_now = at(9, 0).addSecs(10);
        QVERIFY(m_scheduler->store().takeRun(task.id, at(9, 0, kMonday.addDays(1))).taken);
        TaskRun cut;
        cut.label = task.name;
        cut.scheduledTaskId = task.id;
        cut.startedAt = m_now;
        TaskRunStore(m_db).insertRun(cut);
        const QString path = m_db->path();
        m_scheduler.reset();
        m_db.reset();

        m_db = std::make_shared<AppDatabase>(path);
        m_scheduler = std::make_unique<TaskScheduler>(dependencies());
        m_now = at(9, 20);
        Delay::setScale(1000.0); // the ticks are the test's own
        {
            SqliteConnection other(path, SqliteConnection::OpenMode::ReadWrite);
            other.execute(QStringLiteral("BEGIN IMMEDIATE"));
            m_scheduler->start();
            other.execute(QStringLiteral("ROLLBACK"));
        }
        SessionResumer::markStaleRuns(TaskRunStore(m_db));
        m_scheduler->reload();
        QVERIFY(m_scheduler->failedTaskIds().contains(task.id));
        m_provider->setResponder(
            [](const test::ScriptedRequest &, int) { return test::ScriptedReply::text(QStringLiteral("Mail sent")); });
        for (int minute = 21; minute < 24; ++minute) {
            m_now = at(9, minute);
            tick();
        }
        QCOMPARE(m_provider->requestCount(), 1);
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().body, TaskScheduler::madeAgainNote(at(9)) + QStringLiteral("Mail sent"));
        QCOMPARE(stored(task.id).nextRunAt, std::optional(at(9, 0, kMonday.addDays(1))));
        QVERIFY(!m_scheduler->failedTaskIds().contains(task.id));
    }

    // A daily 9:00 task made in one zone that never ran, the next launch in another: its next
    // run is worked out again there, one run for every 9:00 of the new zone since it was made.
    // A 9:00 that passed before the launch is made up at once.
    void aZoneChangeBetweenTwoLaunchesKeepsOneRunADay_data()
    {
        QTest::addColumn<QByteArray>("madeIn");
        QTest::addColumn<QString>("madeAt"); // wall time there
        QTest::addColumn<QByteArray>("launchedIn");
        QTest::addColumn<QString>("launchedAt"); // wall time there; runs are looked for until 23:00 the next day
        QTest::addColumn<QStringList>("runs"); // wall times there
        QTest::newRow("Tokyo, then London before its 9:00")
            << QByteArray("Asia/Tokyo") << "2026-06-15 08:00" << QByteArray("Europe/London") << "2026-06-15 00:30"
            << QStringList {"2026-06-15 09:00", "2026-06-16 09:00"};
        QTest::newRow("Tokyo, then London after its 9:00")
            << QByteArray("Asia/Tokyo") << "2026-06-15 08:00" << QByteArray("Europe/London") << "2026-06-15 10:00"
            << QStringList {"2026-06-15 10:00", "2026-06-16 09:00"};
        QTest::newRow("Berlin, then New York after its 9:00")
            << QByteArray("Europe/Berlin") << "2026-06-15 08:00" << QByteArray("America/New_York") << "2026-06-15 10:00"
            << QStringList {"2026-06-15 10:00", "2026-06-16 09:00"};
        QTest::newRow("New York, then London a day later")
            << QByteArray("America/New_York") << "2026-06-15 08:00" << QByteArray("Europe/London") << "2026-06-16 10:00"
            << QStringList {"2026-06-16 10:00", "2026-06-17 09:00"};
        // Tokyo's 9:00 on the day it was made came before it was made there: nothing is owed.
        QTest::newRow("London, then Tokyo the same evening")
            << QByteArray("Europe/London") << "2026-06-15 08:00" << QByteArray("Asia/Tokyo") << "2026-06-15 18:00"
            << QStringList {"2026-06-16 09:00"};
    }
    void aZoneChangeBetweenTwoLaunchesKeepsOneRunADay()
    {
        QFETCH(QByteArray, madeIn);
        QFETCH(QString, madeAt);
        QFETCH(QByteArray, launchedIn);
        QFETCH(QString, launchedAt);
        QFETCH(QStringList, runs);
        const auto wallTime = [](const QString &text, const QByteArray &zone) {
            return QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                QTime::fromString(text.mid(11), QStringLiteral("HH:mm")), QTimeZone(zone))
                .toUTC();
        };
        setZone(madeIn);
        m_now = wallTime(madeAt, madeIn);
        ScheduledTask made;
        made.name = QStringLiteral("Mail");
        made.prompt = QStringLiteral("Summarise my unread mail");
        made.cronExpression = QStringLiteral("0 9 * * *");
        made.createdAt = m_now;
        m_scheduler->saveTask(made);
        const QString path = m_db->path();

        m_scheduler.reset();
        m_db.reset();
        setZone(launchedIn);
        m_db = std::make_shared<AppDatabase>(path);
        m_now = wallTime(launchedAt, launchedIn);
        m_scheduler = std::make_unique<TaskScheduler>(dependencies());
        m_provider->setResponder([](const test::ScriptedRequest &, int) {
            return test::ScriptedReply::text(QStringLiteral("Report sent"));
        });
        const QDateTime end
            = QDateTime(m_now.toTimeZone(QTimeZone(launchedIn)).date().addDays(1), QTime(23, 0), QTimeZone(launchedIn));
        QStringList ranAt;
        for (; m_now <= end; m_now = m_now.addSecs(1800)) {
            const int before = m_provider->requestCount();
            tick();
            if (m_provider->requestCount() > before)
                ranAt.append(m_now.toTimeZone(QTimeZone(launchedIn)).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        }
        QCOMPARE(ranAt, runs);
    }

    // The clock moves under an every-minute task that has just run: back (set right, or by
    // hand), forward, or across a daylight-saving change, where the instants go on and only the
    // wall clock jumps. The task runs at the first minute after the jump, and the schedule
    // window never shows its last run ahead of now.
    void aClockThatJumpsKeepsAnEveryMinuteTaskInStep_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("ranAt");
        QTest::addColumn<qint64>("jump"); // seconds the clock moves by right after the run
        QTest::addColumn<int>("runsAtTheJump"); // an overdue run is made at the jump itself
        const QDateTime morning(kMonday, QTime(10, 0), QTimeZone::utc());
        QTest::newRow("back an hour") << QByteArray("UTC") << morning << qint64(-3600) << 0;
        QTest::newRow("back a day") << QByteArray("UTC") << morning << qint64(-86400) << 0;
        QTest::newRow("forward an hour") << QByteArray("UTC") << morning << qint64(3600) << 1;
        // Berlin's clocks go back from 3:00 to 2:00 on 25 October 2026 and forward from 2:00 to
        // 3:00 on 29 March 2026, both at 01:00 UTC.
        const QDateTime autumn(QDate(2026, 10, 25), QTime(0, 59), QTimeZone::utc());
        const QDateTime spring(QDate(2026, 3, 29), QTime(0, 59), QTimeZone::utc());
        QTest::newRow("daylight saving ends") << QByteArray("Europe/Berlin") << autumn << qint64(0) << 0;
        QTest::newRow("daylight saving begins") << QByteArray("Europe/Berlin") << spring << qint64(0) << 0;
        QTest::newRow("back an hour over daylight saving's end")
            << QByteArray("Europe/Berlin") << autumn.addSecs(1860) << qint64(-3600) << 0;
        QTest::newRow("forward an hour over daylight saving's start")
            << QByteArray("Europe/Berlin") << spring.addSecs(-1800) << qint64(3600) << 1;
    }
    void aClockThatJumpsKeepsAnEveryMinuteTaskInStep()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, ranAt);
        QFETCH(qint64, jump);
        QFETCH(int, runsAtTheJump);
        setZone(zone);
        UserSettings::instance().setValue(SettingsKeys::activeHoursStart, 0);
        UserSettings::instance().setValue(SettingsKeys::activeHoursEnd, 24);
        m_provider->setResponder(
            [](const test::ScriptedRequest &, int) { return test::ScriptedReply::text(QStringLiteral("Tidied")); });
        m_now = ranAt;
        const ScheduledTask task = addTask(QStringLiteral("Tidy"), QStringLiteral("* * * * *"), ranAt);
        tick();
        QCOMPARE(m_provider->requestCount(), 1);

        m_now = ranAt.addSecs(jump + 30);
        tick();
        QCOMPARE(m_provider->requestCount(), 1 + runsAtTheJump);
        const std::optional<QDateTime> next = stored(task.id).nextRunAt;
        QVERIFY(next);
        QVERIFY2(*next > m_now && m_now.secsTo(*next) <= 60, qPrintable(next->toString(Qt::ISODateWithMs)));
        ScheduledTasksViewModel window(m_scheduler.get());
        const QModelIndex row = window.rowModel()->index(0);
        const QDateTime lastShown = row.data(ScheduledTaskRowModel::LastRunAtRole).toDateTime();
        const QString last = window.lastRunText(lastShown, m_now);
        QVERIFY2(last == QLatin1String("Last: just now") || last.endsWith(QLatin1String(" ago")), qPrintable(last));
        QCOMPARE(window.nextRunText(row.data(ScheduledTaskRowModel::NextRunAtRole).toDateTime(), m_now),
            QStringLiteral("Next: in under a minute"));

        m_now = *next;
        tick();
        QCOMPARE(m_provider->requestCount(), 2 + runsAtTheJump);
        QCOMPARE(stored(task.id).lastRunAt, std::optional(m_now));
    }

    // The wall clock set back right after a daily task, an every-minute task and the heartbeat
    // (every 5 minutes) ran at 10:00. Set back a little (30 minutes), as cron does: the daily task
    // does not run again at the 10:00 that comes round again, while the every-minute task and the
    // heartbeat go on at their pace. Set back a lot (3 hours or more), the clock was wrong and is
    // put right: every schedule is worked out again from now, so the daily task runs at the next
    // 10:00 the clock shows, once. Either way the every-minute task and the heartbeat never fall
    // silent, and the next day's 10:00 runs the daily task once.
    void aClockSetBackRepeatsNoFixedTime_data()
    {
        QTest::addColumn<qint64>("back"); // seconds
        QTest::addColumn<int>("dailyRunsAtTheRepeatedTen");
        QTest::newRow("30 minutes") << qint64(30 * 60) << 0;
        QTest::newRow("exactly 3 hours") << qint64(3 * 3600) << 1;
        QTest::newRow("5 hours") << qint64(5 * 3600) << 1;
    }
    void aClockSetBackRepeatsNoFixedTime()
    {
        QFETCH(qint64, back);
        QFETCH(int, dailyRunsAtTheRepeatedTen);
        setZone("UTC");
        UserSettings::instance().setValue(SettingsKeys::activeHoursStart, 0);
        UserSettings::instance().setValue(SettingsKeys::activeHoursEnd, 24);
        constexpr qint64 beatMinutes = 5;
        UserSettings::instance().setValue(SettingsKeys::heartbeatIntervalMinutes, beatMinutes);
        QHash<QString, int> runs;
        m_provider->setResponder([&runs](const test::ScriptedRequest &request, int) {
            ++runs[request.lastText()];
            return test::ScriptedReply::text(QStringLiteral("Done"));
        });
        const QString dailyPrompt = QStringLiteral("Daily report");
        const QString minutePrompt = QStringLiteral("Tidy");
        const QDateTime ten(kMonday, QTime(10, 0), QTimeZone::utc());
        m_now = ten;
        const ScheduledTask daily = addTask(QStringLiteral("Report"), QStringLiteral("0 10 * * *"), ten, dailyPrompt);
        const ScheduledTask minute = addTask(QStringLiteral("Tidy"), QStringLiteral("* * * * *"), ten, minutePrompt);
        const QString heartbeat = QString::fromLatin1(ScheduledTask::heartbeatExpression);
        addTask(QStringLiteral("Heartbeat"), heartbeat, ten, heartbeat);
        const auto beats
            = [&] { return m_provider->requestCount() - runs.value(dailyPrompt) - runs.value(minutePrompt); };
        tick();
        QCOMPARE(runs.value(dailyPrompt), 1);
        QCOMPARE(runs.value(minutePrompt), 1);
        QCOMPARE(beats(), 1);

        // Ticks from the moment the clock went back to just past the 10:00 that comes round
        // again, some thirty of them: the every-minute task is due at each.
        // The tick at the step itself finds the every-minute task's next run a minute ahead.
        const qint64 apart = back / 30;
        m_now = ten.addSecs(-back);
        tick();
        QCOMPARE(runs.value(minutePrompt), 1);
        QDateTime lastBeat = m_now;
        m_now = m_now.addSecs(apart);
        int ticks = 0;
        while (m_now < ten.addSecs(apart + 90)) {
            const int beatsBefore = beats();
            tick();
            ++ticks;
            QVERIFY2(runs.value(minutePrompt) == 1 + ticks,
                qPrintable(QStringLiteral("the every-minute task fell silent at %1").arg(m_now.toString(Qt::ISODate))));
            if (beats() > beatsBefore)
                lastBeat = m_now;
            QVERIFY2(lastBeat.secsTo(m_now) <= beatMinutes * 60 + apart,
                qPrintable(QStringLiteral("the heartbeat fell silent at %1").arg(m_now.toString(Qt::ISODate))));
            m_now = m_now.addSecs(apart);
        }
        QCOMPARE(runs.value(dailyPrompt), 1 + dailyRunsAtTheRepeatedTen);
        QCOMPARE(stored(daily.id).nextRunAt, std::optional(ten.addDays(1)));

        m_now = ten.addDays(1).addSecs(30);
        tick();
        QCOMPARE(runs.value(dailyPrompt), 2 + dailyRunsAtTheRepeatedTen);
        QCOMPARE(stored(minute.id).lastRunAt, std::optional(m_now));
    }

    // A daily task run at 9 in Berlin, its owner then in New York: one run on the next day, at
    // 9 there, not one at Berlin's 9 (3 in the morning, held to 7 by the active hours) and
    // another at 9.
    void aZoneChangeKeepsOneRunADay()
    {
        setZone("Europe/Berlin");
        m_now = wallClock(kMonday, 9, "Europe/Berlin");
        const ScheduledTask task = addTask(QStringLiteral("Mail"), QStringLiteral("0 9 * * *"), m_now);
        m_provider->setResponder([](const test::ScriptedRequest &, int) {
            return test::ScriptedReply::text(QStringLiteral("Report sent"));
        });
        tick();
        QCOMPARE(m_provider->requestCount(), 1);

        setZone("America/New_York");
        QList<QDateTime> runs;
        const QDate tuesday = kMonday.addDays(1);
        for (QDateTime t = wallClock(kMonday, 12, "America/New_York"); t <= wallClock(tuesday, 23, "America/New_York");
             t = t.addSecs(1800)) {
            m_now = t;
            const int before = m_provider->requestCount();
            tick();
            if (m_provider->requestCount() > before)
                runs.append(t);
        }
        QCOMPARE(runs, QList<QDateTime> {wallClock(tuesday, 9, "America/New_York")});
        QCOMPARE(stored(task.id).nextRunAt, std::optional(wallClock(tuesday.addDays(1), 9, "America/New_York")));
    }
};

QTEST_GUILESS_MAIN(TstTaskSchedulerFaults)
#include "tst_TaskSchedulerFaults.moc"
