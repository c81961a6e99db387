/*
 * Works the Activity view as a person would, with pointer, keys and a screen reader's interface,
 * and checks the view model, the database and the files behind it. Except for the last two tests,
 * which open the hosted window, each test builds a ShownActivity, writes its runs to the store and
 * then calls show(). Items are found by object name. Rows, menus and dialogs come into being while
 * events are processed, so a test waits for an item before it uses it. Those same tests end by
 * checking that the view gave no warnings.
 */
#include "app/ViewWindow.h"
#include "core/Delay.h"
#include "persistence/AppDatabase.h"
#include "persistence/TaskRunRecorder.h"
#include "support/SaidOutcome.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"
#include "tools/FileWriteTool.h"
#include "windows/ActivityStepModel.h"
#include "windows/ActivityViewModel.h"
#include "windows/ActivityWindow.h"

#include <QAccessible>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <functional>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/windows/ActivityView.qml");

// The window over a real database with runs written by the recorder, shown offscreen.
struct ShownActivity {
    // The order of these members matters: the database file lies in the environment's root, the
    // store needs the database and the view model the store. They are destroyed in reverse, so the
    // view goes before the model it shows, and the database before its folder.
    TestEnvironment env;
    std::shared_ptr<AppDatabase> database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    TaskRunStore store {database};
    ActivityViewModel viewModel {store};
    ViewFixture view;

    // Writes a run of two steps, a tool call and its result, and then closes it as done or failed,
    // or leaves it open when running is set. Step 0 is thus the call and step 1 the result. Runs
    // have to be added before show(), or the test must call loadRuns() afterwards.
    TaskRun addRun(const QString &label, int daysAgo, bool failed = false, bool running = false)
    {
        TaskRunRecorder recorder(store, label, std::nullopt, std::nullopt);
        recorder.record(AgentEvent::toolCall(
            QStringLiteral("shell_command"), QStringLiteral("c1"), QStringLiteral("{\"command\":\"ls\"}")));
        recorder.record(AgentEvent::toolResult(
            QStringLiteral("shell_command"), QStringLiteral("c1"), QStringLiteral("a.txt\nb.txt"), false));
        if (!running)
            recorder.record(
                failed ? AgentEvent::error(QStringLiteral("Provider refused")) : AgentEvent::done({1200, 340}));
        TaskRun run = recorder.run();
        // The recorder works at the present time, so the run is moved back once it is written.
        // With daysAgo 3 it starts three days and 90 seconds ago and ends 12 seconds after that.
        // Runs added later with the same daysAgo start slightly later and count as newer.
        run.startedAt = QDateTime::currentDateTimeUtc().addDays(-daysAgo).addSecs(-90);
        // A run still going has no end, and giving it one would make it look finished.
        if (run.finishedAt)
            run.finishedAt = run.startedAt.addSecs(12);
        store.updateRun(run);
        return run;
    }
    bool show() { return view.load(kView, {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}); }
    // The centre is mapped to scene coordinates because QTest::mouseClick takes a position within
    // the window, not within the item.
    void rightClick(QQuickItem *item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(item->window(), Qt::RightButton, {}, centre.toPoint());
    }
    // False for an item that is hidden and for one that does not exist. Tests that must tell the
    // two apart ask findObject() instead.
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
};

} // namespace

