/*
 * Turns one tool call from the model into a sub-agent run. Both entry points, execute() and run(),
 * await the same private coroutine, which checks the task, narrows the candidate tools, bounds the
 * step count and then awaits a SubagentRunner. They differ only in what they hand back: the bare
 * text, or the text together with the files written. Apart from a missing task, odd input falls
 * back to a default or is clamped instead of failing the call.
 */
#include "agent/AgentTool.h"

#include "agent/SubagentRunner.h"
#include "tools/BuiltinTools.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrune {

namespace {

ToolPropertySchema property(const QString &type, const QString &description)
{
    ToolPropertySchema schema;
    schema.type = type;
    schema.description = description;
    return schema;
}

// Strips the padding in a list such as "grep, file_read", where the second piece arrives as "
// file_read". Only blanks and tabs go; a line break stays part of the name, which then matches
// only a tool named that way.
QString trimBlanksAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

// An empty `toolSet` is swapped for the built-in maker here, so m_toolSet can be called later
// without a check.
AgentTool::AgentTool(QString name, QString description, bool requiresConfirmation, ModelProviderPtr provider,
    QString model, bool parentUnattended, ToolSet toolSet)
    : m_name(std::move(name))
    , m_description(std::move(description))
    , m_requiresConfirmation(requiresConfirmation)
    , m_provider(std::move(provider))
    , m_model(std::move(model))
    , m_parentUnattended(parentUnattended)
    , m_toolSet(toolSet ? std::move(toolSet) : ToolSet(&BuiltinTools::makeAll))
{
}

ToolDefinition AgentTool::definition() const
{
    ToolDefinition definition;
    definition.name = m_name;
    definition.description = m_description;
    definition.inputSchema.properties.insert(QStringLiteral("task"),
        property(QStringLiteral("string"),
            QStringLiteral("A clear description of the task for the sub-agent to complete.")));
    definition.inputSchema.properties.insert(QStringLiteral("tools"),
        property(QStringLiteral("string"),
            QStringLiteral("Comma-separated list of tool names for the sub-agent (e.g. "
                           "'file_read,grep,shell_command'). Defaults to all standard tools if omitted.")));
    // The 10 and 20 in this text are written out by hand; they must change together with
    // defaultStepLimit and maximumStepLimit.
    definition.inputSchema.properties.insert(QStringLiteral("max_iterations"),
        property(QStringLiteral("integer"), QStringLiteral("Maximum tool-use steps (default: 10, max: 20).")));
    definition.inputSchema.required = {QStringLiteral("task")};
    return definition;
}

// Worked cases: 7 gives 7, 50 gives 20, -3 gives 0, while 7.5 and the text "5" both give the
// default 10. Clamping happens on the double, before the cast, because converting a huge value
// such as 1e300 to int would be undefined.
int AgentTool::stepLimit(const QJsonObject &input)
{
    const QJsonValue value = input.value(QStringLiteral("max_iterations"));
    double limit = defaultStepLimit;
    if (value.isDouble() && std::isfinite(value.toDouble()) && std::trunc(value.toDouble()) == value.toDouble())
        limit = value.toDouble();
    // A negative limit runs no step rather than failing the call.
    return int(std::clamp(limit, 0.0, double(maximumStepLimit)));
}

QList<ToolPtr> AgentTool::selectTools(const QList<ToolPtr> &candidates, const QJsonObject &input)
{
    const QJsonValue value = input.value(QStringLiteral("tools"));
    if (!value.isString())
        return candidates;
    QStringList names;
    for (const QString &piece : value.toString().split(u','))
        names.append(trimBlanksAndTabs(piece));
    if (names.isEmpty())
        return candidates;
    // Walking the candidates instead of the names means a name listed twice selects its tool once,
    // and an unknown name is dropped silently. The result can therefore be empty.
    QList<ToolPtr> selected;
    for (const ToolPtr &tool : candidates) {
        if (names.contains(tool->name()))
            selected.append(tool);
    }
    return selected;
}

// Drops the record of file writes; a caller that needs it must use run().
QCoro::Task<QString> AgentTool::execute(QJsonObject input, CancellationToken cancel)
{
    ToolOutput output = co_await runSubagent(std::move(input), std::move(cancel));
    co_return output.text;
}

QCoro::Task<ToolOutput> AgentTool::run(QJsonObject input, CancellationToken cancel)
{
    ToolOutput output = co_await runSubagent(std::move(input), std::move(cancel));
    co_return output;
}

QCoro::Task<ToolOutput> AgentTool::runSubagent(QJsonObject input, CancellationToken cancel)
{
    const QJsonValue task = input.value(QStringLiteral("task"));
    // Thrown inside a coroutine, so the caller meets the error when it awaits the task. Checked
    // first, so that a bad call makes no tools and no runner.
    if (!task.isString() || task.toString().isEmpty())
        throw ToolError::missingParameter(QStringLiteral("task is required"));

    // The maker is called anew for each call, so the candidates come from this call rather than
    // from a list kept in the object.
    const QList<ToolPtr> tools = selectTools(m_toolSet(), input);
    const int limit = stepLimit(input);
    // Held in this coroutine's frame across the await, because the file writes are read from it
    // once the run has finished.
    auto runner = std::make_shared<SubagentRunner>(m_parentUnattended);
    const QString result
        = co_await runner->run(task.toString(), tools, m_provider, m_model, std::nullopt, limit, cancel);
    ToolOutput output {result.isEmpty() ? QStringLiteral("Sub-agent completed but produced no output.") : result};
    output.subagentWrites = runner->fileWrites();
    co_return output;
}

} // namespace kestrune
