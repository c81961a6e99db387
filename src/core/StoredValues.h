#pragma once

#include <QDateTime>
#include <QUuid>
#include <QVariant>
#include <optional>

namespace kestrune::StoredValues {

// UUIDs are stored as 36 upper-case hexadecimal characters in groups 8-4-4-4-12.
QString uuidText(const QUuid &id);
// Parses only that 36-character form (either case); anything else gives nothing.
std::optional<QUuid> parseUuid(const QString &text);

// Dates are stored as UTC "yyyy-MM-dd HH:mm:ss.SSS" so text order is time order.
QString dateText(const QDateTime &when);
// Accepts the stored form, the same without milliseconds, without seconds, the date alone
// (all UTC) and a number of seconds since 1970.
std::optional<QDateTime> parseDate(const QVariant &value);

// The current time, truncated to what the stored form keeps.
QDateTime now();

} // namespace kestrune::StoredValues
