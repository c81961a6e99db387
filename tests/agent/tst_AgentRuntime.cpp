/*
 * Runs AgentRuntime end to end against scripted providers and tools and checks what a consumer of
 * its event stream sees. A test builds a TestEnvironment, sets the autonomy level where it
 * matters, starts a run and then waits on events or on runtime state before it acts. The event
 * trace is the main evidence: it lists calls, confirmations, results, text and errors in order and
 * ends with done and the token totals. Counters on the provider and the tools then show what
 * really ran, which the trace alone cannot prove. Further cases cover approval, stopping at
 * different moments, teardown and the stored reflexion.
 */
#include "agent/AgentRuntime.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"
#include "persistence/MemoryStore.h"
#include "support/AgentRunFixture.h"
#include "support/ChildProcessTool.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Stores the level that decides which tool calls need approval; the table in approval_data() names
// 0 to 3. The tests call it after creating TestEnvironment and before starting the run.
void setLevel(int level)
{
    UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), level);
}

// Returns a pointer into the message's own content, so it is valid only as long as that message. A
// message without a tool result gives nullptr.
const ToolResultBlock *firstToolResult(const Message &message)
{
    for (const ContentBlock &block : message.content) {
        if (const auto *result = std::get_if<ToolResultBlock>(&block))
            return result;
    }
    return nullptr;
}

} // namespace

