#include "persistence/MessageStore.h"

#include "core/DatabaseError.h"
#include "core/KestruneError.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent>

namespace kestrune {

namespace {

// Rows below this are decoded on the calling thread; above it the content JSON of a long
// conversation is parsed in slices on a pool of its own, so a busy global pool never
// holds up the caller.
constexpr qsizetype kParallelThreshold = 512;
constexpr qsizetype kMinimumSlice = 256;

QThreadPool &decodePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool; // lives for the process, like the database
        p->setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

struct Slice {
    QList<Message> messages;
    qsizetype unreadable = 0;
    QString firstError;
};

// A row this build cannot read (a role or block of a newer build, an edited file) is left out
// and counted; it stays in the table as it is.
Slice decodeSlice(const QList<QVariantList> &rows, qsizetype from, qsizetype to)
{
    Slice slice;
    slice.messages.reserve(to - from);
    for (qsizetype i = from; i < to; ++i) {
        try {
            slice.messages.append(Message::decodeRow(rows.at(i)));
        } catch (...) {
            if (slice.unreadable++ == 0)
                slice.firstError = describeException(std::current_exception());
        }
    }
    return slice;
}

// Same result as decoding the rows one after the other; the first error is the earliest row's.
Slice decodeRows(const QList<QVariantList> &rows)
{
    const qsizetype total = rows.size();
    const qsizetype slices
        = total < kParallelThreshold ? 1 : qMin<qsizetype>(decodePool().maxThreadCount() + 1, total / kMinimumSlice);
    if (slices <= 1)
        return decodeSlice(rows, 0, total);
    const qsizetype size = (total + slices - 1) / slices;
    QList<QFuture<Slice>> others;
    for (qsizetype from = size; from < total; from += size) {
        const qsizetype to = qMin(total, from + size);
        others.append(QtConcurrent::run(&decodePool(), [&rows, from, to] { return decodeSlice(rows, from, to); }));
    }
    Slice all = decodeSlice(rows, 0, size);
    all.messages.reserve(total);
    for (QFuture<Slice> &other : others) {
        Slice slice = other.result();
        if (all.unreadable == 0)
            all.firstError = slice.firstError;
        all.unreadable += slice.unreadable;
        all.messages.append(std::move(slice.messages));
    }
    return all;
}

} // namespace

MessageStore::MessageStore(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

void MessageStore::save(const Message &message, SqliteConnection &db) const
{
    static const QString sql = QStringLiteral("INSERT INTO messages (%1) VALUES (?, ?, ?, ?, ?, ?)")
                                   .arg(Message::columns().join(QStringLiteral(", ")));
    // The content goes in as the UTF-8 it is written in: a long message turned into UTF-16 and
    // back cost more than storing it.
    static const int contentColumn = int(Message::columns().indexOf(QStringLiteral("contentJson")));
    db.prepare(sql)
        .bindAll(message.encodeRow(false))
        .bindUtf8Text(contentColumn + 1, encodeContent(message.content))
        .execute();
}

void MessageStore::replaceContent(const Message &message, SqliteConnection &db) const
{
    db.prepare(QStringLiteral("UPDATE messages SET contentJson = ? WHERE id = ?"))
        .bindUtf8Text(1, encodeContent(message.content))
        .bind(2, StoredValues::uuidText(message.id))
        .execute();
}

MessageStore::Stamp MessageStore::stamp(const QUuid &sessionId, SqliteConnection &db) const
{
    SqliteStatement statement
        = db.prepare(QStringLiteral("SELECT COUNT(*), MAX(rowid), (SELECT id FROM messages WHERE sessionId = ?1 "
                                    "ORDER BY createdAt DESC, rowid DESC LIMIT 1) FROM messages WHERE sessionId = ?1"));
    statement.bind(1, StoredValues::uuidText(sessionId));
    Stamp stamp;
    if (statement.step()) {
        stamp.count = statement.int64(0);
        stamp.lastRowId = statement.isNull(1) ? 0 : statement.int64(1);
        stamp.newestId = statement.isNull(2) ? QString() : statement.text(2);
    }
    return stamp;
}

QList<Message> MessageStore::fetchMessages(const QUuid &sessionId, SqliteConnection &db, Unreadable *unreadable) const
{
    // Messages made in one millisecond keep the order they were stored in.
    static const QString sql
        = QStringLiteral("SELECT %1 FROM messages WHERE sessionId = ? ORDER BY createdAt ASC, rowid ASC")
              .arg(Message::columns().join(QStringLiteral(", ")));
    SqliteStatement statement = db.prepare(sql);
    statement.bind(1, StoredValues::uuidText(sessionId));
    QList<QVariantList> rows;
    // The content column goes to the decoder as the UTF-8 it is stored in, not through UTF-16
    // and back; anything but text stays a null value, which the decoder refuses.
    const int contentColumn = int(Message::columns().indexOf(QStringLiteral("contentJson")));
    const int columnCount = int(Message::columns().size());
    std::optional<QString> damage;
    try {
        while (statement.step()) {
            QVariantList row;
            row.reserve(columnCount);
            for (int column = 0; column < columnCount; ++column) {
                if (column != contentColumn) {
                    row.append(statement.value(column));
                } else {
                    const std::optional<QByteArray> content = statement.utf8Text(column);
                    row.append(content ? QVariant(*content) : QVariant());
                }
            }
            rows.append(std::move(row));
        }
    } catch (const DatabaseError &error) {
        // What was read before the damage is the user's still: shown, with word of the rest.
        if (!unreadable || !DatabasePool::isDamage(error.code()))
            throw;
        damage = error.message();
        if (m_database)
            m_database->dbPool().reportDamage(error.message());
    }
    Slice decoded = decodeRows(rows);
    if (unreadable) {
        *unreadable
            = Unreadable {decoded.unreadable, decoded.firstError, damage.has_value(), damage.value_or(QString())};
    }
    return std::move(decoded.messages);
}

} // namespace kestrune
