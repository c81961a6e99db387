/*
 * Reads cron text into bit masks and searches them for the next firing time. Parsing goes from the
 * expression to its fields and from a field to its comma elements, and one bad element fails the
 * whole. The search has two layers. The inner one works on plain wall time, where a day always has
 * 24 hours, and leaps over months, days and hours that cannot match. The outer one, nextAfter,
 * walks the stretches of constant UTC offset, runs the inner search in them and turns the wall
 * time it finds back into an instant.
 */
#include "automation/CronSchedule.h"

#include "automation/LocalTimeLine.h"

#include <QDate>
#include <QStringList>
#include <bit>

namespace kestrune {

namespace {

constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;
constexpr qint64 kLookAheadDays = 366;
// Wall times here are milliseconds since 1970-01-01 00:00 as the local clock shows them, without
// any offset. Dates and walls can therefore be converted by plain multiples of kDayMs.
const qint64 kEpochJulianDay = QDate(1970, 1, 1).toJulianDay();

struct Range {
    int minimum;
    int maximum;
};

// Weekdays run to 7, not 6, so an open step can reach the second Sunday: `1/3` gives 1, 4 and 7,
// which parseField turns into Monday, Thursday and Sunday.
Range rangeOf(CronField field)
{
    switch (field) {
    case CronField::Minute:
        return {0, 59};
    case CronField::Hour:
        return {0, 23};
    case CronField::DayOfMonth:
        return {1, 31};
    case CronField::Month:
        return {1, 12};
    case CronField::DayOfWeek:
        return {0, 7};
    }
    return {0, 0};
}

// Decimal digits only. A number too long for any field reads as one beyond every range.
std::optional<int> number(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // The cap keeps the next multiplication within int, and the loop still looks at the
        // remaining characters, so a long number with a letter at its end is refused.
        value = qMin(value * 10 + (c.unicode() - u'0'), 1'000'000);
    }
    return value;
}

// One list element: `*`, `n` or `a-b`, with an optional `/step`.
std::optional<quint64> parseElement(QStringView element, Range range)
{
    QStringView base = element;
    int step = 1;
    const qsizetype slash = element.indexOf(u'/');
    if (slash >= 0) {
        const std::optional<int> parsedStep = number(element.mid(slash + 1));
        if (!parsedStep || *parsedStep < 1)
            return std::nullopt;
        step = *parsedStep;
        base = element.left(slash);
    }
    int low = range.minimum;
    int high = range.maximum;
    if (base != u"*") {
        const qsizetype dash = base.indexOf(u'-');
        const std::optional<int> first = number(dash >= 0 ? base.left(dash) : base);
        if (!first)
            return std::nullopt;
        low = *first;
        if (dash >= 0) {
            const std::optional<int> last = number(base.mid(dash + 1));
            if (!last)
                return std::nullopt;
            high = *last;
        } else if (slash < 0) {
            // A lone number narrows the range to itself, while with a step the high end stays at
            // the maximum: minute `5/20` gives 5, 25 and 45.
            high = low;
        }
        if (low < range.minimum || high > range.maximum || low > high)
            return std::nullopt;
    }
    quint64 bits = 0;
    for (int value = low; value <= high; value += step)
        bits |= quint64(1) << value;
    return bits;
}

// Lowest set bit at or above `from`, or -1.
int nextBit(quint64 bits, int from)
{
    // Shifting a 64-bit value by 64 or more is undefined in C++, hence the early way out.
    if (from >= 64)
        return -1;
    const quint64 rest = bits & (~quint64(0) << from);
    return rest ? std::countr_zero(rest) : -1;
}

// Rounds down where C++ division rounds towards zero. One millisecond before 1970 must fall on day
// -1, not on day 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

QDate wallDate(qint64 wallMs)
{
    return QDate::fromJulianDay(kEpochJulianDay + floorDiv(wallMs, kDayMs));
}

qint64 wallOfDate(QDate date)
{
    return (date.toJulianDay() - kEpochJulianDay) * kDayMs;
}

} // namespace

std::optional<quint64> CronSchedule::parseField(QStringView text, CronField field)
{
    if (text.isEmpty())
        return std::nullopt;
    const Range range = rangeOf(field);
    quint64 bits = 0;
    // Empty elements are kept by the split, so `1,,2` fails in parseElement instead of passing as
    // `1,2`.
    for (QStringView element : text.split(u',')) {
        const std::optional<quint64> values = parseElement(element, range);
        if (!values)
            return std::nullopt;
        bits |= *values;
    }
    // Folded after the ranges are read, so that `5-7` is a valid range and ends up as bits 0, 5
    // and 6.
    if (field == CronField::DayOfWeek && (bits & (1u << 7)))
        bits = (bits & ~quint64(1u << 7)) | 1u; // 7 is another name for Sunday
    return bits;
}

