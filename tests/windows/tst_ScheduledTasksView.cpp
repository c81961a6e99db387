/*
 * Drives the QML view of the scheduled tasks with key presses and clicks, and reads the outcome
 * back from the items by objectName, from the accessibility interfaces and from the scheduler's
 * store. Tests of the view alone go through ShownSchedule, which joins a scheduler, a view model
 * and a loaded view; tests of titles, activation and first focus create the real window instead.
 * Tasks are created before the view is shown, and the number at the end of an objectName such as
 * taskRow1 is the row, counted from 0 in creation order. What the view does later than the click
 * or key is waited for before it is read.
 */
#include "app/FocusRing.h"
#include "app/WindowRouter.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "support/ViewFixture.h"
#include "windows/ScheduledTasksViewModel.h"
#include "windows/ScheduledTasksWindow.h"

#include "support/ReaderOrder.h"
#include "support/ScheduleFixture.h"

#include <QAccessible>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/windows/ScheduledTasksView.qml");

// The view over a real scheduler, shown offscreen at the window's size.
struct ShownSchedule {
    // The order of the members matters: the view model takes its scheduler from f, and the view
    // holds a pointer to the view model. Destruction runs backwards, so the view goes first, while
    // what it is bound to still exists.
    ScheduleFixture f;
    ScheduledTasksViewModel viewModel {f.scheduler.get()};
    ViewFixture view;

    // Returns false when the QML gives no root, so that QVERIFY(s.show()) ends the test before
    // anything asks for the window. Tasks, settings and failed runs set up earlier are there when
    // the view loads.
    bool show()
    {
        // The variant holds a pointer to the member, not a copy, so viewModel.taskCount() in a
        // test asks the same object the QML is bound to.
        QObject *root = view.load(kView, {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}});
        if (!root)
            return false;
        // The same size theHostedWindow() expects of the real window.
        view.window()->resize(520, 480);
        return true;
    }
    // Also false when there is no such item. A check that something is not visible therefore
    // passes for a hidden item and for a missing one alike; whether it exists at all has to be
    // asked with find() or findObject().
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    // A missing item or one without the property reads as off, so a check for off proves something
    // only where the row is known to exist.
    bool checked(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->property("checked").toBool();
    }
    // The objectName of the item with the keyboard focus.
    QString focused() const
    {
        // Null while nothing in the window has the focus. That gives an empty string, as does an
        // item without an objectName, so a comparison fails in place of a crash.
        QQuickItem *item = view.window()->activeFocusItem();
        return item ? item->objectName() : QString();
    }
};

} // namespace

