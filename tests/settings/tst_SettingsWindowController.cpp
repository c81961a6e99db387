#include "agent/ToolExecutor.h"
#include "app/FocusRing.h"
#include "app/IconProvider.h"
#include "app/NotificationCenter.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "platform/GlobalHotKey.h"
#include "settings/GeneralSettingsViewModel.h"
#include "settings/SettingsWindowController.h"
#include "support/ReaderOrder.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QStringList kTitles {"General", "Model", "Skills", "Tools", "Browser", "Agent", "Permissions", "Data"};

// The settings window opened by its controller, with a fixture that watches for QML warnings.
struct OpenSettings {
    ViewFixture view;
    SettingsWindowController controller;

    QQuickWindow *open()
    {
        controller.show();
        QQuickWindow *window = controller.window();
        // The tests wait for what they look at next; a window not yet shown fails there.
        if (window)
            static_cast<void>(QTest::qWaitForWindowExposed(window));
        return window;
    }
    QQuickItem *find(const QString &name) const { return view.find(name, controller.window()); }
    bool visible(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    QQuickWindow *alert(const QString &name) const
    {
        return qobject_cast<QQuickWindow *>(view.findObject(name, controller.window()));
    }
    bool clickIn(QQuickWindow *window, const QString &name) { return view.click(view.find(name, window)); }
    bool tab(const QString &title)
    {
        if (!view.click(find(QStringLiteral("tab") + title)))
            return false;
        return waitUntil([&] { return paneLoaded(title); });
    }
    QQuickItem *pane(const QString &title) const
    {
        QQuickItem *loader = find(QStringLiteral("pane") + title);
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }
    bool paneLoaded(const QString &title) const { return pane(title) != nullptr; }
    bool checked(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item && item->property("checked").toBool();
    }
    void close()
    {
        QPointer<QQuickWindow> window = controller.window();
        window->close();
        QVERIFY(waitUntil([&] { return window.isNull(); }));
        QVERIFY(!controller.window());
    }
};

// Why a control the keyboard reached fails a person: not drawn, outside what its window or a
// scrolling view shows, or nameless to a screen reader. Empty when it is fine.
QString unseen(QQuickItem *item)
{
    const QString what = QStringLiteral("%1 %2").arg(QString::fromLatin1(item->metaObject()->className()),
        item->objectName());
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0 || item->opacity() <= 0)
        return what + QStringLiteral(" is not drawn");
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (!QRectF(QPointF(0, 0), item->window()->size()).contains(centre))
        return what + QStringLiteral(" lies outside the window");
    for (QQuickItem *clip = item->parentItem(); clip; clip = clip->parentItem()) {
        if (clip->clip() && !clip->mapRectToScene(clip->boundingRect()).contains(centre))
            return what + QStringLiteral(" is scrolled out of view");
    }
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
    QString name = accessible ? accessible->text(QAccessible::Name) : QString();
    // Qt names a button by its words once a screen reader runs, as none does here.
    if (name.trimmed().isEmpty() && !QAccessible::isActive())
        name = item->property("text").toString();
    if (name.trimmed().isEmpty())
        return what + QStringLiteral(" has no name");
    return {};
}

} // namespace

