#pragma once

#include "core/ConversationSession.h"
#include "core/Message.h"
#include "core/WriteRefusal.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;

// Observable access to conversations for one owner (a window, the scheduler's run, the
// application state). Lives on the main thread; every database failure becomes a log record
// and, where the user should learn of it, a sentence in lastError. Nothing here throws.
class SessionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<kestrune::ConversationSession> sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(QList<kestrune::Message> currentMessages READ currentMessages NOTIFY currentMessagesChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    // Loads the session list at once. Drops everything it holds when every conversation of
    // its database is deleted (SessionDeletions).
    explicit SessionManager(std::shared_ptr<AppDatabase> database, QObject *parent = nullptr);

    const QList<ConversationSession> &sessions() const { return m_sessions; }
    const std::optional<ConversationSession> &currentSession() const { return m_currentSession; }
    void setCurrentSession(std::optional<ConversationSession> session);
    const QList<Message> &currentMessages() const { return m_currentMessages; }
    // Empty until a failure the user should hear about; a message stored after a refused one
    // clears it.
    QString lastError() const { return m_lastError; }

    // A session the database refuses is still returned; it is stored with its first message
    // once writes go through again.
    ConversationSession createSession(
        const QString &providerId, const QString &modelId, const std::optional<QString> &systemPrompt = std::nullopt);
    // Whether the message is stored. The message, the session's new time and a session whose
    // creation was refused go in together or not at all; lastError names what refused them.
    bool addMessage(const Message &message);
    // A stored message's content changed after it was stored (a call that ended after Stop).
    void replaceMessage(const Message &message);
    void updateTitle(const QUuid &sessionId, const QString &title);
    void loadSessions();
    QList<ConversationSession> recentSessions(qint64 limit);
    // A message this build cannot read is left out, and lastError says how many were; a
    // conversation that damage in the file cuts short shows what was read before it, and
    // lastError says so. That word belongs to the conversation: loading one that reads whole
    // takes it away.
    void loadMessages(const QUuid &sessionId);
    // The stored history, oldest first. The last conversation read is kept decoded and what
    // this manager adds to it is appended; it is read again only when another writer (a
    // scheduled run, another window) changed the session, or another session is asked for.
    QList<Message> fetchMessages(const QUuid &sessionId);

    // The line shown over a conversation of which `count` stored messages could not be read.
    static QString unreadableNotice(qsizetype count);
    // The line shown over a conversation that damage in the file cut short after `shown`
    // messages.
    static QString cutShortNotice(qsizetype shown);
    // The sentence of a message the database refused, for what refused it.
    static QString saveFailure(WriteRefusal::Kind kind);
    // The sentence of a message refused because the file is damaged.
    static QString damagedFileFailure();

Q_SIGNALS:
    void sessionsChanged();
    void currentSessionChanged();
    void currentMessagesChanged();
    void lastErrorChanged();
    // Every conversation of the database was deleted: the list, the current session and its
    // messages are empty now. Its owner starts afresh.
    void sessionsDropped();

private:
    void dropAll();
    // The sentence of a message of `sessionId` refused by the error in flight.
    QString refusedMessageWords(const QUuid &sessionId);
    void setLastError(const QString &text);
    // Throws what the database throws; a failed read forgets the kept history.
    QList<Message> readHistory(const QUuid &sessionId);

    struct History {
        QUuid sessionId;
        QList<Message> messages;
        MessageStore::Stamp stamp; // of the stored state the messages match
        qsizetype unreadable = 0; // rows of that state left out
        bool cutShort = false; // damage in the file ended the read
    };

    std::shared_ptr<AppDatabase> m_database;
    SessionStore m_sessionStore;
    MessageStore m_messageStore;
    QList<ConversationSession> m_sessions;
    std::optional<ConversationSession> m_currentSession;
    QList<Message> m_currentMessages;
    std::optional<History> m_history;
    // Sessions made here whose save the database refused, until a message takes them in.
    QHash<QUuid, ConversationSession> m_unstored;
    QString m_lastError;
    bool m_saveFailed = false; // lastError is about a refused message
    bool m_readNotice = false; // lastError is about the conversation last loaded
};

} // namespace kestrune
