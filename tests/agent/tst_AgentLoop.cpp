/*
 * Drives whole agent runs against scripted model replies and scripted tools, then checks them from
 * two sides: the events the run emitted, and the requests the provider received. A test creates
 * its environment first, then sets the autonomy level and other settings, queues replies or
 * installs a responder, starts the run and waits for its end before it reads anything. The level
 * changes the step limit, the mid-task checks, the planning and the confirmations, so expected
 * counts hold for the level of that test alone. Memory entries are written apart from the event
 * stream and have to be polled for.
 */
#include "agent/AgentLoop.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"
#include "persistence/MemoryStore.h"
#include "support/AgentRunFixture.h"
#include "support/ChildProcessTool.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// These texts are compared for equality with what the loop sends, so a change of wording in the
// loop needs the same change here.
const QString kMidTask = QString::fromUtf8(
    "[Mid-task check] Which step are you on? If stuck, try a different approach immediately \u2014 do not ask the "
    "user. If all steps are done, confirm completion with a brief summary.");
const QString kStall = QString::fromUtf8(
    "[System] The task is not complete yet. Do not present options or ask the user to decide \u2014 use your tools "
    "to continue working. What is the next concrete action you can take with your tools to make progress? Execute "
    "it now.");
// Starts with a blank line because the loop appends it to the system prompt instead of sending it
// as a message.
const QString kWrapUp = QString::fromUtf8(
    "\n\n[You have reached the maximum number of steps. Stop using tools. In 2\u20133 sentences, tell the user "
    "honestly: what you accomplished, where you got stuck, and what (if anything) they should try next.]");
const QString kStepLimitNote = QString::fromUtf8("Reached step limit \u2014 summarising");

// Levels as the tests use them: 0 askAlways, 1 smart, 2 fullAuto, 3 yolo. A test that does not
// call this runs at askAlways.
void setLevel(int level)
{
    UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), level);
}

// Recognises the wrap-up by its shape, no tools and a limit of 512 tokens. The planning request
// has the same shape, so this tells them apart only in runs that do not plan.
bool isWrapUp(const ScriptedRequest &request)
{
    return request.tools.isEmpty() && request.maxTokens == 512;
}

// Asks for `tool` at every step until `steps` step requests were made, then answers; the
// wrap-up request is answered with "Summary".
ScriptedProvider::Responder toolsFor(int steps, const QString &tool = QStringLiteral("file_read"))
{
    // The index counts requests from 0 and includes those answered from the queue: with one queued
    // reply, the first call made here has index 1.
    return [steps, tool](const ScriptedRequest &request, int index) {
        // Tested before the step count, since the wrap-up comes when the step limit is hit and the
        // index may still be below `steps`. Its usage of 100/100 is far above the 1/1 of a step,
        // so it would stand out if it were added to the run's totals.
        if (isWrapUp(request))
            return ScriptedReply::text(QStringLiteral("Summary"), {100, 100});
        if (index >= steps)
            return ScriptedReply::text(QStringLiteral("Finished"), {1, 1});
        return ScriptedReply::toolUse(tool, QStringLiteral("{}"), {}, {1, 1});
    };
}

// A tool whose calls fail where `failures` says true, in call order, and succeed otherwise.
std::shared_ptr<ScriptedTool> patternTool(const QString &name, QList<bool> failures)
{
    // The counter is on the heap because the lambda is not mutable and may be copied; copies then
    // share one count of calls.
    auto call = std::make_shared<int>(0);
    return std::make_shared<ScriptedTool>(
        name, [call, failures](QJsonObject, CancellationToken) -> QCoro::Task<QString> {
            const int n = (*call)++;
            // Calls past the end of the list succeed. Messages count from 1, so the call with n =
            // 0 reports "failure 1" or "success 1".
            if (n < failures.size() && failures[n])
                throw ToolError::executionFailed(QStringLiteral("failure %1").arg(n + 1));
            co_return QStringLiteral("success %1").arg(n + 1);
        });
}

