/*
 * Checks the view model behind the list of scheduled tasks against a real scheduler and its store,
 * without a view. A test acts through the view model, the scheduler or the agent's tool, then
 * compares the row model's roles, the counts and the texts with the task as stored. Failures are
 * forced by dropping the task table and then looked for in the diagnostic log. The active hours
 * come from the shared user settings, so tests that depend on them store them first or count on
 * the defaults.
 */
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "windows/ScheduledTasksViewModel.h"

#include "support/ScheduleFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Counts lines, not hits: a line with the text twice counts once. flush() comes first so that
// lines still waiting to be written are seen. The callers expect exactly 1, so the text they pass
// must be narrow enough not to match lines logged by other tests.
int logLinesContaining(const QString &needle)
{
    DiagnosticLogger::flush();
    int count = 0;
    for (const QString &line : DiagnosticLogger::recentLines(100000))
        count += line.contains(needle) ? 1 : 0;
    return count;
}

// The form in which the view model takes and returns ids. QUuid puts braces around the text by
// default, and with them the comparison with deletingTaskId() would fail.
QString idOf(const ScheduledTask &task)
{
    return task.id.toString(QUuid::WithoutBraces);
}

// Keeps the order of visibleTasks(), so a comparison checks the order along with the names.
QStringList listedNames(const ScheduledTasksViewModel &vm)
{
    QStringList names;
    for (const ScheduledTask &task : vm.visibleTasks())
        names.append(task.name);
    return names;
}

// Asks the model afresh on each call, the way a view does, so the same call before and after a
// change shows whether the row followed.
QVariant role(ScheduledTasksViewModel &vm, int row, ScheduledTaskRowModel::Role which)
{
    return vm.rowModel()->data(vm.rowModel()->index(row), which);
}

// -1 stores nothing.
void storeHours(int start, int end)
{
    UserSettings &settings = UserSettings::instance();
    // 0 is stored, since midnight is an hour like the others. The two settings are independent:
    // storeHours(-1, 24) changes the end alone.
    if (start >= 0)
        settings.setValue(SettingsKeys::activeHoursStart, start);
    if (end >= 0)
        settings.setValue(SettingsKeys::activeHoursEnd, end);
}

} // namespace

class TestScheduledTasksViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void heartbeatIsNeverListed()
    {
        ScheduleFixture f;
        f.scheduler->store().ensureHeartbeatTask(f.scheduler->now());
        f.scheduler->reload();
        ScheduledTasksViewModel vm(f.scheduler.get());
        // Watches the model for the rest of the test and turns a breach of the model rules, such
        // as a row added without its signals, into a test failure. Declared after the view model,
        // so it is gone before the model it watches.
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Proves that the heartbeat is really there: the zero counts below come from hiding it,
        // not from an empty scheduler.
        QCOMPARE(f.scheduler->tasks().size(), 1);
        QCOMPARE(vm.taskCount(), 0);
        QCOMPARE(vm.taskCountText(), QStringLiteral("0 tasks"));
        QCOMPARE(vm.rowModel()->rowCount(), 0);

        // The name plays no part: only the expression hides a task.
        QSignalSpy counts(&vm, &ScheduledTasksViewModel::countsChanged);
        f.create(QStringLiteral("@heartbeat"), QStringLiteral("@daily"));
        f.create(QStringLiteral("Pulse"), QStringLiteral("@heartbeat"));
        // Two tasks were created and one is listed: the one merely named @heartbeat stays, and
        // "Pulse", whose expression is @heartbeat, is hidden.
        QCOMPARE(listedNames(vm), QStringList {QStringLiteral("@heartbeat")});
        QCOMPARE(vm.taskCountText(), QStringLiteral("1 task"));
        QCOMPARE(vm.activeCountText(), QStringLiteral("1 active"));
        // At least one, as the number of signals for two new tasks is left open.
        QVERIFY(counts.size() >= 1);
    }

    void countsAndCreationOrder()
    {
        ScheduleFixture f;
        // Made before the tasks, so the rows have to arrive through the scheduler's changes and
        // not through a first load.
        ScheduledTasksViewModel vm(f.scheduler.get());
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.create(QStringLiteral("Morning inbox"), QStringLiteral("0 9 * * *"));
        f.create(QStringLiteral("Backup"), QStringLiteral("@daily"));
        QCOMPARE(vm.taskCountText(), QStringLiteral("2 tasks"));
        f.create(QStringLiteral("Archive"), QStringLiteral("@weekly"), false);
        // Sorted by name the list would be exactly the reverse, so this can only pass in creation
        // order.
        QCOMPARE(listedNames(vm),
            (QStringList {QStringLiteral("Morning inbox"), QStringLiteral("Backup"), QStringLiteral("Archive")}));
        QCOMPARE(vm.taskCountText(), QStringLiteral("3 tasks"));
        // "Archive" was created switched off: it counts among the 3 tasks but not among the active
        // ones.
        QCOMPARE(vm.activeCountText(), QStringLiteral("2 active"));
        // Only the last row goes without a divider below it.
        QCOMPARE(role(vm, 0, ScheduledTaskRowModel::IsLastRole).toBool(), false);
        QCOMPARE(role(vm, 2, ScheduledTaskRowModel::IsLastRole).toBool(), true);
        QCOMPARE(role(vm, 0, ScheduledTaskRowModel::ScheduleRole).toString(), QStringLiteral("Daily at 9:00 AM"));
        QCOMPARE(role(vm, 2, ScheduledTaskRowModel::StatusRole).toString(), QStringLiteral("paused"));
    }

    // The first that applies: running, failed, paused, enabled.
    void statusPriority()
    {
        ScheduleFixture f;
        ScheduledTasksViewModel vm(f.scheduler.get());
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const ScheduledTask runner = f.create(QStringLiteral("Runner"), QStringLiteral("@hourly"));
        const ScheduledTask paused = f.create(QStringLiteral("Paused"), QStringLiteral("@hourly"));
        const ScheduledTask fine = f.create(QStringLiteral("Fine"), QStringLiteral("@hourly"));
        // Marks row 0 as failed while it stays enabled, so "failed" has to win over "enabled".
        f.failRun(runner);
        // Failed while it ran, paused since: a paused task is never taken for a run.
        f.failRun(*f.stored(paused.id));
        // Goes straight to the scheduler, so no question comes between.
        f.scheduler->toggleTask(paused.id);
        QVERIFY(f.scheduler->failedTaskIds().contains(runner.id));
        QCOMPARE(role(vm, 0, ScheduledTaskRowModel::StatusRole).toString(), QStringLiteral("failed"));
        QCOMPARE(role(vm, 1, ScheduledTaskRowModel::StatusRole).toString(), QStringLiteral("failed"));
        QCOMPARE(role(vm, 1, ScheduledTaskRowModel::EnabledRole).toBool(), false); // the run line says "Paused"
        QCOMPARE(role(vm, 2, ScheduledTaskRowModel::StatusRole).toString(), QStringLiteral("enabled"));

        // Keeps a run going until release(), so that "running" can be read in between. The task is
        // read from the store again because runner is a copy from before the failed run.
        QVERIFY(f.holdRun(*f.stored(runner.id)));
        QCOMPARE(role(vm, 0, ScheduledTaskRowModel::StatusRole).toString(), QStringLiteral("running"));
        QCOMPARE(role(vm, 0, ScheduledTaskRowModel::RunningRole).toBool(), true);
        QVERIFY(f.release());
        // Not "failed" again: the run that ended well has cleared the earlier failure.
        QCOMPARE(role(vm, 0, ScheduledTaskRowModel::StatusRole).toString(), QStringLiteral("enabled"));
        Q_UNUSED(fine);
    }

    void formatHour_data()
    {
        // The values of a row must have exactly the type of their column, hence qint64(0) where a
        // plain 0 would be an int.
        QTest::addColumn<qint64>("hour");
        QTest::addColumn<QString>("text");
        QTest::newRow("midnight") << qint64(0) << "12:00 AM";
        QTest::newRow("7") << qint64(7) << "7:00 AM";
        QTest::newRow("11") << qint64(11) << "11:00 AM";
        QTest::newRow("noon") << qint64(12) << "12:00 PM";
        QTest::newRow("13") << qint64(13) << "1:00 PM";
        QTest::newRow("23") << qint64(23) << "11:00 PM";
        // Hours beyond the day wrap round: 24 becomes 0, and -1 becomes 23.
        QTest::newRow("24 is midnight") << qint64(24) << "12:00 AM";
        QTest::newRow("-1") << qint64(-1) << "11:00 PM";
    }
    void formatHour()
    {
        QFETCH(qint64, hour);
        QFETCH(QString, text);
        QCOMPARE(ScheduledTasksViewModel::formatHour(hour), text);
    }

    // The header and the outside-hours mark follow the scheduler's own test.
    void activeHours_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QList<int>>("outsideAt"); // "hour:minute" as hour*100+minute
        QTest::addColumn<QList<int>>("insideAt");
        const int none = -1;
        // The start belongs to the hours and the end does not: 7:00 and 22:59 are inside, 6:59 and
        // 23:00 outside.
        QTest::newRow("defaults") << none << none << "Active 7:00 AM\u201311:00 PM" << QList<int> {659, 2300}
                                  << QList<int> {700, 2259};
        // Zero is read differently on the two sides. As a start it is midnight; as an end it gives
        // the default 23, so 0:00 is inside and 23:00 outside.
        QTest::newRow("0 stored: midnight to the default end")
            << int(0) << int(0) << "Active 12:00 AM\u201311:00 PM" << QList<int> {2300} << QList<int> {0, 700};
        QTest::newRow("9 to 17") << int(9) << int(17) << "Active 9:00 AM\u20135:00 PM" << QList<int> {1700, 859}
                                 << QList<int> {1659, 900};
        // With the start after the end, the hours run over midnight: inside is from 22:00 on or
        // before 6:00, so 5:59 is in and 6:00 out.
        QTest::newRow("22 to 6 wraps") << int(22) << int(6) << "Active 10:00 PM\u20136:00 AM"
                                       << QList<int> {600, 1200, 2159} << QList<int> {2200, 0, 559};
        // Equal hours mean an empty span, not a full day: even 9:00 is outside. With nothing
        // inside, the second loop has no times to check.
        QTest::newRow("equal: no hours") << int(9) << int(9) << "Active 9:00 AM\u20139:00 AM" << QList<int> {900, 1500}
                                         << QList<int> {};
    }
    void activeHours()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, header);
        QFETCH(QList<int>, outsideAt);
        QFETCH(QList<int>, insideAt);
        ScheduleFixture f;
        // Rows with -1 count on the default hours being in force here, even after rows that stored
        // others.
        storeHours(start, end);
        ScheduledTasksViewModel vm(f.scheduler.get());
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(vm.activeHoursText(), header);
        // The expected note is made from the header: "Active 9:00 AM–5:00 PM" becomes "Tasks run
        // from 9:00 AM up to 5:00 PM". It works on a copy because replace() changes the string in
        // place.
        QCOMPARE(vm.activeHoursNote(),
            QString(header)
                .replace(QStringLiteral("Active "), QStringLiteral("Tasks run from "))
                .replace(QChar(0x2013), QStringLiteral(" up to ")));
        const QDate day(2026, 6, 15);
        // 659 is taken apart as 659 / 100 = 6 and 659 % 100 = 59, so 6:59. The test is static and
        // gets only the time; the hours it goes by are the stored ones.
        for (int at : outsideAt)
            QVERIFY2(ScheduledTasksViewModel::isOutsideActiveHours(QDateTime(day, QTime(at / 100, at % 100))),
                qPrintable(QString::number(at)));
        for (int at : insideAt)
            QVERIFY2(!ScheduledTasksViewModel::isOutsideActiveHours(QDateTime(day, QTime(at / 100, at % 100))),
                qPrintable(QString::number(at)));
        // A task without a next run has no time that could fall outside, so it gets no mark.
        QVERIFY(!ScheduledTasksViewModel::isOutsideActiveHours(std::nullopt));
    }

    // The run line: a next run already past says when it comes in words (at the next tick inside
    // the active hours), and a last run later than now (the clock went back) is never ahead.
    void runLineTexts_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("nowAt"); // hour*100+minute on Monday
        QTest::addColumn<int>("nextAt"); // minutes from now
        QTest::addColumn<QString>("next");
        const int none = -1;
        const int twoDays = 2 * 24 * 60;
        // At 23:30 the default hours have ended, so an overdue task waits for 7:00 the next
        // morning, however late it already is.
        QTest::newRow("overdue late in the evening")
            << none << none << 2330 << -twoDays << "Next: when active hours begin at 7:00 AM";
        // At 6:30 the hours of 9 to 17 are still to come, so the text names 9:00 of the same day.
        QTest::newRow("overdue before the hours")
            << int(9) << int(17) << 630 << -5 << "Next: when active hours begin at 9:00 AM";
        QTest::newRow("overdue within the hours") << none << none << 1000 << -twoDays << "Next: due now";
        // Equal hours leave no time at which the overdue task could run, so the text says so and
        // promises no hour.
        QTest::newRow("overdue, no hours at all")
            << int(9) << int(9) << 1000 << -60 << "Next: none \u2014 active hours are empty";
        // 450 minutes are seven and a half hours, cut down to 7 and not rounded up. A run still
        // ahead is counted from now, although 23:30 itself is outside the hours.
        QTest::newRow("ahead, outside the hours") << none << none << 2330 << 450 << "Next: in 7 hr";
    }
    void runLineTexts()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, nowAt);
        QFETCH(int, nextAt);
        QFETCH(QString, next);
        ScheduleFixture f;
        storeHours(start, end);
        ScheduledTasksViewModel vm(f.scheduler.get());
        // The time is passed in, so the texts do not depend on the clock of the machine running
        // the test.
        const QDateTime now(QDate(2026, 6, 15), QTime(nowAt / 100, nowAt % 100));
        QCOMPARE(vm.nextRunText(now.addSecs(qint64(nextAt) * 60), now), next);
        // An invalid time, for a task with no next run, gives no text at all.
        QCOMPARE(vm.nextRunText(QDateTime(), now), QString());
        QCOMPARE(vm.lastRunText(now.addSecs(-7200), now), QStringLiteral("Last: 2 hr ago"));
        // 3420 seconds are 57 minutes in the future, which reads as "just now" and not as a time
        // ahead.
        QCOMPARE(vm.lastRunText(now.addSecs(3420), now), QStringLiteral("Last: just now"));
    }

    // A change of the settings redraws the header and the marks at once.
    void settingsChangeRedraws()
    {
        ScheduleFixture f;
        ScheduledTasksViewModel vm(f.scheduler.get());
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.create(QStringLiteral("Late"), QStringLiteral("30 23 * * *"));
        QCOMPARE(role(vm, 0, ScheduledTaskRowModel::OutsideActiveHoursRole).toBool(), true);
        // Created after the task, so it counts only what the stored setting sets off.
        QSignalSpy hours(&vm, &ScheduledTasksViewModel::activeHoursChanged);
        // Moves the end from 23 to midnight. 23:30 is then inside the hours, and the mark must go
        // although the task itself has not changed.
        storeHours(-1, 24);
        QCOMPARE(hours.size(), 1);
        QCOMPARE(vm.activeHoursText(), QStringLiteral("Active 7:00 AM\u201312:00 AM"));
        QCOMPARE(role(vm, 0, ScheduledTaskRowModel::OutsideActiveHoursRole).toBool(), false);
    }

    void switchOffConfirmsSwitchOnAtOnce()
    {
        ScheduleFixture f;
        ScheduledTasksViewModel vm(f.scheduler.get());
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const ScheduledTask task = f.create(QStringLiteral("Inbox"), QStringLiteral("0 9 * * *"));

        // Turning off only remembers the task and opens the question. The store and the row stay
        // as they are until confirmDisable().
        vm.setTaskEnabled(idOf(task), false);
        QVERIFY(vm.showDisableConfirm());
        QCOMPARE(vm.disableTitle(), QStringLiteral("Disable Inbox?"));
        QVERIFY(f.stored(task.id)->enabled);
        vm.cancelDisable();
        QVERIFY(!vm.showDisableConfirm());
        // With no task waiting for an answer the title falls back to a general one.
        QCOMPARE(vm.disableTitle(), QStringLiteral("Disable task?"));
        QVERIFY(f.stored(task.id)->enabled);
        QVERIFY(role(vm, 0, ScheduledTaskRowModel::EnabledRole).toBool());

        vm.setTaskEnabled(idOf(task), false);
        vm.confirmDisable();
        QVERIFY(!vm.showDisableConfirm());
        QVERIFY(vm.pendingDisableId().isEmpty());
        QVERIFY(!f.stored(task.id)->enabled);
        QVERIFY(!role(vm, 0, ScheduledTaskRowModel::EnabledRole).toBool());
        QCOMPARE(vm.activeCountText(), QStringLiteral("0 active"));

        vm.setTaskEnabled(idOf(task), true);
        QVERIFY(!vm.showDisableConfirm());
        QVERIFY(f.stored(task.id)->enabled);
        // Turning a task on must give it a next run as well, not just set the flag.
        QVERIFY(f.stored(task.id)->nextRunAt.has_value());
    }

    void disableInstead_data()
    {
        QTest::addColumn<bool>("enabledBefore");
        QTest::newRow("enabled: disabled and kept") << true;
        QTest::newRow("disabled: left as it is") << false;
    }
    void disableInstead()
    {
        QFETCH(bool, enabledBefore);
        ScheduleFixture f;
        ScheduledTasksViewModel vm(f.scheduler.get());
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const ScheduledTask task = f.create(QStringLiteral("Inbox"), QStringLiteral("0 9 * * *"), enabledBefore);
        // The whole stored task is kept for comparison. Disabling is done by a toggle, which on a
        // task already off would turn it on, so disableInstead() has to leave such a task
        // untouched.
        const ScheduledTask before = *f.stored(task.id);
        vm.requestDelete(idOf(task));
        QCOMPARE(vm.deletingTaskId(), idOf(task));
        QCOMPARE(vm.deleteMessage(), QStringLiteral("\"Inbox\" will be permanently removed."));
        vm.disableInstead();
        QVERIFY(vm.deletingTaskId().isEmpty());
        QCOMPARE(vm.taskCount(), 1);
        QVERIFY(!f.stored(task.id)->enabled);
        if (!enabledBefore)
            QCOMPARE(*f.stored(task.id), before);
    }

    void deleteRemovesAndFailureKeeps()
    {
        ScheduleFixture f;
        ScheduledTasksViewModel vm(f.scheduler.get());
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const ScheduledTask gone = f.create(QStringLiteral("Gone"), QStringLiteral("@daily"));
        const ScheduledTask kept = f.create(QStringLiteral("Kept"), QStringLiteral("@daily"));
        vm.requestDelete(idOf(gone));
        vm.deleteTask();
        QVERIFY(!f.stored(gone.id));
        QCOMPARE(listedNames(vm), QStringList {QStringLiteral("Kept")});
        QVERIFY(vm.deletingTaskId().isEmpty());

        // From here on the scheduler cannot change the stored tasks, while its list in memory
        // still has "Kept".
        f.dropTaskTable();
        vm.requestDelete(idOf(kept));
        vm.deleteTask();
        // The request is forgotten after a failure too, so the alert closes instead of staying
        // open over a task that could not be deleted.
        QVERIFY(vm.deletingTaskId().isEmpty());
        QCOMPARE(listedNames(vm), QStringList {QStringLiteral("Kept")});
        QCOMPARE(logLinesContaining(QStringLiteral("[ScheduledTasksView] deleteTask failed: ")), 1);

        // A failed toggle leaves the row on its stored state and is logged with its own prefix.
        vm.requestDelete(idOf(kept));
        // Acts on the task of requestDelete(), while confirmDisable() below acts on the one that
        // setTaskEnabled() left waiting. Both toggles fail, each with its own text in the log.
        vm.disableInstead();
        vm.setTaskEnabled(idOf(kept), false);
        vm.confirmDisable();
        // Read from the row, as the table that stored() would have to ask is gone.
        QVERIFY(role(vm, 0, ScheduledTaskRowModel::EnabledRole).toBool());
        QCOMPARE(logLinesContaining(QStringLiteral("toggleTask (disable instead) failed: ")), 1);
        QCOMPARE(logLinesContaining(QStringLiteral("toggleTask (disable confirm) failed: ")), 1);
    }

    void switchOnFailureIsLogged()
    {
        ScheduleFixture f;
        ScheduledTasksViewModel vm(f.scheduler.get());
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const ScheduledTask task = f.create(QStringLiteral("Inbox"), QStringLiteral("@daily"), false);
        // Dropped only after the task was created and listed; otherwise there would be no row to
        // switch on.
        f.dropTaskTable();
        vm.setTaskEnabled(idOf(task), true);
        QVERIFY(!role(vm, 0, ScheduledTaskRowModel::EnabledRole).toBool());
        // "ERROR] " checks the level too. The text does not match the lines of the test before,
        // which have the cause in brackets after toggleTask, so the count stays 1 even with those
        // in the log.
        QCOMPARE(logLinesContaining(QStringLiteral("ERROR] [ScheduledTasksView] toggleTask failed: ")), 1);
    }

    void taskDeletedByTheAgentDisappears()
    {
        ScheduleFixture f;
        ScheduledTasksViewModel vm(f.scheduler.get());
        QAbstractItemModelTester checked(vm.rowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.create(QStringLiteral("Inbox"), QStringLiteral("@daily"));
        f.create(QStringLiteral("Backup"), QStringLiteral("@daily"));
        QSignalSpy removed(vm.rowModel(), &QAbstractItemModel::rowsRemoved);
        // The delete goes round the view model, so the row can only go by the scheduler's own
        // notice. "inbox" finds the task "Inbox", and the answer gives the name as stored.
        QCOMPARE(f.tool(QJsonObject {{QStringLiteral("action"), QStringLiteral("delete")},
                     {QStringLiteral("name"), QStringLiteral("inbox")}}),
            QStringLiteral("Deleted scheduled task 'Inbox'."));
        QCOMPARE(listedNames(vm), QStringList {QStringLiteral("Backup")});
        // One row removed on its own. A reset of the whole model would not send this signal, and a
        // view would lose its place in the list.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(vm.taskCountText(), QStringLiteral("1 task"));
    }
};

// Needs an event loop but no screen: the models are used here without any window.
QTEST_GUILESS_MAIN(TestScheduledTasksViewModel)
#include "tst_ScheduledTasksViewModel.moc"
