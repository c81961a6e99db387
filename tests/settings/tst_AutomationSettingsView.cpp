/*
 * Loads the automation settings pane from QML, clicks its controls and compares what the items
 * show with what the view model holds. Two tests run on a ShownPane, which keeps scheduler, view
 * model and view together; the third loads the pane with no view model supplied. Because bindings
 * and clicks may take effect later, the tests wait for a state before they read what depends on
 * it. Each test ends by requiring that the view gave no warnings.
 */
#include "app/NotificationCenter.h"
#include "settings/AutomationSettingsViewModel.h"
#include "support/ScheduleFixture.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kPane = QStringLiteral("qrc:/Kestrune/settings/AutomationSettingsView.qml");

// Members are destroyed in reverse order: the view goes first, since its QML holds a plain pointer
// to the view model, and the view model goes before the scheduler it was given.
struct ShownPane {
    ScheduleFixture f;
    AutomationSettingsViewModel viewModel {f.scheduler.get()};
    ViewFixture view;

    // Kept apart from construction so that a test can store tasks before the pane loads.
    bool show()
    {
        return view.load(kPane,
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}, {QStringLiteral("paneVisible"), true}});
    }
    // False for a missing item as well as for a hidden one, so a misspelt name passes a negated
    // check unnoticed.
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    // Also false for a missing item, so the tests wait until the switch is visible before they
    // expect it to be off.
    bool checked(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->property("checked").toBool();
    }
};

} // namespace

class TestAutomationSettingsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test. The first test ends on the other palette, and this puts it back for
    // those that follow.
    void init() { ViewFixture::usePalette(false); }

    void createSwitchAndHours()
    {
        ShownPane p;
        // An ordinary task: it is counted, yet the pane still offers to create a heartbeat.
        p.f.store(QStringLiteral("Inbox"), QStringLiteral("0 9 * * *"));
        QVERIFY(p.show());
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("createHeartbeatButton")); }));
        QVERIFY(!p.visible(QStringLiteral("heartbeatSwitch")));
        QCOMPARE(p.view.text(QStringLiteral("taskCountText")), QStringLiteral("1 task configured"));
        // Gives the window time to draw before the picture is taken. The result of grab is only
        // logged, and no check depends on it.
        QTest::qWait(50);
        qInfo() << "none:" << p.view.grab(QStringLiteral("agent-pane-no-heartbeat"));

        QVERIFY(p.view.click(QStringLiteral("createHeartbeatButton")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("heartbeatSwitch")); }));
        // Creating the heartbeat leaves it off; it takes a second click to switch it on.
        QVERIFY(!p.checked(QStringLiteral("heartbeatSwitch")));
        QVERIFY(p.view.click(QStringLiteral("heartbeatSwitch")));
        QVERIFY(waitUntil([&] { return p.checked(QStringLiteral("heartbeatSwitch")); }));
        QVERIFY(p.viewModel.heartbeatEnabled());
        QCOMPARE(p.view.text(QStringLiteral("activeHoursSummary")), QStringLiteral("Active 7am to 11pm"));
        // Nothing has been stored, so this is the default interval, the second choice in the list.
        QCOMPARE(p.view.find(QStringLiteral("intervalPicker"))->property("currentIndex").toInt(), 1);

        // 10pm to 6am, as the user would pick them.
        p.viewModel.setActiveHoursStart(22);
        p.viewModel.setActiveHoursEnd(6);
        QVERIFY(waitUntil(
            [&] { return p.view.text(QStringLiteral("activeHoursSummary")) == QStringLiteral("Active 10pm to 6am"); }));
        QCOMPARE(p.view.find(QStringLiteral("fromPicker"))->property("currentText").toString(), QStringLiteral("10pm"));
        QCOMPARE(p.view.find(QStringLiteral("toPicker"))->property("currentText").toString(), QStringLiteral("6am"));
        // From 22 to 6 runs past midnight and is a valid range, although the end is the smaller
        // number.
        QVERIFY(!p.visible(QStringLiteral("activeHoursWarning")));
        QTest::qWait(50);
        qInfo() << "pane:" << p.view.grab(QStringLiteral("agent-pane"));

        // The start is still 22, so an end of 22 leaves no active hour at all.
        p.viewModel.setActiveHoursEnd(22);
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("activeHoursWarning")); }));
        QTest::qWait(50);
        qInfo() << "no hours:" << p.view.grab(QStringLiteral("agent-pane-no-hours"));

        QObject context;
        int posted = 0;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::openScheduledTasks, &context, [&](const Notification &) { ++posted; });
        QVERIFY(p.view.click(QStringLiteral("manageTasksButton")));
        // Read without waiting, so the notification has to be delivered before click returns.
        QCOMPARE(posted, 1);
        // Switched while the pane is loaded, so the check for warnings below covers the change of
        // palette too.
        ViewFixture::usePalette(true);
        QTest::qWait(50);
        qInfo() << "dark:" << p.view.grab(QStringLiteral("agent-pane-dark"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // The switches read to a screen reader as on or off, with their names, and follow a click.
    void switchesReadOnOrOff()
    {
        ShownPane p;
        QVERIFY(p.show());
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("createHeartbeatButton")); }));
        QVERIFY(p.view.click(QStringLiteral("createHeartbeatButton")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("heartbeatSwitch")); }));
        // Gives the name and state a screen reader gets, such as "Enable heartbeat: off". Failures
        // come back as text as well: the item's name when there is no accessible node, or the
        // label with ": not a switch" for another role. A failed comparison then shows what was
        // found.
        const auto read = [&](const QString &name) {
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(p.view.find(name));
            // A switch that can be on or off reads as a check box; one that cannot, as a button.
            if (!node || node->role() != QAccessible::CheckBox)
                return node ? node->text(QAccessible::Name) + QStringLiteral(": not a switch") : name;
            return node->text(QAccessible::Name) + (node->state().checked ? QStringLiteral(": on") : QStringLiteral(": off"));
        };
        // Taken as found, since the test is only about a click turning it round: if it starts off,
        // the texts run from "off" to "on".
        const bool planning = p.viewModel.planningEnabled();
        const QString planned = QStringLiteral("Generate plan before complex tasks: ");
        QCOMPARE(read(QStringLiteral("heartbeatSwitch")), QStringLiteral("Enable heartbeat: off"));
        QCOMPARE(read(QStringLiteral("planningSwitch")), planned + (planning ? QStringLiteral("on") : QStringLiteral("off")));
        QVERIFY(p.view.click(QStringLiteral("heartbeatSwitch")));
        QVERIFY(waitUntil([&] { return p.viewModel.heartbeatEnabled(); }));
        QCOMPARE(read(QStringLiteral("heartbeatSwitch")), QStringLiteral("Enable heartbeat: on"));
        QVERIFY(p.view.click(QStringLiteral("planningSwitch")));
        QVERIFY(waitUntil([&] { return p.viewModel.planningEnabled() != planning; }));
        QCOMPARE(read(QStringLiteral("planningSwitch")), planned + (planning ? QStringLiteral("off") : QStringLiteral("on")));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // The pane makes its own view model over the shared services when none is given.
    void standsAlone()
    {
        // Declared before the view so that it is in place when the pane loads and outlasts it.
        TestEnvironment env;
        ViewFixture view;
        QVERIFY(view.load(kPane, {{QStringLiteral("paneVisible"), true}}));
        // Only the presence of the item is checked, not its text, as this test stores no tasks of
        // its own.
        QVERIFY(waitUntil([&] { return view.find(QStringLiteral("taskCountText")) != nullptr; }));
        QVERIFY2(view.noWarnings(), qPrintable(view.warnings().join(u'\n')));
    }
};

QTEST_MAIN(TestAutomationSettingsView)
#include "tst_AutomationSettingsView.moc"