class TestActivityView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The palette outlasts a test, and some tests switch to the dark one, so each starts from
    // light again.
    void init() { ViewFixture::usePalette(false); }
    // A failed QVERIFY leaves the test function at once, past any reset at its end. Done here, the
    // delays are back to full length for the next test either way.
    void cleanup() { Delay::setScale(1.0); }

    void listSelectsByClickAndArrows()
    {
        ShownActivity a;
        a.addRun(QStringLiteral("Summarise the quarterly notes"), 3);
        a.addRun(QStringLiteral("Fix the failing build"), 1, true);
        a.addRun(QStringLiteral("Tidy the downloads folder"), 0);
        // Added last with no days taken off, so it is the newest and comes first. The rows are
        // then: 0 the logs, 1 the downloads, 2 the build, 3 the notes.
        const TaskRun running = a.addRun(QStringLiteral("Watch the logs"), 0, false, true);
        QVERIFY(a.show());
        QCOMPARE(a.viewModel.selectedRunId(), running.id); // the newest, on load
        QVERIFY(a.visible(QStringLiteral("runDetail")));
        QVERIFY(!a.visible(QStringLiteral("placeholder")));
        QVERIFY(!a.visible(QStringLiteral("emptyState")));
        QVERIFY(waitUntil([&] { return a.view.find(QStringLiteral("runRow3")) != nullptr; }));

        QVERIFY(a.view.click(QStringLiteral("runRow2")));
        QCOMPARE(a.view.text(QStringLiteral("runTitle")), QStringLiteral("Fix the failing build"));
        // From row 2 Down leads to row 3, the notes; the two steps Up that follow pass row 2 and
        // end on row 1, the downloads.
        QTest::keyClick(a.view.window(), Qt::Key_Down);
        QCOMPARE(a.view.text(QStringLiteral("runTitle")), QStringLiteral("Summarise the quarterly notes"));
        QTest::keyClick(a.view.window(), Qt::Key_Up);
        QTest::keyClick(a.view.window(), Qt::Key_Up);
        QCOMPARE(a.view.text(QStringLiteral("runTitle")), QStringLiteral("Tidy the downloads folder"));
        // Opens the tool result, so that the pictures below show an expanded step as well.
        a.viewModel.stepModel()->toggleExpanded(a.viewModel.stepModel()->items().at(1).id.toString());
        // Gives the view time to lay out and draw the change before the picture is taken. The same
        // pause stands before the other pictures.
        QTest::qWait(50);
        qInfo() << "list:" << a.view.grab(QStringLiteral("activity-list"));
        ViewFixture::usePalette(true);
        QTest::qWait(50);
        qInfo() << "dark:" << a.view.grab(QStringLiteral("activity-list-dark"));
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    // Keyboard only: Tab reaches the run list, the arrows choose a run, Tab goes on to Why?,
    // which Return presses; Tab reaches the timeline, whose steps the arrows move through and
    // Return opens. A screen reader hears runs and steps as named list items.
    void keyboardAndScreenReader()
    {
        ShownActivity a;
        a.addRun(QStringLiteral("Summarise the\nquarterly notes"), 1);
        a.addRun(QStringLiteral("Tidy the downloads folder"), 0);
        auto provider = std::make_shared<ScriptedProvider>();
        // The explanation comes from a fixed reply, so no model is asked and the text can be
        // compared word for word.
        provider->setResponder(
            [](const ScriptedRequest &, int) { return ScriptedReply::text(QStringLiteral("It listed a folder.")); });
        // Hands out the scripted provider whatever name is looked up. It has to be in place before
        // Why? is pressed, as the explanation is made only then.
        a.viewModel.explanation()->setProviderLookup([&](const QString &) -> ModelProviderPtr { return provider; });
        QVERIFY(a.show());
        QVERIFY(waitUntil([&] { return a.view.find(QStringLiteral("runRow1")) != nullptr; }));
        QQuickWindow *window = a.view.window();
        // Names the item that holds the keys, or gives an empty string when none does, so it can
        // be compared without a null check.
        const auto focused = [&] {
            QQuickItem *item = window->activeFocusItem();
            return item ? item->objectName() : QString();
        };
        // Looks the item up again at each use, since rows and popovers are made and destroyed as
        // the test goes on.
        const auto accessible
            = [&](const QString &name) { return QAccessible::queryAccessibleInterface(a.view.find(name)); };
        // Presses Tab until the named item has the keys. After 20 presses it gives up, so an item
        // out of reach, or one that swallows Tab, fails the test instead of hanging it. Items
        // before the current one are reached by going round the window.
        const auto tabTo = [&](const QString &name) {
            for (int i = 0; i < 20 && focused() != name; ++i)
                QTest::keyClick(window, Qt::Key_Tab);
            return focused() == name;
        };

        QCOMPARE(accessible(QStringLiteral("searchField"))->text(QAccessible::Name), QStringLiteral("Search runs"));
        QCOMPARE(accessible(QStringLiteral("runList"))->role(), QAccessible::List);
        QCOMPARE(accessible(QStringLiteral("runRow1"))->role(), QAccessible::ListItem);
        // The line break in the label is read as a space. Only the start is compared, because what
        // follows the status is not fixed by the test.
        QVERIFY(accessible(QStringLiteral("runRow1"))
                    ->text(QAccessible::Name)
                    .startsWith(QStringLiteral("Summarise the quarterly notes, completed, ")));

        // Tab stops at the selected run, here the newest one, which was chosen on load.
        QVERIFY(tabTo(QStringLiteral("runRow0")));
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(a.view.text(QStringLiteral("runTitle")), QStringLiteral("Summarise the quarterly notes"));
        QCOMPARE(focused(), QStringLiteral("runRow1"));
        // The focus and the selection move together, and the reader is told of both.
        QVERIFY(accessible(QStringLiteral("runRow1"))->state().selected);

        QVERIFY(tabTo(QStringLiteral("stepRow0")));
        QCOMPARE(accessible(QStringLiteral("stepList"))->role(), QAccessible::List);
        QCOMPARE(accessible(QStringLiteral("stepRow0"))->role(), QAccessible::ListItem);
        // The name is built from the recorded call: the tool shell_command and the command "ls"
        // from its JSON arguments.
        QCOMPARE(accessible(QStringLiteral("stepRow0"))->text(QAccessible::Name), QStringLiteral("TOOL: shell: ls"));
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(focused(), QStringLiteral("stepRow1"));
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(waitUntil(
            [&] { return a.viewModel.stepModel()->index(1).data(ActivityStepModel::ExpandedRole).toBool(); }));
        // The step opened by the keys says so, and a reader counting the list's children counts
        // its rows alone, as it does the runs.
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("revertOutcome1")); }));
        QVERIFY2(accessible(QStringLiteral("revertOutcome1"))->text(QAccessible::Name).startsWith(QLatin1String("Expanded")),
            qPrintable(accessible(QStringLiteral("revertOutcome1"))->text(QAccessible::Name)));
        // Both lists are checked child by child. One stray child, such as a button or a text of an
        // opened step, would spoil the count a reader announces; the message names the culprit.
        for (const char *list : {"stepList", "runList"}) {
            QAccessibleInterface *node = accessible(QString::fromLatin1(list));
            for (int i = 0; i < node->childCount(); ++i)
                QVERIFY2(node->child(i)->role() == QAccessible::ListItem,
                    qPrintable(QStringLiteral("%1 holds a %2 '%3'")
                                   .arg(QLatin1String(list))
                                   .arg(int(node->child(i)->role()))
                                   .arg(node->child(i)->text(QAccessible::Name))));
        }

        // The button stands before the timeline in the Tab order, so the keys go on past the end
        // of the window and round to it.
        QVERIFY(tabTo(QStringLiteral("whyButton")));
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(waitUntil(
            [&] { return a.viewModel.explanation()->showPopover() && a.visible(QStringLiteral("whyText")); }));
        // The popover can show before the reply is in, so its text is waited for separately.
        QVERIFY(
            waitUntil([&] { return a.view.text(QStringLiteral("whyText")) == QStringLiteral("It listed a folder."); }));
        // Text that merely appears goes unnoticed without sight: the explanation also has to be
        // announced.
        QVERIFY(outcomeSaid(window, QStringLiteral("It listed a folder.")));
        QTest::qWait(50);
        qInfo() << "keyboard:" << a.view.grab(QStringLiteral("activity-keyboard-why"));
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !a.viewModel.explanation()->showPopover(); }));
        QVERIFY(tabTo(QStringLiteral("copyLogButton")));
        QTest::keyClick(window, Qt::Key_Space);
        QVERIFY(outcomeSaid(window, QStringLiteral("Copied!")));

        // A long label of many lines stays one line in the header, clear of its buttons.
        const TaskRun wordy = a.addRun(QStringLiteral("Read every file in the project\nand then ").repeated(8), 2);
        // This run was written after show(), so the list does not know it until it is loaded
        // again.
        a.viewModel.loadRuns();
        a.viewModel.selectRun(wordy.id.toString(QUuid::WithoutBraces));
        QVERIFY(waitUntil([&] { return a.view.text(QStringLiteral("runTitle")).startsWith(QStringLiteral("Read")); }));
        QTest::qWait(50);
        QQuickItem *title = a.view.find(QStringLiteral("runTitle"));
        const QRectF titleBox = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
        QQuickItem *copy = a.view.find(QStringLiteral("copyLogButton"));
        // Both edges are taken in scene coordinates, as the label and the button need not share a
        // parent.
        QVERIFY2(titleBox.right() <= copy->mapToScene(QPointF(0, 0)).x(), "the run label runs into Copy Log");
        // Less than twice the height of a line means one line, with room left for padding. The
        // label holds eight line breaks, which would otherwise make it far taller.
        QVERIFY(title->height() < 2 * QFontMetricsF(title->property("font").value<QFont>()).height());
        qInfo() << "long label:" << a.view.grab(QStringLiteral("activity-long-label"));
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    // The day headings are drawn outside the list's rows, out of a screen reader's count of
    // the runs: each run tells its day, so what the headings say is read with the runs.
    void eachRunTellsTheDayItIsHeadedBy()
    {
        ShownActivity a;
        a.addRun(QStringLiteral("Older"), 4);
        a.addRun(QStringLiteral("Newer"), 0);
        QVERIFY(a.show());
        QVERIFY(waitUntil([&] { return a.view.find(QStringLiteral("runRow1")) != nullptr; }));
        QTest::qWait(50);
        QStringList headings;
        // A std::function rather than auto, because the lambda calls itself for the children of
        // each item. It walks the whole window, as the headings are not among the list's rows.
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("dayHeading") && item->isVisible())
                headings << item->property("text").toString();
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(a.view.window()->contentItem());
        // One run from four days ago and one from today make two days, and so two headings.
        QCOMPARE(headings.size(), 2);
        QStringList told;
        for (const QString &row : {QStringLiteral("runRow0"), QStringLiteral("runRow1")})
            told << QAccessible::queryAccessibleInterface(a.view.find(row))->text(QAccessible::Description);
        // Compared as sets: the walk meets the headings in the order of the item tree, which need
        // not be the order on screen.
        QCOMPARE(QSet<QString>(told.cbegin(), told.cend()), QSet<QString>(headings.cbegin(), headings.cend()));
        QVERIFY(told.contains(QStringLiteral("Today")));
        // The list's children a reader counts are its two runs.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(a.view.find(QStringLiteral("runList")));
        int rows = 0;
        for (int i = 0; i < list->childCount(); ++i)
            rows += list->child(i)->role() == QAccessible::ListItem ? 1 : 0;
        // Holds only when each child is a list item. A heading that slipped in would raise the
        // child count but not the number of rows.
        QCOMPARE(rows, list->childCount());
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    // In Arabic an older day's heading is written right to left and stands at the right of the
    // sidebar: clear of the divider there as a left-to-right heading is of the window's edge.
    void aRightToLeftDayHeadingKeepsClearOfTheDivider()
    {
        // A default-constructed QLocale is a copy of the current default, kept so that it can be
        // put back.
        const QLocale before;
        QLocale::setDefault(QLocale(QStringLiteral("ar_EG")));
        // Restores the locale also when a QVERIFY below ends the test early; later tests compare
        // English texts such as "Today".
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        ShownActivity a;
        // Four days back, so that the heading is a written date with a comma in it and not a
        // single word for the day.
        a.addRun(QStringLiteral("Summarise the quarterly notes"), 4);
        QVERIFY(a.show());
        QVERIFY(waitUntil([&] { return a.view.find(QStringLiteral("dayHeading")) != nullptr; }));
        QTest::qWait(50);
        QQuickItem *heading = a.view.find(QStringLiteral("dayHeading"));
        QQuickItem *list = a.view.find(QStringLiteral("runList"));
        QVERIFY(heading->property("text").toString().contains(u'\u060C')); // the locale's own comma
        // The effective alignment is the one after mirroring, so this shows where the text really
        // stands, whatever was set in the view.
        QCOMPARE(heading->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight));
        const QRectF box = heading->mapRectToScene(QRectF(0, 0, heading->width(), heading->height()));
        // The item may be wider than its text. For right-aligned text the right edge is the item's
        // edge less the padding, and the left edge lies contentWidth further in. With an item
        // ending at 240 and a padding of 12, text 100 wide runs from 128 to 228.
        const qreal textRight = box.right() - heading->property("rightPadding").toReal();
        const qreal textLeft = textRight - heading->property("contentWidth").toReal();
        const QRectF sidebar = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        qInfo() << "arabic heading:" << a.view.grab(QStringLiteral("activity-heading-arabic"));
        // The gap to the divider must be at least 8 pixels. The check after it asks the same of
        // the other side, so a long date may not run out at the left either.
        QVERIFY2(sidebar.right() - textRight >= 8,
            qPrintable(QStringLiteral("the heading ends %1 px from the divider").arg(sidebar.right() - textRight)));
        QVERIFY(textLeft >= sidebar.left() + 8);
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    void rightClickDeleteConfirms()
    {
        ShownActivity a;
        a.addRun(QStringLiteral("Keep me"), 0);
        a.addRun(QStringLiteral("Delete me"), 1);
        QVERIFY(a.show());
        QVERIFY(waitUntil([&] { return a.view.find(QStringLiteral("runRow1")) != nullptr; }));
        // Row 1 is the older run, "Delete me". The newest one is selected, so the menu has to act
        // on the run under the pointer and not on the selection.
        a.rightClick(a.view.find(QStringLiteral("runRow1")));
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("runMenuDelete")); }));
        QVERIFY(a.view.click(QStringLiteral("runMenuDelete")));
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("deleteDialogConfirm")); }));
        QCOMPARE(a.viewModel.deleteMessage(), QStringLiteral("This will permanently remove \"Delete me\"."));
        qInfo() << "delete:" << a.view.grab(QStringLiteral("activity-delete"));
        QVERIFY(a.view.click(QStringLiteral("deleteDialogConfirm")));
        // The run must be gone from the database and from the list model alike; a row removed from
        // the model alone would come back at the next load.
        QCOMPARE(a.store.countRuns(), 1);
        QCOMPARE(a.viewModel.runModel()->rowCount(), 1);
        // The pending run is forgotten after the deletion, so a later dialog cannot speak of it.
        QVERIFY(a.viewModel.runToDeleteText().isEmpty());
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    // The run menu is made only while it shows, and the keys work it on the selected run: the
    // menu key opens it below the run, Escape gives the keys back to the list, Return deletes.
    void theRunMenuByKeyAndOnlyWhileShown()
    {
        ShownActivity a;
        a.addRun(QStringLiteral("Keep me"), 0);
        const TaskRun doomed = a.addRun(QStringLiteral("Delete me"), 1);
        QVERIFY(a.show());
        QVERIFY(waitUntil([&] { return a.view.find(QStringLiteral("runRow1")) != nullptr; }));
        // Looks for the object itself, which tells a menu that is not made from one that is only
        // hidden.
        const auto menu = [&] { return a.view.findObject(QStringLiteral("runMenu")); };
        QVERIFY2(!menu(), "the menu is made before it is asked for");
        QQuickItem *list = a.view.find(QStringLiteral("runList"));
        list->forceActiveFocus(Qt::TabFocusReason);
        // The keys act on the selected run, and on load that is the newest one, so the older run
        // is selected first.
        a.viewModel.selectRun(doomed.id.toString(QUuid::WithoutBraces));

        QTest::keyClick(a.view.window(), Qt::Key_Menu);
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("runMenuDelete")); }));
        QQuickItem *row = a.view.find(QStringLiteral("runRow0"));
        // Only the selected row is of interest, and the other one is tried when row 0 is not it.
        if (!row->property("selected").toBool())
            row = a.view.find(QStringLiteral("runRow1"));
        QQuickItem *item = a.view.find(QStringLiteral("runMenuDelete"));
        // The top of the entry must not lie above the bottom of the row, with one pixel allowed
        // for rounding.
        QVERIFY(item->mapToScene(QPointF(0, 0)).y() >= row->mapToScene(QPointF(0, row->height())).y() - 1);
        QTest::keyClick(a.view.window(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !menu(); }));
        QVERIFY(list->hasActiveFocus());

        QTest::keyClick(a.view.window(), Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("runMenuDelete")); }));
        // Down moves onto the menu's first entry, Delete, and Return chooses it.
        QTest::keyClick(a.view.window(), Qt::Key_Down);
        QTest::keyClick(a.view.window(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("deleteDialogConfirm")); }));
        QCOMPARE(a.viewModel.deleteMessage(), QStringLiteral("This will permanently remove \"Delete me\"."));
        QVERIFY(waitUntil([&] { return !menu(); }));
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    // The confirmations are made only while they show. Asked for from the keyboard, Escape
    // closes one and gives the keys back to the run; confirmed, the deleted run's keys go to the
    // list. Each is gone once closed.
    void theConfirmationsOnlyWhileShown()
    {
        ShownActivity a;
        a.addRun(QStringLiteral("Keep me"), 0);
        const TaskRun doomed = a.addRun(QStringLiteral("Delete me"), 1);
        QVERIFY(a.show());
        QVERIFY(waitUntil([&] { return a.view.find(QStringLiteral("runRow1")) != nullptr; }));
        QQuickWindow *window = a.view.window();
        // Lists the dialogs that exist, shown or not. Comparing the whole list proves that the
        // expected one was made and that no other came with it.
        const auto made = [&] {
            QStringList names;
            for (const char *name : {"deleteDialog", "clearAllDialog", "revertDialog"}) {
                if (a.view.findObject(QLatin1String(name)))
                    names << QLatin1String(name);
            }
            return names;
        };
        QCOMPARE(made(), QStringList());
        QQuickItem *list = a.view.find(QStringLiteral("runList"));
        list->forceActiveFocus(Qt::TabFocusReason);
        a.viewModel.selectRun(doomed.id.toString(QUuid::WithoutBraces));
        // The focus reaches the row only after the selection has been worked through, and the
        // Delete key needs a row that holds both.
        QVERIFY(waitUntil([&] {
            QQuickItem *focused = window->activeFocusItem();
            return focused && focused->property("selected").toBool();
        }));
        // A QPointer because the list may destroy its rows, above all when the run is deleted. It
        // then turns null, where a plain pointer would dangle.
        QPointer<QQuickItem> row = window->activeFocusItem();
        // The dialog has to open with the keys on Cancel, so that pressing Return by habit deletes
        // nothing.
        const auto cancelFocused = [&] {
            QQuickItem *cancel = a.view.find(QStringLiteral("deleteDialogCancel"));
            return cancel && cancel->isVisible() && cancel->hasActiveFocus();
        };

        QTest::keyClick(window, Qt::Key_Delete);
        QVERIFY(waitUntil(cancelFocused));
        QCOMPARE(made(), QStringList {QStringLiteral("deleteDialog")});
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return made().isEmpty(); }));
        QVERIFY(waitUntil([&] { return window->activeFocusItem() == row; }));
        // Escape closed the dialog without deleting: both runs are still stored.
        QCOMPARE(a.store.countRuns(), 2);

        // Again, confirmed from the keyboard: the run and its row are gone, the keys on the list.
        QTest::keyClick(window, Qt::Key_Delete);
        QVERIFY(waitUntil(cancelFocused));
        // One Tab leads from Cancel to the confirming button, which Return then presses.
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return made().isEmpty(); }));
        QCOMPARE(a.store.countRuns(), 1);
        // The focus may rest on the list or on something inside it, so the parents are climbed
        // until the list is met. Outside the list the climb ends at null, which is not the list,
        // and the result is false.
        const auto inList = [&] {
            QQuickItem *focused = window->activeFocusItem();
            while (focused && focused != list)
                focused = focused->parentItem();
            return focused == list;
        };
        QVERIFY2(waitUntil(inList), qPrintable(QDebug::toString(window->activeFocusItem())));

        // By the pointer: Clear All.
        QVERIFY(a.view.click(QStringLiteral("clearAllButton")));
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("clearAllDialogConfirm")); }));
        QCOMPARE(made(), QStringList {QStringLiteral("clearAllDialog")});
        // Takes the one run left, "Keep me", so the store ends up empty.
        QVERIFY(a.view.click(QStringLiteral("clearAllDialogConfirm")));
        QVERIFY(waitUntil([&] { return made().isEmpty(); }));
        QCOMPARE(a.store.countRuns(), 0);
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    void whyPopoverAndEmptyState()
    {
        ShownActivity a;
        a.addRun(QStringLiteral("Tidy the downloads folder"), 0);
        auto provider = std::make_shared<ScriptedProvider>();
        provider->setResponder([](const ScriptedRequest &, int) {
            return ScriptedReply::text(
                QStringLiteral("I listed the **folder** to see what was there:\n\n```\nls ~/Downloads\n```\n\n"
                               "Then I reported the two files I found so you could decide what to keep."));
        });
        a.viewModel.explanation()->setProviderLookup([&](const QString &) -> ModelProviderPtr { return provider; });
        // Delays run at a tenth of their length, so the hover card would be due well within the
        // wait below. It is set before show() so that the view starts with it.
        Delay::setScale(0.1);
        QVERIFY(a.show());
        // Not made until it is asked for: kept hidden it stayed in a screen reader's tree.
        QVERIFY2(!a.view.findObject(QStringLiteral("whyPopover")), "the explanation is made before it is asked for");
        // The pointer clicks Why? and rests on it while the explanation comes.
        QQuickItem *why = a.view.find(QStringLiteral("whyButton"));
        // The pointer is put on the button first, as a hover begins with a move; a click alone
        // need not bring up the hover card this test is about.
        QTest::mouseMove(a.view.window(), why->mapToScene(QPointF(why->width() / 2, why->height() / 2)).toPoint());
        QVERIFY(a.view.click(why));
        QVERIFY(waitUntil([&] { return !a.viewModel.explanation()->isGenerating(); }));
        QVERIFY(a.visible(QStringLiteral("whyPopover")) || a.viewModel.explanation()->showPopover());
        // Read as a person reads it: no fences or markers.
        QCOMPARE(a.view.text(QStringLiteral("whyText")),
            QStringLiteral(
                "I listed the folder to see what was there:\nls ~/Downloads\nThen I reported the two files I "
                "found so you could decide what to keep."));
        QTest::qWait(200); // well past the hover card's delay
        QQuickItem *text = a.view.find(QStringLiteral("whyText"));
        // Taken in scene coordinates, so it can be held against the window and against items with
        // other parents.
        const QRectF shown = text->mapRectToScene(QRectF(QPointF(0, 0), text->size()));
        QVERIFY(QRectF(QPointF(0, 0), a.view.window()->size()).contains(shown));
        // Walks the item tree with a list as its stack: the last item is taken off and its
        // children are put on, until none is left. The order does not matter, as only an overlap
        // is looked for.
        QList<QQuickItem *> items {a.view.window()->contentItem()};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeLast();
            items += item->childItems();
            if (item->objectName() == QLatin1String("richTooltipContent") && item->isVisible())
                QVERIFY2(!item->mapRectToScene(QRectF(QPointF(0, 0), item->size())).intersects(shown),
                    "a hover card covers the explanation");
        }
        Delay::setScale(1.0);
        qInfo() << "why:" << a.view.grab(QStringLiteral("activity-why"));

        // Escape closes it, and it goes.
        QTest::keyClick(a.view.window(), Qt::Key_Escape);
        // The view model closes the popover first and the object goes a little later, so the two
        // are waited for one after the other.
        QVERIFY(waitUntil([&] { return !a.viewModel.explanation()->showPopover(); }));
        QVERIFY2(waitUntil([&] { return !a.view.findObject(QStringLiteral("whyPopover")); }),
            "the closed explanation stays made");

        // Clear All, confirmed: the empty state and the placeholder.
        QVERIFY(a.view.click(QStringLiteral("clearAllButton")));
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("clearAllDialogConfirm")); }));
        QVERIFY(a.view.click(QStringLiteral("clearAllDialogConfirm")));
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("emptyState")); }));
        QVERIFY(a.visible(QStringLiteral("placeholder")));
        // With no runs left there is nothing to clear, and the button must not offer it.
        QVERIFY(!a.view.find(QStringLiteral("clearAllButton"))->isEnabled());
        QTest::qWait(50);
        qInfo() << "empty:" << a.view.grab(QStringLiteral("activity-empty"));
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    void revertAFileWriteFromItsStepRow()
    {
        ShownActivity a;
        const QString target = a.env.home() + QStringLiteral("/plan.md");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# The plan as I wrote it");
        file.close();
        FileWriteTool write(QStringLiteral("file_write"), QStringLiteral("Write"), true);
        QJsonObject input {
            {QStringLiteral("file_path"), target}, {QStringLiteral("content"), QStringLiteral("# Rewritten")}};
        // The real tool overwrites the file, so its output carries a genuine record of the write
        // in fileWrite. That record is what the step needs to offer a revert.
        const ToolOutput result = runTask(write.run(input, CancellationToken()));
        {
            TaskRunRecorder recorder(a.store, QStringLiteral("Rewrite the plan"), std::nullopt, std::nullopt);
            // The arguments can stay empty: the path and the change reach the run through the
            // result's fileWrite, not through the call.
            recorder.record(
                AgentEvent::toolCall(QStringLiteral("file_write"), QStringLiteral("w"), QStringLiteral("{}")));
            recorder.record(AgentEvent::toolResult(
                QStringLiteral("file_write"), QStringLiteral("w"), result.text, false, result.fileWrite));
            recorder.record(AgentEvent::done({300, 40}));
        }
        // Edited by hand after the agent wrote it: the confirmation warns and asks to revert anyway.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# Edited by hand");
        // The text must be on disk before the time is set. Left in the buffer it would be written
        // at close(), and that would stamp the file with the present time again.
        QVERIFY(file.flush());
        // A minute ahead, so that the file is plainly newer than the agent's write even though
        // both happen within moments of each other and some file systems keep coarse times.
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        file.close();

        QVERIFY(a.show());
        // Step 0 is the call and step 1 the result. The revert button belongs to the result, which
        // has to be opened first.
        QVERIFY(waitUntil([&] { return a.view.find(QStringLiteral("stepRow1")) != nullptr; }));
        QVERIFY(a.view.click(QStringLiteral("stepRow1")));
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("revertButton1")); }));
        QVERIFY(a.view.click(QStringLiteral("revertButton1")));
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("revertDialogConfirm")); }));
        QCOMPARE(a.view.text(QStringLiteral("revertDialogConfirm")), QStringLiteral("Revert Anyway"));
        // The path comes from the model's tool call: shown as plain text, never as markup.
        QCOMPARE(a.view.find(QStringLiteral("revertDialogMessage"))->property("textFormat").toInt(), 0);
        QTest::qWait(50);
        qInfo() << "revert:" << a.view.grab(QStringLiteral("activity-revert-confirm"));
        QVERIFY(a.view.click(QStringLiteral("revertDialogConfirm")));
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("revertStatus1")); }));
        QCOMPARE(a.view.text(QStringLiteral("revertStatus1")), QStringLiteral("Reverted \u2713"));
        QVERIFY(!a.visible(QStringLiteral("revertButton1")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Back to the text from before the agent's write. The edit made by hand is given up, which
        // is what the dialog asked about.
        QCOMPARE(file.readAll(), QByteArray("# The plan as I wrote it"));
        QTest::qWait(50);
        qInfo() << "reverted:" << a.view.grab(QStringLiteral("activity-reverted"));
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    // The revert dialog is one dialog shown again for each step: every opening starts on
    // Cancel, also after the last one was answered from its destructive button, so Return
    // never reverts a file the user did not choose.
    void theRevertDialogOpensOnCancelEachTime()
    {
        ShownActivity a;
        QStringList targets;
        {
            TaskRunRecorder recorder(a.store, QStringLiteral("Rewrite two plans"), std::nullopt, std::nullopt);
            // The file name serves as the call's id and so ties each result to its call. The steps
            // come out as 0 and 1 for one.md, 2 and 3 for two.md, which is why the reverts below
            // are on rows 1 and 3.
            for (const QString name : {QStringLiteral("one.md"), QStringLiteral("two.md")}) {
                const QString target = a.env.home() + u'/' + name;
                targets.append(target);
                QFile file(target);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("# as I wrote it");
                file.close();
                FileWriteTool write(QStringLiteral("file_write"), QStringLiteral("Write"), true);
                const ToolOutput result = runTask(write.run(QJsonObject {{QStringLiteral("file_path"), target},
                                                                {QStringLiteral("content"), QStringLiteral("# new")}},
                    CancellationToken()));
                recorder.record(AgentEvent::toolCall(QStringLiteral("file_write"), name, QStringLiteral("{}")));
                recorder.record(
                    AgentEvent::toolResult(QStringLiteral("file_write"), name, result.text, false, result.fileWrite));
            }
            recorder.record(AgentEvent::done({300, 40}));
        }
        // The second file edited by hand after the agent wrote it: "Revert Anyway".
        QFile edited(targets.at(1));
        QVERIFY(edited.open(QIODevice::WriteOnly));
        edited.write("# edited by hand");
        // As in the test above, flushed before the time is set, or closing the file would
        // overwrite that time.
        QVERIFY(edited.flush());
        QVERIFY(edited.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        edited.close();

        QVERIFY(a.show());
        QVERIFY(waitUntil([&] { return a.view.find(QStringLiteral("stepRow3")) != nullptr; }));
        // Opens the step, waits for its revert button, presses it and waits for the dialog. The
        // chain stops at the first part that fails and returns false. The row must be closed
        // beforehand, as the click on it is meant to open it.
        auto openRevert = [&](int row) {
            const QString index = QString::number(row);
            return a.view.click(QStringLiteral("stepRow") + index)
                && waitUntil([&] { return a.visible(QStringLiteral("revertButton") + index); })
                && a.view.click(QStringLiteral("revertButton") + index)
                && waitUntil([&] { return a.visible(QStringLiteral("revertDialogConfirm")); });
        };
        // Made anew at each opening.
        QQuickItem *cancel = nullptr;
        QQuickItem *confirm = nullptr;
        // Has to be called after each opening: the dialog's buttons are destroyed with it, and
        // pointers from the last time would dangle.
        const auto buttons = [&] {
            cancel = a.view.find(QStringLiteral("revertDialogCancel"));
            confirm = a.view.find(QStringLiteral("revertDialogConfirm"));
            return cancel && confirm;
        };

        // First: opens on Cancel; the user tabs to Revert and presses Return.
        QVERIFY(openRevert(1));
        QVERIFY(buttons());
        QVERIFY(waitUntil([&] { return cancel->hasActiveFocus(); }));
        // Having the focus is not enough; the button must also show it, or the user cannot tell
        // what Return will press.
        QVERIFY(ViewFixture::showsKeyboardFocus(cancel));
        QTest::keyClick(a.view.window(), Qt::Key_Tab);
        QVERIFY(confirm->hasActiveFocus());
        QTest::keyClick(a.view.window(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return a.visible(QStringLiteral("revertStatus1")); }));

        // Second, on the changed file: Cancel again, and Return keeps the user's edit.
        QVERIFY(openRevert(3));
        // Finds the new dialog's buttons; the two pointers still held those of the first one.
        QVERIFY(buttons());
        QCOMPARE(a.view.text(QStringLiteral("revertDialogConfirm")), QStringLiteral("Revert Anyway"));
        QVERIFY(waitUntil([&] { return cancel->hasActiveFocus(); }));
        QVERIFY(ViewFixture::showsKeyboardFocus(cancel));
        // The last dialog was answered from this button, and the place of the focus must not be
        // carried over.
        QVERIFY(!confirm->hasActiveFocus());
        QTest::qWait(50);
        qInfo() << "second revert:" << a.view.grab(QStringLiteral("activity-revert-again"));
        ViewFixture::usePalette(true);
        QTest::qWait(50);
        qInfo() << "second revert, dark:" << a.view.grab(QStringLiteral("activity-revert-again-dark"));
        ViewFixture::usePalette(false);
        // Return now presses Cancel, so the dialog closes and nothing is reverted.
        QTest::keyClick(a.view.window(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !a.view.findObject(QStringLiteral("revertDialog")); }));
        // The step was not reverted, so it still offers the button, and the file keeps the words
        // typed by hand.
        QVERIFY(a.visible(QStringLiteral("revertButton3")));
        QVERIFY(edited.open(QIODevice::ReadOnly));
        QCOMPARE(edited.readAll(), QByteArray("# edited by hand"));
        QVERIFY2(a.view.noWarnings(), qPrintable(a.view.warnings().join(u'\n')));
    }

    void theHostedWindowPollsOnlyWhileShown()
    {
        TestEnvironment env;
        auto database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
        // create() returns a plain pointer, and the test takes ownership of the window; the view
        // model is found as its child and goes with it.
        std::unique_ptr<QQuickWindow> window(ActivityWindow::create(database));
        QCOMPARE(window->title(), QStringLiteral("Activity"));
        auto *viewModel = window->findChild<ActivityViewModel *>();
        QVERIFY(viewModel);
        window->show();
        // Polling follows the visibility of the window: it is on as soon as show() returns and off
        // after hide(), so a window kept hidden does not go on reading the database.
        QVERIFY(viewModel->isPolling());
        window->hide();
        QVERIFY(!viewModel->isPolling());
    }

    // Ctrl+W with the explanation open closes the explanation, which holds the keys; the next
    // Ctrl+W closes the window. Escape does the same.
    void ctrlWClosesTheExplanationFirst_data()
    {
        // Key and modifiers travel as plain integers and are cast back where the key is pressed,
        // so both rows run through the same test.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+W") << int(Qt::Key_W) << int(Qt::ControlModifier);
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0;
    }
    void ctrlWClosesTheExplanationFirst()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        TestEnvironment env;
        auto database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
        // Kept until the end of the test, since the id of the run to select is read from it
        // further down.
        TaskRunRecorder recorder(TaskRunStore(database), QStringLiteral("List the files"), std::nullopt, std::nullopt);
        recorder.record(AgentEvent::done({10, 5}));
        std::unique_ptr<QQuickWindow> window(ActivityWindow::create(database));
        ViewWindow::closeOnEscape(window.get()); // as every utility window is opened
        auto *viewModel = window->findChild<ActivityViewModel *>();
        window->show();
        // Key events only reach the right item once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        viewModel->selectRun(recorder.run().id.toString(QUuid::WithoutBraces));
        // Opened through the view model instead of the button. No provider is set up, as the test
        // is about closing the popover and not about its text.
        viewModel->explanation()->setShowPopover(true);
        // Used only for its search, with the hosted window passed as the root; it loads no view of
        // its own.
        ViewFixture items;
        QTRY_VERIFY(items.find(QStringLiteral("whyText"), window.get())
            && items.find(QStringLiteral("whyText"), window.get())->isVisible());

        QTest::keyClick(window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(!viewModel->explanation()->showPopover());
        // The first press was used up by the explanation. Were it handled by both, the window
        // would be gone as well.
        QVERIFY(window->isVisible());
        QTest::keyClick(window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!window->isVisible());
    }
};

// Needs a GUI application, unlike the tools' tests, because it opens windows and sends them
// pointer and key events.
QTEST_MAIN(TestActivityView)
#include "tst_ActivityView.moc"
