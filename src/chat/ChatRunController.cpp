#include "chat/ChatRunController.h"

#include "agent/HistoryCompaction.h"
#include "agent/SystemPromptBuilder.h"
#include "agent/ToolCallPairing.h"
#include "agent/ToolExecutor.h"
#include "app/AppState.h"
#include "app/ChatRowModel.h"
#include "app/NotificationCenter.h"
#include "app/ToolActivityPhrases.h"
#include "chat/ChatConversation.h"
#include "core/AsyncStream.h"
#include "core/Delay.h"
#include "core/Graphemes.h"
#include "persistence/TaskRunRecorder.h"
#include "persistence/TaskRunStore.h"

#include <QScopeGuard>

namespace kestrune {

namespace {

// The result of a call that never ran, as the model reads it in the next request.
const QString kStoppedByUser = QStringLiteral("Stopped by user.");
const QString kNotRun = QStringLiteral("Not run: the run ended before this call.");

} // namespace

// One run's own handles: stopping it must not touch a run started after it. Its controller
// owns it from start() until its events end.
struct ChatRunController::Run {
    CancellationToken token;
    std::optional<AsyncStream<AgentEvent>> events;
    std::unique_ptr<TaskRunRecorder> recorder;
    // Stopped while calls that complete what they started ran (a file write): the events are
    // still read for their results, with the rows and stored messages those then amend.
    QSet<QString> completingCalls;
    QHash<QString, QUuid> stoppedRows;
    QList<Message> stoppedMessages;
};

struct ChatRunController::RunInputs {
    ModelProviderPtr provider;
    QString model;
    QList<Message> messages;
    std::optional<QString> systemPrompt;
    QUuid sessionId;
};

ChatRunController::ChatRunController(
    Services services, ChatRowModel *rows, ChatConversation *conversation, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_rows(rows)
    , m_conversation(conversation)
{
    // Quitting mid-reply keeps the reply as far as it came, as Stop does, and ends the run.
    NotificationCenter::defaultCenter().addObserver(
        NotificationCenter::applicationWillTerminate, this, [this](const Notification &) {
            if (m_run)
                stopRun(quitReason());
        });
    installRuntime(new AgentRuntime(ToolExecutor::makeDefault(), this));
}

ChatRunController::~ChatRunController()
{
    // Its runs stop with it. A run's task that resumes from here on finds the lifetime ended and
    // touches neither this nor its run; the rows and the conversation may be gone already, so
    // nothing here reaches them, and nothing here tells the views.
    m_lifetime.cancel();
    m_run = nullptr;
    for (const std::unique_ptr<Run> &run : m_liveRuns) {
        run->token.cancel();
        run->recorder->closeUnfinished(endedWithoutResult);
    }
    if (m_isStreaming && m_services.appState)
        m_services.appState->setActiveStreamingCount(qMax(m_services.appState->activeStreamingCount() - 1, 0));
    // Their streams end now: a task waiting on one resumes inside this call and returns at once.
    // The runtimes, its children, stop their loops as they go.
    for (const std::unique_ptr<Run> &run : m_liveRuns) {
        if (run->events)
            run->events->cancel();
    }
}

QString ChatRunController::pendingToolName() const
{
    const auto pending = pendingConfirmation();
    return pending ? pending->toolName : QString();
}

QString ChatRunController::pendingToolInput() const
{
    const auto pending = pendingConfirmation();
    return pending ? pending->input : QString();
}

QString ChatRunController::pendingToolUseId() const
{
    const auto pending = pendingConfirmation();
    return pending ? pending->toolUseId : QString();
}

bool ChatRunController::hasPendingConfirmation() const
{
    return m_agentRuntime && m_agentRuntime->hasPendingConfirmation();
}

std::optional<AgentRuntime::PendingToolConfirmation> ChatRunController::pendingConfirmation() const
{
    return m_agentRuntime ? m_agentRuntime->pendingConfirmation() : std::nullopt;
}

void ChatRunController::setStreaming(bool streaming)
{
    if (m_isStreaming == streaming)
        return;
    m_isStreaming = streaming;
    Q_EMIT isStreamingChanged();
}

void ChatRunController::setStreamingText(std::optional<QString> text)
{
    if (m_streamingText == text)
        return;
    m_streamingText = std::move(text);
    Q_EMIT streamingTextChanged();
}

void ChatRunController::setTaskJustCompleted(bool done)
{
    if (m_taskJustCompleted == done)
        return;
    m_taskJustCompleted = done;
    Q_EMIT taskJustCompletedChanged();
}

void ChatRunController::beginTurn(
    const ConversationSession &session, const QDateTime &messageAt, const QUuid &userRow, const QString &titleText)
{
    m_events = EventState();
    m_events.titleAtStart = session.title;
    m_events.userRow = userRow;
    m_events.titleText = titleText;
    m_events.transcript = RunTranscript(session.id, messageAt);
    setTaskJustCompleted(false);
    Q_EMIT scrollToEndRequested(); // the user's row is there now
}

void ChatRunController::conversationDropped()
{
    m_events.titleAtStart.reset();
}

void ChatRunController::start(
    ModelProviderPtr provider, const QString &model, const ConversationSession &session, const QString &text)
{
    setStreaming(true);
    setStreamingText(QString());
    Q_EMIT streamingTextReset();
    if (m_services.appState)
        m_services.appState->setActiveStreamingCount(m_services.appState->activeStreamingCount() + 1);

    RunInputs inputs;
    inputs.provider = std::move(provider);
    inputs.model = model;
    // Made acceptable after the cut: compaction may drop a call whose result it keeps.
    inputs.messages = requestHistory(compactHistory(m_conversation->storedMessages(), defaultCompactionTokenBudget,
                                         defaultCharactersPerToken, defaultToolResultsKept),
        kNotRun);
    inputs.systemPrompt = buildSystemPrompt(session.systemPrompt, latestUserText(inputs.messages));
    inputs.sessionId = session.id;

    auto &run = m_liveRuns.emplace_back(std::make_unique<Run>());
    run->recorder = std::make_unique<TaskRunRecorder>(
        TaskRunStore(m_services.database), Graphemes::prefix(text, runLabelLength), session.id, std::nullopt);
    m_run = run.get();
    runStream(m_run, std::move(inputs));
}

QCoro::Task<> ChatRunController::runStream(Run *run, RunInputs inputs)
{
    // Ended by the destructor: after each wait, this and `run` may be gone.
    const CancellationToken lifetime = m_lifetime;
    // However the task ends, the run goes with it (with the controller, it has gone already).
    const auto release = qScopeGuard([this, run, lifetime] {
        if (!lifetime.isCancelled())
            releaseRun(run);
    });
    QList<ToolPtr> mcpTools;
    if (m_services.mcpTools) {
        // Held here: the listing may outlive the controller whose services made it.
        const std::function<QCoro::Task<QList<ToolPtr>>()> listTools = m_services.mcpTools;
        auto listing = listTools();
        mcpTools = co_await std::move(listing);
        if (lifetime.isCancelled())
            co_return;
    }
    // Stopped while the tools were listed: the stop has already closed everything.
    if (run->token.isCancelled())
        co_return;

    auto *runtime = new AgentRuntime(ToolExecutor::makeWithAgent(inputs.provider, inputs.model, mcpTools), this);
    installRuntime(runtime);
    run->events
        = runtime->run(inputs.messages, inputs.systemPrompt, inputs.provider, inputs.model, inputs.sessionId, false);

    while (!run->token.isCancelled() || !run->completingCalls.isEmpty()) {
        std::optional<AgentEvent> event;
        try {
            auto next = run->events->next();
            event = co_await next;
        } catch (...) {
            event.reset(); // a failed stream ends the run like a finished one
        }
        if (lifetime.isCancelled())
            co_return;
        if (!event)
            break;
        if (run->token.isCancelled()) {
            // A call that had started when the user stopped has ended: what it did is kept,
            // written or failed, and a call given up on is recorded when it ends.
            if (event->kind == AgentEvent::Kind::ToolResult && run->completingCalls.remove(event->id)) {
                run->recorder->record(*event);
                keepLateResult(*run, *event);
            }
            continue;
        }
        run->recorder->record(*event);
        if (m_run == run)
            handleEvent(*event);
    }
    if (m_run == run)
        endRun(*run);
}

void ChatRunController::releaseRun(Run *run)
{
    if (m_run == run)
        m_run = nullptr; // its task failed on the way: the pointer must not outlive the run
    m_liveRuns.remove_if([run](const std::unique_ptr<Run> &live) { return live.get() == run; });
    if (m_liveRuns.empty())
        Q_EMIT idle();
}

void ChatRunController::installRuntime(AgentRuntime *runtime)
{
    if (m_agentRuntime == runtime)
        return;
    if (m_agentRuntime) {
        disconnect(m_agentRuntime, nullptr, this, nullptr);
        // A stopped run may still be unwinding inside it.
        m_agentRuntime->deleteLater();
    }
    m_agentRuntime = runtime;
    connect(runtime, &AgentRuntime::pendingConfirmationChanged, this, &ChatRunController::pendingConfirmationChanged);
    connect(runtime, &AgentRuntime::confirmationContinuationChanged, this, &ChatRunController::denyIfClosed);
    Q_EMIT agentRuntimeChanged();
    // The approval card follows whichever runtime is current.
    Q_EMIT pendingConfirmationChanged();
}

void ChatRunController::approve()
{
    if (m_agentRuntime)
        m_agentRuntime->approveConfirmation();
}

void ChatRunController::deny()
{
    if (m_agentRuntime)
        m_agentRuntime->denyConfirmation();
}

void ChatRunController::windowClosed()
{
    m_windowClosed = true;
    denyIfClosed();
}

void ChatRunController::windowReopened()
{
    m_windowClosed = false;
}

void ChatRunController::denyIfClosed()
{
    if (m_windowClosed && m_agentRuntime && m_agentRuntime->isAwaitingConfirmation())
        m_agentRuntime->denyConfirmation();
}

void ChatRunController::stop()
{
    stopRun(stoppedByUser);
}

void ChatRunController::stopRun(const QString &reason)
{
    Run *run = std::exchange(m_run, nullptr);
    std::optional<AsyncStream<AgentEvent>> events;
    if (run) {
        run->token.cancel();
        run->completingCalls = completingCalls();
        if (run->events && run->completingCalls.isEmpty())
            events = run->events;
        // The user stopped a reply (or quit), not asked to lose what it did: the next request
        // must tell the model which calls ran and which did not.
        run->stoppedRows = m_events.toolRowIds;
        run->stoppedMessages = closeTranscript(kStoppedByUser, std::nullopt);
        closeRunningToolRows(reason);
        run->recorder->closeUnfinished(reason);
        m_events = EventState();
    }
    // Ending its events ends the run's task, and with it the run, at once: nothing here reads
    // `run` after this.
    if (events)
        events->cancel();
    if (m_agentRuntime)
        m_agentRuntime->cancel();
    leaveStreaming();
}

void ChatRunController::endRun(Run &run)
{
    closeTranscript(kNotRun, std::nullopt);
    closeRunningToolRows(endedWithoutResult);
    run.recorder->closeUnfinished(endedWithoutResult);
    m_run = nullptr;
    m_events = EventState();
    leaveStreaming();
    Q_EMIT scrollToEndRequested();
}

void ChatRunController::leaveStreaming()
{
    if (m_isStreaming) {
        setStreaming(false);
        if (m_services.appState)
            m_services.appState->setActiveStreamingCount(qMax(m_services.appState->activeStreamingCount() - 1, 0));
    }
    if (m_streamingText) {
        setStreamingText(std::nullopt);
        Q_EMIT streamingTextReset();
    }
}

QSet<QString> ChatRunController::completingCalls() const
{
    QSet<QString> ids;
    if (!m_agentRuntime)
        return ids;
    const ToolRegistry &registry = m_agentRuntime->toolExecutor().registry();
    for (auto it = m_events.toolRowIds.cbegin(); it != m_events.toolRowIds.cend(); ++it) {
        const int at = m_rows->indexOf(it.value());
        if (at < 0)
            continue;
        const DisplayMessageKind &kind = m_rows->at(at).kind;
        const ToolPtr tool = registry.tool(kind.name);
        if (kind.type == DisplayMessageKind::Type::ToolActivity && !kind.isDone && tool && tool->completesOnceStarted())
            ids.insert(it.key());
    }
    return ids;
}

void ChatRunController::keepLateResult(Run &run, const AgentEvent &event)
{
    // The row Stop closed shows what the call did after all.
    const auto row = run.stoppedRows.constFind(event.id);
    const int at = row == run.stoppedRows.constEnd() ? -1 : m_rows->indexOf(*row);
    if (at >= 0 && m_rows->at(at).kind.type == DisplayMessageKind::Type::ToolActivity) {
        const DisplayMessageKind &old = m_rows->at(at).kind;
        m_rows->setKind(at, DisplayMessageKind::toolActivity(old.name, old.input, event.content, event.isError, true));
    }
    // And the model reads it in place of "Stopped by user." from the next request on.
    for (Message &message : run.stoppedMessages) {
        for (ContentBlock &block : message.content) {
            auto *result = std::get_if<ToolResultBlock>(&block);
            if (!result || result->toolUseId != event.id)
                continue;
            result->content = event.content;
            result->isError = event.isError;
            m_conversation->replace(message);
            return;
        }
    }
}

QList<Message> ChatRunController::closeTranscript(const QString &unanswered, std::optional<qint64> tokenCount)
{
    const QList<Message> stored = m_events.transcript.close(unanswered, tokenCount);
    m_conversation->store(stored);
    if (m_events.segment.isEmpty())
        return stored;
    const QString text = std::exchange(m_events.segment, QString());
    DisplayMessage row;
    // The reply's row takes the id of the message that holds it, as in a reopened conversation.
    for (auto it = stored.crbegin(); it != stored.crend(); ++it) {
        if (it->role == MessageRole::Assistant) {
            row.id = it->id;
            break;
        }
    }
    row.role = MessageRole::Assistant;
    row.kind = DisplayMessageKind::makeText(text);
    m_rows->append(std::move(row));
    Q_EMIT scrollToEndRequested();
    // The text is a row now; the bubble must not show it twice.
    if (m_streamingText && !m_streamingText->isEmpty()) {
        setStreamingText(QString());
        Q_EMIT streamingTextReset();
    }
    return stored;
}

void ChatRunController::handleEvent(const AgentEvent &event)
{
    using Kind = AgentEvent::Kind;
    switch (event.kind) {
    case Kind::TextDelta:
        onTextDelta(event);
        return;
    case Kind::ToolCall:
        onToolCall(event);
        return;
    case Kind::ToolResult:
        m_events.transcript.addToolResult(event.id, event.content, event.isError);
        m_conversation->store(m_events.transcript.takeAnswered());
        completeToolRow(event.id, event.content, event.isError);
        Q_EMIT scrollToEndRequested();
        return;
    case Kind::ToolConfirmationNeeded:
        return;
    case Kind::PlanCreated:
    case Kind::ReflectionNote:
        onNote(event);
        return;
    case Kind::Done:
        onDone(event);
        return;
    case Kind::Error:
        onError(event);
        return;
    }
}

void ChatRunController::onTextDelta(const AgentEvent &event)
{
    // The first words of the attempt after a retry take the place of the failed one's.
    const bool replacesCut = !event.text.isEmpty() && dropCutAttempt();
    m_events.transcript.addText(event.text);
    m_events.segment += event.text;
    if (replacesCut) {
        // One change from the old text to the new: the bubble is not emptied in between.
        setStreamingText(QString(m_events.segment.constData(), m_events.segment.size()));
        Q_EMIT streamingTextReset();
    } else if (m_streamingText && m_streamingText->size() + event.text.size() == m_events.segment.size()) {
        // The shown text grows beside the segment, not as a second holder of the same
        // string: then the next delta would copy the whole reply.
        if (!event.text.isEmpty()) {
            m_streamingText->append(event.text);
            Q_EMIT streamingTextChanged();
        }
    } else {
        setStreamingText(QString(m_events.segment.constData(), m_events.segment.size()));
    }
    if (!event.text.isEmpty())
        Q_EMIT streamingTextAppended(event.text);
    Q_EMIT scrollToEndRequested();
}

void ChatRunController::onToolCall(const AgentEvent &event)
{
    if (dropCutAttempt()) {
        setStreamingText(QString());
        Q_EMIT streamingTextReset();
    }
    if (!m_events.segment.isEmpty()) {
        DisplayMessage textRow;
        textRow.kind = DisplayMessageKind::makeText(std::exchange(m_events.segment, QString()));
        m_rows->append(std::move(textRow));
        setStreamingText(QString());
        Q_EMIT streamingTextReset();
    }
    m_events.transcript.addToolCall(event.name, event.id, event.input);
    DisplayMessage row;
    row.kind = DisplayMessageKind::toolActivity(event.name, event.input);
    m_events.toolRowIds.insert(event.id, row.id);
    m_rows->append(std::move(row));
    Q_EMIT scrollToEndRequested();
}

void ChatRunController::onNote(const AgentEvent &event)
{
    if (event.discardsAttempt) {
        // The request is made again. What the failed attempt streamed is what the user was
        // reading: it stays, in the bubble and in the transcript, until the next attempt
        // delivers its first item. Should none come, it is the answer as far as it went,
        // stored as Stop stores one. Its calls never run.
        for (const QString &id : m_events.transcript.unansweredIds())
            m_events.transcript.addToolResult(id, AgentEvent::retriedCallResult(), true);
        closeRunningToolRows(AgentEvent::retriedCallResult());
        m_events.attemptCut = true;
    } else if (!m_events.attemptCut) {
        m_events.transcript.keepAttempt();
    }
    DisplayMessage row;
    row.kind = event.kind == AgentEvent::Kind::PlanCreated ? DisplayMessageKind::plan(event.text)
                                                           : DisplayMessageKind::reflection(event.text);
    m_rows->append(std::move(row));
    Q_EMIT scrollToEndRequested();
}

bool ChatRunController::dropCutAttempt()
{
    if (!std::exchange(m_events.attemptCut, false))
        return false;
    m_events.transcript.dropAttempt();
    return !std::exchange(m_events.segment, QString()).isEmpty();
}

void ChatRunController::completeToolRow(const QString &toolUseId, const QString &result, bool isError)
{
    const auto recorded = m_events.toolRowIds.constFind(toolUseId);
    if (recorded == m_events.toolRowIds.constEnd())
        return;
    const int at = m_rows->indexOf(*recorded);
    if (at < 0 || m_rows->at(at).kind.type != DisplayMessageKind::Type::ToolActivity)
        return;
    const DisplayMessageKind old = m_rows->at(at).kind;
    m_rows->setKind(at, DisplayMessageKind::toolActivity(old.name, old.input, result, isError, true));
    if (isError) {
        const ToolActivityPhrases::Description shown
            = ToolActivityPhrases::describe(old.name, old.input, result, isError, true);
        Q_EMIT toolCallFailed(shown.detail ? shown.phrase + QStringLiteral(". ") + *shown.detail : shown.phrase);
    }
}

void ChatRunController::onDone(const AgentEvent &event)
{
    // The runtime ends every run with done, also one that failed: that one is over already.
    if (m_events.failed)
        return;
    closeTranscript(kNotRun, event.usage.inputTokens + event.usage.outputTokens);
    const std::optional<ConversationSession> &session = m_conversation->session();
    const QString titleAtStart = m_events.titleAtStart.value_or(session ? session->title : QString());
    if (m_rows->count() >= 2 && titleAtStart == ChatConversation::newConversationTitle) {
        for (const DisplayMessage &row : m_rows->rows()) {
            if (row.role != MessageRole::User)
                continue;
            // The row's own text also names its attachments and the images left out.
            const QString text = row.id == m_events.userRow ? m_events.titleText : row.textContent();
            if (!text.isEmpty()) {
                m_conversation->applyAutoTitle(text);
                m_events.titleAtStart = session ? std::optional(session->title) : std::nullopt;
            }
            break;
        }
    }
    setTaskJustCompleted(true);
    // Only the latest done clears the banner, so it always stays its full time.
    const quint64 generation = ++m_doneGeneration;
    resetCompletionLater(this, m_lifetime, generation);
}

void ChatRunController::onError(const AgentEvent &event)
{
    Q_EMIT failed(event.text);
    closeTranscript(kNotRun, std::nullopt);
    closeRunningToolRows(event.text);
    m_events.failed = true;
}

void ChatRunController::closeRunningToolRows(const QString &reason)
{
    for (const QUuid &id : std::as_const(m_events.toolRowIds)) {
        const int at = m_rows->indexOf(id);
        if (at < 0)
            continue;
        const DisplayMessageKind &kind = m_rows->at(at).kind;
        if (kind.type == DisplayMessageKind::Type::ToolActivity && !kind.isDone)
            m_rows->setKind(at, DisplayMessageKind::toolActivity(kind.name, kind.input, reason, true, true));
    }
}

QCoro::Task<> ChatRunController::resetCompletionLater(
    QPointer<ChatRunController> self, CancellationToken lifetime, quint64 generation)
{
    // The banner's wait must not keep a closed chat's model, and its database, alive.
    auto wait = Delay::sleep(std::chrono::duration_cast<std::chrono::milliseconds>(completionBannerDuration), lifetime);
    if (!co_await std::move(wait))
        co_return;
    if (self && self->m_doneGeneration == generation)
        self->setTaskJustCompleted(false);
}

} // namespace kestrune
