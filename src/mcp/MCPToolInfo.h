#pragma once

#include "core/ToolDefinition.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kestrune {

// One tool as a server lists it, with its input schema in the agent's schema types.
struct MCPToolInfo {
    QString name; // sent unchanged in tools/call
    QString description;
    ToolInputSchema inputSchema;

    bool operator==(const MCPToolInfo &) const = default;

    // The tools of one "tools/list" result, in the server's order. Entries of an unexpected
    // shape are dropped one by one.
    static QList<MCPToolInfo> listFromResult(const QJsonObject &result);
    // A server's JSON Schema of a tool's input. Property schemas are kept verbatim in `extra`
    // (items, nested properties, defaults, anyOf…) so the model sees what the server expects.
    static ToolInputSchema convertSchema(const QJsonObject &schema);
    static ToolPropertySchema convertProperty(const QJsonObject &property);
};

} // namespace kestrune
