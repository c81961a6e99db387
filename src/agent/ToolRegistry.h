#pragma once

#include "core/CancellationToken.h"
#include "core/Tool.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QStringList>

namespace kestrune {

// The tools of one agent run by name. Fixed at construction; a copy shares the same tools.
class ToolRegistry {
public:
    ToolRegistry() = default;
    // Enters every tool under its name in list order; a later tool replaces an earlier one of
    // the same name (and keeps its place in the listing).
    explicit ToolRegistry(const QList<ToolPtr> &tools);

    const QMap<QString, ToolPtr> &tools() const { return m_tools; }
    ToolPtr tool(const QString &name) const { return m_tools.value(name); }
    // The names in registration order.
    const QStringList &names() const { return m_order; }

    // Every tool's definition, in registration order.
    QList<ToolDefinition> definitions() const;

    // Runs one call given as text. Never throws: every failure becomes an error result.
    QCoro::Task<ToolResult> execute(
        QString name, QString toolUseId, QString inputJson, CancellationToken cancel = {}) const;

private:
    QMap<QString, ToolPtr> m_tools;
    QStringList m_order;
};

} // namespace kestrune
