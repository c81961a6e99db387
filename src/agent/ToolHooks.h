#pragma once

#include "core/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace kestrune {

// Commands the user runs around every tool call. The agent only declares this seam; the
// automation layer implements it and the application installs it at launch, so an executor
// built before (or in a test without it) runs no hook.
class ToolHooks {
public:
    virtual ~ToolHooks() = default;

    // No value when the tool may run, otherwise the abort message of the first aborting hook.
    // `cancel` is the run's token: Stop ends a hook that is still running.
    virtual QCoro::Task<std::optional<QString>> runPreToolHooks(
        QString toolName, QString inputJson, CancellationToken cancel) = 0;
    // The result text to use: `resultText` unless a hook replaced it. `cancel` is the call's
    // token, so the tool time-out and Stop end the hooks too.
    virtual QCoro::Task<QString> runPostToolHooks(
        QString toolName, QString inputJson, QString resultText, bool isError, CancellationToken cancel) = 0;
};

using ToolHooksPtr = std::shared_ptr<ToolHooks>;

// The hooks every executor uses from now on (main thread). Null removes them.
void installToolHooks(ToolHooksPtr hooks);
ToolHooksPtr installedToolHooks();

} // namespace kestrune
