#include "ChatViewModelFixture.h"
#include "TurnRules.h"
#include "agent/AgentRuntime.h"
#include "chat/ChatConversation.h"
#include "core/Delay.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"
#include "persistence/SqliteConnection.h"

#include <QScopeGuard>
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

    // The provider goes away mid-answer. What the user was reading stays: in the bubble while
    // the retries wait, and stored as the answer as far as it went when none gets through; when
    // one does, until its first words take its place; stopped during the wait, as Stop keeps a
    // reply. A call the cut reply asked for reads as not run for the retry, on its row, in the
    // stored history and in the activity.
    void cutAnswerStaysShownThroughTheRetries_data()
    {
        QTest::addColumn<bool>("withCall");
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<bool>("stop");
        QTest::newRow("text, the server stays down") << false << false << false;
        QTest::newRow("text and a call, the server stays down") << true << false << false;
        QTest::newRow("text, a retry gets through") << false << true << false;
        QTest::newRow("text and a call, a retry gets through") << true << true << false;
        QTest::newRow("text, stopped while the retry waits") << false << false << true;
        QTest::newRow("text and a call, stopped while the retry waits") << true << false << true;
    }

    void cutAnswerStaysShownThroughTheRetries()
    {
        QFETCH(bool, withCall);
        QFETCH(bool, comesBack);
        QFETCH(bool, stop);
        // Stop comes while the retry waits its full time.
        Delay::setScale(stop ? 1.0 : 0.001);
        const auto fastAgain = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        auto server = std::make_unique<LoopbackHttpServer>();
        // The reply as far as its text, or its text and a whole call, and then nothing more.
        const QByteArray recorded
            = RecordedStream::fixture(QStringLiteral("anthropic"), QStringLiteral("tool_use.sse"));
        const QByteArray cutBefore = withCall ? "event: message_delta" : "event: content_block_stop";
        LoopbackHttpServer::Response cut = LoopbackHttpServer::Response::inPieces(
            200, "text/event-stream", LoopbackHttpServer::cutEvery(recorded.left(recorded.indexOf(cutBefore)), 64));
        cut.stall = true;
        QList<LoopbackHttpServer::Response> replies {cut, recordedReply(QStringLiteral("anthropic"), "text_only")};
        server->setFallback([&](const LoopbackHttpServer::Request &) { return replies.takeFirst(); });
        f.served = servedClient(QStringLiteral("anthropic"), *server);
        auto vm = f.make();
        ChatRunController *runs = vm->runs();

        const QString partial = QStringLiteral("Okay, let me read that file.");
        const QString answer = QStringLiteral("Hello! Grüße — \"quoted\"\nnew line 🙂 Done.");
        const QString notRun = AgentEvent::retriedCallResult();
        const QString retry = QString::fromUtf8("\U0001F504 Network error \u2014 retrying in %1s (attempt %2/2)");
        // The server dies the moment the user has read the reply: all of its text, or its call.
        bool died = false;
        const auto die = [&] {
            if (std::exchange(died, true))
                return;
            if (comesBack)
                server->dropConnections();
            else
                server.reset();
        };
        QStringList shownTexts; // each text the bubble showed, in order
        QObject::connect(runs, &ChatRunController::streamingTextChanged, runs, [&] {
            const QString shown = runs->streamingTextShown();
            if (shownTexts.isEmpty() || shownTexts.last() != shown)
                shownTexts.append(shown);
            if (!withCall && shown == partial)
                die();
        });
        QStringList shownAtNotes; // what the bubble showed as each retry note came
        QObject::connect(vm->rows(), &QAbstractItemModel::rowsInserted, runs, [&](const QModelIndex &, int first) {
            const DisplayMessageKind &kind = vm->displayMessages().at(first).kind;
            if (kind.type == DisplayMessageKind::Type::Reflection) {
                shownAtNotes.append(runs->streamingTextShown());
                if (stop)
                    QMetaObject::invokeMethod(runs, &ChatRunController::stop, Qt::QueuedConnection);
            }
            if (withCall && kind.type == DisplayMessageKind::Type::ToolActivity)
                die();
        });

        QVERIFY(sendAndWait(*vm, QStringLiteral("Read my notes")));
        QVERIFY(died);
        const QStringList notes = comesBack || stop ? QStringList {"assistant reflection:" + retry.arg(2).arg(1)}
                                                    : QStringList {"assistant reflection:" + retry.arg(2).arg(1),
                                                        "assistant reflection:" + retry.arg(4).arg(2)};
        // The call's row comes with the text that went before it, and stays.
        const QStringList callRows = withCall
            ? QStringList {"assistant text:" + partial, "assistant activity:file_read done=1 error=1"}
            : QStringList();
        QStringList rows = QStringList {"user text:Read my notes"} + callRows + notes;
        if (comesBack)
            rows.append("assistant text:" + answer);
        else if (!withCall)
            rows.append("assistant text:" + partial);
        QCOMPARE(rowTrace(*vm), rows);
        if (withCall) {
            QCOMPARE(vm->displayMessages().at(2).kind.result, std::optional(notRun));
            // While the retries waited, the bubble was empty: the text is the row before the call.
            QCOMPARE(shownAtNotes, QStringList(notes.size(), QString()));
        } else {
            QCOMPARE(shownAtNotes, QStringList(notes.size(), partial));
            // The bubble went from the cut text straight to the next attempt's first words.
            const qsizetype at = shownTexts.indexOf(partial);
            QVERIFY2(at > 0 && at + 1 < shownTexts.size(), qPrintable(shownTexts.join(u'|')));
            QCOMPARE(shownTexts.at(at + 1), comesBack ? QStringLiteral("Hello") : QString());
        }
        QCOMPARE(vm->errorMessage().has_value(), !comesBack && !stop);

        // Stored: the answer that got through, or the cut one, as far as it went, with its call
        // answered as not run and no token count, as a stopped reply is.
        const QList<Message> stored = f.stored(vm->conversation()->session()->id);
        QStringList storedTrace;
        for (const Message &message : stored) {
            for (const ContentBlock &block : message.content) {
                QString item = messageRoleText(message.role) + u':';
                if (const auto *text = std::get_if<TextBlock>(&block))
                    item += text->text;
                else if (const auto *use = std::get_if<ToolUseBlock>(&block))
                    item += QStringLiteral("call ") + use->name;
                else if (const auto *result = std::get_if<ToolResultBlock>(&block))
                    item += QStringLiteral("result %1 error=%2").arg(result->content).arg(result->isError);
                storedTrace.append(item);
            }
        }
        QStringList expected {"user:Read my notes"};
        if (comesBack)
            expected.append("assistant:" + answer);
        else if (withCall)
            expected += QStringList {
                "assistant:" + partial, "assistant:call file_read", "tool:result " + notRun + " error=1"};
        else
            expected.append("assistant:" + partial);
        QCOMPARE(storedTrace, expected);
        if (!comesBack)
            QVERIFY(!stored.at(1).tokenCount);

        // The activity: the cut call's step is followed by its not-run mark, then the notes.
        QStringList steps;
        for (const TaskStep &step : TaskRunStore(f.db).fetchSteps(latestRun(f.db).id)) {
            steps.append(QStringLiteral("%1 error=%2:%3")
                             .arg(stepPhaseText(step.phase))
                             .arg(step.isError)
                             .arg(step.phase == StepPhase::Error ? QString() : step.summary));
        }
        QStringList expectedSteps;
        if (withCall)
            expectedSteps << QStringLiteral("toolCall error=0:file_read: ")
                          << QStringLiteral("toolResult error=1:→ ERROR: ") + notRun;
        for (const QString &note : notes)
            expectedSteps << QStringLiteral("reflection error=0:") + note.mid(note.indexOf(u':') + 1);
        expectedSteps << (comesBack ? QStringLiteral("done error=0:Completed — 40 tokens")
                                    : QStringLiteral("error error=1:"));
        QCOMPARE(steps, expectedSteps);
        if (server)
            QCOMPARE(server->requests().size(), 2);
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
