#include "app/NotificationCenter.h"
#include "app/WindowPlacement.h"
#include "app/WindowRouter.h"
#include "core/Delay.h"
#include "core/UserSettings.h"
#include "support/ReaderOrder.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QtTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A chat handle around a bare QWindow. The id is fixed when it is built and is empty for a new
// chat with no conversation, which is how the tests tell the two kinds apart.
class FakeChat : public ChatWindowHandle {
public:
    explicit FakeChat(std::optional<QUuid> id)
        : m_id(id)
    {
        m_window.resize(200, 100);
    }
    std::optional<QUuid> sessionId() const override { return m_id; }
    // The interface asks for a mutable window from a const method, hence the cast. The window is a
    // member, so the pointer is valid only as long as this handle: take what a test needs from it
    // before the chat is closed.
    QWindow *window() const override { return const_cast<QWindow *>(&m_window); }
    void showWindow() override { WindowRouter::bringForward(&m_window); }

private:
    std::optional<QUuid> m_id;
    QWindow m_window;
};

// Plain windows instead of views; counts what it built.
class FakeFactory : public WindowRouter::Factory {
public:
    // Borrowed from whoever builds the factory, which is handed over to the router and cannot be
    // asked afterwards. The ints must outlive the factory.
    int *chats;
    int *utilities;
    FakeFactory(int *chatCount, int *utilityCount)
        : chats(chatCount)
        , utilities(utilityCount)
    {
    }
    std::unique_ptr<ChatWindowHandle> createChat(std::optional<ConversationSession> session) override
    {
        ++*chats;
        return std::make_unique<FakeChat>(session ? std::optional<QUuid>(session->id) : std::nullopt);
    }
    // The kind is ignored: the window comes out bare. The titles and default sizes that tests find
    // on it, such as "Activity" or 520x480, are therefore the router's work.
    std::unique_ptr<QWindow> createUtility(WindowRouter::Utility) override
    {
        ++*utilities;
        return std::make_unique<QWindow>();
    }
};

// One router with its counters and a rival for the focus. The counters must stay declared before
// the router: its initialiser passes their addresses to the factory, and members are destroyed in
// reverse order, so they also outlast it. The factory keeps those addresses, so the struct must
// stay where it was built.
struct Routing {
    int chatsBuilt = 0;
    int utilitiesBuilt = 0;
    WindowRouter router {std::make_unique<FakeFactory>(&chatsBuilt, &utilitiesBuilt)};
    QWindow other; // some window of another kind, to take the focus

    Routing() { other.resize(100, 100); }
    QWindow *chat(int index) const { return router.chatControllers().at(size_t(index))->window(); }
    int count() const { return int(router.chatControllers().size()); }
    // Focus is granted by the window system some time after it is asked for, so this waits instead
    // of reading it once. chat(index) is looked up again at each try, so the index has to stay
    // valid for the whole wait.
    bool isKey(int index) const
    {
        return waitUntil([&] { return QGuiApplication::focusWindow() == chat(index); }, 2000);
    }
    // Whether the focus moved to the other window: a test that goes on without it would check
    // a chat window that is still key.
    [[nodiscard]] bool focusOther()
    {
        WindowRouter::bringForward(&other);
        return waitUntil([&] { return QGuiApplication::focusWindow() == &other; }, 2000);
    }
    // No conversation plus true makes the router build another window at each call instead of
    // reusing one. Windows are numbered in the order they were opened: after openChats(3) on a
    // fresh router, 0 is the oldest and 2 the newest.
    void openChats(int n)
    {
        for (int i = 0; i < n; ++i)
            router.showChatWindow(std::nullopt, true);
    }
};

// The title does not identify a conversation, the id does. A test that wants the same conversation
// again must reuse the object or copy its id.
ConversationSession session(const QString &title)
{
    ConversationSession s;
    s.title = title;
    return s;
}

