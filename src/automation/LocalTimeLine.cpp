#include "automation/LocalTimeLine.h"

#include <QDateTime>
#include <limits>

namespace kestrune {

namespace {

// Far enough that a wall time computed from it cannot overflow.
constexpr qint64 kOpenEnd = std::numeric_limits<qint64>::max() / 4;

QDateTime utcInstant(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

} // namespace

LocalTimeLine::LocalTimeLine(const QTimeZone &zone, qint64 fromMs, qint64 toMs)
{
    const QTimeZone valid = zone.isValid() ? zone : QTimeZone::utc();
    int offset = valid.offsetFromUtc(utcInstant(fromMs)) * 1000;
    qint64 start = -kOpenEnd;
    if (toMs > fromMs) {
        for (const QTimeZone::OffsetData &change : valid.transitions(utcInstant(fromMs), utcInstant(toMs))) {
            const qint64 at = change.atUtc.toMSecsSinceEpoch();
            const int next = change.offsetFromUtc * 1000;
            // Renamed abbreviations and the like change nothing on the clock.
            if (at <= fromMs || next == offset)
                continue;
            m_segments.append({start, at, offset});
            start = at;
            offset = next;
        }
    }
    m_segments.append({start, kOpenEnd, offset});
}

qint64 LocalTimeLine::wallOf(qint64 instantMs) const
{
    for (const Segment &segment : m_segments) {
        if (instantMs < segment.end)
            return instantMs + segment.offsetMs;
    }
    return instantMs + m_segments.last().offsetMs;
}

LocalTimeLine::Resolution LocalTimeLine::resolve(qint64 wallMs) const
{
    std::optional<qint64> first;
    std::optional<qint64> second;
    for (const Segment &segment : m_segments) {
        if (wallMs >= segment.wallStart() && wallMs < segment.wallEnd()) {
            (first ? second : first) = wallMs - segment.offsetMs;
            if (second)
                break;
        } else if (!first && segment.wallStart() > wallMs) {
            // The clock jumped over this wall time: it is reached when the segment begins.
            return {Resolution::Kind::Skipped, segment.start, segment.start};
        }
    }
    if (!first) // cannot happen with an open last segment; keep a sane answer anyway
        return {Resolution::Kind::Skipped, wallMs - m_segments.last().offsetMs, wallMs - m_segments.last().offsetMs};
    if (second)
        return {Resolution::Kind::Twice, *first, *second};
    return {Resolution::Kind::Once, *first, *first};
}

QTimeZone LocalTimeLine::localZone()
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone.isValid() ? zone : QTimeZone::utc();
}

} // namespace kestrune
