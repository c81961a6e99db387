#include "persistence/DatabaseSalvage.h"

#include "core/DatabaseError.h"
#include "core/StoredValues.h"
#include "persistence/RawStatement.h"
#include "persistence/SqliteConnection.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <algorithm>
#include <limits>
#include <sqlite3.h>
#include <tuple>

namespace kestrune {

namespace {

constexpr qint64 kFirst = std::numeric_limits<qint64>::min();
constexpr qint64 kLast = std::numeric_limits<qint64>::max();
// Rows written into the fresh file per transaction.
constexpr int kBatchRows = 2000;

// Parents before their children; a table of a newer build that this one does not know is
// not copied, as the fresh file has no place for it.
const QStringList kTables {QStringLiteral("sessions"), QStringLiteral("scheduled_tasks"), QStringLiteral("task_runs"),
    QStringLiteral("messages"), QStringLiteral("task_steps")};

bool isDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

QString quoted(const QString &name)
{
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QStringList columnsOf(SqliteConnection &connection, const QString &table)
{
    RawStatement info(connection, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)));
    QStringList columns;
    while (info.step())
        columns.append(info.text(1));
    return columns;
}

// Stretches of row ids that could not be read, [from, to).
class Gaps {
public:
    void add(qint64 from, qint64 to) { m_stretches.append({from, to}); }
    bool isEmpty() const { return m_stretches.isEmpty(); }
    bool contains(qint64 rowid) const
    {
        // Added in row-id order, so sorted by their starts.
        auto after = std::upper_bound(m_stretches.cbegin(), m_stretches.cend(), rowid,
            [](qint64 value, const std::pair<qint64, qint64> &stretch) { return value < stretch.first; });
        return after != m_stretches.cbegin() && rowid < std::prev(after)->second;
    }

private:
    QList<std::pair<qint64, qint64>> m_stretches;
};

// A table's rows in row-id order, past what cannot be read.
class RowReader {
public:
    RowReader(SqliteConnection &from, const QString &table, const QStringList &columns)
        : m_from(from)
        , m_rows(from,
              QStringLiteral("SELECT rowid, %1 FROM %2 NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid")
                  .arg(columns.join(QStringLiteral(", ")), quoted(table)))
        , m_key(from,
              QStringLiteral("SELECT rowid FROM %1 NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid LIMIT 1")
                  .arg(quoted(table)))
    {
    }

    // The next row that reads whole, or false at the end.
    bool next()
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
                m_done = m_rowid == kLast;
                m_next = m_rowid + (m_done ? 0 : 1);
                return true;
            }
            m_rows.reset();
            m_started = false;
            if (rc == SQLITE_DONE) {
                m_done = true;
                return false;
            }
            if (!isDamage(rc))
                m_from.fail(rc);
            skipFrom(m_next);
        }
    }

    sqlite3_stmt *row() const { return m_rows.handle(); }
    qint64 rowid() const { return m_rowid; }
    const Gaps &gaps() const { return m_gaps; }

private:
    enum class Key { Row, End, Damaged };

    Key firstKeyFrom(qint64 start, qint64 *found = nullptr)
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
        if (!isDamage(rc))
            m_from.fail(rc);
        return Key::Damaged;
    }

    // Reading from `start` failed. When its row's key still reads, that row alone is lost;
    // otherwise its page is: the first start past it that reads is looked for, doubling the
    // stride and then halving back.
    void skipFrom(qint64 start)
    {
        qint64 found = 0;
        const Key key = firstKeyFrom(start, &found);
        if (key == Key::End) {
            m_done = true;
            return;
        }
        if (key == Key::Row) {
            m_gaps.add(found, found == kLast ? kLast : found + 1);
            m_done = found == kLast;
            m_next = found + (m_done ? 0 : 1);
            return;
        }
        // Row ids span the whole 64-bit range: the distances are counted unsigned.
        qint64 bad = start;
        qint64 good = kLast;
        const quint64 room = quint64(kLast) - quint64(start);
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
        while (quint64(good) - quint64(bad) > 1) {
            const qint64 middle = qint64(quint64(bad) + (quint64(good) - quint64(bad)) / 2);
            (firstKeyFrom(middle) == Key::Damaged ? bad : good) = middle;
        }
        m_gaps.add(start, good);
        m_next = good;
    }

    SqliteConnection &m_from;
    RawStatement m_rows;
    RawStatement m_key;
    qint64 m_next = kFirst;
    qint64 m_rowid = 0;
    bool m_started = false;
    bool m_done = false;
    Gaps m_gaps;
};

