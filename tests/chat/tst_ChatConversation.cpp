#include "ChatViewModelFixture.h"
#include "TurnRules.h"
#include "agent/AgentRuntime.h"
#include "chat/ChatConversation.h"
#include "core/Delay.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"
#include "persistence/SqliteConnection.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

class TestChatConversation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Delay::setScale(0.001); }

    // A reply cut mid-answer is retried. Its text is neither stored nor sent back, and the
    // bubble does not run it on into the next attempt's: after the retries the answer is there
    // once, the partial one when the retries gave up, the whole one when one got through.
    void cutStreamIsShownStoredAndSentOnce_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("answer");
        const QString tail = QStringLiteral("! Grüße — \"quoted\"\nnew line 🙂");
        QTest::newRow("anthropic") << "anthropic" << QStringLiteral("Hello") + tail + QStringLiteral(" Done.");
        QTest::newRow("openai") << "openai" << QStringLiteral("Hello") + tail + QStringLiteral(" café 😀 Done.");
        QTest::newRow("gemini") << "gemini" << QStringLiteral("Hello") + tail + QStringLiteral(" café Done.");
        QTest::newRow("ollama") << "ollama" << QStringLiteral("Hello") + tail + QStringLiteral(" Done.");
    }

    void cutStreamIsShownStoredAndSentOnce()
    {
        QFETCH(QString, format);
        QFETCH(QString, answer);
        ChatFixture f;
        LoopbackHttpServer server;
        QList<LoopbackHttpServer::Response> replies;
        for (const char *name : {"truncated", "truncated", "truncated", "truncated", "truncated", "text_only"})
            replies.append(recordedReply(format, QLatin1String(name)));
        server.setFallback([&](const LoopbackHttpServer::Request &) { return replies.takeFirst(); });
        f.served = servedClient(format, server);
        auto vm = f.make();
        const QString partial = QStringLiteral("Half an ans");
        const QString retry = QString::fromUtf8("\U0001F504 Network error \u2014 retrying in %1s (attempt %2/2)");
        const QStringList notes {
            "assistant reflection:" + retry.arg(2).arg(1), "assistant reflection:" + retry.arg(4).arg(2)};

        QVERIFY(sendAndWait(*vm, QStringLiteral("Tell me")));
        QVERIFY(vm->errorMessage());
        QVERIFY(AgentRuntime::isNetworkError(vm->errorMessage()->toLower()));
        QCOMPARE(
            rowTrace(*vm), (QStringList {"user text:Tell me"} + notes + QStringList {"assistant text:" + partial}));

        vm->clearError();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Go on")));
        QVERIFY2(!vm->errorMessage(),
            qPrintable(rowTrace(*vm).join(u'\n') + QStringLiteral("\nrequests: %1").arg(server.requests().size())));
        QCOMPARE(rowTrace(*vm),
            (QStringList {"user text:Tell me"} + notes + QStringList {"assistant text:" + partial, "user text:Go on"}
                + notes + QStringList {"assistant text:" + answer}));

        QStringList stored;
        for (const Message &message : f.stored(vm->conversation()->session()->id))
            stored.append(messageRoleText(message.role) + u':' + message.textContent());
        QCOMPARE(stored, (QStringList {"user:Tell me", "assistant:" + partial, "user:Go on", "assistant:" + answer}));

        // No attempt sends a failed attempt's text; those of the second send hold the stored
        // partial answer once.
        const QList<LoopbackHttpServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(requests[i].body.count(partial.toUtf8()), i < 3 ? 0 : 1);
    }

    // A long run cut by compaction, with the ids and blank turns older versions stored: the next
    // request is one each provider accepts, and it holds the user's words.
    void compactedHistoryIsSentByTheTurnRules_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *format : {"anthropic", "openai", "gemini", "ollama"})
            QTest::newRow(format) << QString::fromLatin1(format);
    }

    void compactedHistoryIsSentByTheTurnRules()
    {
        QFETCH(QString, format);
        ChatFixture f;
        LoopbackHttpServer server;
        server.respondAlways(recordedReply(format, QStringLiteral("text_only")));
        f.served = servedClient(format, server);
        SessionManager sessions(f.db);
        const ConversationSession session = sessions.createSession(format, QStringLiteral("m"), std::nullopt);
        sessions.setCurrentSession(session);
        sessions.loadMessages(session.id);
        sessions.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("hi")));
        for (int i = 0; i < 12; ++i) {
            // Ids as some hosts give them: one reused by several calls, and none at all.
            const QString id = i < 6 ? QStringLiteral("call_0") : i == 6 ? QString() : QStringLiteral("call_%1").arg(i);
            const QString input = QStringLiteral("{\"file_path\":\"/tmp/note%1.txt\"}").arg(i);
            sessions.addMessage(Message::make(session.id, MessageRole::Assistant,
                {TextBlock {QString()}, ToolUseBlock {id, QStringLiteral("file_read"), input}}));
            sessions.addMessage(Message::make(session.id, MessageRole::Tool,
                {ToolResultBlock {id, QStringLiteral("line %1\n").arg(i).repeated(5000), false}}));
        }
        sessions.addMessage(Message::text(session.id, MessageRole::Assistant, QStringLiteral("Read them all.")));
        sessions.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("Check again at noon")));
        sessions.addMessage(Message::text(session.id, MessageRole::Assistant, QString())); // a blank scheduled reply

        auto vm = f.make(sessions.currentSession());
        QVERIFY(sendAndWait(*vm, QStringLiteral("Which note is longest?")));
        QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
        QVERIFY2(server.requests().size() == 1, qPrintable(rowTrace(*vm).join(u'\n')));
        const QByteArray body = server.requests().first().body;
        QCOMPARE(turnRuleFault(format, body), QString());
        for (const char *words : {"\"hi\"", "Check again at noon", "Which note is longest?"})
            QVERIFY2(body.contains(words), words);
    }

    void titles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB"); // one character, five code units
        QTest::newRow("50 characters") << emoji.repeated(50) << emoji.repeated(50);
        QTest::newRow("51 characters") << emoji.repeated(51) << emoji.repeated(50) + QStringLiteral("...");
        QTest::newRow("line breaks") << QStringLiteral("first\n\nsecond\r\nthird")
                                     << QStringLiteral("first second third");
        QTest::newRow("attachment names") << QStringLiteral("[a.txt]") << QStringLiteral("[a.txt]");
    }

    void titles()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(ChatConversation::autoTitle(text), title);
    }

    void attachmentsOnlyMessageIsTitledWithTheNames()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Read it.")));
        auto vm = f.make();
        vm->composer()->addAttachments({QUrl::fromLocalFile(f.file(QStringLiteral("a.txt"), "x"))});
        vm->send();
        QVERIFY(waitUntil([&] { return !vm->runs()->hasActiveRun(); }));
        QCOMPARE(vm->conversation()->title(), QStringLiteral("[a.txt]"));
        QCOMPARE(f.announced.size(), 1);
        QCOMPARE(f.announced.first().second, QStringLiteral("[a.txt]"));
        QCOMPARE(latestRun(f.db).label, QStringLiteral("Agent run"));
    }

    void reopenedTitledConversationKeepsItsTitle()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("first")));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("second")));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Original question")));
        // The selection changed since: the reopened chat's run follows the selection.
        UserSettings::instance().setValue(QStringLiteral("selectedModel"), QStringLiteral("newer-model"));
        auto reopened = f.make(f.storedSession(vm->conversation()->session()->id));
        QVERIFY(sendAndWait(*reopened, QStringLiteral("Follow-up")));
        QCOMPARE(reopened->conversation()->title(), QStringLiteral("Original question"));
        QCOMPARE(f.announced.size(), 1);
        QCOMPARE(f.provider->requests().last().model, QStringLiteral("newer-model"));
        QCOMPARE(f.provider->requests().last().messages.size(), 3);
    }

    void saveFailureShowsInTheBanner()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("one")));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("two")));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("first")));
        QVERIFY(!vm->errorMessage());
        // Another window deletes the conversation.
        const QString id = StoredValues::uuidText(vm->conversation()->session()->id);
        f.db->write(
            [&](SqliteConnection &db) { db.execute(QStringLiteral("DELETE FROM sessions WHERE id = '%1'").arg(id)); });
        QVERIFY(sendAndWait(*vm, QStringLiteral("second")));
        QCOMPARE(
            vm->errorMessage(), std::optional(QStringLiteral("Message could not be saved — session was deleted.")));
        QVERIFY(f.stored(vm->conversation()->session()->id).isEmpty());
        // Refused: the text stays to be sent elsewhere, and no run starts for it.
        QCOMPARE(vm->composer()->inputText(), QStringLiteral("second"));
        QCOMPARE(rowTrace(*vm).size(), 2);
        QCOMPARE(f.provider->requestCount(), 1);
    }

    void reopenedImageOnlyConversationHasNoRows()
    {
        ChatFixture f;
        SessionManager writer(f.db);
        const ConversationSession session = writer.createSession(QStringLiteral("anthropic"), QStringLiteral("m"));
        writer.addMessage(Message::make(session.id, MessageRole::User,
            {ImageBlock {QStringLiteral("image/png"), QStringLiteral("AAAA"), QStringLiteral("x.png")}}));
        auto vm = f.make(session);
        QVERIFY(vm->displayMessages().isEmpty());
        QCOMPARE(vm->conversation()->sessionManager()->currentMessages().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestChatConversation)
#include "tst_ChatConversation.moc"
