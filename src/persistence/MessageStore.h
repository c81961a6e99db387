#pragma once

#include "core/Message.h"

#include <QList>
#include <memory>

namespace kestrune {

class AppDatabase;
class SqliteConnection;

// The statements on `messages`. Each runs on the connection of a read or write that the
// caller opens on database(); errors reach the caller unchanged.
class MessageStore {
public:
    explicit MessageStore(std::shared_ptr<AppDatabase> database);

    std::shared_ptr<AppDatabase> database() const { return m_database; }

    void save(const Message &message, SqliteConnection &db) const;
    // Oldest createdAt first. One unreadable row fails the whole fetch.
    QList<Message> fetchMessages(const QUuid &sessionId, SqliteConnection &db) const;

private:
    std::shared_ptr<AppDatabase> m_database;
};

} // namespace kestrune