// What a reference to a row that was not copied becomes.
enum class Orphan { Cleared, Left, GivenAConversation };

struct Reference {
    int column; // among the copied columns
    QString parent;
    Orphan orphan;
};

class Copy {
public:
    Copy(SqliteConnection &from, SqliteConnection &to, const DatabaseSalvage::Options &options)
        : m_from(from)
        , m_to(to)
        , m_options(options)
    {
    }

    bool stopped() const { return m_stopped; }
    DatabaseSalvage::Report &report() { return m_report; }

    // The tables others refer to: only their ids are kept, to tell whose parent was copied.
    void findParents()
    {
        for (const QString &table : kTables) {
            RawStatement keys(m_to, QStringLiteral("PRAGMA foreign_key_list(%1)").arg(quoted(table)));
            while (keys.step())
                m_parents.insert(keys.text(2));
        }
    }

    void estimate()
    {
        for (const QString &table : kTables) {
            try {
                RawStatement ends(m_from, QStringLiteral("SELECT min(rowid), max(rowid) FROM %1").arg(quoted(table)));
                if (ends.step() && sqlite3_column_type(ends.handle(), 0) != SQLITE_NULL)
                    m_total += double(sqlite3_column_int64(ends.handle(), 1))
                        - double(sqlite3_column_int64(ends.handle(), 0)) + 1;
            } catch (const DatabaseError &) {
                // A table that is gone or whose ends cannot be read adds nothing to the estimate.
            }
        }
    }

    void table(const QString &name)
    {
        QStringList columns;
        try {
            const QStringList source = columnsOf(m_from, name);
            for (const QString &column : columnsOf(m_to, name)) {
                if (source.contains(column))
                    columns.append(column);
            }
        } catch (const DatabaseError &error) {
            if (!isDamage(error.code()))
                throw;
            m_report.somethingLost = true;
            return;
        }
        if (columns.isEmpty())
            return;
        try {
            copyRows(name, columns);
        } catch (const DatabaseError &error) {
            // The fresh file is never damaged: this is the old one's schema or its first page.
            if (!isDamage(error.code()))
                throw;
            m_report.somethingLost = true;
            if (m_to.inTransaction())
                m_to.execute(QStringLiteral("COMMIT"));
        }
    }

    void findWhatWasLost()
    {
        try {
            countLostMessages();
        } catch (const DatabaseError &error) {
            if (!isDamage(error.code()))
                throw;
            // An index that cannot be read either: the lost messages are not counted.
        }
        listIncomplete();
    }

private:
    QList<Reference> referencesOf(const QString &table, const QStringList &columns)
    {
        QList<Reference> references;
        RawStatement keys(m_to, QStringLiteral("PRAGMA foreign_key_list(%1)").arg(quoted(table)));
        while (keys.step()) {
            const int column = int(columns.indexOf(keys.text(3)));
            if (column < 0)
                continue;
            const QString parent = keys.text(2);
            const Orphan orphan = keys.text(6) == QLatin1String("SET NULL") ? Orphan::Cleared
                : parent == QLatin1String("sessions")                       ? Orphan::GivenAConversation
                                                                            : Orphan::Left;
            references.append({column, parent, orphan});
        }
        return references;
    }

