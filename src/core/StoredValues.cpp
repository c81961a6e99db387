#include "core/StoredValues.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace kestrune::StoredValues {

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QUuid id(text);
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

QString dateText(const QDateTime &when)
{
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> parseDate(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const auto type = value.typeId();
    if (type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::Double
        || type == QMetaType::ULongLong || type == QMetaType::UInt) {
        const double seconds = value.toDouble();
        return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), QTimeZone::utc());
    }
    // Parsed field by field in UTC, so a time that falls into a local DST gap still reads.
    const QString text = value.toString();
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
    return QDateTime::currentDateTimeUtc();
}

} // namespace kestrune::StoredValues
