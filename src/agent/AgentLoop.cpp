/*
 * Drives one conversation run as a coroutine. run() may ask for a plan, then repeats a step:
 * readStep streams a reply, its text and tool uses join m_working, and runToolPhase adds the
 * results the next request will see. stepBoundary sits between steps and decides whether another
 * request is made, adding notes that steer the model. Failed requests go through retryAfter, and
 * replies that hand the work back to the user go through shouldNudge. The counters are shared by
 * these methods and last for the whole run, and finish() closes the event stream.
 */
#include "agent/AgentLoop.h"

#include "agent/AgentRuntime.h"
#include "core/AutonomyLevel.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

#include <QTimer>
#include <limits>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("AgentRuntime");

// Stands for no step limit: stepBoundary compares the step count with it for equality, and a real
// run does not count that far.
constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();
constexpr int kMaxNudges = 2;
constexpr int kRateLimitRetries = 5;
constexpr int kNetworkRetries = 2;

const QString kMidTaskNote = QString::fromUtf8(
    "[Mid-task check] Which step are you on? If stuck, try a different approach immediately \u2014 do not ask the "
    "user. If all steps are done, confirm completion with a brief summary.");
const QString kStallNote = QStringLiteral(
    "[System] The task is not complete yet. Do not present options or ask the user to decide \u2014 use your tools to "
    "continue working. What is the next concrete action you can take with your tools to make progress? Execute it "
    "now.");
const QString kStepLimitNote = QString::fromUtf8("Reached step limit \u2014 summarising");
const QString kWrapUpInstruction = QString::fromUtf8(
    "\n\n[You have reached the maximum number of steps. Stop using tools. In 2\u20133 sentences, tell the user "
    "honestly: what you accomplished, where you got stuck, and what (if anything) they should try next.]");
const QString kDenied = QStringLiteral("Tool execution denied by user.");
const QString kDeniedEvent = QStringLiteral("Denied by user");
const QString kDash = QString::fromUtf8(" \u2014 ");
const QString kRetrySign = QString::fromUtf8("\U0001F504 ");
const QString kWarningSign = QString::fromUtf8("\u26A0\uFE0F ");

qint64 stepLimitFor(AutonomyLevel level)
{
    switch (level) {
    case AutonomyLevel::AskAlways:
        return 10;
    case AutonomyLevel::Smart:
        return 20;
    case AutonomyLevel::FullAuto:
        return 50;
    case AutonomyLevel::Yolo:
        return kUnlimited;
    }
    // Reached for a value outside the enumerators; it matches the Smart limit, as the fallback of
    // midTaskIntervalFor matches the Smart interval.
    return 20;
}

// 0: no mid-task check at this level.
qint64 midTaskIntervalFor(AutonomyLevel level)
{
    switch (level) {
    case AutonomyLevel::AskAlways:
        return 3;
    case AutonomyLevel::Smart:
        return 4;
    case AutonomyLevel::FullAuto:
        return 6;
    case AutonomyLevel::Yolo:
        return 0;
    }
    return 4;
}

// One below the step limit, so that a nudge is not spent when the run is about to end. With Smart
// the limit is 20 and this is 19: shouldNudge refuses from step index 18 on, so index 17 is the
// last that can be nudged.
qint64 stallThresholdFor(AutonomyLevel level)
{
    return level == AutonomyLevel::Yolo ? kUnlimited - 1 : stepLimitFor(level) - 1;
}

} // namespace

AgentLoop::AgentLoop(QPointer<AgentRuntime> runtime, ToolExecutor executor, AsyncStream<AgentEvent> events,
    Request request, CancellationToken cancel)
    : m_runtime(std::move(runtime))
    , m_executor(std::move(executor))
    , m_events(std::move(events))
    , m_request(std::move(request))
    , m_cancel(std::move(cancel))
{
}

// The pointer is taken by value so that it lives in the coroutine frame; run() uses members after
// each suspension and needs the loop to exist until then.
QCoro::Task<void> AgentLoop::start(std::shared_ptr<AgentLoop> loop)
{
    co_await loop->run();
}

