/*
 * Walks a damaged table with two statements over the same row ids: one streams whole rows, the
 * other only seeks the next key. next() steps the stream and, when damage stops it, hands the
 * failing start to skipFrom(), which probes with the key statement. That either records a gap and
 * moves m_next past it, or ends the reading. The loop then binds the stream again at m_next, so
 * one call can cross several gaps.
 */
#include "persistence/SalvageRowReader.h"

#include "persistence/DatabasePool.h"
#include "persistence/SqliteConnection.h"

#include <algorithm>
#include <limits>
#include <sqlite3.h>

namespace kestrune {

namespace {

constexpr qint64 kFirst = std::numeric_limits<qint64>::min();
constexpr qint64 kLast = std::numeric_limits<qint64>::max();

} // namespace

// The only candidate is the last stretch starting at or before `rowid`. With [5, 8) and [20, 21),
// 7 is inside, while 8 is not, as ends are exclusive.
bool SalvageGaps::contains(qint64 rowid) const
{
    // Added in row-id order, so sorted by their starts.
    auto after = std::upper_bound(m_stretches.cbegin(), m_stretches.cend(), rowid,
        [](qint64 value, const std::pair<qint64, qint64> &stretch) { return value < stretch.first; });
    return after != m_stretches.cbegin() && rowid < std::prev(after)->second;
}

SalvageRowReader::SalvageRowReader(SqliteConnection &from, const QString &table, const QStringList &columns)
    : m_from(from)
    , m_rows(from,
          QStringLiteral("SELECT rowid, %1 FROM %2 NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid")
              .arg(columns.join(QStringLiteral(", ")), quotedName(table)))
    , m_key(from,
          QStringLiteral("SELECT rowid FROM %1 NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid LIMIT 1")
              .arg(quotedName(table)))
    , m_next(kFirst)
{
}

bool SalvageRowReader::next()
{
    for (;;) {
        if (m_done)
            return false;
        if (!m_started) {
            sqlite3_bind_int64(m_rows.handle(), 1, m_next);
            m_started = true;
        }
        const int rc = sqlite3_step(m_rows.handle());
        if (rc == SQLITE_ROW) {
            m_rowid = sqlite3_column_int64(m_rows.handle(), 0);
            // The highest row id has no successor, and adding 1 would overflow. The row is still
            // returned; the following call ends.
            m_done = m_rowid == kLast;
            m_next = m_rowid + (m_done ? 0 : 1);
            return true;
        }
        // A statement must be reset before a new start can be bound to it.
        m_rows.reset();
        m_started = false;
        if (rc == SQLITE_DONE) {
            m_done = true;
            return false;
        }
        if (!DatabasePool::isDamage(rc))
            m_from.fail(rc);
        skipFrom(m_next);
    }
}

SalvageRowReader::Key SalvageRowReader::firstKeyFrom(qint64 start, qint64 *found)
{
    sqlite3_bind_int64(m_key.handle(), 1, start);
    const int rc = sqlite3_step(m_key.handle());
    if (rc == SQLITE_ROW && found)
        *found = sqlite3_column_int64(m_key.handle(), 0);
    m_key.reset();
    if (rc == SQLITE_ROW)
        return Key::Row;
    if (rc == SQLITE_DONE)
        return Key::End;
    if (!DatabasePool::isDamage(rc))
        m_from.fail(rc);
    return Key::Damaged;
}

// Reading from `start` failed. When its row's key still reads, that row alone is lost;
// otherwise its page is: the first start past it that reads is looked for.
void SalvageRowReader::skipFrom(qint64 start)
{
    qint64 found = 0;
    const Key key = firstKeyFrom(start, &found);
    if (key == Key::End) {
        m_done = true;
        return;
    }
    if (key == Key::Row) {
        // From 40, a key found at 43 gives the gap [43, 44) and goes on at 44; 40 to 42 hold no
        // rows.
        m_gaps.add(found, found == kLast ? kLast : found + 1);
        m_done = found == kLast;
        m_next = found + (m_done ? 0 : 1);
        return;
    }
    // Row ids span the whole 64-bit range: the distances are counted unsigned.
    qint64 bad = start;
    qint64 good = kLast;
    const quint64 room = quint64(kLast) - quint64(start);
    // From 100 the probes are 101, 102, 104, 108 and so on. A stride past half the room becomes
    // the whole room, so the last probe is exactly kLast and nothing wraps.
    for (quint64 stride = std::min<quint64>(1, room);; stride = stride > room / 2 ? room : stride * 2) {
        const qint64 probe = qint64(quint64(start) + stride);
        if (firstKeyFrom(probe) != Key::Damaged) {
            good = probe;
            break;
        }
        bad = probe;
        if (probe == kLast) {
            m_gaps.add(start, kLast);
            m_done = true;
            return;
        }
    }
    // `bad` stays damaged and `good` seekable (or past the last row) until they are neighbours.
    // With 104 bad and 108 good, 106 bad and 107 good give the gap [100, 107).
    while (quint64(good) - quint64(bad) > 1) {
        const qint64 middle = qint64(quint64(bad) + (quint64(good) - quint64(bad)) / 2);
        (firstKeyFrom(middle) == Key::Damaged ? bad : good) = middle;
    }
    m_gaps.add(start, good);
    m_next = good;
}

} // namespace kestrune
