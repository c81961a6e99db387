/*
 * Drives a chat view model and its run controller against a scripted model provider, checking what
 * a run leaves behind. A typical test queues replies on the fixture's provider, sends a message,
 * waits on a condition, then compares four records of the same run: the rows on screen, the stored
 * messages, the run's record with its last step, and the app-wide count of active streams. Other
 * tests skip the provider and hand events straight to the controller's handler, which makes their
 * order exact. Delays are shrunk through a process-wide scale, so a test that changes it has to
 * put it back for the tests that follow.
 */
#include "ChatViewModelFixture.h"
#include "HeldWrite.h"
#include "TurnRules.h"
#include "app/NotificationCenter.h"
#include "chat/ChatConversation.h"
#include "chat/ChatRunController.h"
#include "core/Delay.h"
#include "core/UserSettings.h"
#include "support/HeldFolderSync.h"
#include "tools/FileRevert.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

// Qt Test runs the private slots as test functions, and a slot ending in _data supplies the rows
// for the slot of the same name. Each test builds its own ChatFixture, so provider, stored data
// and stream count start fresh. What carries over from one test to the next is the delay scale and
// the UserSettings singleton.
class TestChatRunController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. At this scale a 60 s limit becomes 60 ms and the 6 s banner 6
    // ms, so tests that need a real tool or a lasting banner raise it for themselves.
    void initTestCase() { Delay::setScale(0.001); }

    // Text, a tool, more text and done: four rows; the turn with the call, its result and the
    // final text with the run's tokens are kept.
    void runWithToolKeepsItsTurnsAndTheFinalTokens()
    {
        // The real tool runs under its 60 s limit, scaled: 6 s here, as 60 ms would be too short
        // for a file read on a loaded machine.
        Delay::setScale(0.1);
        // A failed QVERIFY or QCOMPARE returns from the function at once, so the scale is put back
        // by a guard and not by a last statement; otherwise one failure here would slow or upset
        // the tests after it.
        const auto restoreScale = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        const QString path = f.file(QStringLiteral("notes.txt"), "hello from the file\n");
        const QString input = QStringLiteral("{\"file_path\":\"%1\"}").arg(path);
        // The first reply ends in a tool call, so the run must ask the provider again once it has
        // the result; the second queued reply answers that request. The token pairs differ so that
        // a sum can be told from either turn's own figures.
        f.provider->enqueue(
            ScriptedReply::toolUses({ToolUseBlock {QStringLiteral("t1"), QStringLiteral("file_read"), input}},
                QStringLiteral("Let me look."), {5, 3}));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("It says hello."), {10, 4}));
        auto vm = f.make();
        // Both spies are attached before the send. The banner lasts only 6 s times 0.1, that is
        // 0.6 s, so its signal is better proof that it went up than its state read later.
        QSignalSpy pending(vm->runs(), &ChatRunController::pendingConfirmationChanged);
        QSignalSpy banner(vm->runs(), &ChatRunController::taskJustCompletedChanged);
        vm->composer()->setInputText(QStringLiteral("What is in notes.txt?"));
        vm->send();
        QVERIFY(vm->runs()->isStreaming());
        QCOMPARE(f.appState.activeStreamingCount(), 1);

        // Ask Always: the real file_read waits for the user.
        QVERIFY(waitUntil([&] { return vm->runs()->hasPendingConfirmation(); }));
        QVERIFY(pending.size() >= 1);
        QCOMPARE(vm->runs()->pendingConfirmation()->toolName, QStringLiteral("file_read"));
        // A pending confirmation is not enough to approve: the test also waits until the card is
        // armed, and only then answers it.
        QVERIFY(waitUntil([&] { return vm->arming()->isArmed(); }));
        vm->approve();
        QVERIFY(waitUntil([&] { return !vm->runs()->hasActiveRun(); }));

        QCOMPARE(rowTrace(*vm),
            (QStringList {"user text:What is in notes.txt?", "assistant text:Let me look.",
                "assistant activity:file_read done=1 error=0", "assistant text:It says hello."}));
        // Row 2 is the tool's row: 0 is the question, 1 the text before the call. It holds the
        // call and its result together.
        QVERIFY(vm->displayMessages().at(2).kind.result->contains(QStringLiteral("hello from the file")));
        QVERIFY(!vm->runs()->isStreaming());
        QVERIFY(!vm->runs()->streamingText());
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        QVERIFY(banner.size() >= 1); // raised by done; it may already be down again
        QCOMPARE(vm->conversation()->title(), QStringLiteral("What is in notes.txt?"));
        QCOMPARE(f.announced.size(), 1);
        QCOMPARE(f.storedSession(vm->conversation()->session()->id)->title, QStringLiteral("What is in notes.txt?"));

        const QList<Message> saved = f.stored(vm->conversation()->session()->id);
        // Four messages, but not one for each row. The text and the call are two rows and one
        // message; the result is a message of its own and shows only inside the call's row.
        QCOMPARE(saved.size(), 4);
        QCOMPARE(saved.at(1).content,
            (QList<ContentBlock> {TextBlock {QStringLiteral("Let me look.")},
                ToolUseBlock {QStringLiteral("t1"), QStringLiteral("file_read"), input}}));
        QCOMPARE(saved.at(2).role, MessageRole::Tool);
        QVERIFY(std::get<ToolResultBlock>(saved.at(2).content.first()).content.contains(QStringLiteral("hello from")));
        QCOMPARE(onlyText(saved.at(3)), QStringLiteral("It says hello."));
        // The final message carries the tokens of the whole run, not of its last turn: (5 + 3) +
        // (10 + 4) = 22.
        QCOMPARE(saved.at(3).tokenCount, std::optional<qint64>(22));
        QCOMPARE(latestRun(f.db).status, RunStatus::Done);

        // The banner goes once its (scaled) time is up.
        QVERIFY(waitUntil([&] { return !vm->runs()->taskJustCompleted(); }));

        // Reopened, it shows the rows it showed live, the call's row finished with its result.
        auto reopened = f.make(vm->conversation()->session());
        QCOMPARE(rowTrace(*reopened), rowTrace(*vm));
        QCOMPARE(reopened->displayMessages().at(2).kind.result, vm->displayMessages().at(2).kind.result);
        // The live row and the reopened row both bear the id of the stored message, so the id must
        // not change between streaming and saving.
        QCOMPARE(reopened->displayMessages().at(3).id, saved.at(3).id);
        QCOMPARE(vm->displayMessages().at(3).id, saved.at(3).id);
    }

    void aClosedChatsModelIsNotKeptByItsBanner()
    {
        Delay::setScale(1.0); // the banner stays its whole 6 s
        const auto restoreScale = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Done."), {3, 1}));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Go")));
        QVERIFY(vm->runs()->taskJustCompleted());
        // A QPointer turns null when its object is destroyed. If anything still owned the model
        // after reset(), such as a banner waiting out its 6 s, the pointer would stay set and the
        // check below would fail.
        const QPointer<ChatViewModel> closed = vm.get();
        vm.reset();
        QVERIFY(closed.isNull());
    }

    // A failed run keeps its partial text as an ordinary assistant message, but gets none of what
    // a finished run gets: no token count, no banner, no title and no announcement. Two stored
    // messages, the question and the half answer, show that the text was not saved a second time
    // when the run closed.
    void errorAfterTextSavesItOnceWithoutTokens()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::failing(
            QStringLiteral("HTTP 401: invalid key"), {ModelText {QStringLiteral("Half an answer")}}));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Tell me")));
        QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("HTTP 401: invalid key")));
        QCOMPARE(rowTrace(*vm), (QStringList {"user text:Tell me", "assistant text:Half an answer"}));
        const QList<Message> saved = f.stored(vm->conversation()->session()->id);
        QCOMPARE(saved.size(), 2);
        QCOMPARE(onlyText(saved.at(1)), QStringLiteral("Half an answer"));
        QVERIFY(!saved.at(1).tokenCount);
        QVERIFY(!vm->runs()->taskJustCompleted());
        QCOMPARE(vm->conversation()->title(), QStringLiteral("New conversation"));
        QVERIFY(f.announced.isEmpty());
        QCOMPARE(latestRun(f.db).status, RunStatus::Error);
        QCOMPARE(f.appState.activeStreamingCount(), 0);
    }

    void stopKeepsWhatStreamedAndLowersTheCountOnce_data()
    {
        QTest::addColumn<bool>("stopTwice");
        QTest::newRow("stop, then the stream ends") << false;
        QTest::newRow("stop twice") << true;
    }

    // The stream stalls after two pieces, so the run can end only through stop(). The count must
    // go 2, 3, 2 and then stay: a second stop, or a late event of the stopped run, that lowered it
    // again would leave 1 and take away another window's stream.
    void stopKeepsWhatStreamedAndLowersTheCountOnce()
    {
        QFETCH(bool, stopTwice);
        ChatFixture f;
        f.appState.setActiveStreamingCount(2); // other windows stream too
        f.provider->enqueue(
            ScriptedReply::stalling({ModelText {QStringLiteral("Partial ")}, ModelText {QStringLiteral("reply")}}));
        auto vm = f.make();
        QSignalSpy deltas(vm->runs(), &ChatRunController::streamingTextAppended);
        vm->composer()->setInputText(QStringLiteral("Write a long story"));
        vm->send();
        QCOMPARE(f.appState.activeStreamingCount(), 3);
        QVERIFY(waitUntil([&] { return vm->runs()->streamingText() == QStringLiteral("Partial reply"); }));
        // One signal for each piece the model sent, while streamingText() holds them joined.
        QCOMPARE(deltas.size(), 2);

        vm->runs()->stop();
        // Checked with no wait in between: stop() has to close the run, clear the streaming text
        // and lower the count before it returns.
        QVERIFY(!vm->runs()->isStreaming());
        QVERIFY(!vm->runs()->streamingText());
        QVERIFY(!vm->runs()->hasActiveRun());
        QCOMPARE(f.appState.activeStreamingCount(), 2);
        if (stopTwice)
            vm->runs()->stop();
        // The controller has let go of the run already, but its runtime may still be winding down.
        // The test waits for that, then handles the queued events, so the checks below also cover
        // anything that arrives late.
        QVERIFY(waitUntil([&] { return !vm->runs()->agentRuntime()->isProcessing(); }));
        QCoreApplication::processEvents(); // the stopped run's last events, if any would land
        QCOMPARE(f.appState.activeStreamingCount(), 2);

        QCOMPARE(rowTrace(*vm), (QStringList {"user text:Write a long story", "assistant text:Partial reply"}));
        const QList<Message> saved = f.stored(vm->conversation()->session()->id);
        QCOMPARE(saved.size(), 2);
        QCOMPARE(onlyText(saved.at(1)), QStringLiteral("Partial reply"));
        QVERIFY(!saved.at(1).tokenCount);
        QVERIFY(!vm->runs()->taskJustCompleted());
        QCOMPARE(vm->conversation()->title(), QStringLiteral("New conversation"));
        QCOMPARE(latestRun(f.db).status, RunStatus::Error);
        QCOMPARE(lastStepSummary(f.db), QStringLiteral("Stopped by user"));
    }

    // At Ask Always five calls come; three are allowed and run, then the fourth card is answered
    // by Stop, or the application quits. What the run did is kept, each call that never ran is
    // answered "Stopped by user.", and the next request is a history both wire forms accept.
    void stopKeepsTheCallsThatRan_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("stop") << false;
        QTest::newRow("quit") << true;
    }

    void stopKeepsTheCallsThatRan()
    {
        QFETCH(bool, quit);
        Delay::setScale(0.1); // the real file reads keep a loaded machine's time limit
        const auto restoreScale = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        // Each file has its own text, "note 1" to "note 5", and each call its own id, so a result
        // attached to the wrong call shows up in the comparisons below.
        QList<ToolUseBlock> calls;
        for (int i = 1; i <= 5; ++i) {
            const QString path = f.file(QStringLiteral("note%1.txt").arg(i), "note " + QByteArray::number(i));
            calls.append(ToolUseBlock {QStringLiteral("t%1").arg(i), QStringLiteral("file_read"),
                QStringLiteral("{\"file_path\":\"%1\"}").arg(path)});
        }
        f.provider->enqueue(ScriptedReply::toolUses(calls, QStringLiteral("Reading your notes.")));
        // Not reached by the stopped run, which ends before it can ask the provider again. It is
        // the reply to "Go on" further down.
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Stopping there.")));
        auto vm = f.make();
        vm->composer()->setInputText(QStringLiteral("Read my notes"));
        vm->send();
        for (int i = 0; i < 3; ++i) {
            // The id is matched as well as the arming. Just after an approval the card of the
            // previous call could still be there, and approving on arming alone might answer the
            // wrong one.
            QVERIFY(
                waitUntil([&] { return vm->runs()->pendingToolUseId() == calls[i].id && vm->arming()->isArmed(); }));
            vm->approve();
        }
        // The fourth card is not waited on until armed, since it is never approved; it only has to
        // be showing when the run ends.
        QVERIFY(waitUntil([&] { return vm->runs()->pendingToolUseId() == calls[3].id; }));
        if (quit)
            NotificationCenter::defaultCenter().post(NotificationCenter::applicationWillTerminate);
        else
            vm->runs()->stop();
        // Neither ending is waited for. Quitting leaves no event loop to finish the work later, so
        // the handler of the notification must close the run before post() returns, just as stop()
        // does.
        QVERIFY(!vm->runs()->isStreaming());
        QCOMPARE(f.appState.activeStreamingCount(), 0);

        const QString called = QStringLiteral("assistant activity:file_read done=1 error=0");
        const QString stopped = QStringLiteral("assistant activity:file_read done=1 error=1");
        QCOMPARE(rowTrace(*vm),
            (QStringList {"user text:Read my notes", "assistant text:Reading your notes.", called, called, called,
                stopped, stopped}));
        // The row says why, as the run's record does; the model reads "Stopped by user.".
        QCOMPARE(*vm->displayMessages().at(5).kind.result,
            quit ? ChatRunController::quitReason() : ChatRunController::stoppedByUser);

        const QList<Message> saved = f.stored(vm->conversation()->session()->id);
        // The question, one assistant turn with the text and all five calls (six blocks), and one
        // tool message with five results. The calls that never ran need results too, as both
        // providers reject a history in which a call goes unanswered.
        QCOMPARE(saved.size(), 3);
        QCOMPARE(saved[1].role, MessageRole::Assistant);
        QCOMPARE(saved[1].content.size(), 6);
        QCOMPARE(std::get<TextBlock>(saved[1].content[0]).text, QStringLiteral("Reading your notes."));
        QCOMPARE(saved[2].role, MessageRole::Tool);
        QCOMPARE(saved[2].content.size(), 5);
        for (int i = 0; i < 5; ++i) {
            // Block 0 of the turn is the text, so call i sits at i + 1, while the results start at
            // 0. Results keep the order of the calls.
            QCOMPARE(std::get<ToolUseBlock>(saved[1].content[i + 1]), calls[i]);
            const auto result = std::get<ToolResultBlock>(saved[2].content[i]);
            QCOMPARE(result.toolUseId, calls[i].id);
            QCOMPARE(result.isError, i >= 3);
            if (i < 3)
                QVERIFY2(result.content.contains(QStringLiteral("note %1").arg(i + 1)), qPrintable(result.content));
            else
                QCOMPARE(result.content, QStringLiteral("Stopped by user."));
        }
        QCOMPARE(latestRun(f.db).status, RunStatus::Error);
        QCOMPARE(lastStepSummary(f.db), quit ? ChatRunController::quitReason() : QStringLiteral("Stopped by user"));

        QVERIFY(sendAndWait(*vm, QStringLiteral("Go on")));
        const QList<Message> sent = f.provider->requests().last().messages;
        // The question, the turn with the calls, the results and "Go on".
        QCOMPARE(sent.size(), 4);
        // A provider needs some base address to be built; only the body that prepareRequest()
        // returns is looked at here.
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
        const QByteArray anthropic
            = AnthropicProvider(QStringLiteral("anthropic"), QStringLiteral("Anthropic"), QStringLiteral("k"), nowhere)
                  .prepareRequest(sent, std::nullopt, {}, QStringLiteral("m"), 4096)
                  .body;
        QCOMPARE(bodyMessages(anthropic).size(), 3); // the results and "Go on" are one user turn
        QCOMPARE(anthropicFault(bodyMessages(anthropic)), QString());
        const QByteArray openAI
            = OpenAIProvider(QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("k"), nowhere)
                  .prepareRequest(sent, std::nullopt, {}, QStringLiteral("m"), 4096)
                  .body;
        // This form has no shared turn for results: each is a message of its own, so 1 question +
        // 1 assistant turn + 5 results + "Go on" make 8.
        QCOMPARE(bodyMessages(openAI).size(), 8);
        QCOMPARE(openAIFault(bodyMessages(openAI)), QString());

        // Reopened, the conversation shows the calls with their results, as it did live.
        auto reopened = f.make(vm->conversation()->session());
        QCOMPARE(rowTrace(*reopened), rowTrace(*vm));
    }

    // Stopped while an approved write is under way: the write ends all the same, and its row,
    // the result the model reads next and the run's record say what it did; its revert works.
    void stopDuringAWriteKeepsWhatItDid()
    {
        Delay::setScale(0.1); // the wait for a started write outlasts the release below
        const auto restoreScale = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        const QString path = f.file(QStringLiteral("draft.txt"), "before");
        const QString content(1000, u'x');
        HeldFolderSync held; // the write is still under way at Stop
        f.provider->enqueue(writeCall(path, content));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("never asked")));
        auto vm = f.make();
        startAHeldWrite(*vm, held);
        // A failed check inside the helper returns only from the helper, so the test has to ask
        // whether it failed and leave by itself.
        if (QTest::currentTestFailed())
            return;
        vm->runs()->stop();
        QVERIFY(!vm->runs()->isStreaming());
        held.release.release();

        const QString late
            = QStringLiteral("\nFinished after Stop: the call had already started, so it was completed.");
        // The text is added only when the released write has finished, so it also tells the test
        // when to go on. The result may be missing until then, hence value_or().
        QVERIFY(waitUntil(
            [&] { return vm->displayMessages().last().kind.result.value_or(QString()).endsWith(late); }, 60000));
        const DisplayMessageKind row = vm->displayMessages().last().kind;
        QVERIFY(!row.isError);
        const QString result = *row.result;
        // The content is 1000 times x with no line break, hence 1000 chars and 1 line. Only the
        // start is compared, because what follows "[backup:" differs from run to run.
        QVERIFY2(
            result.startsWith(QStringLiteral("Written 1000 chars (1 lines) to ") + path + QStringLiteral(" [backup:")),
            qPrintable(result.left(200)));
        QCOMPARE(QFileInfo(path).size(), qint64(content.size()));

        const QList<Message> saved = f.stored(vm->conversation()->session()->id);
        QCOMPARE(saved.last().role, MessageRole::Tool);
        // The stored result must equal the row's text, the note about finishing after Stop
        // included, and must not be an error: the model would otherwise believe that the file was
        // left as it was.
        QCOMPARE(std::get<ToolResultBlock>(saved.last().content.first()), (ToolResultBlock {"w1", result, false}));

        held.release.release(1000); // the revert's own write is not held
        const QList<TaskStep> steps = TaskRunStore(f.db).fetchSteps(latestRun(f.db).id);
        // The write's step is found by its undo token, which is what the revert is planned from.
        // It must have been recorded although the write finished after the run was stopped.
        const auto write = std::find_if(
            steps.cbegin(), steps.cend(), [](const TaskStep &step) { return step.undoToken.has_value(); });
        QVERIFY(write != steps.cend());
        QCOMPARE(FileRevert::restore(FileRevert::plan(*write)), QStringLiteral("Reverted \u2713"));
        // Back to the 6 bytes of "before", from 1000.
        QCOMPARE(QFileInfo(path).size(), qint64(6));
        QCOMPARE(f.provider->requests().size(), 1); // the run ended at Stop
    }

    // An error after a call ran keeps the call, its result and the text before the error.
    void errorKeepsTheCallsBeforeIt()
    {
        Delay::setScale(0.1);
        const auto restoreScale = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 2); // nothing to approve
        // The settings are one instance for the whole process. Left at this level, they would let
        // calls through in later tests that wait for a confirmation.
        const auto restoreLevel = qScopeGuard([] { UserSettings::instance().remove(QStringLiteral("autonomyLevel")); });
        const QString path = f.file(QStringLiteral("a.txt"), "alpha");
        f.provider->enqueue(ScriptedReply::toolUse(
            QStringLiteral("file_read"), QStringLiteral("{\"file_path\":\"%1\"}").arg(path), QStringLiteral("t1")));
        f.provider->enqueue(
            ScriptedReply::failing(QStringLiteral("HTTP 401: invalid key"), {ModelText {QStringLiteral("It says")}}));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Read a.txt")));
        QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("HTTP 401: invalid key")));
        const QList<Message> saved = f.stored(vm->conversation()->session()->id);
        // The question, the turn with its call, the result, and the text of the second turn. The
        // first turn had no text, so its message holds one block, the call, and no empty text
        // block beside it.
        QCOMPARE(saved.size(), 4);
        QCOMPARE(saved[1].content.size(), 1);
        QVERIFY(std::get<ToolResultBlock>(saved[2].content.first()).content.contains(QStringLiteral("alpha")));
        QCOMPARE(onlyText(saved[3]), QStringLiteral("It says"));
        QCOMPARE(saved[3].role, MessageRole::Assistant);
    }

    // Quitting mid-reply does what Stop does, while the database is still open: the partial
    // answer is stored and the run closed, not left running for the next launch to fail.
    void quitMidReplyKeepsTheAnswerAndClosesTheRun()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::stalling({ModelText {QStringLiteral("Half an answer")}}));
        auto streaming = f.make();
        auto idle = f.make();
        streaming->composer()->setInputText(QStringLiteral("Explain monads"));
        streaming->send();
        QVERIFY(waitUntil([&] { return streaming->runs()->streamingText() == QStringLiteral("Half an answer"); }));

        NotificationCenter::defaultCenter().post(NotificationCenter::applicationWillTerminate);
        QVERIFY(!streaming->runs()->isStreaming());
        QVERIFY(!streaming->runs()->hasActiveRun());
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        const QList<Message> saved = f.stored(streaming->conversation()->session()->id);
        QCOMPARE(saved.size(), 2);
        QCOMPARE(onlyText(saved.at(1)), QStringLiteral("Half an answer"));
        const TaskRun run = latestRun(f.db);
        QCOMPARE(run.status, RunStatus::Error);
        // A finish time is needed besides the status: it marks the run as closed in the record.
        QVERIFY(run.finishedAt);
        QCOMPARE(lastStepSummary(f.db), ChatRunController::quitReason());
        QVERIFY(!idle->conversation()->session());
        QCOMPARE(TaskRunStore(f.db).fetchRecentRuns(10).size(), 1);
    }

    // With no run there is nothing to lower: the count must stay at 0 and not drop to -1.
    void stopWhileIdleChangesNothing()
    {
        ChatFixture f;
        auto vm = f.make();
        f.appState.setActiveStreamingCount(0);
        vm->runs()->stop();
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        QVERIFY(!vm->runs()->streamingText());
    }

    // The gate holds the listing of the MCP tools, which comes before the first request to the
    // model. The run already counts as streaming there, so Stop has to work at a point where no
    // request exists to be ended.
    void stopWhileToolsAreListedNeverCallsTheProvider()
    {
        ChatFixture f;
        AsyncStream<int> gate;
        f.mcpTools = gatedTools(gate);
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("never")));
        auto vm = f.make();
        // Kept to compare after the gate opens: a stopped run that went on regardless would put
        // its own runtime in this place.
        const AgentRuntime *before = vm->runs()->agentRuntime();
        vm->composer()->setInputText(QStringLiteral("Hello"));
        vm->send();
        QVERIFY(vm->runs()->isStreaming());
        QCOMPARE(f.appState.activeStreamingCount(), 1);
        vm->runs()->stop();
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        gate.push(1); // the listing ends here, and the task goes on at once
        QCOMPARE(vm->runs()->agentRuntime(), before); // no runtime was installed for the stopped run
        // Proving that something does not happen takes the whole 300 ms: waitUntil() must run out
        // of time, and the negation turns that into a pass.
        QVERIFY(!waitUntil([&] { return f.provider->requestCount() > 0; }, 300));
        QVERIFY(!vm->runs()->isStreaming());
        QCOMPARE(latestRun(f.db).status, RunStatus::Error);
    }

    // A controller destroyed with a run in the middle of its stream (an owner that let it go too
    // soon) stops that run: its stream is ended with it, and what finishes the stream afterwards
    // (the model's request ending, the MCP listing answering) finds nothing of the controller
    // left to touch.
    void destroyedMidRunTouchesNothingAfterwards_data()
    {
        QTest::addColumn<bool>("whileToolsListed");
        QTest::newRow("mid-stream") << false;
        QTest::newRow("while the MCP tools are listed") << true;
    }

    // The controller is built by hand instead of through a view model, so that it can be deleted
    // in the middle of a run while everything it was given lives on. The rows and the conversation
    // are on the stack and outlive it, as it holds plain pointers to them.
    void destroyedMidRunTouchesNothingAfterwards()
    {
        QFETCH(bool, whileToolsListed);
        ChatFixture f;
        AsyncStream<int> gate;
        if (whileToolsListed)
            f.mcpTools = gatedTools(gate);
        f.provider->enqueue(ScriptedReply::stalling({ModelText {QStringLiteral("Half an ")}}));
        ChatRowModel rows;
        ChatConversation conversation(f.db, {});
        ChatRunController::Services services;
        services.database = f.db;
        services.appState = &f.appState;
        services.mcpTools = f.mcpTools;
        auto *runs = new ChatRunController(services, &rows, &conversation);
        const ConversationSession session = conversation.ensureSession(QStringLiteral("scripted"), QStringLiteral("m"));
        const std::optional<Message> asked = conversation.addUserMessage({TextBlock {QStringLiteral("Go on")}});
        // Must hold before the next lines read the message's time and id.
        QVERIFY(asked);
        // The turn is begun with the stored question's time and id before the run is started, and
        // the run belongs to the session made just above.
        runs->beginTurn(session, asked->createdAt, asked->id, QStringLiteral("Go on"));
        runs->start(f.provider, QStringLiteral("m"), session, QStringLiteral("Go on"));
        if (!whileToolsListed)
            QVERIFY(waitUntil([&] { return runs->streamingText() == QStringLiteral("Half an "); }));
        QCOMPARE(f.appState.activeStreamingCount(), 1);

        // No stop() comes first: the destructor alone has to end the stream, lower the count and
        // close the run's record, which then gives endedWithoutResult as the reason and not a stop
        // by the user.
        delete runs;
        if (whileToolsListed) {
            gate.push(1); // the listing answers now, and the run's task goes on at once
            QVERIFY(!waitUntil([&] { return f.provider->requestCount() > 0; }, 300));
        } else {
            // The request is ended, and with it the run's stream.
            QVERIFY(waitUntil([&] { return f.provider->abortedCount() == 1 && !f.provider->isStalled(); }));
        }
        // processEvents() on its own does not carry out deleteLater() outside a running event
        // loop, so these deletions are sent explicitly. Whatever the run left queued then runs
        // here, inside the test, where a touch of the deleted controller would show.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        const TaskRun run = latestRun(f.db);
        QCOMPARE(run.status, RunStatus::Error);
        QVERIFY(run.finishedAt);
        QCOMPARE(lastStepSummary(f.db), ChatRunController::endedWithoutResult);
    }

    // The second message goes out with no wait after stop(), while the first run may still be
    // winding down. Nothing of that run may reach the new one: not its text, not an error, and not
    // a second lowering of the count.
    void sendRightAfterStopRunsUnaffected()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::stalling({ModelText {QStringLiteral("first")}}));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("second answer"), {1, 1}));
        auto vm = f.make();
        vm->composer()->setInputText(QStringLiteral("one"));
        vm->send();
        QVERIFY(waitUntil([&] { return vm->runs()->streamingText() == QStringLiteral("first"); }));
        vm->runs()->stop();
        QVERIFY(sendAndWait(*vm, QStringLiteral("two")));
        QCOMPARE(rowTrace(*vm),
            (QStringList {"user text:one", "assistant text:first", "user text:two", "assistant text:second answer"}));
        QVERIFY(!vm->errorMessage());
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        QCOMPARE(latestRun(f.db).status, RunStatus::Done);
        QCOMPARE(f.stored(vm->conversation()->session()->id).size(), 4);
    }

    void approval_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("deny") << "deny";
        QTest::newRow("window closed while waiting") << "closeWhileWaiting";
        QTest::newRow("window closed before the ask") << "closeBefore";
    }

    // In all three cases the call is refused, not the run: the model gets "Denied by user" as a
    // failed result, is asked again and answers. That is the difference from Stop, after which no
    // further request is made.
    void approval()
    {
        QFETCH(QString, answer);
        ChatFixture f;
        const QString input = QStringLiteral("{\"command\":\"echo hi\"}");
        f.provider->enqueue(ScriptedReply::toolUse(QStringLiteral("shell_command"), input, QStringLiteral("t1")));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Understood.")));
        auto vm = f.make();
        vm->composer()->setInputText(QStringLiteral("Run echo"));
        vm->send();
        if (answer == QStringLiteral("closeBefore")) {
            // Closed right after the send, before any card has come up. The refusal must therefore
            // be remembered and given to the call when it arrives; otherwise the run would wait
            // for an answer nobody can give.
            vm->windowClosed();
        } else {
            QVERIFY(waitUntil([&] { return vm->runs()->hasPendingConfirmation(); }));
            if (answer == QStringLiteral("deny"))
                vm->runs()->deny();
            else
                vm->windowClosed();
        }
        QVERIFY(waitUntil([&] { return !vm->runs()->hasActiveRun(); }));
        const QStringList rows = rowTrace(*vm);
        QCOMPARE(rows.value(1), QStringLiteral("assistant activity:shell_command done=1 error=1"));
        QCOMPARE(*vm->displayMessages().at(1).kind.result, QStringLiteral("Denied by user"));
        QCOMPARE(rows.value(2), QStringLiteral("assistant text:Understood."));
        QVERIFY(!vm->runs()->hasPendingConfirmation());
    }

    // A tool row whose result never came does not spin on after the run: it ends as failed,
    // as the run's record does.
    void toolRowsLeftRunningShowStopped_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("result");
        QTest::newRow("Stop while the call waits for approval") << "stop"
                                                                << "Stopped by user";
        QTest::newRow("an error after the call") << "error"
                                                 << "The connection was lost.";
    }
    // Two ways to leave a call without a result. Stop is tried on a real run with its card
    // showing. The error is fed by hand with no key set, so that no run starts and the queued
    // reply stays unused. In both, the reason for the ending becomes the result of the row that
    // was still open.
    void toolRowsLeftRunningShowStopped()
    {
        QFETCH(QString, ending);
        QFETCH(QString, result);
        ChatFixture f;
        f.hasKey = ending == QLatin1String("stop");
        f.provider->enqueue(ScriptedReply::toolUse(
            QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"), QStringLiteral("t2")));
        auto vm = f.make();
        vm->composer()->setInputText(QStringLiteral("Look"));
        vm->send();
        QStringList rows {"user text:Look"};
        if (ending == QLatin1String("stop")) {
            QVERIFY(waitUntil([&] { return vm->runs()->hasPendingConfirmation(); }));
            vm->runs()->stop();
        } else {
            vm->runs()->handleEvent(
                AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("t1"), QStringLiteral("{}")));
            vm->runs()->handleEvent(
                AgentEvent::toolResult(QStringLiteral("grep"), QStringLiteral("t1"), "3 hits", false));
            vm->runs()->handleEvent(AgentEvent::toolCall(QStringLiteral("shell_command"), QStringLiteral("t2"), "{}"));
            vm->runs()->handleEvent(AgentEvent::error(result));
            // The finished call keeps its success: the error closes only rows that are still
            // running.
            rows.append(QStringLiteral("assistant activity:grep done=1 error=0"));
        }
        rows.append(QStringLiteral("assistant activity:shell_command done=1 error=1"));
        QVERIFY(waitUntil([&] { return !vm->runs()->hasActiveRun(); }));
        QCOMPARE(rowTrace(*vm), rows);
        QCOMPARE(vm->displayMessages().last().kind.result.value_or(QString()), result);
    }

    // Events fed by hand: what the rows and the title make of them.
    void syntheticEvents_data()
    {
        QTest::addColumn<QList<AgentEvent>>("events");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("titled");

        // No row has the id "zz", so the result is dropped: it neither finishes the grep row nor
        // adds one.
        QTest::newRow("result with an unknown id")
            << QList<AgentEvent> {AgentEvent::toolCall("grep", "a", "{}"),
                   AgentEvent::toolResult("grep", "zz", "x", false)}
            << QStringList {"user text:Look", "assistant activity:grep done=0 error=0"} << false;
        // With a repeated id the result goes to the latest call: file_read ends as failed, while
        // the earlier grep row stays open.
        QTest::newRow("two calls with one id")
            << QList<AgentEvent> {AgentEvent::toolCall("grep", "a", "{}"), AgentEvent::toolCall("file_read", "a", "{}"),
                   AgentEvent::toolResult("grep", "a", "found", true)}
            << QStringList {"user text:Look", "assistant activity:grep done=0 error=0",
                   "assistant activity:file_read done=1 error=1"}
            << false;
        // A run need not produce text to name the conversation; a finished tool call is enough.
        // The next case is the counterpart, where done comes with nothing before it.
        QTest::newRow("tool-only run titles")
            << QList<AgentEvent> {AgentEvent::toolCall("grep", "a", "{}"),
                   AgentEvent::toolResult("grep", "a", "ok", false), AgentEvent::done({})}
            << QStringList {"user text:Look", "assistant activity:grep done=1 error=0"} << true;
        QTest::newRow("empty run does not title")
            << QList<AgentEvent> {AgentEvent::done({})} << QStringList {"user text:Look"} << false;
        // The two deltas join into one "Looking" row, which the call closes. The request for
        // confirmation adds no row of its own, as the call already has one.
        QTest::newRow("plan, reflection, text split by a call")
            << QList<AgentEvent> {AgentEvent::planCreated("1. look"), AgentEvent::textDelta("Lo"),
                   AgentEvent::textDelta("oking"), AgentEvent::toolCall("grep", "a", "{}"),
                   AgentEvent::reflectionNote("fine"), AgentEvent::toolConfirmationNeeded("grep", "a", "{}")}
            << QStringList {"user text:Look", "assistant plan:1. look", "assistant text:Looking",
                   "assistant activity:grep done=0 error=0", "assistant reflection:fine"}
            << false;
        // The done that follows an error must not undo it: the text is already saved, and the run
        // still counts as failed.
        QTest::newRow("error then done: saved once, no banner, no title")
            << QList<AgentEvent> {AgentEvent::textDelta("Some"), AgentEvent::error("boom"), AgentEvent::done({3, 4})}
            << QStringList {"user text:Look", "assistant text:Some"} << false;
    }

    void syntheticEvents()
    {
        QFETCH(QList<AgentEvent>, events);
        QFETCH(QStringList, rows);
        QFETCH(bool, titled);
        ChatFixture f;
        f.hasKey = false; // the send stores the user's row and starts nothing
        auto vm = f.make();
        vm->composer()->setInputText(QStringLiteral("Look"));
        vm->send();
        QVERIFY(!vm->runs()->hasActiveRun());
        QSignalSpy scrolls(vm->runs(), &ChatRunController::scrollToEndRequested);
        // Events are handled one after another on this thread with no event loop between them, so
        // the rows depend on their order alone.
        for (const AgentEvent &event : events)
            vm->runs()->handleEvent(event);
        QCOMPARE(rowTrace(*vm), rows);
        // The list with a single event holds only a done, which adds no row and so need not
        // scroll.
        QVERIFY(!scrolls.isEmpty() || events.size() == 1);
        QCOMPARE(vm->conversation()->title(), titled ? QStringLiteral("Look") : QStringLiteral("New conversation"));
        QCOMPARE(f.announced.size(), titled ? 1 : 0);
        // value() gives a default event where the list is too short, as with the single done. The
        // check looks at the second event only, so a new case with its error elsewhere would need
        // this line changed too.
        const bool failed = events.value(1).kind == AgentEvent::Kind::Error;
        QCOMPARE(vm->runs()->taskJustCompleted(), events.last().kind == AgentEvent::Kind::Done && !failed);
        if (failed)
            QCOMPARE(f.stored(vm->conversation()->session()->id).size(), 2);
    }

    void toolResultChangesTheRowInPlace()
    {
        ChatFixture f;
        f.hasKey = false;
        auto vm = f.make();
        vm->composer()->setInputText(QStringLiteral("Look"));
        vm->send();
        vm->runs()->handleEvent(
            AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("a"), QStringLiteral("{}")));
        // Attached after the call's row was added, so the spies count only what the result does.
        // One change and no insertion mean that a view keeps its row, and with it its place and
        // state.
        QSignalSpy changed(vm->rows(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(vm->rows(), &QAbstractItemModel::rowsInserted);
        vm->runs()->handleEvent(
            AgentEvent::toolResult(QStringLiteral("grep"), QStringLiteral("a"), QStringLiteral("3 hits"), false));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(inserted.size(), 0);
        // Row 0 is the question, row 1 the call.
        const QModelIndex row = vm->rows()->index(1);
        QCOMPARE(row.data(ChatRowModel::ResultRole).toString(), QStringLiteral("3 hits"));
        QCOMPARE(row.data(ChatRowModel::IsDoneRole).toBool(), true);
        QCOMPARE(row.data(ChatRowModel::KindRole).toString(), QStringLiteral("toolActivity"));
    }

    // The banner stays its full time after the latest done, whatever an earlier done scheduled.
    // Time itself is what is tested here, so the waits are real (with wide margins).
    void doneBannerStaysAfterTheLatestDone()
    {
        ChatFixture f;
        f.hasKey = false;
        auto vm = f.make();
        vm->composer()->setInputText(QStringLiteral("Look"));
        vm->send();
        // Set before the first done, so that both banners are timed at this scale.
        Delay::setScale(0.2); // the banner: 1.2 s
        vm->runs()->handleEvent(AgentEvent::done({}));
        QTest::qWait(700);
        vm->runs()->handleEvent(AgentEvent::done({}));
        // The first done's time would end at 1200 ms. The second comes at 700 ms and lasts until
        // 1900 ms, so at about 1400 ms the banner is still up only if the earlier timer did not
        // take it down.
        QTest::qWait(700); // past the first done's time, within the second's
        // Read now but checked last: a failed QVERIFY returns at once and would skip the line that
        // restores the scale.
        const bool stillShown = vm->runs()->taskJustCompleted();
        QVERIFY(waitUntil([&] { return !vm->runs()->taskJustCompleted(); }));
        Delay::setScale(0.001);
        QVERIFY(stillShown);
    }
};

// The tests need an event loop but no windows, so a QCoreApplication is enough. The moc file has
// to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestChatRunController)
#include "tst_ChatRunController.moc"