const QString &AgentLoop::planningText()
{
    static const QString text = QString::fromUtf8(
        "Before starting, break this task into numbered steps (3\u20137). Format: [N] <verb> <object>. Mark steps as "
        "you complete them. Start with 'Plan:'. Be concise \u2014 action verbs only.");
    return text;
}

// Indexes 1 to 4 get 4096 unless an earlier reply stopped at its token limit; from index 5 on it
// is 8192 either way.
int AgentLoop::stepTokenLimit(qint64 stepIndex, bool raisedLimit)
{
    if (stepIndex == 0)
        return 4096;
    return stepIndex >= 5 || raisedLimit ? 8192 : 4096;
}

QCoro::Task<void> AgentLoop::run()
{
    m_working = m_request.messages;
    // Searches from the end, so earlier turns of the conversation stay outside this run. With no
    // user message m_runStart keeps 0 and the run covers everything.
    for (qsizetype i = m_working.size() - 1; i >= 0; --i) {
        if (m_working[i].role == MessageRole::User) {
            m_runStart = i;
            break;
        }
    }
    if (!m_request.provider) {
        emitEvent(AgentEvent::error(QStringLiteral("No model provider is configured.")));
        finish();
        co_return;
    }
    if (!isCancelled())
        co_await plan();
    if (isCancelled()) {
        finish();
        co_return;
    }
    // Read once, so a change of autonomy level during the run leaves the step limit as it was.
    // Approvals, the mid-task interval and the stall threshold ask for the current level each
    // time.
    m_stepLimit = stepLimitFor(Autonomy::current());

    for (;;) {
        StepRead read = co_await readStep(openStream(m_working, m_request.systemPrompt, m_executor.enabledDefinitions(),
            stepTokenLimit(m_stepIndex, m_raisedLimit)));
        if (read.stopped) {
            finish();
            co_return;
        }

        BoundaryOutcome next = BoundaryOutcome::NextStep;
        if (read.failure) {
            // A request that fails while the run is being stopped counts as the stop, so no error
            // event is sent.
            if (isCancelled()) {
                finish();
                co_return;
            }
            const QString description = describeException(read.failure);
            DiagnosticLogger::error(kCategory, QStringLiteral("Streaming error: ") + description);
            const std::optional<qint64> attempt = co_await retryAfter(description);
            if (!attempt) {
                emitEvent(AgentEvent::error(description));
                finish();
                co_return;
            }
            // The failed step leaves nothing in m_working and adds no usage, so the retry sends
            // the same conversation plus any notes the boundary adds. Text deltas already emitted
            // are not taken back.
            next = stepBoundary(BoundaryKind::AfterRetry, *attempt);
        } else {
            const StepState &step = read.step;
            m_inputTotal += step.usage.inputTokens;
            m_outputTotal += step.usage.outputTokens;

            QList<ContentBlock> turn;
            if (!step.text.isEmpty())
                turn.append(TextBlock {step.text});
            for (const ToolUseBlock &use : step.toolUses)
                turn.append(use);
            // The assistant turn must go in before the tool phase, because the results appended
            // there refer to the ids of its tool uses. A reply with neither text nor tools adds no
            // message.
            if (!turn.isEmpty())
                m_working.append(Message::make(m_request.sessionId, MessageRole::Assistant, std::move(turn),
                    step.usage.inputTokens + step.usage.outputTokens));

            if (!step.toolUses.isEmpty() && step.stopReason == StopReason::ToolUse) {
                if (!co_await runToolPhase(step.toolUses)) {
                    finish();
                    co_return;
                }
                next = stepBoundary(BoundaryKind::AfterTools);
            } else if (shouldNudge(step)) {
                next = stepBoundary(BoundaryKind::AfterNudge);
            } else {
                // m_continued is set by a tool phase or a nudge, not by a retry. A question
                // answered in a single reply therefore stores no reflexion.
                if (m_continued && !isCancelled())
                    startReflexion(true);
                finish();
                co_return;
            }
        }

        if (next == BoundaryOutcome::Cancelled) {
            finish();
            co_return;
        }
        // endAtStepLimit calls finish() itself; calling it here too would send a second done
        // event.
        if (next == BoundaryOutcome::StepLimit) {
            co_await endAtStepLimit();
            co_return;
        }
    }
}

