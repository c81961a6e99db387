#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QJsonValue>

namespace kestrune {

// A dynamically typed JSON value whose shape is decided at run time (tool inputs inside the
// wire formats). QCborValue keeps integers and floating numbers apart, which JSON in Qt does not.
struct AnyCodable {
    QCborValue value;

    AnyCodable() = default;
    explicit AnyCodable(QCborValue v) : value(std::move(v)) {}

    // Integers stay integers when they fit a signed 64-bit number; other numbers are doubles.
    static AnyCodable fromJsonValue(const QJsonValue &json);
    // Parses JSON text; throws KestruneError("Unsupported JSON value") when it is not JSON.
    static AnyCodable fromJson(const QByteArray &text);

    // Anything that is not one of the seven JSON kinds is written as null.
    QJsonValue toJsonValue() const;
    QByteArray toJson() const;

    bool operator==(const AnyCodable &other) const { return value == other.value; }
};

} // namespace kestrune
