/*
 * Checks the type and range of a JSON value before handing it out, giving nothing when it does not
 * fit.
 */
#include "providers/JsonMember.h"

#include <cmath>

namespace kestrune {

std::optional<qint64> JsonMember::integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^63 is the first double past the range; anything below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    // 3.0 passes and 3.5 does not; NaN fails too, as it never equals itself. The lower bound is
    // inclusive because -2^63 fits.
    if (std::trunc(number) != number || number >= limit || number < -limit)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<QJsonArray> JsonMember::arrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    return array;
}

} // namespace kestrune
