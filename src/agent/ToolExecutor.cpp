#include "agent/ToolExecutor.h"

#include "agent/AgentToolFactory.h"
#include "agent/InjectedTools.h"
#include "agent/ToolHooks.h"
#include "core/AsyncStream.h"
#include "core/AutonomyLevel.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"
#include "tools/BuiltinToolInfo.h"
#include "tools/BuiltinTools.h"

#include <QTimer>

#include <memory>
#include <optional>

namespace kestrune {

namespace {

struct CallOutcome {
    enum class Kind { Finished, TimedOut, GraceOver, WaitOver };
    Kind kind = Kind::Finished;
    ToolResult result;
};

// The timed branch: the tool, then the post-tool hooks. Detached from the call so that the
// call can give up on a tool that does not stop; it owns copies of everything it touches.
// Set once the call has gone on without its tool: a result that still comes is handed on.
struct GivenUp {
    std::shared_ptr<LateToolOutcome> late;
    std::optional<QString> timeoutSeconds;
};

// Shared by the call and its timed branch (both on the caller's thread).
struct BranchState {
    std::optional<GivenUp> givenUp;
    bool resultQueued = false; // the branch's result waits in the call's stream
};

void reportLate(const QString &name, const GivenUp &givenUp, ToolResult result)
{
    DiagnosticLogger::warn(QStringLiteral("ToolExecutor"),
        QStringLiteral("Tool '") + name + QStringLiteral("' finished after the run went on without it: ")
            + result.content.left(200));
    result.late = nullptr;
    if (givenUp.late->onFinished)
        givenUp.late->onFinished(result);
}

QCoro::Task<void> runTimedBranch(ToolRegistry registry, QString name, QString toolUseId, QString inputJson,
    CancellationToken token, AsyncStream<CallOutcome> outcome, std::shared_ptr<BranchState> state)
{
    ToolResult result;
    try {
        result = co_await registry.execute(name, toolUseId, inputJson, token);
    } catch (...) {
        result = ToolResult {toolUseId, QStringLiteral("Error: ") + describeException(std::current_exception()), true};
    }
    try {
        if (const ToolHooksPtr hooks = installedToolHooks()) {
            QString text = co_await hooks->runPostToolHooks(name, inputJson, result.content, result.isError, token);
            if (text != result.content)
                result.content = std::move(text);
        }
    } catch (...) {
        // A failed hook undoes nothing the tool did: a write keeps its result and its record.
        if (!result.fileWrite && result.subagentWrites.isEmpty())
            result
                = ToolResult {toolUseId, QStringLiteral("Error: ") + describeException(std::current_exception()), true};
    }
    if (state->givenUp) {
        reportLate(name, *state->givenUp, std::move(result));
        co_return;
    }
    state->resultQueued = true;
    outcome.push(CallOutcome {CallOutcome::Kind::Finished, std::move(result)});
}

// The result of a call that ended after its time-out or Stop had begun, for a tool that
// completes what it started: it stands, written or failed, with a line saying it came late.
ToolResult lateResult(ToolResult result, const QString &name, std::optional<QString> timeoutSeconds)
{
    const QString after = timeoutSeconds ? QStringLiteral("the ") + *timeoutSeconds + QStringLiteral("-second time-out")
                                         : QStringLiteral("Stop");
    if (timeoutSeconds) {
        DiagnosticLogger::warn(QStringLiteral("ToolExecutor"),
            QStringLiteral("Tool '") + name + QStringLiteral("' ended after its time-out of ") + *timeoutSeconds
                + QStringLiteral(" seconds"));
    }
    if (result.isError)
        result.content += QStringLiteral("\nEnded after ") + after + u'.';
    else
        result.content += QStringLiteral("\nFinished after ") + after
            + QStringLiteral(": the call had already started, so it was completed.");
    return result;
}

QCoro::Task<ToolResult> runCall(ToolRegistry registry, QString name, QString toolUseId, QString inputJson,
    double timeoutSeconds, CancellationToken cancel)
{
    // The switches decide what the model is offered; a model that names a switched-off tool
    // anyway must not get to run it.
    if (!ToolExecutor::isOffered(name))
        co_return ToolResult {toolUseId, QStringLiteral("Tool disabled in Settings: ") + name, true};

    if (const ToolHooksPtr hooks = installedToolHooks()) {
        if (std::optional<QString> abort = co_await hooks->runPreToolHooks(name, inputJson, cancel))
            co_return ToolResult {toolUseId, QStringLiteral("Aborted by hook: ") + *abort, true};
    }
    // Stop while a pre-tool hook ran: the tool must not start.
    if (cancel.isCancelled())
        co_return ToolResult {toolUseId, QStringLiteral("Tool execution cancelled."), true};

    using Kind = CallOutcome::Kind;
    AsyncStream<CallOutcome> outcome;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [outcome] { outcome.push(CallOutcome {Kind::TimedOut, {}}); });
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, [outcome] { outcome.push(CallOutcome {Kind::GraceOver, {}}); });
    auto startGrace = [&grace] {
        if (!grace.isActive())
            grace.start(Delay::scaled(ToolExecutor::cancelGrace));
    };
    QTimer wait;
    wait.setSingleShot(true);
    QObject::connect(&wait, &QTimer::timeout, [outcome] { outcome.push(CallOutcome {Kind::WaitOver, {}}); });

