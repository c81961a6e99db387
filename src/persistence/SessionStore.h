#pragma once

#include "core/ConversationSession.h"

#include <QList>
#include <memory>

namespace kestrune {

class AppDatabase;
class SqliteConnection;

// The statements on `sessions`. Each runs on the connection of a read or write that the
// caller opens on database(); errors reach the caller unchanged.
class SessionStore {
public:
    explicit SessionStore(std::shared_ptr<AppDatabase> database);

    std::shared_ptr<AppDatabase> database() const { return m_database; }

    void save(const ConversationSession &session, SqliteConnection &db) const;
    // Newest updatedAt first.
    QList<ConversationSession> fetchAll(bool includeArchived, SqliteConnection &db) const;
    QList<ConversationSession> fetchRecent(qint64 limit, SqliteConnection &db) const;
    void updateTitle(const QUuid &sessionId, const QString &title, SqliteConnection &db) const;
    void touch(const QUuid &sessionId, SqliteConnection &db) const;
    bool contains(const QUuid &sessionId, SqliteConnection &db) const;
    void deleteAll(SqliteConnection &db) const;
    qint64 count(bool includeArchived, SqliteConnection &db) const;

private:
    std::shared_ptr<AppDatabase> m_database;
};

} // namespace kestrune
