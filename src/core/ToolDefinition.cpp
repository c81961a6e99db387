/*
 * Converts tool input schemas between JSON and typed fields, in both directions. Reading lifts out
 * the keywords that have a field and keeps the others in `extra`; writing starts from `extra` and
 * lays the fields over it, so a keyword without a field survives the round trip.
 */
#include "core/ToolDefinition.h"

#include <QJsonArray>

namespace kestrune {

QJsonObject ToolPropertySchema::toJson() const
{
    QJsonObject json = extra;
    if (!type.isEmpty()) // a composed schema (anyOf, $ref…) gives its type in its parts
        json.insert(QStringLiteral("type"), type);
    json.insert(QStringLiteral("description"), description);
    // An unset list writes no "enum" key, while a set but empty one writes [].
    if (enumValues)
        json.insert(QStringLiteral("enum"), QJsonArray::fromStringList(*enumValues));
    return json;
}

ToolPropertySchema ToolPropertySchema::fromJson(const QJsonObject &json)
{
    ToolPropertySchema schema;
    schema.type = json.value(QLatin1String("type")).toString();
    schema.description = json.value(QLatin1String("description")).toString();
    if (json.value(QLatin1String("enum")).isArray()) {
        QStringList values;
        // toString() gives an empty string for a non-string value, so numbers and booleans go
        // through QVariant: 5 is kept as "5".
        for (const QJsonValue &v : json.value(QLatin1String("enum")).toArray())
            values.append(v.isString() ? v.toString() : v.toVariant().toString());
        schema.enumValues = values;
    }
    schema.extra = json;
    // {"type": "integer", "minimum": 1} leaves {"minimum": 1}. Were "enum" left in, toJson() would
    // still write it after enumValues was reset.
    schema.extra.remove(QLatin1String("type"));
    schema.extra.remove(QLatin1String("description"));
    schema.extra.remove(QLatin1String("enum"));
    return schema;
}

QJsonObject ToolInputSchema::toJson() const
{
    QJsonObject json = extra;
    json.insert(QStringLiteral("type"), type);
    QJsonObject props;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        props.insert(it.key(), it.value().toJson());
    json.insert(QStringLiteral("properties"), props);
    // Written even when nothing is required, as [].
    json.insert(QStringLiteral("required"), QJsonArray::fromStringList(required));
    return json;
}

ToolInputSchema ToolInputSchema::fromJson(const QJsonObject &json)
{
    ToolInputSchema schema;
    // A missing or non-string type reads as "object".
    schema.type = json.value(QLatin1String("type")).toString(QStringLiteral("object"));
    const QJsonObject props = json.value(QLatin1String("properties")).toObject();
    for (auto it = props.begin(); it != props.end(); ++it)
        schema.properties.insert(it.key(), ToolPropertySchema::fromJson(it.value().toObject()));
    for (const QJsonValue &v : json.value(QLatin1String("required")).toArray())
        schema.required.append(v.toString());
    schema.extra = json;
    schema.extra.remove(QLatin1String("type"));
    schema.extra.remove(QLatin1String("properties"));
    schema.extra.remove(QLatin1String("required"));
    return schema;
}

} // namespace kestrune
