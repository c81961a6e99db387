/*
 * Copies what can still be read of a damaged database into a fresh one, table by table, and
 * reports what was lost. Copy carries the state from step to step: the ids copied so far decide
 * what becomes of rows that refer to missing parents, and the gaps met while reading the messages
 * later tell which conversations are incomplete. Hence a fixed order: parents are found first,
 * tables are copied with parents ahead of children, and losses are counted last. Damage in the old
 * file is noted in the report and the copy goes on; other database errors reach the caller.
 */
#include "persistence/DatabaseSalvage.h"

#include "core/DatabaseError.h"
#include "core/StoredValues.h"
#include "persistence/DatabasePool.h"
#include "persistence/RawStatement.h"
#include "persistence/SalvageRowReader.h"
#include "persistence/SqliteConnection.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <algorithm>
#include <sqlite3.h>
#include <tuple>

namespace kestrune {

namespace {

// Rows written into the fresh file per transaction.
constexpr int kBatchRows = 2000;

// Parents before their children; a table of a newer build that this one does not know is
// not copied, as the fresh file has no place for it.
const QStringList kTables {QStringLiteral("sessions"), QStringLiteral("scheduled_tasks"), QStringLiteral("task_runs"),
    QStringLiteral("messages"), QStringLiteral("task_steps")};

QStringList columnsOf(SqliteConnection &connection, const QString &table)
{
    RawStatement info(connection, QStringLiteral("PRAGMA table_info(%1)").arg(quotedName(table)));
    QStringList columns;
    while (info.step())
        columns.append(info.text(1));
    return columns;
}

// What a reference to a row that was not copied becomes.
enum class Orphan { Cleared, Left, GivenAConversation };

// One foreign key column of the table being copied. The index counts from 0, so the matching
// parameter and the matching column of the reader's row are both at `column + 1`.
struct Reference {
    int column; // among the copied columns
    QString parent;
    Orphan orphan;
};

// One run over one pair of connections. It reads from `m_from` and writes to `m_to`, and the sets
// it fills for one table are consulted for the tables after it, so an instance serves a single
// copy.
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
        // The schema is taken from the fresh file, which is whole. It must run before the first
        // table(): copyRows() keeps the ids of a table only when it is listed here.
        for (const QString &table : kTables) {
            RawStatement keys(m_to, QStringLiteral("PRAGMA foreign_key_list(%1)").arg(quotedName(table)));
            while (keys.step())
                m_parents.insert(keys.text(2));
        }
    }

    void estimate()
    {
        // The span of rowids stands in for a row count, which would mean reading the whole table:
        // rowids 5 to 104 add 100, even if some are missing. The subtraction is done in doubles,
        // as it could overflow in 64-bit integers.
        for (const QString &table : kTables) {
            try {
                RawStatement ends(
                    m_from, QStringLiteral("SELECT min(rowid), max(rowid) FROM %1").arg(quotedName(table)));
                // min() and max() over an empty table still give one row, holding NULLs, so the
                // type is tested as well as the step.
                if (ends.step() && sqlite3_column_type(ends.handle(), 0) != SQLITE_NULL)
                    m_total += double(sqlite3_column_int64(ends.handle(), 1))
                        - double(sqlite3_column_int64(ends.handle(), 0)) + 1;
            } catch (const DatabaseError &) {
                // A table that is gone or whose ends cannot be read adds nothing to the estimate.
            }
        }
    }

    // Copies one table, keeping to the columns both files have. A column found only in the fresh
    // file gets its default there; one found only in the old file is dropped.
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
            if (!DatabasePool::isDamage(error.code()))
                throw;
            m_report.somethingLost = true;
            return;
        }
        // Nothing in common, as when the old file lacks the table: there is nothing to copy, and
        // it is not reported as a loss.
        if (columns.isEmpty())
            return;
        try {
            copyRows(name, columns);
        } catch (const DatabaseError &error) {
            // The fresh file is never damaged: this is the old one's schema or its first page.
            if (!DatabasePool::isDamage(error.code()))
                throw;
            m_report.somethingLost = true;
            // The open batch is committed, not rolled back: its rows are already in the report's
            // counts and their ids in `m_copied`, and children copied later rely on them. It also
            // lets the next table begin its own transaction.
            if (m_to.inTransaction())
                m_to.execute(QStringLiteral("COMMIT"));
        }
    }

    void findWhatWasLost()
    {
        try {
            countLostMessages();
        } catch (const DatabaseError &error) {
            if (!DatabasePool::isDamage(error.code()))
                throw;
            // An index that cannot be read either: the lost messages are not counted.
        }
        // Runs even when the index failed, since conversations made up for orphaned messages have
        // to be listed in any case.
        listIncomplete();
    }