ModelResponseStream AgentLoop::openStream(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
    const QList<ToolDefinition> &tools, int maxTokens)
{
    try {
        return m_request.provider->stream(messages, systemPrompt, tools, m_request.model, maxTokens, m_cancel);
    } catch (...) {
        ModelResponseStream failed;
        failed.fail(std::current_exception());
        return failed;
    }
}

QCoro::Task<void> AgentLoop::plan()
{
    const bool enabled = UserSettings::instance().boolean(QString(SettingsKeys::agentPlanningEnabled), false);
    if (!enabled || m_request.unattended || Autonomy::current() == AutonomyLevel::Yolo)
        co_return;

    // The planning request is added to a copy. m_working receives just the resulting plan, as an
    // assistant message, so later steps see the plan without the instruction that asked for it.
    QList<Message> messages = m_request.messages;
    messages.append(Message::text(m_request.sessionId, MessageRole::User, planningText()));
    ModelResponseStream stream = openStream(messages, m_request.systemPrompt, {}, summaryTokenLimit);
    CancellationRegistration stopReading(m_cancel, [stream] { stream.cancel(); });
    QString planText;
    // Planning is optional: a failure is logged and the run goes on. Text received before the
    // failure is still used as the plan.
    try {
        while (std::optional<ModelResponse> item = co_await stream.next()) {
            if (const auto *text = std::get_if<ModelText>(&*item))
                planText += text->text;
        }
    } catch (...) {
        if (!isCancelled())
            DiagnosticLogger::warn(
                kCategory, QStringLiteral("Plan generation failed: ") + describeException(std::current_exception()));
    }
    if (isCancelled() || planText.isEmpty())
        co_return;
    emitEvent(AgentEvent::planCreated(planText));
    m_working.append(Message::text(m_request.sessionId, MessageRole::Assistant, planText));
}

QCoro::Task<AgentLoop::StepRead> AgentLoop::readStep(ModelResponseStream stream)
{
    StepRead read;
    StepState &step = read.step;
    // A provider that is slow to notice the stop must not hold the run: stop reading at once.
    CancellationRegistration stopReading(m_cancel, [stream] { stream.cancel(); });
    try {
        for (;;) {
            std::optional<ModelResponse> item = co_await stream.next();
            // Tested before the item is looked at, because cancelling also ends the stream.
            // Without this order a stopped step would look like a complete reply with little or no
            // text.
            if (isCancelled()) {
                stream.cancel();
                read.stopped = true;
                co_return read;
            }
            // A stream that ends without ModelDone keeps the defaults, EndTurn and no usage, so
            // its tool uses are not run.
            if (!item)
                co_return read;
            if (auto *text = std::get_if<ModelText>(&*item)) {
                // Copied into the step first, since the next line moves the text out into the
                // event.
                step.text += text->text;
                emitEvent(AgentEvent::textDelta(std::move(text->text)));
            } else if (auto *use = std::get_if<ToolUseBlock>(&*item)) {
                step.toolUses.append(*use);
                emitEvent(AgentEvent::toolCall(use->name, use->id, use->input));
            } else if (const auto *done = std::get_if<ModelDone>(&*item)) {
                step.stopReason = done->stopReason;
                step.usage = done->usage;
                // Stays set for the rest of the run, so stepTokenLimit gives the following steps
                // 8192.
                if (done->stopReason == StopReason::MaxTokens)
                    m_raisedLimit = true;
            }
        }
    } catch (...) {
        // Carried back as a value because C++ forbids co_await inside a catch handler, and run()
        // has to wait before a retry.
        read.failure = std::current_exception();
    }
    co_return read;
}