class TestSettingsWindowController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }

    void tabsOpenOnGeneralAtAFixedSize()
    {
        TestEnvironment env;
        OpenSettings s;
        QQuickWindow *window = s.open();
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(580, 560));
        QCOMPARE(window->minimumSize(), QSize(580, 560));
        QCOMPARE(window->maximumSize(), QSize(580, 560));

        QStringList titles;
        for (const QVariant &tab : window->property("tabs").toList()) {
            titles << tab.toMap().value(QStringLiteral("title")).toString();
            const QString symbol = tab.toMap().value(QStringLiteral("symbol")).toString();
            QVERIFY2(!IconProvider::iconPath(symbol).isEmpty(), qPrintable(symbol));
        }
        QCOMPARE(titles, kTitles);
        for (const QString &title : kTitles)
            QVERIFY2(s.visible(QStringLiteral("tab") + title), qPrintable(title));

        // General is current and loaded; the others wait for their tab.
        QCOMPARE(window->property("currentIndex").toInt(), 0);
        QVERIFY(s.paneLoaded(QStringLiteral("General")));
        QVERIFY(s.pane(QStringLiteral("General"))->property("paneVisible").toBool());
        QVERIFY(!s.paneLoaded(QStringLiteral("Tools")));
        QVERIFY(s.visible(QStringLiteral("hintsSwitch")));
        QTest::qWait(50);
        qInfo() << "general:" << s.view.grab(QStringLiteral("settings-general"), window);

        // Every pane loads, and only the current one is told it is on screen.
        for (const QString &title : kTitles)
            QVERIFY2(s.tab(title), qPrintable(title));
        QVERIFY(s.pane(QStringLiteral("Data"))->property("paneVisible").toBool());
        QVERIFY(!s.pane(QStringLiteral("General"))->property("paneVisible").toBool());

        // Showing again raises the same window.
        QPointer<QQuickWindow> first = window;
        s.controller.show();
        QCOMPARE(s.controller.window(), first.data());

        // Closed, it is gone; the next one is new and opens on General.
        s.close();
        QVERIFY(first.isNull());
        QQuickWindow *second = s.open();
        QVERIFY(second);
        QCOMPARE(second->property("currentIndex").toInt(), 0);
        QVERIFY(!s.paneLoaded(QStringLiteral("Tools")));
        ViewFixture::usePalette(true);
        QTest::qWait(50);
        qInfo() << "general dark:" << s.view.grab(QStringLiteral("settings-general-dark"), second);
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    // The window opens with the keys at its selected tab. The tab bar is one Tab stop: the
    // arrows go from the selected tab to the next, round the ends. A page tab with the focus
    // opens its page with Return or Space; Escape then closes the window, as Ctrl+W does.
    void keysOpenTabsAndCloseTheWindow()
    {
        TestEnvironment env;
        OpenSettings s;
        QPointer<QQuickWindow> window = s.open();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(waitUntil([&] { return window->activeFocusItem() == s.find(QStringLiteral("tabGeneral")); }));
        QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(window->property("currentIndex").toInt(), 1);
        QCOMPARE(window->activeFocusItem(), s.find(QStringLiteral("tabModel")));
        QTest::keyClick(window, Qt::Key_Left);
        QTest::keyClick(window, Qt::Key_Left);
        QCOMPARE(window->property("currentIndex").toInt(), 7);
        QCOMPARE(window->activeFocusItem(), s.find(QStringLiteral("tabData")));
        QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(window->activeFocusItem(), s.find(QStringLiteral("tabGeneral")));
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(window->activeFocusItem());
        QVERIFY(!window->activeFocusItem()->objectName().startsWith(QStringLiteral("tab")));
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(window->activeFocusItem(), s.find(QStringLiteral("tabGeneral")));

        s.find(QStringLiteral("tabModel"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(window->property("currentIndex").toInt(), 1);
        s.find(QStringLiteral("tabSkills"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(window->property("currentIndex").toInt(), 2);
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return window.isNull(); }));
        s.open();
        QVERIFY(QTest::qWaitForWindowActive(s.controller.window()));
        window = s.controller.window();
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return window.isNull(); }));
    }

    // Arrows passing through tabs build and show none of their pages, whose controls would bury a
    // screen reader; the page of the tab they rest on shows, and at once for a key into it.
    void arrowsPassingThroughTabsBuildNoPage()
    {
        TestEnvironment env;
        OpenSettings s;
        QPointer<QQuickWindow> window = s.open();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(waitUntil([&] { return window->activeFocusItem() == s.find(QStringLiteral("tabGeneral")); }));
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(window->property("currentIndex").toInt(), 3);
        QVERIFY(waitUntil([&] { return s.paneLoaded(QStringLiteral("Tools")); }));
        QVERIFY(s.pane(QStringLiteral("Tools"))->property("paneVisible").toBool());
        QVERIFY(!s.paneLoaded(QStringLiteral("Model")));
        QVERIFY(!s.paneLoaded(QStringLiteral("Skills")));
        QVERIFY(!s.pane(QStringLiteral("General"))->property("paneVisible").toBool());

        QTest::keyClick(window, Qt::Key_Right);
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem *browser = s.pane(QStringLiteral("Browser"));
        QVERIFY(browser);
        QVERIFY(window->activeFocusItem() && browser->isAncestorOf(window->activeFocusItem()));
    }

    // A screen reader told of the tab with the keys before it is told of the window takes the
    // window as announced already: its title would never be said.
    void theWindowIsToldActiveBeforeItsTab()
    {
        TestEnvironment env;
        ReaderOrder reader;
        OpenSettings s;
        QQuickWindow *window = s.open();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY2(reader.told().contains(QStringLiteral("focus General")), qPrintable(reader.told().join(u'|')));
        QVERIFY2(reader.activeFirst(QStringLiteral("Kestrune Settings"), QStringLiteral("General")),
            qPrintable(reader.told().join(u'|')));
    }

    // The ring shows where the keys are: on the Skills tab reached by the arrows, on the Agent
    // pane's "Manage Tasks..." reached by Tab, and when the window is asked for again, also on a
    // tab a click had chosen, as a window that opens shows it.
    void theRingShowsWhereTheKeysAre()
    {
        TestEnvironment env;
        OpenSettings s;
        QPointer<QQuickWindow> window = s.open();
        QVERIFY(QTest::qWaitForWindowActive(window));
        const auto ringed = [&] { return FocusRing::ringed(window); };
        QVERIFY(waitUntil([&] { return ringed() == s.find(QStringLiteral("tabGeneral")); }));
        QTest::keyClick(window, Qt::Key_Right);
        QTest::keyClick(window, Qt::Key_Right);
        QVERIFY(waitUntil([&] { return s.paneLoaded(QStringLiteral("Skills")); }));
        QVERIFY(waitUntil([&] { return ringed() == s.find(QStringLiteral("tabSkills")); }));

        for (int i = 0; i < 3; ++i)
            QTest::keyClick(window, Qt::Key_Right);
        QVERIFY(waitUntil([&] { return s.paneLoaded(QStringLiteral("Agent")); }));
        QQuickItem *manage = s.find(QStringLiteral("manageTasksButton"));
        QVERIFY(manage);
        for (int i = 0; i < 30 && window->activeFocusItem() != manage; ++i)
            QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(window->activeFocusItem(), manage);
        QVERIFY(waitUntil([&] { return ringed() == manage; }));

        QVERIFY(s.tab(QStringLiteral("Skills")));
        QCOMPARE(window->activeFocusItem(), s.find(QStringLiteral("tabSkills")));
        QVERIFY(waitUntil([&] { return ringed() == nullptr; })); // a click's focus, until a key
        s.controller.show();
        QCOMPARE(s.controller.window(), window.data());
        QVERIFY2(waitUntil([&] { return ringed() == s.find(QStringLiteral("tabSkills")); }),
            "Settings brought forward on Skills shows no ring on its tab");
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    void replayTutorialOnlyPostsShowTutorial()
    {
        TestEnvironment env;
        OpenSettings s;
        QVERIFY(s.open());
        QStringList posted;
        QObject context;
        for (const QString &name : NotificationCenter::names())
            NotificationCenter::defaultCenter().addObserver(
                name, &context, [&posted](const Notification &n) { posted << n.name; });
        QVERIFY(s.view.click(s.find(QStringLiteral("replayTutorialButton"))));
        QCOMPARE(posted, QStringList {NotificationCenter::showTutorial});
        QVERIFY(!UserSettings::instance().contains(SettingsKeys::tutorialCompleted));
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    void aFailedLaunchAtLoginShowsWhy()
    {
        TestEnvironment env;
        // Something that is not a folder where the login entries go.
        QFile blocker(env.root() + QStringLiteral("/config/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        OpenSettings s;
        QQuickWindow *window = s.open();
        QVERIFY(window);
        QVERIFY(!s.checked(QStringLiteral("launchAtLoginSwitch")));
        QVERIFY(s.view.click(s.find(QStringLiteral("launchAtLoginSwitch"))));
        QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("launchAtLoginError")); }));
        QVERIFY(!s.checked(QStringLiteral("launchAtLoginSwitch")));
        QVERIFY(s.view.text(QStringLiteral("launchAtLoginError"), window).contains(blocker.fileName()));
        QTest::qWait(50);
        qInfo() << "login failed:" << s.view.grab(QStringLiteral("settings-general-login-failed"), window);

        // Once the way is clear the switch works.
        QVERIFY(QFile::remove(blocker.fileName()));
        QVERIFY(s.view.click(s.find(QStringLiteral("launchAtLoginSwitch"))));
        QVERIFY(waitUntil([&] { return s.checked(QStringLiteral("launchAtLoginSwitch")); }));
        QVERIFY(!s.visible(QStringLiteral("launchAtLoginError")));
        QVERIFY(QFile::exists(env.root() + QStringLiteral("/config/autostart/kestrune.desktop")));
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    void choicesSurviveARestart()
    {
        TestEnvironment env;
        {
            OpenSettings s;
            QQuickWindow *window = s.open();
            QVERIFY(window);

            // Shell Command off, confirmed.
            QVERIFY(s.tab(QStringLiteral("Tools")));
            const QString shell = QStringLiteral("switch_") + SettingsKeys::toolShell;
            QVERIFY(s.checked(shell));
            QVERIFY(s.view.click(s.find(shell)));
            QQuickWindow *toolAlert = s.alert(QStringLiteral("disableToolAlert"));
            QVERIFY(toolAlert);
            QVERIFY(waitUntil([&] { return toolAlert->isVisible(); }));
            QVERIFY(s.checked(shell)); // still on until confirmed
            QCOMPARE(s.view.text(QStringLiteral("alertHeading"), toolAlert), QStringLiteral("Disable Shell Command?"));
            QTest::qWait(50);
            qInfo() << "tools:" << s.view.grab(QStringLiteral("settings-tools"), window);
            qInfo() << "tools dialog:" << s.view.grab(QStringLiteral("settings-tools-dialog"), toolAlert);
            QVERIFY(s.clickIn(toolAlert, QStringLiteral("disableToolConfirm")));
            QVERIFY(waitUntil([&] { return !toolAlert->isVisible(); }));
            QVERIFY(waitUntil([&] { return !s.checked(shell); }));

            // Full Auto, confirmed.
            QVERIFY(s.tab(QStringLiteral("Permissions")));
            QVERIFY(s.view.click(s.find(QStringLiteral("level2"))));
            QQuickWindow *levelAlert = s.alert(QStringLiteral("autonomyAlert"));
            QVERIFY(levelAlert);
            QVERIFY(waitUntil([&] { return levelAlert->isVisible(); }));
            QCOMPARE(s.view.text(QStringLiteral("alertHeading"), levelAlert), QStringLiteral("Enable Full Auto?"));
            QVERIFY(s.clickIn(levelAlert, QStringLiteral("autonomyConfirm")));
            QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("fullAutoBanner")); }));

            // Hints off.
            QVERIFY(s.tab(QStringLiteral("General")));
            QVERIFY(s.view.click(s.find(QStringLiteral("hintsSwitch"))));
            QVERIFY(waitUntil([&] { return !s.checked(QStringLiteral("hintsSwitch")); }));
            QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
        }

        // A fresh reader of the same file sees the three choices.
        QSettings file(env.settingsFile(), QSettings::IniFormat);
        QCOMPARE(file.value(SettingsKeys::toolShell).toString(), QStringLiteral("false"));
        QCOMPARE(file.value(SettingsKeys::autonomyLevel).toInt(), 2);
        QCOMPARE(file.value(SettingsKeys::hintsEnabled).toString(), QStringLiteral("false"));
        QStringList offered;
        for (const ToolDefinition &definition : ToolExecutor::makeDefault().enabledDefinitions())
            offered << definition.name;
        QVERIFY(!offered.contains(QStringLiteral("shell_command")));
        QVERIFY(offered.contains(QStringLiteral("file_write")));

        // A new window with new view models shows them.
        OpenSettings again;
        QVERIFY(again.open());
        QVERIFY(!again.checked(QStringLiteral("hintsSwitch")));
        QVERIFY(again.checked(QStringLiteral("tooltipsSwitch")));
        QVERIFY(again.tab(QStringLiteral("Tools")));
        QVERIFY(!again.checked(QStringLiteral("switch_") + SettingsKeys::toolShell));
        QVERIFY(again.checked(QStringLiteral("switch_") + SettingsKeys::toolFileWrite));
        QVERIFY(again.tab(QStringLiteral("Permissions")));
        QVERIFY(again.find(QStringLiteral("level2"))->property("selected").toBool());
        QVERIFY2(again.view.noWarnings(), qPrintable(again.view.warnings().join(u'\n')));
    }

    // A screen reader's press or toggle on a switch does what a click does: the choice is
    // stored, or its question asked, rather than only shown.
    void aReadersActionDoesWhatAClickDoes_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("stored"); // the key saved as false, or empty
        QTest::addColumn<QString>("alert");  // the question asked, or empty
        const QString press = QAccessibleActionInterface::pressAction();
        const QString toggle = QAccessibleActionInterface::toggleAction();
        QTest::newRow("hints pressed") << "General" << "hintsSwitch" << press << QString(SettingsKeys::hintsEnabled)
                                       << QString();
        QTest::newRow("tooltips toggled") << "General" << "tooltipsSwitch" << toggle
                                          << QString(SettingsKeys::tooltipsEnabled) << QString();
        QTest::newRow("a tool pressed") << "Tools" << QStringLiteral("switch_") + SettingsKeys::toolShell << press
                                        << QString() << "disableToolAlert";
    }

    void aReadersActionDoesWhatAClickDoes()
    {
        QFETCH(QString, tab);
        QFETCH(QString, control);
        QFETCH(QString, action);
        QFETCH(QString, stored);
        QFETCH(QString, alert);
        TestEnvironment env;
        OpenSettings s;
        QVERIFY(s.open());
        QVERIFY(s.tab(tab));
        QVERIFY(s.checked(control));
        QVERIFY(ViewFixture::doAction(s.find(control), action));
        if (!stored.isEmpty()) {
            QVERIFY(waitUntil([&] { return !s.checked(control); }));
            QSettings file(env.settingsFile(), QSettings::IniFormat);
            QCOMPARE(file.value(stored).toString(), QStringLiteral("false"));
        }
        if (!alert.isEmpty()) {
            QQuickWindow *question = s.alert(alert);
            QVERIFY(question);
            QVERIFY(waitUntil([&] { return question->isVisible(); }));
            QVERIFY(s.checked(control)); // still on until confirmed, as after a click
        }
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    void yoloAsksAndShowsItsBanner()
    {
        TestEnvironment env;
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, 2);
        OpenSettings s;
        QQuickWindow *window = s.open();
        QVERIFY(s.tab(QStringLiteral("Permissions")));
        QVERIFY(s.view.click(s.find(QStringLiteral("level3"))));
        QQuickWindow *alert = s.alert(QStringLiteral("autonomyAlert"));
        QVERIFY(waitUntil([&] { return alert->isVisible(); }));
        QCOMPARE(s.view.text(QStringLiteral("alertHeading"), alert), QStringLiteral("Enable YOLO Mode?"));
        QTest::qWait(50);
        qInfo() << "yolo alert:" << s.view.grab(QStringLiteral("settings-permissions-yolo-alert"), alert);

        // Cancel stores nothing.
        QVERIFY(s.clickIn(alert, QStringLiteral("autonomyCancel")));
        QVERIFY(waitUntil([&] { return !alert->isVisible(); }));
        QCOMPARE(UserSettings::instance().integer(SettingsKeys::autonomyLevel, -1), 2);

        QVERIFY(s.view.click(s.find(QStringLiteral("level3"))));
        QVERIFY(waitUntil([&] { return alert->isVisible(); }));
        QVERIFY(s.clickIn(alert, QStringLiteral("autonomyConfirm")));
        QVERIFY(waitUntil([&] { return s.visible(QStringLiteral("yoloBanner")); }));
        QVERIFY(!s.visible(QStringLiteral("fullAutoBanner")));
        QTest::qWait(50);
        qInfo() << "permissions:" << s.view.grab(QStringLiteral("settings-permissions-yolo"), window);

        // The Tools pane says every tool is offered.
        QVERIFY(s.tab(QStringLiteral("Tools")));
        QVERIFY(s.visible(QStringLiteral("yoloCaption")));
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    // Every Tab stop of a pane, once round from its tab and back, is a control a person sees
    // and a screen reader names: a pane taller than the window scrolls to the one with the keys.
    void everyTabStopShowsANamedControl_data()
    {
        QTest::addColumn<QString>("pane");
        for (const QString &pane : kTitles)
            QTest::newRow(qPrintable(pane)) << pane;
    }
    void everyTabStopShowsANamedControl()
    {
        QFETCH(QString, pane);
        TestEnvironment env;
        // The local server's section, with its notes: the Model pane is then taller than the window.
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, QStringLiteral("zunfa"));
        OpenSettings s;
        QQuickWindow *window = s.open();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(s.tab(pane));
        QQuickItem *tab = s.find(QStringLiteral("tab") + pane);
        tab->forceActiveFocus(Qt::TabFocusReason);
        QTest::qWait(100); // the pane lays out its sections
        QStringList faults;
        int stops = 0;
        for (; stops < 80; ++stops) {
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem *item = window->activeFocusItem();
            if (!item) {
                faults << QStringLiteral("Tab %1 gave the focus to nothing").arg(stops + 1);
                break;
            }
            if (item == tab)
                break;
            if (const QString fault = unseen(item); !fault.isEmpty())
                faults << QStringLiteral("Tab %1: %2").arg(stops + 1).arg(fault);
        }
        QVERIFY2(stops > 1 && stops < 80, qPrintable(QStringLiteral("%1 Tab stops").arg(stops)));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        qInfo() << pane << stops << "stops";
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    // The autonomy levels read as radio buttons, the stored one checked.
    void autonomyLevelsReadAsRadioButtons()
    {
        TestEnvironment env;
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, 1);
        OpenSettings s;
        QVERIFY(s.open());
        QVERIFY(s.tab(QStringLiteral("Permissions")));
        QStringList read;
        for (int level = 0; level < 4; ++level) {
            QAccessibleInterface *button
                = QAccessible::queryAccessibleInterface(s.find(QStringLiteral("level") + QString::number(level)));
            QVERIFY(button);
            QCOMPARE(button->role(), QAccessible::RadioButton);
            read << button->text(QAccessible::Name) + (button->state().checked ? QStringLiteral(" (checked)") : QString());
        }
        const QStringList titles = s.pane(QStringLiteral("Permissions"))->property("vm").value<QObject *>()->property(
            "levelTitles").toStringList();
        QCOMPARE(titles.size(), 4);
        QCOMPARE(read, (QStringList {titles[0], titles[1] + QStringLiteral(" (checked)"), titles[2], titles[3]}));
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }

    void recorderTakesKeysFromTheKeyboard()
    {
        TestEnvironment env;
        // No X display here: the choice is still stored and handed over.
        GlobalHotKey hotKey(
            QStringLiteral("toggleCommandPalette"), QStringLiteral("Ctrl+Alt+Space"), QStringLiteral(":249"));
        GeneralSettingsViewModel model(&hotKey, nullptr);
        OpenSettings s;
        s.controller.setInitialProperties({{QStringLiteral("paneViewModels"),
            QVariantMap {{QStringLiteral("GeneralSettingsView"), QVariant::fromValue<QObject *>(&model)}}}});
        QQuickWindow *window = s.open();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(s.view.text(QStringLiteral("hotKeyReason"), window),
            QStringLiteral("Global shortcuts need an X11 display."));

        QVERIFY(s.view.click(s.find(QStringLiteral("shortcutField"))));
        QVERIFY(model.isRecording());
        QTest::keyClick(window, Qt::Key_K); // a bare letter is refused
        QVERIFY(model.isRecording());
        QVERIFY(s.visible(QStringLiteral("recorderMessage")));
        QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!model.isRecording());
        QCOMPARE(hotKey.shortcut(), QStringLiteral("Ctrl+Shift+K"));
        QCOMPARE(s.view.text(QStringLiteral("shortcutText"), window), QStringLiteral("Ctrl+Shift+K"));
        QTest::qWait(50);
        qInfo() << "recorded:" << s.view.grab(QStringLiteral("settings-general-recorded"), window);

        // Escape keeps the old one.
        QVERIFY(s.view.click(s.find(QStringLiteral("shortcutField"))));
        QVERIFY(model.isRecording());
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!model.isRecording());
        QCOMPARE(hotKey.shortcut(), QStringLiteral("Ctrl+Shift+K"));
        QVERIFY(window->isVisible()); // Escape did not close the window either
        QVERIFY2(s.view.noWarnings(), qPrintable(s.view.warnings().join(u'\n')));
    }
};

QTEST_MAIN(TestSettingsWindowController)
#include "tst_SettingsWindowController.moc"