private:
    QList<Reference> referencesOf(const QString &table, const QStringList &columns)
    {
        QList<Reference> references;
        RawStatement keys(m_to, QStringLiteral("PRAGMA foreign_key_list(%1)").arg(quotedName(table)));
        while (keys.step()) {
            const int column = int(columns.indexOf(keys.text(3)));
            // The referring column is not being copied, so there is no value to check or replace.
            if (column < 0)
                continue;
            const QString parent = keys.text(2);
            // The order of the tests matters: a reference declared SET NULL is cleared even when
            // it points at sessions. Only the other references to sessions get a conversation made
            // for them; what remains leaves its row out.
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
        // Runs after the row's own values are bound, as it overwrites the parameters of references
        // whose parent is missing. A NULL refers to nothing and stays as it is.
        for (const Reference &reference : references) {
            sqlite3_value *value = sqlite3_column_value(row, reference.column + 1);
            if (sqlite3_value_type(value) == SQLITE_NULL)
                continue;
            const QString key = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(value)));
            // Looks at what has been copied up to now, which is why kTables puts parents before
            // their children.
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
        // A key that is a UUID stays bound as it was. Any other is replaced by a new UUID,
        // remembered in `m_renamed`: three messages under "x1" all land in the one conversation
        // made for the first of them.
        if (!StoredValues::parseUuid(key)) {
            id = m_renamed.value(key);
            if (id.isEmpty()) {
                id = StoredValues::uuidText(QUuid::createUuid());
                m_renamed.insert(key, id);
            }
            const QByteArray utf8 = id.toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, as `utf8` is gone before the insert
            // is stepped.
            sqlite3_bind_text(insert.handle(), parameter, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        if (!m_copied[QStringLiteral("sessions")].contains(id))
            makeConversation(id, row, createdAtColumn);
    }

    // A conversation for messages whose own could not be read, dated by its first message.
    void makeConversation(const QString &id, sqlite3_stmt *row, int createdAtColumn)
    {
        // ?3 is used twice, so both dates come from the same message. The row joins the batch that
        // copyRows() has open.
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
        // Recorded at once, so that the next message with this id finds its conversation and does
        // not make a second one.
        m_copied[QStringLiteral("sessions")].insert(id);
        m_madeUp.insert(id);
        ++m_report.conversations;
    }

    // Copies the rows in batches. Each row is bound whole, checked, mended where a parent is
    // missing, then inserted; a row that fails a step is skipped and marks the report.
    void copyRows(const QString &table, const QStringList &columns)
    {
        const QList<Reference> references = referencesOf(table, columns);
        QStringList places;
        for (qsizetype i = 0; i < columns.size(); ++i)
            places.append(QStringLiteral("?%1").arg(i + 1));
        // OR IGNORE turns a broken uniqueness, NOT NULL or CHECK rule into an insert that changes
        // nothing, so one bad row does not end the table. Three columns give the places ?1, ?2,
        // ?3.
        RawStatement insert(m_to,
            QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                .arg(quotedName(table), columns.join(QStringLiteral(", ")), places.join(QStringLiteral(", "))));
        const int idColumn = int(columns.indexOf(QStringLiteral("id")));
        const bool messages = table == QLatin1String("messages");
        SalvageRowReader reader(m_from, table, columns);
        m_to.execute(QStringLiteral("BEGIN IMMEDIATE"));
        int inBatch = 0;
        qint64 lastRowid = 0;
        bool first = true;
        // The stop is looked at before each read. Leaving the loop that way still reaches the
        // COMMIT below, so no transaction is left open.
        while (!stopRequested() && reader.next()) {
            // Advances by the distance between rowids, to match estimate(): rowids 5, 6 and 10 add
            // 1, 1 and 4, which is the span of 6 counted there.
            advance(first ? 1 : double(reader.rowid()) - double(lastRowid));
            first = false;
            lastRowid = reader.rowid();
            sqlite3_stmt *row = reader.row();
            // Every parameter is bound anew for each row, so a NULL or a new id put in by
            // bindReferences() for one row cannot carry over to the next.
            for (qsizetype i = 0; i < columns.size(); ++i)
                sqlite3_bind_value(insert.handle(), int(i + 1), sqlite3_column_value(row, int(i + 1)));
            if (!usable(table, row, idColumn) || !bindReferences(references, insert, row, columns)) {
                m_report.somethingLost = true;
                continue;
            }
            insert.step();
            // Reset before either way out of this step, as SQLite refuses to bind to a statement
            // that is still being stepped.
            insert.reset();
            if (sqlite3_changes(m_to.handle()) == 0) {
                m_report.somethingLost = true; // a value the fresh file refuses, or a row twice
                continue;
            }
            // Kept only once the insert has taken: a child of a refused row must count as an
            // orphan.
            if (idColumn >= 0 && m_parents.contains(table))
                m_copied[table].insert(
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, idColumn + 1))));
            count(table);
            // Only inserted rows count towards a batch: 5000 of them are committed as 2000, 2000
            // and 1000.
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
        // Messages of a conversation refused here are not lost with it: bindConversation() gives
        // them one under a new id.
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
        // A rowid lower than the one before adds nothing, so progress never runs backwards.
        m_done += std::max(0.0, rows);
        // Reported once in 1024 rows. The share is capped at 1, and is 0 when no table could be
        // estimated.
        if (m_options.progress && ++m_sinceReport >= 1024) {
            m_sinceReport = 0;
            m_options.progress(m_total > 0 ? std::min(1.0, m_done / m_total) : 0.0);
        }
    }

    // Once seen, the stop holds for the rest of the run, even if the flag is cleared again.
    // Relaxed order is enough, as no other data is passed along with the flag.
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
        // Asked first because INDEXED BY with an unknown index is an error that does not count as
        // damage, and would fail the whole copy.
        const QVariant index = m_from.scalar(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_messages_session'"));
        if (index.isNull())
            return;
        // INDEXED BY forbids falling back to another plan, and an index entry carries the rowid of
        // its row.
        RawStatement entries(
            m_from, QStringLiteral("SELECT sessionId, rowid FROM messages INDEXED BY idx_messages_session"));
        while (entries.step()) {
            const qint64 rowid = sqlite3_column_int64(entries.handle(), 1);
            // A gap may cover rowids that never held a message, so only those with an index entry
            // are counted: a gap from 10 to 19 with entries for 12 and 15 adds two.
            if (m_messageGaps.contains(rowid)) {
                ++m_lostBySession[entries.text(0)];
                ++m_report.lostMessages;
            }
        }
    }

    void listIncomplete()
    {
        // Starts from the made-up conversations and adds the copied ones that lost messages; being
        // a set, it lists a conversation that is both just once. Lost messages whose conversation
        // was not copied count as one lost conversation per id.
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
            // The count is of messages now in the fresh file. The number lost is 0 for a
            // conversation the index showed no losses for.
            if (about.step())
                m_report.incomplete.append({about.text(0), sqlite3_column_int64(about.handle(), 1),
                    m_lostBySession.value(id), m_madeUp.contains(id)});
            about.reset();
        }
        // Conversations that kept their title come first, each group sorted by title.
        std::sort(m_report.incomplete.begin(), m_report.incomplete.end(), [](const auto &a, const auto &b) {
            return std::tie(a.titleLost, a.title) < std::tie(b.titleLost, b.title);
        });
    }

    SqliteConnection &m_from;
    SqliteConnection &m_to;
    const DatabaseSalvage::Options &m_options;
    DatabaseSalvage::Report m_report;
    bool m_stopped = false;
    // Both in rowids spanned, not rows, and summed over all the tables, so the share covers the
    // whole copy.
    double m_total = 0;
    double m_done = 0;
    int m_sinceReport = 0;
    QSet<QString> m_parents;
    QHash<QString, QSet<QString>> m_copied; // ids copied, by table that others refer to
    QSet<QString> m_madeUp; // conversations made for messages that lost theirs
    QHash<QString, QString> m_renamed; // conversation ids that were no UUIDs, and theirs now
    SalvageGaps m_messageGaps;
    // Keyed by the conversation id as the old file's index has it.
    QHash<QString, qint64> m_lostBySession;
};

} // namespace

// Drives Copy through its steps. A stop ends the loop after the current table and skips the search
// for losses, as tables not reached would pass for lost; the report then covers what was copied
// until the stop.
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
    // SQLite ignores a change of foreign_keys inside a transaction; it works here because
    // copyRows() and table() have committed by now.
    to.execute(QStringLiteral("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON"));
    if (stopped)
        *stopped = copy.stopped();
    return copy.report();
}

} // namespace kestrune
