#include "persistence/SessionManager.h"

#include "core/DiagnosticLogger.h"
#include "core/KestruneError.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionDeletions.h"

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("SessionManager");

QString describeCurrent()
{
    return describeException(std::current_exception());
}

} // namespace

SessionManager::SessionManager(std::shared_ptr<AppDatabase> database, QObject *parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_sessionStore(m_database)
    , m_messageStore(m_database)
{
    connect(&SessionDeletions::instance(), &SessionDeletions::allDeleted, this, [this](const QString &databasePath) {
        if (databasePath == m_database->path())
            dropAll();
    });
    loadSessions();
}

void SessionManager::dropAll()
{
    // Without this, a message for a session held here would be written against a deleted row.
    m_sessions.clear();
    m_currentSession.reset();
    m_currentMessages.clear();
    m_history.reset();
    Q_EMIT sessionsChanged();
    Q_EMIT currentSessionChanged();
    Q_EMIT currentMessagesChanged();
    Q_EMIT sessionsDropped();
}

void SessionManager::setCurrentSession(std::optional<ConversationSession> session)
{
    m_currentSession = std::move(session);
    Q_EMIT currentSessionChanged();
}

void SessionManager::setLastError(const QString &text)
{
    m_lastError = text;
    Q_EMIT lastErrorChanged();
}

ConversationSession SessionManager::createSession(
    const QString &providerId, const QString &modelId, const std::optional<QString> &systemPrompt)
{
    ConversationSession session;
    session.title = QStringLiteral("New conversation");
    session.providerId = providerId;
    session.modelId = modelId;
    session.systemPrompt = systemPrompt;
    session.createdAt = StoredValues::now();
    session.updatedAt = session.createdAt;
    session.isArchived = false;
    try {
        m_database->write([&](SqliteConnection &db) { m_sessionStore.save(session, db); });
        m_sessions.prepend(session);
        Q_EMIT sessionsChanged();
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to create session: ") + describeCurrent());
        setLastError(QStringLiteral("Failed to create session. Your message may not be saved."));
    }
    return session;
}

void SessionManager::addMessage(const Message &message)
{
    const bool known = std::any_of(m_sessions.cbegin(), m_sessions.cend(),
        [&](const ConversationSession &s) { return s.id == message.sessionId; });
    if (!known) {
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("Dropping message for deleted session ") + StoredValues::uuidText(message.sessionId));
        setLastError(QStringLiteral("Message could not be saved — session was deleted."));
        return;
    }
    try {
        // The kept history grows with this message only when it matched the stored state
        // right before the write; one another writer moved on is read again instead.
        const bool kept = m_history && m_history->sessionId == message.sessionId
            && (m_history->messages.isEmpty() || m_history->messages.constLast().createdAt <= message.createdAt);
        std::optional<MessageStore::Stamp> keptStamp;
        m_database->write([&](SqliteConnection &db) {
            const bool inStep = kept && m_messageStore.stamp(message.sessionId, db) == m_history->stamp;
            m_messageStore.save(message, db);
            if (inStep)
                keptStamp = m_messageStore.stamp(message.sessionId, db);
        });
        if (kept) {
            if (keptStamp) {
                m_history->messages.append(message);
                m_history->stamp = *keptStamp;
            } else {
                m_history.reset();
            }
        }
        if (m_currentSession && m_currentSession->id == message.sessionId) {
            m_currentMessages.append(message);
            Q_EMIT currentMessagesChanged();
        }
        // The in-memory copy keeps its time and place: the list is re-sorted only on reload.
        m_database->write([&](SqliteConnection &db) { m_sessionStore.touch(message.sessionId, db); });
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to add message: ") + describeCurrent());
        setLastError(QStringLiteral("Message failed to save. Check available disk space."));
    }
}

void SessionManager::replaceMessage(const Message &message)
{
    try {
        m_database->write([&](SqliteConnection &db) { m_messageStore.replaceContent(message, db); });
        // The kept history cannot tell an update from its stamp: it is read again.
        m_history.reset();
        for (Message &current : m_currentMessages) {
            if (current.id == message.id) {
                current.content = message.content;
                Q_EMIT currentMessagesChanged();
                break;
            }
        }
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to update message: ") + describeCurrent());
        setLastError(QStringLiteral("Message failed to save. Check available disk space."));
    }
}

void SessionManager::updateTitle(const QUuid &sessionId, const QString &title)
{
    try {
        m_database->write([&](SqliteConnection &db) { m_sessionStore.updateTitle(sessionId, title, db); });
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to update title: ") + describeCurrent());
        setLastError(QStringLiteral("Failed to update session title."));
        return;
    }
    for (ConversationSession &session : m_sessions) {
        if (session.id == sessionId) {
            session.title = title;
            Q_EMIT sessionsChanged();
            break;
        }
    }
    if (m_currentSession && m_currentSession->id == sessionId) {
        m_currentSession->title = title;
        Q_EMIT currentSessionChanged();
    }
}

void SessionManager::loadSessions()
{
    try {
        m_sessions = m_database->read([&](SqliteConnection &db) { return m_sessionStore.fetchAll(false, db); });
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to load sessions: ") + describeCurrent());
        setLastError(QStringLiteral("Failed to load sessions. Try restarting the app."));
        m_sessions.clear();
    }
    Q_EMIT sessionsChanged();
}

QList<ConversationSession> SessionManager::recentSessions(qint64 limit)
{
    try {
        return m_database->read([&](SqliteConnection &db) { return m_sessionStore.fetchRecent(limit, db); });
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to load recent sessions: ") + describeCurrent());
        return {};
    }
}

void SessionManager::loadMessages(const QUuid &sessionId)
{
    try {
        m_currentMessages = readHistory(sessionId);
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to load messages: ") + describeCurrent());
        m_currentMessages.clear();
    }
    Q_EMIT currentMessagesChanged();
}

QList<Message> SessionManager::fetchMessages(const QUuid &sessionId)
{
    try {
        return readHistory(sessionId);
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to fetch messages: ") + describeCurrent());
        return {};
    }
}

QList<Message> SessionManager::readHistory(const QUuid &sessionId)
{
    try {
        // The stamp and, when it moved, the rows come from one committed state.
        return m_database->read([&](SqliteConnection &db) {
            const MessageStore::Stamp stamp = m_messageStore.stamp(sessionId, db);
            if (m_history && m_history->sessionId == sessionId && m_history->stamp == stamp)
                return m_history->messages;
            m_history.reset();
            QList<Message> messages = m_messageStore.fetchMessages(sessionId, db);
            m_history = History {sessionId, messages, stamp};
            return messages;
        });
    } catch (...) {
        m_history.reset();
        throw;
    }
}

} // namespace kestrune
