#include "persistence/MessageStore.h"

#include "core/StoredValues.h"
#include "persistence/SqliteConnection.h"

namespace kestrune {

MessageStore::MessageStore(std::shared_ptr<AppDatabase> database) : m_database(std::move(database)) {}

void MessageStore::save(const Message &message, SqliteConnection &db) const
{
    static const QString sql = QStringLiteral("INSERT INTO messages (%1) VALUES (?, ?, ?, ?, ?, ?)")
                                   .arg(Message::columns().join(QStringLiteral(", ")));
    db.prepare(sql).bindAll(message.encodeRow()).execute();
}

QList<Message> MessageStore::fetchMessages(const QUuid &sessionId, SqliteConnection &db) const
{
    static const QString sql = QStringLiteral("SELECT %1 FROM messages WHERE sessionId = ? ORDER BY createdAt ASC")
                                   .arg(Message::columns().join(QStringLiteral(", ")));
    SqliteStatement statement = db.prepare(sql);
    statement.bind(1, StoredValues::uuidText(sessionId));
    QList<Message> messages;
    while (statement.step())
        messages.append(Message::decodeRow(statement.row()));
    return messages;
}

} // namespace kestrune