class TestScheduledTasksView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function. threeTasksAndTheSwitch() leaves the dark
    // palette on, and without this the tests after it would start with it.
    void init() { ViewFixture::usePalette(false); }

    void emptyStateWithOnlyTheHeartbeat()
    {
        ShownSchedule s;
        // Written straight into the store, behind the scheduler's back. Without reload() the
        // scheduler need not know of the task, and the list could be empty for the wrong reason.
        s.f.scheduler->store().ensureHeartbeatTask(s.f.scheduler->now());
        s.f.scheduler->reload();
        QVERIFY(s.show());
        QVERIFY(s.visible(QStringLiteral("emptyState")));
        QVERIFY(!s.visible(QStringLiteral("taskList")));
        QVERIFY(!s.visible(QStringLiteral("activeCount")));
        QCOMPARE(s.view.text(QStringLiteral("taskCount")), QStringLiteral("0 tasks"));
        // No hours are stored here, so this is the header for the default 7 to 23.
        QCOMPARE(s.view.text(QStringLiteral("activeHoursText")), QStringLiteral("Active 7:00 AM\u201311:00 PM"));
        // The keys rest on a control that says what the window holds, not on nothing.
        QVERIFY(waitUntil([&] { return s.focused() == QStringLiteral("emptyState"); }));
        QAccessibleInterface *empty = QAccessible::queryAccessibleInterface(s.view.find(QStringLiteral("emptyState")));
        QVERIFY(empty);
        // A list even with no rows in it, so a screen reader hears what the window holds and then,
        // from the description, that it is empty.
        QCOMPARE(empty->role(), QAccessible::List);
        QCOMPARE(empty->text(QAccessible::Name), QStringLiteral("Scheduled tasks"));
        QVERIFY(empty->text(QAccessible::Description).startsWith(QStringLiteral("No Scheduled Tasks. ")));
        QVERIFY(empty->state().focused);
        // Gives the view time to draw before the picture is taken. The result of grab() goes to
        // the log only; nothing here compares it.
        QTest::qWait(50);
        qInfo() << "empty:" << s.view.grab(QStringLiteral("schedule-empty"));
        // Comes last so that warnings from any step above count, with their text as the failure
        // message.
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    // A screen reader told of the empty list with the keys before it is told of the window takes
    // the window as announced already: its title would never be said.
    void theEmptyWindowIsToldActiveBeforeItsList()
    {
        ShownSchedule s;
        // Made before the window, so that nothing told from show() onwards is missed.
        ReaderOrder reader;
        // Declared after the schedule, so the window is destroyed before the scheduler it was
        // created with.
        std::unique_ptr<QQuickWindow> window(ScheduledTasksWindow::create(s.f.scheduler.get()));
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // The order can be judged only once the focus has been told, and that may come after the
        // window has turned active.
        QTRY_VERIFY2(
            reader.told().contains(QStringLiteral("focus Scheduled tasks")), qPrintable(reader.told().join(u'|')));
        // The two texts differ in one letter: "Scheduled Tasks" is the window's title, "Scheduled
        // tasks" the accessible name of the list.
        QVERIFY2(reader.activeFirst(QStringLiteral("Scheduled Tasks"), QStringLiteral("Scheduled tasks")),
            qPrintable(reader.told().join(u'|')));
    }

    // A window opened with tasks in it, by the keys from elsewhere, has its keys and their ring on
    // the first task, told to a screen reader after the window: none were on anything, and the
    // reader stayed on the control the window was opened from.
    void aWindowWithTasksOpensWithItsKeysOnTheFirst()
    {
        ShownSchedule s;
        s.f.create(QStringLiteral("Check my inbox"), QStringLiteral("0 9 * * *"));
        s.f.create(QStringLiteral("Archive old downloads"), QStringLiteral("0 18 * * 5"));
        ReaderOrder reader;
        std::unique_ptr<QQuickWindow> window(ScheduledTasksWindow::create(s.f.scheduler.get()));
        // Takes the place of the plain show() in the test above. No key is pressed in this window
        // before the ring is checked, so the ring has to come from the opening itself.
        WindowRouter::bringForward(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QQuickItem *first = nullptr;
        // Searches the tree of visual children with a stack, since this window is not held by a
        // ViewFixture whose find() would do it. It follows childItems() because findChild() goes
        // by QObject parents, which the items of a list's rows need not share.
        const auto rowOf = [&](const QString &objectName) -> QQuickItem * {
            QList<QQuickItem *> open {window->contentItem()};
            while (!open.isEmpty()) {
                QQuickItem *item = open.takeLast();
                if (item->objectName() == objectName)
                    return item;
                open += item->childItems();
            }
            return nullptr;
        };
        // The assignment inside the condition is meant: each retry searches again until the row
        // has been made, and first is then set for the checks below.
        QTRY_VERIFY((first = rowOf(QStringLiteral("taskRow0"))));
        // Focus and ring are checked apart: the first says where keys go, the second which item
        // shows it.
        QTRY_COMPARE(window->activeFocusItem(), first);
        QTRY_COMPARE(FocusRing::ringed(window.get()), first);
        // The schedule and the state follow the task's name, so only the beginning is compared.
        // The whole text is then what the reader must have been told.
        const QString name = QAccessible::queryAccessibleInterface(first)->text(QAccessible::Name);
        QVERIFY(name.startsWith(QStringLiteral("Check my inbox, ")));
        QTRY_VERIFY2(reader.told().contains(QStringLiteral("focus ") + name), qPrintable(reader.told().join(u'|')));
        QVERIFY2(reader.activeFirst(QStringLiteral("Scheduled Tasks"), name), qPrintable(reader.told().join(u'|')));
        // Down goes on to the next task, as from a Tab.
        QTest::keyClick(window.get(), Qt::Key_Down);
        QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("taskRow1"));
    }

    // Keyboard only: the keys start on the first task, the arrows move through the tasks, Tab
    // goes on to the current task's switch and delete button, and Return presses them; a screen
    // reader hears the rows as list items and each delete button names its task.
    void keyboardAndScreenReader()
    {
        ShownSchedule s;
        s.f.create(QStringLiteral("Check my inbox"), QStringLiteral("0 9 * * *"));
        s.f.create(QStringLiteral("Archive old downloads"), QStringLiteral("0 18 * * 5"));
        QVERIFY(s.show());
        // The lookups below need both rows, and they may be made after show() has returned.
        QVERIFY(waitUntil([&] { return s.view.find(QStringLiteral("taskRow1")) != nullptr; }));
        QQuickWindow *window = s.view.window();
        const auto focused = [&] { return s.focused(); };
        // Reads the accessible name unless another text is asked for. Without an interface it
        // gives an empty string, so the comparison fails with a message and nothing is
        // dereferenced.
        const auto accessible = [&](const QString &name, QAccessible::Text text = QAccessible::Name) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(s.view.find(name));
            return iface ? iface->text(text) : QString();
        };
        const auto role = [&](const QString &name) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(s.view.find(name));
            return iface ? iface->role() : QAccessible::NoRole;
        };

        QCOMPARE(role(QStringLiteral("taskList")), QAccessible::List);
        QCOMPARE(role(QStringLiteral("taskRow1")), QAccessible::ListItem);
        // The schedule is taken from the view's own label, so this checks how the name is put
        // together (task, schedule, state) and not how a schedule is worded.
        QCOMPARE(accessible(QStringLiteral("taskRow1")),
            QStringLiteral("Archive old downloads, ") + s.view.text(QStringLiteral("taskSchedule1"))
                + QStringLiteral(", Task is enabled"));
        QCOMPARE(accessible(QStringLiteral("deleteButton0")), QStringLiteral("Delete Check my inbox"));
        QCOMPARE(accessible(QStringLiteral("deleteButton1")), QStringLiteral("Delete Archive old downloads"));

        // The keys are on the first task from the opening.
        QTRY_COMPARE(focused(), QStringLiteral("taskRow0"));
        // Having the focus is not enough: the row must also show it, though no key has been
        // pressed yet.
        QVERIFY(waitUntil([&] { return ViewFixture::showsKeyboardFocus(s.view.find(QStringLiteral("taskRow0"))); }));
        // The moves are compared without waiting, so the focus has to have changed by the time
        // keyClick() returns.
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(focused(), QStringLiteral("taskRow1"));
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("taskSwitch1"));
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("deleteButton1"));
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("deleteAlertCancel")); }));
        QCOMPARE(s.view.text(QStringLiteral("deleteAlertMessage")),
            QStringLiteral("\"Archive old downloads\" will be permanently removed."));
        // Must come before the next Return. Pressed before Cancel has the focus, the key would go
        // to some other control.
        QVERIFY(waitUntil([&] { return focused() == QStringLiteral("deleteAlertCancel"); }));
        QVERIFY(ViewFixture::showsKeyboardFocus(s.view.find(QStringLiteral("deleteAlertCancel"))));
        QTest::qWait(50);
        qInfo() << "keyboard:" << s.view.grab(QStringLiteral("schedule-keyboard-delete"));
        QTest::keyClick(window, Qt::Key_Return); // Cancel, the answer with the focus
        QVERIFY(waitUntil([&] { return !s.visible(QStringLiteral("deleteAlertCancel")); }));
        // Both tasks are still there, so Return twice in a row, first on the delete button and
        // then in the alert, deletes nothing.
        QCOMPARE(s.viewModel.taskCount(), 2);
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    // With one task, Tab goes on from its delete button round to the task again, and Shift+Tab
    // back; a screen reader hears its switch say on or off.
    void oneTaskByKeyboard()
    {
        ShownSchedule s;
        s.f.create(QStringLiteral("Check my inbox"), QStringLiteral("0 9 * * *"));
        QVERIFY(s.show());
        QVERIFY(waitUntil([&] { return s.view.find(QStringLiteral("taskRow0")) != nullptr; }));
        QQuickWindow *window = s.view.window();
        const auto focused = [&] { return s.focused(); };
        QTRY_COMPARE(focused(), QStringLiteral("taskRow0"));
        QStringList stops;
        // Three presses make the full round from taskRow0: switch, delete button, and the row
        // again. The third one shows that the focus wraps.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            stops << focused();
        }
        QCOMPARE(stops,
            (QStringList {QStringLiteral("taskSwitch0"), QStringLiteral("deleteButton0"), QStringLiteral("taskRow0")}));
        // From the row backwards, which wraps the other way, to the last stop.
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(focused(), QStringLiteral("deleteButton0"));

        QAccessibleInterface *toggle
            = QAccessible::queryAccessibleInterface(s.view.find(QStringLiteral("taskSwitch0")));
        QVERIFY(toggle);
        QCOMPARE(toggle->role(), QAccessible::CheckBox); // not a push button: it says on or off
        QVERIFY(toggle->state().checked);
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    // Gives each row a different state: row 0 is ordinary, row 1 has failed and falls outside the
    // active hours, row 2 is paused. The switches of rows 0 and 2 are then used for turning off
    // and on.
    void threeTasksAndTheSwitch()
    {
        ShownSchedule s;
        // With 8 to 22 stored, the task at 9:00 is inside the hours and the one at 23:30 outside.
        UserSettings::instance().setValue(SettingsKeys::activeHoursStart, 8);
        UserSettings::instance().setValue(SettingsKeys::activeHoursEnd, 22);
        const ScheduledTask inbox = s.f.create(QStringLiteral("Check my inbox"), QStringLiteral("0 9 * * *"));
        const ScheduledTask digest = s.f.create(
            QStringLiteral("Nightly digest of the team's pull requests and reviews"), QStringLiteral("30 23 * * *"));
        // The last argument creates it switched off, which makes it the paused row and, further
        // down, the one to turn on.
        const ScheduledTask archive
            = s.f.create(QStringLiteral("Archive old downloads"), QStringLiteral("0 18 * * 5"), false);
        // Done before show(), so that row 1 has a last run and a failed status from the start.
        s.f.failRun(*s.f.stored(digest.id));
        QVERIFY(s.show());
        QVERIFY(waitUntil([&] { return s.view.find(QStringLiteral("taskRow2")) != nullptr; }));
        QCOMPARE(s.view.text(QStringLiteral("taskCount")), QStringLiteral("3 tasks"));
        // The inbox and the digest. A failed run does not take a task out of the active ones;
        // being switched off does.
        QCOMPARE(s.view.text(QStringLiteral("activeCount")), QStringLiteral("2 active"));
        QVERIFY(s.visible(QStringLiteral("outsideHours1")));
        QVERIFY(!s.visible(QStringLiteral("outsideHours0")));
        QVERIFY(s.visible(QStringLiteral("paused2")));
        // A paused task shows the paused text in place of a next run.
        QVERIFY(!s.visible(QStringLiteral("nextRun2")));
        QVERIFY(s.visible(QStringLiteral("lastRun1")));
        QCOMPARE(
            s.view.findObject(QStringLiteral("statusIcon1"))->property("status").toString(), QStringLiteral("failed"));
        QTest::qWait(50);
        qInfo() << "three:" << s.view.grab(QStringLiteral("schedule-three-tasks"));

        // Off asks first; Cancel leaves the switch on, as the task is.
        QVERIFY(s.checked(QStringLiteral("taskSwitch0")));
        QVERIFY(s.view.click(QStringLiteral("taskSwitch0")));
        QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("disableConfirmCancel")); }));
        QCOMPARE(s.view.text(QStringLiteral("disableConfirmTitle")), QStringLiteral("Disable Check my inbox?"));
        // The click alone must not flip the switch: while the question is open the task is still
        // enabled, and the switch shows the task's state.
        QVERIFY(s.checked(QStringLiteral("taskSwitch0")));
        // Opened by a click, it still starts on Cancel and shows it.
        QVERIFY(waitUntil(
            [&] { return ViewFixture::showsKeyboardFocus(s.view.find(QStringLiteral("disableConfirmCancel"))); }));
        QTest::qWait(50);
        qInfo() << "disable:" << s.view.grab(QStringLiteral("schedule-disable-confirm"));
        QVERIFY(s.view.click(QStringLiteral("disableConfirmCancel")));
        QVERIFY(waitUntil([&] { return !s.visible(QStringLiteral("disableConfirmCancel")); }));
        QVERIFY(s.checked(QStringLiteral("taskSwitch0")));
        QVERIFY(s.f.stored(inbox.id)->enabled);

        // Confirmed, it goes off; on again at once.
        QVERIFY(s.view.click(QStringLiteral("taskSwitch0")));
        QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("disableConfirmDisable")); }));
        QVERIFY(s.view.click(QStringLiteral("disableConfirmDisable")));
        QVERIFY(waitUntil([&] { return !s.checked(QStringLiteral("taskSwitch0")); }));
        QVERIFY(!s.f.stored(inbox.id)->enabled);
        // Row 2 was created off, so this click turns it on, and no question has to be answered
        // first.
        QVERIFY(s.view.click(QStringLiteral("taskSwitch2")));
        QVERIFY(waitUntil([&] { return s.checked(QStringLiteral("taskSwitch2")); }));
        QVERIFY(s.f.stored(archive.id)->enabled);

        // Changed while the view is shown, so the picture has the open view in its new colours.
        ViewFixture::usePalette(true);
        QTest::qWait(50);
        qInfo() << "dark:" << s.view.grab(QStringLiteral("schedule-three-tasks-dark"));
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    void deleteAlertDisableInsteadAndDelete()
    {
        ShownSchedule s;
        const ScheduledTask inbox = s.f.create(QStringLiteral("Check my inbox"), QStringLiteral("0 9 * * *"));
        s.f.create(QStringLiteral("Backup"), QStringLiteral("@daily"));
        QVERIFY(s.show());
        QVERIFY(waitUntil([&] { return s.view.find(QStringLiteral("deleteButton0")) != nullptr; }));
        // A question exists only while it is asked: hidden, it would stay in a screen reader's
        // tree and be told of changes nobody sees.
        const auto made = [&](const char *name) { return s.view.findObject(QLatin1String(name)) != nullptr; };
        // visible() could not check this, since it is false for a hidden question too.
        QVERIFY2(!made("deleteAlert") && !made("disableConfirm"), "a question is made before it is asked");
        QVERIFY(s.view.click(QStringLiteral("deleteButton0")));
        QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("deleteAlertDisableInstead")); }));
        QCOMPARE(s.view.text(QStringLiteral("deleteAlertMessage")),
            QStringLiteral("\"Check my inbox\" will be permanently removed."));
        QTest::qWait(50);
        qInfo() << "delete:" << s.view.grab(QStringLiteral("schedule-delete-alert"));
        QVERIFY(s.view.click(QStringLiteral("deleteAlertDisableInstead")));
        QVERIFY(waitUntil([&] { return !s.visible(QStringLiteral("deleteAlertDisableInstead")); }));
        // The task is forgotten as soon as the alert is hidden, but the alert's object may go
        // later, so that is waited for on its own.
        QVERIFY(s.viewModel.deletingTaskId().isEmpty());
        QVERIFY2(waitUntil([&] { return !made("deleteAlert"); }), "the answered question stays made");
        // Disabled straight from the alert; the switch's own question is not asked on top.
        QVERIFY(!s.f.stored(inbox.id)->enabled);
        QVERIFY(!s.checked(QStringLiteral("taskSwitch0")));

        // Escape dismisses the alert and forgets the task.
        QVERIFY(s.view.click(QStringLiteral("deleteButton1")));
        // Escape must find the alert open; sent earlier, it would go to the view behind it.
        QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("deleteAlertCancel")); }));
        QTest::keyClick(s.view.window(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return s.viewModel.deletingTaskId().isEmpty(); }));
        QVERIFY(waitUntil([&] { return !made("deleteAlert"); }));
        // The keys go back to the button that asked.
        QVERIFY(waitUntil([&] { return s.focused() == QStringLiteral("deleteButton1"); }));

        // Asked again after Escape, which shows that a dismissed alert can be made anew. This time
        // Backup is deleted, and the inbox stays as row 0.
        QVERIFY(s.view.click(QStringLiteral("deleteButton1")));
        QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("deleteAlertDelete")); }));
        QVERIFY(s.view.click(QStringLiteral("deleteAlertDelete")));
        QVERIFY(waitUntil([&] { return s.viewModel.taskCount() == 1; }));
        QCOMPARE(s.view.text(QStringLiteral("taskCount")), QStringLiteral("1 task"));
        QVERIFY(waitUntil([&] { return !made("deleteAlert"); }));

        // The switch's question likewise (on asks nothing, off asks), asked again after it went.
        QVERIFY(s.view.click(QStringLiteral("taskSwitch0")));
        // The inbox was switched off by the alert above, so the first click turns it on. The
        // rounds below need that, as only turning off asks.
        QVERIFY(waitUntil([&] { return s.checked(QStringLiteral("taskSwitch0")); }));
        // Cancel leaves the task on, so the second round starts where the first did and its click
        // asks again.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(s.view.click(QStringLiteral("taskSwitch0")));
            QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("disableConfirmCancel")); }));
            QVERIFY(s.view.click(QStringLiteral("disableConfirmCancel")));
            QVERIFY2(waitUntil([&] { return !made("disableConfirm"); }), "the answered question stays made");
        }
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    // The window is created but not shown: title, size and view model have to be in place before
    // that.
    void theHostedWindow()
    {
        ScheduleFixture f;
        std::unique_ptr<QQuickWindow> window(ScheduledTasksWindow::create(f.scheduler.get()));
        QCOMPARE(window->title(), QStringLiteral("Scheduled Tasks"));
        QCOMPARE(window->size(), QSize(520, 480));
        // findChild() goes by QObject parents, so finding the view model here means that it hangs
        // below the window and is deleted with it.
        QVERIFY(window->findChild<ScheduledTasksViewModel *>());
    }
};

QTEST_MAIN(TestScheduledTasksView)
#include "tst_ScheduledTasksView.moc"
