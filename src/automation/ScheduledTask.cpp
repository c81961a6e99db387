/*
 * Turns a schedule text into run times and English descriptions, and converts a task to and from
 * JSON and a database row. nextRunDate() and keepsItsPace() trim the text, answer `@heartbeat`
 * themselves and hand the rest, macros expanded to five fields, to CronSchedule. The description
 * functions take the text untrimmed and read its fields without CronSchedule. Both decoders throw
 * on an unusable id or creation time but differ on optional dates: fromJson() rejects one of the
 * wrong type, while decodeRow() reads an unreadable one as absent.
 */
#include "automation/ScheduledTask.h"

#include "automation/LocalTimeLine.h"
#include "core/DatabaseError.h"
#include "core/KestruneError.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"

#include <QJsonValue>
#include <QTimeZone>
#include <cmath>
#include <sqlite3.h>

namespace kestrune {

namespace {

const QString kHeartbeat = QString::fromLatin1(ScheduledTask::heartbeatExpression);

// What the schedule language trims: blanks and tabs, never line breaks.
bool isBlank(QChar c)
{
    // A tab is a control character outside the space-separator category, so it is named on its
    // own; the no-break space does belong to the category and is trimmed too.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // On an all-blank text this loop runs up to `end`, the second one then has nothing to do, and
    // the result is empty.
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The five-field text a macro stands for; `@heartbeat` is handled before this.
std::optional<QString> macroExpansion(const QString &expression)
{
    // The match is exact and case-sensitive, on text the callers have already trimmed. `@daily`
    // means 9 AM, not midnight. scheduleDescription() words these same times by hand, so a change
    // here needs one there.
    static const QList<std::pair<QString, QString>> macros {
        {QStringLiteral("@hourly"), QStringLiteral("0 * * * *")},
        {QStringLiteral("@daily"), QStringLiteral("0 9 * * *")},
        {QStringLiteral("@weekly"), QStringLiteral("0 9 * * 1")},
        {QStringLiteral("@midnight"), QStringLiteral("0 0 * * *")},
    };
    for (const auto &[macro, fields] : macros) {
        if (expression == macro)
            return fields;
    }
    return std::nullopt;
}

// An optional sign and decimal digits, within 64 bits.
std::optional<qint64> plainInteger(QStringView text)
{
    // Checking the characters first keeps out what toLongLong() would let through, such as
    // surrounding blanks. "+5" gives 5; "-" alone has no digits and gives nothing.
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // A minus has to stay on for the conversion: the digits of the lowest 64-bit value would
    // overflow without it. Numbers beyond 64 bits clear `ok` and yield nothing.
    const qint64 value = text.startsWith(u'+') ? digits.toLongLong(&ok) : text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Runs of spaces count as one separator, but a tab does not separate: fields joined by tabs stay
// one field, and describeCron() then finds fewer than five.
QStringList fieldsOf(const QString &expression)
{
    return expression.split(u' ', Qt::SkipEmptyParts);
}

// Zero point of every instant in the JSON form. toJson() and fromJson() must share it, and moving
// it would shift the dates in JSON already written.
const QDateTime &referenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return reference;
}

// Milliseconds survive as the fraction: 1500 ms after the reference gives 1.5, and instants before
// it are negative.
double referenceSeconds(const QDateTime &when)
{
    return double(referenceDate().msecsTo(when)) / 1000.0;
}

// Being [[noreturn]], it lets fromJson() and the helpers below use a value right after the check
// that calls it.
[[noreturn]] void undecodable(const QString &why)
{
    throw KestruneError(QStringLiteral("Cannot read scheduled task: ") + why);
}

QDateTime jsonDate(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isDouble())
        undecodable(QStringLiteral("member '%1' is missing or not a number").arg(key));
    // The clamp keeps the number within what llround() and qint64 can hold, however large the JSON
    // number is. Rounding, not truncating, keeps a product that falls just under a whole
    // millisecond from losing that millisecond.
    const double ms = std::clamp(value.toDouble() * 1000.0, -8.64e15, 8.64e15);
    return referenceDate().addMSecs(qint64(std::llround(ms)));
}

QString jsonText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        undecodable(QStringLiteral("member '%1' is missing or not a string").arg(key));
    return value.toString();
}

// An absent date becomes a null QVariant, the counterpart of the null test in optionalDate().
QVariant dateColumn(const std::optional<QDateTime> &when)
{
    return when ? QVariant(StoredValues::dateText(*when)) : QVariant();
}

std::optional<QDateTime> optionalDate(const QVariant &value)
{
    return value.isNull() ? std::nullopt : StoredValues::parseDate(value);
}

} // namespace

qint64 ScheduledTask::heartbeatIntervalMinutes()
{
    const qint64 minutes = UserSettings::instance().integer(QLatin1String(heartbeatIntervalKey), 30);
    // 30 stands in both for a missing setting and for one below 1, so the interval that
    // nextRunDate() adds is always positive.
    return minutes < 1 ? 30 : minutes;
}

