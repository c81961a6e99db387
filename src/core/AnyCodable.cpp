/*
 * Converts between JSON text, Qt's JSON values and the CBOR value that AnyCodable stores. Reading
 * goes from text to QJsonValue to CBOR and writing takes the same path back, with both converters
 * recursing through objects and arrays. Reading throws on what it cannot represent, while writing
 * turns it into null.
 */
#include "core/AnyCodable.h"

#include "core/KestruneError.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace kestrune {

namespace {

QCborValue toCbor(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Object: {
        QCborMap map;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), toCbor(it.value()));
        return map;
    }
    case QJsonValue::Array: {
        QCborArray array;
        for (const QJsonValue &element : json.toArray())
            array.append(toCbor(element));
        return array;
    }
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Double: {
        // Qt keeps integral JSON numbers that fit 64 bits as integers internally.
        const QVariant v = json.toVariant();
        if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
            return v.toLongLong();
        return json.toDouble();
    }
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Null:
        return QCborValue(QCborValue::Null);
    // Leads to the throw below. Looking up a key that a QJsonObject lacks gives such a value.
    case QJsonValue::Undefined:
        break;
    }
    throw KestruneError(QStringLiteral("Unsupported JSON value"));
}

QJsonValue cborToJson(const QCborValue &value)
{
    if (value.isMap()) {
        QJsonObject object;
        const QCborMap map = value.toMap();
        // toCbor makes string keys only. A key of another kind, in a value built elsewhere, reads
        // as an empty string here.
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key().toString(), cborToJson(it.value()));
        return object;
    }
    if (value.isArray()) {
        QJsonArray array;
        for (const QCborValue &element : value.toArray())
            array.append(cborToJson(element));
        return array;
    }
    if (value.isString())
        return value.toString();
    if (value.isInteger())
        return QJsonValue(value.toInteger());
    // JSON has no way to write infinity or NaN, so they become null.
    if (value.isDouble())
        return std::isfinite(value.toDouble()) ? QJsonValue(value.toDouble()) : QJsonValue(QJsonValue::Null);
    if (value.isBool())
        return value.toBool();
    return QJsonValue(QJsonValue::Null);
}

} // namespace

AnyCodable AnyCodable::fromJsonValue(const QJsonValue &json)
{
    return AnyCodable(toCbor(json));
}

AnyCodable AnyCodable::fromJson(const QByteArray &text)
{
    // Wrap so that scalars at the top level parse too.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    // The size check is needed because of the wrapping: "1,2" becomes the valid array [1,2] and
    // empty text becomes [], yet neither is one JSON value.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw KestruneError(QStringLiteral("Unsupported JSON value"));
    return fromJsonValue(document.array().at(0));
}

QJsonValue AnyCodable::toJsonValue() const
{
    return cborToJson(value);
}

QByteArray AnyCodable::toJson() const
{
    const QJsonValue json = toJsonValue();
    QJsonArray wrapper{json};
    QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    // Compact output has no space or line break around the brackets, so cutting one character from
    // each side leaves the value: [{"a":1}] becomes {"a":1}.
    return text.mid(1, text.size() - 2);
}

} // namespace kestrune
