/*
 * Checks a chat window from its place on the screen to its shortcuts. The geometry tests call
 * static functions with made-up screens and need no window. The others build a
 * ChatWindowController from ChatWindowView::source() and read the outcome from its QQuickView,
 * from the chat item inside that view, or from the menu's view model. Settings, notifications and
 * the QML engine are shared by the whole process, so each of these tests creates its
 * TestEnvironment before any controller.
 */
#include "app/AppState.h"
#include "app/ChatWindowController.h"
#include "app/MenuBarViewModel.h"
#include "app/NotificationCenter.h"
#include "app/UiEngine.h"
#include "app/WindowPlacement.h"
#include "chat/ChatWindowObjects.h"
#include "chat/ChatWindowView.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace kestrune;
using namespace kestrune::test;

using ScreenArea = ChatWindowController::ScreenArea;
// Columns of test data are stored by metatype, so the list of screens has to be declared as one.
Q_DECLARE_METATYPE(QList<ScreenArea>)

class TestChatWindowController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placedUnderThePointer_data()
    {
        QTest::addColumn<QList<ScreenArea>>("screens");
        QTest::addColumn<QPoint>("pointer");
        // The expected content rectangle leaves out the title bar and borders; they are added back
        // only for the containment check.
        QTest::addColumn<QRect>("content");
        // Two displays side by side, each with a 32-pixel panel at the top.
        const QList<ScreenArea> two {{QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048)},
            {QRect(1920, 0, 2560, 1440), QRect(1920, 32, 2560, 1408)}};
        // Centre of the area (x + w/2, y + h/2); left edge 340 before it, top 520 above it,
        // unless that leaves no room for the title bar under the panel.
        const QMargins frame = WindowPlacement::assumedFrame;
        // On the first display the centre is y = 32 + 1048/2 = 556, and 520 above it is 36. That
        // leaves 4 pixels under the panel for the title bar, so the top moves down to 32 plus the
        // frame's top margin.
        const int belowPanel = 32 + frame.top();
        const QSize size(680, 480);
        QTest::newRow("first display") << two << QPoint(100, 100) << QRect(QPoint(960 - 340, belowPanel), size);
        // The centre is x = 1920 + 2560/2 = 3200 and y = 32 + 1408/2 = 736, so the content starts
        // at (2860, 216), with room to spare under the panel.
        QTest::newRow("second display") << two << QPoint(3000, 700) << QRect(QPoint(3200 - 340, 736 - 520), size);
        // Neither display contains the point, so the first in the list is used, with the same
        // result as in the first row: 960 - 340 = 620.
        QTest::newRow("pointer off every screen: primary")
            << two << QPoint(-50, -50) << QRect(QPoint(620, belowPanel), size);
        // A short screen (900 high): the usual place would be above it.
        const QList<ScreenArea> laptop {{QRect(0, 0, 1600, 900), QRect(0, 0, 1600, 900)}};
        // There is no panel here, so its 32 pixels come off again. The centre is y = 450, and 520
        // above it would be -70.
        QTest::newRow("short screen") << laptop << QPoint(800, 10) << QRect(QPoint(800 - 340, belowPanel - 32), size);
        // 1280 x 720 at 1.5x, 1366 x 768 at 1.5x (in logical pixels), each with a 28-pixel panel:
        // the window is as high as the area leaves room for, frame included, and wholly in it.
        for (const QSize screen : {QSize(853, 480), QSize(911, 512)}) {
            const QList<ScreenArea> small {{QRect(QPoint(0, 0), screen), QRect(0, 28, screen.width(), screen.height() - 28)}};
            // For 853 x 480 the area is 452 high, too low for the usual 480, so the height shrinks
            // to what the frame leaves. The width stays 680, starting at 426 - 340 = 86 (853 / 2
            // in whole numbers).
            const int high = screen.height() - 28 - frame.top() - frame.bottom();
            QTest::addRow("%dx%d", screen.width(), screen.height())
                << small << QPoint(400, 300) << QRect(screen.width() / 2 - 340, 28 + frame.top(), 680, high);
        }
    }
    void placedUnderThePointer()
    {
        QFETCH(QList<ScreenArea>, screens);
        QFETCH(QPoint, pointer);
        QFETCH(QRect, content);
        // The pointer only picks the screen. The placement is then worked out from that screen's
        // area alone, so where the pointer is within it makes no difference.
        const std::optional<QRect> area = ChatWindowController::availableAreaAt(pointer, screens);
        QVERIFY(area);
        const QRect placed = ChatWindowController::placement(*area);
        QCOMPARE(placed, content);
        QVERIFY(area->contains(placed.marginsAdded(WindowPlacement::assumedFrame)));
        // With no screens there is no area to give, so a caller must be ready for an empty
        // optional.
        QVERIFY(!ChatWindowController::availableAreaAt(pointer, {}));
    }

    // The least size holds where it fits; on a screen smaller still, the screen wins.
    void leastSizeGivesWayToASmallScreen()
    {
        const QMargins frame = WindowPlacement::assumedFrame;
        // An area of 853 x 452 holds 500 x 300 with the frame, so the fixed minimum stands.
        QCOMPARE(ChatWindowController::minimumFor(QRect(0, 28, 853, 452)), QSize(500, 300));
        // A width of 480 cannot hold 500, so the minimum becomes the area less the frame. A larger
        // one would force the window past the edges of the screen.
        QCOMPARE(ChatWindowController::minimumFor(QRect(0, 0, 480, 320)),
            QSize(480 - frame.left() - frame.right(), 320 - frame.top() - frame.bottom()));
    }

    void titledAfterItsConversation_data()
    {
        QTest::addColumn<QVariant>("title"); // invalid: a new chat
        QTest::addColumn<QString>("windowTitle");
        QTest::newRow("new chat") << QVariant() << QStringLiteral("Kestrune");
        // The stock name of an untitled conversation counts as no title, so the window shows the
        // application's name.
        QTest::newRow("untitled conversation")
            << QVariant(QStringLiteral("New conversation")) << QStringLiteral("Kestrune");
        // Spaces round a title are kept as they are. This row is also the one that is put on
        // screen and saved as a picture below.
        QTest::newRow("titled") << QVariant(QStringLiteral("  Trip plans ")) << QStringLiteral("  Trip plans ");
    }
    void titledAfterItsConversation()
    {
        QFETCH(QVariant, title);
        QFETCH(QString, windowTitle);
        TestEnvironment env;
        std::optional<ConversationSession> session;
        // An empty optional is how a new chat is opened; the rows with a title get a session with
        // an id of its own.
        if (title.isValid()) {
            session.emplace();
            session->title = title.toString();
        }
        ChatWindowController controller(ChatWindowView::source(), session);
        QCOMPARE(controller.window()->title(), windowTitle);
        // A new chat reports no id at all, not a null QUuid.
        QCOMPARE(controller.sessionId(), session ? std::optional<QUuid>(session->id) : std::nullopt);
        QCOMPARE(controller.window()->size(), QSize(680, 480));
        QCOMPARE(controller.window()->maximumWidth(), 1000);
        // The width stops at 1000, but the height has no practical limit; the exact maximum does
        // not matter here.
        QVERIFY(controller.window()->maximumHeight() > 100000);
        // The cast is unchecked: it relies on the controller's window being a QQuickView.
        auto *view = static_cast<QQuickView *>(controller.window());
        QCOMPARE(view->status(), QQuickView::Ready);
        // The chat view is hosted inside the window's own frame, for the same conversation.
        auto *chatView = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("chatView"));
        QVERIFY(chatView);
        // The chat itself is a separate object, reached through the `item` property of chatView;
        // the conversation's id has to be read there.
        QObject *content = chatView->property("item").value<QObject *>();
        QVERIFY(content);
        // The QML side holds the id as text without braces, and an empty text for a new chat. A
        // braced id would not compare equal.
        QCOMPARE(content->property("sessionId").toString(),
            session ? session->id.toString(QUuid::WithoutBraces) : QString());
        // The picture is only required to be saved, not compared with anything. The window must be
        // exposed before it is grabbed.
        if (title.toString() == QStringLiteral("  Trip plans ")) {
            controller.showWindow();
            QVERIFY(QTest::qWaitForWindowExposed(view));
            QDir().mkpath(QStringLiteral(KESTRUNE_TEST_OUTPUT_DIR "/tst_ChatWindowController"));
            QVERIFY(view->grabWindow().save(
                QStringLiteral(KESTRUNE_TEST_OUTPUT_DIR "/tst_ChatWindowController/chat-window.png")));
        }
    }

    void followsTitleChangesOfItsOwnConversationOnly_data()
    {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<bool>("changes");
        // "OWN" in the rows below is a marker: the rows are built before the test has a session,
        // so the test body puts the real id in its place.
        const QString other = QUuid::createUuid().toString();
        QTest::newRow("another conversation") << QVariantMap {{"sessionId", other}, {"title", "x"}} << false;
        QTest::newRow("no id") << QVariantMap {{"title", "x"}} << false;
        // Text that is no UUID gives a null QUuid when parsed. It must match neither the titled
        // window nor the new chat, which has no id.
        QTest::newRow("id not a UUID") << QVariantMap {{"sessionId", "nope"}, {"title", "x"}} << false;
        QTest::newRow("own id, no title") << QVariantMap {{"sessionId", "OWN"}} << false;
        QTest::newRow("own id and title") << QVariantMap {{"sessionId", "OWN"}, {"title", "x"}} << true;
    }
    void followsTitleChangesOfItsOwnConversationOnly()
    {
        QFETCH(QVariantMap, info);
        QFETCH(bool, changes);
        TestEnvironment env;
        ConversationSession session;
        session.title = QStringLiteral("Before");
        ChatWindowController controller(ChatWindowView::source(), session);
        ChatWindowController newChat(ChatWindowView::source(), std::nullopt);
        if (info.value(QStringLiteral("sessionId")) == QStringLiteral("OWN"))
            info.insert(QStringLiteral("sessionId"), QVariant::fromValue(session.id));
        // Both windows hear the same notification. The titles are compared straight after the
        // post, with no waiting, so a window has to take the new title before post returns.
        NotificationCenter::defaultCenter().post(NotificationCenter::sessionTitleChanged, {}, info);
        QCOMPARE(controller.window()->title(), changes ? QStringLiteral("x") : QStringLiteral("Before"));
        QCOMPARE(newChat.window()->title(), QStringLiteral("Kestrune")); // a new chat keeps no id
    }

    // The paperclip opens the file chooser inside the chat window, and a file chosen there by
    // keyboard (its path typed) becomes a chip.
    void attachOpensTheFileChooser()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/notes.txt");
        QFile file(path);
        // The file has to exist to be chosen, but it may be empty.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ChatWindowController controller(ChatWindowView::source(), std::nullopt);
        controller.showWindow();
        auto *view = static_cast<QQuickView *>(controller.window());
        QVERIFY(QTest::qWaitForWindowExposed(view));
        auto *chatView = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("chatView"));
        auto *content = chatView->property("item").value<QQuickItem *>();
        auto *button = content->findChild<QQuickItem *>(QStringLiteral("attachButton"));
        QVERIFY(button);
        // The click wants window coordinates, so the button's centre is mapped from its own
        // coordinates to the scene's.
        QTest::mouseClick(view, Qt::LeftButton, {}, button->mapToScene(button->boundingRect().center()).toPoint());
        QObject *dialog = content->findChild<QObject *>(QStringLiteral("attachDialog"));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("parentWindow").value<QWindow *>(), view);

        // The keys are sent to the chat's own view because the chooser is shown inside it. Ctrl+L
        // brings up the path field, and Ctrl+A selects what it holds so that typing replaces it.
        QTest::keyClick(view, Qt::Key_L, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        // The path must consist of characters that keyClick can type; toLatin1 gives 0 for one
        // outside Latin-1.
        for (QChar c : path)
            QTest::keyClick(view, c.toLatin1());
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        auto *context = content->property("objects").value<QObject *>()->property("context").value<QObject *>();
        // The attachment may arrive only after the chooser has closed, hence a second wait.
        QTRY_COMPARE(context->property("attachments").toList().size(), 1);
        QCOMPARE(context->property("attachments").toList().first().toMap().value(QStringLiteral("fileName")),
            QStringLiteral("notes.txt"));
    }

    // Without a window to show it in, the chooser cannot open: the chat says so and how to
    // attach all the same.
    void attachSaysWhyWhenNoChooserCanShow()
    {
        TestEnvironment env;
        // Created straight from the component and put in no QQuickView, so the view has no window.
        QQmlComponent component(&UiEngine::shared(), QUrl(QStringLiteral("qrc:/Kestrune/chat/CommandPaletteView.qml")));
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        auto *objects = view->property("objects").value<ChatWindowObjects *>();
        QVERIFY(objects);
        objects->context()->attach();
        QCOMPARE(objects->viewModel()->errorMessageShown(),
            QStringLiteral("The file chooser could not be opened: the chat has no window to show it in yet. "
                           "Drop files on this window to attach them."));
    }

    // The shortcuts a chat window is expected to know work with the caret in its message
    // field: Ctrl+Q asks to quit and Ctrl+, opens the settings (both shown in the menu window,
    // hidden meanwhile), Ctrl+W closes the window. None types into the field.
    void shortcutsFromTheMessageField_data()
    {
        // The key travels as an int and is cast back to Qt::Key when it is pressed.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("effect");
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << "asks to quit";
        QTest::newRow("Ctrl+,") << int(Qt::Key_Comma) << "opens the settings";
        QTest::newRow("Ctrl+W") << int(Qt::Key_W) << "closes the window";
    }
    void shortcutsFromTheMessageField()
    {
        QFETCH(int, key);
        QFETCH(QString, effect);
        TestEnvironment env;
        auto database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
        AppState appState(database);
        UpdateChecker checker(QUrl(QStringLiteral("http://127.0.0.1:9/latest.json")), QUrl());
        MenuBarViewModel menuModel(&appState, database, &checker);
        int settingsOpened = 0;
        menuModel.setSettingsOpener([&] { ++settingsOpened; });
        QQuickView menu(&UiEngine::shared(), nullptr);
        // The property must be set before setSource, which creates the root object; the view would
        // otherwise be built without its model.
        menu.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&menuModel)}});
        menu.setSource(QUrl(QStringLiteral("qrc:/Kestrune/app/MenuBarView.qml")));
        QCOMPARE(menu.status(), QQuickView::Ready);

        ChatWindowController controller(ChatWindowView::source(), std::nullopt);
        controller.showWindow();
        auto *view = static_cast<QQuickView *>(controller.window());
        // Exposed is not enough here: an item has active focus only in the active window.
        QVERIFY(QTest::qWaitForWindowActive(view));
        auto *chatView = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("chatView"));
        auto *content = chatView->property("item").value<QQuickItem *>();
        auto *field = content->findChild<QQuickItem *>(QStringLiteral("messageField"));
        QTRY_VERIFY(field->hasActiveFocus());

        QTest::keyClick(view, Qt::Key(key), Qt::ControlModifier);
        // Each row checks all three effects, so a shortcut that also set off another one's action
        // would fail.
        QCOMPARE(menuModel.showQuitConfirmation(), effect == QStringLiteral("asks to quit"));
        QCOMPARE(settingsOpened, effect == QStringLiteral("opens the settings") ? 1 : 0);
        QCOMPARE(view->isVisible(), effect != QStringLiteral("closes the window"));
        QCOMPARE(field->property("text").toString(), QString());
        // Takes back the question raised by the Ctrl+Q row; the other rows have none open.
        menuModel.cancelQuit();
    }

    void pinningKeepsEveryChatWindowOnTop()
    {
        TestEnvironment env;
        // Stored before the windows exist, so they have to pick up the pin while being built.
        UserSettings::instance().setValue(QStringLiteral("chatWindowPinned"), true);
        ChatWindowController first(ChatWindowView::source(), std::nullopt);
        ChatWindowController second(ChatWindowView::source(), std::nullopt);
        auto onTop
            = [](const ChatWindowController &c) { return c.window()->flags().testFlag(Qt::WindowStaysOnTopHint); };
        QVERIFY(onTop(first) && onTop(second));
        first.togglePinned(); // the pin button of one window
        // The fallback is true, so false can only come from the stored value.
        QCOMPARE(UserSettings::instance().boolean(QStringLiteral("chatWindowPinned"), true), false);
        QVERIFY(!onTop(first) && !onTop(second));
    }
};

QTEST_MAIN(TestChatWindowController)
#include "tst_ChatWindowController.moc"
