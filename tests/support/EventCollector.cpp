/*
 * Drains a stream of agent events in the background and keeps them for a test to inspect. The
 * constructor starts a coroutine that appends to a shared state; the waiting methods poll that
 * state, and the others filter it or turn it into short text lines.
 */
#include "support/EventCollector.h"

#include "support/TestEnvironment.h"

namespace kestrune::test {

namespace {

// keep is not read: it holds the state that events and finished point into, so both stay valid
// while the coroutine is suspended, even once the collector is gone.
QCoro::Task<void> consume(
    AsyncStream<AgentEvent> stream, std::shared_ptr<void> keep, QList<AgentEvent> *events, bool *finished)
{
    while (std::optional<AgentEvent> event = co_await stream.next())
        events->append(std::move(*event));
    *finished = true;
}

} // namespace

EventCollector::EventCollector(AsyncStream<AgentEvent> stream)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    consume(std::move(stream), m_state, &m_state->events, &m_state->finished);
}

bool EventCollector::waitForEnd(int timeoutMs) const
{
    return waitUntil([this] { return m_state->finished; }, timeoutMs);
}

bool EventCollector::waitFor(AgentEvent::Kind kind, int timeoutMs) const
{
    // Looks only for the kind, so a stream that ends without it does not cut the wait short.
    return waitUntil([this, kind] { return count(kind) > 0; }, timeoutMs);
}

QList<AgentEvent> EventCollector::ofKind(AgentEvent::Kind kind) const
{
    QList<AgentEvent> result;
    for (const AgentEvent &event : m_state->events) {
        if (event.kind == kind)
            result.append(event);
    }
    return result;
}

QStringList EventCollector::texts(AgentEvent::Kind kind) const
{
    QStringList result;
    for (const AgentEvent &event : ofKind(kind))
        result.append(event.text);
    return result;
}

QString EventCollector::describe(const AgentEvent &event)
{
    using Kind = AgentEvent::Kind;
    switch (event.kind) {
    case Kind::TextDelta:
        return QStringLiteral("text:") + event.text;
    case Kind::ToolCall:
        return QStringLiteral("call:") + event.name;
    case Kind::ToolResult:
        // A failed result gets a trailing mark: a tool named "read" gives "result:read!".
        return QStringLiteral("result:") + event.name + (event.isError ? QStringLiteral("!") : QString());
    case Kind::ToolConfirmationNeeded:
        return QStringLiteral("confirm:") + event.name;
    case Kind::PlanCreated:
        return QStringLiteral("plan");
    case Kind::ReflectionNote:
        return QStringLiteral("note:") + event.text;
    case Kind::Done:
        // Input tokens come first: 12 in and 5 out read "done:12/5".
        return QStringLiteral("done:%1/%2").arg(event.usage.inputTokens).arg(event.usage.outputTokens);
    case Kind::Error:
        return QStringLiteral("error:") + event.text;
    }
    return QString();
}

QStringList EventCollector::trace() const
{
    QStringList lines;
    for (const AgentEvent &event : m_state->events)
        lines.append(describe(event));
    return lines;
}

} // namespace kestrune::test
