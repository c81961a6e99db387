#pragma once

#include "core/ModelProvider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <optional>

namespace kestrune::test {

// Everything one provider stream delivered: its items in order, and how it ended.
struct CollectedStream {
    QList<ModelResponse> items;
    std::exception_ptr error; // set when the stream failed
    QString errorText() const; // the failure's description, empty when it finished normally

    QStringList texts() const;
    QList<ToolUseBlock> toolUses() const;
    std::optional<ModelDone> done() const; // the last item, when it is a ModelDone

    // One readable line per item and for a failure, for comparing whole streams:
    // "text: …", "tool_use: <id> <name> <input>" (+ " signed <signature>" when it has one),
    // "done: <stop reason> <in>/<out>", "error: …".
    QStringList summary() const;
};

// Drains `stream` to its end.
QCoro::Task<CollectedStream> collect(ModelResponseStream stream);
// Drains `stream` with the event loop running; fails the test when it takes longer than `timeoutMs`.
CollectedStream collectAll(ModelResponseStream stream, int timeoutMs = 20000);

} // namespace kestrune::test
