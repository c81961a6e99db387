/*
 * Exercises ToolExecutor from the list of tools it offers to the result it hands back, above all
 * for calls that outlive a time-out or a Stop. Tools go into a ToolRegistry, the executor is built
 * on it, and execute() yields a ToolResult whose text, error flag and undo data are checked.
 * Ordinary tools are given up when time runs out, while a write that has started is waited for and
 * reported as done, failed or still running. The Delay scale and HeldFolderSync::failing are
 * shared by all tests here, so a test that changes them must not leave them changed.
 */
#include "agent/ToolExecutor.h"
#include "core/AtomicReplaceFile.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/ThreadPoolTask.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/TaskRunRecorder.h"
#include "support/ChildProcessTool.h"
#include "support/HeldFolderSync.h"
#include "support/ScriptedProvider.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"
#include "tools/BuiltinToolInfo.h"
#include "tools/FileRevert.h"
#include "tools/FileWriteTool.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Each tool answers with its own name, as in "grep ran", and the order of the names is kept, which
// the ordered comparison in enabledDefinitions relies on.
QList<ToolPtr> toolsNamed(const QStringList &names)
{
    QList<ToolPtr> tools;
    for (const QString &name : names)
        tools.append(ScriptedTool::returning(name, name + QStringLiteral(" ran")));
    return tools;
}

QStringList namesOf(const QList<ToolDefinition> &definitions)
{
    QStringList names;
    for (const ToolDefinition &definition : definitions)
        names.append(definition.name);
    return names;
}

// Tools the rows below turn off through a "tool_" setting. The key is not always the tool's name:
// shell_command is governed by tool_shell. The order here is also the order expected in the
// offered lists.
const QStringList kSwitchable {
    QStringLiteral("file_read"), QStringLiteral("shell_command"), QStringLiteral("grep"), QStringLiteral("agent")};

// file_write, noting when its call is cancelled (by the time-out or Stop).
struct WatchedWrite : FileWriteTool {
    WatchedWrite()
        : FileWriteTool(QStringLiteral("file_write"), QStringLiteral("Write"), true)
    {
    }
    bool cancelled = false;
    QCoro::Task<ToolOutput> run(QJsonObject input, CancellationToken cancel) override
    {
        // The callback holds a bare pointer to this tool, so the tool must live as long as the
        // token may still be cancelled. Registering it before handing the token on means that no
        // cancellation during the write is missed.
        cancel.onCancel([this] { cancelled = true; });
        return FileWriteTool::run(std::move(input), std::move(cancel));
    }
};

// A call that completes what it starts, and fails when released: a write the disk refused.
struct HeldFailingWrite : Tool {
    // Starts with no permits, so the worker blocks until the test calls release(). It is shared so
    // that the worker's copy keeps it alive independently of the tool.
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();
    bool cancelled = false;
    QString name() const override { return QStringLiteral("file_write"); }
    QString description() const override { return name(); }
    ToolDefinition definition() const override { return ToolDefinition {name(), description(), {}}; }
    bool requiresConfirmation() const override { return true; }
    // Puts this tool under the same rule as a real file write: once started, it is waited for
    // after a time-out instead of being dropped.
    bool completesOnceStarted() const override { return true; }
    QCoro::Task<QString> execute(QJsonObject, CancellationToken cancel) override
    {
        // Only notes the cancellation. The work itself does not look at the token, so it stays
        // blocked until it is released, however long ago the call was cancelled.
        cancel.onCancel([this] { cancelled = true; });
        // Copies the shared pointer instead of capturing this, so the pool thread never touches
        // the tool object. The return after the throw is not reached; it gives the lambda its
        // QString result type, which the co_await below needs.
        auto work = [release = release] {
            release->acquire();
            throw ToolError::executionFailed(QStringLiteral("Could not write /x: No space left on device"));
            return QString();
        };
        QString text = co_await runOnThreadPool(std::move(work));
        co_return text;
    }
};

} // namespace

