/*
 * Converts UUIDs and times to the text kept in storage and back. Reading is stricter than writing:
 * text that does not match gives an empty optional, so callers must test the result before using
 * it. Dates take a hand-written fixed-width parser first and fall back to Qt's format parser when
 * it declines. The functions share no state and can be called in any order.
 */
#include "core/StoredValues.h"

#include <QTimeZone>

namespace kestrune::StoredValues {

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

namespace {

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Fixed-width decimal field; -1 when a character is not a digit.
int digits(QStringView text, qsizetype from, qsizetype count)
{
    // The caller guarantees the range lies inside the text. "05" goes 0, then 5; a sign or space
    // counts as a non-digit.
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

// The stored form and its shorter variants, read field by field: every row read parses
// dates, and the general parser costs more than the rest of the row.
std::optional<QDateTime> parseFixedDate(QStringView text)
{
    const qsizetype size = text.size();
    // Only these lengths pass, which keeps every later at() and digits() call within the text.
    if (size != 10 && size != 16 && size != 19 && size != 23)
        return std::nullopt;
    if (text.at(4) != u'-' || text.at(7) != u'-')
        return std::nullopt;
    const QDate date(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2));
    // The year needs its own check because QDate accepts negative years, so a -1 from digits()
    // could pass as a real year.
    if (digits(text, 0, 4) < 0 || !date.isValid())
        return std::nullopt;
    if (size == 10)
        return QDateTime(date, QTime(0, 0), QTimeZone::utc());
    if (text.at(10) != u' ' || text.at(13) != u':')
        return std::nullopt;
    // Parts the text leaves out stay 0: "2024-05-01 10:20" reads as 10:20:00.000.
    int second = 0;
    int millisecond = 0;
    if (size >= 19) {
        if (text.at(16) != u':')
            return std::nullopt;
        second = digits(text, 17, 2);
    }
    if (size == 23) {
        if (text.at(19) != u'.')
            return std::nullopt;
        millisecond = digits(text, 20, 3);
    }
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    if (hour < 0 || minute < 0 || second < 0 || millisecond < 0 || !QTime::isValid(hour, minute, second, millisecond))
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second, millisecond), QTimeZone::utc());
}

} // namespace

std::optional<QUuid> parseUuid(const QString &text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        // Dashes follow groups of 8, 4, 4 and 4 digits: 8, then 8+1+4 = 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !isHexDigit(c))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QString dateText(const QDateTime &when)
{
    // Converting first keeps text order equal to time order across zones: 12:00 at UTC+2 is
    // written as 10:00:00.000.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> parseDate(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const auto type = value.typeId();
    if (type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::Double
        || type == QMetaType::ULongLong || type == QMetaType::UInt) {
        // The variant's type decides, so digits held as a string are parsed as date text instead.
        // Fractions survive to the millisecond: 1.5 becomes 1500.
        const double seconds = value.toDouble();
        return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), QTimeZone::utc());
    }
    // Parsed field by field in UTC, so a time that falls into a local DST gap still reads.
    const QString text = value.toString();
    if (const auto fixed = parseFixedDate(text))
        return fixed;
    const QString datePart = text.left(10);
    const QDate date = QDate::fromString(datePart, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return std::nullopt;
    if (text.size() == 10)
        return QDateTime(date, QTime(0, 0), QTimeZone::utc());
    if (text.at(10) != u' ')
        return std::nullopt;
    const QString timePart = text.mid(11);
    static const char *const formats[] = {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"};
    for (const char *format : formats) {
        const QTime time = QTime::fromString(timePart, QLatin1String(format));
        if (time.isValid())
            return QDateTime(date, time, QTimeZone::utc());
    }
    return std::nullopt;
}

QDateTime now()
{
    // QDateTime counts whole milliseconds, so this value passes through dateText and parseDate
    // unchanged.
    return QDateTime::currentDateTimeUtc();
}

} // namespace kestrune::StoredValues
