#pragma once

#include "core/ConversationSession.h"
#include "core/Message.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionStore.h"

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
    // Empty until a failure the user should hear about; never cleared by the operations.
    QString lastError() const { return m_lastError; }

    ConversationSession createSession(
        const QString &providerId, const QString &modelId, const std::optional<QString> &systemPrompt = std::nullopt);
    void addMessage(const Message &message);
    // A stored message's content changed after it was stored (a call that ended after Stop).
    void replaceMessage(const Message &message);
    void updateTitle(const QUuid &sessionId, const QString &title);
    void loadSessions();
    QList<ConversationSession> recentSessions(qint64 limit);
    void loadMessages(const QUuid &sessionId);
    // The stored history, oldest first. The last conversation read is kept decoded and what
    // this manager adds to it is appended; it is read again only when another writer (a
    // scheduled run, another window) changed the session, or another session is asked for.
    QList<Message> fetchMessages(const QUuid &sessionId);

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
    void setLastError(const QString &text);
    // Throws what the database throws; a failed read forgets the kept history.
    QList<Message> readHistory(const QUuid &sessionId);

    struct History {
        QUuid sessionId;
        QList<Message> messages;
        MessageStore::Stamp stamp; // of the stored state the messages match
    };

    std::shared_ptr<AppDatabase> m_database;
    SessionStore m_sessionStore;
    MessageStore m_messageStore;
    QList<ConversationSession> m_sessions;
    std::optional<ConversationSession> m_currentSession;
    QList<Message> m_currentMessages;
    std::optional<History> m_history;
    QString m_lastError;
};

} // namespace kestrune