class TestAgentRuntime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runReturnsAtOnceAndEndsWithDone()
    {
        TestEnvironment env;
        AgentRunFixture run({}, {ScriptedReply::text(QStringLiteral("Hello"), {10, 5})});
        QSignalSpy processing(run.runtime.get(), &AgentRuntime::isProcessingChanged);
        EventCollector &events = run.start();
        // Starting only schedules the work. Until the event loop turns, the runtime already
        // reports that it is processing, but no event has arrived and the provider has not been
        // asked.
        QVERIFY(run.runtime->isProcessing());
        QVERIFY(events.events().isEmpty());
        QCOMPARE(run.provider->requestCount(), 0);

        QVERIFY(events.waitForEnd());
        QCOMPARE(events.trace(), (QStringList {"text:Hello", "done:10/5"}));
        QVERIFY(!run.runtime->isProcessing());
        // Two signals: one when processing begins and one when it ends.
        QCOMPARE(processing.size(), 2);
        // A run that answered in its first step leaves no reflexion.
        QCoreApplication::processEvents();
        QVERIFY(MemoryStore::loadAll().isEmpty());
    }

    void failedRequestWithoutRetrySendsErrorThenDone()
    {
        TestEnvironment env;
        const QString failure = QStringLiteral("HTTP 401: {\"error\":\"invalid x-api-key\"}");
        // The stream delivers some text before it fails. That text stays in the trace, the error
        // follows it, and done still closes the stream, so a consumer can rely on done even after
        // a failure.
        AgentRunFixture run({}, {ScriptedReply::failing(failure, {ModelText {QStringLiteral("Hi")}})});
        EventCollector &events = run.start();
        QVERIFY(events.waitForEnd());
        QCOMPARE(events.trace(), (QStringList {"text:Hi", "error:" + failure, "done:0/0"}));
        // The log is flushed before it is read back, so the check does not depend on lines still
        // waiting to be written.
        DiagnosticLogger::flush();
        QVERIFY(DiagnosticLogger::recentErrors(5).join(u'\n').contains(
            QStringLiteral("[AgentRuntime] Streaming error: ") + failure));
    }

    void twoRuntimesRunIndependently()
    {
        TestEnvironment env;
        setLevel(3);
        AgentRunFixture first({ScriptedTool::returning("file_read", "one")},
            {ScriptedReply::toolUse("file_read"), ScriptedReply::text("first done")});
        AgentRunFixture second({}, {ScriptedReply::text("second done")});
        // Both runs are started before either is waited for, so they overlap. Each trace must hold
        // only its own events, which would fail if the runtimes shared run state.
        EventCollector &a = first.start();
        EventCollector &b = second.start();
        QVERIFY(a.waitForEnd());
        QVERIFY(b.waitForEnd());
        QCOMPARE(a.trace(), (QStringList {"call:file_read", "result:file_read", "text:first done", "done:0/0"}));
        QCOMPARE(b.trace(), (QStringList {"text:second done", "done:0/0"}));
    }

    void approval_data()
    {
        // An invalid QVariant means that no level is stored at all. That case must ask just as
        // level 0 does, even for file_read.
        QTest::addColumn<QVariant>("level");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("asks");

        const QString rm = QStringLiteral(R"({"command":"rm -rf build"})");
        // The spaces around the command are deliberate: they must not stop git log from being
        // recognised as safe.
        const QString ls = QStringLiteral(R"({"command":"  git log -5 "})");
        QTest::newRow("no level stored, file_read") << QVariant() << "file_read"
                                                    << "{}" << true;
        QTest::newRow("askAlways, file_read") << QVariant(0) << "file_read"
                                              << "{}" << true;
        QTest::newRow("smart, file_read") << QVariant(1) << "file_read"
                                          << "{}" << false;
        QTest::newRow("smart, memory_write") << QVariant(1) << "memory_write"
                                             << "{}" << false;
        QTest::newRow("smart, safe shell") << QVariant(1) << "shell_command" << ls << false;
        QTest::newRow("smart, unsafe shell") << QVariant(1) << "shell_command" << rm << true;
        QTest::newRow("smart, file_write") << QVariant(1) << "file_write"
                                           << "{}" << true;
        QTest::newRow("smart, mcp tool") << QVariant(1) << "mcp_fs_write"
                                         << "{}" << true;
        // If 7 were clamped to the highest level, 3, this call would run unasked. It has to ask
        // instead.
        QTest::newRow("out of range is smart") << QVariant(7) << "file_write"
                                               << "{}" << true;
        QTest::newRow("fullAuto, unsafe shell") << QVariant(2) << "shell_command" << rm << false;
        QTest::newRow("yolo, unsafe shell") << QVariant(3) << "shell_command" << rm << false;
    }

    // Each level's approval rule, answered with Allow and with Deny.
    void approval()
    {
        QFETCH(QVariant, level);
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(bool, asks);

        // Each pass gets a fresh environment and a fresh run, so an answer cannot carry over. For
        // rows that do not ask, allow has no effect and both passes expect the tool to run.
        for (const bool allow : {true, false}) {
            TestEnvironment env;
            // Without this check an invalid QVariant would be stored as 0, and the row for a
            // missing level would no longer test a missing level.
            if (level.isValid())
                setLevel(level.toInt());
            auto scripted = ScriptedTool::returning(tool, QStringLiteral("ran"));
            AgentRunFixture run({scripted},
                {ScriptedReply::toolUse(tool, input, QStringLiteral("t1")), ScriptedReply::text(QStringLiteral("ok"))});
            EventCollector &events = run.start();

            if (asks) {
                // The runtime must be seen waiting before it is answered, since an answer given
                // with nothing waiting has no effect. At this point the trace holds the call and
                // the question but no result.
                QVERIFY(waitUntil([&] { return run.runtime->hasPendingConfirmation(); }));
                QCOMPARE(*run.runtime->pendingConfirmation(),
                    (AgentRuntime::PendingToolConfirmation {tool, QStringLiteral("t1"), input}));
                QVERIFY(run.runtime->isAwaitingConfirmation());
                QCOMPARE(events.trace(), (QStringList {"call:" + tool, "confirm:" + tool}));
                if (allow)
                    run.runtime->approveConfirmation();
                else
                    run.runtime->denyConfirmation();
                // Checked without turning the event loop: the answer itself clears the waiting
                // state.
                QVERIFY(!run.runtime->isAwaitingConfirmation());
            }
            QVERIFY(events.waitForEnd());
            QVERIFY(!run.runtime->hasPendingConfirmation());

            // The tool runs when nobody has to be asked or when the user allows it. Only asking
            // followed by a denial gives false, and then the result in the trace carries the "!"
            // that marks an error.
            const bool ran = !asks || allow;
            QCOMPARE(scripted->callCount(), ran ? 1 : 0);
            QStringList expected {"call:" + tool};
            if (asks)
                expected.append("confirm:" + tool);
            expected += QStringList {"result:" + tool + (ran ? "" : "!"), "text:ok", "done:0/0"};
            QCOMPARE(events.trace(), expected);
            // A denial has two wordings: the consumer's event says "Denied by user", while the
            // model gets a full sentence. The model's copy is the last message of the second
            // request, at index 1.
            const AgentEvent result = events.ofKind(AgentEvent::Kind::ToolResult).first();
            QCOMPARE(result.content, ran ? QStringLiteral("ran") : QStringLiteral("Denied by user"));

            // The model is told of the denial under the call's id.
            const ToolResultBlock *told = firstToolResult(run.provider->requests().at(1).messages.last());
            QVERIFY(told);
            QCOMPARE(told->toolUseId, QStringLiteral("t1"));
            QCOMPARE(told->content, ran ? QStringLiteral("ran") : QStringLiteral("Tool execution denied by user."));
            QCOMPARE(told->isError, !ran);
        }
    }

    // The last argument of start() marks the run as unattended. Level 0 would normally ask for
    // this call, but with nobody there to answer, the tool runs without a question.
    void unattendedRunNeverWaits()
    {
        TestEnvironment env;
        setLevel(0);
        auto writer = ScriptedTool::returning(QStringLiteral("file_write"), QStringLiteral("written"));
        AgentRunFixture run({writer}, {ScriptedReply::toolUse("file_write"), ScriptedReply::text("ok")});
        EventCollector &events = run.start(QStringLiteral("Nightly report"), true);
        QVERIFY(events.waitForEnd());
        QCOMPARE(events.count(AgentEvent::Kind::ToolConfirmationNeeded), 0);
        QCOMPARE(writer->callCount(), 1);
    }

    // With no run started, all three calls must return without changing state, so a late click on
    // a button does no harm.
    void resolvingWithNothingWaitingHasNoEffect()
    {
        TestEnvironment env;
        AgentRuntime runtime {ToolExecutor()};
        runtime.approveConfirmation();
        runtime.denyConfirmation();
        runtime.cancel();
        QVERIFY(!runtime.isAwaitingConfirmation());
        QVERIFY(!runtime.isProcessing());
    }

    // Stop while the model streams: the request is aborted, nothing more is sent but `done`
    // with the earlier totals, and no reflexion is stored.
    void stopDuringStreaming()
    {
        TestEnvironment env;
        setLevel(3);
        AgentRunFixture run({ScriptedTool::returning("grep", "match")},
            {ScriptedReply::toolUse("grep", "{}", "g1", {10, 5}),
                ScriptedReply::stalling({ModelText {QStringLiteral("partial")}})});
        EventCollector &events = run.start();
        // Waiting for the stall makes sure that Stop arrives in the middle of the second stream,
        // after the text and before any end of reply.
        QVERIFY(waitUntil([&] { return run.provider->isStalled(); }));
        QCOMPARE(events.texts(AgentEvent::Kind::TextDelta), QStringList {"partial"});

        run.runtime->cancel();
        // The processing flag drops inside cancel(), before the consumer has received done.
        QVERIFY(!run.runtime->isProcessing());
        QVERIFY(events.waitForEnd());
        QCOMPARE(events.trace(), (QStringList {"call:grep", "result:grep", "text:partial", "done:10/5"}));
        QCOMPARE(run.provider->abortedCount(), 1);
        // Two requests are the grep step and the aborted one. The totals 10/5 come from the first,
        // because the second never finished.
        QCOMPARE(run.provider->requestCount(), 2);
        QCoreApplication::processEvents();
        // The event pass above gives a store queued at the end of the run the chance to happen, so
        // an empty result means more than being too early.
        QVERIFY(MemoryStore::loadAll().isEmpty());
    }

    // Stop during a retry's back-off ends the wait at once; no further request is made.
    void stopDuringRetryWait()
    {
        TestEnvironment env;
        AgentRunFixture run({},
            {ScriptedReply::failing(QStringLiteral("HTTP 529: overloaded")),
                ScriptedReply::text(QStringLiteral("never"))});
        EventCollector &events = run.start();
        // The note is sent when the retry is announced, so waiting for it places Stop inside the
        // back-off.
        QVERIFY(events.waitFor(AgentEvent::Kind::ReflectionNote));
        // The delay must not be shortened here. With a scaled-down wait the run could go on by
        // itself, and the test would not show that Stop ended it.
        QCOMPARE(Delay::scale(), 1.0); // a real 30-second back-off
        run.runtime->cancel();
        QVERIFY(events.waitForEnd());
        QCOMPARE(events.trace().last(), QStringLiteral("done:0/0"));
        QCOMPARE(run.provider->requestCount(), 1);
    }

    // A null provider is reported through the stream like any other failure, with an error and
    // then done, so the caller needs no separate path for it.
    void runWithoutProviderEndsWithAnError()
    {
        TestEnvironment env;
        AgentRuntime runtime {ToolExecutor()};
        EventCollector events(runtime.run({}, std::nullopt, nullptr, QStringLiteral("m"), QUuid::createUuid(), false));
        QVERIFY(events.waitForEnd());
        QCOMPARE(events.trace(), (QStringList {"error:No model provider is configured.", "done:0/0"}));
        QVERIFY(!runtime.isProcessing());
    }

    // Stop while an approval card is shown: the call ends as denied and nothing else runs or asks.
    void stopDuringApprovalWait()
    {
        TestEnvironment env;
        setLevel(0);
        auto first = ScriptedTool::returning(QStringLiteral("file_read"), QStringLiteral("a"));
        auto second = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("b"));
        // One reply holds two calls. Both are announced before the first question, but approval
        // goes one call at a time, so on Stop only file_read has a confirmation and a result. The
        // second call, grep, must get neither.
        AgentRunFixture run({first, second},
            {ScriptedReply::toolUses({ToolUseBlock {"r1", "file_read", "{}"}, ToolUseBlock {"g1", "grep", "{}"}}),
                ScriptedReply::text("never asked")});
        EventCollector &events = run.start();
        QVERIFY(waitUntil([&] { return run.runtime->hasPendingConfirmation(); }));

        run.runtime->cancel();
        QVERIFY(events.waitForEnd());
        QVERIFY(!run.runtime->hasPendingConfirmation());
        QCOMPARE(events.trace(),
            (QStringList {"call:file_read", "call:grep", "confirm:file_read", "result:file_read!", "done:0/0"}));
        QCOMPARE(first->callCount() + second->callCount(), 0);
        QCOMPARE(run.provider->requestCount(), 1);
    }

    // Stop while a tool's child process runs: the process group is killed and the run ends.
    void stopDuringChildProcess()
    {
        TestEnvironment env;
        setLevel(3);
        auto sleeper = std::make_shared<ChildProcessTool>();
        AgentRunFixture run({sleeper}, {ScriptedReply::toolUse(sleeper->name()), ScriptedReply::text("never")});
        EventCollector &events = run.start();
        // The child's first output proves that it is running. The check that it is not gone yet
        // keeps the later allGone() from passing for a process that never started.
        QVERIFY(waitUntil([&] { return sleeper->hasPrinted(1); }));
        QVERIFY(!sleeper->allGone());

        run.runtime->cancel();
        QVERIFY(events.waitForEnd());
        // Polled rather than checked once, because the processes may take a moment to disappear
        // after the run has ended.
        QVERIFY2(waitUntil([&] { return sleeper->allGone(); }), "a child process survived Stop");
        QCOMPARE(events.trace(), (QStringList {"call:sleeper", "result:sleeper!", "done:0/0"}));
        QCOMPARE(run.provider->requestCount(), 1);
    }

    // Dropping the consumer does not stop the run.
    void droppedConsumerDoesNotStopTheRun()
    {
        TestEnvironment env;
        setLevel(3);
        auto reader = ScriptedTool::returning(QStringLiteral("file_read"), QStringLiteral("text"));
        AgentRunFixture run({reader}, {ScriptedReply::toolUse("file_read"), ScriptedReply::text("done")});
        // Calls the runtime directly instead of run.start(), because the test needs the stream
        // itself in order to cancel it.
        AsyncStream<AgentEvent> stream = run.runtime->run({Message::text(run.sessionId, MessageRole::User, "Read it")},
            std::nullopt, run.provider, run.model, run.sessionId, false);
        stream.cancel();
        // With the stream dropped there are no events to wait for, so the end is read from the
        // runtime's state. Two requests show that the run went on past the tool to its final
        // answer.
        QVERIFY(waitUntil([&] { return !run.runtime->isProcessing(); }));
        QCOMPARE(reader->callCount(), 1);
        QCOMPARE(run.provider->requestCount(), 2);
    }

    // A runtime released while a confirmation waits denies it; its run ends without the tool.
    void teardownDeniesTheWaitingConfirmation()
    {
        TestEnvironment env;
        setLevel(0);
        auto writer = ScriptedTool::returning(QStringLiteral("file_write"), QStringLiteral("written"));
        AgentRunFixture run({writer}, {ScriptedReply::toolUse("file_write"), ScriptedReply::text("never")});
        EventCollector &events = run.start();
        QVERIFY(waitUntil([&] { return run.runtime->hasPendingConfirmation(); }));
        // Destroys the runtime while its run is suspended at the question. The event collector
        // belongs to the fixture and outlives it, so it can still receive done.
        run.runtime.reset();
        QVERIFY(events.waitForEnd());
        QCOMPARE(writer->callCount(), 0);
        QCOMPARE(events.trace().last(), QStringLiteral("done:0/0"));
    }

    // A run that used tools and finished stores a reflexion memory as a Markdown file.
    void reflexionIsWrittenAtTheNormalEnd()
    {
        TestEnvironment env;
        setLevel(3);
        // A failure of web_fetch followed by a success of browser is the shortest script that
        // fills all parts of the entry: an error, the completed_with_errors outcome and a lesson.
        AgentRunFixture run(
            {ScriptedTool::failing("web_fetch", "HTTP 500"), ScriptedTool::returning("browser", "page")},
            {ScriptedReply::toolUse("web_fetch", "{}", "w1"), ScriptedReply::toolUse("browser", "{}", "b1"),
                ScriptedReply::text("Here is the summary.")});
        EventCollector &events = run.start(QStringLiteral("Summarise example.org"));
        QVERIFY(events.waitForEnd());
        // The memory may be stored only after done has been sent, so the test waits for it instead
        // of reading at once.
        QVERIFY(waitUntil([] { return MemoryStore::loadAll().size() == 1; }));

        const MemoryEntry memory = MemoryStore::loadAll().first();
        QCOMPARE(memory.type, MemoryType::Reflexion);
        QCOMPARE(memory.title, QStringLiteral("Summarise example.org"));
        const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
        QCOMPARE(memory.content,
            QString::fromUtf8("[Reflexion %1]\nTASK: Summarise example.org\nTOOLS: browser, web_fetch\nERRORS: 1\n"
                              "  - web_fetch: Error: HTTP 500\nOUTCOME: completed_with_errors\nLESSON: browser "
                              "worked where web_fetch failed \u2014 prefer browser for similar tasks")
                .arg(today));
        // Cutting the three characters of ".md" from the file name gives the id expected in the
        // header. The comparison stops after "created: " because the time differs from run to run.
        QFile file(MemoryStore::directory() + u'/' + MemoryStore::fileName(memory.id));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("---\nid: " + MemoryStore::fileName(memory.id).chopped(3).toUtf8()
            + "\ntype: reflexion\ntitle: Summarise example.org\ncreated: "));
    }
};

// Runs the tests under QCoreApplication, which supplies the event loop the runs need without
// requiring a display.
QTEST_GUILESS_MAIN(TestAgentRuntime)
#include "tst_AgentRuntime.moc"
