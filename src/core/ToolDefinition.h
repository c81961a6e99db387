#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// One parameter of a tool's input. `extra` keeps every other JSON-Schema key of the property
// (items, minimum, default, nested properties…) so providers pass it on unchanged.
struct ToolPropertySchema {
    QString type;
    QString description;
    std::optional<QStringList> enumValues; // JSON key "enum"
    QJsonObject extra;

    QJsonObject toJson() const;
    static ToolPropertySchema fromJson(const QJsonObject &json);
    bool operator==(const ToolPropertySchema &) const = default;
};

struct ToolInputSchema {
    QString type = QStringLiteral("object");
    QMap<QString, ToolPropertySchema> properties;
    QStringList required;
    QJsonObject extra; // other top-level keys of a schema that came from an MCP server

    // {"type":…, "properties":{…}, "required":[…]} — `required` is always present.
    QJsonObject toJson() const;
    static ToolInputSchema fromJson(const QJsonObject &json);
    bool operator==(const ToolInputSchema &) const = default;
};

struct ToolDefinition {
    QString name;
    QString description;
    ToolInputSchema inputSchema;
    bool operator==(const ToolDefinition &) const = default;
};

} // namespace kestrune