// A factory of Qt Quick utility windows, each holding the item `qml` describes.
class QuickFactory : public WindowRouter::Factory {
public:
    explicit QuickFactory(QByteArray qml)
        : m_qml(std::move(qml))
    {
    }
    // A member and not a local of createUtility, because the items go on using their engine for
    // bindings and key handlers after that method has returned.
    QQmlEngine engine;
    // Tests on this factory open utility windows only; there is no chat to give.
    std::unique_ptr<ChatWindowHandle> createChat(std::optional<ConversationSession>) override { return nullptr; }
    // Compiles the text in memory and makes the item at once. The item outlives the local
    // component, and create() leaves it to the caller, so it needs two parents: the QObject parent
    // deletes it with the window, the item parent puts it in the scene, where it can be drawn and
    // take the focus.
    std::unique_ptr<QWindow> createUtility(WindowRouter::Utility) override
    {
        auto window = std::make_unique<QQuickWindow>();
        QQmlComponent component(&engine);
        component.setData(m_qml, QUrl());
        auto *item = qobject_cast<QQuickItem *>(component.create());
        item->setParent(window.get());
        item->setParentItem(window->contentItem());
        window->resize(200, 200);
        return window;
    }

private:
    QByteArray m_qml;
};

// A button, a field that uses Escape itself and a menu-like popup.
const char *const kControlsWindow = R"(
    import QtQuick
    import QtQuick.Controls.Basic
    Item {
        width: 200; height: 200
        Button { objectName: "button"; text: "Go" }
        TextField { objectName: "field"; y: 50; Keys.onEscapePressed: (event) => event.accepted = true }
        Popup { objectName: "popup"; width: 50; height: 50 }
        ToolTip { objectName: "tip"; text: "Help" }
        // As Activity's explanation: it takes the focus, and with it every key.
        Popup {
            objectName: "focusedPopup"; width: 50; height: 50; focus: true
            TextEdit { readOnly: true; text: "Why" }
        }
    })";

// A view that puts the keys on its first control, as Activity's list does.
const char *const kFocusedWindow = "import QtQuick\nimport QtQuick.Controls.Basic\n"
                                   "Button { text: \"First\"; focus: true }";

} // namespace

// QtTest runs a slot named X_data first and then X once per row, so each row gets a fresh router
// and fresh windows.
class TestWindowRouter : public QObject {
    Q_OBJECT

private Q_SLOTS:

    // Kind, key and modifiers travel as plain ints and are cast back in the test. "closes" speaks
    // of the first key press only: the popup rows say false there, although a second press then
    // closes the window.
    void escapeAndCtrlWCloseAUtilityWindow_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("focus"); // what has the focus, or the popup open
        QTest::addColumn<bool>("closes");
        using U = WindowRouter::Utility;
        QTest::newRow("Escape, Activity") << int(U::Activity) << int(Qt::Key_Escape) << 0 << "button" << true;
        QTest::newRow("Escape, tutorial") << int(U::Tutorial) << int(Qt::Key_Escape) << 0 << "button" << true;
        QTest::newRow("Ctrl+W, Scheduled Tasks")
            << int(U::ScheduledTasks) << int(Qt::Key_W) << int(Qt::ControlModifier) << "button" << true;
        QTest::newRow("Escape, nothing focused") << int(U::DiagnosticCentre) << int(Qt::Key_Escape) << 0 << "" << true;
        // The field's own handler accepts Escape, so the key is used up before it can close the
        // window.
        QTest::newRow("Escape the field uses") << int(U::Activity) << int(Qt::Key_Escape) << 0 << "field" << false;
        QTest::newRow("Escape closes the open popup first")
            << int(U::Activity) << int(Qt::Key_Escape) << 0 << "popup" << false;
        QTest::newRow("Escape closes the focused popup first")
            << int(U::Activity) << int(Qt::Key_Escape) << 0 << "focusedPopup" << false;
        QTest::newRow("Ctrl+W closes the open popup first")
            << int(U::Activity) << int(Qt::Key_W) << int(Qt::ControlModifier) << "popup" << false;
        QTest::newRow("Ctrl+W closes the focused popup first")
            << int(U::Activity) << int(Qt::Key_W) << int(Qt::ControlModifier) << "focusedPopup" << false;
        // A ToolTip is a Popup too, but it appears by mere hovering, so it must not cost the user
        // an extra key press.
        QTest::newRow("Ctrl+W over a hover help")
            << int(U::Activity) << int(Qt::Key_W) << int(Qt::ControlModifier) << "tip" << true;
        // The one kind in this table that Escape leaves open even with a plain button focused.
        QTest::newRow("Escape, onboarding") << int(U::Onboarding) << int(Qt::Key_Escape) << 0 << "button" << false;
    }
    void escapeAndCtrlWCloseAUtilityWindow()
    {
        QFETCH(int, kind);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, focus);
        QFETCH(bool, closes);
        TestEnvironment env;
        WindowRouter router(std::make_unique<QuickFactory>(kControlsWindow));
        router.showUtilityWindow(WindowRouter::Utility(kind));
        // Closing may delete the window, and this pointer then turns null instead of dangling. The
        // raw pointer taken from it below is used only before the first key press.
        QPointer<QWindow> window = router.utilityWindow(WindowRouter::Utility(kind));
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto *quick = static_cast<QQuickWindow *>(window.data());
        // "opup" is the part that "popup" and "focusedPopup" share, since the P differs in case.
        // The tip is left out on purpose: it is opened below, but popup stays null, so its row
        // ends after the first key.
        QObject *popup = focus.contains(QStringLiteral("opup")) ? quick->findChild<QObject *>(focus) : nullptr;
        if (popup)
            QMetaObject::invokeMethod(popup, "open");
        else if (focus == QStringLiteral("tip"))
            QMetaObject::invokeMethod(quick->findChild<QObject *>(focus), "open");
        else if (!focus.isEmpty())
            quick->findChild<QQuickItem *>(focus)->forceActiveFocus();
        QTest::keyClick(window.data(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Deleted and merely hidden both count as closed. The null check has to come first, as the
        // window may be gone by now.
        QCOMPARE(!window || !window->isVisible(), closes);
        if (!popup)
            return;
        // The popup belongs to the window, and reading it here relies on the comparison above:
        // popup rows expect closes to be false, so the window still exists.
        QVERIFY(!popup->property("visible").toBool());
        // The same key again, with nothing open, closes the window.
        QTest::keyClick(window.data(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!window || !window->isVisible());
    }
    void toggleWithoutChatWindowsOpensANewOne()
    {
        TestEnvironment env;
        Routing r;
        r.router.toggleChatWindow();
        QCOMPARE(r.count(), 1);
        // Building the window is not enough: it must also get the keys, or the user would type
        // elsewhere.
        QVERIFY(r.isKey(0));
    }

    void toggleBringsForwardTheKeyWindowAndHidesAVisibleOne()
    {
        TestEnvironment env;
        Routing r;
        r.openChats(1);
        QVERIFY(r.isKey(0));
        r.router.toggleChatWindow(); // key: never hidden
        QVERIFY(WindowRouter::isShown(r.chat(0)));
        QVERIFY(r.isKey(0));

        // The toggle decides by the focus. Were the chat still key here, the next toggle would
        // leave it shown and the hiding would go untested.
        QVERIFY(r.focusOther());
        r.router.toggleChatWindow(); // visible, not key: hidden, kept
        QVERIFY(!r.chat(0)->isVisible());
        QCOMPARE(r.count(), 1);
        r.router.toggleChatWindow(); // none visible: the same window again
        QVERIFY(r.isKey(0));
        // Still one after three toggles: the hidden window came back, it was not replaced by a new
        // one.
        QCOMPARE(r.chatsBuilt, 1);
    }

    // Indexes among three windows, the next being (key + 1) % 3: from 1 to 2, and from 2 round to
    // 0.
    void toggleCyclesFromTheKeyWindow_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("next");
        QTest::newRow("second key: third") << 1 << 2;
        QTest::newRow("third key: first") << 2 << 0;
    }
    void toggleCyclesFromTheKeyWindow()
    {
        QFETCH(int, key);
        QFETCH(int, next);
        TestEnvironment env;
        Routing r;
        r.openChats(3);
        // openChats leaves the newest window in front, so the starting point of the cycle has to
        // be set explicitly.
        r.router.chatControllers().at(size_t(key))->showWindow();
        QVERIFY(r.isKey(key));
        r.router.toggleChatWindow();
        QVERIFY(r.isKey(next));
    }

    void toggleHidesTheNewestVisibleAndShowsTheNewestHidden_data()
    {
        QTest::addColumn<bool>("minimiseInstead");
        QTest::newRow("hidden") << false;
        QTest::newRow("minimised") << true;
    }
    void toggleHidesTheNewestVisibleAndShowsTheNewestHidden()
    {
        QFETCH(bool, minimiseInstead);
        TestEnvironment env;
        Routing r;
        r.openChats(2);
        for (int i = 0; i < 2; ++i) {
            if (minimiseInstead)
                r.chat(i)->showMinimized();
            else
                r.chat(i)->hide();
        }
        // With no chat key, the toggle cannot cycle and has to choose by what is on screen:
        // nothing here, so it shows the newest, number 1, and leaves number 0 as it was.
        QVERIFY(r.focusOther());
        // A minimised window is visible to Qt but not to the toggle.
        r.router.toggleChatWindow();
        QVERIFY(WindowRouter::isShown(r.chat(1)));
        QVERIFY(!WindowRouter::isShown(r.chat(0)));
        QVERIFY(r.isKey(1));

        QVERIFY(r.focusOther());
        r.chat(0)->show();
        r.router.toggleChatWindow(); // both visible, none key: the newer one hides
        QVERIFY(!WindowRouter::isShown(r.chat(1)));
        QVERIFY(WindowRouter::isShown(r.chat(0)));
    }

    void aLaterLaunchBringsTheNewestChatForwardNeverHidingIt()
    {
        TestEnvironment env;
        Routing r;
        r.router.showNewestChatWindow(); // none yet: a new chat
        QCOMPARE(r.count(), 1);
        // A second chat, so that "newest" means something: index 1 must come forward, and the
        // count of 2 at the end shows that no third was built.
        r.openChats(1);
        QVERIFY(r.focusOther());
        r.router.showNewestChatWindow(); // visible but not key: the toggle would hide it
        QVERIFY(WindowRouter::isShown(r.chat(1)));
        QVERIFY(r.isKey(1));
        QCOMPARE(r.count(), 2);
    }

    void openCommandPaletteReusesAConversationsWindow()
    {
        TestEnvironment env;
        Routing r;
        const ConversationSession a = session(QStringLiteral("a"));
        const ConversationSession b = session(QStringLiteral("b"));
        auto post = [&](std::optional<ConversationSession> s, std::optional<bool> forceNew) {
            // An empty forceNew leaves the key out of the map altogether, so the handler can be
            // given three cases: missing, true and false.
            QVariantMap info;
            if (forceNew)
                info.insert(QStringLiteral("forceNew"), *forceNew);
            // Calls the handler directly, so this router needs no observers and no other listener
            // takes part.
            r.router.handleOpenCommandPalette(
                Notification {NotificationCenter::openCommandPalette, s ? QVariant::fromValue(*s) : QVariant(), info});
        };
        post(a, std::nullopt);
        post(a, std::nullopt);
        QCOMPARE(r.count(), 1);
        post(a, true); // with a conversation, force-new is not consulted
        QCOMPARE(r.count(), 1);
        post(b, std::nullopt);
        QCOMPARE(r.count(), 2);
        QVERIFY(r.isKey(1));
        post(a, false);
        QVERIFY(r.isKey(0));
        post(std::nullopt, true); // a new empty chat although chats exist
        QCOMPARE(r.count(), 3);
        QCOMPARE(r.router.chatControllers().back()->sessionId(), std::nullopt);
    }

    // A new chat steps down from the newest one on screen instead of covering it; one opened
    // while every chat window is hidden keeps its own place.
    void aNewChatWindowCascadesFromTheLastOne()
    {
        Routing r;
        r.openChats(1);
        // Moved to a known place, so the next window's position can only match if it was worked
        // out from this one: one step from (300, 200), then two for the third window, which
        // follows the second and not the first.
        r.chat(0)->setPosition(300, 200);
        r.openChats(1);
        const QPoint step(WindowPlacement::cascadeStep, WindowPlacement::cascadeStep);
        QCOMPARE(r.chat(1)->position(), QPoint(300, 200) + step);
        r.openChats(1);
        QCOMPARE(r.chat(2)->position(), QPoint(300, 200) + 2 * step);

        for (int i = 0; i < r.count(); ++i)
            r.chat(i)->hide();
        r.openChats(1);
        // Had the hidden windows still counted, this one would stand three steps down. Its exact
        // place is left open, only that one is ruled out.
        QVERIFY(r.chat(3)->position() != QPoint(300, 200) + 3 * step);
    }

    void closingAChatWindowForgetsItsController()
    {
        TestEnvironment env;
        Routing r;
        r.router.addObservers();
        r.router.showChatWindow(session(QStringLiteral("a")), false);
        // Copied out before the close, since the controller that holds it goes away with the
        // window.
        const std::optional<QUuid> id = r.router.chatControllers().front()->sessionId();
        r.chat(0)->close();
        QVERIFY(waitUntil([&] { return r.count() == 0; }));
        ConversationSession again = session(QStringLiteral("a"));
        // The same conversation in a new object. A router that still remembered the closed window
        // would match this id and reuse it, and the count would stay at one.
        again.id = *id;
        r.router.showChatWindow(again, false);
        QCOMPARE(r.chatsBuilt, 2);
    }

    // A screen reader told of the control with the keys before it is told of its new window takes
    // the window as announced already: its title would never be said. Each activation is told
    // once: a reader handles each at length and, told twice, fell behind windows coming and going.
    void aWindowIsToldActiveOnceBeforeTheControlWithItsKeys()
    {
        TestEnvironment env;
        WindowRouter router(std::make_unique<QuickFactory>(kFocusedWindow));
        router.addObservers();
        // Set up before the window is shown, so that the messages sent during the showing are on
        // record.
        ReaderOrder reader;
        router.showUtilityWindow(WindowRouter::Utility::Activity);
        QWindow *window = router.utilityWindow(WindowRouter::Utility::Activity);
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The focus message is the later of the two, so the order is judged only once it has
        // arrived.
        QTRY_VERIFY2(reader.told().contains(QStringLiteral("focus First")), qPrintable(reader.told().join(u'|')));
        QVERIFY2(reader.activeFirst(QStringLiteral("Activity"), QStringLiteral("First")),
            qPrintable(reader.told().join(u'|')));
        QVERIFY2(reader.told().count(QStringLiteral("active Activity")) == 1, qPrintable(reader.told().join(u'|')));
        window->close();
    }

    // A screen reader keeps what it learnt of a window while the window was hidden (a walk of the
    // application's windows meets hidden ones too) and ignores the activation of a window it
    // holds as not showing. A window kept for later, as an alert is, is told as showing before
    // it is told active, each time it shows.
    void aWindowIsToldShowingBeforeItIsActive()
    {
        TestEnvironment env;
        Routing r;
        r.router.addObservers();
        ReaderOrder reader;
        QQuickWindow alert;
        alert.setFlags(Qt::Dialog);
        alert.setTitle(QStringLiteral("Quit?"));
        alert.resize(100, 100);
        QVERIFY(QAccessible::queryAccessibleInterface(&alert)); // as a reader meets it, hidden
        for (const char *time : {"first", "again"}) {
            // The record runs on through both rounds. Cutting it here lets the second round be
            // judged by its own messages, with exactly one activation expected in each.
            const qsizetype from = reader.told().size();
            WindowRouter::bringForward(&alert);
            QVERIFY(QTest::qWaitForWindowActive(&alert));
            const QStringList told = reader.told().mid(from);
            const qsizetype showing = told.indexOf(QStringLiteral("showing Quit?"));
            // indexOf gives -1 for a message that never came, so the first check is needed:
            // without it a missing "showing" would pass as coming before "active". A missing
            // "active" fails the comparison itself, as nothing from 0 up is below -1.
            QVERIFY2(showing >= 0 && showing < told.indexOf(QStringLiteral("active Quit?"))
                    && told.count(QStringLiteral("active Quit?")) == 1,
                qPrintable(QStringLiteral("%1 time: %2").arg(QLatin1String(time), told.join(u'|'))));
            // Hidden and with the keys elsewhere, the alert starts the second round as it did the
            // first; left active, it would have no new activation to tell.
            alert.hide();
            QVERIFY(r.focusOther());
        }
    }

    void aVisibleUtilityWindowIsReusedAMinimisedOneIsNot()
    {
        TestEnvironment env;
        Routing r;
        r.router.addObservers();
        // The window is read straight after the post, with no wait: the router's observer has to
        // act within the call.
        NotificationCenter::defaultCenter().post(NotificationCenter::openActivity);
        QWindow *first = r.router.utilityWindow(WindowRouter::Utility::Activity);
        QVERIFY(first);
        QCOMPARE(first->title(), QStringLiteral("Activity"));
        NotificationCenter::defaultCenter().post(NotificationCenter::openActivity);
        QCOMPARE(r.utilitiesBuilt, 1);

        first->showMinimized();
        NotificationCenter::defaultCenter().post(NotificationCenter::openActivity);
        QCOMPARE(r.utilitiesBuilt, 2);
        QWindow *second = r.router.utilityWindow(WindowRouter::Utility::Activity);
        QVERIFY(second != first);
        // Closing the older window leaves the newer one in its place.
        QPointer<QWindow> older(first);
        // Two windows of one kind exist now, but the router returns one per kind. Closing the
        // older must not clear the entry, which already belongs to the newer.
        first->close();
        QVERIFY(waitUntil([&] { return older.isNull(); })); // forgotten and deleted
        QCOMPARE(r.router.utilityWindow(WindowRouter::Utility::Activity), second);
        second->close();
        QVERIFY(waitUntil([&] { return !r.router.utilityWindow(WindowRouter::Utility::Activity); }));
    }

    void aMovedWindowReopensWhereItWasLeft()
    {
        TestEnvironment env;
        // Differs from the default 520x480 in both width and height, so finding it again cannot be
        // chance.
        const QRect moved(120, 90, 600, 500);
        {
            Routing r;
            r.router.addObservers();
            r.router.showUtilityWindow(WindowRouter::Utility::ScheduledTasks);
            QWindow *window = r.router.utilityWindow(WindowRouter::Utility::ScheduledTasks);
            QCOMPARE(window->size(), QSize(520, 480));
            window->setGeometry(moved);
            // Saving may lag behind the move, so wait for the text itself, position first and then
            // size, before the first router is destroyed.
            QVERIFY(waitUntil([&] {
                return UserSettings::instance().string(QStringLiteral("scheduledTasksWindowFrame"))
                    == QStringLiteral("{{120, 90}, {600, 500}}");
            }));
        }
        // The environment was made outside the block, so the settings survive the first router and
        // are all that the second one knows of the move.
        Routing restarted; // a new router: as after a restart
        restarted.router.showUtilityWindow(WindowRouter::Utility::ScheduledTasks);
        QCOMPARE(restarted.router.utilityWindow(WindowRouter::Utility::ScheduledTasks)->geometry(), moved);
    }

    void aStoredFrameThatCannotBeUsedIsIgnored_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not a frame") << QStringLiteral("somewhere");
        QTest::newRow("no size") << QStringLiteral("{{10, 10}, {0, 300}}");
        QTest::newRow("negative size") << QStringLiteral("{{10, 10}, {-5, 300}}");
        // Well formed and with a real size, so parsing alone does not reject it: it fails because
        // no screen is there to show it.
        QTest::newRow("off every screen") << QStringLiteral("{{90000, 90000}, {600, 400}}");
        QTest::newRow("half a frame") << QStringLiteral("{{10, 10}}");
    }
    void aStoredFrameThatCannotBeUsedIsIgnored()
    {
        QFETCH(QString, stored);
        TestEnvironment env;
        // Stored before the window opens, as the frame is looked up then.
        UserSettings::instance().setValue(QStringLiteral("diagnosticCentreWindowFrame"), stored);
        Routing r;
        r.router.showUtilityWindow(WindowRouter::Utility::DiagnosticCentre);
        QWindow *window = r.router.utilityWindow(WindowRouter::Utility::DiagnosticCentre);
        // The full default size, so the test's screen must have room for 650x700 and the frame
        // around it.
        QCOMPARE(window->size(), QSize(650, 700));
        // Centred with the frame a window manager will give it: the title bar counts.
        const QRect framed = window->geometry().marginsAdded(WindowPlacement::assumedFrame);
        QCOMPARE(framed.center(), QGuiApplication::primaryScreen()->availableGeometry().center());
    }

    // A resizable window whose least size is more than the screen leaves room for (the
    // Diagnostic Centre's 500 points high on a 480-point screen) gives way, or the window manager
    // would grow it past the bottom again: at its least size it fits in the area, title bar and
    // bottom edge included, whether opened centred or where it was left.
    void aLeastSizeLargerThanTheScreenGivesWay_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("first opening") << QString();
        QTest::newRow("reopened where it was left") << QStringLiteral("{{20, 60}, {700, 900}}");
    }
    // Opens a window that asks for more height than there is, and checks two things: the geometry
    // it got, and the smallest geometry it could still be given.
    void aLeastSizeLargerThanTheScreenGivesWay()
    {
        QFETCH(QString, stored);
        class LargeFactory : public WindowRouter::Factory {
        public:
            std::unique_ptr<ChatWindowHandle> createChat(std::optional<ConversationSession>) override
            {
                return nullptr;
            }
            std::unique_ptr<QWindow> createUtility(WindowRouter::Utility) override
            {
                auto window = std::make_unique<QWindow>();
                const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
                // Only the height is too much: on an 800x600 area the least size is 400x620. The
                // width must then come through untouched, which the last check confirms.
                window->setMinimumSize(QSize(screen.width() / 2, screen.height() + 20));
                return window;
            }
        };
        TestEnvironment env;
        if (!stored.isEmpty())
            UserSettings::instance().setValue(QStringLiteral("diagnosticCentreWindowFrame"), stored);
        WindowRouter router(std::make_unique<LargeFactory>());
        router.showUtilityWindow(WindowRouter::Utility::DiagnosticCentre);
        QWindow *window = router.utilityWindow(WindowRouter::Utility::DiagnosticCentre);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QMargins frame = WindowPlacement::frameOf(window);
        QVERIFY2(area.contains(window->geometry().marginsAdded(frame)), "the window is not on the screen");
        // The least size moved in by the frame's left and top, so that with the frame added it
        // starts exactly at the area's corner. The check then comes down to whether least size
        // plus frame fits in the area.
        const QRect least(area.topLeft() + QPoint(frame.left(), frame.top()), window->minimumSize());
        QVERIFY2(area.contains(least.marginsAdded(frame)),
            qPrintable(QStringLiteral("its least size %1x%2 goes past the %3x%4 area")
                           .arg(least.width())
                           .arg(least.height())
                           .arg(area.width())
                           .arg(area.height())));
        // Only the height had to give way.
        QCOMPARE(window->minimumWidth(), area.width() / 2);
    }

    void frameTextRoundTrips()
    {
        // A negative x, as on a screen left of the main one, must keep its sign.
        const QRect frame(-40, 25, 900, 620);
        QCOMPARE(WindowRouter::parseFrame(WindowRouter::frameText(frame)), frame);
        // Fractions are rounded to the nearest whole number, not cut off: 1.6 becomes 2 and 300.4
        // becomes 300.
        QCOMPARE(WindowRouter::parseFrame(QStringLiteral("{{1.6, 2}, {300.4, 200}}")), QRect(2, 2, 300, 200));
    }

    void onboardingCompleteLeadsToTheTutorialOnce_data()
    {
        QTest::addColumn<bool>("tutorialDone");
        QTest::newRow("tutorial not done") << false;
        QTest::newRow("tutorial done") << true;
    }
    void onboardingCompleteLeadsToTheTutorialOnce()
    {
        QFETCH(bool, tutorialDone);
        TestEnvironment env;
        // Shortens the pause before the tutorial: 400 ms become 20, so the wait below lasts 120 ms
        // in all. The scale is shared by the whole process, hence the reset at the end.
        Delay::setScale(0.05);
        UserSettings::instance().setValue(QStringLiteral("tutorialCompleted"), tutorialDone);
        Routing r;
        r.router.addObservers();
        r.router.showUtilityWindow(WindowRouter::Utility::Onboarding);
        QWindow *onboarding = r.router.utilityWindow(WindowRouter::Utility::Onboarding);
        QCOMPARE(onboarding->title(), QStringLiteral("Welcome to Kestrune"));
        QVERIFY(!onboarding->flags().testFlag(Qt::WindowStaysOnTopHint));
        NotificationCenter::defaultCenter().post(NotificationCenter::onboardingComplete);
        // Onboarding is gone as soon as the post returns; only the tutorial comes after a delay.
        QVERIFY(!r.router.utilityWindow(WindowRouter::Utility::Onboarding));
        // A fixed wait and not one that ends on success, because in the "tutorial done" row the
        // point is that no window appears, which can only be seen once the delay is over.
        QTest::qWait(int(Delay::scaled(std::chrono::milliseconds(400)).count()) + 100);
        QWindow *tutorial = r.router.utilityWindow(WindowRouter::Utility::Tutorial);
        QCOMPARE(tutorial != nullptr, !tutorialDone);
        NotificationCenter::defaultCenter().post(NotificationCenter::tutorialComplete);
        QVERIFY(!r.router.utilityWindow(WindowRouter::Utility::Tutorial));
        NotificationCenter::defaultCenter().post(NotificationCenter::tutorialComplete); // nothing to close
        Delay::setScale(1.0);
    }
};

// These tests need a GUI application for windows, screens and focus, unlike the placement tests,
// which only calculate with rectangles.
QTEST_MAIN(TestWindowRouter)
#include "tst_WindowRouter.moc"