std::optional<QDateTime> ScheduledTask::nextRunDate(const QDateTime &after, const QString &expression)
{
    const QString trimmed = trimBlanks(expression);
    if (trimmed == kHeartbeat) {
        const qint64 minutes = heartbeatIntervalMinutes();
        // The cap also keeps the product below within 64 bits: 1'000'000'000 minutes are 6e13 ms.
        if (!after.isValid() || minutes > 1'000'000'000) // beyond any date a QDateTime holds
            return std::nullopt;
        // This adds elapsed time, so a clock change in between does not stretch or shorten the
        // interval. With 30 minutes, 10:07:20 becomes 10:37:20.
        return after.addMSecs(minutes * 60 * 1000);
    }
    // Text that is no known macro, an unknown `@` word included, reaches the parser as it is, and
    // the parser decides whether it is valid.
    const std::optional<CronSchedule> schedule = CronSchedule::parse(macroExpansion(trimmed).value_or(trimmed));
    if (!schedule)
        return std::nullopt;
    return schedule->nextAfter(after, LocalTimeLine::localZone());
}

bool ScheduledTask::keepsItsPace(const QString &expression)
{
    const QString trimmed = trimBlanks(expression);
    if (trimmed == kHeartbeat)
        return true;
    const std::optional<CronSchedule> schedule = CronSchedule::parse(macroExpansion(trimmed).value_or(trimmed));
    // An expression that does not parse gives false, the same answer as a schedule with fixed
    // times.
    return schedule && schedule->followsAbsoluteTime();
}

bool ScheduledTask::matchesCronField(QStringView field, int value, CronField which)
{
    // `value` becomes a shift count below, and shifting a 64-bit number by a negative count or by
    // 64 or more is undefined.
    if (value < 0 || value > 63)
        return false;
    const std::optional<quint64> values = CronSchedule::parseField(field, which);
    // Bit n of the set stands for the value n. A field listing 1 and 3 yields 2 + 8 = 10, so value
    // 3 tests 8 and matches, while value 2 tests 4 and does not.
    return values && (*values & (quint64(1) << value));
}

QString ScheduledTask::scheduleDescription(const QString &expression)
{
    // The heartbeat and the macros are single words, for which describeCron() has no answer, so
    // they are settled before it is asked.
    if (expression == kHeartbeat)
        return QStringLiteral("Every %1min").arg(heartbeatIntervalMinutes());
    if (expression == QLatin1String("@hourly"))
        return QStringLiteral("Every hour");
    if (expression == QLatin1String("@daily"))
        return QStringLiteral("Daily at 9:00 AM");
    if (expression == QLatin1String("@weekly"))
        return QStringLiteral("Every Monday at 9:00 AM");
    if (expression == QLatin1String("@midnight"))
        return QStringLiteral("Daily at midnight");
    return describeCron(expression).value_or(QStringLiteral("Custom schedule: ") + expression);
}

// Knows four shapes: every N minutes, every N hours, a daily time and a time on one weekday.
// Anything else, such as a set day of the month or a list, gives nothing, and
// scheduleDescription() falls back to showing the expression itself.
std::optional<QString> ScheduledTask::describeCron(const QString &expression)
{
    const QStringList fields = fieldsOf(expression);
    if (fields.size() != 5)
        return std::nullopt;
    const QString &minute = fields.at(0);
    const QString &hour = fields.at(1);
    const bool anyDay = fields.at(2) == u"*" && fields.at(3) == u"*";
    const bool anyWeekday = fields.at(4) == u"*";
    const auto everyN = [](const QString &field) -> std::optional<qint64> {
        if (!field.startsWith(QLatin1String("*/")))
            return std::nullopt;
        const std::optional<qint64> n = plainInteger(QStringView(field).mid(2));
        return n && *n >= 1 ? n : std::nullopt;
    };

    if (hour == u"*" && anyDay && anyWeekday) {
        if (const auto n = everyN(minute))
            return *n == 1 ? QStringLiteral("Every minute") : QStringLiteral("Every %1 minutes").arg(*n);
    }
    // A fixed hour such as `0 9 * * *` enters here too, gets no step from everyN() and goes on to
    // the daily case below.
    if (minute == u"0" && anyDay && anyWeekday) {
        if (const auto n = everyN(hour))
            return *n == 1 ? QStringLiteral("Every hour") : QStringLiteral("Every %1 hours").arg(*n);
    }
    const std::optional<qint64> minuteValue = plainInteger(minute);
    const std::optional<qint64> hourValue = plainInteger(hour);
    if (minuteValue && hourValue && anyDay) {
        const QString time = formatTime(*hourValue, *minuteValue);
        if (anyWeekday)
            return QStringLiteral("Daily at ") + time;
        static const char *const dayNames[]
            = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
        const std::optional<qint64> weekday = plainInteger(fields.at(4));
        // The range check guards the array index, with 0 as Sunday. `30 14 * * 1` gives "Every
        // Monday at 2:30 PM"; `1-5` is no plain integer and ends without a description.
        if (weekday && *weekday >= 0 && *weekday <= 6)
            return QStringLiteral("Every %1 at %2").arg(QLatin1String(dayNames[*weekday]), time);
    }
    return std::nullopt;
}

// Expects an hour of 0 to 23 and a minute of 0 to 59. Noon stays 12 and is PM, because 12 is not
// below 12; 13 becomes 1 PM.
QString ScheduledTask::formatTime(qint64 hour, qint64 minute)
{
    const qint64 twelveHour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
    return QString::asprintf(
        "%lld:%02lld %s", static_cast<long long>(twelveHour), static_cast<long long>(minute), hour < 12 ? "AM" : "PM");
}

QJsonObject ScheduledTask::toJson() const
{
    QJsonObject json {
        {QStringLiteral("id"), StoredValues::uuidText(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("prompt"), prompt},
        {QStringLiteral("cronExpression"), cronExpression},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("createdAt"), referenceSeconds(createdAt)},
    };
    // An absent date is left out, not written as null; fromJson() accepts both forms as absent.
    if (lastRunAt)
        json.insert(QStringLiteral("lastRunAt"), referenceSeconds(*lastRunAt));
    if (nextRunAt)
        json.insert(QStringLiteral("nextRunAt"), referenceSeconds(*nextRunAt));
    return json;
}

ScheduledTask ScheduledTask::fromJson(const QJsonObject &json)
{
    ScheduledTask task;
    const QString idText = jsonText(json, QStringLiteral("id"));
    const std::optional<QUuid> id = StoredValues::parseUuid(idText);
    if (!id)
        undecodable(QStringLiteral("member 'id' is not a UUID: ") + idText);
    task.id = *id;
    task.name = jsonText(json, QStringLiteral("name"));
    task.prompt = jsonText(json, QStringLiteral("prompt"));
    task.cronExpression = jsonText(json, QStringLiteral("cronExpression"));
    // toBool() answers false for any other type, so without this check a malformed member would
    // quietly switch the task off.
    if (!json.value(QStringLiteral("enabled")).isBool())
        undecodable(QStringLiteral("member 'enabled' is missing or not a Boolean"));
    task.enabled = json.value(QStringLiteral("enabled")).toBool();
    // Both optional dates follow one rule through member pointers: missing or null leaves the
    // field absent, while any other value must be a number or jsonDate() throws.
    for (const auto &[key, field] : {std::pair {QStringLiteral("lastRunAt"), &ScheduledTask::lastRunAt},
             std::pair {QStringLiteral("nextRunAt"), &ScheduledTask::nextRunAt}}) {
        if (json.contains(key) && !json.value(key).isNull())
            task.*field = jsonDate(json, key);
    }
    task.createdAt = jsonDate(json, QStringLiteral("createdAt"));
    return task;
}

// The order is a contract: encodeRow() lists its values in it, and the store's update relies on
// `id` coming first.
const QStringList &ScheduledTask::columns()
{
    static const QStringList names {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("prompt"),
        QStringLiteral("cronExpression"), QStringLiteral("enabled"), QStringLiteral("lastRunAt"),
        QStringLiteral("nextRunAt"), QStringLiteral("createdAt")};
    return names;
}

// One value per name in columns(), in the same order, because the store binds them by position.
QVariantList ScheduledTask::encodeRow() const
{
    return {StoredValues::uuidText(id), name, prompt, cronExpression, enabled, dateColumn(lastRunAt),
        dateColumn(nextRunAt), StoredValues::dateText(createdAt)};
}

// Taking columns by name lets the store pass `SELECT *` rows, whose extra columns are ignored
// here.
ScheduledTask ScheduledTask::decodeRow(const QVariantMap &row)
{
    const QString idText = row.value(QStringLiteral("id")).toString();
    const std::optional<QUuid> id = StoredValues::parseUuid(idText);
    if (!id)
        throw DatabaseError(SQLITE_ERROR, QStringLiteral("Invalid UUID in scheduled_tasks: ") + idText);
    const QVariant created = row.value(QStringLiteral("createdAt"));
    const std::optional<QDateTime> createdAt = StoredValues::parseDate(created);
    if (!createdAt) {
        throw DatabaseError(
            SQLITE_ERROR, QStringLiteral("Invalid createdAt in scheduled_tasks: ") + created.toString());
    }
    ScheduledTask task;
    task.id = *id;
    task.name = row.value(QStringLiteral("name")).toString();
    task.prompt = row.value(QStringLiteral("prompt")).toString();
    task.cronExpression = row.value(QStringLiteral("cronExpression")).toString();
    task.enabled = row.value(QStringLiteral("enabled")).toLongLong() != 0;
    task.lastRunAt = optionalDate(row.value(QStringLiteral("lastRunAt")));
    task.nextRunAt = optionalDate(row.value(QStringLiteral("nextRunAt")));
    task.createdAt = *createdAt;
    return task;
}

} // namespace kestrune
