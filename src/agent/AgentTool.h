#pragma once

#include "core/ModelProvider.h"
#include "core/Tool.h"

#include <functional>

namespace kestrune {

// The `agent` tool: hands a self-contained task to a sub-agent (SubagentRunner) with its own
// conversation and tools, and returns the sub-agent's final text. The sub-agent gets fresh
// built-in tools only, never MCP tools or another `agent` tool.
class AgentTool : public Tool {
public:
    using ToolSet = std::function<QList<ToolPtr>()>;

    // `parentUnattended`: the run that calls this tool never asks for approval (a scheduled
    // run), so the sub-agent may run every tool. `toolSet` makes the sub-agent's candidate
    // tools for each call; by default the built-in tools.
    AgentTool(QString name, QString description, bool requiresConfirmation, ModelProviderPtr provider, QString model,
        bool parentUnattended = false, ToolSet toolSet = {});

    QString name() const override { return m_name; }
    QString description() const override { return m_description; }
    ToolDefinition definition() const override;
    bool requiresConfirmation() const override { return m_requiresConfirmation; }
    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;
    // execute()'s text, with each file the sub-agent overwrote and what undoing it needs.
    QCoro::Task<ToolOutput> run(QJsonObject input, CancellationToken cancel) override;

    const ModelProviderPtr &provider() const { return m_provider; }
    const QString &model() const { return m_model; }
    bool parentUnattended() const { return m_parentUnattended; }

    // `max_iterations` when it is an integer, else 10; never above 20 nor below 0.
    static int stepLimit(const QJsonObject &input);
    // The tools of `candidates` named in `tools` (a comma-separated text), in candidate order;
    // all of them when `tools` is absent or not a text.
    static QList<ToolPtr> selectTools(const QList<ToolPtr> &candidates, const QJsonObject &input);

    static constexpr int defaultStepLimit = 10;
    static constexpr int maximumStepLimit = 20;

private:
    QCoro::Task<ToolOutput> runSubagent(QJsonObject input, CancellationToken cancel);

    QString m_name;
    QString m_description;
    bool m_requiresConfirmation;
    ModelProviderPtr m_provider;
    QString m_model;
    bool m_parentUnattended;
    ToolSet m_toolSet;
};

} // namespace kestrune
