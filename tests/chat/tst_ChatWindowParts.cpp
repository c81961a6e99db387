/*
 * Checks the objects behind a chat window: the folder store, the attachments, the focus requests,
 * the pin and what happens when the window closes. Most tests build ChatWindowParts from a
 * ChatWindowFixture without a QML view, act through the parts or their view model, and read the
 * result from the stores, signal spies or settings. One test goes through WindowRouter and a real
 * window instead, because it follows a conversation from the first send to the window's title.
 * NotificationCenter::defaultCenter() and UserSettings::instance() are shared by the whole
 * process, so one set of parts can react to what another did.
 */
#include "app/ChatWindowController.h"
#include "app/DefaultWindowFactory.h"
#include "app/NotificationCenter.h"
#include "app/WindowRouter.h"
#include "chat/ChatWindowParts.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/PastedImages.h"
#include "support/ChatWindowFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Gives the last path component of each granted folder, so expectations need not know the
// temporary root. QFileInfo::fileName() is empty for a path ending in a slash, so comparing with
// "project" also requires folder URLs without one.
QStringList folderPaths(const ChatWindowParts &parts)
{
    QStringList paths;
    for (const QUrl &url : parts.folderStore()->folders())
        paths.append(QFileInfo(url.toLocalFile()).fileName());
    return paths;
}

// Keeps the view model's order and any duplicates, so comparing the list or its size shows a file
// attached twice.
QStringList attachmentNames(const ChatWindowParts &parts)
{
    QStringList names;
    for (const ChatAttachment &attachment : parts.viewModel()->attachments())
        names.append(attachment.fileName);
    return names;
}

} // namespace

class TestChatWindowParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void folderHelpText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0
                              << QString::fromUtf8(
                                     "Grant folder access \u2014 the agent will use these as its working context");
        QTest::newRow("one") << 1 << QString::fromUtf8("1 folder granted \u2014 tap to add more");
        QTest::newRow("two") << 2 << QString::fromUtf8("2 folders granted \u2014 tap to add more");
    }
    void folderHelpText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        // The text depends on the count alone, so it is called on the class, with no parts or
        // store behind it.
        QCOMPARE(ChatWindowParts::folderHelpText(count), text);
    }

    void attachPanelSplitsFilesFromFolders()
    {
        ChatWindowFixture f;
        auto parts = f.makeParts();
        const QUrl a = QUrl::fromLocalFile(f.file(QStringLiteral("a.txt")));
        const QUrl b = QUrl::fromLocalFile(f.file(QStringLiteral("b.png"), "\x89PNG"));
        const QUrl project = QUrl::fromLocalFile(f.folder(QStringLiteral("project")));
        const QUrl app = QUrl::fromLocalFile(f.folder(QStringLiteral("Tool.app"))); // a package is a folder
        // Files and folders alternate here, so the two result lists show that each kind keeps the
        // order of the choice: a.txt, b.png and project, Tool.app.
        QList<QUrl> chosen {a, project, b, app};
        QStringList order;
        connect(parts->viewModel(), &ChatViewModel::attachmentsChanged, [&] { order << "files"; });
        connect(parts->folderStore(), &FolderAccessStore::foldersChanged, [&] { order << "folders"; });
        // The picker captures the list by reference: clearing `chosen` later makes the same picker
        // return nothing, which is how a cancelled panel looks to attach().
        parts->setFilePicker([&] { return chosen; });
        parts->attach();
        QCOMPARE(attachmentNames(*parts), QStringList({"a.txt", "b.png"}));
        QCOMPARE(folderPaths(*parts), QStringList({"project", "Tool.app"}));
        // The exact list asks for one signal per kind for the whole choice, files first. A signal
        // for each item would give "files" twice.
        QCOMPARE(order, QStringList({"files", "folders"}));
        // The same again adds nothing; a cancel changes nothing.
        parts->attach();
        chosen.clear();
        parts->attach();
        QCOMPARE(attachmentNames(*parts).size(), 2);
        QCOMPARE(folderPaths(*parts).size(), 2);
        QCOMPARE(parts->folderHelp(), QString::fromUtf8("2 folders granted \u2014 tap to add more"));
        QCOMPARE(parts->attachmentList().size(), 2);
    }

    // A drop may mix folders, files and URLs that are not local; handleDroppedUrls() sorts them
    // one by one and returns whether it took anything.
    void droppedItemsOneByOne()
    {
        ChatWindowFixture f;
        auto parts = f.makeParts();
        const QUrl folder = QUrl::fromLocalFile(f.folder(QStringLiteral("docs")));
        const QUrl missing = QUrl::fromLocalFile(f.env.root() + QStringLiteral("/gone.txt"));
        // With a web address alone nothing is taken, so the result is false and no attachment
        // appears.
        QVERIFY(!parts->handleDroppedUrls({QUrl(QStringLiteral("https://example.com/a.txt"))}));
        QVERIFY(attachmentNames(*parts).isEmpty());
        // One unusable URL does not spoil the drop: the folder is granted, the path is attached,
        // the mailto is passed over, and the result is still true.
        QVERIFY(parts->handleDroppedUrls({folder, missing, QUrl(QStringLiteral("mailto:x@y"))}));
        QCOMPARE(folderPaths(*parts), QStringList({"docs"}));
        QCOMPARE(attachmentNames(*parts), QStringList({"gone.txt"})); // a path that does not exist is a file

        // Removing the last chip of a row empties it.
        parts->removeFolder(folder);
        // An attachment is removed by the id in its list entry, a folder by its URL.
        parts->removeAttachment(parts->attachmentList().first().toMap().value(QStringLiteral("id")).toString());
        QVERIFY(parts->folderList().isEmpty());
        QVERIFY(parts->attachmentList().isEmpty());
    }

    // Both sets of parts come from one fixture; a folder dropped on the first must appear in the
    // second's store without any call on the second.
    void grantsShowInEveryWindow()
    {
        ChatWindowFixture f;
        auto first = f.makeParts();
        auto second = f.makeParts();
        QSignalSpy changed(second.get(), &ChatWindowParts::foldersChanged);
        first->handleDroppedUrls({QUrl::fromLocalFile(f.folder(QStringLiteral("shared")))});
        QCOMPARE(folderPaths(*second), QStringList({"shared"}));
        // At least one signal is enough: the other window has to be told, but how many times is
        // left open.
        QVERIFY(changed.count() >= 1);
    }

    void prefillTakesTextOnly_data()
    {
        QTest::addColumn<QVariant>("object");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("focus");
        QTest::newRow("text") << QVariant(QStringLiteral("meeting notes")) << "meeting notes" << 1;
        QTest::newRow("number") << QVariant(42) << "half-typed" << 0;
        // An invalid QVariant is a post without an object. Like the number, it must leave the
        // typed text alone and not move the focus.
        QTest::newRow("nothing") << QVariant() << "half-typed" << 0;
    }
    void prefillTakesTextOnly()
    {
        QFETCH(QVariant, object);
        QFETCH(QString, field);
        QFETCH(int, focus);
        ChatWindowFixture f;
        auto parts = f.makeParts();
        parts->viewModel()->setInputText(QStringLiteral("half-typed"));
        QSignalSpy focused(parts.get(), &ChatWindowParts::focusRequested);
        // The results are read right after the post with no event loop in between, so the observer
        // has to run inside post().
        NotificationCenter::defaultCenter().post(NotificationCenter::prefillChat, object);
        QCOMPARE(parts->viewModel()->inputText(), field);
        QCOMPARE(focused.count(), focus);
    }

    // Starts from an unpinned window: the first toggle has to give true and the second false
    // again.
    void pinFlipsTheSettingAndTellsEveryWindow()
    {
        ChatWindowFixture f;
        auto parts = f.makeParts();
        int posts = 0;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::chatPinChanged, parts.get(), [&](const Notification &) { ++posts; });
        QSignalSpy pinned(parts.get(), &ChatWindowParts::pinnedChanged);
        parts->togglePin();
        QVERIFY(parts->isPinned());
        // The fallback passed here is false, so true can only come from a stored value.
        QVERIFY(UserSettings::instance().boolean(SettingsKeys::chatWindowPinned, false));
        parts->togglePin();
        QVERIFY(!parts->isPinned());
        // Two toggles, two posts and two signals. Parts that signalled once for their own change
        // and again on hearing the notification would count four.
        QCOMPARE(posts, 2);
        QCOMPARE(pinned.count(), 2);
    }

    void aChatWindowComingForwardFocusesEveryChat()
    {
        ChatWindowFixture f;
        auto first = f.makeParts();
        auto second = f.makeParts();
        QSignalSpy firstFocus(first.get(), &ChatWindowParts::focusRequested);
        QSignalSpy secondFocus(second.get(), &ChatWindowParts::focusRequested);
        QWindow chat;
        // Only the first parts get a host window, yet the second must ask for focus as well when
        // that window comes forward.
        first->setHostWindow(&chat);
        QWindow other;
        // The unrelated window is activated first, so showing the chat window afterwards is a real
        // change of the active window.
        for (QWindow *window : {&other, &chat}) {
            window->resize(100, 100);
            window->show();
            window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(window));
        }
        // The platform may report activation more than once, so the number is open; what counts is
        // that both windows were asked equally often.
        QVERIFY(firstFocus.count() >= 1);
        QCOMPARE(firstFocus.count(), secondFocus.count());
    }

    // The window of a new chat takes the conversation its first send starts: its controller
    // holds it, its title follows it, and opening it from Recent Chats raises that window.
    void aNewChatsWindowKnowsItsConversation()
    {
        TestEnvironment env;
        WindowRouter router(std::make_unique<DefaultWindowFactory>());
        router.showChatWindow(std::nullopt, true);
        QCOMPARE(router.chatControllers().size(), size_t(1));
        auto *controller = dynamic_cast<ChatWindowController *>(router.chatControllers().front().get());
        QVERIFY(controller);
        QCOMPARE(controller->sessionId(), std::nullopt);
        // The static_cast relies on the factory making a QQuickView; root object and QML items are
        // reached through it.
        auto *view = static_cast<QQuickView *>(controller->window());
        QQuickItem *frame = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("chatView"));
        QVERIFY(frame);
        // The chat view is the frame's `item`, and its `parts` property leads to the C++ objects
        // the window itself uses.
        QObject *chat = frame->property("item").value<QObject *>();
        QVERIFY(chat);
        auto *parts = chat->property("parts").value<ChatWindowParts *>();
        QVERIFY(parts && parts->viewModel());

        // The send stores the message in a new conversation (the model itself is not needed).
        parts->viewModel()->setInputText(QStringLiteral("Plan the trip"));
        parts->viewModel()->send();
        // Nothing is waited for after send(): the conversation has to exist when it returns, and
        // the controller has to hold the same id.
        const std::optional<ConversationSession> session = parts->viewModel()->session();
        QVERIFY(session);
        QCOMPARE(controller->sessionId(), std::optional<QUuid>(session->id));
        QCOMPARE(view->title(), QStringLiteral("Kestrune")); // still "New conversation"
        // The notification carries both the id and the new title; the window's title has to change
        // from these alone.
        const QVariantMap titled {{QStringLiteral("sessionId"), QVariant::fromValue(session->id)},
            {QStringLiteral("title"), QStringLiteral("Plan the trip")}};
        NotificationCenter::defaultCenter().post(NotificationCenter::sessionTitleChanged, {}, titled);
        QCOMPARE(view->title(), QStringLiteral("Plan the trip"));

        // Recent Chats opens the conversation: the same window comes forward, no second one.
        QWindow other;
        other.resize(100, 100);
        // Takes the focus away from the chat first; otherwise the focus check at the end would
        // hold without any raise.
        WindowRouter::bringForward(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
        ConversationSession stored = *session;
        stored.title = QStringLiteral("Plan the trip");
        // The copy differs from the session only in its title, so the router has to find the open
        // window by the id. A second controller would mean it opened another.
        router.handleOpenCommandPalette(
            Notification {NotificationCenter::openCommandPalette, QVariant::fromValue(stored), {}});
        QCOMPARE(router.chatControllers().size(), size_t(1));
        QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == view; }));
    }

    void closingTheWindowDeniesWaitingApprovals()
    {
        ChatWindowFixture f;
        // Declared outside the block so that the view model outlives the parts and can still be
        // asked about its run.
        QSharedPointer<ChatViewModel> vm;
        {
            auto parts = f.makeParts();
            vm = parts->sharedViewModel();
            // Call 0 asks for a shell command, which makes the run wait for approval; a later call
            // gets plain text, so the run can end.
            f.provider->setResponder([](const ScriptedRequest &, int call) {
                return call == 0
                    ? ScriptedReply::toolUse(QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"))
                    : ScriptedReply::text(QStringLiteral("done"));
            });
            vm->setInputText(QStringLiteral("list"));
            vm->send();
            QVERIFY(waitUntil([&] { return vm->hasPendingConfirmation(); }));
        }
        // Leaving the block destroyed the parts while the approval was open. If that did not
        // settle it, the run would wait for an answer no one can give and this would time out.
        QVERIFY(waitUntil([&] { return !vm->hasActiveRun(); }));
        QVERIFY(!vm->hasPendingConfirmation());
    }

    // A window closed with a pasted image unsent takes its file along; a chosen file that lies
    // beside it, and one pasted in another window, stay.
    void closingTheWindowRemovesItsUnsentPastedImages()
    {
        ChatWindowFixture f;
        const auto pasted = [&](const QString &name) {
            const QString path = PastedImages::directory() + u'/' + name;
            QFile file(path);
            // A failed QVERIFY leaves with a plain return, which a lambda returning a QString
            // cannot do, so a failed write ends the program instead.
            if (!file.open(QIODevice::WriteOnly) || file.write("png") != 3)
                qFatal("cannot write fixture");
            return path;
        };
        const QString mine = pasted(QStringLiteral("Pasted image 1.png"));
        // Lies in the pasted images' directory but is attached by addAttachments(), so the
        // location alone must not decide what is deleted.
        const QString chosen = pasted(QStringLiteral("chosen.png"));
        const QString theirs = pasted(QStringLiteral("Pasted image 2.png"));
        auto other = f.makeParts();
        QVERIFY(other->viewModel()->attachPastedImage(theirs));
        {
            auto parts = f.makeParts();
            QVERIFY(parts->viewModel()->attachPastedImage(mine));
            parts->viewModel()->addAttachments({QUrl::fromLocalFile(chosen)});
            QCOMPARE(parts->viewModel()->attachmentCount(), 2);
        }
        // Checked without waiting: the file has to be gone by the time the parts are destroyed.
        QVERIFY(!QFileInfo::exists(mine));
        QVERIFY(QFileInfo::exists(chosen));
        QVERIFY(QFileInfo::exists(theirs));
        QCOMPARE(other->viewModel()->attachmentCount(), 1);
    }
};

// The .moc include below has to stay: the Q_OBJECT class is defined in this source file, and its
// meta-object code comes in there.
QTEST_MAIN(TestChatWindowParts)
#include "tst_ChatWindowParts.moc"
