#include "agent/AgentRuntime.h"

#include "agent/AgentLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace kestrune {

namespace {

// The waiting loop resumes from the event loop, never inside the button handler that answered.
void answerLater(AsyncStream<bool> answer, bool allowed)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [answer, allowed] { answer.push(allowed); });
}

} // namespace

AgentRuntime::AgentRuntime(ToolExecutor toolExecutor, QObject *parent)
    : QObject(parent)
    , m_toolExecutor(std::move(toolExecutor))
{
}

AgentRuntime::~AgentRuntime()
{
    m_tearingDown = true;
    m_runToken.cancel();
    if (auto waiting = std::exchange(m_confirmation, std::nullopt))
        answerLater(*waiting, false);
}

AsyncStream<AgentEvent> AgentRuntime::run(QList<Message> messages, std::optional<QString> systemPrompt,
    ModelProviderPtr provider, QString model, QUuid sessionId, bool unattended)
{
    setProcessing(true);
    AsyncStream<AgentEvent> events;
    m_runToken = CancellationToken();
    AgentLoop::Request request {
        std::move(messages), std::move(systemPrompt), std::move(provider), std::move(model), sessionId, unattended};
    auto loop = std::make_shared<AgentLoop>(this, m_toolExecutor, events, std::move(request), m_runToken);
    QTimer::singleShot(0, QCoreApplication::instance(), [loop] { AgentLoop::start(loop); });
    return events;
}

void AgentRuntime::resolveConfirmation(bool allowed)
{
    std::optional<AsyncStream<bool>> waiting = std::exchange(m_confirmation, std::nullopt);
    Q_EMIT confirmationContinuationChanged();
    if (waiting)
        answerLater(*waiting, allowed);
}

void AgentRuntime::cancel()
{
    QPointer<AgentRuntime> self(this);
    setProcessing(false);
    // The token first: a denied confirmation must find the run stopped, not ask for the next tool.
    m_runToken.cancel();
    if (self)
        resolveConfirmation(false);
}

void AgentRuntime::setProcessing(bool processing)
{
    if (m_isProcessing == processing || m_tearingDown)
        return;
    m_isProcessing = processing;
    Q_EMIT isProcessingChanged();
}

void AgentRuntime::setPendingConfirmation(std::optional<PendingToolConfirmation> pending)
{
    if (m_tearingDown || m_pendingConfirmation == pending)
        return;
    m_pendingConfirmation = std::move(pending);
    Q_EMIT pendingConfirmationChanged();
}

QCoro::Task<bool> AgentRuntime::waitForConfirmation()
{
    AsyncStream<bool> answer;
    if (m_tearingDown)
        answer.push(false);
    else if (auto earlier = std::exchange(m_confirmation, answer))
        answerLater(*earlier, false); // one wait at a time; an older one can only be stale
    Q_EMIT confirmationContinuationChanged();
    // Owns only the answer channel, so it survives the runtime.
    return [](AsyncStream<bool> answer) -> QCoro::Task<bool> {
        const std::optional<bool> allowed = co_await answer.next();
        co_return allowed.value_or(false);
    }(answer);
}

void AgentRuntime::runEnded(const CancellationToken &runToken)
{
    // A stopped run that ends late must not clear the flag of a run started after it.
    if (runToken == m_runToken)
        setProcessing(false);
}

} // namespace kestrune