class TestToolExecutor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, also when a check failed and
    // returned early, so a shortened time scale cannot leak into the next test.
    void cleanup() { Delay::setScale(1.0); }

    void enabledDefinitions_data()
    {
        QTest::addColumn<QVariant>("level"); // invalid: no setting stored
        QTest::addColumn<QStringList>("offKeys");
        QTest::addColumn<QStringList>("onKeys");
        QTest::addColumn<QStringList>("offered");

        const QStringList all = kSwitchable + QStringList {QStringLiteral("mcp_fs_read")};
        // With no switch stored, a tool counts as switched on, so all five tools are offered at
        // each of the four levels.
        for (int level : {0, 1, 2, 3})
            QTest::addRow("no switches, level %d", level) << QVariant(level) << QStringList() << QStringList() << all;
        QTest::newRow("no level stored, shell off") << QVariant() << QStringList {"tool_shell"} << QStringList()
                                                    << QStringList {"file_read", "grep", "agent", "mcp_fs_read"};
        // A switch stored as true gives the same outcome as one never stored: grep is offered
        // either way, and only shell_command drops out.
        QTest::newRow("smart, shell off") << QVariant(1) << QStringList {"tool_shell"} << QStringList {"tool_grep"}
                                          << QStringList {"file_read", "grep", "agent", "mcp_fs_read"};
        QTest::newRow("yolo lifts the switches")
            << QVariant(3) << QStringList {"tool_shell", "tool_agent"} << QStringList() << all;
        // Only level 3 lifts the switches. A larger number such as 7 must not count as "3 or
        // more", so the three tools that are off stay off here.
        QTest::newRow("out-of-range level is not yolo")
            << QVariant(7) << QStringList {"tool_shell", "tool_agent", "tool_file_read"} << QStringList()
            << QStringList {"grep", "mcp_fs_read"};
    }

    void enabledDefinitions()
    {
        QFETCH(QVariant, level);
        QFETCH(QStringList, offKeys);
        QFETCH(QStringList, onKeys);
        QFETCH(QStringList, offered);
        TestEnvironment env;
        // For the row with an invalid QVariant nothing is written, so the executor has to fall
        // back on its own default level.
        if (level.isValid())
            UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), level);
        for (const QString &key : offKeys)
            UserSettings::instance().setValue(key, false);
        for (const QString &key : onKeys)
            UserSettings::instance().setValue(key, true);

        // mcp_fs_read comes last and no row has a switch for it, so it has to be in each offered
        // list.
        const ToolExecutor executor(ToolRegistry(toolsNamed(kSwitchable + QStringList {"mcp_fs_read"})));
        QCOMPARE(namesOf(executor.enabledDefinitions()), offered);
    }

    // A model that names a switched-off tool does not get to run it, except at yolo.
    void switchedOffToolIsRefused_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("runs");
        QTest::newRow("askAlways") << 0 << false;
        QTest::newRow("smart") << 1 << false;
        QTest::newRow("fullAuto") << 2 << false;
        QTest::newRow("yolo") << 3 << true;
    }
    void switchedOffToolIsRefused()
    {
        QFETCH(int, level);
        QFETCH(bool, runs);
        TestEnvironment env;
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), level);
        UserSettings::instance().setValue(QStringLiteral("tool_shell"), false);
        auto shell = ScriptedTool::returning(QStringLiteral("shell_command"), QStringLiteral("done"));
        const ToolExecutor executor(ToolRegistry({shell}));

        const ToolResult result = runTask(executor.execute(QStringLiteral("shell_command"), QStringLiteral("t1"),
            QStringLiteral(R"({"command":"rm -rf /tmp/x"})"), 60));
        // The call count is checked as well as the result, since an error reply alone would not
        // prove that the command was never started.
        QCOMPARE(shell->callCount(), runs ? 1 : 0);
        QCOMPARE(result.isError, !runs);
        QCOMPARE(
            result.content, runs ? QStringLiteral("done") : QStringLiteral("Tool disabled in Settings: shell_command"));
    }

    void resultOfAToolThatFinishesInTime()
    {
        TestEnvironment env;
        const ToolExecutor executor(
            ToolRegistry({ScriptedTool::failing(QStringLiteral("grep"), QStringLiteral("bad pattern")),
                ScriptedTool::returning(QStringLiteral("file_read"), QStringLiteral("contents"))}));
        // Success passes the tool's text through unchanged, a failing tool gets "Error: " in front
        // of its message, and an unknown name comes back as an error result instead of an
        // exception. Each result carries the id its call was given.
        QCOMPARE(runTask(executor.execute("file_read", "a", "{}", 60)), (ToolResult {"a", "contents", false}));
        QCOMPARE(runTask(executor.execute("grep", "b", "{}", 60)), (ToolResult {"b", "Error: bad pattern", true}));
        QCOMPARE(runTask(executor.execute("nope", "c", "{}", 60)), (ToolResult {"c", "Tool not found: nope", true}));
    }

    // The time-out races a real child process; the loser is killed with its whole process group.
    void timeoutKillsTheChildProcess_data()
    {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("content");
        QTest::newRow("60 s") << 60.0 << "Tool execution timed out after 60 seconds.";
        // The seconds in the message are cut off, not rounded: 2.9 is reported as 2.
        QTest::newRow("2.9 s") << 2.9 << "Tool execution timed out after 2 seconds.";
    }
    void timeoutKillsTheChildProcess()
    {
        QFETCH(double, timeout);
        QFETCH(QString, content);
        TestEnvironment env;
        // Shrinks the waits but not the numbers in the messages: 60 s passes in 300 ms and 2.9 s
        // in 14.5 ms, while the text still says 60 and 2.
        Delay::setScale(0.005);
        auto sleeper = std::make_shared<ChildProcessTool>();
        const ToolExecutor executor(ToolRegistry({sleeper}));

        const ToolResult result = runTask(executor.execute(sleeper->name(), QStringLiteral("t"), "{}", timeout));
        QCOMPARE(result, (ToolResult {"t", content, true}));
        // Without this check the next one could pass for the wrong reason, as no process survives
        // if none was ever started.
        QVERIFY(!sleeper->pids().isEmpty());
        QVERIFY2(waitUntil([&] { return sleeper->allGone(); }), "a child process survived the time-out");

        DiagnosticLogger::flush();
        // Counting from 0, word 5 of "Tool execution timed out after 60 seconds." is "60", so the
        // log line is held to the same number as the result.
        const QString seconds = content.section(u' ', 5, 5);
        QVERIFY(DiagnosticLogger::recentLines(5).join(u'\n').contains(
            QStringLiteral("[WARN] [ToolExecutor] Tool 'sleeper' timed out after ") + seconds + " seconds"));
    }

    // A tool that ignores its cancellation holds the call only for the grace, and its late
    // result is discarded.
    void toolIgnoringCancellationIsAbandonedAfterTheGrace()
    {
        TestEnvironment env;
        Delay::setScale(0.01); // time-out 10 ms, grace 20 ms, the tool 600 ms
        auto stubborn = ScriptedTool::ignoringCancel(QStringLiteral("stubborn"), std::chrono::seconds(60));
        const ToolExecutor executor(ToolRegistry({stubborn}));

        const ToolResult result = runTask(executor.execute(QStringLiteral("stubborn"), QStringLiteral("t"), "{}", 1));
        QCOMPARE(result.content, QStringLiteral("Tool execution timed out after 1 seconds."));
        // The call returned after about 30 ms, so the tool cannot have ended yet. A count of 1
        // here would mean that the executor had waited for it.
        QCOMPARE(stubborn->finishedCount(), 0);
        // Being given up does not stop the tool, which still runs to its end. Waiting for that
        // also keeps it from running on into the next test.
        QVERIFY(waitUntil([&] { return stubborn->finishedCount() == 1; }));
    }

    // Cancelling the caller's token stops a running tool and its processes.
    void cancellationStopsTheRunningProcess()
    {
        TestEnvironment env;
        auto sleeper = std::make_shared<ChildProcessTool>();
        const ToolExecutor executor(ToolRegistry({sleeper}));
        CancellationToken stop;
        std::optional<ToolResult> result;
        // The lambda captures nothing and takes its values as parameters, because those are copied
        // into the coroutine's frame, while captures would be gone with the temporary lambda at
        // the end of this statement. Only the out pointer refers back to the test, so result has
        // to outlive the call. The coroutine starts at once and runs to its first suspension.
        auto call
            = [](ToolExecutor executor, CancellationToken stop, std::optional<ToolResult> *out) -> QCoro::Task<void> {
            *out = co_await executor.execute(
                QStringLiteral("sleeper"), QStringLiteral("t"), QStringLiteral("{}"), 60, stop);
        }(executor, stop, &result);

        // Waits for output from the child, so that Stop reaches processes that are really running.
        // The two checks that follow confirm that there are two of them and that they are alive
        // beforehand.
        QVERIFY(waitUntil([&] { return sleeper->hasPrinted(1); }));
        QCOMPARE(sleeper->pids().size(), 2);
        QVERIFY(!sleeper->allGone());
        stop.cancel();
        QVERIFY(waitUntil([&] { return result.has_value(); }));
        QCOMPARE(*result, (ToolResult {"t", "Error: Cancelled", true}));
        QVERIFY2(waitUntil([&] { return sleeper->allGone(); }), "a child process survived the stop");
    }

    // A tool that ends as soon as it is cancelled ends the call inside the caller's cancel().
    void cancellationOfAToolThatStopsAtOnce()
    {
        TestEnvironment env;
        const ToolExecutor executor(ToolRegistry({ScriptedTool::waitingForCancel(QStringLiteral("waiter"))}));
        CancellationToken stop;
        std::optional<ToolResult> result;
        auto call
            = [](ToolExecutor executor, CancellationToken stop, std::optional<ToolResult> *out) -> QCoro::Task<void> {
            *out = co_await executor.execute(
                QStringLiteral("waiter"), QStringLiteral("t"), QStringLiteral("{}"), 60, stop);
        }(executor, stop, &result);
        // Lets pending events run, so the check that follows shows a call that is truly waiting
        // and not one that has had no chance to finish.
        QCoreApplication::processEvents();
        QVERIFY(!result);
        stop.cancel();
        // There is deliberately no waiting between cancel() and this check: the result must
        // already be there when cancel() returns.
        QVERIFY(result);
        QCOMPARE(*result, (ToolResult {"t", "Error: Cancelled", true}));
    }

    // A write that has started runs to its end: when it outlives its time-out or Stop it is
    // reported done, with a line saying so, and keeps its undo record, whose revert works.
    void aStartedWriteOutlivingItsTimeOutOrStopIsReportedDone_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("syncFails");
        QTest::newRow("time-out") << false << false;
        QTest::newRow("time-out, the folder's sync failing") << false << true;
        QTest::newRow("stop") << true << false;
    }
    void aStartedWriteOutlivingItsTimeOutOrStopIsReportedDone()
    {
        QFETCH(bool, stop);
        QFETCH(bool, syncFails);
        TestEnvironment env;
        Delay::setScale(0.1); // time-out 100 ms; the write is held until it has passed
        const QString path = env.root() + QStringLiteral("/held.txt");
        {
            // The file has to exist beforehand, since its old content is what the write backs up
            // and what the revert brings back at the end.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("before");
        }
        HeldFolderSync held(syncFails);
        const auto write = std::make_shared<WatchedWrite>();
        const ToolExecutor executor(ToolRegistry({write}));
        const QString input = QString::fromUtf8(
            QJsonDocument(QJsonObject {{"file_path", path}, {"content", "after"}}).toJson(QJsonDocument::Compact));
        CancellationToken token;
        std::optional<ToolResult> result;
        auto call = [](ToolExecutor executor, QString input, double timeout, CancellationToken token,
                        std::optional<ToolResult> *out) -> QCoro::Task<void> {
            *out = co_await executor.execute(QStringLiteral("file_write"), QStringLiteral("w"), input, timeout, token);
        }(executor, input, stop ? 60 : 1, token, &result);
        QVERIFY(waitUntil([&] { return held.entered.tryAcquire(); }, 20000)); // renamed into place, syncing its folder
        if (stop)
            token.cancel();
        // The write may be released only after the cancellation has arrived. Released earlier, it
        // could finish in time, and the result would lack the line about ending late.
        QVERIFY(waitUntil([&] { return write->cancelled; }));
        held.release.release();
        QVERIFY(waitUntil([&] { return result.has_value(); }, 60000));

        // Holds for the row with the failing sync too: the new content is in place by then, so the
        // trouble is told as a warning inside a successful result.
        QVERIFY(!result->isError);
        QVERIFY(result->fileWrite && result->fileWrite->backupPath);
        const QString backup = *result->fileWrite->backupPath;
        const QString unsynced = syncFails
            ? QStringLiteral(" \u26A0 The file is written, but it could not be synced to disk (")
                + QString::fromLocal8Bit(std::strerror(EIO)) + QStringLiteral("), so it may not survive a crash.")
            : QString();
        // The text is built up in order: the write's own report ("after" is 5 characters on 1
        // line), the backup path, the sync warning if there is one, and on a new line the reason
        // why it ended late.
        QCOMPARE(result->content,
            QStringLiteral("Written 5 chars (1 lines) to ") + path + QStringLiteral(" [backup:") + backup + u']'
                + unsynced + u'\n'
                + (stop ? QStringLiteral("Finished after Stop: the call had already started, so it was completed.")
                        : QStringLiteral("Finished after the 1-second time-out: the call had already started, so it "
                                         "was completed.")));

        held.release.release(1000); // the revert's own write is not held
        // The flag is static and still set in the row with the failing sync; cleared here, it does
        // not make the revert's sync fail as well.
        HeldFolderSync::failing = false;
        TaskRunStore store(std::make_shared<AppDatabase>(env.root() + QStringLiteral("/runs.db")));
        TaskRunRecorder recorder(store, QStringLiteral("late"), std::nullopt, std::nullopt);
        // Takes the result the way a run does, through an event and the recorder into the
        // database, so the revert below works from the stored step and not from the values still
        // in memory.
        recorder.record(AgentEvent::toolResult(
            QStringLiteral("file_write"), QStringLiteral("w"), result->content, result->isError, result->fileWrite));
        const QList<TaskStep> steps = store.fetchSteps(recorder.run().id);
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps.first().detail, std::optional<QString>(result->content)); // what the model reads
        QCOMPARE(steps.first().undoToken, std::optional<QString>(backup));
        // The plan is made from the stored step alone, so it comes out as Restore only if the
        // backup path survived the late finish and the recording.
        const FileRevert::Plan plan = FileRevert::plan(steps.first());
        QCOMPARE(plan.kind, FileRevert::Plan::Kind::Restore);
        QCOMPARE(FileRevert::restore(plan), QStringLiteral("Reverted \u2713"));
        QFile restored(path);
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QCOMPARE(restored.readAll(), QByteArray("before"));
    }

    // A write that fails after its time-out says why, as it would in time: it may have changed
    // something, and "timed out" would say nothing was done.
    void aStartedWriteFailingAfterItsTimeOutSaysWhy()
    {
        TestEnvironment env;
        Delay::setScale(0.1);
        const auto write = std::make_shared<HeldFailingWrite>();
        const ToolExecutor executor(ToolRegistry({write}));
        std::optional<ToolResult> result;
        auto call = [](ToolExecutor executor, std::optional<ToolResult> *out) -> QCoro::Task<void> {
            *out
                = co_await executor.execute(QStringLiteral("file_write"), QStringLiteral("w"), QStringLiteral("{}"), 1);
        }(executor, &result);
        QVERIFY(waitUntil([&] { return write->cancelled; })); // the time-out has passed
        // Lets the worker go on to its throw. As this happens after the cancellation was seen, the
        // failure surely comes after the time-out.
        write->release->release();
        QVERIFY(waitUntil([&] { return result.has_value(); }, 60000));
        // The reason comes first, with the usual "Error: " prefix, and the note about the time-out
        // follows on its own line, so neither hides the other.
        QCOMPARE(*result,
            (ToolResult {
                "w", "Error: Could not write /x: No space left on device\nEnded after the 1-second time-out.", true}));
    }

    // A write that hangs (a stuck mount) is waited for only so long past Stop: the run goes on
    // with words that say the write may still finish, and when it does, its step is recorded
    // with its undo record.
    void aHungWriteIsGivenUpAndRecordedWhenItEnds()
    {
        TestEnvironment env;
        // Scales the time the executor waits after Stop down to a thousandth, so giving up takes
        // little real time. The 3600 s limit below still leaves 3.6 s.
        Delay::setScale(0.001);
        const QString path = env.root() + QStringLiteral("/hung.txt");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("before");
        }
        HeldFolderSync held;
        const ToolExecutor executor(ToolRegistry({std::make_shared<WatchedWrite>()}));
        const QString input = QString::fromUtf8(
            QJsonDocument(QJsonObject {{"file_path", path}, {"content", "after"}}).toJson(QJsonDocument::Compact));
        CancellationToken token;
        std::optional<ToolResult> result;
        auto call = [](ToolExecutor executor, QString input, CancellationToken token,
                        std::optional<ToolResult> *out) -> QCoro::Task<void> {
            // A time limit far past Stop, even scaled down: a slow machine must not reach it first.
            *out = co_await executor.execute(QStringLiteral("file_write"), QStringLiteral("w"), input, 3600, token);
        }(executor, input, token, &result);
        QVERIFY(waitUntil([&] { return held.entered.tryAcquire(); }, 20000));
        token.cancel();
        // The write is still held at this point, so the result can only come from the executor
        // giving up on it.
        QVERIFY(waitUntil([&] { return result.has_value(); }, 20000));
        QCOMPARE(result->content,
            QStringLiteral("Stopped, but the call had already started and is still running: it may still finish, "
                           "and what it did is recorded when it does."));
        QVERIFY(result->isError);
        // late links the abandoned call to its eventual outcome. It is handed to the recorder with
        // the event below, which is how the second step gets written later.
        QVERIFY(result->late);

        TaskRunStore store(std::make_shared<AppDatabase>(env.root() + QStringLiteral("/runs.db")));
        // Declared outside the block because the recorder is destroyed there, while the id is
        // still needed to look up the run's steps.
        QUuid runId;
        {
            TaskRunRecorder recorder(store, QStringLiteral("hung"), std::nullopt, std::nullopt);
            runId = recorder.run().id;
            recorder.record(AgentEvent::toolResult(QStringLiteral("file_write"), QStringLiteral("w"), result->content,
                true, result->fileWrite, result->late));
        } // the run is over before the write ends
        held.release.release();
        // The first step is the "still running" message, the second is added once the write ends.
        // The recorder is gone by then, so the late step must not depend on it.
        QVERIFY(waitUntil([&] { return store.fetchSteps(runId).size() == 2; }));
        const TaskStep late = store.fetchSteps(runId).last();
        QVERIFY(!late.isError);
        QVERIFY(late.detail->startsWith(
            QStringLiteral("Finished after the run went on without it: Written 5 chars (1 lines) to ") + path));
        // The late step carries its own undo data, since the first step was recorded before the
        // outcome was known.
        QVERIFY(late.undoToken);
        QCOMPARE(late.undoTarget, std::optional<QString>(path));
    }

    void makeWithAgent_data()
    {
        QTest::addColumn<bool>("withProvider");
        QTest::addColumn<bool>("withModel");
        QTest::newRow("provider and model") << true << true;
        QTest::newRow("provider only") << true << false;
        QTest::newRow("neither") << false << false;
    }
    // Extra tools come after the built-in ones and a later one replaces an earlier one.
    void makeWithAgent()
    {
        QFETCH(bool, withProvider);
        QFETCH(bool, withModel);
        TestEnvironment env;
        ModelProviderPtr provider = withProvider ? std::make_shared<ScriptedProvider>() : nullptr;
        std::optional<QString> model = withModel ? std::optional<QString>(QStringLiteral("m")) : std::nullopt;

        // Two of the three extra tools share the name mcp_a_x. The later one takes over the place
        // of the earlier, so the names end in mcp_a_x, mcp_b_y and not the other way round.
        const ToolExecutor executor = ToolExecutor::makeWithAgent(provider, model,
            {ScriptedTool::returning(QStringLiteral("mcp_a_x"), QStringLiteral("first")),
                ScriptedTool::returning(QStringLiteral("mcp_b_y"), QStringLiteral("y")),
                ScriptedTool::returning(QStringLiteral("mcp_a_x"), QStringLiteral("second"))});
        const QStringList names = executor.registry().names();
        QCOMPARE(names.mid(names.size() - 2), (QStringList {"mcp_a_x", "mcp_b_y"}));
        // An agent tool needs both a provider and a model; if either is missing, it must not be
        // registered.
        if (!(withProvider && withModel))
            QVERIFY(!names.contains(QStringLiteral("agent")));
        // All names before the two extras must be known to the built-in table, so a tool that is
        // registered but missing there fails here under its own name.
        for (const QString &name : names.mid(0, names.size() - 2))
            QVERIFY2(BuiltinToolInfo::find(name), qPrintable(name));
        // The list of names cannot show which of the two tools was kept, so the survivor is
        // called: "second" proves that it is the later one.
        QCOMPARE(runTask(executor.execute("mcp_a_x", "1", "{}", 60)).content, QStringLiteral("second"));
    }

    void builtinToolTable()
    {
        const auto &all = BuiltinToolInfo::all();
        // These counts and the first and last names are fixed on purpose: adding, removing or
        // moving a built-in tool means updating them here too.
        QCOMPARE(all.size(), 10);
        QCOMPARE(all.first().name, QStringLiteral("file_read"));
        QCOMPARE(all.last().name, QStringLiteral("scheduled_task"));
        QStringList confirmed;
        for (const auto &entry : all) {
            if (entry.requiresConfirmation)
                confirmed.append(entry.name);
        }
        QCOMPARE(confirmed, (QStringList {"file_write", "shell_command"}));
        QVERIFY(BuiltinToolInfo::find(u"memory_write")
                    ->description.contains(QString::fromUtf8("\"create\" \u2014 save a new typed memory")));
        // The agent's entry asks for confirmation, yet the list above holds only two names, so it
        // is kept apart from all(). The switches number 11, one more than the table's 10 entries.
        QVERIFY(BuiltinToolInfo::agent().requiresConfirmation);
        QCOMPARE(BuiltinToolInfo::switches().size(), 11);
    }
};

QTEST_GUILESS_MAIN(TestToolExecutor)
#include "tst_ToolExecutor.moc"
