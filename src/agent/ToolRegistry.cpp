/*
 * Turns a tool call given as text into a result, using a map for lookup by name and a list that
 * remembers registration order. execute() finds the tool at once and hands it to a coroutine,
 * which parses the input, awaits the tool and folds parse failures and exceptions into an error
 * result. Both containers are filled in the constructor alone, so they stay in step.
 */
#include "agent/ToolRegistry.h"

#include "core/DiagnosticLogger.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("ToolExecutor");

// The tool is held by value so the call survives the registry that started it.
QCoro::Task<ToolResult> runTool(
    ToolPtr tool, QString name, QString toolUseId, QString inputJson, CancellationToken cancel)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(inputJson.toUtf8(), &parseError);
    QString failure;
    if (parseError.error != QJsonParseError::NoError) {
        failure = QStringLiteral("The tool input is not valid JSON (%1 at offset %2).")
                      .arg(parseError.errorString())
                      .arg(parseError.offset);
    } else if (!document.isObject()) {
        // Well-formed JSON that is not an object, such as [1], ends here; this answer is neither
        // logged nor given the "Error: " prefix used below.
        co_return ToolResult {toolUseId, QStringLiteral("Invalid tool input JSON"), true};
    } else {
        try {
            ToolOutput output = co_await tool->run(document.object(), cancel);
            co_return ToolResult {toolUseId, std::move(output.text), false, std::move(output.fileWrite),
                std::move(output.subagentWrites)};
        } catch (...) {
            failure = describeException(std::current_exception());
        }
    }
    DiagnosticLogger::error(kCategory, QStringLiteral("Tool '") + name + QStringLiteral("' failed: ") + failure);
    co_return ToolResult {toolUseId, QStringLiteral("Error: ") + failure, true};
}

} // namespace

ToolRegistry::ToolRegistry(const QList<ToolPtr> &tools)
{
    for (const ToolPtr &tool : tools) {
        if (!tool)
            continue;
        const QString name = tool->name();
        // Given A, B and a second A, the order stays A, B while A maps to the later tool. The test
        // must precede the insert, which would make every name look known.
        if (!m_tools.contains(name))
            m_order.append(name);
        m_tools.insert(name, tool);
    }
}

QList<ToolDefinition> ToolRegistry::definitions() const
{
    QList<ToolDefinition> result;
    result.reserve(m_order.size());
    // The lookup can be dereferenced unchecked because the constructor skips null tools and lists
    // only names it also maps.
    for (const QString &name : m_order)
        result.append(m_tools.value(name)->definition());
    return result;
}

QCoro::Task<ToolResult> ToolRegistry::execute(
    QString name, QString toolUseId, QString inputJson, CancellationToken cancel) const
{
    ToolPtr tool = m_tools.value(name);
    if (!tool)
        return [](ToolResult result) -> QCoro::Task<ToolResult> { co_return result; }(
                                         ToolResult {toolUseId, QStringLiteral("Tool not found: ") + name, true});
    return runTool(std::move(tool), std::move(name), std::move(toolUseId), std::move(inputJson), std::move(cancel));
}

} // namespace kestrune
