#pragma once

#include "core/AgentEvent.h"
#include "core/AsyncStream.h"
#include "core/CancellationToken.h"
#include "core/Message.h"
#include "core/ModelProvider.h"
#include "agent/ToolExecutor.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

namespace kestrune {

class AgentRuntime;

// One agent run, from the conversation it is given to its one `done` event: planning, steps of
// model request and tool phase, the checks between steps, retries, nudges and the ends of a run.
// Made by AgentRuntime::run; it reaches its runtime only through a guarded pointer, so a run
// outlives neither its events nor its safety when the runtime goes away.
class AgentLoop {
public:
    struct Request {
        QList<Message> messages;
        std::optional<QString> systemPrompt;
        ModelProviderPtr provider;
        QString model;
        QUuid sessionId;
        bool unattended = false;
    };

    AgentLoop(QPointer<AgentRuntime> runtime, ToolExecutor executor, AsyncStream<AgentEvent> events, Request request,
        CancellationToken cancel);

    // Runs `loop` to its end; the task keeps the loop alive.
    static QCoro::Task<void> start(std::shared_ptr<AgentLoop> loop);

    // The request for a plan that opens a run when planning is on.
    static const QString &planningText();

    // Output-token limits of a step's request and of the planning and wrap-up requests.
    static int stepTokenLimit(qint64 stepIndex, bool raisedLimit);
    static constexpr int summaryTokenLimit = 512;
    static constexpr double toolTimeoutSeconds = 60.0;

private:
    struct StepState {
        QString text;
        QList<ToolUseBlock> toolUses;
        StopReason stopReason = StopReason::EndTurn;
        TokenUsage usage;
    };
    struct StepRead {
        bool stopped = false; // the run was stopped while the step streamed
        StepState step;
        std::exception_ptr failure;
    };
    enum class BoundaryKind { AfterTools, AfterNudge, AfterRetry };
    enum class BoundaryOutcome { NextStep, StepLimit, Cancelled };

    QCoro::Task<void> run();
    QCoro::Task<void> plan();
    // Opens a request; a provider that throws instead of failing its stream gives a failed stream.
    ModelResponseStream openStream(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, int maxTokens);
    QCoro::Task<StepRead> readStep(ModelResponseStream stream);
    // Runs the tool uses of one reply; false when the run was stopped during the phase.
    QCoro::Task<bool> runToolPhase(QList<ToolUseBlock> toolUses);
    // Decides a failed request: waits and gives the retry's attempt number, or gives nothing
    // when the request is not retried.
    QCoro::Task<std::optional<qint64>> retryAfter(QString description);
    BoundaryOutcome stepBoundary(BoundaryKind kind, qint64 attempt = 0);
    bool shouldNudge(const StepState &step);
    void appendRecoveryNote();
    void appendCooldownNote();
    QCoro::Task<void> endAtStepLimit();
    void startReflexion(bool completed);
    void finish();

    void emitEvent(AgentEvent event) { m_events.push(std::move(event)); }
    void appendNote(const QString &text);
    bool isCancelled() const { return m_cancel.isCancelled(); }

    QPointer<AgentRuntime> m_runtime;
    ToolExecutor m_executor;
    AsyncStream<AgentEvent> m_events;
    Request m_request;
    CancellationToken m_cancel;

    QList<Message> m_working;
    // Where this run's own messages start in m_working: the user's message that started it.
    qsizetype m_runStart = 0;
    qint64 m_stepIndex = 0;
    qint64 m_stepLimit = 0;
    qint64 m_inputTotal = 0;
    qint64 m_outputTotal = 0;
    bool m_raisedLimit = false;
    bool m_continued = false;
    int m_nudgeCount = 0;
    qint64 m_retryCount = 0;
    int m_consecutiveErrors = 0;
    QStringList m_failedTools; // in order of first failure, no repeats
    QMap<QString, int> m_failureCounts; // per tool, reset by the cooldown
};

} // namespace kestrune
