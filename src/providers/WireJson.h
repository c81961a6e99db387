#pragma once

#include "core/KestruneError.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <optional>

// Strict reading of the JSON records of the provider wire formats: a required member must be
// present with its JSON type, an optional one may be missing or null, other members are
// ignored. A mismatch throws KestruneError, so a record that does not fit fails as a whole.
namespace kestrune::WireJson {

[[noreturn]] void mismatch(QLatin1String key);
bool isAbsent(const QJsonValue &value);

QString requiredString(const QJsonObject &json, QLatin1String key);
std::optional<QString> optionalString(const QJsonObject &json, QLatin1String key);
// Whole numbers only: a fraction, a text or a Boolean is a mismatch.
qint64 requiredInteger(const QJsonObject &json, QLatin1String key);
std::optional<qint64> optionalInteger(const QJsonObject &json, QLatin1String key);
bool requiredBool(const QJsonObject &json, QLatin1String key);
QJsonObject requiredObject(const QJsonObject &json, QLatin1String key);
std::optional<QJsonObject> optionalObject(const QJsonObject &json, QLatin1String key);
QJsonArray requiredArray(const QJsonObject &json, QLatin1String key);
std::optional<QJsonArray> optionalArray(const QJsonObject &json, QLatin1String key);
// An array element that must be an object.
QJsonObject objectElement(const QJsonValue &element, QLatin1String key);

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
