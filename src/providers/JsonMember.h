#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <optional>

namespace kestrune::JsonMember {

// Typed reads for the generic reply readers of the local servers: a value of another JSON
// type than expected counts as missing.

// The text as a JSON object; nothing when it is not valid JSON or not an object.
std::optional<QJsonObject> parseObject(QByteArrayView json);

// A number with no fractional part that fits 64 bits.
std::optional<qint64> integer(const QJsonValue &value);

// An array whose every element is an object; nothing for anything else.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue &value);

} // namespace kestrune::JsonMember