// Runs the tools one after another in the order the model asked for them. Each use gets one
// result, denied ones included, and all results go into a single Tool message. On a stop the
// results gathered so far are dropped, which is fine because run() then makes no further request.
QCoro::Task<bool> AgentLoop::runToolPhase(QList<ToolUseBlock> toolUses)
{
    QList<ContentBlock> results;
    for (const ToolUseBlock &use : toolUses) {
        // After a stop no further tool runs and no approval is asked.
        if (isCancelled())
            co_return false;

        if (!m_request.unattended
            && Autonomy::requiresApproval(Autonomy::current(), use.name, std::optional<QString>(use.input))) {
            emitEvent(AgentEvent::toolConfirmationNeeded(use.name, use.id, use.input));
            bool allowed = false;
            // Without a runtime nobody can answer, so the call counts as denied.
            if (m_runtime) {
                m_runtime->setPendingConfirmation(AgentRuntime::PendingToolConfirmation {use.name, use.id, use.input});
                allowed = co_await m_runtime->waitForConfirmation();
                // Tested again because the runtime may have been destroyed while the coroutine was
                // waiting; the guarded pointer is null then.
                if (m_runtime)
                    m_runtime->setPendingConfirmation(std::nullopt);
            }
            if (!allowed) {
                // The model is told of the denial through an error result, but neither the error
                // streak nor m_failureCounts changes: a refusal says nothing about whether the
                // tool works.
                results.append(ToolResultBlock {use.id, kDenied, true});
                emitEvent(AgentEvent::toolResult(use.name, use.id, kDeniedEvent, true));
                continue;
            }
        }

        ToolResult result = co_await m_executor.execute(use.name, use.id, use.input, toolTimeoutSeconds, m_cancel);
        results.append(ToolResultBlock {use.id, result.content, result.isError});
        AgentEvent event
            = AgentEvent::toolResult(use.name, use.id, result.content, result.isError, result.fileWrite, result.late);
        event.subagentWrites = result.subagentWrites;
        emitEvent(event);
        if (result.isError) {
            ++m_consecutiveErrors;
            if (!m_failedTools.contains(use.name))
                m_failedTools.append(use.name);
            ++m_failureCounts[use.name];
        } else {
            // Ends the streak but leaves m_failureCounts alone, so three failures of one tool
            // spread over the run still lead to a cooldown note.
            m_consecutiveErrors = 0;
        }
    }
    // Catches a stop that came during the last tool, which the test at the top of the loop would
    // miss.
    if (isCancelled())
        co_return false;
    m_working.append(Message::make(m_request.sessionId, MessageRole::Tool, std::move(results)));
    co_return true;
}

QCoro::Task<std::optional<qint64>> AgentLoop::retryAfter(QString description)
{
    qint64 attempt = 0;
    QString label;
    qint64 limit = 0;
    qint64 waitSeconds = 0;
    // Tested before network errors, so a description matching both lists gets the longer waits.
    // Both kinds share m_retryCount: after two rate-limit retries a network error is no longer
    // retried.
    if (AgentRuntime::isRateLimitError(description)) {
        if (m_retryCount >= kRateLimitRetries)
            co_return std::nullopt;
        attempt = m_retryCount + 1;
        // Waits 30, 60, 90, 120 and 120 seconds for attempts 1 to 5.
        waitSeconds = qMin<qint64>(30 * attempt, 120);
        label = QStringLiteral("API limit");
        limit = kRateLimitRetries;
    } else if (AgentRuntime::isNetworkError(description) && m_retryCount < kNetworkRetries) {
        attempt = m_retryCount + 1;
        // Doubles with each attempt: 2 seconds, then 4.
        waitSeconds = qint64(1) << attempt;
        label = QStringLiteral("Network error");
        limit = kNetworkRetries;
    } else {
        co_return std::nullopt;
    }
    emitEvent(
        AgentEvent::retryNote(kRetrySign + label + QStringLiteral(" \u2014 retrying in ") + QString::number(waitSeconds)
            + QStringLiteral("s (attempt ") + QString::number(attempt) + u'/' + QString::number(limit) + u')'));
    // A stop ends the wait at once; the step boundary then ends the run.
    co_await Delay::sleep(std::chrono::seconds(waitSeconds), m_cancel);
    // The count is not stored here; stepBoundary does that once it has found that the run may go
    // on.
    co_return attempt;
}

