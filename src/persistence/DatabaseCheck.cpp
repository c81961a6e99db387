#include "persistence/DatabaseCheck.h"

#include "core/DatabaseError.h"
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <sqlite3.h>

namespace kestrune {

namespace {

// How many rows are read between two looks at the stop request.
constexpr int kRowsPerSlice = 256;

bool isDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

QString quoted(const QString &name)
{
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// A statement of the check's own, on the raw handle: the rows are only touched, never copied.
class Statement {
public:
    Statement(SqliteConnection &connection, const QString &sql)
        : m_connection(connection)
    {
        const QByteArray utf8 = sql.toUtf8();
        const int rc
            = sqlite3_prepare_v2(connection.handle(), utf8.constData(), int(utf8.size()), &m_statement, nullptr);
        if (rc != SQLITE_OK)
            connection.fail(rc, sql);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool step()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        m_connection.fail(rc);
    }
    void reset() { sqlite3_reset(m_statement); }
    sqlite3_stmt *handle() const { return m_statement; }

private:
    SqliteConnection &m_connection;
    sqlite3_stmt *m_statement = nullptr;
};

struct Index {
    QString name;
    QStringList columns; // empty for an index this check cannot probe (one on expressions)
};

QStringList names(SqliteConnection &connection, const QString &sql, const QString &argument = QString())
{
    Statement statement(connection, sql);
    const QByteArray utf8 = argument.toUtf8();
    if (!argument.isNull())
        sqlite3_bind_text(statement.handle(), 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    QStringList result;
    while (statement.step())
        result.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement.handle(), 0))));
    return result;
}

QList<Index> indexesOf(SqliteConnection &connection, const QString &table)
{
    QList<Index> indexes;
    for (const QString &name : names(connection,
             QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1"), table)) {
        Index index {name, {}};
        Statement info(connection, QStringLiteral("PRAGMA index_info(%1)").arg(quoted(name)));
        bool plain = true;
        while (info.step()) {
            if (sqlite3_column_type(info.handle(), 2) == SQLITE_NULL)
                plain = false;
            else
                index.columns.append(
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.handle(), 2))));
        }
        if (!plain)
            index.columns.clear();
        indexes.append(index);
    }
    return indexes;
}

class Walk {
public:
    Walk(SqliteConnection &connection, const std::atomic<bool> *stop)
        : m_connection(connection)
        , m_stop(stop)
    {
    }

    bool stopped() const { return m_stopped; }

    // Every row of `table`, then each of its indexes entry by entry, in one snapshot.
    std::optional<QString> checkTable(const QString &table)
    {
        const QList<Index> indexes = indexesOf(m_connection, table);
        m_connection.execute(QStringLiteral("BEGIN"));
        std::optional<QString> fault;
        try {
            fault = walkTable(table, indexes);
            for (const Index &index : indexes) {
                if (fault || m_stopped)
                    break;
                fault = walkIndex(table, index);
            }
        } catch (...) {
            m_connection.execute(QStringLiteral("ROLLBACK"));
            throw;
        }
        m_connection.execute(QStringLiteral("COMMIT"));
        return fault;
    }

private:
    bool shouldStop(qint64 step)
    {
        if (step % kRowsPerSlice == 0 && m_stop && m_stop->load())
            m_stopped = true;
        return m_stopped;
    }

    std::optional<QString> walkTable(const QString &table, const QList<Index> &indexes)
    {
        // In the table's own order: the rows as they are stored, not as an index lists them.
        Statement rows(m_connection, QStringLiteral("SELECT rowid, * FROM %1 NOT INDEXED").arg(quoted(table)));
        const int columnCount = sqlite3_column_count(rows.handle());
        QStringList columnNames;
        for (int column = 0; column < columnCount; ++column)
            columnNames.append(QString::fromUtf8(sqlite3_column_name(rows.handle(), column)));

        struct Probe {
            QString index;
            std::unique_ptr<Statement> statement;
            QList<int> columns; // of `rows`, bound in order, then the row id
        };
        std::vector<Probe> probes;
        for (const Index &index : indexes) {
            if (index.columns.isEmpty())
                continue;
            Probe probe;
            probe.index = index.name;
            QStringList terms;
            for (qsizetype i = 0; i < index.columns.size(); ++i) {
                terms.append(QStringLiteral("%1 IS ?%2").arg(quoted(index.columns.at(i))).arg(i + 1));
                probe.columns.append(int(columnNames.indexOf(index.columns.at(i), 1)));
            }
            terms.append(QStringLiteral("rowid = ?%1").arg(index.columns.size() + 1));
            probe.statement = std::make_unique<Statement>(m_connection,
                QStringLiteral("SELECT 1 FROM %1 INDEXED BY %2 WHERE %3")
                    .arg(quoted(table), quoted(index.name), terms.join(QStringLiteral(" AND "))));
            probes.push_back(std::move(probe));
        }

        m_rowCount = 0;
        while (rows.step()) {
            // Reading each value's length pulls in every page of the row, overflow pages too.
            for (int column = 1; column < columnCount; ++column)
                sqlite3_column_bytes(rows.handle(), column);
            for (Probe &probe : probes) {
                sqlite3_stmt *statement = probe.statement->handle();
                for (qsizetype i = 0; i < probe.columns.size(); ++i)
                    sqlite3_bind_value(statement, int(i + 1), sqlite3_column_value(rows.handle(), probe.columns.at(i)));
                sqlite3_bind_int64(statement, int(probe.columns.size() + 1), sqlite3_column_int64(rows.handle(), 0));
                const bool found = probe.statement->step();
                probe.statement->reset();
                if (!found)
                    return QStringLiteral("index %1 lacks row %2 of table %3")
                        .arg(probe.index)
                        .arg(sqlite3_column_int64(rows.handle(), 0))
                        .arg(table);
            }
            if (shouldStop(++m_rowCount))
                return std::nullopt;
        }
        return std::nullopt;
    }

    // Every row has its entry (above); as many entries as rows means none points elsewhere.
    std::optional<QString> walkIndex(const QString &table, const Index &index)
    {
        Statement entries(
            m_connection, QStringLiteral("SELECT rowid FROM %1 INDEXED BY %2").arg(quoted(table), quoted(index.name)));
        qint64 count = 0;
        while (entries.step()) {
            if (shouldStop(++count))
                return std::nullopt;
        }
        if (count != m_rowCount)
            return QStringLiteral("index %1 holds %2 entries for %3 rows of table %4")
                .arg(index.name)
                .arg(count)
                .arg(m_rowCount)
                .arg(table);
        return std::nullopt;
    }

    SqliteConnection &m_connection;
    const std::atomic<bool> *m_stop;
    bool m_stopped = false;
    qint64 m_rowCount = 0;
};

} // namespace

std::optional<QString> DatabaseCheck::findDamage(
    SqliteConnection &connection, const std::atomic<bool> *stop, bool *stopped)
{
    Walk walk(connection, stop);
    std::optional<QString> fault;
    try {
        const QStringList tables = names(connection,
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "ORDER BY name"));
        for (const QString &table : tables) {
            fault = walk.checkTable(table);
            if (fault || walk.stopped())
                break;
        }
    } catch (const DatabaseError &error) {
        if (!isDamage(error.code()))
            throw;
        fault = error.message();
    }
    if (stopped)
        *stopped = walk.stopped();
    return fault;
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

void DatabaseCheck::startIfDue(const std::shared_ptr<AppDatabase> &database)
{
    if (database)
        database->startCheckIfDue();
}

} // namespace kestrune
