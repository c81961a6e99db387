#pragma once

#include "persistence/RawStatement.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace kestrune {

class SqliteConnection;

// Stretches of row ids that could not be read, [from, to), added in row-id order.
class SalvageGaps {
public:
    void add(qint64 from, qint64 to) { m_stretches.append({from, to}); }
    bool isEmpty() const { return m_stretches.isEmpty(); }
    bool contains(qint64 rowid) const;

private:
    QList<std::pair<qint64, qint64>> m_stretches;
};

// A damaged table's rows in row-id order, past what cannot be read: a row whose own pages fail
// is left out, and past a page that cannot be read at all the reading goes on from the first
// row id that can be sought, found by doubling the stride and halving back. Errors other than
// damage are thrown.
class SalvageRowReader {
public:
    SalvageRowReader(SqliteConnection &from, const QString &table, const QStringList &columns);

    // The next row that reads whole, or false at the end.
    bool next();
    // The row: its row id, then the columns asked for.
    sqlite3_stmt *row() const { return m_rows.handle(); }
    qint64 rowid() const { return m_rowid; }
    const SalvageGaps &gaps() const { return m_gaps; }

private:
    enum class Key { Row, End, Damaged };
    Key firstKeyFrom(qint64 start, qint64 *found = nullptr);
    void skipFrom(qint64 start);

    SqliteConnection &m_from;
    RawStatement m_rows;
    RawStatement m_key;
    qint64 m_next;
    qint64 m_rowid = 0;
    bool m_started = false;
    bool m_done = false;
    SalvageGaps m_gaps;
};

} // namespace kestrune
