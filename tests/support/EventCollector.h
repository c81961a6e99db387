#pragma once

#include "core/AgentEvent.h"
#include "core/AsyncStream.h"

#include <QList>
#include <QStringList>
#include <memory>

namespace kestrune::test {

// Consumes an agent run's event stream in the background and keeps every event.
class EventCollector {
public:
    explicit EventCollector(AsyncStream<AgentEvent> stream);

    const QList<AgentEvent> &events() const { return m_state->events; }
    // True once the stream has ended.
    bool isFinished() const { return m_state->finished; }
    // Runs the event loop until the stream ends; false on time-out.
    bool waitForEnd(int timeoutMs = 10000) const;
    // Runs the event loop until an event of `kind` has arrived; false on time-out.
    bool waitFor(AgentEvent::Kind kind, int timeoutMs = 10000) const;

    QList<AgentEvent> ofKind(AgentEvent::Kind kind) const;
    int count(AgentEvent::Kind kind) const { return int(ofKind(kind).size()); }
    // The `text` of every event of `kind` (deltas, notes, plans, errors).
    QStringList texts(AgentEvent::Kind kind) const;
    // The run's events in one line each: "text:Hi", "call:grep", "confirm:grep", "result:grep",
    // "result:grep!" (error), "plan", "note:…", "error:…", "done:12/34".
    QStringList trace() const;
    static QString describe(const AgentEvent &event);

private:
    struct State {
        QList<AgentEvent> events;
        bool finished = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kestrune::test
