#pragma once

#include <QDateTime>
#include <QStringView>
#include <QTimeZone>
#include <optional>

namespace kestrune {

enum class CronField { Minute, Hour, DayOfMonth, Month, DayOfWeek };

// A five-field cron schedule, read once into one bit mask per field.
//
// Each field is a comma list of `*`, `n` or `a-b`, each with an optional `/step` (at least 1);
// `n/step` runs to the field's maximum. Day of week 0 and 7 are Sunday. Any other element, or
// a number outside the field's range, makes the whole schedule unreadable. When both day
// fields are restricted (neither is exactly `*`), a day matches either of them.
class CronSchedule {
public:
    // Five fields separated by one or more U+0020; nothing else (no macros, no trimming).
    static std::optional<CronSchedule> parse(QStringView expression);
    // The values of one field's text, bit n for value n; nothing for malformed text.
    static std::optional<quint64> parseField(QStringView text, CronField field);

    // The first instant strictly after `after`, on a whole minute of the zone's wall clock and
    // before `after` plus 366 calendar days, at which the schedule fires; nothing when none.
    //
    // Around clock changes: a schedule whose minute or hour field starts with `*` follows
    // absolute time (wall minutes skipped by a forward jump never fire, those of a repeated
    // hour fire in both passes). Any other fires once per matching wall time: at its first
    // instance, or, when a forward jump skips it, at the end of the jump. The result is in UTC.
    std::optional<QDateTime> nextAfter(const QDateTime &after, const QTimeZone &zone) const;

    bool followsAbsoluteTime() const { return m_absoluteTime; }
    bool matchesDay(int month, int day, int weekday) const; // weekday 0 = Sunday

    // The first wall time in [fromMs, toMs), whole minutes, that matches; walls as in
    // LocalTimeLine.
    std::optional<qint64> firstMatchingWall(qint64 fromMs, qint64 toMs) const;

private:
    quint64 m_minutes = 0;
    quint32 m_hours = 0;
    quint32 m_days = 0; // bits 1-31
    quint32 m_months = 0; // bits 1-12
    quint32 m_weekdays = 0; // bits 0-6
    bool m_anyDayOfMonth = false;
    bool m_anyWeekday = false;
    bool m_absoluteTime = false;
};

} // namespace kestrune
