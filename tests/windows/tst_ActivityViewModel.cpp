/*
 * Drives an ActivityViewModel against a real SQLite database and checks what it lists, groups,
 * formats, copies, deletes, explains and reverts. The tests that need stored runs build an
 * Activity, record into its store, then call loadRuns() or appeared() so that the view model reads
 * what was written; a later poll() picks up further changes. Errors, explanations and reverts
 * settle through the event loop, so their outcomes are awaited with waitUntil. The tests of
 * formatting, grouping, headings and summaries call static functions on values made in memory and
 * need no database. Delay's scale is state shared by the whole process, which cleanup() puts back
 * after a test.
 */
#include "agent/AgentTool.h"
#include "agent/ToolRegistry.h"
#include "core/Delay.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunRecorder.h"
#include "persistence/WriteJournal.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"
#include "tools/FileWriteTool.h"
#include "windows/ActivityViewModel.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <algorithm>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A real database in a temporary home, runs written by the recorder, and the view model on it.
struct Activity {
    // The members are built in this order because each needs the one before: the database path
    // comes from env, the store wraps the database, the view model reads the store and the testers
    // watch its models. Destruction runs the other way, so the testers go before the models they
    // watch and env goes last.
    TestEnvironment env;
    std::shared_ptr<AppDatabase> database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    TaskRunStore store {database};
    ActivityViewModel viewModel {store};
    // The lists keep the item-model contract through every reload the tests make.
    QAbstractItemModelTester runsChecked {viewModel.runModel(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester stepsChecked {
        viewModel.stepModel(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    // A finished run `daysAgo` days back (hours earlier for a larger `order`), with `steps` tool calls.
    TaskRun addRun(const QString &label, int daysAgo = 0, int steps = 1, bool failed = false, int order = 0)
    {
        // The recorder creates the stored run and turns the events into steps: one for a call, one
        // for its result and one for the end. With steps = 2 that makes 5 rows, with steps = 0
        // just the closing one.
        TaskRunRecorder recorder(store, label, std::nullopt, std::nullopt);
        for (int i = 0; i < steps; ++i) {
            // The call and its result share an id, which is what pairs them. The ids start again
            // at call-0 in each run.
            const QString id = QStringLiteral("call-%1").arg(i);
            recorder.record(AgentEvent::toolCall(QStringLiteral("shell_command"), id, QStringLiteral("{}")));
            recorder.record(AgentEvent::toolResult(QStringLiteral("shell_command"), id, QStringLiteral("ok"), false));
        }
        recorder.record(failed ? AgentEvent::error(QStringLiteral("boom")) : AgentEvent::done({10, 5}));
        TaskRun run = recorder.run();
        // One unit of `order` moves the start back by 60 seconds: order 2 starts two minutes
        // before order 0, and order -1 starts a minute after it. Tests that depend on the sequence
        // of runs give different orders, since the list is sorted by start.
        const QDateTime when = QDateTime::currentDateTime().addDays(-daysAgo).addSecs(-60 * order);
        run.startedAt = when.toUTC();
        // A fixed length of three seconds, which the tests can expect as "3.0s" whatever time the
        // recording really took.
        run.finishedAt = when.addSecs(3).toUTC();
        // The recorder stored its own times, so the altered copy has to be written back before the
        // view model loads it.
        store.updateRun(run);
        return run;
    }
    // Runs a statement on the same database behind the back of the store and the view model. Tests
    // use it to make a later read or delete fail with a genuine SQLite error.
    void sql(const QString &statement)
    {
        database->write([&](SqliteConnection &db) { db.execute(statement); });
    }
    // Labels in the order the list shows them, after the status filter. The cast lets this const
    // method call runModel() on a non-const view model; the loop just reads the rows.
    QStringList listedLabels() const
    {
        QStringList labels;
        for (const ActivityRunRow &row : const_cast<Activity *>(this)->viewModel.runModel()->items())
            labels << row.run.label;
        return labels;
    }
};

// A run held in memory for the static functions. It is never stored, and its finish time stays
// unset.
TaskRun runAt(const QString &label, const QDateTime &startedAt, RunStatus status = RunStatus::Done)
{
    TaskRun run;
    run.label = label;
    run.startedAt = startedAt;
    run.status = status;
    return run;
}

} // namespace

// Qt Test calls the private slots as tests, and a slot with the suffix _data supplies the rows for
// the slot it is named after, which then runs once per row.
class TestActivityViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after a test function, and after each data row, also when a check failed
    // and returned early. A shortened delay therefore can't leak into the next test.
    void cleanup() { Delay::setScale(1.0); }

    void formatsDurationsAndTokens_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -2.0 << "<1ms";
        // 0.0004 s is 0.4 ms, which rounds to 0 ms, so the text falls back to "<1ms" instead of
        // showing "0ms".
        QTest::newRow("under a millisecond") << 0.0004 << "<1ms";
        QTest::newRow("milliseconds") << 0.25 << "250ms";
        // The unit is chosen after rounding: 999.6 ms would round to 1000 ms, so the value moves
        // on to seconds.
        QTest::newRow("rounds up into seconds") << 0.9996 << "1.0s";
        QTest::newRow("one second") << 1.0 << "1.0s";
        QTest::newRow("tenths") << 42.37 << "42.4s";
        // To one decimal 59.96 is 60.0, so the text is in minutes and "60.0s" never appears.
        QTest::newRow("rounds up into minutes") << 59.96 << "1m 0s";
        QTest::newRow("a minute") << 60.0 << "1m 0s";
        QTest::newRow("minutes and seconds") << 100.0 << "1m 40s";
        // 119.6 rounds to 120 whole seconds before the split into minutes, which gives "2m 0s".
        // Splitting first would give "1m 60s".
        QTest::newRow("rounds up a minute") << 119.6 << "2m 0s";
    }
    void formatsDurationsAndTokens()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(ActivityViewModel::formatDuration(seconds), text);
        // Token counts ride along: nothing for none, plain up to 999, thousands above.
        const QList<std::pair<qint64, QString>> tokens {{0, QString()}, {999, QStringLiteral("999 tokens")},
            {1000, QStringLiteral("1.0k tokens")}, {2560, QStringLiteral("2.6k tokens")}};
        for (const auto &[count, expected] : tokens)
            QCOMPARE(ActivityViewModel::tokenText(count), expected);
    }

