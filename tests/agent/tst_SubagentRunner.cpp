/*
 * Runs a sub-agent against a scripted model and scripted tools, and checks its answer, its status
 * and the requests it sends. Each scripted reply serves one model request; when a reply stops for
 * tool uses, their results travel with the next request, until a turn ends without them or the
 * step limit is reached. Most tests go through runSubagent, which waits for the end of the run,
 * while the cancellation test drives the coroutine itself. The autonomy level and the tool
 * switches come from UserSettings, so each test sets up a TestEnvironment before it touches them.
 */
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "agent/SubagentRunner.h"
#include "core/UserSettings.h"
#include "support/ScriptedProvider.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Takes the name before the id, the other way round from ToolUseBlock, so the arguments must not
// be passed on in the same order.
ToolUseBlock use(const QString &name, const QString &id, const QString &input = QStringLiteral("{}"))
{
    return ToolUseBlock {id, name, input};
}

// The tool results the sub-agent's model received with request `index`.
QList<ToolResultBlock> resultsSentWith(const ScriptedProvider &provider, int index)
{
    QList<ToolResultBlock> results;
    // The results of one turn share a single Tool message at the end of the next request, so index
    // 1 gives the results for the first reply. A request that ends otherwise gives an empty list.
    const Message &last = provider.requests().at(index).messages.last();
    if (last.role != MessageRole::Tool)
        return results;
    for (const ContentBlock &block : last.content) {
        if (const auto *result = std::get_if<ToolResultBlock>(&block))
            results.append(*result);
    }
    return results;
}

struct Run {
    QString text;
    SubagentRunner::SubagentStatus status;
};

// Uses a new runner for each call, so no status carries over from an earlier run.
Run runSubagent(ModelProviderPtr provider, QList<ToolPtr> tools, int stepLimit, bool unattended = false,
    std::optional<QString> systemPrompt = std::nullopt)
{
    SubagentRunner runner(unattended);
    Run run;
    run.text = runTask(runner.run(
        QStringLiteral("Count the TODOs"), tools, provider, QStringLiteral("small-model"), systemPrompt, stepLimit));
    // Read after runTask has returned, so it is the final status and not one from the middle of
    // the run.
    run.status = runner.status();
    return run;
}

// The numbers match the rows of callsTheParentWouldHold_data: 1 is smart, 2 fullAuto and 3 yolo.
// Without this call the setting is absent and askAlways applies.
void setLevel(int level)
{
    UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), level);
}

} // namespace

class TestSubagentRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test function and data row, even a failed one, so the
    // shortened delays of callsGoThroughTheExecutor do not leak into other tests.
    void cleanup() { Delay::setScale(1.0); }

    void textOnlyAnswerIsTheResult()
    {
        TestEnvironment env;
        auto provider = std::make_shared<ScriptedProvider>(QList {ScriptedReply::text(QStringLiteral("There are 3."))});
        auto grep = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("x"));
        // Serves only to show the state before a run; runSubagent makes its own runner.
        SubagentRunner runner;
        QCOMPARE(runner.status().state, SubagentRunner::State::Pending);
        const Run run = runSubagent(provider, {grep}, 7);

        QCOMPARE(run.text, QStringLiteral("There are 3."));
        QCOMPARE(run.status, (SubagentRunner::SubagentStatus {SubagentRunner::State::Done, "There are 3."}));
        QCOMPARE(provider->requestCount(), 1);
        const ScriptedRequest request = provider->requests().first();
        // The default prompt states the step limit, here the 7 passed above. A prompt given by the
        // caller replaces it, as the next test shows.
        QCOMPARE(request.systemPrompt,
            QStringLiteral(
                "You are a sub-agent. Complete the assigned task concisely and efficiently.\nYou have up to 7 "
                "tool-use steps. Focus on the task and return results.\nDo not ask for clarification "
                "\u2014 infer intent and act."));
        QCOMPARE(request.model, QStringLiteral("small-model"));
        QCOMPARE(request.maxTokens, 4096);
        QCOMPARE(request.toolNames(), QStringList {QStringLiteral("grep")});
        QCOMPARE(request.messages.size(), 1);
        QCOMPARE(request.messages.first().role, MessageRole::User);
        QCOMPARE(request.messages.first().textContent(), QStringLiteral("Count the TODOs"));
    }

    // Text in one turn, then only tool uses until the limit: the text of the last turn with text.
    void resultIsTheLastTextUpToTheStepLimit()
    {
        TestEnvironment env;
        // At fullAuto no call is held for approval, so the scripted grep really runs.
        setLevel(2);
        // Four replies for a limit of 3: the last one must stay unused.
        auto provider = std::make_shared<ScriptedProvider>(QList {
            ScriptedReply::toolUses({use("grep", "a")}, QStringLiteral("Searching first.")),
            ScriptedReply::toolUses({use("grep", "b")}, QStringLiteral("Found 2 so far.")),
            ScriptedReply::toolUse(QStringLiteral("grep"), QStringLiteral("{}"), QStringLiteral("c")),
            ScriptedReply::toolUse(QStringLiteral("grep"), QStringLiteral("{}"), QStringLiteral("d")),
        });
        auto grep = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("TODO: one"));
        const Run run = runSubagent(provider, {grep}, 3, false, QStringLiteral("Custom prompt"));

        // The third turn has no text, so the text of the second remains the result.
        QCOMPARE(run.text, QStringLiteral("Found 2 so far."));
        QCOMPARE(provider->requestCount(), 3);
        // The tool uses of the last permitted turn still run, although no further request carries
        // their results to the model.
        QCOMPARE(grep->callCount(), 3);
        QCOMPARE(provider->requests().first().systemPrompt, QStringLiteral("Custom prompt"));
        // Assistant turns and tool results build up the sub-agent's own conversation.
        const QList<Message> third = provider->requests().at(2).messages;
        // The task comes first, then two pairs of an assistant turn and its tool results: 1 + 2 +
        // 2.
        QCOMPARE(third.size(), 5);
        QCOMPARE(third.at(1).role, MessageRole::Assistant);
        QCOMPARE(third.at(1).content,
            (QList<ContentBlock> {TextBlock {"Searching first."}, ToolUseBlock {"a", "grep", "{}"}}));
        QCOMPARE(third.at(4).role, MessageRole::Tool);
        QCOMPARE(resultsSentWith(*provider, 1), (QList<ToolResultBlock> {{"a", "TODO: one", false}}));
    }

    void toolUsesWithAnotherStopReasonAreNotRun()
    {
        TestEnvironment env;
        setLevel(2);
        // The turn contains a tool use but stops at the token limit. The stop reason decides, so
        // the run ends here with the text received.
        auto provider = std::make_shared<ScriptedProvider>(
            QList {ScriptedReply::of({ModelText {"Done."}, use("grep", "a"), ModelDone {StopReason::MaxTokens, {}}})});
        auto grep = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("x"));
        QCOMPARE(runSubagent(provider, {grep}, 5).text, QStringLiteral("Done."));
        QCOMPARE(grep->callCount(), 0);
    }

    // The script is empty as well, so a request would have no reply to use. The run still counts
    // as Done, with an empty result.
    void stepLimitZeroMakesNoRequest()
    {
        TestEnvironment env;
        auto provider = std::make_shared<ScriptedProvider>();
        const Run run = runSubagent(provider, {}, 0);
        QCOMPARE(run.text, QString());
        QCOMPARE(run.status.state, SubagentRunner::State::Done);
        QCOMPARE(provider->requestCount(), 0);
    }

    // The result and the status differ on purpose: earlier text is still returned after a failure,
    // and only without it does the error message take its place.
    void streamingFailure_data()
    {
        QTest::addColumn<bool>("earlierText");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first turn") << false << QStringLiteral("Sub-agent streaming error: Overloaded");
        QTest::newRow("after a turn with text") << true << QStringLiteral("Looking.");
    }

    void streamingFailure()
    {
        QFETCH(bool, earlierText);
        QFETCH(QString, expected);
        TestEnvironment env;
        setLevel(2);
        auto provider = std::make_shared<ScriptedProvider>();
        if (earlierText)
            provider->enqueue(ScriptedReply::toolUses({use("grep", "a")}, QStringLiteral("Looking.")));
        // The failing reply delivers a tool use before the error, to show that a broken turn is
        // dropped as a whole.
        provider->enqueue(ScriptedReply::failing(QStringLiteral("Overloaded"), {use("grep", "b")}));
        auto grep = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("x"));

        const Run run = runSubagent(provider, {grep}, 5);
        QCOMPARE(run.text, expected);
        // The status is Error with the message in both rows, so a caller can tell a failed run
        // from a finished one even if it gets text.
        QCOMPARE(run.status,
            (SubagentRunner::SubagentStatus {SubagentRunner::State::Error, "Sub-agent streaming error: Overloaded"}));
        // The tool use of the failed turn is not run.
        QCOMPARE(grep->callCount(), earlierText ? 1 : 0);
        DiagnosticLogger::flush();
        const QStringList errors = DiagnosticLogger::recentErrors(5);
        QCOMPARE(errors.size(), 1);
        QVERIFY(
            errors.first().contains(QStringLiteral("[ERROR] [SubagentRunner] Sub-agent streaming error: Overloaded")));
    }

    // What the parent run would hold for approval is refused; the rest runs. An unattended
    // parent, or one at fullAuto or yolo, never holds a call.
    void callsTheParentWouldHold_data()
    {
        QTest::addColumn<QVariant>("level"); // invalid: no setting (askAlways)
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<QString>("outcomes"); // per call: R ran, H held

        // The letters follow the order of `uses`: file_read, ls, rm, file_write. Without a setting
        // even the plain read is held.
        QTest::newRow("askAlways") << QVariant() << false << QStringLiteral("HHHH");
        // One tool can go both ways at this level: shell_command runs for ls and is held for rm,
        // so the decision depends on the input too.
        QTest::newRow("smart") << QVariant(1) << false << QStringLiteral("RRHH");
        QTest::newRow("fullAuto") << QVariant(2) << false << QStringLiteral("RRRR");
        QTest::newRow("yolo") << QVariant(3) << false << QStringLiteral("RRRR");
        QTest::newRow("unattended at askAlways") << QVariant() << true << QStringLiteral("RRRR");
        QTest::newRow("unattended at smart") << QVariant(1) << true << QStringLiteral("RRRR");
    }

    void callsTheParentWouldHold()
    {
        QFETCH(QVariant, level);
        QFETCH(bool, unattended);
        QFETCH(QString, outcomes);
        TestEnvironment env;
        // An invalid variant means that nothing is written, which is how the askAlways rows leave
        // the setting absent.
        if (level.isValid())
            setLevel(level.toInt());

        const QList<ToolUseBlock> uses {use("file_read", "1", "{\"path\":\"/tmp/a\"}"),
            use("shell_command", "2", "{\"command\":\"ls -la\"}"),
            use("shell_command", "3", "{\"command\":\"rm -rf /tmp/x\"}"),
            use("file_write", "4", "{\"path\":\"/tmp/b\",\"content\":\"x\"}")};
        // The second reply has to be reached in every row: held calls do not end the run, they go
        // back to the model as error results.
        auto provider = std::make_shared<ScriptedProvider>(
            QList {ScriptedReply::toolUses(uses), ScriptedReply::text(QStringLiteral("Finished."))});
        auto fileRead = ScriptedTool::returning(QStringLiteral("file_read"), QStringLiteral("read"));
        auto shell = ScriptedTool::returning(QStringLiteral("shell_command"), QStringLiteral("ran"));
        auto fileWrite = ScriptedTool::returning(QStringLiteral("file_write"), QStringLiteral("written"));
        const Run run = runSubagent(provider, {fileRead, shell, fileWrite}, 5, unattended);

        QCOMPARE(run.text, QStringLiteral("Finished."));
        QList<ToolResultBlock> expected;
        const QStringList texts {"read", "ran", "ran", "written"};
        // Every call gets exactly one result, in the order of the calls, whether it ran or was
        // held.
        for (int i = 0; i < uses.size(); ++i) {
            if (outcomes[i] == u'R')
                expected.append({uses[i].id, texts[i], false});
            else
                expected.append({uses[i].id, SubagentRunner::heldCallText(uses[i].name), true});
        }
        QCOMPARE(resultsSentWith(*provider, 1), expected);
        // A held call must not reach its tool, so the three counters together equal the number of
        // R letters.
        QCOMPARE(fileRead->callCount() + shell->callCount() + fileWrite->callCount(), int(outcomes.count(u'R')));
    }

    // The sub-agent's calls take the executor's road: switched-off tools are neither offered nor
    // run, unknown names get the registry's answer, and a tool that hangs meets the time-out.
    void callsGoThroughTheExecutor()
    {
        TestEnvironment env;
        setLevel(2);
        // Cuts a delay of 60 seconds to 60 ms, so the hanging tool times out quickly. The message
        // still speaks of 60 seconds.
        Delay::setScale(0.001);
        UserSettings::instance().setValue(QStringLiteral("tool_grep"), false);
        // Three ways to fail in one turn: grep is switched off, agent is not among the tools
        // passed in, and file_search waits until it is cancelled.
        auto provider = std::make_shared<ScriptedProvider>(QList {
            ScriptedReply::toolUses({use("grep", "1"), use("agent", "2"), use("file_search", "3")}),
            ScriptedReply::text(QStringLiteral("Gave up.")),
        });
        const Run run = runSubagent(provider,
            {ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("x")),
                ScriptedTool::waitingForCancel(QStringLiteral("file_search"))},
            5);

        QCOMPARE(run.text, QStringLiteral("Gave up."));
        // The model is offered file_search alone, yet its call to grep still gets an answer that
        // names the setting.
        QCOMPARE(provider->requests().first().toolNames(), QStringList {QStringLiteral("file_search")});
        QCOMPARE(resultsSentWith(*provider, 1),
            (QList<ToolResultBlock> {{"1", "Tool disabled in Settings: grep", true},
                {"2", "Tool not found: agent", true}, {"3", "Tool execution timed out after 60 seconds.", true}}));
    }

    // The run has to be interrupted midway, so it cannot go through runSubagent, which returns
    // only at the end.
    void cancellationStopsTheRun()
    {
        TestEnvironment env;
        auto provider = std::make_shared<ScriptedProvider>(QList {ScriptedReply::stalling({ModelText {"Partial"}})});
        SubagentRunner runner;
        CancellationToken cancel;
        std::optional<QString> result;
        // Everything comes in as a parameter because parameters live in the coroutine frame.
        // Captures would live in the temporary lambda, which is gone once this statement ends
        // while the coroutine is still suspended. The two references point to locals of the test,
        // which are declared before `task` and so outlive it.
        auto task = [](SubagentRunner &runner, ModelProviderPtr provider, CancellationToken cancel,
                        std::optional<QString> &out) -> QCoro::Task<void> {
            out = co_await runner.run(
                QStringLiteral("task"), {}, provider, QStringLiteral("m"), std::nullopt, 5, cancel);
        }(runner, provider, cancel, result);
        // Waits until the reply has stalled, so that the cancellation meets an open request and
        // not one yet to start.
        QVERIFY(waitUntil([&] { return provider->isStalled(); }));
        // The coroutine holds its own copy of the token, and cancelling this one reaches it.
        cancel.cancel();
        QVERIFY(waitUntil([&] { return result.has_value(); }));
        // The "Partial" text already received is not returned, since its turn never finished.
        QCOMPARE(*result, QString());
        QCOMPARE(runner.status().state, SubagentRunner::State::Error);
        QCOMPARE(provider->requestCount(), 1);
        DiagnosticLogger::flush();
        // Cancellation ends in the Error state like a streaming failure, but is not logged as an
        // error.
        QVERIFY(DiagnosticLogger::recentErrors(5).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSubagentRunner)
#include "tst_SubagentRunner.moc"
