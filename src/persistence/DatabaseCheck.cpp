#include "persistence/DatabaseCheck.h"

#include "core/DatabaseError.h"
#include "persistence/AppDatabase.h"
#include "persistence/DatabasePool.h"
#include "persistence/RawStatement.h"
#include "persistence/SqliteConnection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringList>
#include <limits>
#include <sqlite3.h>

namespace kestrune {

namespace {

// A snapshot is let go after this long (or Options::sliceRows rows), so that the application's
// writes can be folded from the log into the file while a big table is read.
constexpr qint64 kSliceMs = 50;
// Counting an index entry costs a fraction of reading a row: its weight in the estimate.
constexpr double kEntryWeight = 0.15;
// The check's page cache, in KiB as SQLite counts a negative size.
constexpr int kCacheKiB = -16384;

// One read transaction: what is read in it is one committed state of the file.
class Snapshot {
public:
    explicit Snapshot(SqliteConnection &connection)
        : m_connection(connection)
    {
        m_connection.execute(QStringLiteral("BEGIN"));
    }
    ~Snapshot()
    {
        if (m_connection.inTransaction())
            sqlite3_exec(m_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    void end() { m_connection.execute(QStringLiteral("COMMIT")); }

private:
    SqliteConnection &m_connection;
};

struct Index {
    QString name;
    QStringList columns; // empty for an index this check cannot probe (one on expressions)
};

QStringList names(SqliteConnection &connection, const QString &sql)
{
    RawStatement statement(connection, sql);
    QStringList result;
    while (statement.step())
        result.append(statement.text(0));
    return result;
}

// The table's indexes that hold every row: a partial index holds only some.
QList<Index> indexesOf(SqliteConnection &connection, const QString &table)
{
    QList<Index> indexes;
    RawStatement list(connection, QStringLiteral("PRAGMA index_list(%1)").arg(quotedName(table)));
    while (list.step()) {
        if (sqlite3_column_int(list.handle(), 4) != 0)
            continue;
        Index index {list.text(1), {}};
        RawStatement info(connection, QStringLiteral("PRAGMA index_info(%1)").arg(quotedName(index.name)));
        bool plain = true;
        while (info.step()) {
            if (sqlite3_column_type(info.handle(), 2) == SQLITE_NULL)
                plain = false;
            else
                index.columns.append(info.text(2));
        }
        if (!plain)
            index.columns.clear();
        indexes.append(index);
    }
    return indexes;
}

// The statement that finds a row's entry in one index: its values compared with IS, so that a
// NULL finds its NULL entry.
struct Probe {
    QString index;
    std::unique_ptr<RawStatement> statement;
    QList<int> columns; // of the row statement, bound in order, then the row id
};

class Walk {
public:
    Walk(SqliteConnection &connection, const DatabaseCheck::Options &options)
        : m_connection(connection)
        , m_options(options)
    {
    }

    bool stopped() const { return m_stopped; }
    qint64 rowsRead() const { return m_rowsRead; }

    // Estimates the work from each table's row ids, read from the tree's two ends.
    void plan(const QStringList &tables)
    {
        Snapshot snapshot(m_connection);
        for (const QString &table : tables) {
            // An interrupt that came between two statements is forgotten by the next one.
            if (stopRequested())
                return;
            RawStatement ends(
                m_connection, QStringLiteral("SELECT min(rowid), max(rowid) FROM %1").arg(quotedName(table)));
            ends.step();
            Extent extent;
            if (sqlite3_column_type(ends.handle(), 0) != SQLITE_NULL) {
                extent.first = sqlite3_column_int64(ends.handle(), 0);
                extent.rows = double(sqlite3_column_int64(ends.handle(), 1)) - double(extent.first) + 1;
            }
            extent.indexes = int(indexesOf(m_connection, table).size());
            m_total += extent.rows * (1 + kEntryWeight * extent.indexes);
            m_extents.insert(table, extent);
        }
        snapshot.end();
    }

    // Every row of `table`, each looked up in its indexes, slice by slice; then each index
    // counted whole in one snapshot.
    std::optional<QString> checkTable(const QString &table)
    {
        const QList<Index> indexes = indexesOf(m_connection, table);
        const qint64 versionBefore = dataVersion();
        qint64 rowCount = 0;
        std::optional<QString> fault = walkRows(table, indexes, rowCount);
        if (!fault && !m_stopped)
            fault
                = countEntries(table, indexes, dataVersion() == versionBefore ? std::optional(rowCount) : std::nullopt);
        const Extent extent = m_extents.value(table);
        m_doneBefore += extent.rows * (1 + kEntryWeight * extent.indexes);
        return fault;
    }

private:
    struct Extent {
        qint64 first = 0;
        double rows = 0;
        int indexes = 0;
    };

    bool stopRequested()
    {
        if (!m_stopped && m_options.stop && m_options.stop->load(std::memory_order_relaxed))
            m_stopped = true;
        return m_stopped;
    }

    // Another connection's commits change it; the check's own reads never do.
    qint64 dataVersion() { return m_connection.scalar(QStringLiteral("PRAGMA data_version")).toLongLong(); }

    void report(double doneInTable)
    {
        if (!m_options.progress)
            return;
        const double done = m_total > 0 ? std::min(1.0, (m_doneBefore + doneInTable) / m_total) : 1.0;
        m_options.progress(done, m_rowsRead);
    }

    void betweenSlices(double doneInTable)
    {
        report(doneInTable);
        if (m_options.betweenSlices)
            m_options.betweenSlices();
    }

    std::vector<Probe> probesFor(const QString &table, const QList<Index> &indexes, const QStringList &columnNames)
    {
        std::vector<Probe> probes;
        for (const Index &index : indexes) {
            if (index.columns.isEmpty())
                continue;
            Probe probe;
            probe.index = index.name;
            QStringList terms;
            for (qsizetype i = 0; i < index.columns.size(); ++i) {
                terms.append(QStringLiteral("%1 IS ?%2").arg(quotedName(index.columns.at(i))).arg(i + 1));
                probe.columns.append(int(columnNames.indexOf(index.columns.at(i), 1)));
            }
            terms.append(QStringLiteral("rowid = ?%1").arg(index.columns.size() + 1));
            probe.statement = std::make_unique<RawStatement>(m_connection,
                QStringLiteral("SELECT 1 FROM %1 INDEXED BY %2 WHERE %3")
                    .arg(quotedName(table), quotedName(index.name), terms.join(QStringLiteral(" AND "))));
            probes.push_back(std::move(probe));
        }
        return probes;
    }

    static std::optional<QString> probeRow(std::vector<Probe> &probes, sqlite3_stmt *row, const QString &table)
    {
        for (Probe &probe : probes) {
            sqlite3_stmt *statement = probe.statement->handle();
            for (qsizetype i = 0; i < probe.columns.size(); ++i)
                sqlite3_bind_value(statement, int(i + 1), sqlite3_column_value(row, probe.columns.at(i)));
            sqlite3_bind_int64(statement, int(probe.columns.size() + 1), sqlite3_column_int64(row, 0));
            const bool found = probe.statement->step();
            probe.statement->reset();
            if (!found)
                return QStringLiteral("index %1 lacks row %2 of table %3")
                    .arg(probe.index)
                    .arg(sqlite3_column_int64(row, 0))
                    .arg(table);
        }
        return std::nullopt;
    }

    std::optional<QString> walkRows(const QString &table, const QList<Index> &indexes, qint64 &rowCount)
    {
        // In the table's own order: the rows as they are stored, not as an index lists them.
        RawStatement rows(m_connection,
            QStringLiteral("SELECT rowid, * FROM %1 NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid")
                .arg(quotedName(table)));
        const int columnCount = sqlite3_column_count(rows.handle());
        QStringList columnNames;
        for (int column = 0; column < columnCount; ++column)
            columnNames.append(QString::fromUtf8(sqlite3_column_name(rows.handle(), column)));
        std::vector<Probe> probes = probesFor(table, indexes, columnNames);
        const Extent extent = m_extents.value(table);

        qint64 next = std::numeric_limits<qint64>::min();
        double doneInTable = 0;
        for (;;) {
            Snapshot snapshot(m_connection);
            sqlite3_bind_int64(rows.handle(), 1, next);
            QElapsedTimer slice;
            slice.start();
            int inSlice = 0;
            bool more = false;
            while (!stopRequested() && rows.step()) {
                // Reading each value's length pulls in every page of the row, overflow pages too.
                for (int column = 1; column < columnCount; ++column)
                    sqlite3_column_bytes(rows.handle(), column);
                if (std::optional<QString> fault = probeRow(probes, rows.handle(), table)) {
                    rows.reset();
                    return fault;
                }
                ++rowCount;
                ++m_rowsRead;
                const qint64 rowid = sqlite3_column_int64(rows.handle(), 0);
                doneInTable = std::min(extent.rows, double(rowid) - double(extent.first) + 1);
                if (rowid == std::numeric_limits<qint64>::max())
                    break;
                next = rowid + 1;
                if (++inSlice >= m_options.sliceRows || slice.elapsed() >= kSliceMs) {
                    more = true;
                    break;
                }
            }
            rows.reset();
            snapshot.end();
            if (!more || m_stopped)
                return std::nullopt;
            betweenSlices(doneInTable);
        }
    }

    // How many entries `statement` lists, stopping between any two.
    std::optional<qint64> count(const QString &sql, double weight, double &doneInTable)
    {
        RawStatement entries(m_connection, sql);
        qint64 counted = 0;
        while (!stopRequested() && entries.step()) {
            ++counted;
            ++m_rowsRead;
            doneInTable += weight;
            if (counted % m_options.sliceRows == 0)
                report(doneInTable);
        }
        if (m_stopped)
            return std::nullopt;
        return counted;
    }

    // Each row has its entries (above). In one snapshot: no index holds more entries than the
    // table rows, counted in the walk when nothing was written since, and otherwise told by the
    // table's other index (or its rows, for a table with a single index).
    std::optional<QString> countEntries(const QString &table, const QList<Index> &indexes, std::optional<qint64> rows)
    {
        if (indexes.isEmpty())
            return std::nullopt;
        const Extent extent = m_extents.value(table);
        double doneInTable = extent.rows;
        Snapshot snapshot(m_connection);
        QString reference = QStringLiteral("rows");
        if (!rows && indexes.size() == 1) {
            rows = count(QStringLiteral("SELECT rowid FROM %1 NOT INDEXED").arg(quotedName(table)), 0, doneInTable);
            if (!rows)
                return std::nullopt;
        }
        for (const Index &index : indexes) {
            const std::optional<qint64> entries = count(
                QStringLiteral("SELECT rowid FROM %1 INDEXED BY %2").arg(quotedName(table), quotedName(index.name)),
                kEntryWeight, doneInTable);
            if (!entries)
                return std::nullopt;
            if (!rows) {
                rows = entries;
                reference = QStringLiteral("entries of index ") + index.name;
                continue;
            }
            if (*entries != *rows)
                return QStringLiteral("index %1 holds %2 entries for %3 %4 of table %5")
                    .arg(index.name)
                    .arg(*entries)
                    .arg(*rows)
                    .arg(reference, table);
        }
        snapshot.end();
        return std::nullopt;
    }

    SqliteConnection &m_connection;
    const DatabaseCheck::Options &m_options;
    bool m_stopped = false;
    qint64 m_rowsRead = 0;
    QHash<QString, Extent> m_extents;
    double m_total = 0;
    double m_doneBefore = 0;
};

} // namespace

DatabaseCheck::Result DatabaseCheck::run(SqliteConnection &connection, const Options &options)
{
    // Room for the indexes' pages that the rows' lookups come back to while the table's pages
    // stream through, which SQLite's default cache would push out.
    const QVariant cacheSize = connection.scalar(QStringLiteral("PRAGMA cache_size"));
    connection.execute(QStringLiteral("PRAGMA cache_size = %1").arg(kCacheKiB));
    const auto restore = qScopeGuard([&] {
        sqlite3_exec(connection.handle(), QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize.toLongLong()).toUtf8(),
            nullptr, nullptr, nullptr);
    });
    Walk walk(connection, options);
    Result result;
    try {
        const QStringList tables = names(connection,
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "ORDER BY name"));
        walk.plan(tables);
        for (const QString &table : tables) {
            result.fault = walk.checkTable(table);
            if (result.fault || walk.stopped())
                break;
        }
    } catch (const DatabaseError &error) {
        // A stop interrupts a statement midway (sqlite3_interrupt): stopped, no verdict.
        const bool interrupted = (error.code() & 0xff) == SQLITE_INTERRUPT && options.stop && options.stop->load();
        if (!interrupted && !DatabasePool::isDamage(error.code()))
            throw;
        if (interrupted)
            result.stopped = true;
        else
            result.fault = error.message();
    }
    result.stopped = result.stopped || walk.stopped();
    result.rowsRead = walk.rowsRead();
    if (!result.fault && !result.stopped && options.progress)
        options.progress(1.0, result.rowsRead);
    return result;
}

DatabaseCheck::Result DatabaseCheck::run(SqliteConnection &connection)
{
    return run(connection, Options());
}

QString DatabaseCheck::stampPath(const QString &databasePath)
{
    return databasePath + QStringLiteral("-checked");
}

std::optional<QDateTime> DatabaseCheck::lastChecked(const QString &databasePath)
{
    QFile file(stampPath(databasePath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(file.read(64)).trimmed(), Qt::ISODate);
    if (!when.isValid())
        return std::nullopt;
    return when;
}

void DatabaseCheck::recordChecked(const QString &databasePath)
{
    QSaveFile file(stampPath(databasePath));
    if (!file.open(QIODevice::WriteOnly))
        return; // the check simply runs again next time
    file.write(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + '\n');
    file.commit();
}

} // namespace kestrune