AgentLoop::BoundaryOutcome AgentLoop::stepBoundary(BoundaryKind kind, qint64 attempt)
{
    // A stopped run makes no further request and adds no note.
    if (isCancelled())
        return BoundaryOutcome::Cancelled;
    // m_stepIndex starts at 0, so with a limit of 20 the boundary after index 19 ends the run and
    // 20 requests have been made. Retries pass through here as well and use up steps.
    if (m_stepIndex + 1 == m_stepLimit)
        return BoundaryOutcome::StepLimit;

    ++m_stepIndex;
    if (kind == BoundaryKind::AfterRetry)
        m_retryCount = attempt;
    else
        m_continued = true;

    const qint64 interval = midTaskIntervalFor(Autonomy::current());
    // With an interval of 4 the note is added when the index becomes 3, 7, 11 and so on, so the
    // 4th, 8th and 12th requests carry it.
    if (interval > 0 && (m_stepIndex + 1) % interval == 0)
        appendNote(kMidTaskNote);
    // Needs three errors in a row. The cooldown below counts per tool instead, so three straight
    // failures of one tool bring both notes at the same boundary.
    if (m_consecutiveErrors > 2)
        appendRecoveryNote();
    appendCooldownNote();
    return BoundaryOutcome::NextStep;
}

// Not a pure test: when it returns true it has already used up one of the nudges, added the note
// and sent the event. Call it once per reply, and last among the conditions.
bool AgentLoop::shouldNudge(const StepState &step)
{
    // A first reply is left alone, since offering options may be a proper answer when no work has
    // begun.
    if (step.text.isEmpty() || !m_continued)
        return false;
    if (m_stepIndex + 1 >= stallThresholdFor(Autonomy::current()))
        return false;
    if (m_nudgeCount >= kMaxNudges || !AgentRuntime::isStallReply(step.text))
        return false;
    ++m_nudgeCount;
    appendNote(kStallNote);
    emitEvent(AgentEvent::reflectionNote(QString::fromUtf8("\U0001F504 Nudging agent to continue (stall ")
        + QString::number(m_nudgeCount) + u'/' + QString::number(kMaxNudges) + u')'));
    return true;
}

void AgentLoop::appendRecoveryNote()
{
    const QString count = QString::number(m_consecutiveErrors);
    const QString names = m_failedTools.join(QStringLiteral(", "));
    QString suggestions;
    for (const QString &tool : std::as_const(m_failedTools)) {
        const QStringList alternatives = AgentRuntime::toolAlternatives().value(tool);
        if (!alternatives.isEmpty())
            suggestions += QStringLiteral(" Try ") + alternatives.join(QStringLiteral(" or "))
                + QStringLiteral(" instead of ") + tool + u'.';
    }
    // Tools without a listed alternative add nothing above, so the note would otherwise give no
    // direction.
    if (suggestions.isEmpty())
        suggestions = QStringLiteral(" Try a completely different approach.");
    appendNote(QStringLiteral("[Recovery] ") + count + QStringLiteral(" consecutive errors on ") + names + u'.'
        + suggestions + QStringLiteral(" Do NOT give up or ask the user what to do. Switch strategy and keep going."));
    emitEvent(AgentEvent::reflectionNote(kWarningSign + QStringLiteral("Recovery: ") + count
        + QStringLiteral(" failures on ") + names + kDash + QStringLiteral("switching approach")));
    // Starts a new streak. If the count stayed at 3, the next boundary would add the same note
    // again even without a new failure.
    m_consecutiveErrors = 0;
    m_failedTools.clear();
}