std::optional<CronSchedule> CronSchedule::parse(QStringView expression)
{
    QList<QStringView> fields;
    for (QStringView piece : expression.split(u' ')) {
        if (!piece.isEmpty())
            fields.append(piece);
    }
    if (fields.size() != 5)
        return std::nullopt;
    const CronField order[5]
        = {CronField::Minute, CronField::Hour, CronField::DayOfMonth, CronField::Month, CronField::DayOfWeek};
    quint64 bits[5];
    for (int i = 0; i < 5; ++i) {
        const std::optional<quint64> parsed = parseField(fields.at(i), order[i]);
        if (!parsed)
            return std::nullopt;
        bits[i] = *parsed;
    }
    CronSchedule schedule;
    schedule.m_minutes = bits[0];
    schedule.m_hours = quint32(bits[1]);
    schedule.m_days = quint32(bits[2]);
    schedule.m_months = quint32(bits[3]);
    schedule.m_weekdays = quint32(bits[4]);
    schedule.m_anyDayOfMonth = fields.at(2) == u"*";
    schedule.m_anyWeekday = fields.at(4) == u"*";
    schedule.m_absoluteTime = fields.at(0).startsWith(u'*') || fields.at(1).startsWith(u'*');
    return schedule;
}

bool CronSchedule::matchesDay(int month, int day, int weekday) const
{
    if (!(m_months & (1u << month)))
        return false;
    const bool dayOfMonth = m_days & (1u << day);
    const bool dayOfWeek = m_weekdays & (1u << weekday);
    if (m_anyDayOfMonth || m_anyWeekday)
        return dayOfMonth && dayOfWeek; // the starred one matches every day
    // `0 0 13 * 5` fires on the 13th and also on Fridays.
    return dayOfMonth || dayOfWeek;
}

std::optional<qint64> CronSchedule::firstMatchingWall(qint64 fromMs, qint64 toMs) const
{
    // Rounds up to a whole minute. Each pass below either returns or moves `wall` forward, so a
    // date that never comes, such as 31 February, ends at `toMs`.
    qint64 wall = floorDiv(fromMs + kMinuteMs - 1, kMinuteMs) * kMinuteMs;
    while (wall < toMs) {
        const QDate date = wallDate(wall);
        const qint64 midnight = wallOfDate(date);
        if (!(m_months & (1u << date.month()))) {
            wall = wallOfDate(QDate(date.year(), date.month(), 1).addMonths(1));
            continue;
        }
        if (!matchesDay(date.month(), date.day(), date.dayOfWeek() % 7)) {
            wall = midnight + kDayMs;
            continue;
        }
        const qint64 sinceMidnight = wall - midnight;
        const int hour = int(sinceMidnight / kHourMs);
        const int minute = int(sinceMidnight % kHourMs / kMinuteMs);
        const int matchingHour = nextBit(m_hours, hour);
        if (matchingHour < 0) {
            wall = midnight + kDayMs;
            continue;
        }
        // For `30 9 * * *` from 09:45, hour 9 matches but no minute is left, so the search goes on
        // at 10:00, finds no hour, and reaches 09:30 on the next day. A later hour starts again
        // from minute 0.
        const int matchingMinute = nextBit(m_minutes, matchingHour == hour ? minute : 0);
        if (matchingMinute < 0) {
            wall = midnight + (matchingHour + 1) * kHourMs;
            continue;
        }
        wall = midnight + matchingHour * kHourMs + matchingMinute * kMinuteMs;
        return wall < toMs ? std::optional<qint64>(wall) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QDateTime> CronSchedule::nextAfter(const QDateTime &after, const QTimeZone &zone) const
{
    if (!after.isValid())
        return std::nullopt;
    const qint64 from = after.toMSecsSinceEpoch();
    // A day before `after` so that a repeated hour in progress is known to have begun.
    const LocalTimeLine line(zone, from - kDayMs, from + (kLookAheadDays + 2) * kDayMs);
    // The horizon is counted on the wall clock, so a clock change on the way does not move it by
    // an hour. A schedule for 29 February may find nothing within it.
    const qint64 limit = line.resolve(line.wallOf(from) + kLookAheadDays * kDayMs).earliest;

    std::optional<qint64> passedWall; // wall times below it have already been shown
    for (const LocalTimeLine::Segment &segment : line.segments()) {
        if (segment.start >= limit)
            break;
        if (segment.end <= from) {
            passedWall = qMax(passedWall.value_or(segment.wallEnd()), segment.wallEnd());
            continue;
        }
        // Whole wall minutes whose instant lies after `from`.
        const qint64 firstWall = floorDiv(from + segment.offsetMs, kMinuteMs) * kMinuteMs + kMinuteMs;
        qint64 lowest = qMax(segment.wallStart(), firstWall);
        std::optional<qint64> found;
        // With a jump from 02:00 to 03:00, `30 2 * * *` matches inside the gap and fires at 03:00.
        // With a step back from 03:00 to 02:00, `lowest` rises to 03:00 and the second 02:30 is
        // passed over.
        if (!m_absoluteTime && passedWall) {
            if (*passedWall < segment.wallStart() && segment.start > from
                && firstMatchingWall(*passedWall, segment.wallStart())) {
                found = segment.wallStart(); // skipped by the jump: fires as the clock lands
            }
            lowest = qMax(lowest, *passedWall);
        }
        if (!found)
            found = firstMatchingWall(lowest, qMin(segment.wallEnd(), limit + segment.offsetMs));
        if (found) {
            const qint64 instant = *found - segment.offsetMs;
            if (instant >= limit)
                return std::nullopt;
            return QDateTime::fromMSecsSinceEpoch(instant, QTimeZone::utc());
        }
        passedWall = qMax(passedWall.value_or(segment.wallEnd()), segment.wallEnd());
    }
    return std::nullopt;
}

} // namespace kestrune
