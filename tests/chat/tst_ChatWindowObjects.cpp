/*
 * Tests the objects behind a chat window: how they answer notifications and window activation, and
 * what becomes of runs, approvals and pasted files when the window closes. Most tests build them
 * with ChatWindowFixture::makeObjects and play the closing of a window by destroying them, often
 * at the end of an inner scope, while a QPointer watches whether the view model lives on. One test
 * goes through the real WindowRouter and its window factory instead. Runs move on the event loop,
 * so their progress is awaited with waitUntil, while effects that must be immediate are checked
 * directly.
 */
#include "app/ChatWindowController.h"
#include "app/DefaultWindowFactory.h"
#include "app/NotificationCenter.h"
#include "app/WindowRouter.h"
#include "chat/ChatWindowObjects.h"
#include "chat/ChatWindowView.h"
#include "chat/TranscriptModel.h"
#include "persistence/PastedImages.h"
#include "persistence/SessionManager.h"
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

// A model whose replies the test streams piece by piece, as a network would, at its own pace.
class HeldProvider : public ModelProvider {
public:
    QString id() const override { return QStringLiteral("held"); }
    QString displayName() const override { return QStringLiteral("Held"); }
    // Hands back an empty stream and keeps a copy of it. The copies share one stream: what a test
    // pushes into replies[n] reaches the run that made request n. Until something is pushed the
    // run stays open, which lets a test close and reopen windows at an exact point of the reply.
    ModelResponseStream stream(QList<Message> messages, std::optional<QString>, QList<ToolDefinition>, QString, int,
        CancellationToken) override
    {
        asked.append(messages.isEmpty() ? QString() : messages.last().textContent());
        replies.append(ModelResponseStream());
        return replies.last();
    }
    QStringList asked; // the last message of each request
    // One stream for each request, in the order asked, so an index here matches the same index in
    // `asked`.
    QList<ModelResponseStream> replies;
};

// Reads the conversation back from the database through a SessionManager of its own, so it shows
// what was stored and not what a view model holds. Each message becomes role and text, such as
// "user:First question", in the order fetched.
QStringList storedTrace(const std::shared_ptr<AppDatabase> &db, const QUuid &sessionId)
{
    QStringList trace;
    for (const Message &message : SessionManager(db).fetchMessages(sessionId))
        trace.append(messageRoleText(message.role) + u':' + message.textContent());
    return trace;
}

} // namespace

