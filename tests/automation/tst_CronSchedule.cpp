/*
 * Checks the cron field matcher and the next-run search of ScheduledTask in two ways: with tables
 * of written-out cases, and with 2000 generated schedules compared with an oracle. The oracle
 * walks through absolute minutes and asks libc for the local time of each, while results are
 * turned into text through Qt's system time zone, so both depend on the zone the process runs in.
 * Rows about a clock change exist only when the process runs in the zone they name.
 */
#include "automation/CronSchedule.h"
#include "automation/ScheduledTask.h"
#include "support/CronExpressionGenerator.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimeZone>
#include <ctime>

using namespace kestrune;

namespace {

// "2025-03-09T03:00:00-04:00": the wall time and offset of an instant in the process's zone.
QString localText(const std::optional<QDateTime> &when)
{
    // An absent run becomes a text too, so a table can expect "none" in the same column as a time.
    if (!when)
        return QStringLiteral("none");
    const int offset = QTimeZone::systemTimeZone().offsetFromUtc(*when);
    // The sign is taken off before dividing, so it is printed once: -12600 seconds give 210
    // minutes, which come out as -03:30.
    const int minutes = qAbs(offset) / 60;
    // Only the representation changes here, not the instant. The two passes of a repeated hour
    // differ in the suffix alone, as in 01:30:00-04:00 and 01:30:00-05:00. Milliseconds are
    // dropped from the text.
    return when->toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral("%1%2:%3")
              .arg(QChar(offset < 0 ? u'-' : u'+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Texts with an offset name an instant; texts without one a wall time of the process's zone.
QDateTime instant(const QString &text)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    Q_ASSERT(parsed.isValid());
    return parsed;
}

// nextRun_data() compares this id literally with the zone of each row, so an alias of the same
// zone would not select its rows.
QString zoneId()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

// ---- The oracle: libc's local time, one absolute minute after another. ----

struct Wall {
    // The year is absent because no cron field refers to it. Months run from 1 to 12 and weekday 0
    // is Sunday.
    int month, day, hour, minute, weekday;
};

// The argument already includes the local offset, so gmtime_r, which applies no zone, splits it
// into wall fields. localtime_r would add the offset a second time.
Wall wallOfLocalSeconds(qint64 wallSeconds)
{
    const time_t asUtc = time_t(wallSeconds);
    tm fields {};
    gmtime_r(&asUtc, &fields);
    // tm_mon counts from 0 and cron months from 1; tm_wday already has Sunday as 0.
    return {fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_wday};
}

struct LocalMinute {
    qint64 wallSeconds; // the instant plus its offset
    // Seconds east of UTC, for example -18000 for New York in winter.
    int offset;
};

// Across New York's spring change, one absolute minute moves wallSeconds by 3660: the offset goes
// from -18000 to -14400 and the wall from 01:59 to 03:00.
LocalMinute local(qint64 instant)
{
    const time_t t = time_t(instant);
    tm fields {};
    localtime_r(&t, &fields);
    return {instant + fields.tm_gmtoff, int(fields.tm_gmtoff)};
}

// The month must match in any case. With both day fields restricted one of them is enough, so "0 9
// 13 * 5" fires on Friday the 20th; once either is marked as any, both have to match.
bool dayMatches(const test::GeneratedCron &cron, const Wall &wall)
{
    // The arrays are indexed by the cron value itself, so months must have a slot 12 and days a
    // slot 31.
    if (!cron.months[size_t(wall.month)])
        return false;
    const bool byDate = cron.days[size_t(wall.day)];
    const bool byWeekday = cron.weekdays[size_t(wall.weekday)];
    if (cron.anyDayOfMonth || cron.anyWeekday)
        return byDate && byWeekday;
    return byDate || byWeekday;
}

// Seconds within the minute play no part, so every second of a matching minute gives the same
// answer.
bool matches(const test::GeneratedCron &cron, qint64 wallSeconds)
{
    const Wall wall = wallOfLocalSeconds(wallSeconds);
    return dayMatches(cron, wall) && cron.hours[size_t(wall.hour)] && cron.minutes[size_t(wall.minute)];
}

// C++ division rounds toward zero, which would move instants before 1970 up to the next unit. Here
// -1 divided by 1000 gives 0, less 1 for the remainder of the opposite sign, so -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The rule written out plainly. An instant fires when its wall time matches (absolute
// schedules), or when some matching wall time lies between the latest wall time shown before it
// (exclusive) and its own (inclusive): a repeated time shows nothing new, a forward jump shows
// every time it skipped.
std::optional<qint64> oracleNextMs(const test::GeneratedCron &cron, qint64 afterMs)
{
    const qint64 afterSeconds = floorDiv(afterMs, 1000);
    const qint64 afterWallMs = afterMs + qint64(local(afterSeconds).offset) * 1000;
    // The limit is counted in wall time from the start's own wall time, so a clock change on the
    // way does not shift it. A match exactly at the limit is already outside.
    const qint64 limitWallMs = afterWallMs + 366LL * 86400 * 1000;
    // The first candidate is the first whole minute strictly after the start: 10:00:30 and
    // 10:00:00 both lead to 10:01.
    qint64 at = floorDiv(afterSeconds, 60) * 60 + 60;
    qint64 shown = std::numeric_limits<qint64>::min();
    // Finds the latest wall time shown in the three hours before the first candidate. Starting at
    // 01:10 in the second pass of New York's autumn change, that is 01:59 from the first pass, so
    // a fixed 01:30 does not fire again.
    for (qint64 before = at - 180 * 60; before < at; before += 60)
        shown = qMax(shown, local(before).wallSeconds);
    for (;;) {
        const LocalMinute now = local(at);
        // In a repeated hour the wall falls behind what was already shown. Taking the larger value
        // keeps a limit that has been passed from opening again.
        if (qMax(shown, now.wallSeconds) * 1000 >= limitWallMs)
            return std::nullopt;
        // Absolute schedules look at the current wall time alone and ignore what was shown, so
        // they fire in both passes of a repeated hour and not at all for times in a gap.
        if (cron.absoluteTime) {
            if (matches(cron, now.wallSeconds))
                return at * 1000;
        } else {
            // On an ordinary minute this tries one wall time. After a jump from 01:59 to 03:00 it
            // tries 02:00 up to 03:00, and during a repeat the start lies past the end, so nothing
            // is tried. The search never looks back more than four hours.
            for (qint64 wall = qMax(shown + 60, now.wallSeconds - 4 * 3600); wall <= now.wallSeconds; wall += 60) {
                if (matches(cron, wall))
                    return at * 1000;
            }
        }
        // Leap over a day or hour that cannot match, as long as the offset stays the same.
        const Wall wall = wallOfLocalSeconds(now.wallSeconds);
        qint64 minutes = 1;
        // Leads to the next midnight: at 10:15 on a day that does not match, 1440 - 615 = 825
        // minutes. On a matching day with the wrong hour, the branch below goes 45 minutes to
        // 11:00.
        if (!dayMatches(cron, wall))
            minutes = 24 * 60 - (wall.hour * 60 + wall.minute);
        else if (!cron.hours[size_t(wall.hour)])
            minutes = 60 - wall.minute;
        // With a different offset at the far end, the walk goes on minute by minute, so the wall
        // times that the change skips or repeats are met one after another.
        if (minutes > 1 && local(at + minutes * 60).offset != now.offset)
            minutes = 1;
        // All minutes leapt over count as shown, except the one landed on. A leap of 45 from 10:15
        // sets 10:59, which leaves 11:00 to be examined in the next round.
        shown = qMax(shown, now.wallSeconds + (minutes - 1) * 60);
        at += minutes * 60;
    }
}

// Instants at which the local offset changes, 2025 to 2028, found with libc alone.
QList<qint64> offsetChanges()
{
    // Stays empty in a zone without clock changes; agreesWithMinuteWalk() allows for that when it
    // picks start times.
    QList<qint64> changes;
    const qint64 begin = QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    const qint64 end = QDateTime(QDate(2029, 1, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    // Comparing the two ends of each hour finds the hour that holds a change; only that hour is
    // then walked by the minute.
    for (qint64 hour = begin; hour < end; hour += 3600) {
        if (local(hour).offset == local(hour + 3600).offset)
            continue;
        qint64 minute = hour;
        while (local(minute + 60).offset == local(hour).offset)
            minute += 60;
        // The walk stops on the last minute with the old offset, so one minute more is the first
        // instant with the new one.
        changes.append(minute + 60);
    }
    return changes;
}

} // namespace

class TstCronSchedule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row, not just around each slot, so every
    // row starts with a new environment.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void fieldValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<CronField>("which");
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("range with step") << "9-17/2" << CronField::Hour << QList<int> {9, 11, 13, 15, 17};
        QTest::newRow("range and number") << "1-5,10" << CronField::Minute << QList<int> {1, 2, 3, 4, 5, 10};
        // A single number before the step is a start, not the only value: 5, 20, 35 and 50.
        QTest::newRow("start with step runs to the end") << "5/15" << CronField::Minute << QList<int> {5, 20, 35, 50};
        QTest::newRow("list of steps") << "10-50/20,3" << CronField::Minute << QList<int> {3, 10, 30, 50};
        QTest::newRow("step wider than the field") << "*/100" << CronField::Minute << QList<int> {0};
        // The step exceeds what 32 bits hold, yet it must act like any step wider than the field
        // and leave only the first value.
        QTest::newRow("step beyond any number") << "*/99999999999" << CronField::Minute << QList<int> {0};
        QTest::newRow("every seventh minute")
            << "*/7" << CronField::Minute << QList<int> {0, 7, 14, 21, 28, 35, 42, 49, 56};
        QTest::newRow("leading zeros") << "05,007" << CronField::Minute << QList<int> {5, 7};
        QTest::newRow("7 is Sunday") << "7" << CronField::DayOfWeek << QList<int> {0};
        QTest::newRow("Friday to Sunday") << "5-7" << CronField::DayOfWeek << QList<int> {0, 5, 6};
        // The sequence is 1, 4, 7, and 7 counts as Sunday, so 0 is among the values.
        QTest::newRow("weekday step reaching 7") << "1/3" << CronField::DayOfWeek << QList<int> {0, 1, 4};
        QTest::newRow("every month") << "*" << CronField::Month << QList<int> {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        QTest::newRow("last day") << "31" << CronField::DayOfMonth << QList<int> {31};
    }
    void fieldValues()
    {
        QFETCH(QString, field);
        QFETCH(CronField, which);
        QFETCH(QList<int>, values);
        QList<int> matched;
        // Probing up to 63 goes past the end of every field. A weekday "7" must therefore match 0
        // but not the raw value 7.
        for (int value = 0; value < 64; ++value) {
            if (ScheduledTask::matchesCronField(field, value, which))
                matched.append(value);
        }
        QCOMPARE(matched, values);
    }

    // The tool refuses these rather than half-reading them.
    void invalidExpressions_data()
    {
        QTest::addColumn<QString>("expression");
        // The last two expressions are well formed but name dates that do not occur, 30 February's
        // neighbour and the 31st of 30-day months. They too end in no run.
        const char *const invalid[] = {"60 * * * *", "0 24 * * *", "0 0 0 * *", "0 0 32 * *", "0 0 * 13 *", "0 0 * 0 *",
            "0 9 * * 8", "*/0 * * * *", "0 9 * * MON", "0 9 1 * MON", "0 9 ? * *", "0 9 L * *", "5- * * * *",
            "-5 * * * *", "+5 * * * *", "1-2-3 * * * *", "5-1 * * * *", "1,,2 * * * *", "1, * * * *", "*/ * * * *",
            "/5 * * * *", "*/5/2 * * * *", "0 9 * * *\n", "0\t9 * * *", "0 9 * *", "0 9 * * * *", "", "  \t ", "@Daily",
            "@yearly", "@ 0 9 * * *", "99999999999 * * * *", "*/99999999999x * * * *", "0 0 31 2 *",
            "0 12 31 4,6,9,11 *"};
        // Only the row name has its newline and tab escaped, to keep the test report readable; the
        // expression itself is passed on with them.
        for (const char *expression : invalid)
            QTest::newRow(QByteArray(expression).replace('\n', "\\n").replace('\t', "\\t").constData())
                << QString::fromUtf8(expression);
    }
    void invalidExpressions()
    {
        QFETCH(QString, expression);
        const QDateTime from = instant(QStringLiteral("2025-06-16T10:00:00"));
        QCOMPARE(localText(ScheduledTask::nextRunDate(from, expression)), QStringLiteral("none"));
    }

    // Wall times without an offset hold in every zone the tests run in (no clock change near).
    void nextRun_data()
    {
        QTest::addColumn<QString>("zone"); // empty: any zone
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("expected");
        // A zone's rows are made only where the test runs in that zone (ctest runs it in each).
        const auto row
            = [](const char *name, const char *zone, const char *expression, const char *from, const char *expected) {
                  // A row for another zone is left out because localText() prints in the process's
                  // zone, where the expected offsets could not appear.
                  if (*zone != 0 && QLatin1String(zone) != zoneId())
                      return;
                  QTest::newRow(name) << QString::fromLatin1(zone) << QString::fromLatin1(expression)
                                      << QString::fromLatin1(from) << QString::fromLatin1(expected);
              };
        row("next whole minute", "", "* * * * *", "2025-06-16T10:00:30", "2025-06-16T10:01:00");
        row("never the start itself", "", "* * * * *", "2025-06-16T10:00:00", "2025-06-16T10:01:00");
        row("hourly", "", "@hourly", "2025-06-16T10:00:00", "2025-06-16T11:00:00");
        row("daily before nine", "", "@daily", "2025-06-16T08:59:59.999", "2025-06-16T09:00:00");
        row("daily at nine", "", "@daily", "2025-06-16T09:00:00", "2025-06-17T09:00:00");
        row("weekly on Monday", "", "@weekly", "2025-06-18T10:00:00", "2025-06-23T09:00:00");
        row("midnight", "", "@midnight", "2025-06-18T10:00:00", "2025-06-19T00:00:00");
        row("blanks trimmed", "", "  0 9 * * *  ", "2025-06-16T10:00:00", "2025-06-17T09:00:00");
        row("macro after a tab", "", "\t@daily", "2025-06-16T10:00:00", "2025-06-17T09:00:00");
        row("Sunday as 7", "", "0 9 * * 7", "2025-06-16T10:00:00", "2025-06-22T09:00:00");
        row("Sunday as 0", "", "0 9 * * 0", "2025-06-16T10:00:00", "2025-06-22T09:00:00");
        row("weekdays skip the weekend", "", "0 9 * * 1-5", "2025-06-20T10:00:00", "2025-06-23T09:00:00");
        row("hour range with step", "", "0 9-17/2 * * *", "2025-06-16T10:00:00", "2025-06-16T11:00:00");
        row("hour range ends", "", "0 9-17/2 * * *", "2025-06-16T17:00:00", "2025-06-17T09:00:00");
        row("start with step", "", "5/15 * * * *", "2025-06-16T10:21:00", "2025-06-16T10:35:00");
        row("list with range", "", "1-5,10 * * * *", "2025-06-16T10:06:00", "2025-06-16T10:10:00");
        row("list after its last", "", "1-5,10 * * * *", "2025-06-16T10:10:00", "2025-06-16T11:01:00");
        row("list of steps", "", "10-50/20,3 * * * *", "2025-06-16T10:31:00", "2025-06-16T10:50:00");
        row("step wraps the hour", "", "*/7 * * * *", "2025-06-16T10:57:30", "2025-06-16T11:00:00");
        // Counted from 14 June, Friday the 20th comes before 13 July, so the weekday decides. The
        // next two rows show each restriction alone.
        row("13th or Friday", "", "0 9 13 * 5", "2025-06-14T00:00:00", "2025-06-20T09:00:00");
        row("13th only", "", "0 9 13 * *", "2025-06-14T00:00:00", "2025-07-13T09:00:00");
        row("Friday only", "", "0 9 * * 5", "2025-06-21T00:00:00", "2025-06-27T09:00:00");
        row("into the next month", "", "0 0 1 * *", "2025-01-31T23:59:59.999", "2025-02-01T00:00:00");
        row("into the next year", "", "0 0 1 1 *", "2025-12-31T23:59:00", "2026-01-01T00:00:00");
        row("a year ahead", "", "59 23 31 12 *", "2025-12-31T23:59:00", "2026-12-31T23:59:00");
        // Adding 366 days to 2027-02-28T00:00 gives exactly 2028-02-29T00:00, which the limit
        // excludes. A start 30 seconds later moves the limit past it.
        row("29 February at the limit", "", "0 0 29 2 *", "2027-02-28T00:00:00", "none");
        row("29 February inside the limit", "", "0 0 29 2 *", "2027-02-28T00:00:30", "2028-02-29T00:00:00");
        row("31 in short months", "", "0 12 31 4,6,9,11 *", "2025-06-16T10:00:00", "none");

        // New York 2025: 02:00 EST becomes 03:00 EDT on 9 March; 02:00 EDT becomes 01:00 EST on 2 November.
        const char *ny = "America/New_York";
        row("NY skipped time fires as the clock lands", ny, "30 2 * * *", "2025-03-09T00:00:00-05:00",
            "2025-03-09T03:00:00-04:00");
        // The start is the instant at which the skipped 02:30 fired, so the search must not return
        // that firing again.
        row("NY next day as usual", ny, "30 2 * * *", "2025-03-09T03:00:00-04:00", "2025-03-10T02:30:00-04:00");
        row("NY hourly skips the missing hour", ny, "15 * * * *", "2025-03-09T01:45:00-05:00",
            "2025-03-09T03:15:00-04:00");
        row("NY fixed time in the gap", ny, "15 2 * * *", "2025-03-09T01:45:00-05:00", "2025-03-09T03:00:00-04:00");
        row("NY whole gap fires once", ny, "0,15,30,45 2 * * *", "2025-03-09T03:00:00-04:00",
            "2025-03-10T02:00:00-04:00");
        row("NY repeated time, first pass", ny, "30 1 * * *", "2025-11-02T00:00:00-04:00", "2025-11-02T01:30:00-04:00");
        row("NY repeated time not again", ny, "30 1 * * *", "2025-11-02T01:30:00-04:00", "2025-11-03T01:30:00-05:00");
        row("NY from the second pass", ny, "30 1 * * *", "2025-11-02T01:10:00-05:00", "2025-11-03T01:30:00-05:00");
        row("NY hourly fires in both passes", ny, "30 * * * *", "2025-11-02T01:30:00-04:00",
            "2025-11-02T01:30:00-05:00");
        row("NY hourly ahead of the repeat", ny, "30 * * * *", "2025-11-02T01:50:00-04:00",
            "2025-11-02T01:30:00-05:00");
        // The starred minute field makes this schedule follow absolute time although its hour is
        // fixed. It fires again in the second pass, where "30 1 * * *" does not.
        row("NY minute step with a fixed hour", ny, "*/30 1 * * *", "2025-11-02T01:45:00-04:00",
            "2025-11-02T01:00:00-05:00");
        row("NY time after the repeat", ny, "0 2 * * *", "2025-11-02T00:00:00-04:00", "2025-11-02T02:00:00-05:00");

        // Berlin 2025: 02:00 CET becomes 03:00 CEST on 30 March; 03:00 CEST becomes 02:00 CET on 26 October.
        const char *berlin = "Europe/Berlin";
        row("Berlin gap", berlin, "30 2 * * *", "2025-03-30T00:00:00+01:00", "2025-03-30T03:00:00+02:00");
        row("Berlin gap on a Sunday", berlin, "45 2 * * 0", "2025-03-29T12:00:00+01:00", "2025-03-30T03:00:00+02:00");
        row("Berlin repeat, first pass", berlin, "30 2 * * *", "2025-10-26T00:00:00+02:00",
            "2025-10-26T02:30:00+02:00");
        row("Berlin repeat not again", berlin, "30 2 * * *", "2025-10-26T02:30:00+02:00", "2025-10-27T02:30:00+01:00");
        row("Berlin hourly in both passes", berlin, "30 * * * *", "2025-10-26T02:30:00+02:00",
            "2025-10-26T02:30:00+01:00");

        // Lord Howe 2025: 02:00 +11:00 becomes 01:30 +10:30 on 6 April; 02:00 +10:30 becomes 02:30 +11:00 on 5 October.
        const char *lordHowe = "Australia/Lord_Howe";
        row("Lord Howe half-hour gap", lordHowe, "15 2 * * *", "2025-10-05T00:00:00+10:30",
            "2025-10-05T02:30:00+11:00");
        // 02:30 is both the landing time and a match of its own, but it fires once; 02:45 follows.
        row("Lord Howe gap then the landing time", lordHowe, "0,15,30,45 2 * * *", "2025-10-05T02:30:00+11:00",
            "2025-10-05T02:45:00+11:00");
        // After 01:50 the next quarter would be 02:00, but at that instant the clock goes back and
        // shows 01:30, which matches as well.
        row("Lord Howe steps through the repeat", lordHowe, "*/15 * * * *", "2025-04-06T01:50:00+11:00",
            "2025-04-06T01:30:00+10:30");
        row("Lord Howe hourly repeats", lordHowe, "45 * * * *", "2025-04-06T01:50:00+11:00",
            "2025-04-06T01:45:00+10:30");
        row("Lord Howe fixed time not repeated", lordHowe, "45 1 * * *", "2025-04-06T01:50:00+11:00",
            "2025-04-07T01:45:00+10:30");
    }
    void nextRun()
    {
        QFETCH(QString, zone);
        QFETCH(QString, expression);
        QFETCH(QString, from);
        QFETCH(QString, expected);
        const std::optional<QDateTime> next = ScheduledTask::nextRunDate(instant(from), expression);
        // Rows without an offset compare wall times only.
        const bool wallOnly = expected.size() == 19;
        QCOMPARE(localText(next).left(wallOnly ? 19 : -1), expected);
    }

    // Random schedules and start times against the oracle above, which shares no code with
    // the search.
    void agreesWithMinuteWalk()
    {
        const QList<qint64> changes = offsetChanges();
        // Both seeds are fixed, so a failing schedule comes up again in the next run in the same
        // zone.
        test::CronExpressionGenerator generator(20251109);
        std::mt19937 random(7);
        const auto pick
            = [&](qint64 low, qint64 high) { return std::uniform_int_distribution<qint64>(low, high)(random); };
        const qint64 begin = QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        const qint64 end = QDateTime(QDate(2028, 12, 31), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        QElapsedTimer timer;
        timer.start();
        int fired = 0;
        for (int i = 0; i < 2000; ++i) {
            const test::GeneratedCron cron = generator.next();
            const int roll = int(pick(0, 99));
            qint64 fromMs;
            // Of the starts, 35 in 100 lie within three hours of a clock change and 15 between two
            // days before and one day after it. In a zone without changes these fall through to
            // the month ends.
            if (roll < 50 && !changes.isEmpty()) {
                const qint64 change = changes.at(pick(0, changes.size() - 1)) * 1000;
                fromMs = change + (roll < 35 ? pick(-3 * 3600'000, 3 * 3600'000) : pick(-2 * 86400'000, 86400'000));
            } else if (roll < 70) {
                // Near the end of a month, in the zone's own wall time.
                const QDate month = QDate(2025, 1, 1).addMonths(int(pick(0, 47)));
                // From 23:00 on the last day, up to two hours are added, so starts lie on both
                // sides of the month's midnight.
                const QDateTime lastEvening(month.addDays(month.daysInMonth() - 1), QTime(23, 0));
                fromMs = lastEvening.toMSecsSinceEpoch() + pick(0, 2 * 3600'000);
            } else {
                fromMs = pick(begin, end);
            }
            // About a third of the starts sit exactly on a minute, where the search must return a
            // later one and not the start.
            if (pick(0, 2) == 0)
                fromMs -= fromMs % 60'000; // exactly on a minute
            // The start is given in UTC, so agreement also shows that the schedule is read in the
            // process's zone and not in that of its argument.
            const QDateTime from = QDateTime::fromMSecsSinceEpoch(fromMs, QTimeZone::utc());
            const std::optional<QDateTime> next = ScheduledTask::nextRunDate(from, cron.text);
            const std::optional<qint64> expected = oracleNextMs(cron, fromMs);
            const std::optional<QDateTime> expectedDate = expected
                ? std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(*expected, QTimeZone::utc()))
                : std::nullopt;
            // The texts drop milliseconds, so the instants are compared too. Equal texts mean both
            // are absent or both present, which makes reading expectedDate valid once next has a
            // value.
            if (localText(next) != localText(expectedDate) || (next && *next != *expectedDate)) {
                QFAIL(qPrintable(QStringLiteral("'%1' from %2 (%3): got %4, expected %5")
                                     .arg(cron.text, localText(from), from.toString(Qt::ISODateWithMs), localText(next),
                                         localText(expectedDate))));
            }
            fired += next.has_value();
        }
        qInfo("%s: %d of 2000 schedules fire, %lld ms", qPrintable(zoneId()), fired, timer.elapsed());
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc file has to be
// included here because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstCronSchedule)
#include "tst_CronSchedule.moc"
