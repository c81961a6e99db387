/*
 * Plays whole conversations in a real chat window, with keys, clicks and the clipboard, against a
 * local HTTP server that answers as Ollama would. UserWindow loads the view and gives access to
 * its items and view model. A test first scripts the reply, then types, then waits for the run to
 * change state, and finally compares the rows from trace() or the visible items. Settings and the
 * database outlive a window, which is how a conversation left in one window is opened again in a
 * later one. The replies have to be in place before the message is sent.
 */
#include "chat/ChatWindowObjects.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/OllamaChatStream.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Response = LoopbackHttpServer::Response;

namespace {

// An Ollama stream that answers `words` a piece at a time.
Response answer(const QStringList &words)
{
    return ollamaAnswer(words, 15);
}

// An Ollama stream that asks for one shell command.
Response shellCall(const QString &command)
{
    // Ollama takes the arguments as a JSON object, not as a string of JSON. The call goes into an
    // array because one message can carry several.
    const QJsonObject call {{QStringLiteral("function"),
        QJsonObject {{QStringLiteral("name"), QStringLiteral("shell_command")},
            {QStringLiteral("arguments"), QJsonObject {{QStringLiteral("command"), command}}}}}};
    return ollamaToolCalls(QJsonArray {call});
}

// The window as a user meets it: the view makes its own parts over the application's services.
struct UserWindow {
    ViewFixture view;
    // Taken from the loaded root's `objects` property, not created here. Null until open() has
    // loaded the view, so vm() may be called only after open() returned true.
    ChatWindowObjects *objects = nullptr;

    // Without a session the property is left out, so the view starts with its own default. Returns
    // true once the message field has the focus, so keys typed next reach it.
    bool open(const QVariant &session = {})
    {
        QVariantMap properties;
        if (session.isValid())
            properties.insert(QStringLiteral("session"), session);
        QObject *root = view.load(kChatWindowView, properties);
        objects = root ? root->property("objects").value<ChatWindowObjects *>() : nullptr;
        return objects && waitUntil([&] { return field() && field()->hasActiveFocus(); });
    }
    ChatViewModel &vm() { return *objects->viewModel(); }
    // Looked up by name on each call and null when there is no such item, which is why open()
    // tests it before asking for the focus.
    QQuickItem *field() { return view.find(QStringLiteral("messageField")); }
    // A missing item counts as not visible, so a wait can poll for a card or banner that has not
    // been created yet.
    bool visible(const QString &name)
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    void type(const QString &text)
    {
        // A click on a button may have moved the focus, so it is brought back before the keys are
        // sent. Return then sends the message.
        field()->forceActiveFocus();
        view.typeText(view.window(), text);
        QTest::keyClick(view.window(), Qt::Key_Return);
    }
    void shot(const QString &name)
    {
        QTest::qWait(450); // the banners and the status dot finish their animations
        // The picture's result is only logged; no check depends on it.
        qInfo() << name << view.grab(name);
    }
    // Kinds and states of the rows, one line each.
    QStringList trace()
    {
        // A flag is written as 1 or 0, so a denied command reads "activity shell_command done=1
        // error=1"; other rows read as role and text, such as "user Hi there".
        QStringList lines;
        for (const DisplayMessage &row : vm().displayMessages()) {
            if (row.kind.type == DisplayMessageKind::Type::ToolActivity)
                lines.append(QStringLiteral("activity %1 done=%2 error=%3")
                                 .arg(row.kind.name)
                                 .arg(row.kind.isDone)
                                 .arg(row.kind.isError));
            else
                lines.append(messageRoleText(row.role) + u' ' + row.textContent());
        }
        return lines;
    }
};

} // namespace