class TestChatWindowObjects : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void prefillTakesTextOnly_data()
    {
        QTest::addColumn<QVariant>("object");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("focus");
        QTest::newRow("text") << QVariant(QStringLiteral("meeting notes")) << "meeting notes" << 1;
        // A QVariant holding 42 could be converted to the text "42". The row shows that being
        // convertible is not enough: the object has to be a string, or the half-typed text stays
        // and no focus is asked for.
        QTest::newRow("number") << QVariant(42) << "half-typed" << 0;
        QTest::newRow("nothing") << QVariant() << "half-typed" << 0;
    }
    void prefillTakesTextOnly()
    {
        QFETCH(QVariant, object);
        QFETCH(QString, field);
        QFETCH(int, focus);
        ChatWindowFixture f;
        auto objects = f.makeObjects();
        objects->viewModel()->composer()->setInputText(QStringLiteral("half-typed"));
        QSignalSpy focused(objects.get(), &ChatWindowObjects::focusRequested);
        // The field and the signal count are read straight after the post, so the objects must
        // handle it before the call returns.
        NotificationCenter::defaultCenter().post(NotificationCenter::prefillChat, object);
        QCOMPARE(objects->viewModel()->composer()->inputText(), field);
        QCOMPARE(focused.count(), focus);
    }

    // Only the first chat is given a host window, yet its activation must ask for focus in the
    // second chat too.
    void aChatWindowComingForwardFocusesEveryChat()
    {
        ChatWindowFixture f;
        auto first = f.makeObjects();
        auto second = f.makeObjects();
        QSignalSpy firstFocus(first.get(), &ChatWindowObjects::focusRequested);
        QSignalSpy secondFocus(second.get(), &ChatWindowObjects::focusRequested);
        QWindow chat;
        first->setHostWindow(&chat);
        QWindow other;
        // The other window is activated first, so that activating the chat's window afterwards is
        // a real change of the active window.
        for (QWindow *window : {&other, &chat}) {
            window->resize(100, 100);
            window->show();
            window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(window));
        }
        // The exact number of activations is left open; what counts is that there was at least one
        // and that both chats saw equally many.
        QVERIFY(firstFocus.count() >= 1);
        QCOMPARE(firstFocus.count(), secondFocus.count());
    }

    // The window of a new chat takes the conversation its first send starts: its controller
    // holds it, its title follows it, and opening it from Recent Chats raises that window.
    void aNewChatsWindowKnowsItsConversation()
    {
        TestEnvironment env;
        WindowRouter router(std::make_unique<DefaultWindowFactory>(ChatWindowView::source()));
        router.showChatWindow(std::nullopt, true);
        QCOMPARE(router.chatControllers().size(), size_t(1));
        // The router holds its controllers by a more general type, and the conversation's id is
        // read from the chat controller. The cast gives null for another kind of controller, which
        // the next check catches.
        auto *controller = dynamic_cast<ChatWindowController *>(router.chatControllers().front().get());
        QVERIFY(controller);
        QCOMPARE(controller->sessionId(), std::nullopt);
        // This cast is not checked at run time: it relies on the chat window being a QQuickView.
        auto *view = static_cast<QQuickView *>(controller->window());
        QQuickItem *frame = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("chatView"));
        QVERIFY(frame);
        // The way from the window to its view model: the item named "chatView" holds the chat in
        // its "item" property, and the chat exposes its ChatWindowObjects as "objects". Renaming
        // any of these in QML breaks the test here.
        QObject *chat = frame->property("item").value<QObject *>();
        QVERIFY(chat);
        auto *objects = chat->property("objects").value<ChatWindowObjects *>();
        QVERIFY(objects && objects->viewModel());

        // The send stores the message in a new conversation (the model itself is not needed).
        objects->viewModel()->composer()->setInputText(QStringLiteral("Plan the trip"));
        objects->viewModel()->send();
        // Read without waiting: the conversation has to exist by the time send() returns, and the
        // controller has to know its id by then as well.
        const std::optional<ConversationSession> session = objects->viewModel()->conversation()->session();
        QVERIFY(session);
        QCOMPARE(controller->sessionId(), std::optional<QUuid>(session->id));
        QCOMPARE(view->title(), QStringLiteral("Kestrune")); // still "New conversation"
        // The test posts the title change itself, so the outcome doesn't hang on a model making up
        // a title. The id ties the change to this window's conversation.
        const QVariantMap titled {{QStringLiteral("sessionId"), QVariant::fromValue(session->id)},
            {QStringLiteral("title"), QStringLiteral("Plan the trip")}};
        NotificationCenter::defaultCenter().post(NotificationCenter::sessionTitleChanged, {}, titled);
        QCOMPARE(view->title(), QStringLiteral("Plan the trip"));

        // Recent Chats opens the conversation: the same window comes forward, no second one.
        QWindow other;
        // Another window takes the focus first. Otherwise the chat window might still hold it, and
        // the focus check at the end would prove nothing.
        other.resize(100, 100);
        WindowRouter::bringForward(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // Only this copy gets the title; it stands for the entry picked in Recent Chats and
        // travels as the notification's object.
        ConversationSession stored = *session;
        stored.title = QStringLiteral("Plan the trip");
        router.handleOpenCommandPalette(
            Notification {NotificationCenter::openCommandPalette, QVariant::fromValue(stored), {}});
        QCOMPARE(router.chatControllers().size(), size_t(1));
        QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == view; }));
    }

    // A run that waits for an approval when its window closes must not wait forever: the approval
    // is settled as the window goes, the run comes to its end, and the view model is then
    // released.
    void closingTheWindowDeniesWaitingApprovals()
    {
        ChatWindowFixture f;
        QPointer<ChatViewModel> vm;
        {
            auto objects = f.makeObjects();
            vm = objects->viewModel();
            // The first request (call 0) is answered with a tool call that needs approval, and
            // each later one with plain text, so the run can end once the approval is settled.
            f.provider->setResponder([](const ScriptedRequest &, int call) {
                return call == 0
                    ? ScriptedReply::toolUse(QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"))
                    : ScriptedReply::text(QStringLiteral("done"));
            });
            vm->composer()->setInputText(QStringLiteral("list"));
            vm->send();
            // The scope must not end before the approval is waiting, or the window would close on
            // a run that has nothing to deny.
            QVERIFY(waitUntil([&] { return vm->runs()->hasPendingConfirmation(); }));
        }
        // The run goes on without its window, and keeps its view model until it has ended.
        QVERIFY(vm);
        // The view model may be deleted during this wait, as soon as the run is over. The QPointer
        // then turns null, so each look tests it before using it.
        QVERIFY(waitUntil([&] { return !vm || !vm->runs()->hasActiveRun(); }));
        QVERIFY(!vm || !vm->runs()->hasPendingConfirmation());
        QVERIFY(waitUntil([&] { return vm.isNull(); }));
    }

    // A window closed mid-reply: the run streams on to its end and stores the whole reply, and
    // its view model goes with it.
    void closingTheWindowMidReplyLetsTheRunFinish()
    {
        ChatWindowFixture f;
        QList<ModelResponse> items = ScriptedReply::deltas(QStringLiteral("One two three four five six."), 6);
        items.append(ModelDone {StopReason::EndTurn, {}});
        // The pacing spreads the reply over time, so that the window can close after the first
        // text has shown and before the last has come.
        f.provider->enqueue(ScriptedReply::of(items).paced(std::chrono::milliseconds(30)));
        QPointer<ChatViewModel> vm;
        QUuid sessionId;
        {
            auto objects = f.makeObjects();
            vm = objects->viewModel();
            vm->composer()->setInputText(QStringLiteral("Count"));
            vm->send();
            // The id is copied out while the view model exists; by the time the stored messages
            // are read, it is gone.
            sessionId = vm->conversation()->session()->id;
            QVERIFY(waitUntil([&] { return !vm->runs()->streamingTextShown().isEmpty(); }));
        }
        QVERIFY(vm && vm->runs()->hasActiveRun());
        // The view model goes only after its run, so once the pointer is null the whole reply can
        // be read from the database.
        QVERIFY(waitUntil([&] { return vm.isNull(); }));
        const QList<Message> stored = SessionManager(f.db).fetchMessages(sessionId);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(1).textContent(), QStringLiteral("One two three four five six."));
        QCOMPARE(f.appState.activeStreamingCount(), 0);
    }

    // A window closed mid-reply, its conversation opened again while the run still streams: the
    // new window shows the reply as it grows and as it is stored. A message sent from it before
    // that reply has ended is refused, so the turns are stored in the order they were asked.
    void reopenedMidReplyShowsTheLiveReply()
    {
        ChatWindowFixture f;
        // The test keeps a share of the provider, because it goes on feeding the reply after the
        // first window is gone.
        auto held = std::make_shared<HeldProvider>();
        f.served = held;
        QPointer<ChatViewModel> first;
        QUuid sessionId;
        std::optional<ConversationSession> session;
        {
            auto objects = f.makeObjects();
            first = objects->viewModel();
            first->composer()->setInputText(QStringLiteral("First question"));
            first->send();
            session = first->conversation()->session();
            sessionId = session->id;
            // The request has to arrive before replies[0] is touched, since indexing an empty list
            // is not allowed.
            QVERIFY(waitUntil([&] { return held->replies.size() == 1; }));
            held->replies[0].push(ModelText {QStringLiteral("The answer")});
            // Waiting until the text shows fixes the point at which the window closes: the
            // reopened one must start from exactly "The answer".
            QVERIFY(waitUntil([&] { return first->runs()->streamingTextShown() == QStringLiteral("The answer"); }));
        }
        QVERIFY(first && first->runs()->isStreaming());

        auto reopened = f.makeObjects(session);
        ChatViewModel *vm = reopened->viewModel();
        // No wait here: a window opened on a conversation with a live run has to show that run and
        // its text so far from the moment it is made.
        QVERIFY(vm->runs()->isStreaming());
        QCOMPARE(vm->runs()->streamingTextShown(), QStringLiteral("The answer"));
        TranscriptModel transcript;
        transcript.setViewModel(vm);
        // Row 0 of the transcript is the newest entry, the reverse of displayMessages(), where the
        // question is at 0 and the reply at 1.
        const auto newest
            = [&] { return transcript.data(transcript.index(0), TranscriptModel::PlainTextRole).toString(); };
        QCOMPARE(newest(), QStringLiteral("The answer"));
        held->replies[0].push(ModelText {QStringLiteral(" grows.")});
        QVERIFY(waitUntil([&] { return newest() == QStringLiteral("The answer grows."); }));

        // Asked before the first answer has ended: refused, the question left in the field.
        vm->composer()->setInputText(QStringLiteral("Second question"));
        vm->send();
        QCOMPARE(vm->composer()->inputText(), QStringLiteral("Second question"));
        // The provider was not asked again: the refusal comes before any request goes out.
        QCOMPARE(held->replies.size(), 1);

        held->replies[0].push(ModelDone {StopReason::EndTurn, {}});
        held->replies[0].finish();
        QVERIFY(waitUntil([&] { return !vm->runs()->hasActiveRun(); }));
        // Two messages, not three: the stored reply takes the place of the live one and is not
        // listed beside it.
        QCOMPARE(vm->displayMessages().size(), 2);
        QCOMPARE(vm->displayMessages().at(1).textContent(), QStringLiteral("The answer grows."));
        QVERIFY(waitUntil([&] { return newest() == QStringLiteral("The answer grows."); }));

        // Once it has, the question goes, and every turn is stored in the order it was asked.
        vm->send();
        // The text was not typed again; this send takes the question that the refused one left in
        // the field.
        QVERIFY(waitUntil([&] { return held->replies.size() == 2; }));
        QCOMPARE(held->asked.at(1), QStringLiteral("Second question"));
        held->replies[1].push(ModelText {QStringLiteral("The second answer.")});
        held->replies[1].push(ModelDone {StopReason::EndTurn, {}});
        held->replies[1].finish();
        QVERIFY(waitUntil([&] { return !vm->runs()->hasActiveRun(); }));
        QCOMPARE(storedTrace(f.db, sessionId),
            (QStringList {"user:First question", "assistant:The answer grows.", "user:Second question",
                "assistant:The second answer."}));
        reopened.reset();
        // With the last window closed and no run active, nothing may keep the first window's view
        // model alive.
        QVERIFY(waitUntil([&] { return first.isNull(); }));
    }

    // A window closed with a pasted image unsent takes its file along; a chosen file that lies
    // beside it, and one pasted in another window, stay.
    void closingTheWindowRemovesItsUnsentPastedImages()
    {
        ChatWindowFixture f;
        // Writes a three-byte file into the directory for pasted images. Its content is no real
        // image, as only its existence is checked later. A failure ends the program with qFatal,
        // because QVERIFY returns without a value and so can't be used in a lambda that returns a
        // path.
        const auto pasted = [&](const QString &name) {
            const QString path = PastedImages::directory() + u'/' + name;
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write("png") != 3)
                qFatal("cannot write fixture");
            return path;
        };
        const QString mine = pasted(QStringLiteral("Pasted image 1.png"));
        // Lies in the same directory as the pasted files but is attached as a chosen file, so
        // removal has to go by how a file was attached and not by where it lies.
        const QString chosen = pasted(QStringLiteral("chosen.png"));
        const QString theirs = pasted(QStringLiteral("Pasted image 2.png"));
        // This window outlives the inner scope, so its pasted image is still attached when the
        // other window closes.
        auto other = f.makeObjects();
        QVERIFY(other->viewModel()->composer()->attachPastedImage(theirs));
        {
            auto objects = f.makeObjects();
            QVERIFY(objects->viewModel()->composer()->attachPastedImage(mine));
            objects->viewModel()->composer()->addAttachments({QUrl::fromLocalFile(chosen)});
            QCOMPARE(objects->viewModel()->composer()->attachmentCount(), 2);
        }
        // Checked right after the scope ends: the file must be removed while the window's objects
        // are destroyed, not at some later turn of the event loop.
        QVERIFY(!QFileInfo::exists(mine));
        QVERIFY(QFileInfo::exists(chosen));
        QVERIFY(QFileInfo::exists(theirs));
        QCOMPARE(other->viewModel()->composer()->attachmentCount(), 1);
    }
};

// These tests show and activate windows, so they need the full GUI application.
QTEST_MAIN(TestChatWindowObjects)
#include "tst_ChatWindowObjects.moc"