// The cooldown consists of this note alone; the tool is still offered in later requests and still
// runs if the model calls it.
void AgentLoop::appendCooldownNote()
{
    const QMap<QString, int> cooled = AgentRuntime::toolsInCooldown(m_failureCounts);
    if (cooled.isEmpty())
        return;
    QStringList alternatives;
    for (auto it = cooled.cbegin(); it != cooled.cend(); ++it) {
        const QStringList toolAlternatives = AgentRuntime::toolAlternatives().value(it.key());
        if (!toolAlternatives.isEmpty())
            alternatives.append(toolAlternatives.first());
        // Three new failures are needed before the tool is named again. Changing m_failureCounts
        // here does not disturb the loop, which walks the separate map in cooled.
        m_failureCounts[it.key()] = 0;
    }
    QString note = QStringLiteral("[Tool cooldown] Stop using ") + cooled.keys().join(QStringLiteral(", ")) + kDash
        + QStringLiteral("it has failed 3+ times. ");
    if (alternatives.isEmpty())
        note += QStringLiteral("Use a different approach entirely.");
    else
        note += QStringLiteral("Switch to: ") + alternatives.join(QStringLiteral(", ")) + u'.';
    appendNote(note);
}

QCoro::Task<void> AgentLoop::endAtStepLimit()
{
    if (!isCancelled()) {
        emitEvent(AgentEvent::reflectionNote(kStepLimitNote));
        // The instruction goes into the system prompt and no tools are offered, so the model can
        // answer only in text. m_working stays unchanged, which keeps the instruction and the
        // summary out of the reflexion.
        const QString systemPrompt = m_request.systemPrompt.value_or(QString()) + kWrapUpInstruction;
        ModelResponseStream stream = openStream(m_working, systemPrompt, {}, summaryTokenLimit);
        CancellationRegistration stopReading(m_cancel, [stream] { stream.cancel(); });
        try {
            for (;;) {
                std::optional<ModelResponse> item = co_await stream.next();
                if (!item || isCancelled())
                    break;
                if (auto *text = std::get_if<ModelText>(&*item))
                    emitEvent(AgentEvent::textDelta(std::move(text->text)));
            }
        } catch (...) {
            if (!isCancelled())
                DiagnosticLogger::warn(kCategory,
                    QStringLiteral("Wrap-up summary failed: ") + describeException(std::current_exception()));
        }
        stream.cancel();
    }
    // Runs even if the summary failed; false makes the stored outcome "hit_step_limit".
    if (!isCancelled())
        startReflexion(false);
    finish();
}

// The lambda owns its copy of the messages and the session id, because the loop may already be
// destroyed when the timer fires.
void AgentLoop::startReflexion(bool completed)
{
    if (!m_runtime)
        return;
    // Not awaited; tied to the runtime, so nothing is stored once the runtime is gone. It
    // describes this run alone: earlier turns of the conversation have their own reflexions.
    QTimer::singleShot(
        0, m_runtime.data(), [messages = m_working.mid(m_runStart), sessionId = m_request.sessionId, completed] {
            AgentRuntime::saveReflexion(messages, sessionId, completed);
        });
}

// Every return from run() follows one call of this. The done event must be pushed before the
// stream is closed, and the runtime is told last.
void AgentLoop::finish()
{
    emitEvent(AgentEvent::done(TokenUsage {m_inputTotal, m_outputTotal}));
    m_events.finish();
    if (m_runtime)
        m_runtime->runEnded(m_cancel);
}

// Notes carry the user role, so reflexionEntry could take one for the task. isLoopNote tells them
// apart by how they begin; a note with a new opening has to be added there.
void AgentLoop::appendNote(const QString &text)
{
    m_working.append(Message::text(m_request.sessionId, MessageRole::User, text));
}

} // namespace kestrune