    // False when the row is to be left out.
    bool bindReferences(
        const QList<Reference> &references, RawStatement &insert, sqlite3_stmt *row, const QStringList &columns)
    {
        for (const Reference &reference : references) {
            sqlite3_value *value = sqlite3_column_value(row, reference.column + 1);
            if (sqlite3_value_type(value) == SQLITE_NULL)
                continue;
            const QString key = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(value)));
            if (m_copied[reference.parent].contains(key))
                continue;
            switch (reference.orphan) {
            case Orphan::Cleared:
                sqlite3_bind_null(insert.handle(), reference.column + 1);
                break;
            case Orphan::Left:
                return false;
            case Orphan::GivenAConversation:
                bindConversation(
                    key, insert, reference.column + 1, row, int(columns.indexOf(QStringLiteral("createdAt"))));
                break;
            }
        }
        return true;
    }

    // The conversation of messages whose own could not be read: one made for them, under their
    // conversation's id when it is one a conversation can have.
    void bindConversation(
        const QString &key, RawStatement &insert, int parameter, sqlite3_stmt *row, int createdAtColumn)
    {
        QString id = key;
        if (!StoredValues::parseUuid(key)) {
            id = m_renamed.value(key);
            if (id.isEmpty()) {
                id = StoredValues::uuidText(QUuid::createUuid());
                m_renamed.insert(key, id);
            }
            const QByteArray utf8 = id.toUtf8();
            sqlite3_bind_text(insert.handle(), parameter, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        if (!m_copied[QStringLiteral("sessions")].contains(id))
            makeConversation(id, row, createdAtColumn);
    }

    // A conversation for messages whose own could not be read, dated by its first message.
    void makeConversation(const QString &id, sqlite3_stmt *row, int createdAtColumn)
    {
        RawStatement insert(m_to,
            QStringLiteral("INSERT INTO sessions (id, title, providerId, modelId, createdAt, updatedAt) "
                           "VALUES (?1, ?2, '', '', ?3, ?3)"));
        const QByteArray utf8 = id.toUtf8();
        sqlite3_bind_text(insert.handle(), 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.handle(), 2, DatabaseSalvage::recoveredTitle, -1, SQLITE_STATIC);
        if (createdAtColumn >= 0)
            sqlite3_bind_value(insert.handle(), 3, sqlite3_column_value(row, createdAtColumn + 1));
        else
            sqlite3_bind_text(insert.handle(), 3, "1970-01-01 00:00:00.000", -1, SQLITE_STATIC);
        insert.step();
        m_copied[QStringLiteral("sessions")].insert(id);
        m_madeUp.insert(id);
        ++m_report.conversations;
    }

    void copyRows(const QString &table, const QStringList &columns)
    {
        const QList<Reference> references = referencesOf(table, columns);
        QStringList places;
        for (qsizetype i = 0; i < columns.size(); ++i)
            places.append(QStringLiteral("?%1").arg(i + 1));
        RawStatement insert(m_to,
            QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                .arg(quoted(table), columns.join(QStringLiteral(", ")), places.join(QStringLiteral(", "))));
        const int idColumn = int(columns.indexOf(QStringLiteral("id")));
        const bool messages = table == QLatin1String("messages");
        RowReader reader(m_from, table, columns);
        m_to.execute(QStringLiteral("BEGIN IMMEDIATE"));
        int inBatch = 0;
        qint64 lastRowid = 0;
        bool first = true;
        while (!stopRequested() && reader.next()) {
            advance(first ? 1 : double(reader.rowid()) - double(lastRowid));
            first = false;
            lastRowid = reader.rowid();
            sqlite3_stmt *row = reader.row();
            for (qsizetype i = 0; i < columns.size(); ++i)
                sqlite3_bind_value(insert.handle(), int(i + 1), sqlite3_column_value(row, int(i + 1)));
            if (!usable(table, row, idColumn) || !bindReferences(references, insert, row, columns)) {
                m_report.somethingLost = true;
                continue;
            }
            insert.step();
            insert.reset();
            if (sqlite3_changes(m_to.handle()) == 0) {
                m_report.somethingLost = true; // a value the fresh file refuses, or a row twice
                continue;
            }
            if (idColumn >= 0 && m_parents.contains(table))
                m_copied[table].insert(
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, idColumn + 1))));
            count(table);
            if (++inBatch == kBatchRows) {
                m_to.execute(QStringLiteral("COMMIT; BEGIN IMMEDIATE"));
                inBatch = 0;
            }
        }
        m_to.execute(QStringLiteral("COMMIT"));
        if (!reader.gaps().isEmpty())
            m_report.somethingLost = true;
        if (messages)
            m_messageGaps = reader.gaps();
    }

    // A conversation is read back by its id: one that is no UUID would fail the whole list.
    static bool usable(const QString &table, sqlite3_stmt *row, int idColumn)
    {
        if (table != QLatin1String("sessions") || idColumn < 0)
            return true;
        return StoredValues::parseUuid(
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, idColumn + 1))))
            .has_value();
    }

    void count(const QString &table)
    {
        if (table == QLatin1String("sessions"))
            ++m_report.conversations;
        else if (table == QLatin1String("messages"))
            ++m_report.messages;
        else
            ++m_report.otherRows;
    }

    void advance(double rows)
    {
        m_done += std::max(0.0, rows);
        if (m_options.progress && ++m_sinceReport >= 1024) {
            m_sinceReport = 0;
            m_options.progress(m_total > 0 ? std::min(1.0, m_done / m_total) : 0.0);
        }
    }

    bool stopRequested()
    {
        if (!m_stopped && m_options.stop && m_options.stop->load(std::memory_order_relaxed))
            m_stopped = true;
        return m_stopped;
    }

    // The messages index still tells the conversation of a message whose row cannot be read.
    void countLostMessages()
    {
        if (m_messageGaps.isEmpty())
            return;
        const QVariant index = m_from.scalar(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_messages_session'"));
        if (index.isNull())
            return;
        RawStatement entries(
            m_from, QStringLiteral("SELECT sessionId, rowid FROM messages INDEXED BY idx_messages_session"));
        while (entries.step()) {
            const qint64 rowid = sqlite3_column_int64(entries.handle(), 1);
            if (m_messageGaps.contains(rowid)) {
                ++m_lostBySession[entries.text(0)];
                ++m_report.lostMessages;
            }
        }
    }

    void listIncomplete()
    {
        QSet<QString> incomplete = m_madeUp;
        for (auto it = m_lostBySession.cbegin(); it != m_lostBySession.cend(); ++it) {
            if (m_copied[QStringLiteral("sessions")].contains(it.key()))
                incomplete.insert(it.key());
            else
                ++m_report.lostConversations;
        }
        RawStatement about(m_to,
            QStringLiteral("SELECT title, (SELECT count(*) FROM messages WHERE sessionId = ?1) FROM sessions "
                           "WHERE id = ?1"));
        for (const QString &id : std::as_const(incomplete)) {
            const QByteArray utf8 = id.toUtf8();
            sqlite3_bind_text(about.handle(), 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            if (about.step())
                m_report.incomplete.append({about.text(0), sqlite3_column_int64(about.handle(), 1),
                    m_lostBySession.value(id), m_madeUp.contains(id)});
            about.reset();
        }
        std::sort(m_report.incomplete.begin(), m_report.incomplete.end(), [](const auto &a, const auto &b) {
            return std::tie(a.titleLost, a.title) < std::tie(b.titleLost, b.title);
        });
    }

    SqliteConnection &m_from;
    SqliteConnection &m_to;
    const DatabaseSalvage::Options &m_options;
    DatabaseSalvage::Report m_report;
    bool m_stopped = false;
    double m_total = 0;
    double m_done = 0;
    int m_sinceReport = 0;
    QSet<QString> m_parents;
    QHash<QString, QSet<QString>> m_copied; // ids copied, by table that others refer to
    QSet<QString> m_madeUp; // conversations made for messages that lost theirs
    QHash<QString, QString> m_renamed; // conversation ids that were no UUIDs, and theirs now
    Gaps m_messageGaps;
    QHash<QString, qint64> m_lostBySession;
};

} // namespace

DatabaseSalvage::Report DatabaseSalvage::copy(
    SqliteConnection &from, SqliteConnection &to, const Options &options, bool *stopped)
{
    // The references are seen to here, row by row; the fresh file need not be written twice.
    to.execute(QStringLiteral("PRAGMA foreign_keys = OFF; PRAGMA synchronous = OFF"));
    Copy copy(from, to, options);
    copy.findParents();
    copy.estimate();
    for (const QString &table : kTables) {
        copy.table(table);
        if (copy.stopped())
            break;
    }
    if (!copy.stopped())
        copy.findWhatWasLost();
    to.execute(QStringLiteral("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON"));
    if (stopped)
        *stopped = copy.stopped();
    return copy.report();
}

} // namespace kestrune
