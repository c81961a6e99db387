#pragma once

#include <QList>
#include <QTimeZone>
#include <optional>

namespace kestrune {

// The wall clock of one time zone over a stretch of time, as pieces of constant offset.
// A wall time is counted like an instant, in milliseconds since 1970-01-01 00:00 of the wall
// clock, so adding a calendar day to it is adding 86,400,000.
//
// QDateTime cannot be trusted with the awkward wall times: Qt 6.4 gives an invalid value for
// a time inside a forward jump, lets addDays() slide it forward, and picks one of the two
// instances of a repeated time without saying which. Both instances are derived here from the
// zone's own offsets instead.
class LocalTimeLine {
public:
    struct Segment {
        qint64 start; // first instant, ms since the epoch
        qint64 end; // first instant after it
        int offsetMs;
        qint64 wallStart() const { return start + offsetMs; }
        qint64 wallEnd() const { return end + offsetMs; }
    };

    // What the clock does at one wall time.
    struct Resolution {
        enum class Kind { Once, Twice, Skipped };
        Kind kind = Kind::Once;
        // The first instance; for a skipped time, the first instant whose wall time is later
        // (the end of the jump).
        qint64 earliest = 0;
        qint64 latest = 0; // the second instance, when the time occurs twice; else = earliest
    };

    // Covers the instants [from, to]; before and after, the offsets at the ends continue.
    LocalTimeLine(const QTimeZone &zone, qint64 fromMs, qint64 toMs);

    const QList<Segment> &segments() const { return m_segments; }
    qint64 wallOf(qint64 instantMs) const;
    Resolution resolve(qint64 wallMs) const;

    // The process's local zone (UTC when it cannot be determined).
    static QTimeZone localZone();

private:
    QList<Segment> m_segments;
};

} // namespace kestrune
