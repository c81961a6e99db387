#pragma once

#include "agent/ToolRegistry.h"
#include "core/ModelProvider.h"

#include <QSet>
#include <chrono>
#include <optional>

namespace kestrune {

// Runs the agent loop's tool calls: offers the definitions the settings allow, refuses a tool
// that is not offered, and runs a call between the pre- and post-tool hooks under a time-out.
// A plain value; copies share the same registry.
class ToolExecutor {
public:
    explicit ToolExecutor(ToolRegistry registry = {});

    const ToolRegistry &registry() const { return m_registry; }

    // The definitions offered to the model, worked out afresh at every call: every tool at
    // level yolo, otherwise those whose switch is not off.
    QList<ToolDefinition> enabledDefinitions() const;
    // The tool names whose settings switch exists and reads false.
    static QSet<QString> disabledToolNames();
    // Whether `name` would be offered at the current level.
    static bool isOffered(const QString &name);

    // Never throws. `timeoutSeconds` bounds the tool and the post-tool hooks together; when it
    // runs out, or `cancel` fires, the call is cancelled and given a short grace to end.
    QCoro::Task<ToolResult> execute(
        QString name, QString toolUseId, QString inputJson, double timeoutSeconds, CancellationToken cancel = {}) const;

    // How long a cancelled tool may take to stop before its call is given up (scaled by Delay).
    static constexpr std::chrono::milliseconds cancelGrace {2000};
    // How long a call that completes what it started (a file write) is waited for past its
    // time-out or Stop before the run goes on without it, saying it may still finish.
    static constexpr std::chrono::milliseconds completionWait {30000};

    // The ten built-in tools (the installed injected ones among them).
    static ToolExecutor makeDefault();
    // The built-in tools (injected ones included), the sub-agent tool when both a provider and
    // a model are given, then `extraTools` in order (a later tool replaces an earlier one of the same name).
    // `unattended`: the executor serves a run that never asks for approval (a scheduled run);
    // only then may its sub-agent run tools that the approval rule would hold.
    static ToolExecutor makeWithAgent(
        ModelProviderPtr provider, std::optional<QString> modelId, QList<ToolPtr> extraTools, bool unattended = false);

private:
    ToolRegistry m_registry;
};

} // namespace kestrune
