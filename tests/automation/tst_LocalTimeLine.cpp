/*
 * Checks the mapping between wall clock times and instants in a time zone. A line is built for a
 * zone and a stretch of time; resolving a wall time on it tells whether that time occurs once,
 * twice or not at all, and gives the earliest and latest instant. The table takes times on both
 * sides of clock changes, and the last test looks at the segments of constant offset beneath. Wall
 * times and instants are both plain millisecond counts, so they must not be mixed up.
 */
#include "automation/LocalTimeLine.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;

namespace {

// The text has to end in "Z"; without it Qt would read it in the zone of the process.
qint64 utcMs(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

// A wall time as the line counts it: the wall clock read as if it were UTC.
qint64 wallMs(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text) + QStringLiteral("Z"), Qt::ISODate).toMSecsSinceEpoch();
}

// Turns instants into text, so that a failed comparison shows readable dates instead of
// millisecond counts.
QString utcText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

} // namespace

class TstLocalTimeLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Zones are named here, so these hold whatever zone the process runs in.
    void resolve_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("wall");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("earliest");
        QTest::addColumn<QString>("latest");
        const auto row = [](const char *name, const char *zone, const char *wall, LocalTimeLine::Resolution::Kind kind,
                             const char *earliest, const char *latest) {
            QTest::newRow(name) << QByteArray(zone) << QString::fromLatin1(wall) << int(kind)
                                << QString::fromLatin1(earliest) << QString::fromLatin1(latest);
        };
        using Kind = LocalTimeLine::Resolution::Kind;
        row("ordinary", "America/New_York", "2025-06-16T10:00:00", Kind::Once, "2025-06-16T14:00:00Z",
            "2025-06-16T14:00:00Z");
        row("last minute before the jump", "America/New_York", "2025-03-09T01:59:00", Kind::Once,
            "2025-03-09T06:59:00Z", "2025-03-09T06:59:00Z");
        // Clocks go from 02:00 to 03:00 at 07:00Z, so 02:30 never shows. Both results are then the
        // instant of the jump.
        row("inside the jump", "America/New_York", "2025-03-09T02:30:00", Kind::Skipped, "2025-03-09T07:00:00Z",
            "2025-03-09T07:00:00Z");
        row("where the jump lands", "America/New_York", "2025-03-09T03:00:00", Kind::Once, "2025-03-09T07:00:00Z",
            "2025-03-09T07:00:00Z");
        // At offset -4 h 01:30 is 05:30Z, and after the clock goes back to -5 h it is 06:30Z.
        row("repeated", "America/New_York", "2025-11-02T01:30:00", Kind::Twice, "2025-11-02T05:30:00Z",
            "2025-11-02T06:30:00Z");
        row("first repeated minute", "America/New_York", "2025-11-02T01:00:00", Kind::Twice, "2025-11-02T05:00:00Z",
            "2025-11-02T06:00:00Z");
        // The repeated hour ends just before 02:00, so this time exists at -5 h alone, as 07:00Z.
        row("after the repeat", "America/New_York", "2025-11-02T02:00:00", Kind::Once, "2025-11-02T07:00:00Z",
            "2025-11-02T07:00:00Z");
        // The first missing minute already counts as skipped, while the New York row for 03:00
        // shows that the landing minute does not.
        row("Berlin jump", "Europe/Berlin", "2025-03-30T02:00:00", Kind::Skipped, "2025-03-30T01:00:00Z",
            "2025-03-30T01:00:00Z");
        row("Berlin repeat", "Europe/Berlin", "2025-10-26T02:59:00", Kind::Twice, "2025-10-26T00:59:00Z",
            "2025-10-26T01:59:00Z");
        // The offset moves from +10:30 to +11:00, so 02:00 to 02:30 is missing. The jump comes at
        // 15:30Z on the day before.
        row("Lord Howe half-hour jump", "Australia/Lord_Howe", "2025-10-05T02:15:00", Kind::Skipped,
            "2025-10-04T15:30:00Z", "2025-10-04T15:30:00Z");
        // The two instants lie 30 minutes apart: 01:45 is 14:45Z at +11:00 and 15:15Z at +10:30.
        // Code that assumed a change of a full hour would fail here.
        row("Lord Howe half-hour repeat", "Australia/Lord_Howe", "2025-04-06T01:45:00", Kind::Twice,
            "2025-04-05T14:45:00Z", "2025-04-05T15:15:00Z");
        row("Lord Howe before the repeat", "Australia/Lord_Howe", "2025-04-06T01:29:00", Kind::Once,
            "2025-04-05T14:29:00Z", "2025-04-05T14:29:00Z");
    }
    void resolve()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, wall);
        QFETCH(int, kind);
        QFETCH(QString, earliest);
        QFETCH(QString, latest);
        const QTimeZone timeZone(zone);
        // Stops with a clear failure where the system's time zone data lacks the zone.
        QVERIFY(timeZone.isValid());
        // This is the wall time counted as UTC, so it misses the real instant by the zone's
        // offset. That is 11 hours at most in these rows, well within the two days left on each
        // side.
        const qint64 at = wallMs(wall.toLatin1().constData());
        // The line covers a stretch around the wall time, as a search would.
        const LocalTimeLine line(timeZone, at - 86400'000 * 2, at + 86400'000 * 2);
        const LocalTimeLine::Resolution resolution = line.resolve(at);
        QCOMPARE(int(resolution.kind), kind);
        QCOMPARE(utcText(resolution.earliest), earliest);
        QCOMPARE(utcText(resolution.latest), latest);
        // Each instance reads back as the wall time it came from.
        if (resolution.kind != LocalTimeLine::Resolution::Kind::Skipped) {
            // A skipped time is left out because its result is the jump itself, which reads back
            // as 03:00 and not as 02:30.
            QCOMPARE(line.wallOf(resolution.earliest), at);
            QCOMPARE(line.wallOf(resolution.latest), at);
        }
    }

    void segmentsFollowTheZone()
    {
        const LocalTimeLine line(
            QTimeZone("America/New_York"), utcMs("2025-01-01T00:00:00Z"), utcMs("2026-01-01T00:00:00Z"));
        const QList<LocalTimeLine::Segment> &segments = line.segments();
        // Winter, summer and winter again: the year has two clock changes and so three segments.
        QCOMPARE(segments.size(), 3);
        QCOMPARE(segments.at(0).offsetMs, -5 * 3600'000);
        QCOMPARE(utcText(segments.at(1).start), QStringLiteral("2025-03-09T07:00:00Z"));
        QCOMPARE(segments.at(1).offsetMs, -4 * 3600'000);
        // Summer time ends at 02:00 with offset -4 h, which is 06:00Z.
        QCOMPARE(utcText(segments.at(2).start), QStringLiteral("2025-11-02T06:00:00Z"));
        QCOMPARE(line.wallOf(utcMs("2025-12-31T12:00:00Z")), wallMs("2025-12-31T07:00:00"));
        // Past the covered stretch the last offset goes on.
        QCOMPARE(line.wallOf(utcMs("2026-07-01T12:00:00Z")), wallMs("2026-07-01T07:00:00"));

        // A zone without clock changes gives a single segment, and the wall time that New York
        // skips occurs once in it.
        const LocalTimeLine utc(QTimeZone::utc(), 0, utcMs("2026-01-01T00:00:00Z"));
        QCOMPARE(utc.segments().size(), 1);
        QCOMPARE(int(utc.resolve(wallMs("2025-03-09T02:30:00")).kind), int(LocalTimeLine::Resolution::Kind::Once));
    }
};

QTEST_GUILESS_MAIN(TstLocalTimeLine)
#include "tst_LocalTimeLine.moc"
