/*
 * Turns the result of a "tools/list" request into tool records, one page per call. Control runs
 * from the list to each tool's input schema and from there to its properties, with nothing shared
 * between calls. Malformed input never fails the conversion: a value of the wrong JSON type is
 * skipped or read as empty. Schema keywords without a field of their own are carried along in
 * `extra`.
 */
#include "mcp/MCPToolInfo.h"

#include <QJsonArray>

namespace kestrune {

namespace {

const QLatin1String typeKey("type");
const QLatin1String descriptionKey("description");
const QLatin1String enumKey("enum");

// The first entry other than "null" wins, so ["null", "integer"] gives "integer", while ["null"]
// alone gives an empty text.
QString propertyType(const QJsonObject &property)
{
    const QJsonValue type = property.value(typeKey);
    if (type.isString())
        return type.toString();
    if (type.isArray()) {
        // ["string", "null"]: the schema types carry one type; nullability is not expressible.
        for (const QJsonValue &entry : type.toArray()) {
            if (entry.isString() && entry.toString() != QLatin1String("null"))
                return entry.toString();
        }
    }
    // No type: a composed or referenced schema says it in its parts, and a schema without one
    // ({}, or a description alone) takes any value. Inventing "string" would lie to the model.
    return {};
}

// All or nothing: ["a", 1] gives std::nullopt rather than a shortened list that would misstate the
// allowed values. An empty array gives an empty list, not std::nullopt.
std::optional<QStringList> textEnum(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isString())
            return std::nullopt;
        texts.append(entry.toString());
    }
    return texts;
}

} // namespace

ToolPropertySchema MCPToolInfo::convertProperty(const QJsonObject &property)
{
    ToolPropertySchema schema;
    schema.type = propertyType(property);
    schema.description = property.value(descriptionKey).toString();
    schema.enumValues = textEnum(property.value(enumKey));
    schema.extra = property;
    schema.extra.remove(typeKey);
    schema.extra.remove(descriptionKey);
    // An enum that is not all texts, such as [1, 2], stays in `extra` in its raw form, as
    // `enumValues` cannot hold it.
    if (schema.enumValues)
        schema.extra.remove(enumKey);
    return schema;
}

ToolInputSchema MCPToolInfo::convertSchema(const QJsonObject &json)
{
    ToolInputSchema schema;
    const QJsonValue required = json.value(QLatin1String("required"));
    if (required.isArray()) {
        QStringList names;
        bool allTexts = true;
        for (const QJsonValue &entry : required.toArray()) {
            allTexts = allTexts && entry.isString();
            names.append(entry.toString());
        }
        // One entry that is not a text leaves `required` unset as a whole.
        if (allTexts)
            schema.required = names;
    }
    const QJsonObject properties = json.value(QLatin1String("properties")).toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        // A property whose schema is a bare true or false, not an object, is left out.
        if (it.value().isObject())
            schema.properties.insert(it.key(), convertProperty(it.value().toObject()));
    }
    schema.extra = json;
    for (const char *own : {"type", "properties", "required", "$schema"})
        schema.extra.remove(QLatin1String(own));
    return schema;
}

QList<MCPToolInfo> MCPToolInfo::listFromResult(const QJsonObject &result)
{
    QList<MCPToolInfo> tools;
    const QJsonValue list = result.value(QLatin1String("tools"));
    if (!list.isArray())
        return tools;
    for (const QJsonValue &entry : list.toArray()) {
        // An entry that is not an object becomes an empty one here, so the name check below skips
        // it too.
        const QJsonObject object = entry.toObject();
        const QJsonValue name = object.value(QLatin1String("name"));
        if (!name.isString())
            continue;
        MCPToolInfo tool;
        tool.name = name.toString();
        tool.description = object.value(descriptionKey).toString();
        const QJsonValue schema = object.value(QLatin1String("inputSchema"));
        if (schema.isObject())
            tool.inputSchema = convertSchema(schema.toObject());
        tools.append(tool);
    }
    return tools;
}

} // namespace kestrune
