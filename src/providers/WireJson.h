#pragma once

#include "core/KestruneError.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// Strict reading of the JSON records of the provider wire formats: a required member must be
// present with its JSON type, an optional one may be missing or null, other members are
// ignored. A mismatch throws KestruneError, so a record that does not fit fails as a whole.
// Also the writing the formats share.
namespace kestrune::WireJson {

[[noreturn]] void mismatch(QLatin1String key);
bool isAbsent(const QJsonValue &value);

QString requiredString(const QJsonObject &json, QLatin1String key);
std::optional<QString> optionalString(const QJsonObject &json, QLatin1String key);
// Whole numbers only: a fraction, a text or a Boolean is a mismatch.
qint64 requiredInteger(const QJsonObject &json, QLatin1String key);
std::optional<qint64> optionalInteger(const QJsonObject &json, QLatin1String key);
bool requiredBool(const QJsonObject &json, QLatin1String key);
std::optional<bool> optionalBool(const QJsonObject &json, QLatin1String key);
QJsonObject requiredObject(const QJsonObject &json, QLatin1String key);
std::optional<QJsonObject> optionalObject(const QJsonObject &json, QLatin1String key);
QJsonArray requiredArray(const QJsonObject &json, QLatin1String key);
std::optional<QJsonArray> optionalArray(const QJsonObject &json, QLatin1String key);
// An array element that must be an object.
QJsonObject objectElement(const QJsonValue &element, QLatin1String key);

// Each element of `array`, which must be an object, read with Record::fromJson; `key` names the
// array in a mismatch.
template <typename Record> QList<Record> records(const QJsonArray &array, QLatin1String key)
{
    QList<Record> decoded;
    decoded.reserve(array.size());
    for (const QJsonValue &element : array)
        decoded.append(Record::fromJson(objectElement(element, key)));
    return decoded;
}

// Each record's toJson(), in order.
template <typename Record> QJsonArray toJsonArray(const QList<Record> &records)
{
    QJsonArray array;
    for (const Record &record : records)
        array.append(record.toJson());
    return array;
}

// A tool's object schema: the passed-on keys of `extra`, then "type", "properties" (each
// property's toJson()) and "required", which win over passed-on keys of the same name.
template <typename Property>
QJsonObject objectSchema(
    QJsonObject extra, const QString &type, const QMap<QString, Property> &properties, const QStringList &required)
{
    QJsonObject props;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        props.insert(it.key(), it.value().toJson());
    extra.insert(QLatin1String("type"), type);
    extra.insert(QLatin1String("properties"), props);
    extra.insert(QLatin1String("required"), QJsonArray::fromStringList(required));
    return extra;
}

// The JSON object in UTF-8 text; nothing when the text is not one.
std::optional<QJsonObject> parseObject(QByteArrayView json);

// Decodes one record from UTF-8 JSON text (a data line's payload, a refused body); nothing when
// the text is not a JSON object or the object does not fit the record.
template <typename Record> std::optional<Record> decode(QByteArrayView json)
{
    const std::optional<QJsonObject> object = parseObject(json);
    if (!object)
        return std::nullopt;
    try {
        return Record::fromJson(*object);
    } catch (const KestruneError &) {
        return std::nullopt;
    }
}

} // namespace kestrune::WireJson