    void buildsTheCopiedLog()
    {
        // The start is given in UTC, so the header is expected with the offset +0000.
        TaskRun run = runAt(QStringLiteral("Tidy"), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
        QCOMPARE(
            ActivityViewModel::copyLogText(run, {}), QStringLiteral("# Tidy\nStarted: 2026-03-04 05:06:07 +0000\n"));
        TaskStep call;
        call.phase = StepPhase::ToolCall;
        call.summary = QStringLiteral("Ran ls");
        // A duration appears in brackets after the phase, 0.25 s as "(250ms)". The closing step
        // below sets none and gets no brackets.
        call.duration = 0.25;
        call.detail = QStringLiteral("line one\nline two");
        // The phase is left at its default, which the expected "[DONE]" shows to be the done
        // phase.
        TaskStep done;
        done.summary = QStringLiteral("Completed");
        done.detail = QString(); // empty: no line of its own
        QCOMPARE(ActivityViewModel::copyLogText(run, {call, done}),
            QStringLiteral("# Tidy\nStarted: 2026-03-04 05:06:07 +0000\n\n[TOOLCALL] (250ms) Ran ls\nline one\nline "
                           "two\n[DONE] Completed"));
        // The prompt for an explanation is a separate text from the copied log: phases keep their
        // own spelling, as in "[toolCall]", and neither the duration nor the detail lines are in
        // it.
        QVERIFY(RunExplanation::prompt(run, {call, done})
                    .contains(QStringLiteral("\"Tidy\":\n\n[toolCall] Ran ls\n[done] Completed\n\nExplain in 2-3")));
    }

    void groupsRunsByDay_data()
    {
        // A fixed clock keeps the expected weekdays and dates stable. The test function builds the
        // same moment again and passes it in as the current time, so the two must be changed
        // together.
        const QDateTime now(QDate(2026, 12, 10), QTime(15, 0)); // a Thursday, local time
        QTest::addColumn<QList<TaskRun>>("runs");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("groups"); // "label: run, run"
        // Listed newest first, as groupRuns is given them. "tomorrow-ish" lies three days ahead of
        // the clock, to cover a run dated in the future.
        const QList<TaskRun> mixed {runAt(QStringLiteral("tomorrow-ish"), now.addDays(3)),
            runAt(QStringLiteral("today b"), now.addSecs(-60)), runAt(QStringLiteral("today a"), now.addSecs(-120)),
            runAt(QStringLiteral("yest"), now.addDays(-1), RunStatus::Error),
            runAt(QStringLiteral("monday"), now.addDays(-3)), runAt(QStringLiteral("older"), now.addDays(-9))};
        // Today and Yesterday lead even when a later day exists, so Dec 13 follows Yesterday
        // though it is the newest. The other days then run from new to old: now minus 3 days is
        // Monday Dec 7, minus 9 is Tuesday Dec 1. Within a day the runs keep their order, 14:59
        // before 14:58.
        QTest::newRow("today, yesterday, then newest first")
            << mixed << "all"
            << ""
            << QStringList {"Today: today b, today a", "Yesterday: yest", "Sunday, Dec 13: tomorrow-ish",
                   "Monday, Dec 7: monday", "Tuesday, Dec 1: older"};
        // Filter and search must both match, and the search ignores case: "TODAY A" finds "today
        // a" but not "today b".
        QTest::newRow("filter and search in capitals") << mixed << "done"
                                                       << "TODAY A" << QStringList {"Today: today a"};
        QTest::newRow("nothing matching") << mixed << "running"
                                          << "" << QStringList {};
        // Headings carry no year, and Dec 1 is a Tuesday in both 2020 and 2026. The two runs
        // therefore have the same heading and are expected in one group, not in two groups of the
        // same name.
        QTest::newRow("one label in two years")
            << QList<TaskRun> {runAt(QStringLiteral("this year"), QDateTime(QDate(2026, 12, 1), QTime(9, 0))),
                   runAt(QStringLiteral("six years ago"), QDateTime(QDate(2020, 12, 1), QTime(9, 0)))}
            << "all"
            << "" << QStringList {"Tuesday, Dec 1: this year, six years ago"};
    }
    void groupsRunsByDay()
    {
        QFETCH(QList<TaskRun>, runs);
        QFETCH(QString, filter);
        QFETCH(QString, search);
        QFETCH(QStringList, groups);
        // Weekday and month names come from the default locale, so it is pinned to match the
        // English headings in the rows.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QDateTime now(QDate(2026, 12, 10), QTime(15, 0));
        QStringList got;
        for (const RunDayGroup &group : ActivityViewModel::groupRuns(runs, filter, search, now)) {
            QStringList labels;
            for (const TaskRun &run : group.runs)
                labels << run.label;
            // Flattens a group to "label: run, run", so that one comparison covers the headings,
            // their order and the runs under them.
            got << group.label + QStringLiteral(": ") + labels.join(QStringLiteral(", "));
        }
        QCOMPARE(got, groups);
    }

    // An older day is headed as the user's locale writes its long date, without the year: the
    // locale's order and separators, its weekday and its month (abbreviated where it has a
    // shorter name). The heading, with the month written out again, is the long date with one
    // piece cut: the year with what binds it (", 2026", " 2026", "2026年"), words the format
    // quotes among them (" de 2026", "2026. gada ").
    void dayHeadingsInTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("binding"); // cut with the year, spaces aside
        QTest::newRow("German") << QStringLiteral("de_DE") << QString();
        QTest::newRow("Japanese") << QStringLiteral("ja_JP") << QStringLiteral("年");
        QTest::newRow("Arabic (Egypt)") << QStringLiteral("ar_EG") << QString();
        // The long date is "Tuesday, December 15, 2026". The heading ends after the 15, so the
        // comma before the year goes with it.
        QTest::newRow("English (United States)") << QStringLiteral("en_US") << QStringLiteral(",");
        // Here the year is bound by a word, as in "de 2026", and that word has to disappear with
        // it.
        QTest::newRow("Spanish") << QStringLiteral("es_ES") << QStringLiteral("de");
        QTest::newRow("Latvian") << QStringLiteral("lv_LV") << QStringLiteral(". gada");
    }
    void dayHeadingsInTheUsersLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, binding);
        const QLocale user(locale);
        const QLocale before;
        QLocale::setDefault(user);
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard puts the
        // default locale back on that path too, so later rows and tests don't inherit this one.
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        // Five days lie between the two dates, so the day is past Yesterday and gets a dated
        // heading.
        const QDateTime now(QDate(2026, 12, 20), QTime(15, 0));
        const QDate day(2026, 12, 15);
        QCOMPARE(ActivityViewModel::dayLabel(now, now), QStringLiteral("Today"));
        QCOMPARE(ActivityViewModel::dayLabel(now.addDays(-1), now), QStringLiteral("Yesterday"));
        const QString label = ActivityViewModel::dayLabel(QDateTime(day, QTime(9, 30)), now);
        qInfo().noquote() << locale << label;

        const QString longDate = user.toString(day, QLocale::LongFormat);
        // The locale formats the year and the day itself, because some locales write their own
        // digits. A search for a plain "2026" could miss the year in such a heading and pass by
        // mistake.
        const QString year = user.toString(day, QStringLiteral("yyyy"));
        const QString weekday = user.dayName(day.dayOfWeek(), QLocale::LongFormat);
        const QString month = user.monthName(day.month(), QLocale::LongFormat);
        const QString shortMonth = user.monthName(day.month(), QLocale::ShortFormat);
        QVERIFY2(label.contains(weekday), qPrintable(label));
        QVERIFY2(label.contains(shortMonth), qPrintable(label));
        QVERIFY2(label.contains(user.toString(day, QStringLiteral("d"))), qPrintable(label));
        QVERIFY2(!label.contains(year), qPrintable(label));
        QCOMPARE(label, label.trimmed());

        // Undoes the abbreviation, so that "Tuesday, Dec 15" becomes "Tuesday, December 15" and
        // can be compared with the long date character by character.
        QString written = label;
        if (shortMonth != month)
            written.replace(shortMonth, month);
        // Looks for the split point k where the long date begins with the first k characters of
        // the heading and ends with the rest, which means one connected piece was removed there.
        // For English the heading has 20 characters and the long date 26: k = 20 fits and the
        // removed piece is ", 2026". Both ends count as split points, since a year may stand
        // first, as in Japanese (k = 0), or last.
        qsizetype cut = -1;
        for (qsizetype k = 0; k <= written.size() && cut < 0; ++k) {
            const QString before = written.first(k);
            const QString after = written.sliced(k);
            // The long date must be strictly longer. Without that check a heading that still held
            // the whole date would match with nothing removed.
            if (longDate.size() > written.size() && longDate.startsWith(before) && longDate.endsWith(after))
                cut = k;
        }
        QVERIFY2(cut >= 0, qPrintable(QStringLiteral("%1 is not %2 with a piece cut").arg(label, longDate)));
        QString removed = longDate.sliced(cut, longDate.size() - written.size());
        QVERIFY2(removed.contains(year), qPrintable(removed));
        // Nothing but the year and what binds it: no weekday, day or month went with it.
        removed.remove(year);
        // Spaces around the removed piece don't matter: ", 2026" without its year is ", ", which
        // simplifies to ",".
        QCOMPARE(removed.simplified(), binding);
    }

    // The status filter narrows the list but not the choice of the selected run: "new" is selected
    // and its steps are loaded although the list shows just the failed "old".
    void loadSelectsTheNewestRunEvenWhenFilteredOut()
    {
        Activity a;
        a.addRun(QStringLiteral("old"), 1, 1, true);
        const TaskRun newest = a.addRun(QStringLiteral("new"), 0, 2);
        a.viewModel.setStatusFilter(QStringLiteral("error"));
        // Loads the runs and starts polling, which disappeared() ends below.
        a.viewModel.appeared();
        QVERIFY(a.viewModel.isPolling());
        QCOMPARE(a.listedLabels(), QStringList {QStringLiteral("old")});
        QCOMPARE(a.viewModel.selectedRunId(), newest.id);
        QCOMPARE(a.viewModel.stepModel()->rowCount(), 5); // 2 calls, 2 results, done
        // The three seconds that addRun puts between start and finish.
        QCOMPARE(a.viewModel.selectedRun().value(QStringLiteral("durationText")).toString(), QStringLiteral("3.0s"));

        // An unchanged poll moves nothing and keeps each row's state; a new run is inserted.
        const QUuid firstStep = a.viewModel.stepModel()->items().first().id;
        a.viewModel.stepModel()->toggleExpanded(firstStep.toString());
        // The filter is reset before the spies exist, so the rows this adds to the list aren't
        // counted as effects of the poll.
        a.viewModel.setStatusFilter(QStringLiteral("all"));
        QSignalSpy runResets(a.viewModel.runModel(), &QAbstractItemModel::modelReset);
        QSignalSpy runInserts(a.viewModel.runModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy stepChanges(a.viewModel.stepModel(), &QAbstractItemModel::dataChanged);
        a.viewModel.poll();
        QCOMPARE(runInserts.count(), 0);
        QCOMPARE(stepChanges.count(), 0);
        // Order -1 starts a minute later than "new", so this run goes to the top of the list.
        a.addRun(QStringLiteral("newer"), 0, 1, false, -1);
        a.viewModel.poll();
        // A reset would make a view drop its scroll position and row state, so the new run has to
        // arrive as one insertion. The selection also stays where it was instead of jumping to the
        // newest run.
        QCOMPARE(runResets.count(), 0);
        QCOMPARE(runInserts.count(), 1);
        QCOMPARE(
            a.listedLabels(), (QStringList {QStringLiteral("newer"), QStringLiteral("new"), QStringLiteral("old")}));
        QCOMPARE(a.viewModel.selectedRunId(), newest.id);
        QVERIFY(a.viewModel.stepModel()->isExpanded(firstStep));
        a.viewModel.disappeared();
        QVERIFY(!a.viewModel.isPolling());
    }

    void deletingRuns()
    {
        Activity a;
        // Different orders give the three runs different start times, which fixes the sequence
        // newest, middle, older.
        const TaskRun older = a.addRun(QStringLiteral("older"), 0, 1, false, 2);
        const TaskRun middle = a.addRun(QStringLiteral("middle"), 0, 1, false, 1);
        const TaskRun newest = a.addRun(QStringLiteral("newest"));
        a.viewModel.loadRuns();
        QCOMPARE(a.viewModel.selectedRunId(), newest.id);

        // Another run: the selection stays.
        a.viewModel.setRunToDelete(middle.id.toString());
        QCOMPARE(a.viewModel.deleteMessage(), QStringLiteral("This will permanently remove \"middle\"."));
        // Deletes the run chosen above and clears the choice, so the question about it is gone
        // afterwards.
        a.viewModel.confirmDelete();
        QVERIFY(a.viewModel.runToDeleteText().isEmpty());
        QCOMPARE(a.listedLabels(), (QStringList {QStringLiteral("newest"), QStringLiteral("older")}));
        QCOMPARE(a.viewModel.selectedRunId(), newest.id);

        // The selected run: the newest remaining is selected with its steps.
        a.viewModel.deleteRun(newest.id);
        // "middle" is already deleted, so "older" is the newest run left. The steps must follow
        // the selection, which the runId of the first step shows.
        QCOMPARE(a.viewModel.selectedRunId(), older.id);
        QCOMPARE(a.viewModel.stepModel()->items().first().runId, older.id);

        // A failing delete is reported for 5 s and the list shows what is still stored.
        Delay::setScale(0.02);
        // From here on SQLite refuses any delete on task_runs and passes on the message. The
        // trigger must come after the deletes that are meant to succeed.
        a.sql(QStringLiteral(
            "CREATE TRIGGER keep BEFORE DELETE ON task_runs BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
        a.viewModel.deleteRun(older.id);
        QVERIFY2(a.viewModel.loadError().startsWith(QStringLiteral("Failed to delete activity: ")),
            qPrintable(a.viewModel.loadError()));
        QVERIFY(a.viewModel.loadError().contains(QStringLiteral("disk says no")));
        // The row is still in the database, so it must still be listed and selected after the
        // failure.
        QCOMPARE(a.listedLabels(), QStringList {QStringLiteral("older")});
        QCOMPARE(a.viewModel.selectedRunId(), older.id);
        QVERIFY(waitUntil([&] { return a.viewModel.loadError().isEmpty(); }));

        // A vanished run is named "this run".
        a.viewModel.setRunToDelete(QUuid::createUuid().toString());
        QCOMPARE(a.viewModel.deleteMessage(), QStringLiteral("This will permanently remove \"this run\"."));
    }

    void clearAllCountsEveryStoredRun()
    {
        Activity a;
        // With no tool calls a run has just its closing step, which keeps 150 runs cheap. The
        // growing order gives them different start times.
        for (int i = 0; i < 150; ++i)
            a.addRun(QStringLiteral("run %1").arg(i), 0, 0, false, i);
        a.viewModel.loadRuns();
        // One load brings in 100 runs at most, so the loaded count is not the number of stored
        // runs.
        QCOMPARE(a.viewModel.loadedRunCount(), 100);
        a.viewModel.setShowClearAllConfirm(true);
        // The question must name all 150 runs that will be deleted, not the 100 that are loaded.
        // The count therefore can't be taken from the list.
        QCOMPARE(a.viewModel.clearAllMessage(),
            QStringLiteral("Permanently delete all 150 activity logs? This cannot be undone."));
        a.viewModel.confirmClearAll();
        QVERIFY(!a.viewModel.showClearAllConfirm());
        // Counted in the store, since an empty list alone wouldn't show that the 50 runs beyond
        // the loaded 100 are gone too.
        QCOMPARE(a.store.countRuns(), 0);
        QCOMPARE(a.viewModel.runModel()->rowCount(), 0);
        QVERIFY(!a.viewModel.selectedRunId());
        QCOMPARE(a.viewModel.stepModel()->rowCount(), 0);
    }

    void aLoadErrorClearsAfterFiveSeconds()
    {
        Activity a;
        a.addRun(QStringLiteral("kept"));
        // This first load succeeds and selects the run, which gives the failing load below a
        // selection to keep.
        a.viewModel.loadRuns();
        Delay::setScale(0.02);
        // Without its table the next read fails with a real SQLite error, while the connection
        // itself stays usable.
        a.sql(QStringLiteral("ALTER TABLE task_runs RENAME TO task_runs_away"));
        a.viewModel.loadRuns();
        QVERIFY(a.viewModel.loadError().startsWith(QStringLiteral("Failed to load activity: ")));
        QCOMPARE(a.viewModel.loadedRunCount(), 0);
        QVERIFY(a.viewModel.selectedRunId()); // the selection is kept
        QVERIFY(waitUntil([&] { return a.viewModel.loadError().isEmpty(); }));
    }

    void copyLogShowsCopiedForTwoSeconds()
    {
        Activity a;
        a.addRun(QStringLiteral("Copy me"));
        a.viewModel.loadRuns();
        // Turns the two seconds into a tenth of a second. The flag can still be checked right
        // after copyLog(), because no event loop runs in between to clear it.
        Delay::setScale(0.05);
        a.viewModel.copyLog();
        QVERIFY(a.viewModel.copiedLog());
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("# Copy me\nStarted: ")));
        QVERIFY(waitUntil([&] { return !a.viewModel.copiedLog(); }));
    }

    // The runtime ends every run with done, also one that failed: the run still reads as
    // failed in its row, in its header, at the end of its timeline and in the copied log.
    void anErroredRunReadsAsFailed()
    {
        Activity a;
        {
            // The recorder lives in an inner scope, so it is gone before the view model reads the
            // run.
            TaskRunRecorder recorder(a.store, QStringLiteral("Send the report"), std::nullopt, std::nullopt);
            recorder.record(AgentEvent::error(QStringLiteral("Invalid API key")));
            // The done event after an error neither changes the status nor adds a step: the
            // timeline below has one row, and it is the error.
            recorder.record(AgentEvent::done({0, 0}));
        }
        a.viewModel.appeared();
        ActivityRunModel *runs = a.viewModel.runModel();
        QCOMPARE(runs->data(runs->index(0), ActivityRunModel::StatusRole).toString(), QStringLiteral("error"));
        QCOMPARE(a.viewModel.selectedRun().value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        QCOMPARE(a.viewModel.stepModel()->items().size(), 1);
        QCOMPARE(a.viewModel.stepModel()->items().last().phase, StepPhase::Error);
        a.viewModel.copyLog();
        const QString log = QGuiApplication::clipboard()->text();
        QVERIFY2(log.endsWith(QStringLiteral("\n[ERROR] Invalid API key")), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Completed")));
    }

    void explainsTheSelectedRun_data()
    {
        QTest::addColumn<QString>("reply"); // "text:<t>", "fail:<t>" or "none" (no provider)
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("retry");
        // Spaces and line breaks around the answer are trimmed before it is shown.
        QTest::newRow("answer") << "text:  It listed files.\n"
                                << "It listed files." << false;
        // The provider's own error follows this opening, so the test compares just the start of
        // the text.
        QTest::newRow("error") << "fail:quota"
                               << "Failed to generate explanation: " << true;
        // An answer of nothing but whitespace counts as empty. It gets its own message and, unlike
        // a failure, no offer to retry.
        QTest::newRow("empty") << "text: \n "
                               << "No explanation generated. Try again." << false;
        QTest::newRow("no provider") << "none"
                                     << "No provider configured." << false;
    }
    void explainsTheSelectedRun()
    {
        QFETCH(QString, reply);
        QFETCH(QString, shown);
        QFETCH(bool, retry);
        Activity a;
        UserSettings::instance().setValue(QStringLiteral("selectedModel"), QStringLiteral("model-x"));
        a.addRun(QStringLiteral("List files"));
        auto provider = std::make_shared<ScriptedProvider>();
        provider->setResponder([reply](const ScriptedRequest &, int) {
            // "text:" and "fail:" are both five characters long, so mid(5) leaves the payload in
            // either case.
            return reply.startsWith(QLatin1String("fail:")) ? ScriptedReply::failing(reply.mid(5))
                                                            : ScriptedReply::text(reply.mid(5));
        });
        QString askedFor;
        // The lookup stands in for the configured providers and notes the id it was asked for. A
        // null result means that no provider is configured.
        a.viewModel.explanation()->setProviderLookup([&](const QString &id) -> ModelProviderPtr {
            askedFor = id;
            return reply == QLatin1String("none") ? nullptr : provider;
        });
        a.viewModel.loadRuns();
        a.viewModel.explainSelectedRun();
        // The lookup is asked in all four rows, also in the one where it then returns nothing.
        QCOMPARE(askedFor, QStringLiteral("anthropic"));
        QVERIFY(a.viewModel.explanation()->showPopover());
        QVERIFY(waitUntil([&] { return !a.viewModel.explanation()->isGenerating(); }));
        QVERIFY2(a.viewModel.explanation()->text().startsWith(shown), qPrintable(a.viewModel.explanation()->text()));
        QCOMPARE(a.viewModel.explanation()->retryOffered(), retry);
        for (const ScriptedRequest &request : provider->requests()) {
            QVERIFY(request.toolNames().isEmpty()); // no tool may act for an explanation
            QCOMPARE(request.model, QStringLiteral("model-x"));
            QVERIFY(request.lastText().startsWith(
                QStringLiteral("Here is a log of what I did for the task \"List files\"")));
        }
        // The loop above checks nothing when there are no requests. This line makes sure that a
        // request was sent whenever there was a provider, and none otherwise.
        QCOMPARE(provider->requestCount() > 0, reply != QLatin1String("none"));
    }

    // A reply that asks for a tool anyway gets no approval card, since none can be shown: the
    // call is denied at once and the explanation ends with the text it had.
    void anExplanationThatAsksForAToolFinishes()
    {
        Activity a;
        a.addRun(QStringLiteral("List files"));
        auto provider = std::make_shared<ScriptedProvider>();
        // The same reply, a text together with a tool call, would come for any further request, so
        // a loop that went on after the denial would show in the request count.
        provider->setResponder([](const ScriptedRequest &, int) {
            return ScriptedReply::toolUses({ToolUseBlock {QStringLiteral("t1"), QStringLiteral("shell_command"),
                                               QStringLiteral("{\"command\":\"ls\"}")}},
                QStringLiteral("It listed your files. Let me check again."));
        });
        a.viewModel.explanation()->setProviderLookup([&](const QString &) -> ModelProviderPtr { return provider; });
        a.viewModel.loadRuns();
        a.viewModel.explainSelectedRun();
        QVERIFY(waitUntil([&] { return !a.viewModel.explanation()->isGenerating(); }, 5000));
        QCOMPARE(a.viewModel.explanation()->text(), QStringLiteral("It listed your files. Let me check again."));
        QVERIFY(!a.viewModel.explanation()->retryOffered());
        // One request means that the denial was not sent back to the model for another turn.
        QCOMPARE(provider->requestCount(), 1);
    }

    void aSelectionChangeDropsTheLateAnswer()
    {
        Activity a;
        const TaskRun first = a.addRun(QStringLiteral("first"), 0, 1, false, 1);
        const TaskRun second = a.addRun(QStringLiteral("second"));
        auto provider = std::make_shared<ScriptedProvider>();
        provider->setResponder([](const ScriptedRequest &, int) {
            // The reply stalls instead of finishing, so the explanation is still in progress when
            // the selection changes.
            return ScriptedReply::stalling({ModelResponse(ModelText {QStringLiteral("about first")})});
        });
        a.viewModel.explanation()->setProviderLookup([&](const QString &) -> ModelProviderPtr { return provider; });
        a.viewModel.loadRuns();
        a.viewModel.selectRun(first.id.toString());
        a.viewModel.explainSelectedRun();
        // Waits until the request is really under way. Changing the selection earlier could cancel
        // it before the provider had seen it, and then nothing would be aborted.
        QVERIFY(waitUntil([&] { return provider->isStalled(); }));
        a.viewModel.selectRun(second.id.toString());
        // The view model stops generating at once, while the cancellation reaches the provider
        // later and has to be waited for.
        QVERIFY(!a.viewModel.explanation()->isGenerating());
        QVERIFY(waitUntil([&] { return provider->abortedCount() == 1; })); // the run was cancelled
        // Lets the event loop run a little longer, so that a late answer would have time to show
        // up. Checking at once could pass before it arrived.
        QTest::qWait(50);
        QVERIFY(!a.viewModel.explanation()->hasText());
        QVERIFY(!a.viewModel.explanation()->showPopover());
    }

    // A result's line loses the note of a backup wherever the cut at 80 characters fell in it;
    // other lines, and a bracket that is no such note, are shown as recorded.
    void aResultLineWithoutItsBackupNote_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("shown");
        const int result = int(StepPhase::ToolResult);
        QTest::newRow("whole note") << result << "→ Wrote 1 lines to /a/plan.txt [backup:/b/c]"
                                    << "→ Wrote 1 lines to /a/plan.txt";
        QTest::newRow("cut in the path") << result << "→ Wrote 1 lines to /a/plan.txt [backup:/tmp/o"
                                         << "→ Wrote 1 lines to /a/plan.txt";
        // "[bac" is still a beginning of "[backup:", so the line is cut at that bracket. The "[x]"
        // in a later row is not, and it stays.
        QTest::newRow("cut in the word") << result << "→ Wrote 1 lines to /a/plan.txt [bac"
                                         << "→ Wrote 1 lines to /a/plan.txt";
        QTest::newRow("a bracket of its own") << result << "→ [x] done"
                                              << "→ [x] done";
        // The phase decides as well: the same kind of note is kept in the line of a tool call,
        // since just results are shortened.
        QTest::newRow("not a result") << int(StepPhase::ToolCall) << "file_write [backup:/b]"
                                      << "file_write [backup:/b]";
    }
    void aResultLineWithoutItsBackupNote()
    {
        QFETCH(int, phase);
        QFETCH(QString, summary);
        QFETCH(QString, shown);
        TaskStep step;
        step.phase = StepPhase(phase);
        step.summary = summary;
        QCOMPARE(ActivityStepModel::shownSummary(step), shown);
    }

    void revertsAFileWriteRecordedByARun()
    {
        Activity a;
        const QString target = a.env.root() + QStringLiteral("/notes.txt");
        QFile original(target);
        QVERIFY(original.open(QIODevice::WriteOnly));
        original.write("before");
        // Closing flushes "before" to the disk, so the tool finds it there and can back it up.
        original.close();
        FileWriteTool write(QStringLiteral("file_write"), QStringLiteral("Write"), true);
        QJsonObject input {{QStringLiteral("file_path"), target}, {QStringLiteral("content"), QStringLiteral("after")}};
        const ToolOutput result = runTask(write.run(input, CancellationToken()));
        {
            TaskRunRecorder recorder(a.store, QStringLiteral("Edit notes"), std::nullopt, std::nullopt);
            recorder.record(
                AgentEvent::toolCall(QStringLiteral("file_write"), QStringLiteral("w1"), QStringLiteral("{}")));
            // Besides the text the recorder gets the record of the write. That record is what
            // gives the step its undo token, and with it the revert button.
            recorder.record(AgentEvent::toolResult(
                QStringLiteral("file_write"), QStringLiteral("w1"), result.text, false, result.fileWrite));
            recorder.record(AgentEvent::done({1, 1}));
        }
        a.viewModel.appeared();
        ActivityStepModel *steps = a.viewModel.stepModel();
        // Row 0 is the call, row 1 its result, row 2 the end.
        const TaskStep step = steps->items().at(1);
        QVERIFY(step.undoToken);
        QVERIFY(steps->data(steps->index(1), ActivityStepModel::HasBackupRole).toBool());
        // The step's line says what was written, not a piece of the note of its backup.
        const QString line = steps->data(steps->index(1), ActivityStepModel::SummaryRole).toString();
        QVERIFY2(!line.contains(u'['), qPrintable(line));
        // The stored summary keeps the note and the shown line is a beginning of it. More than two
        // characters means that something follows the arrow and the space.
        QVERIFY2(step.summary.startsWith(line) && line.size() > 2, qPrintable(line));

        // request() prepares the question and confirm() carries it out. The question closes at
        // once, while the revert finishes later and reports through the row's status.
        a.viewModel.fileRevert()->request(step.id.toString());
        // The file is as the tool left it, so the message is just the path and the button is a
        // plain "Revert", with no warning of a later change.
        QCOMPARE(a.viewModel.fileRevert()->prompt().value(QStringLiteral("message")).toString(), target);
        QCOMPARE(
            a.viewModel.fileRevert()->prompt().value(QStringLiteral("button")).toString(), QStringLiteral("Revert"));
        a.viewModel.fileRevert()->confirm();
        QVERIFY(a.viewModel.fileRevert()->prompt().isEmpty());
        QVERIFY(waitUntil([&] { return !steps->revertStatus(step.id).isEmpty(); }));
        QCOMPARE(steps->revertStatus(step.id), QStringLiteral("Reverted \u2713"));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), QByteArray("before"));

        // The outcome stays with the row across polls, and the button is not offered again.
        a.viewModel.poll();
        QCOMPARE(steps->revertStatus(step.id), QStringLiteral("Reverted \u2713"));
        a.viewModel.fileRevert()->request(step.id.toString());
        QVERIFY(a.viewModel.fileRevert()->prompt().isEmpty());
    }

    // The sub-agent's work stays one tool result, and that step puts back every file it
    // overwrote: a file written twice as it was before the first write, one changed since only
    // once the user confirms that, and a file it created is left alone.
    void revertsEachFileASubagentOverwrote()
    {
        Activity a;
        auto fileAt = [&](const QString &name) { return a.env.root() + u'/' + name; };
        // A failing QVERIFY in this helper marks the test as failed but returns from the lambda
        // alone, so the test itself goes on.
        auto put = [](const QString &path, const QByteArray &bytes) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        // A file that can't be opened reads as "(missing)", so a comparison shows that instead of
        // an empty text.
        auto read = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
        };
        put(fileAt(QStringLiteral("a.txt")), "a before");
        put(fileAt(QStringLiteral("b.txt")), "b before");
        // Builds a model reply that calls file_write. The JSON is made by QJsonDocument so that
        // characters in the path are escaped correctly.
        auto write = [&](const QString &name, const QString &content) {
            return ScriptedReply::toolUse(QStringLiteral("file_write"),
                QString::fromUtf8(QJsonDocument(
                    QJsonObject {{QStringLiteral("file_path"), fileAt(name)}, {QStringLiteral("content"), content}})
                                      .toJson(QJsonDocument::Compact)));
        };
        // The replies are used up in this order, one per turn of the sub-agent, and the closing
        // text ends it. a.txt goes from "a before" to "a mid" to "a after", so its second backup
        // holds "a mid" and an undo must use the first. c.txt didn't exist before, so there is
        // nothing to put back for it.
        auto provider = std::make_shared<ScriptedProvider>(QList {
            write(QStringLiteral("a.txt"), QStringLiteral("a mid")),
            write(QStringLiteral("b.txt"), QStringLiteral("b after")),
            write(QStringLiteral("a.txt"), QStringLiteral("a after")),
            write(QStringLiteral("c.txt"), QStringLiteral("c new")), ScriptedReply::text(QStringLiteral("Edited."))});
        auto agent = std::make_shared<AgentTool>(
            QStringLiteral("agent"), QStringLiteral("Sub-agent"), true, provider, QStringLiteral("model"), true, [] {
                return QList<ToolPtr> {
                    std::make_shared<FileWriteTool>(QStringLiteral("file_write"), QStringLiteral("Write"), true)};
            });
        const ToolRegistry registry(QList<ToolPtr> {agent});
        const ToolResult result = runTask(registry.execute(
            QStringLiteral("agent"), QStringLiteral("s1"), QStringLiteral("{\"task\":\"edit the notes\"}")));
        // The caller sees just the closing text. The writes travel beside it in subagentWrites.
        QCOMPARE(result.content, QStringLiteral("Edited."));
        QCOMPARE(read(fileAt(QStringLiteral("a.txt"))), QByteArray("a after"));
        {
            TaskRunRecorder recorder(a.store, QStringLiteral("Delegate"), std::nullopt, std::nullopt);
            recorder.record(AgentEvent::toolCall(QStringLiteral("agent"), QStringLiteral("s1"), QStringLiteral("{}")));
            AgentEvent event
                = AgentEvent::toolResult(QStringLiteral("agent"), QStringLiteral("s1"), result.content, false);
            // The writes are attached before the event is recorded, because the undo stored with
            // the step is taken from them.
            event.subagentWrites = result.subagentWrites;
            recorder.record(event);
            recorder.record(AgentEvent::done({1, 1}));
        }
        // Recorded with their undo, the writes need their journal entries no more.
        QCOMPARE(WriteJournal::unsettled(), 0);
        // Changes b.txt after the sub-agent's write, so its content is no longer what was
        // recorded. This is what leads to the warning and to "Revert Anyway" below.
        put(fileAt(QStringLiteral("b.txt")), "b edited by the user");

        a.viewModel.appeared();
        ActivityStepModel *steps = a.viewModel.stepModel();
        // Call, result and end: the four writes add no rows of their own.
        QCOMPARE(steps->rowCount(), 3);
        const TaskStep step = steps->items().at(1);
        QCOMPARE(step.phase, StepPhase::ToolResult);
        QVERIFY(steps->data(steps->index(1), ActivityStepModel::HasBackupRole).toBool());
        a.viewModel.fileRevert()->request(step.id.toString());
        const QString message = a.viewModel.fileRevert()->prompt().value(QStringLiteral("message")).toString();
        QVERIFY2(message.contains(fileAt(QStringLiteral("a.txt"))) && message.contains(fileAt(QStringLiteral("b.txt"))),
            qPrintable(message));
        QVERIFY2(!message.contains(fileAt(QStringLiteral("c.txt"))), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("changed after this edit")), qPrintable(message));
        QCOMPARE(a.viewModel.fileRevert()->prompt().value(QStringLiteral("button")).toString(),
            QStringLiteral("Revert Anyway"));
        a.viewModel.fileRevert()->confirm();
        QVERIFY(waitUntil([&] { return !steps->revertStatus(step.id).isEmpty(); }));
        // Two files, not three writes: a.txt counts once although it was written twice, and c.txt
        // is not among them.
        QCOMPARE(steps->revertStatus(step.id), QStringLiteral("Reverted \u2713 (2 files)"));
        QCOMPARE(read(fileAt(QStringLiteral("a.txt"))), QByteArray("a before"));
        QCOMPARE(read(fileAt(QStringLiteral("b.txt"))), QByteArray("b before"));
        QCOMPARE(read(fileAt(QStringLiteral("c.txt"))), QByteArray("c new"));
    }

    // One file that cannot be put back does not keep the others from it, and is said.
    void aSubagentsRevertGoesOnPastAFileItCannotPutBack()
    {
        Activity a;
        const QString kept = a.env.root() + QStringLiteral("/kept.txt");
        const QString gone = a.env.root() + QStringLiteral("/gone.txt");
        QList<FileWriteRecord> writes;
        // The file that will fail comes first, so a revert that stopped at the first failure would
        // leave kept.txt unrestored and be noticed.
        for (const QString &path : {gone, kept}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("before");
            file.close();
            FileWriteTool write(QStringLiteral("file_write"), QStringLiteral("Write"), true);
            const ToolOutput output = runTask(write.run(
                QJsonObject {{QStringLiteral("file_path"), path}, {QStringLiteral("content"), QStringLiteral("after")}},
                CancellationToken()));
            // Both optionals are checked before they are read. A backup is expected because the
            // file existed before the write.
            QVERIFY(output.fileWrite && output.fileWrite->backupPath);
            writes.append(*output.fileWrite);
        }
        // Without its backup the first file can't be restored, while the second still has
        // everything it needs.
        QVERIFY(QFile::remove(*writes.constFirst().backupPath));
        {
            TaskRunRecorder recorder(a.store, QStringLiteral("Delegate"), std::nullopt, std::nullopt);
            AgentEvent event
                = AgentEvent::toolResult(QStringLiteral("agent"), QStringLiteral("s1"), QStringLiteral("ok"), false);
            event.subagentWrites = writes;
            // No call and no end are recorded, so the result is the single step, at row 0.
            recorder.record(event);
        }
        a.viewModel.appeared();
        ActivityStepModel *steps = a.viewModel.stepModel();
        const TaskStep step = steps->items().at(0);
        a.viewModel.fileRevert()->request(step.id.toString());
        a.viewModel.fileRevert()->confirm();
        QVERIFY(waitUntil([&] { return !steps->revertStatus(step.id).isEmpty(); }));
        const QString status = steps->revertStatus(step.id);
        // The status counts what worked out of the total and names the failed file with its
        // reason, so a partial revert isn't reported as a full one.
        QVERIFY2(status.startsWith(QStringLiteral("Reverted 1 of 2 files")), qPrintable(status));
        QVERIFY2(status.contains(gone + QStringLiteral(": Failed: the backup")), qPrintable(status));
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("before"));
    }
};

// The tests read the clipboard, which needs a GUI application object. QTEST_MAIN creates one when
// the test is linked with Qt's GUI module. The .moc include after it is needed because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestActivityViewModel)
#include "tst_ActivityViewModel.moc"
