#pragma once

#include "core/Message.h"

#include <QList>
#include <QString>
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

    // What tells one state of a session's messages from another without decoding them: the
    // count and the highest row id from the session's index, and the id of the newest
    // message. Messages are only ever added and deleted, never changed in place, so every
    // write that adds or removes one changes the stamp (a new row gets a higher row id or,
    // taking the place of a deleted newest one, a new id).
    struct Stamp {
        qint64 count = 0;
        qint64 lastRowId = 0;
        QString newestId;
        bool operator==(const Stamp &) const = default;
    };

    void save(const Message &message, SqliteConnection &db) const;
    // Gives the stored message with `message`'s id the content of `message`.
    void replaceContent(const Message &message, SqliteConnection &db) const;
    Stamp stamp(const QUuid &sessionId, SqliteConnection &db) const;
    // Rows of the session that could not be decoded: how many, and why the first one failed.
    struct Unreadable {
        qsizetype count = 0;
        QString firstError;
        // The file is damaged where the conversation goes on: the rows before the damage are
        // returned, the rest could not be read (and the database is told of the damage).
        bool cutShort = false;
        QString damage;
    };
    // Oldest createdAt first. A row that cannot be decoded is left out (and left stored as it
    // is); `unreadable`, when given, says how many were. Without `unreadable` a read cut short
    // by damage throws, as every other failure does.
    QList<Message> fetchMessages(const QUuid &sessionId, SqliteConnection &db, Unreadable *unreadable = nullptr) const;

private:
    std::shared_ptr<AppDatabase> m_database;
};

} // namespace kestrune