    timeout.start(Delay::scaled(std::chrono::milliseconds(qint64(timeoutSeconds * 1000.0))));
    // Linked only for the life of the call, so a long run does not collect one callback per call.
    CancellationToken callToken;
    CancellationRegistration onStop(cancel, [&timeout, &startGrace, callToken] {
        timeout.stop();
        startGrace();
        // Last: a tool that stops at once ends this call, and its frame, inside this cancel().
        callToken.cancel();
    });

    // A tool that completes what it has started (a file write) is waited for past the time-out
    // and Stop: its result then stands, and a write is never reported as not done.
    const ToolPtr tool = registry.tool(name);
    const bool completesOnceStarted = tool && tool->completesOnceStarted();
    const QString seconds = QString::number(qint64(timeoutSeconds));

    auto state = std::make_shared<BranchState>();
    runTimedBranch(registry, name, toolUseId, inputJson, callToken, outcome, state);

    bool timedOut = false;
    for (;;) {
        std::optional<CallOutcome> next = co_await outcome.next();
        if (!next)
            break;
        if (next->kind == Kind::GraceOver) {
            if (!completesOnceStarted)
                break;
            // Waited for, but not for ever: a write stuck on a hung mount must not hold the run.
            if (!wait.isActive())
                wait.start(Delay::scaled(ToolExecutor::completionWait));
            continue;
        }
        if (next->kind == Kind::WaitOver) {
            if (state->resultQueued)
                continue; // it ended just in time: its result comes next
            const std::optional<QString> timeout = timedOut ? std::optional(seconds) : std::nullopt;
            state->givenUp = GivenUp {std::make_shared<LateToolOutcome>(), timeout};
            DiagnosticLogger::warn(QStringLiteral("ToolExecutor"),
                QStringLiteral("Tool '") + name + QStringLiteral("' is still running after ")
                    + (timeout ? QStringLiteral("its time-out") : QStringLiteral("Stop"))
                    + QStringLiteral("; the run goes on without it"));
            ToolResult result {toolUseId,
                (timeout ? QStringLiteral("Tool execution timed out after ") + seconds + QStringLiteral(" seconds")
                         : QStringLiteral("Stopped"))
                    + QStringLiteral(", but the call had already started and is still running: it may still "
                                     "finish, and what it did is recorded when it does."),
                true};
            result.late = state->givenUp->late;
            co_return result;
        }
        if (next->kind == Kind::Finished) {
            if (!timedOut && !cancel.isCancelled())
                co_return std::move(next->result);
            // A call that completes what it started says what it did, written or failed: a
            // failure may have changed something, and its words say what.
            if (completesOnceStarted)
                co_return lateResult(std::move(next->result), name, timedOut ? std::optional(seconds) : std::nullopt);
            if (!timedOut)
                co_return std::move(next->result); // stopped, but ended within the grace
            break; // the time-out won; the tool has stopped and its result is discarded
        }
        timedOut = true;
        callToken.cancel();
        startGrace();
    }

    if (timedOut) {
        DiagnosticLogger::warn(QStringLiteral("ToolExecutor"),
            QStringLiteral("Tool '") + name + QStringLiteral("' timed out after ") + seconds
                + QStringLiteral(" seconds"));
        co_return ToolResult {
            toolUseId, QStringLiteral("Tool execution timed out after ") + seconds + QStringLiteral(" seconds."), true};
    }
    co_return ToolResult {toolUseId, QStringLiteral("Tool execution cancelled."), true};
}

} // namespace

ToolExecutor::ToolExecutor(ToolRegistry registry)
    : m_registry(std::move(registry))
{
}

QSet<QString> ToolExecutor::disabledToolNames()
{
    QSet<QString> names;
    const UserSettings &settings = UserSettings::instance();
    for (const BuiltinToolInfo::Switch &entry : BuiltinToolInfo::switches()) {
        if (!settings.boolean(entry.settingKey, true))
            names.insert(entry.toolName);
    }
    return names;
}

bool ToolExecutor::isOffered(const QString &name)
{
    if (Autonomy::fromRaw(Autonomy::storedRaw()) == AutonomyLevel::Yolo)
        return true;
    return !disabledToolNames().contains(name);
}

QList<ToolDefinition> ToolExecutor::enabledDefinitions() const
{
    QList<ToolDefinition> definitions = m_registry.definitions();
    if (Autonomy::fromRaw(Autonomy::storedRaw()) == AutonomyLevel::Yolo)
        return definitions;
    const QSet<QString> disabled = disabledToolNames();
    if (disabled.isEmpty())
        return definitions;
    definitions.removeIf([&disabled](const ToolDefinition &definition) { return disabled.contains(definition.name); });
    return definitions;
}

QCoro::Task<ToolResult> ToolExecutor::execute(
    QString name, QString toolUseId, QString inputJson, double timeoutSeconds, CancellationToken cancel) const
{
    return runCall(
        m_registry, std::move(name), std::move(toolUseId), std::move(inputJson), timeoutSeconds, std::move(cancel));
}

ToolExecutor ToolExecutor::makeDefault()
{
    return ToolExecutor(ToolRegistry(BuiltinTools::makeAll() + injectedTools()));
}

ToolExecutor ToolExecutor::makeWithAgent(
    ModelProviderPtr provider, std::optional<QString> modelId, QList<ToolPtr> extraTools, bool unattended)
{
    QList<ToolPtr> tools = BuiltinTools::makeAll() + injectedTools();
    if (provider && modelId) {
        if (ToolPtr agent = AgentToolFactory::make(provider, *modelId, unattended))
            tools.append(agent);
    }
    tools.append(extraTools);
    return ToolExecutor(ToolRegistry(tools));
}

} // namespace kestrune
