#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <optional>

namespace kestrune::JsonMember {

// Lenient typed reads for the reply readers of the local servers: a value of another JSON type
// than expected counts as missing, and the rest of the line is still read (unlike WireJson,
// which rejects a record as a whole).

// A number with no fractional part that fits 64 bits.
std::optional<qint64> integer(const QJsonValue &value);

// An array whose every element is an object; nothing for anything else.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue &value);

} // namespace kestrune::JsonMember
