/*
 * Looks a member up, checks its JSON type and converts it only then, because Qt's toString() and
 * its siblings return a default instead of failing. The readers report a wrong type through
 * mismatch(), which throws; the optional ones first let an absent member through as nullopt.
 * parseObject() differs: text that is not a JSON object gives nullopt, not a KestruneError.
 */
#include "providers/WireJson.h"

#include <QJsonDocument>
#include <limits>

namespace kestrune::WireJson {

void mismatch(QLatin1String key)
{
    throw KestruneError(QStringLiteral("Missing or mistyped member \"%1\"").arg(key));
}

// QJsonObject::value() returns Undefined for a missing key, so a missing member and an explicit
// null read alike.
bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

QString requiredString(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        mismatch(key);
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isString())
        mismatch(key);
    return value.toString();
}

std::optional<qint64> optionalInteger(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (isAbsent(value))
        return std::nullopt;
    // toInteger() returns this default for anything but a whole number in range, so it doubles as
    // the failure mark.
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    const qint64 integer = value.toInteger(notWhole);
    if (!value.isDouble() || (integer == notWhole && value.toDouble() != double(notWhole)))
        mismatch(key);
    return integer;
}

qint64 requiredInteger(const QJsonObject &json, QLatin1String key)
{
    const std::optional<qint64> value = optionalInteger(json, key);
    // Only an absent member arrives here as nullopt; a wrong type has already thrown.
    if (!value)
        mismatch(key);
    return *value;
}

std::optional<bool> optionalBool(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isBool())
        mismatch(key);
    return value.toBool();
}

bool requiredBool(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (!value.isBool())
        mismatch(key);
    return value.toBool();
}

QJsonObject requiredObject(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (!value.isObject())
        mismatch(key);
    return value.toObject();
}

std::optional<QJsonObject> optionalObject(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isObject())
        mismatch(key);
    return value.toObject();
}

QJsonArray requiredArray(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (!value.isArray())
        mismatch(key);
    return value.toArray();
}

std::optional<QJsonArray> optionalArray(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isArray())
        mismatch(key);
    return value.toArray();
}

QJsonObject objectElement(const QJsonValue &element, QLatin1String key)
{
    if (!element.isObject())
        mismatch(key);
    return element.toObject();
}

std::optional<QJsonObject> parseObject(QByteArrayView json)
{
    QJsonParseError error;
    // fromRawData() wraps the bytes without a copy, so `json` must stay alive until the parse is
    // done.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace kestrune::WireJson