class TestChatWindowWalkthrough : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The scale of Delay is global. QtTest calls cleanup() after each test, also after a failed
    // one, so the next starts at 1.0 again.
    void cleanup() { Delay::setScale(1.0); }

    void aNewUserWithALocalModel()
    {
        TestEnvironment env;
        ViewFixture::usePalette(false);
        LoopbackHttpServer server;
        // A queue the handler reads by reference: each request takes the first reply. A request
        // beyond the script gets a 500 with its own text, where takeFirst() on an empty list would
        // be invalid.
        QList<Response> replies;
        server.route("/api/chat", [&](const LoopbackHttpServer::Request &) {
            return replies.isEmpty() ? Response::json(500, "{\"error\":\"nothing scripted\"}") : replies.takeFirst();
        });
        UserSettings &settings = UserSettings::instance();
        settings.setValue(SettingsKeys::selectedProvider, QStringLiteral("ollama"));
        settings.setValue(SettingsKeys::selectedModel, QStringLiteral("llama3.2"));
        settings.setValue(SettingsKeys::ollamaURL, server.baseUrl());
        const QString scratch = env.root() + QStringLiteral("/scratch");
        // The inner folder makes the scratch folder non-empty, so the later removal has to be
        // recursive.
        QVERIFY(QDir().mkpath(scratch + QStringLiteral("/old")));

        // Kept outside the blocks: the id is needed after the window that made the conversation is
        // gone.
        QUuid conversation;
        {
            UserWindow w;
            QVERIFY(w.open());
            w.shot(QStringLiteral("walk-0-empty"));

            // 1. Type and press Return: the answer streams in.
            replies.append(answer({"Hello", "! I can", " help with", " files and", " commands."}));
            w.type(QStringLiteral("Hi there"));
            // Checked without a wait, so the run has to be streaming as soon as Return is handled.
            QVERIFY(w.vm().runs()->isStreaming());
            QVERIFY(waitUntil([&] { return !w.vm().runs()->streamingTextShown().isEmpty(); }));
            w.shot(QStringLiteral("walk-1-streaming"));
            QVERIFY(waitUntil([&] { return !w.vm().runs()->hasActiveRun(); }));
            // The five pieces must join into one row, with their spaces and nothing lost between
            // them.
            QCOMPARE(w.trace().last(), QStringLiteral("assistant Hello! I can help with files and commands."));
            w.shot(QStringLiteral("walk-1-answered"));

            // 2. A shell command asks (orange card); denied: a red row, the answer, done, the title.
            replies.append(shellCall(QStringLiteral("ls ~")));
            // A tool step needs two replies: the first asks for the command, the second answers
            // once the model has been sent the outcome, here the denial.
            replies.append(answer({"Understood, I", " will not list", " your folder."}));
            w.type(QStringLiteral("What is in my home folder?"));
            QVERIFY(waitUntil([&] { return w.visible(QStringLiteral("toolApprovalCard")); }));
            QCOMPARE(w.view.find(QStringLiteral("toolApprovalCard"))->property("dangerous").toBool(), false);
            w.shot(QStringLiteral("walk-2-asks"));
            QVERIFY(w.view.click(QStringLiteral("denyButton")));
            QVERIFY(waitUntil([&] { return !w.vm().runs()->hasActiveRun(); }));
            // A denied call still finishes, so its row is done and marked as an error at once.
            QVERIFY(w.trace().contains(QStringLiteral("activity shell_command done=1 error=1")));
            QCOMPARE(w.trace().last(), QStringLiteral("assistant Understood, I will not list your folder."));
            QVERIFY(w.vm().runs()->taskJustCompleted());
            // The title comes from the first message of the conversation, although a second one
            // has been sent by now.
            QCOMPARE(w.view.text(QStringLiteral("chatTitle")), QStringLiteral("Hi there"));
            w.shot(QStringLiteral("walk-2-denied"));

            // 3. rm -rf of a folder asks with a warning (red card); allowed, it runs.
            replies.append(shellCall(QStringLiteral("rm -rf ") + scratch));
            replies.append(answer({"The scratch", " folder is gone."}));
            w.type(QStringLiteral("Delete my scratch folder"));
            QVERIFY(waitUntil([&] { return w.visible(QStringLiteral("toolApprovalCard")); }));
            // Both commands ask, but only this one sets `dangerous`; for "ls ~" it was false.
            QCOMPARE(w.view.find(QStringLiteral("toolApprovalCard"))->property("dangerous").toBool(), true);
            w.shot(QStringLiteral("walk-3-asks-red"));
            // The Allow click waits until arming() reports armed; the Deny click above went
            // without such a wait.
            QVERIFY(waitUntil([&] { return w.vm().arming()->isArmed(); }));
            QVERIFY(w.view.click(QStringLiteral("allowButton")));
            QVERIFY(waitUntil([&] { return !w.vm().runs()->hasActiveRun(); }));
            // The command really runs, so the folder on disk is checked as well as the row. The
            // path lies under the test environment's root.
            QVERIFY(!QFileInfo::exists(scratch));
            QVERIFY(w.trace().contains(QStringLiteral("activity shell_command done=1 error=0")));
            w.shot(QStringLiteral("walk-3-allowed"));

            // 4. A stream that stalls; Stop keeps the partial answer.
            Response stalled = answer({"Here is the", " beginning of"});
            // The piece taken off holds no words, since both still appear below; without it the
            // stream has text but no end. `stall` then keeps the reply from finishing.
            stalled.pieces.removeLast();
            stalled.stall = true;
            replies.append(stalled);
            w.type(QStringLiteral("Write me a long story"));
            // Waits for the whole partial text before stopping; an earlier click could leave a
            // shorter row and fail the comparison after it.
            QVERIFY(
                waitUntil([&] { return w.vm().runs()->streamingTextShown() == QStringLiteral("Here is the beginning of"); }));
            w.shot(QStringLiteral("walk-4-stalled"));
            QVERIFY(w.view.click(QStringLiteral("stopButton")));
            QVERIFY(waitUntil([&] { return !w.vm().runs()->isStreaming(); }));
            // Only the start is compared, so the row may carry something after the partial answer.
            QVERIFY(w.trace().last().startsWith(QStringLiteral("assistant Here is the beginning of")));
            // The click went to the Stop button, so the focus has to return to the field by itself
            // for the user to type on.
            QVERIFY(waitUntil([&] { return w.field()->hasActiveFocus(); }));
            w.shot(QStringLiteral("walk-4-stopped"));

            // 5. The server fails: the error banner says so.
            replies.append(
                Response::json(404, "{\"error\":\"model \\\"llama3.2\\\" not found, try pulling it first\"}"));
            w.type(QStringLiteral("Are you there?"));
            QVERIFY(waitUntil([&] { return w.visible(QStringLiteral("chatErrorBanner")); }));
            // The words come from the server's JSON error, so the banner must pass on its reason
            // and not just the status.
            QVERIFY(w.vm().errorMessageShown().contains(QStringLiteral("not found")));
            QVERIFY(waitUntil([&] { return !w.vm().runs()->hasActiveRun(); }));
            w.shot(QStringLiteral("walk-5-error"));
            QVERIFY(w.vm().conversation()->session());
            conversation = w.vm().conversation()->session()->id;
            // Collects what the view warned about during all five steps; the text is printed if
            // the check fails.
            QVERIFY2(w.view.noWarnings(), qPrintable(w.view.warnings().join(u'\n')));
        }

        // 6. Anthropic without a key: the hint, then the missing-key text on sending.
        {
            // The provider is changed while no window is open, so the next window starts with it.
            settings.setValue(SettingsKeys::selectedProvider, QStringLiteral("anthropic"));
            settings.setValue(SettingsKeys::selectedModel, QStringLiteral("claude-sonnet-4-6"));
            UserWindow w;
            QVERIFY(w.open());
            QVERIFY(waitUntil([&] { return w.visible(QStringLiteral("apiKeyHint")); }));
            w.shot(QStringLiteral("walk-6-no-key"));
            w.type(QStringLiteral("Hello?"));
            // No reply is queued for this message: the error has to come from the missing key.
            QVERIFY(waitUntil([&] { return w.visible(QStringLiteral("chatErrorBanner")); }));
            QVERIFY2(
                w.vm().errorMessageShown().contains(QStringLiteral("API key")), qPrintable(w.vm().errorMessageShown()));
            w.shot(QStringLiteral("walk-6-missing-key"));
            QVERIFY2(w.view.noWarnings(), qPrintable(w.view.warnings().join(u'\n')));
        }

        // 7. The conversation reopened: its user rows and final answers.
        {
            std::optional<ConversationSession> session;
            // A new manager reads the sessions from the database, so what follows rests on what
            // was stored, not on the closed window. loadSessions() has to come before sessions()
            // is read.
            SessionManager manager(AppDatabase::shared());
            manager.loadSessions();
            for (const ConversationSession &s : manager.sessions())
                if (s.id == conversation)
                    session = s;
            QVERIFY(session);
            UserWindow w;
            QVERIFY(w.open(QVariant::fromValue(*session)));
            const QStringList rows = w.trace();
            // Looks for single rows instead of the whole list, which leaves open how tool calls
            // and the failed message come back.
            QVERIFY(rows.contains(QStringLiteral("user Hi there")));
            QVERIFY(rows.contains(QStringLiteral("assistant Hello! I can help with files and commands.")));
            QVERIFY(rows.contains(QStringLiteral("assistant Understood, I will not list your folder.")));
            QVERIFY(rows.contains(QStringLiteral("user Write me a long story")));
            QCOMPARE(w.view.text(QStringLiteral("chatTitle")), QStringLiteral("Hi there"));
            w.shot(QStringLiteral("walk-7-reopened"));
            QVERIFY2(w.view.noWarnings(), qPrintable(w.view.warnings().join(u'\n')));
        }
    }

    // A megabyte pasted into the field goes beside it as a pasted text, is sent after the typed
    // words, and shows shortened when the conversation is opened again; a short paste stays in
    // the field.
    void aLongPasteGoesBesideTheField()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        // The same answer serves any request, so this test needs no queue.
        server.respondAlways(answer({"Read", " it."}));
        UserSettings &settings = UserSettings::instance();
        settings.setValue(SettingsKeys::selectedProvider, QStringLiteral("ollama"));
        settings.setValue(SettingsKeys::selectedModel, QStringLiteral("llama3.2"));
        settings.setValue(SettingsKeys::ollamaURL, server.baseUrl());
        // 16 characters times 65,536 is 1,048,576; they are ASCII, so the count in bytes is the
        // same. Without a line break, only the length can mark the paste as long.
        const QString pasted = QStringLiteral("0123456789abcdef").repeated(65536); // one line, 1 MiB

        std::optional<ConversationSession> session;
        {
            UserWindow w;
            QVERIFY(w.open());
            QGuiApplication::clipboard()->setText(QStringLiteral("a short paste"));
            QTest::keySequence(w.view.window(), QKeySequence::Paste);
            QCOMPARE(w.field()->property("text").toString(), QStringLiteral("a short paste"));
            // Emptied again, so that the empty field after the long paste shows that nothing of it
            // was put there.
            w.field()->setProperty("text", QString());

            QGuiApplication::clipboard()->setText(pasted);
            QTest::keySequence(w.view.window(), QKeySequence::Paste);
            QCOMPARE(w.field()->property("text").toString(), QString());
            QVERIFY(w.visible(QStringLiteral("attachmentChip0")));
            // value(0) gives an invalid QVariant for an empty list, so a missing attachment fails
            // the comparison instead of reading past the end.
            QCOMPARE(w.objects->context()->attachmentList().value(0).toMap().value(QStringLiteral("fileName")).toString(),
                QStringLiteral("Pasted text, 1,048,576 characters"));
            w.shot(QStringLiteral("paste-beside-the-field"));

            w.type(QStringLiteral("Sum this up"));
            QVERIFY(waitUntil([&] { return !w.vm().runs()->hasActiveRun(); }));
            QVERIFY(!w.visible(QStringLiteral("attachmentChip0")));
            // The row names the paste in brackets in place of its text, so the list does not carry
            // the megabyte.
            QCOMPARE(w.trace().value(0), QStringLiteral("user Sum this up\n[Pasted text, 1,048,576 characters]"));
            const QJsonArray messages = QJsonDocument::fromJson(server.requests().last().body)
                                            .object()
                                            .value(QStringLiteral("messages"))
                                            .toArray();
            // The request, unlike the row, holds the full text: the typed words, an empty line,
            // then all 1,048,576 characters.
            QCOMPARE(messages.last().toObject().value(QStringLiteral("content")).toString(),
                QStringLiteral("Sum this up\n\n") + pasted);
            // Copied out before the window closes, to be handed to the next one.
            session = w.vm().conversation()->session();
            QVERIFY2(w.view.noWarnings(), qPrintable(w.view.warnings().join(u'\n')));
        }

        UserWindow reopened;
        QVERIFY(reopened.open(QVariant::fromValue(*session)));
        QVERIFY(waitUntil([&] { return reopened.view.find(QStringLiteral("userText")) != nullptr; }));
        const QString shown = reopened.view.text(QStringLiteral("userText"));
        // The reopened message begins as it was sent, with the typed words first, so the
        // shortening cuts only the end.
        QVERIFY(shown.startsWith(QStringLiteral("Sum this up\n\n0123456789abcdef")));
        QVERIFY(shown.endsWith(QStringLiteral("[\u2026 the rest of this message is not shown here]")));
        // The sent message has 13 + 1,048,576 characters, "Sum this up" and two line breaks before
        // the paste; under 10,100 may reach the view, closing note included.
        QVERIFY(shown.size() < 10100);
        reopened.shot(QStringLiteral("paste-reopened"));
    }
};

QTEST_MAIN(TestChatWindowWalkthrough)
#include "tst_ChatWindowWalkthrough.moc"
