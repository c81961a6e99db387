/*
 * Drives the view model of the automation pane without a window, over a scheduler with its own
 * task store. Changes go in through the view model, and the tests then check both its getters and
 * what reached the store or the shared settings, so a value merely held in memory would not pass.
 * Failures are forced by hiding the task table, and must appear both in the error text and in the
 * log. Each test builds a new fixture before its view model, as the view model takes a plain
 * pointer to the scheduler.
 */
#include "app/NotificationCenter.h"
#include "automation/Playbooks.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "settings/AutomationSettingsViewModel.h"
#include "support/ScheduleFixture.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Flushes first so that lines just logged are included. It counts lines and not occurrences, among
// the latest 100000 at most. Callers expect exactly 1, so a needle must be a message that no other
// test in the run causes.
int logLinesContaining(const QString &needle)
{
    DiagnosticLogger::flush();
    int count = 0;
    for (const QString &line : DiagnosticLogger::recentLines(100000))
        count += line.contains(needle) ? 1 : 0;
    return count;
}

// -1 stores nothing.
void storeHours(int start, int end)
{
    // Zero is midnight, a real hour, so only negative numbers are skipped.
    if (start >= 0)
        UserSettings::instance().setValue(SettingsKeys::activeHoursStart, start);
    if (end >= 0)
        UserSettings::instance().setValue(SettingsKeys::activeHoursEnd, end);
}

} // namespace

class TestAutomationSettingsViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createTheHeartbeatThenSwitchIt()
    {
        ScheduleFixture f;
        AutomationSettingsViewModel vm(f.scheduler.get());
        QVERIFY(!vm.hasHeartbeat());
        QSignalSpy tasks(&vm, &AutomationSettingsViewModel::tasksChanged);
        vm.createHeartbeatTask();
        // How often the signal comes is left open; it only has to be announced.
        QVERIFY(tasks.size() >= 1);
        QVERIFY(vm.hasHeartbeat());
        QVERIFY(!vm.heartbeatEnabled());
        // Taking the first relies on the new task being the only one. The count of 0 below agrees,
        // since the heartbeat itself is left out of it.
        const ScheduledTask stored = f.scheduler->store().all().first();
        QCOMPARE(stored.name, QStringLiteral("Heartbeat"));
        QCOMPARE(stored.prompt, QStringLiteral("@heartbeat"));
        QCOMPARE(stored.cronExpression, QStringLiteral("@heartbeat"));
        // The next run is worked out at creation, although the task starts switched off.
        QVERIFY(stored.nextRunAt.has_value());
        QVERIFY(!stored.lastRunAt.has_value());
        QCOMPARE(vm.scheduledTaskCountText(), QStringLiteral("0 tasks configured"));

        vm.toggleHeartbeat();
        QVERIFY(vm.heartbeatEnabled());
        // Read back from the store, to show that the switch was saved and not only shown.
        QVERIFY(f.stored(stored.id)->enabled);
        vm.toggleHeartbeat();
        QVERIFY(!vm.heartbeatEnabled());
        QVERIFY(vm.heartbeatError().isEmpty());
    }

    // Only the exact expression makes the heartbeat; the first of two is the one switched.
    void heartbeatMatching_data()
    {
        // heartbeatAt is an index into expressions. count is what remains as ordinary tasks: a
        // near miss such as "@Heartbeat" counts as one, while two exact heartbeats are both left
        // out, which gives 0.
        QTest::addColumn<QStringList>("expressions");
        QTest::addColumn<int>("heartbeatAt"); // -1: none
        QTest::addColumn<int>("count");
        QTest::newRow("trailing blank") << QStringList {"@heartbeat "} << -1 << 1;
        QTest::newRow("letter case") << QStringList {"@Heartbeat", "@daily"} << -1 << 2;
        QTest::newRow("exact") << QStringList {"@daily", "@heartbeat"} << 1 << 1;
        QTest::newRow("two heartbeats") << QStringList {"@heartbeat", "@heartbeat"} << 0 << 0;
    }
    void heartbeatMatching()
    {
        QFETCH(QStringList, expressions);
        QFETCH(int, heartbeatAt);
        QFETCH(int, count);
        ScheduleFixture f;
        QList<ScheduledTask> stored;
        // The tasks are named "Task 0", "Task 1" and so on, so a match cannot come from the name.
        // All start switched off, so that after the toggle the one that is on is the one that was
        // switched.
        for (const QString &expression : expressions)
            stored.append(f.store(QStringLiteral("Task ") + QString::number(stored.size()), expression, false));
        AutomationSettingsViewModel vm(f.scheduler.get());
        QCOMPARE(vm.hasHeartbeat(), heartbeatAt >= 0);
        QCOMPARE(vm.scheduledTaskCount(), count);
        // The rows without a heartbeat end here, as there is no task to dereference or switch.
        if (heartbeatAt < 0)
            return;
        QCOMPARE(vm.heartbeatTask()->id, stored.at(heartbeatAt).id);
        vm.toggleHeartbeat();
        // With two heartbeats, index 0 must be on and index 1 must still be off.
        for (int i = 0; i < stored.size(); ++i)
            QCOMPARE(f.stored(stored.at(i).id)->enabled, i == heartbeatAt);
    }

    void countText_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<QString>("text");
        // Only 1 takes the singular; 0 reads as a plural.
        QTest::newRow("0") << 0 << "0 tasks configured";
        QTest::newRow("1") << 1 << "1 task configured";
        QTest::newRow("12") << 12 << "12 tasks configured";
    }
    void countText()
    {
        QFETCH(int, tasks);
        QFETCH(QString, text);
        ScheduleFixture f;
        // Stored on top of the counted tasks in each row, to show that it is left out: the last
        // row stores 13 tasks and must read 12.
        f.store(QStringLiteral("Heartbeat"), QStringLiteral("@heartbeat"), false);
        for (int i = 0; i < tasks; ++i)
            f.store(QStringLiteral("Task %1").arg(i), QStringLiteral("@daily"));
        AutomationSettingsViewModel vm(f.scheduler.get());
        QCOMPARE(vm.scheduledTaskCountText(), text);
    }

    void toggleFailureShowsUntilTheNextSuccess()
    {
        ScheduleFixture f;
        const ScheduledTask heartbeat = f.store(QStringLiteral("Heartbeat"), QStringLiteral("@heartbeat"), false);
        AutomationSettingsViewModel vm(f.scheduler.get());
        // Hidden only once the view model is made, so that the failure comes from the toggle and
        // not from loading.
        f.hideTaskTable();
        vm.toggleHeartbeat();
        // Only the start is compared, because the rest depends on the error underneath.
        QVERIFY2(vm.heartbeatError().startsWith(QStringLiteral("Failed to toggle: ")), qPrintable(vm.heartbeatError()));
        // A write that failed must not leave the switch showing on.
        QVERIFY(!vm.heartbeatEnabled());
        QCOMPARE(logLinesContaining(QStringLiteral("[AutomationSettingsView] Failed to toggle: ")), 1);
        f.restoreTaskTable();
        // The failed attempt changed nothing, so this one again goes from off to on, and its
        // success clears the error.
        vm.toggleHeartbeat();
        QVERIFY(vm.heartbeatError().isEmpty());
        QVERIFY(vm.heartbeatEnabled());
        QVERIFY(f.stored(heartbeat.id)->enabled);
    }

    void failedCreationShowsAndLogs()
    {
        ScheduleFixture f;
        AutomationSettingsViewModel vm(f.scheduler.get());
        f.hideTaskTable();
        vm.createHeartbeatTask();
        // A heartbeat that could not be stored must not be shown as if it existed.
        QVERIFY(!vm.hasHeartbeat());
        QVERIFY2(vm.heartbeatError().startsWith(QStringLiteral("Failed to create the heartbeat task: ")),
            qPrintable(vm.heartbeatError()));
        QCOMPARE(logLinesContaining(QStringLiteral("Failed to create the heartbeat task: ")), 1);
    }

    void interval()
    {
        ScheduleFixture f;
        AutomationSettingsViewModel vm(f.scheduler.get());
        // Nothing is stored yet, so this is the default of 30 minutes, the choice at index 1.
        QCOMPARE(vm.intervalMinutes(), 30);
        QCOMPARE(vm.intervalIndex(), 1);
        // Written past the view model, whose getters must still follow. 45 is not among the
        // choices.
        UserSettings::instance().setValue(SettingsKeys::heartbeatIntervalMinutes, 45);
        QCOMPARE(vm.intervalMinutes(), 45);
        QCOMPARE(vm.intervalIndex(), -1); // no choice marked; the stored value stays
        QCOMPARE(UserSettings::instance().integer(SettingsKeys::heartbeatIntervalMinutes, 0), 45);
        // Made after the direct write above, so the one signal it counts comes from
        // setIntervalMinutes.
        QSignalSpy changed(&vm, &AutomationSettingsViewModel::settingsChanged);
        vm.setIntervalMinutes(60);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(vm.intervalIndex(), 2);
        QCOMPARE(UserSettings::instance().integer(SettingsKeys::heartbeatIntervalMinutes, 0), 60);
    }

    // The pickers, the summary and the note agree with the scheduler's own test.
    void activeHours_data()
    {
        // A start or end of -1 means that the hour is never set. noHours is expected of both the
        // warning and the scheduler, so the two cannot drift apart.
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("shownStart");
        QTest::addColumn<int>("shownEnd");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("noHours");
        QTest::newRow("missing") << -1 << -1 << 7 << 23 << "Active 7am to 11pm" << false;
        // The two ends treat 0 differently: as a start it is midnight, as an end it reads as not
        // set and gives 23. Midnight as an end is stored as 24.
        QTest::newRow("0 stored: midnight, default end") << 0 << 0 << 0 << 23 << "Active 12am to 11pm" << false;
        QTest::newRow("To 12am stores 24") << 9 << 24 << 9 << 24 << "Active 9am to 12am" << false;
        QTest::newRow("wraps") << 22 << 6 << 22 << 6 << "Active 10pm to 6am" << false;
        QTest::newRow("equal") << 9 << 9 << 9 << 9 << "Active 9am to 9am" << true;
        // The summary names the same hour twice, as in the row above, but 0 and 24 differ as
        // numbers and span the whole day, so no warning is due.
        QTest::newRow("whole day") << 0 << 24 << 0 << 24 << "Active 12am to 12am" << false;
    }
    void activeHours()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, shownStart);
        QFETCH(int, shownEnd);
        QFETCH(QString, summary);
        QFETCH(bool, noHours);
        ScheduleFixture f;
        AutomationSettingsViewModel vm(f.scheduler.get());
        if (start >= 0)
            vm.setActiveHoursStart(start);
        if (end >= 0)
            vm.setActiveHoursEnd(end);
        if (start >= 0)
            QCOMPARE(UserSettings::instance().integer(SettingsKeys::activeHoursStart, -1), start);
        // The setting keeps the number as given even where another is shown: an end of 0 stays 0
        // here, while activeHoursEnd gives 23.
        if (end >= 0)
            QCOMPARE(UserSettings::instance().integer(SettingsKeys::activeHoursEnd, -1), end);
        QCOMPARE(vm.activeHoursStart(), shownStart);
        QCOMPARE(vm.activeHoursEnd(), shownEnd);
        QCOMPARE(vm.activeHoursSummary(), summary);
        QCOMPARE(vm.activeHoursWarning().isEmpty(), !noHours);
        // Asks the scheduler about each hour from 0 to 23. Only a total of zero matters: 9 to 9
        // gives none, while 22 to 6 has hours on both sides of midnight.
        int activeHours = 0;
        for (int hour = 0; hour < 24; ++hour)
            activeHours += TaskScheduler::isHourWithinActiveHours(hour) ? 1 : 0;
        QCOMPARE(activeHours == 0, noHours);
        storeHours(-1, -1);
    }

    void hourLabel_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << 0 << "12am";
        QTest::newRow("7") << 7 << "7am";
        QTest::newRow("11") << 11 << "11am";
        // Noon keeps its number but turns to pm, while hour 0 is the one printed as 12.
        QTest::newRow("12") << 12 << "12pm";
        QTest::newRow("13") << 13 << "1pm";
        QTest::newRow("23") << 23 << "11pm";
        QTest::newRow("24") << 24 << "12am";
        // Hours wrap by 24 in both directions: 24 reads as 0, -1 as 23 and -13 as 11. A plain C++
        // remainder keeps the minus sign, so negative hours need a further step.
        QTest::newRow("-1") << -1 << "11pm";
        QTest::newRow("-13") << -13 << "11am";
    }
    void hourLabel()
    {
        QFETCH(int, hour);
        QFETCH(QString, label);
        QCOMPARE(AutomationSettingsViewModel::hourLabel(hour), label);
    }

    void planningSwitch()
    {
        ScheduleFixture f;
        AutomationSettingsViewModel vm(f.scheduler.get());
        QVERIFY(!vm.planningEnabled());
        vm.setPlanningEnabled(true);
        // The fallback passed here is false, so true can only come from the stored value.
        QVERIFY(UserSettings::instance().boolean(SettingsKeys::agentPlanningEnabled, false));
        QVERIFY(vm.planningEnabled());
    }

    void manageTasksAndTheHeartbeatFile()
    {
        ScheduleFixture f;
        AutomationSettingsViewModel vm(f.scheduler.get());
        QObject context;
        int posted = 0;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::openScheduledTasks, &context, [&](const Notification &) { ++posted; });
        vm.manageTasks();
        // Checked at once, so the observer has to be called before manageTasks returns.
        QCOMPARE(posted, 1);

        QStringList opened;
        // Records the path instead of handing the file to another program.
        vm.setFileOpener([&](const QString &path) { opened.append(path); });
        const QString heartbeat = Playbooks::directory() + QStringLiteral("/HEARTBEAT.md");
        // The file must be missing at first, or the last check would prove nothing.
        QVERIFY(!QFileInfo::exists(heartbeat));
        vm.openHeartbeatFile();
        // Comparing the whole list also shows that the opener was called exactly once.
        QCOMPARE(opened, QStringList {heartbeat});
        QVERIFY(QFileInfo::exists(heartbeat)); // the default text, written first
    }
};

QTEST_GUILESS_MAIN(TestAutomationSettingsViewModel)
#include "tst_AutomationSettingsViewModel.moc"
