#pragma once

#include "core/Tool.h"
#include "tools/ToolConventions.h"

namespace kestrune {

// Base of the built-in tools: exactly the three fields the executor's factories fill, and a
// definition built from the tool's constant input table. A built-in tool keeps no other
// per-instance state; what must outlive a call is process-wide.
class BuiltinTool : public Tool {
public:
    BuiltinTool(QString name, QString description, bool requiresConfirmation)
        : m_name(std::move(name))
        , m_description(std::move(description))
        , m_requiresConfirmation(requiresConfirmation)
    {
    }

    QString name() const override { return m_name; }
    QString description() const override { return m_description; }
    bool requiresConfirmation() const override { return m_requiresConfirmation; }
    ToolDefinition definition() const override
    {
        return ToolConventions::makeDefinition(m_name, m_description, inputProperties(), requiredProperties());
    }

protected:
    virtual QList<ToolConventions::ToolProperty> inputProperties() const = 0;
    virtual QStringList requiredProperties() const = 0;

private:
    QString m_name;
    QString m_description;
    bool m_requiresConfirmation;
};

} // namespace kestrune