QStringList noteTexts(const EventCollector &events)
{
    return events.texts(AgentEvent::Kind::ReflectionNote);
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the slot
// of the same name, which then runs once per row.
class TestAgentLoop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test and every data row, also when a check failed and returned early, so a
    // shortened delay cannot leak into the next test.
    void cleanup() { Delay::setScale(1.0); }

    // Follows one run through three requests: a reply with text and two calls, a reply with one
    // call, and a final answer in two pieces. It fixes the order of events, the messages built
    // from each reply and the token totals.
    void stepCycleAcrossSeveralToolRounds()
    {
        TestEnvironment env;
        setLevel(3);
        auto grep = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("main.cpp:3: error"));
        auto read = ScriptedTool::returning(QStringLiteral("file_read"), QStringLiteral("int main() {}"));
        ScriptedReply first = ScriptedReply::toolUses(
            {ToolUseBlock {"g1", "grep", R"({"pattern":"error"})"}, ToolUseBlock {"r1", "file_read", "{}"}},
            QStringLiteral("Let me look."), {100, 20});
        ScriptedReply last
            = ScriptedReply::of({ModelText {"All "}, ModelText {"done."}, ModelDone {StopReason::EndTurn, {300, 40}}});
        AgentRunFixture run({grep, read}, {first, ScriptedReply::toolUse("file_read", "{}", "r2", {200, 30}), last});
        EventCollector &events = run.start();
        QVERIFY(events.waitForEnd());

        // Both calls of the first reply are announced before either result arrives, and results
        // keep the order of the calls. The totals are sums over the three replies: 100 + 200 + 300
        // = 600 in, 20 + 30 + 40 = 90 out.
        QCOMPARE(events.trace(),
            (QStringList {"text:Let me look.", "call:grep", "call:file_read", "result:grep", "result:file_read",
                "call:file_read", "result:file_read", "text:All ", "text:done.", "done:600/90"}));
        QCOMPARE(grep->calls().first().value("pattern").toString(), QStringLiteral("error"));

        const QList<ScriptedRequest> requests = run.provider->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].systemPrompt, std::optional<QString>(QStringLiteral("You are Kestrune.")));
        QCOMPARE(requests[0].model, QStringLiteral("test-model"));
        QCOMPARE(requests[0].toolNames(), (QStringList {"grep", "file_read"}));

        // The second request holds the user's message, the assistant's reply with its text and
        // both calls in order, and one tool message that carries both results.
        const QList<Message> &sent = requests[1].messages;
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[1].role, MessageRole::Assistant);
        QCOMPARE(sent[1].content,
            (QList<ContentBlock> {TextBlock {"Let me look."}, ToolUseBlock {"g1", "grep", R"({"pattern":"error"})"},
                ToolUseBlock {"r1", "file_read", "{}"}}));
        // An assistant message stores the input and output tokens of its own reply together: 100 +
        // 20.
        QCOMPARE(sent[1].tokenCount, std::optional<qint64>(120));
        QCOMPARE(sent[2].role, MessageRole::Tool);
        QCOMPARE(sent[2].content,
            (QList<ContentBlock> {
                ToolResultBlock {"g1", "main.cpp:3: error", false}, ToolResultBlock {"r1", "int main() {}", false}}));
        for (const Message &message : sent)
            QCOMPARE(message.sessionId, run.sessionId);
        // The second round adds one assistant and one tool message, 3 + 2 = 5, and that tool
        // message has a single result. A note slipped in by the loop would break the count.
        QCOMPARE(requests[2].messages.size(), 5);
        QCOMPARE(requests[2].messages.last().content.size(), 1);

        // The reflexion may be stored after the end event, so the test polls for it instead of
        // reading at once.
        QVERIFY(waitUntil([] { return MemoryStore::loadAll().size() == 1; }));
        QVERIFY(MemoryStore::loadAll().first().content.endsWith(QStringLiteral("OUTCOME: completed")));
    }

    // Every tool call runs under the 60-second time-out; the loser of the race is killed.
    void toolCallsRunUnderTheSixtySecondTimeout()
    {
        TestEnvironment env;
        setLevel(3);
        // Shortens the 60 seconds to 0.12 s of real time; the message checked below still names
        // the unscaled 60 seconds.
        Delay::setScale(0.002);
        auto sleeper = std::make_shared<ChildProcessTool>();
        AgentRunFixture run({sleeper}, {ScriptedReply::toolUse(sleeper->name()), ScriptedReply::text("Gave up.")});
        EventCollector &events = run.start();
        QVERIFY(events.waitForEnd());
        const AgentEvent result = events.ofKind(AgentEvent::Kind::ToolResult).first();
        QCOMPARE(result.content, QStringLiteral("Tool execution timed out after 60 seconds."));
        QVERIFY(result.isError);
        // Polled because the child processes may take a moment to disappear after the time-out has
        // been reported.
        QVERIFY2(waitUntil([&] { return sleeper->allGone(); }), "a child process outlived its time-out");
    }

    // Tool calls are only run when the reply's stop reason asks for them.
    void toolCallsOfAFinalAnswerDoNotRun()
    {
        TestEnvironment env;
        setLevel(3);
        auto grep = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("x"));
        AgentRunFixture run({grep},
            {ScriptedReply::of({ModelText {"I would grep."}, ToolUseBlock {"g1", "grep", "{}"},
                ModelDone {StopReason::EndTurn, {5, 6}}})});
        EventCollector &events = run.start();
        QVERIFY(events.waitForEnd());
        // The call is announced as it comes out of the stream, before the stop reason is known.
        // That is why a call event appears here with no result event after it.
        QCOMPARE(events.trace(), (QStringList {"text:I would grep.", "call:grep", "done:5/6"}));
        QCOMPARE(grep->callCount(), 0);
        QCOMPARE(run.provider->requestCount(), 1);
    }

    // A stream that ends without a done item counts as a final answer with zero usage: no error,
    // no retry and no further request. In the third row the call is announced but gets no result.
    void replyWithoutDoneOrContent_data()
    {
        QTest::addColumn<QList<ModelResponse>>("items");
        QTest::addColumn<QStringList>("trace");
        QTest::newRow("empty") << QList<ModelResponse> {} << QStringList {"done:0/0"};
        QTest::newRow("text without done")
            << QList<ModelResponse> {ModelText {"hi"}} << QStringList {"text:hi", "done:0/0"};
        QTest::newRow("tool use without done")
            << QList<ModelResponse> {ToolUseBlock {"g1", "grep", "{}"}} << QStringList {"call:grep", "done:0/0"};
    }
    void replyWithoutDoneOrContent()
    {
        QFETCH(QList<ModelResponse>, items);
        QFETCH(QStringList, trace);
        TestEnvironment env;
        AgentRunFixture run({}, {ScriptedReply::of(items)});
        EventCollector &events = run.start();
        QVERIFY(events.waitForEnd());
        QCOMPARE(events.trace(), trace);
        QCOMPARE(run.provider->requestCount(), 1);
    }

    // The output limit is 4096 tokens for the first five requests and 8192 from the sixth on. A
    // max_tokens stop raises it earlier, from the request right after that reply.
    void outputTokenLimits_data()
    {
        QTest::addColumn<bool>("maxTokensFirst");
        QTest::addColumn<QList<int>>("limits");
        QTest::newRow("no max_tokens reply") << false << QList<int> {4096, 4096, 4096, 4096, 4096, 8192, 8192};
        QTest::newRow("max_tokens in step 0") << true << QList<int> {4096, 8192, 8192, 8192, 8192, 8192, 8192};
    }
    void outputTokenLimits()
    {
        QFETCH(bool, maxTokensFirst);
        QFETCH(QList<int>, limits);
        TestEnvironment env;
        setLevel(3);
        AgentRunFixture run({ScriptedTool::returning("file_read", "x")});
        // The second done replaces the first as the stop reason, so the tool runs and the run goes
        // on. Without it the run would stop here and no later request would show the raised limit.
        if (maxTokensFirst) {
            // A max_tokens reply that a later done turns into a tool request still raises the limit.
            run.provider->enqueue(ScriptedReply::of({ToolUseBlock {"r0", "file_read", "{}"},
                ModelDone {StopReason::MaxTokens, {}}, ModelDone {StopReason::ToolUse, {}}}));
        }
        // Seven limits need seven requests. The last one has index 6 and gets the final answer,
        // whether or not a queued reply took index 0.
        run.provider->setResponder(toolsFor(int(limits.size()) - 1));
        QVERIFY(run.start().waitForEnd());
        QList<int> seen;
        for (const ScriptedRequest &request : run.provider->requests())
            seen.append(request.maxTokens);
        QCOMPARE(seen, limits);
    }

    // At the step limit: the note, a wrap-up request without tools, its text, then done with
    // the totals of the steps; the reflexion records that the limit was hit.
    void stepLimitWrapUp()
    {
        TestEnvironment env; // askAlways
        AgentRunFixture run({ScriptedTool::returning("file_read", "x")});
        // A thousand tool steps are out of reach, so the run can end only at its step limit.
        run.provider->setResponder(toolsFor(1000));
        EventCollector &events = run.start(QStringLiteral("Refactor the parser"), true);
        QVERIFY(events.waitForEnd());

        const QList<ScriptedRequest> requests = run.provider->requests();
        // Ten steps at askAlways, plus the wrap-up request.
        QCOMPARE(requests.size(), 11);
        const ScriptedRequest &wrapUp = requests.last();
        QVERIFY(isWrapUp(wrapUp));
        QCOMPARE(wrapUp.systemPrompt, std::optional<QString>(QStringLiteral("You are Kestrune.") + kWrapUp));
        // The two extra messages are the tenth step's assistant reply and its tool results. The
        // step-limit note goes to the events alone, and the wrap-up instruction sits in the system
        // prompt.
        QCOMPARE(wrapUp.messages.size(), requests[9].messages.size() + 2);
        // The totals are ten steps of 1/1; the wrap-up's own 100/100 is left out.
        QCOMPARE(events.trace().mid(events.trace().size() - 3),
            (QStringList {"note:" + kStepLimitNote, "text:Summary", "done:10/10"}));
        QCOMPARE(noteTexts(events), QStringList {kStepLimitNote});

        QList<int> midTask;
        for (int i = 0; i < 10; ++i) {
            if (requests[i].lastText() == kMidTask)
                midTask.append(i + 1);
        }
        // At askAlways every third request ends with the check. Request n is at index n - 1, hence
        // the i + 1 above.
        QCOMPARE(midTask, (QList<int> {3, 6, 9}));

        QVERIFY(waitUntil([] { return MemoryStore::loadAll().size() == 1; }));
        QVERIFY(MemoryStore::loadAll().first().content.endsWith(QStringLiteral("OUTCOME: hit_step_limit")));
    }

    // A failed wrap-up costs the user nothing but the summary: the run still ends with its note
    // and a done event, and the failure goes to the log as a warning instead of becoming an error
    // event.
    void stepLimitWrapUpThatFails()
    {
        TestEnvironment env;
        AgentRunFixture run({ScriptedTool::returning("file_read", "x")});
        run.provider->setResponder([](const ScriptedRequest &request, int) {
            if (isWrapUp(request))
                return ScriptedReply::failing(QStringLiteral("HTTP 500: overloaded"));
            return ScriptedReply::toolUse(QStringLiteral("file_read"), QStringLiteral("{}"), {}, {2, 3});
        });
        EventCollector &events = run.start(QStringLiteral("Refactor the parser"), true);
        QVERIFY(events.waitForEnd());
        QCOMPARE(events.count(AgentEvent::Kind::Error), 0);
        // No text stands between the note and the done event. The totals are ten steps of 2/3,
        // which gives 20/30.
        QCOMPARE(events.trace().mid(events.trace().size() - 2), (QStringList {"note:" + kStepLimitNote, "done:20/30"}));
        // Flushed first so that the warning has reached the log before the recent lines are read.
        DiagnosticLogger::flush();
        QVERIFY(DiagnosticLogger::recentLines(5).join(u'\n').contains(
            QStringLiteral("[WARN] [AgentRuntime] Wrap-up summary failed: HTTP 500: overloaded")));
    }

    // The spacing of the checks depends on the level: every fourth request at smart, every sixth
    // at fullAuto, none at yolo. In the fullAuto row the thirteen tool steps and the answer make
    // fourteen requests, so 6 and 12 are the only multiples of six.
    void midTaskChecks_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QList<int>>("before"); // step numbers, counting from 1
        QTest::newRow("smart") << 1 << 30 << QList<int> {4, 8, 12, 16, 20};
        QTest::newRow("fullAuto") << 2 << 13 << QList<int> {6, 12};
        QTest::newRow("yolo") << 3 << 25 << QList<int> {};
    }
    void midTaskChecks()
    {
        QFETCH(int, level);
        QFETCH(int, steps);
        QFETCH(QList<int>, before);
        TestEnvironment env;
        setLevel(level);
        AgentRunFixture run({ScriptedTool::returning("file_read", "x")});
        run.provider->setResponder(toolsFor(steps));
        QVERIFY(run.start().waitForEnd());
        QList<int> seen;
        const QList<ScriptedRequest> requests = run.provider->requests();
        for (int i = 0; i < requests.size(); ++i) {
            // Looks at the last message only, so a check that is still in the history of a later
            // request is not counted again.
            if (requests[i].lastText() == kMidTask)
                seen.append(i + 1);
        }
        QCOMPARE(seen, before);
    }

    // At askAlways a run has ten steps. A stall in step 8 leaves steps 9 and 10, so it is nudged;
    // the stall that follows in step 9 leaves only step 10 and ends the run. A stall in the very
    // first step is taken as the answer, since no tool work came before it.
    void stallNudges_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<int>("toolSteps");
        QTest::addColumn<int>("nudges");
        QTest::newRow("smart after three tool steps") << 1 << false << 3 << 2;
        QTest::newRow("first step, nothing continued") << 1 << false << 0 << 0;
        QTest::newRow("askAlways, eighth step") << 0 << true << 7 << 1;
        QTest::newRow("askAlways, ninth step is past the threshold") << 0 << true << 8 << 0;
    }
    // A reply that asks the user instead of acting is nudged at most twice, and only while at
    // least two more steps fit.
    void stallNudges()
    {
        QFETCH(int, level);
        QFETCH(bool, unattended);
        QFETCH(int, toolSteps);
        QFETCH(int, nudges);
        TestEnvironment env;
        setLevel(level);
        AgentRunFixture run({ScriptedTool::returning("file_read", "x")});
        run.provider->setResponder([toolSteps](const ScriptedRequest &, int index) {
            if (index < toolSteps)
                return ScriptedReply::toolUse(QStringLiteral("file_read"));
            // The odd capitals make the row pass only if the loop looks for such phrases without
            // regard to case.
            return ScriptedReply::text(QStringLiteral("I found it. Would You Like Me To fix it?"));
        });
        EventCollector &events = run.start(QStringLiteral("Fix the bug"), unattended);
        QVERIFY(events.waitForEnd());

        QStringList expected;
        for (int n = 1; n <= nudges; ++n)
            expected.append(QString::fromUtf8("\U0001F504 Nudging agent to continue (stall %1/2)").arg(n));
        QCOMPARE(noteTexts(events), expected);
        const QList<ScriptedRequest> requests = run.provider->requests();
        // The tool steps, the first stalling reply, and one more request per nudge. The first row
        // gives 3 + 1 + 2 = 6: the third stalling reply in a row is accepted as the answer.
        QCOMPARE(requests.size(), toolSteps + 1 + nudges);
        // The request after nudge n holds n stall messages, so earlier nudges stay in the
        // conversation instead of being replaced.
        for (int n = 1; n <= nudges; ++n) {
            int stalls = 0;
            for (const Message &message : requests[toolSteps + n].messages)
                stalls += message.textContent() == kStall ? 1 : 0;
            QCOMPARE(stalls, n);
        }
    }

    // Retries depend on the error's text. Rate limits get five, network errors two, and an error
    // with no known marker none, so a run that fails throughout makes one request more than its
    // retries.
    void retries_data()
    {
        QTest::addColumn<QStringList>("failures"); // one request each; the next request answers "ok"
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QString>("error");

        const QString rate = QStringLiteral("HTTP 429: {\"type\":\"rate_limit_error\"}");
        const QString net = QStringLiteral("The request timed out.");
        // Successive arg calls fill the lowest marker left: the cause, the seconds, the attempt
        // and then the maximum.
        const QString retry = QString::fromUtf8("\U0001F504 %1 \u2014 retrying in %2s (attempt %3/%4)");
        QStringList rateNotes;
        // The wait grows by 30 seconds per attempt and stays at 120 from the fourth on. Network
        // errors wait 2 and then 4 seconds.
        const QList<int> waits {30, 60, 90, 120, 120};
        for (int n = 1; n <= 5; ++n)
            rateNotes.append(retry.arg("API limit").arg(waits[n - 1]).arg(n).arg(5));
        QTest::newRow("rate limit every time") << QStringList(6, rate) << rateNotes << rate;
        QTest::newRow("network error every time") << QStringList(3, net)
                                                  << QStringList {retry.arg("Network error").arg(2).arg(1).arg(2),
                                                         retry.arg("Network error").arg(4).arg(2).arg(2)}
                                                  << net;
        // Attempts are counted together whatever their cause. The two rate-limit retries already
        // use up the two that a network error allows, so the third failure ends the run without a
        // note.
        QTest::newRow("network error after two rate-limit retries")
            << QStringList {rate, rate, QStringLiteral("Could not connect to the server.")} << rateNotes.mid(0, 2)
            << QStringLiteral("Could not connect to the server.");
        QTest::newRow("no marker") << QStringList {QStringLiteral("HTTP 401: invalid x-api-key")} << QStringList()
                                   << QStringLiteral("HTTP 401: invalid x-api-key");
        QTest::newRow("rate limit, then an answer") << QStringList {rate} << rateNotes.mid(0, 1) << QString();
    }
    void retries()
    {
        QFETCH(QStringList, failures);
        QFETCH(QStringList, notes);
        QFETCH(QString, error);
        TestEnvironment env;
        setLevel(1);
        // The longest row waits 30 + 60 + 90 + 120 + 120 = 420 seconds in all; at this scale that
        // is 42 ms.
        Delay::setScale(0.0001);
        AgentRunFixture run;
        // Each failing reply streams some text before it breaks off, to show what becomes of
        // partial output.
        for (const QString &failure : failures)
            run.provider->enqueue(ScriptedReply::failing(failure, {ModelText {QStringLiteral("lost ")}}));
        // Reached only when the failures leave a retry to spare; in the rows that end with an
        // error this reply stays in the queue.
        run.provider->enqueue(ScriptedReply::text(QStringLiteral("ok"), {7, 8}));
        EventCollector &events = run.start();
        QVERIFY(events.waitForEnd());

        QCOMPARE(noteTexts(events), notes);
        // Only the end of the trace is compared, because the retry notes and the text of the
        // failed requests come before it. A run that gives up reports its error and then a done
        // event with zero totals.
        QStringList tail {"done:0/0"};
        if (error.isEmpty())
            tail = QStringList {"text:ok", "done:7/8"};
        else
            tail.prepend("error:" + error);
        QCOMPARE(events.trace().mid(events.trace().size() - tail.size()), tail);
        const QList<ScriptedRequest> requests = run.provider->requests();
        QCOMPARE(requests.size(), error.isEmpty() ? failures.size() + 1 : failures.size());
        // The text of a failed request never enters the working messages.
        if (requests.size() > 1)
            QCOMPARE(requests[1].messages.size(), requests[0].messages.size());
        // Every failed request is logged as an error, including those that were retried.
        DiagnosticLogger::flush();
        QCOMPARE(
            DiagnosticLogger::recentErrors(20).filter(QStringLiteral("Streaming error: ")).size(), failures.size());
    }

    // Two counts meet here: errors in a row across all tools, which lead to a recovery message,
    // and failures of a single tool, which lead to a cooldown. Both come due at three. The
    // recovery message names all alternatives of a tool, the cooldown just the first: for
    // web_fetch "browser or shell_command (curl)" against "browser".
    void recoveryAndCooldown_data()
    {
        QTest::addColumn<QList<QStringList>>("steps"); // tool names per step; every call fails
        QTest::addColumn<int>("noteBefore"); // the request that carries the notes
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QStringList>("events");

        const QString tail
            = QStringLiteral(" Do NOT give up or ask the user what to do. Switch strategy and keep going.");
        const QString dash = QString::fromUtf8(" \u2014 ");
        const QString warn = QString::fromUtf8("\u26A0\uFE0F Recovery: ");
        // The failures add up across steps, two in the first and one in the second, so the notes
        // come with the third request, which has index 2.
        QTest::newRow("three failures over two steps")
            << QList<QStringList> {{"web_fetch", "web_fetch"}, {"web_fetch"}} << 2
            << QStringList {"[Recovery] 3 consecutive errors on web_fetch. Try browser or shell_command (curl) instead "
                            "of web_fetch."
                       + tail,
                   "[Tool cooldown] Stop using web_fetch" + dash + "it has failed 3+ times. Switch to: browser."}
            << QStringList {warn + "3 failures on web_fetch" + dash + "switching approach"};
        QTest::newRow("tool without alternatives")
            << QList<QStringList> {{"shell_command", "shell_command", "shell_command"}} << 1
            << QStringList {"[Recovery] 3 consecutive errors on shell_command. Try a completely different approach."
                       + tail,
                   "[Tool cooldown] Stop using shell_command" + dash
                       + "it has failed 3+ times. Use a different approach entirely."}
            << QStringList {warn + "3 failures on shell_command" + dash + "switching approach"};
        // Six errors in a row, three for each tool. The notes are made after the whole step, so
        // there is one recovery message counting 6 and one cooldown naming both tools, not a
        // message at the third error.
        QTest::newRow("two cooled tools")
            << QList<QStringList> {{"web_fetch", "web_search", "web_fetch", "web_search", "web_fetch", "web_search"}}
            << 1
            << QStringList {"[Recovery] 6 consecutive errors on web_fetch, web_search. Try browser or shell_command "
                            "(curl) instead of web_fetch. Try web_fetch (direct URL) or browser instead of web_search."
                       + tail,
                   "[Tool cooldown] Stop using web_fetch, web_search" + dash
                       + "it has failed 3+ times. Switch to: browser, web_fetch (direct URL)."}
            << QStringList {warn + "6 failures on web_fetch, web_search" + dash + "switching approach"};
    }
    void recoveryAndCooldown()
    {
        QFETCH(QList<QStringList>, steps);
        QFETCH(int, noteBefore);
        QFETCH(QStringList, notes);
        QFETCH(QStringList, events);
        TestEnvironment env;
        setLevel(3);
        QList<ToolPtr> tools;
        for (const char *name : {"web_fetch", "web_search", "shell_command"})
            tools.append(ScriptedTool::failing(name, QStringLiteral("unreachable")));
        AgentRunFixture run(tools);
        for (const QStringList &step : steps) {
            QList<ToolUseBlock> uses;
            // Every call gets its own id, since a tool result is matched to its call by id and the
            // same tool is called several times in one step.
            for (const QString &name : step)
                uses.append(ToolUseBlock {QUuid::createUuid().toString(), name, "{}"});
            run.provider->enqueue(ScriptedReply::toolUses(uses));
        }
        run.provider->enqueue(ScriptedReply::text(QStringLiteral("Gave up.")));
        EventCollector &collected = run.start();
        QVERIFY(collected.waitForEnd());

        const QList<ScriptedRequest> requests = run.provider->requests();
        QCOMPARE(requests.size(), steps.size() + 1);
        const QList<Message> &messages = requests[noteBefore].messages;
        QStringList appended;
        // The notes must be the last messages of the request, as user messages, with the recovery
        // before the cooldown.
        for (qsizetype i = messages.size() - notes.size(); i < messages.size(); ++i) {
            QCOMPARE(messages[i].role, MessageRole::User);
            appended.append(messages[i].textContent());
        }
        QCOMPARE(appended, notes);
        // The recovery alone is shown to the user as an event; the cooldown is told to the model
        // only.
        QCOMPARE(noteTexts(collected), events);
    }

    // A tool that fails three times with successes between is cooled down without a recovery
    // message, and its count starts again.
    void cooldownAfterFailuresWithSuccessesBetween()
    {
        TestEnvironment env;
        setLevel(3);
        auto grep = patternTool(QStringLiteral("grep"), {true, false, true, false, true, true, true});
        AgentRunFixture run({grep});
        // One grep call per request for indexes 0 to 6, then the answer at index 7. Request i is
        // therefore the first one to see the outcome of call i, counting calls from 1.
        run.provider->setResponder(toolsFor(7, QStringLiteral("grep")));
        EventCollector &events = run.start();
        QVERIFY(events.waitForEnd());

        const QString cooldown = QString::fromUtf8(
            "[Tool cooldown] Stop using grep \u2014 it has failed 3+ times. Switch to: shell_command (grep -r).");
        QList<int> cooled;
        const QList<ScriptedRequest> requests = run.provider->requests();
        for (int i = 0; i < requests.size(); ++i) {
            if (requests[i].lastText() == cooldown)
                cooled.append(i);
        }
        // The third failure is call 5. Calls 6 and 7 fail too: three in a row give a recovery
        // message, but no second cooldown, since the count started again after the first.
        QCOMPARE(cooled, QList<int> {5});
        QCOMPARE(noteTexts(events),
            QStringList {QString::fromUtf8("\u26A0\uFE0F Recovery: 3 failures on grep \u2014 switching approach")});
        // Calls 5, 6 and 7 form the row of three. The cooldown after call 5 resets that tool's own
        // failure count but not the row of errors, or the row would stand at two here.
        QCOMPARE(requests[7].messages.last().textContent(),
            QStringLiteral("[Recovery] 3 consecutive errors on grep. Try shell_command (grep -r) instead of grep. "
                           "Do NOT give up or ask the user what to do. Switch strategy and keep going."));
    }

    // A denied call between two failures neither breaks nor extends the row of errors.
    void deniedCallInsideARowOfErrors()
    {
        TestEnvironment env;
        // At smart, file_write waits for a confirmation while web_fetch runs at once, so the one
        // pending confirmation belongs to the write.
        setLevel(1);
        auto fetch = ScriptedTool::failing(QStringLiteral("web_fetch"), QStringLiteral("unreachable"));
        auto write = ScriptedTool::returning(QStringLiteral("file_write"), QStringLiteral("written"));
        AgentRunFixture run({fetch, write},
            {ScriptedReply::toolUses({ToolUseBlock {"f1", "web_fetch", "{}"}, ToolUseBlock {"w1", "file_write", "{}"},
                 ToolUseBlock {"f2", "web_fetch", "{}"}}),
                ScriptedReply::toolUse("web_fetch", "{}", "f3"), ScriptedReply::text("stopped")});
        EventCollector &events = run.start();
        // The run stands still until the confirmation is answered; denying before it is pending
        // would leave the run waiting.
        QVERIFY(waitUntil([&] { return run.runtime->hasPendingConfirmation(); }));
        run.runtime->denyConfirmation();
        QVERIFY(events.waitForEnd());

        const QList<ScriptedRequest> requests = run.provider->requests();
        QCOMPARE(requests.size(), 3);
        // After two failures and a denial the request still ends with the tool results. Had the
        // denial counted as an error, a recovery message would follow them here.
        QCOMPARE(requests[1].messages.last().role, MessageRole::Tool);
        // The third fetch failure completes the row, which shows that the denial did not break it.
        // The recovery is second to last because the cooldown for web_fetch comes after it.
        QVERIFY(requests[2]
                    .messages.at(requests[2].messages.size() - 2)
                    .textContent()
                    .startsWith(QStringLiteral("[Recovery] 3 consecutive errors on web_fetch.")));
        QCOMPARE(write->callCount(), 0);
    }

    // The reflexion describes the run it ends: the history before the user's message that
    // started it (another task's tools, a denied call) gives it no tool, error or lesson.
    void reflexionReadsOnlyItsRun()
    {
        TestEnvironment env;
        setLevel(3);
        AgentRunFixture run({ScriptedTool::returning(QStringLiteral("scheduled_task"), QStringLiteral("Scheduled"))},
            {ScriptedReply::toolUse("scheduled_task", "{}", "t1"), ScriptedReply::text("Done.")});
        const QUuid session = run.sessionId;
        // The last user message starts the run under test. Everything before it is bait: two tools
        // that must not show up under TOOLS, and a denied call marked as an error that must not be
        // counted under ERRORS.
        const QList<Message> history {
            Message::text(session, MessageRole::User, QStringLiteral("Save my notes and list the folder")),
            Message::make(session, MessageRole::Assistant,
                {ToolUseBlock {"w1", "file_write", "{}"}, ToolUseBlock {"s1", "shell_command", "{}"}}),
            Message::make(session, MessageRole::Tool,
                {ToolResultBlock {"w1", "written", false}, ToolResultBlock {"s1", "Denied by user", true}}),
            Message::text(session, MessageRole::Assistant, QStringLiteral("The listing was denied.")),
            Message::text(session, MessageRole::User, QStringLiteral("Check on things every minute please")),
        };
        // Started on the runtime directly, because the run needs this whole history instead of a
        // single user message. The fixture keeps the collector, as it does for a normal start.
        run.events = std::make_unique<EventCollector>(
            run.runtime->run(history, QStringLiteral("You are Kestrune."), run.provider, run.model, session, false));
        QVERIFY(run.events->waitForEnd());

        QVERIFY(waitUntil([] { return MemoryStore::loadAll().size() == 1; }));
        const QString text = MemoryStore::loadAll().first().content;
        // Drops the first line of the entry and compares all the rest, so an additional line, such
        // as a lesson, would fail the test.
        QCOMPARE(text.section(u'\n', 1),
            QStringLiteral("TASK: Check on things every minute please\nTOOLS: scheduled_task\nERRORS: 0\n"
                           "OUTCOME: completed"));
    }

    // Planning needs its setting switched on and is still skipped at yolo and in unattended runs.
    // A level outside the known range, here 9, is treated as smart and so plans.
    void planning_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<bool>("plans");
        QTest::newRow("askAlways") << 0 << false << true;
        QTest::newRow("out of range counts as smart") << 9 << false << true;
        QTest::newRow("yolo") << 3 << false << false;
        QTest::newRow("unattended") << 0 << true << false;
    }
    void planning()
    {
        QFETCH(int, level);
        QFETCH(bool, unattended);
        QFETCH(bool, plans);
        TestEnvironment env;
        setLevel(level);
        UserSettings::instance().setValue(QStringLiteral("agentPlanningEnabled"), true);
        AgentRunFixture run;
        // The plan is queued only when one is expected. Otherwise it would be taken as the answer
        // to the first step.
        if (plans)
            run.provider->enqueue(ScriptedReply::text(QStringLiteral("Plan: [1] Read the log"), {50, 50}));
        run.provider->enqueue(ScriptedReply::text(QStringLiteral("Done."), {3, 4}));
        EventCollector &events = run.start(QStringLiteral("Check the log"), unattended);
        QVERIFY(events.waitForEnd());

        const QList<ScriptedRequest> requests = run.provider->requests();
        QCOMPARE(requests.size(), plans ? 2 : 1);
        if (!plans) {
            QCOMPARE(events.trace(), (QStringList {"text:Done.", "done:3/4"}));
            return;
        }
        // The plan comes as an event of its own, not as text, and its 50/50 tokens are not part of
        // the totals.
        QCOMPARE(events.trace(), (QStringList {"plan", "text:Done.", "done:3/4"}));
        QCOMPARE(events.texts(AgentEvent::Kind::PlanCreated), QStringList {"Plan: [1] Read the log"});
        QVERIFY(requests[0].tools.isEmpty());
        QCOMPARE(requests[0].maxTokens, 512);
        QCOMPARE(requests[0].lastText(), AgentLoop::planningText());
        // The user's message and the plan as an assistant message. The planning prompt was the
        // last message of the first request and is not carried over.
        QCOMPARE(requests[1].messages.size(), 2);
        QCOMPARE(requests[1].messages.last().role, MessageRole::Assistant);
        QCOMPARE(requests[1].lastText(), QStringLiteral("Plan: [1] Read the log"));
    }

    // Planning is optional to a run: when it fails, the text received so far serves as the plan,
    // and with no text the run goes on without one. The failure is not retried, so the second
    // request is already the first step.
    void planningThatFails_data()
    {
        QTest::addColumn<QString>("partial");
        QTest::newRow("after some text") << "Plan: [1]";
        QTest::newRow("before any text") << "";
    }
    void planningThatFails()
    {
        QFETCH(QString, partial);
        TestEnvironment env;
        UserSettings::instance().setValue(QStringLiteral("agentPlanningEnabled"), true);
        QList<ModelResponse> before;
        if (!partial.isEmpty())
            before.append(ModelText {partial});
        AgentRunFixture run({}, {ScriptedReply::failing(QStringLiteral("boom"), before), ScriptedReply::text("Done.")});
        EventCollector &events = run.start();
        QVERIFY(events.waitForEnd());
        QCOMPARE(
            events.texts(AgentEvent::Kind::PlanCreated), partial.isEmpty() ? QStringList() : QStringList {partial});
        // One message is the user's alone; the second, when there is partial text, is that text
        // kept as the plan.
        QCOMPARE(run.provider->requests().at(1).messages.size(), partial.isEmpty() ? 1 : 2);
        DiagnosticLogger::flush();
        QVERIFY(DiagnosticLogger::recentLines(5).join(u'\n').contains(
            QStringLiteral("[WARN] [AgentRuntime] Plan generation failed: boom")));
    }
};

// Supplies a main with a core application and its event loop but no GUI. The class is declared in
// a source file, so its moc output has to be included at the end.
QTEST_GUILESS_MAIN(TestAgentLoop)
#include "tst_AgentLoop.moc"
