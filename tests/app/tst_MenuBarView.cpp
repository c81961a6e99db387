#include "app/AppState.h"
#include "app/MenuBarViewModel.h"
#include "app/NotificationCenter.h"
#include "core/Delay.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/ReaderListening.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Response = LoopbackHttpServer::Response;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/app/MenuBarView.qml");

// The menu over a real database in a temporary home, with a loopback feed, shown offscreen.
struct ShownMenu {
    // The order of the members matters, as they are built from top to bottom: the database path
    // needs env.root(), the checker needs the feed's address, and the view model takes pointers to
    // appState and checker. Moving one above something it uses would read an object not yet
    // constructed.
    TestEnvironment env;
    std::shared_ptr<AppDatabase> database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    LoopbackHttpServer feed;
    AppState appState {database};
    UpdateChecker checker {
        QUrl(feed.baseUrl() + QStringLiteral("/updates/latest.json")), QUrl(QStringLiteral("https://kestrune.test"))};
    MenuBarViewModel viewModel {&appState, database, &checker};
    // Declared last and so destroyed first: the loaded view holds a pointer to viewModel and must
    // be gone before it.
    ViewFixture view;

    // Stores a conversation last updated secondsAgo before now, so 5 * 60 gives one that the list
    // shows as "5 min ago". The save runs inside database->write() on the connection handed to the
    // callback. The tests call this before show().
    void addSession(const QString &title, qint64 secondsAgo, bool archived = false)
    {
        ConversationSession session;
        session.title = title;
        session.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
        session.isArchived = archived;
        SessionStore store(database);
        database->write([&](SqliteConnection &db) { store.save(session, db); });
    }
    // Hands the view model to the QML root as its "viewModel" property. Object names can be looked
    // up only once this has returned true, so the callers check it before anything else.
    bool show() { return view.load(kView, {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}); }
    // False for an item that does not exist as well as for a hidden one, so a negated check does
    // not prove that the item is there. isVisible() also counts the parents: a row inside a hidden
    // list is not visible, whatever its own property says.
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
};

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration, except init() and
// cleanup(), which it calls around each test and each data row, and the _data slots, which supply
// the rows.
class TestMenuBarView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tests with a "dark" row switch the palette, so the next test has to start from the light
    // one again.
    void init() { ViewFixture::usePalette(false); }
    // Restoring here and not at the end of a test matters because a failed QVERIFY or QCOMPARE
    // returns from the test at once, while cleanup() still runs.
    void cleanup()
    {
        Delay::setScale(1.0);
        QCoreApplication::setApplicationVersion(QString());
    }

    void noRecentRowWithoutLiveConversations()
    {
        // Two ways to have nothing to list: no conversation at all, and one that is archived. Each
        // pass builds a menu with its own database.
        for (bool archivedOnly : {false, true}) {
            ShownMenu menu;
            if (archivedOnly)
                menu.addSession(QStringLiteral("Old"), 60, true);
            // The list is asked to be open before the view loads, so its height of 0 below comes
            // from the lack of live conversations and not from being closed.
            menu.viewModel.setShowRecentChats(true);
            QVERIFY(menu.show());
            QVERIFY(menu.visible(QStringLiteral("newChatRow")));
            QVERIFY(!menu.visible(QStringLiteral("recentChatsRow")));
            QCOMPARE(menu.view.find(QStringLiteral("recentList"))->height(), 0.0);
            // Closed, the rows are hidden, not only drawn at no height over the rows below.
            QVERIFY(!menu.visible(QStringLiteral("recentRow0")));
        }
    }

    // The test runs once for each row here, with the row's value read back by QFETCH.
    void menuCollapsedAndExpanded_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void menuCollapsedAndExpanded()
    {
        QFETCH(bool, dark);
        ViewFixture::usePalette(dark);
        // Goes into the picture names, so the dark run does not reuse those of the light run.
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        ShownMenu menu;
        // The six are stored out of order of age, so the order checked below can come only from
        // updatedAt and not from the order of saving. This one, nine days old, is saved first and
        // must be the one left out of a list of five.
        menu.addSession(QStringLiteral("Oldest of six"), 9 * 86400);
        menu.addSession(QStringLiteral("Trip to Lisbon: trains, hotels and a day in Sintra with the kids"), 5 * 60);
        menu.addSession(QStringLiteral("Fix the backup script"), 2 * 3600 + 60);
        menu.addSession(QStringLiteral("Quarterly report outline"), 26 * 3600);
        menu.addSession(QStringLiteral("Rename photos by date"), 20);
        menu.addSession(QStringLiteral("Grocery list"), 3 * 86400);
        // A fixed tip, whatever the two arguments are, keeps the tip row present and the pictures
        // the same from run to run.
        menu.viewModel.setTipSource([](bool, qint64) -> std::optional<QString> {
            return QStringLiteral("Drop a folder on the chat window to let the agent work inside it.");
        });
        QVERIFY(menu.show());
        QCOMPARE(menu.view.window()->width(), 280);

        QVERIFY(menu.visible(QStringLiteral("tipRow")));
        QVERIFY(menu.visible(QStringLiteral("recentChatsRow")));
        QCOMPARE(menu.view.find(QStringLiteral("recentList"))->height(), 0.0);
        // Closed, the rows are hidden, not only drawn at no height over the rows below.
        QVERIFY(!menu.visible(QStringLiteral("recentRow0")));
        QCOMPARE(menu.view.find(QStringLiteral("recentChatsRow"))->property("trailingIcon").toString(),
            QStringLiteral("chevron.down"));
        // Taken before the click below, which opens the list.
        menu.view.grab(QStringLiteral("menu-collapsed") + suffix);

        QVERIFY(menu.view.click(QStringLiteral("recentChatsRow")));
        QVERIFY(menu.viewModel.showRecentChats());
        // The list may pass through heights in between, so the wait is for the full one. The test
        // for more than 0 is needed too: a list with no content yet would have both heights at 0
        // and pass as open.
        QVERIFY(waitUntil([&] {
            QQuickItem *list = menu.view.find(QStringLiteral("recentList"));
            return list->height() > 0 && list->height() == list->implicitHeight();
        }));
        QCOMPARE(menu.view.find(QStringLiteral("recentChatsRow"))->property("trailingIcon").toString(),
            QStringLiteral("chevron.up"));
        // Rows count from 0, so recentRow5 would be the sixth. Here the item must not exist at
        // all, which is stricter than being hidden.
        QVERIFY(!menu.view.find(QStringLiteral("recentRow5")));
        QVERIFY(menu.visible(QStringLiteral("recentRow0")));
        const QStringList expected {"Rename photos by date",
            "Trip to Lisbon: trains, hotels and a day in Sintra with the kids", "Fix the backup script",
            "Quarterly report outline", "Grocery list"};
        // Matches expected by index, newest first: 20 seconds is "just now", 2 * 3600 + 60 is "2
        // hr ago", and 26 * 3600, a day and two hours, is "1 day ago". Ages grow while the test
        // runs, so a new entry needs room before its text changes.
        const QStringList times {"just now", "5 min ago", "2 hr ago", "1 day ago", "3 days ago"};
        // The rows use the same object names for their title and time, so each lookup is limited
        // to its own row.
        for (int i = 0; i < 5; ++i) {
            QQuickItem *row = menu.view.find(QStringLiteral("recentRow%1").arg(i));
            QVERIFY(row);
            QCOMPARE(menu.view.text(QStringLiteral("recentTitle"), row), expected[i]);
            QCOMPARE(menu.view.text(QStringLiteral("recentTime"), row), times[i]);
        }
        // The long title is cut on one line; the whole title is the hover help.
        QQuickItem *longRow = menu.view.find(QStringLiteral("recentRow1"));
        QQuickItem *longTitle = menu.view.find(QStringLiteral("recentTitle"), longRow);
        QCOMPARE(menu.view.text(QStringLiteral("recentHelp"), longRow), expected[1]);
        // The window takes the mouse position in its own coordinates, so the centre of the row is
        // mapped from row to scene first. The help opens on hovering and is waited for.
        QTest::mouseMove(
            menu.view.window(), longRow->mapToScene(QPointF(longRow->width() / 2, longRow->height() / 2)).toPoint());
        QVERIFY(waitUntil(
            [&] { return menu.view.findObject(QStringLiteral("recentHelp"), longRow)->property("opened").toBool(); }));
        menu.view.grab(QStringLiteral("menu-recent-help") + suffix);
        menu.view.grab(QStringLiteral("menu-expanded") + suffix);
        // The text property holds the whole title even when it is drawn cut, as the comparison in
        // the loop showed. Only "truncated" tells that it did not fit.
        QVERIFY(longTitle->property("truncated").toBool());

        // A click on a conversation asks for its chat window.
        std::optional<ConversationSession> asked;
        // The observer below writes to asked by reference, so asked is declared before the context
        // object and outlives it.
        QObject context;
        NotificationCenter::defaultCenter().addObserver(NotificationCenter::openCommandPalette, &context,
            [&](const Notification &n) { asked = n.sessionObject(); });
        // Row 2 is the third newest, the conversation of two hours ago. The optional stays empty
        // if no notification comes, which tells a missing one from one with the wrong
        // conversation.
        QVERIFY(menu.view.click(QStringLiteral("recentRow2")));
        QVERIFY(asked);
        QCOMPARE(asked->title, QStringLiteral("Fix the backup script"));
    }

    // The arrows move from row to row past the closed recent list and back; Ctrl+Q, shown
    // beside "Quit Kestrune", asks to quit.
    void keysMoveThroughTheRowsAndQuit()
    {
        ShownMenu menu;
        menu.addSession(QStringLiteral("Grocery list"), 60);
        QVERIFY(menu.show());
        // An item has active focus only in a window that is itself active, so the keys have to
        // wait for that.
        QVERIFY(QTest::qWaitForWindowActive(menu.view.window()));
        // Gives an empty name when nothing has focus, so a comparison fails with a readable
        // message instead of going through a null pointer.
        auto focused = [&] {
            QQuickItem *item = menu.view.window()->activeFocusItem();
            return item ? item->objectName() : QString();
        };
        // The first Down, with no row chosen yet, lands on the first entry. The step from
        // recentChatsRow straight to scheduledTasksRow shows that the row of the stored
        // conversation is skipped while its list is closed.
        const QStringList down {"newChatRow", "recentChatsRow", "scheduledTasksRow", "activityRow"};
        for (const QString &row : down) {
            QTest::keyClick(menu.view.window(), Qt::Key_Down);
            QCOMPARE(focused(), row);
        }
        QTest::keyClick(menu.view.window(), Qt::Key_Up);
        QCOMPARE(focused(), QStringLiteral("scheduledTasksRow"));
        // The shortcut raises the question and does not quit by itself: what is checked is the
        // flag of the confirmation.
        QTest::keyClick(menu.view.window(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(menu.viewModel.showQuitConfirmation());
    }

    // A screen reader's press on a row does what a click on it does.
    void aReadersPressDoesWhatAClickDoes()
    {
        ShownMenu menu;
        menu.addSession(QStringLiteral("Grocery list"), 60);
        int settingsOpened = 0;
        menu.viewModel.setSettingsOpener([&] { ++settingsOpened; });
        QVERIFY(menu.show());
        // Both notifications append to one list, so it records their order as well as their
        // arrival. It is declared before context because the observers hold a reference to it.
        QStringList posted;
        QObject context;
        // The callback copies name, as the loop variable is a reference to an element of a
        // temporary list that is gone after the loop.
        for (const QString &name : {NotificationCenter::openDiagnosticCentre, NotificationCenter::openCommandPalette})
            NotificationCenter::defaultCenter().addObserver(
                name, &context, [&posted, name](const Notification &) { posted << name; });
        const QString press = QAccessibleActionInterface::pressAction();

        QVERIFY(ViewFixture::doAction(menu.view.find(QStringLiteral("settingsRow")), press));
        QCOMPARE(settingsOpened, 1);
        QVERIFY(ViewFixture::doAction(menu.view.find(QStringLiteral("diagnosticCentreRow")), press));
        QCOMPARE(posted, QStringList {NotificationCenter::openDiagnosticCentre});
        QVERIFY(ViewFixture::doAction(menu.view.find(QStringLiteral("recentChatsRow")), press));
        QVERIFY(menu.viewModel.showRecentChats());
        // The press on recentChatsRow sets the flag at once, but the row inside has to be showing
        // before it can be pressed.
        QVERIFY(waitUntil([&] { return menu.visible(QStringLiteral("recentRow0")); }));
        QVERIFY(ViewFixture::doAction(menu.view.find(QStringLiteral("recentRow0")), press));
        // value(1) gives an empty string when there is no second entry, so a missing notification
        // fails the comparison instead of reading past the end of the list.
        QCOMPARE(posted.value(1), NotificationCenter::openCommandPalette);
    }

    // F10 asks for the menu from any window of the application, while the menu is hidden too:
    // where the keys cannot reach the tray, its rows are reached from there.
    void f10AsksForTheMenuFromAnyWindow()
    {
        ShownMenu menu;
        QVERIFY(menu.show());
        menu.view.window()->hide();
        // Set up before the key is sent, since a spy records only the signals emitted after its
        // creation.
        QSignalSpy asked(&menu.viewModel, &MenuBarViewModel::menuRequested);
        // A bare window with nothing of the menu in it: the key pressed here can reach the view
        // model only through something that listens across the whole application.
        QQuickWindow other;
        other.resize(200, 100);
        other.show();
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTest::keyClick(&other, Qt::Key_F10);
        QCOMPARE(asked.size(), 1);
    }

    // Escape closes the menu, from a row as from the menu itself.
    void escapeClosesTheMenu()
    {
        ShownMenu menu;
        QVERIFY(menu.show());
        QVERIFY(QTest::qWaitForWindowActive(menu.view.window()));
        // Puts the focus on a row first, so that Escape is tried from there; the check after it
        // makes sure that something really has the focus.
        QTest::keyClick(menu.view.window(), Qt::Key_Down);
        QVERIFY(menu.view.window()->activeFocusItem());
        QTest::keyClick(menu.view.window(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !menu.view.window()->isVisible(); }));
    }

    void noTipWhenHintsAreOff()
    {
        ShownMenu menu;
        // Hints are turned off before the view loads, while a tip source is in place, so the row
        // is missing because of the setting and not for want of a tip.
        UserSettings::instance().setValue(QStringLiteral("hintsEnabled"), false);
        menu.viewModel.setTipSource([](bool, qint64) -> std::optional<QString> { return QStringLiteral("A tip"); });
        QVERIFY(menu.show());
        QVERIFY(!menu.visible(QStringLiteral("tipRow")));
        // Changed with the menu on screen: the row must appear without a reload.
        UserSettings::instance().setValue(QStringLiteral("hintsEnabled"), true);
        QVERIFY(menu.visible(QStringLiteral("tipRow")));
    }

    void updateRowWhileChecking()
    {
        // Shortens the application's delays so that the time-out of the unanswered check comes
        // soon. cleanup() sets the scale back to 1.0.
        Delay::setScale(0.01);
        ShownMenu menu;
        // The request arrives but gets no answer, which holds the row in its "Checking..." state
        // long enough to look at it.
        menu.feed.respondAlways(Response::silence());
        QVERIFY(menu.show());
        QQuickItem *row = menu.view.find(QStringLiteral("updateRow"));
        QCOMPARE(menu.view.text(QStringLiteral("rowTitle"), row), QStringLiteral("Check for Updates..."));
        QVERIFY(menu.view.click(row));
        // Once the feed has the request the check is known to be under way, so the row's texts are
        // read after this.
        QVERIFY(waitUntil([&] { return menu.feed.requests().size() == 1; }));
        QCOMPARE(menu.view.text(QStringLiteral("rowTitle"), row), QStringLiteral("Checking..."));
        QCOMPARE(row->property("iconName").toString(), QStringLiteral("arrow.triangle.2.circlepath"));
        QVERIFY(row->property("rotateIcon").toBool());
        QVERIFY(!row->isEnabled());
        menu.view.grab(QStringLiteral("menu-checking"));
        // click() returns true here although the row is disabled, so its result says that the
        // click was sent, not that something reacted. The pause below gives a wrongly sent second
        // request time to arrive before the count is checked.
        QVERIFY(menu.view.click(row)); // clicks do nothing
        QTest::qWait(30);
        QCOMPARE(menu.feed.requests().size(), 1);

        // No answer: the time-out alert.
        QQuickWindow *alert = menu.view.findWindow(QStringLiteral("updateAlert"));
        QVERIFY(alert);
        QVERIFY(waitUntil([&] { return alert->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        QCOMPARE(menu.view.text(QStringLiteral("alertHeading"), alert), QStringLiteral("Update Check Failed"));
        // The end of the check, even a failed one, must give the row back, or no further check
        // could be started from it.
        QVERIFY(row->isEnabled());
        menu.view.grab(QStringLiteral("update-timeout-alert"), alert);
        QVERIFY(menu.view.click(QStringLiteral("updateDismissButton")));
        QVERIFY(!alert->isVisible());
    }

    // The feed's version and notes are shown as they are, never as markup.
    void feedTextIsPlainInTheAlert()
    {
        // Set below the 1.5.0 that the feed offers.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        ShownMenu menu;
        menu.feed.respondAlways(Response::json(200,
            "{\"version\":\"1.5.0<b>!</b>\",\"url\":\"https://kestrune.test/d\",\"notes\":"
            "\"<img src='file:///etc/passwd'><a href='https://evil.test'>Update</a>\"}"));
        QVERIFY(menu.show());
        QVERIFY(menu.view.click(QStringLiteral("updateRow")));
        QQuickWindow *update = menu.view.findWindow(QStringLiteral("updateAlert"));
        QVERIFY(waitUntil([&] { return update->isVisible(); }));
        // The update and quit alerts use the same names for heading and message, so the lookup is
        // limited to one window.
        for (const QString &name : {QStringLiteral("alertHeading"), QStringLiteral("alertMessage")}) {
            QQuickItem *label = menu.view.find(name, update);
            QVERIFY(label);
            QCOMPARE(label->property("textFormat").toInt(), 0); // Text.PlainText
        }
        // The tags must come through letter for letter: as markup, "<b>!</b>" would show as a bold
        // exclamation mark without them.
        QVERIFY(menu.view.text(QStringLiteral("alertHeading"), update).endsWith(QStringLiteral("v1.5.0<b>!</b>")));
        QVERIFY(menu.view.text(QStringLiteral("alertMessage"), update).contains(QStringLiteral("<img src=")));
    }

    void alerts_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Goes through the update alert and then the quit alert in one menu, leaving the latter in
    // turn by its Cancel button, by Escape, by its Quit button and by Return. The count of quits,
    // 0, 0, 1 and 2 after these, tells a cancel from a confirmation.
    void alerts()
    {
        QFETCH(bool, dark);
        ViewFixture::usePalette(dark);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        ShownMenu menu;
        // The doubled backslash leaves \n in the JSON text, which its parser turns into a line
        // break in the notes; a real line break inside a JSON string would not be valid.
        menu.feed.respondAlways(Response::json(200,
            "{\"version\":\"1.5.0\",\"url\":\"https://kestrune.test/download\",\"notes\":\"Chats open faster.\\n"
            "Scheduled tasks show their next run.\"}"));
        int quits = 0;
        // Counts instead of ending the process, so the test can go on after a confirmed quit and
        // open the question again.
        menu.viewModel.setQuitAction([&] { ++quits; });
        QVERIFY(menu.show());

        QVERIFY(menu.view.click(QStringLiteral("updateRow")));
        QQuickWindow *update = menu.view.findWindow(QStringLiteral("updateAlert"));
        QVERIFY(waitUntil([&] { return update->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(update));
        QCOMPARE(update->modality(), Qt::ApplicationModal);
        QCOMPARE(
            menu.view.text(QStringLiteral("alertHeading"), update), QStringLiteral("Update Available \u2014 v1.5.0"));
        QVERIFY(menu.visible(QStringLiteral("downloadButton")));
        QCOMPARE(menu.view.text(QStringLiteral("updateDismissButton")), QStringLiteral("Later"));
        // The helper lists the items that reach beyond the window, so an empty list means that
        // everything fits.
        QCOMPARE(ViewFixture::itemsOutside(update), QStringList());
        menu.view.grab(QStringLiteral("update-alert") + suffix, update);
        QVERIFY(menu.view.click(QStringLiteral("updateDismissButton")));
        QVERIFY(!update->isVisible());

        // Set before the question is opened, as its message names the number of sessions still at
        // work.
        menu.appState.setActiveStreamingCount(2);
        QVERIFY(menu.view.click(QStringLiteral("quitRow")));
        QQuickWindow *quit = menu.view.findWindow(QStringLiteral("quitAlert"));
        QVERIFY(waitUntil([&] { return quit->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(quit));
        QVERIFY(menu.view.text(QStringLiteral("alertMessage"), quit)
                    .startsWith(QStringLiteral("You have 2 active sessions.")));
        QCOMPARE(menu.view.text(QStringLiteral("alertHeading"), quit), QStringLiteral("Quit Kestrune?"));
        QCOMPARE(ViewFixture::itemsOutside(quit), QStringList());
        // Sized to its content: the buttons end one margin above the bottom edge.
        QQuickItem *quitButton = menu.view.find(QStringLiteral("quitButton"));
        // The lower edge of the button is mapped to window coordinates and rounded, as layout
        // positions can be fractions. In an alert 200 high it has to be at 176.
        QCOMPARE(qRound(quitButton->mapToScene(QPointF(0, quitButton->height())).y()), quit->height() - 24);
        menu.view.grab(QStringLiteral("quit-alert") + suffix, quit);
        QVERIFY(menu.view.click(QStringLiteral("quitCancelButton")));
        QVERIFY(!quit->isVisible());
        QCOMPARE(quits, 0);
        // From the keyboard: Return on the focused row opens it again, Escape cancels.
        QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == menu.view.window(); }));
        QQuickItem *quitRow = menu.view.find(QStringLiteral("quitRow"));
        quitRow->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(quitRow->hasActiveFocus());
        QTest::keyClick(menu.view.window(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return quit->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(quit));
        // Being exposed does not mean having the keyboard focus, so Escape waits for both.
        QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == quit; }));
        QTest::keyClick(quit, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !quit->isVisible(); }));
        QCOMPARE(quits, 0);
        QVERIFY(menu.view.click(QStringLiteral("quitRow")));
        QVERIFY(waitUntil([&] { return quit->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(quit));
        QVERIFY(menu.view.click(QStringLiteral("quitButton")));
        QCOMPARE(quits, 1);
        // Return presses the default button, Quit, wherever the keyboard focus is.
        QVERIFY(menu.view.click(QStringLiteral("quitRow")));
        QVERIFY(waitUntil([&] { return quit->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(quit));
        QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == quit; }));
        QTest::keyClick(quit, Qt::Key_Return);
        QCOMPARE(quits, 2);
        QVERIFY(!quit->isVisible());
    }

    void longReleaseNotesScrollInsideTheAlert()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        ShownMenu menu;
        QByteArray notes;
        // Two hundred lines are far more than an alert can show: at only 10 pixels a line they
        // would need 2000. As above, \\n is the JSON escape for a line break.
        for (int line = 1; line <= 200; ++line)
            notes += "Change number " + QByteArray::number(line) + " of this release.\\n";
        menu.feed.respondAlways(Response::json(
            200, "{\"version\":\"1.5.0\",\"url\":\"https://kestrune.test/download\",\"notes\":\"" + notes + "\"}"));
        QVERIFY(menu.show());
        QVERIFY(menu.view.click(QStringLiteral("updateRow")));
        QQuickWindow *update = menu.view.findWindow(QStringLiteral("updateAlert"));
        QVERIFY(waitUntil([&] { return update->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(update));
        QVERIFY(update->screen());
        // Fitting the screen is not enough by itself. The next two checks make sure that the notes
        // do not push the buttons out of the window, so the notes are what has to give way.
        QVERIFY(update->height() <= update->screen()->availableGeometry().height());
        QCOMPARE(ViewFixture::itemsOutside(update), QStringList());
        QVERIFY(menu.visible(QStringLiteral("downloadButton")));
        menu.view.grab(QStringLiteral("update-alert-long-notes"), update);
        QVERIFY(QTest::qWaitForWindowActive(update));
        QTest::keyClick(update, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !update->isVisible(); }));
    }

    // Qt does not show a window whose transient parent is hidden: an alert of a check that
    // ends while the menu is closed would never show and would keep every later one away.
    void aCheckEndingWhileTheMenuIsHiddenBlocksNoLaterAlert()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        ShownMenu menu;
        // The same version as the application's own, so the check ends with "You're Up to Date"
        // and offers no download.
        menu.feed.respondAlways(Response::json(200, "{\"version\":\"1.4.0\",\"url\":\"https://kestrune.test/\"}"));
        QVERIFY(menu.show());
        menu.view.window()->hide();
        // With the menu hidden there is no row to click, so the check is started on the view model
        // directly.
        menu.viewModel.checkForUpdates();
        QQuickWindow *update = menu.view.findWindow(QStringLiteral("updateAlert"));
        QVERIFY(waitUntil([&] { return update->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(update));
        QCOMPARE(menu.view.text(QStringLiteral("alertHeading"), update), QStringLiteral("You're Up to Date"));
        // Gone without its button (the window manager closed it): the flag goes with it.
        update->close();
        QVERIFY(waitUntil([&] { return !update->isVisible(); }));
        QVERIFY(!menu.viewModel.showUpdateAlert());

        menu.view.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(menu.view.window()));
        QVERIFY(menu.view.click(QStringLiteral("updateRow")));
        // Two requests in all show that the second click started a new check, so the alert awaited
        // next belongs to that one and not to the first.
        QVERIFY(waitUntil([&] { return menu.feed.requests().size() == 2; }));
        QVERIFY(waitUntil([&] { return update->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(update));
        QVERIFY(menu.view.click(QStringLiteral("updateDismissButton")));
        QVERIFY(!update->isVisible());
    }

    // The tray icon's own menu asks to quit while the menu window is closed.
    void theQuitQuestionShowsWhileTheMenuIsHidden()
    {
        ShownMenu menu;
        int quits = 0;
        menu.viewModel.setQuitAction([&] { ++quits; });
        QVERIFY(menu.show());
        menu.view.window()->hide();
        // Asked through the view model, without the quit row, and the alert must show although the
        // menu it belongs to is hidden.
        menu.viewModel.confirmQuit();
        QQuickWindow *quit = menu.view.findWindow(QStringLiteral("quitAlert"));
        QVERIFY(waitUntil([&] { return quit->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(quit));
        QVERIFY(menu.view.click(QStringLiteral("quitButton")));
        QCOMPARE(quits, 1);
    }

    // A screen reader told of a focus inside a window before the window's activation takes the
    // activation as old news and says no title: the quit question is active before Cancel takes
    // the keys, asked again after Escape (Cancel having had them) as the first time.
    void theQuitQuestionIsActiveBeforeCancelTakesTheKeys()
    {
        ShownMenu menu;
        QVERIFY(menu.show());
        menu.view.window()->hide();
        QQuickWindow *quit = menu.view.findWindow(QStringLiteral("quitAlert"));
        QQuickItem *cancel = menu.view.find(QStringLiteral("quitCancelButton"));
        QVERIFY(quit && cancel);
        // Static locals can be used by a lambda that captures nothing, and such a lambda converts
        // to a plain function pointer, the form in which Qt takes an accessibility update handler.
        static QObject *window = nullptr;
        static QObject *button = nullptr;
        static QStringList told;
        // Assigned apart from the declarations, because a static is initialised only once while
        // the window and button belong to this run's menu.
        window = quit;
        button = cancel;
        ReaderListening reader([](QAccessibleEvent *event) {
            // changedStates() tells that the active state changed but not which way, so isActive()
            // is asked too, to leave out the window's deactivation. The type is tested first, as
            // the cast to a state change event holds only for that type.
            if (event->type() == QAccessible::StateChanged && event->object() == window
                && static_cast<QQuickWindow *>(window)->isActive()
                && static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().active)
                told << QStringLiteral("active");
            else if (event->type() == QAccessible::Focus && event->object() == button)
                told << QStringLiteral("Cancel");
        });
        for (const char *ask : {"first", "second"}) {
            // Drops what the first round recorded, so the second is judged by its own events.
            told.clear();
            menu.viewModel.confirmQuit();
            QVERIFY2(waitUntil([&] { return quit->isActive() && cancel->hasActiveFocus(); }), ask);
            // "active, Cancel" passes and "Cancel, active" fails. contains() comes first and also
            // guards first(), which must not be called on an empty list.
            QVERIFY2(told.contains(QStringLiteral("Cancel")) && told.first() == QStringLiteral("active"),
                qPrintable(QStringLiteral("%1 time: %2").arg(QLatin1String(ask), told.join(QStringLiteral(", ")))));
            QTest::keyClick(quit, Qt::Key_Escape);
            QVERIFY(waitUntil([&] { return !quit->isVisible(); }));
            // On a desktop it is no longer the active window once gone (here another takes that).
            menu.view.window()->show();
            menu.view.window()->requestActivate();
            QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == menu.view.window(); }));
            // Hidden again so that the second question starts as the first did, from a closed
            // menu.
            menu.view.window()->hide();
        }
    }
};

// Supplies main(), which creates the application object and runs the slots. The .moc file is
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestMenuBarView)
#include "tst_MenuBarView.moc"
