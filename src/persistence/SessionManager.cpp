/*
 * Keeps the session list, the current conversation and one cached history in memory on top of the
 * database, and signals their changes. Changes are written to the database first and reach the
 * copies only once the write has succeeded. Failures are caught here, logged and, for most
 * operations, turned into a sentence in m_lastError. Message reads go through readHistory(), which
 * compares a stamp before decoding rows again, and addMessage() extends that cache when it can. A
 * session whose first save failed waits in m_unstored until a message carries it into the
 * database.
 */
#include "persistence/SessionManager.h"

#include "core/DatabaseError.h"
#include "core/DiagnosticLogger.h"
#include "core/KestruneError.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionDeletions.h"

#include <sqlite3.h>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("SessionManager");

// Call it only from a catch block: it describes the exception being handled there.
QString describeCurrent()
{
    return describeException(std::current_exception());
}

// What stopped the write, from the error in flight; a code that says nothing is looked up on
// the file itself.
// Nothing when the file is damaged, which no kind of refusal describes.
std::optional<WriteRefusal::Kind> refusalOfCurrent(const QString &databasePath)
{
    // The bare rethrow sorts the caller's exception by type. With no exception in flight it would
    // end the process, so this too belongs inside a catch block.
    try {
        throw;
    } catch (const DatabaseError &error) {
        if (DatabasePool::isDamage(error.code()))
            return std::nullopt;
        const WriteRefusal::Kind kind = WriteRefusal::fromSqliteCode(error.code());
        return kind != WriteRefusal::Kind::Other ? kind : WriteRefusal::probe(databasePath);
    } catch (...) {
        return WriteRefusal::probe(databasePath);
    }
}

const QString kDeletedSessionFailure = QStringLiteral("Message could not be saved — session was deleted.");

} // namespace

// The stores are built from the member m_database, as the parameter has been moved from by then.
SessionManager::SessionManager(std::shared_ptr<AppDatabase> database, QObject *parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_sessionStore(m_database)
    , m_messageStore(m_database)
{
    // The signal is shared by all databases of the process, so the path decides whether it
    // concerns this one. With `this` as context the connection ends with the manager.
    connect(&SessionDeletions::instance(), &SessionDeletions::allDeleted, this, [this](const QString &databasePath) {
        if (databasePath == m_database->path())
            dropAll();
    });
    // No caller can be connected yet to hear the signals sent from here; a failure is still found
    // afterwards in m_lastError.
    loadSessions();
}

// All copies are emptied before the first signal, so a slot that looks at any of them finds no
// remains of the deleted sessions. Sessions waiting in m_unstored are forgotten as well, so a
// later message for one is refused as for a deleted session.
void SessionManager::dropAll()
{
    // Without this, a message for a session held here would be written against a deleted row.
    m_sessions.clear();
    m_currentSession.reset();
    m_currentMessages.clear();
    m_history.reset();
    m_unstored.clear();
    Q_EMIT sessionsChanged();
    Q_EMIT currentSessionChanged();
    Q_EMIT currentMessagesChanged();
    Q_EMIT sessionsDropped();
}

// Changes only the session; m_currentMessages keeps its content until loadMessages() is called.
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

// Returns a session even when the save fails, so the caller can go on with it. It is then missing
// from m_sessions but kept in m_unstored under its id, where addMessage() finds it.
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
        m_unstored.insert(session.id, session);
    }
    return session;
}

// Returns true only when the message is stored. On false the in-memory lists are unchanged and
// m_lastError holds the reason.
bool SessionManager::addMessage(const Message &message)
{
    const bool known = std::any_of(m_sessions.cbegin(), m_sessions.cend(),
        [&](const ConversationSession &s) { return s.id == message.sessionId; });
    // A session whose save was refused is not a deleted one: it goes in with this message.
    std::optional<ConversationSession> unstored;
    if (!known) {
        const auto found = m_unstored.constFind(message.sessionId);
        if (found == m_unstored.constEnd()) {
            DiagnosticLogger::warn(kCategory,
                QStringLiteral("Dropping message for deleted session ") + StoredValues::uuidText(message.sessionId));
            setLastError(kDeletedSessionFailure);
            return false;
        }
        // A copy, because the entry in m_unstored stays until the write has succeeded; after a
        // failure the next message can try again.
        unstored = *found;
    }
    try {
        // The kept history grows with this message only when it matched the stored state
        // right before the write; one another writer moved on is read again instead.
        const bool kept = m_history && m_history->sessionId == message.sessionId
            && (m_history->messages.isEmpty() || m_history->messages.constLast().createdAt <= message.createdAt);
        std::optional<MessageStore::Stamp> keptStamp;
        // One write: a message is either stored with its session's new time or refused whole,
        // so that what the user is told holds.
        m_database->write([&](SqliteConnection &db) {
            // The session's row goes in before the message that refers to it. Being in the same
            // write, neither is stored without the other.
            if (unstored)
                m_sessionStore.save(*unstored, db);
            // Must be read before the save, which changes the stamp itself. If the cache and the
            // file both say count 4 and last row id 9, the cache is current and the stamp read
            // after the save, say 5 and 10, becomes its new one.
            const bool inStep = kept && m_messageStore.stamp(message.sessionId, db) == m_history->stamp;
            m_messageStore.save(message, db);
            if (inStep)
                keptStamp = m_messageStore.stamp(message.sessionId, db);
            // The in-memory copy keeps its time and place: the list is re-sorted only on reload.
            m_sessionStore.touch(message.sessionId, db);
        });
        if (unstored) {
            m_unstored.remove(message.sessionId);
            m_sessions.prepend(*unstored);
            Q_EMIT sessionsChanged();
        }
        // A history that was not a candidate is left alone. If it belongs to this session, its
        // stamp no longer matches and readHistory() replaces it.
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
        // Writes go through again: the sentence about the refused one no longer holds.
        if (m_saveFailed) {
            // Only a failed message save sets this flag, so other sentences, such as one about a
            // title, are not wiped by a successful message.
            m_saveFailed = false;
            setLastError(QString());
        }
        return true;
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to add message: ") + describeCurrent());
        m_saveFailed = true;
        // The save failure replaces any notice about reading. Were this flag left set, the next
        // loadMessages() without a notice would clear the failure as if it were its own.
        m_readNotice = false;
        setLastError(refusedMessageWords(message.sessionId));
        return false;
    }
}

// Picks the sentence for a message that could not be stored. Call it from the catch block of the
// failed write, whose exception it rethrows to look at.
QString SessionManager::refusedMessageWords(const QUuid &sessionId)
{
    try {
        throw;
    } catch (const DatabaseError &error) {
        // Its session was deleted by another window after this one read the list (not one
        // that was to go in with it).
        if (error.code() == SQLITE_CONSTRAINT && !m_unstored.contains(sessionId)) {
            // A constraint error alone does not prove the deletion, so the session is looked up.
            // If it is still there, or the lookup fails too, the general wording below is used.
            try {
                if (!m_database->read([&](SqliteConnection &db) { return m_sessionStore.contains(sessionId, db); }))
                    return kDeletedSessionFailure;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    // The inner handlers have ended here, so the exception in flight is again the caller's and can
    // be examined once more.
    const std::optional<WriteRefusal::Kind> refusal = refusalOfCurrent(m_database->path());
    return refusal ? saveFailure(*refusal) : damagedFileFailure();
}

void SessionManager::replaceMessage(const Message &message)
{
    try {
        m_database->write([&](SqliteConnection &db) { m_messageStore.replaceContent(message, db); });
        // The kept history cannot tell an update from its stamp: it is read again.
        m_history.reset();
        // The displayed list is a separate copy and needs the new content too. Only the content is
        // taken over; a message of a conversation not on display matches nothing.
        for (Message &current : m_currentMessages) {
            if (current.id == message.id) {
                current.content = message.content;
                Q_EMIT currentMessagesChanged();
                break;
            }
        }
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to update message: ") + describeCurrent());
        const std::optional<WriteRefusal::Kind> refusal = refusalOfCurrent(m_database->path());
        setLastError(refusal ? saveFailure(*refusal) : damagedFileFailure());
    }
}

void SessionManager::updateTitle(const QUuid &sessionId, const QString &title)
{
    try {
        m_database->write([&](SqliteConnection &db) { m_sessionStore.updateTitle(sessionId, title, db); });
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to update title: ") + describeCurrent());
        setLastError(QStringLiteral("Failed to update session title."));
        // Leaves the old title in memory, in line with what is stored.
        return;
    }
    for (ConversationSession &session : m_sessions) {
        if (session.id == sessionId) {
            session.title = title;
            Q_EMIT sessionsChanged();
            break;
        }
    }
    // m_currentSession is its own copy, not a reference into m_sessions, so it is renamed
    // separately.
    if (m_currentSession && m_currentSession->id == sessionId) {
        m_currentSession->title = title;
        Q_EMIT currentSessionChanged();
    }
}

// Replaces the whole list with the stored order, so sessions touched by new messages find their
// place here. On failure the list is emptied and observers are still told.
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

// Reads without changing m_sessions. A failure is only logged, so the caller cannot tell it from
// having no sessions.
QList<ConversationSession> SessionManager::recentSessions(qint64 limit)
{
    try {
        return m_database->read([&](SqliteConnection &db) { return m_sessionStore.fetchRecent(limit, db); });
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to load recent sessions: ") + describeCurrent());
        return {};
    }
}

// Shows a conversation and settles what m_lastError says about it. m_readNotice and m_saveFailed
// record whose sentence stands there, so that each is withdrawn by its own kind of success;
// setting one clears the other.
void SessionManager::loadMessages(const QUuid &sessionId)
{
    QString notice;
    try {
        // Fills m_history as well, also on a cache hit, so the checks below see how complete this
        // conversation is and repeat its notice each time it is opened.
        m_currentMessages = readHistory(sessionId);
        // The rows stay stored as they are: a newer build may read them again.
        if (m_history && m_history->cutShort)
            notice = cutShortNotice(m_currentMessages.size());
        else if (const qsizetype unreadable = m_history ? m_history->unreadable : 0; unreadable > 0)
            notice = unreadableNotice(unreadable);
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to load messages: ") + describeCurrent());
        m_currentMessages.clear();
        // No refusal kind means the file is damaged, and since nothing was read the notice is the
        // one for zero messages.
        notice = refusalOfCurrent(m_database->path())
            ? QStringLiteral("This conversation could not be read just now; the reason is in the diagnostic log. "
                             "Nothing of it was changed.")
            : cutShortNotice(0);
    }
    if (!notice.isEmpty()) {
        m_readNotice = true;
        m_saveFailed = false;
        setLastError(notice);
    } else if (m_readNotice) {
        // The word was about the conversation loaded before.
        m_readNotice = false;
        setLastError(QString());
    }
    Q_EMIT currentMessagesChanged();
}

// For reading a conversation without displaying it: current messages and m_lastError stay as they
// are. It still replaces the one cached history, and a failure looks like an empty conversation.
QList<Message> SessionManager::fetchMessages(const QUuid &sessionId)
{
    try {
        return readHistory(sessionId);
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to fetch messages: ") + describeCurrent());
        return {};
    }
}

QString SessionManager::saveFailure(WriteRefusal::Kind kind)
{
    switch (kind) {
    case WriteRefusal::Kind::DiskFull:
        return QStringLiteral("Message failed to save: the disk is full.");
    case WriteRefusal::Kind::ReadOnly:
        return QStringLiteral("Message failed to save: the database file is read-only.");
    case WriteRefusal::Kind::Locked:
        return QStringLiteral("Message failed to save: another program has locked the database.");
    case WriteRefusal::Kind::Other:
        break;
    }
    return QStringLiteral("Message failed to save. The reason is in the diagnostic log.");
}

QString SessionManager::cutShortNotice(qsizetype shown)
{
    if (shown == 0)
        return QStringLiteral("This conversation could not be read: the database file is damaged. Nothing of it "
                              "was changed.");
    return QStringLiteral("This conversation could not be read to its end: the database file is damaged. The %1 "
                          "messages before the damage are shown; nothing of it was changed.")
        .arg(shown);
}

QString SessionManager::damagedFileFailure()
{
    return QStringLiteral("Message failed to save: the database file is damaged, and Kestrune no longer writes into "
                          "it. Quit and start Kestrune again to go on with a recovery database.");
}

QString SessionManager::unreadableNotice(qsizetype count)
{
    if (count == 1)
        return QStringLiteral(
            "1 message of this conversation could not be read and is not shown; it is kept as it was.");
    return QStringLiteral("%1 messages of this conversation could not be read and are not shown; they are kept as "
                          "they were.")
        .arg(count);
}

// Holds one conversation at a time; asking for another replaces it. Errors are passed on, as the
// callers answer them differently.
QList<Message> SessionManager::readHistory(const QUuid &sessionId)
{
    try {
        // The stamp and, when it moved, the rows come from one committed state.
        return m_database->read([&](SqliteConnection &db) {
            const MessageStore::Stamp stamp = m_messageStore.stamp(sessionId, db);
            if (m_history && m_history->sessionId == sessionId && m_history->stamp == stamp)
                return m_history->messages;
            // Dropped before decoding, so a read that fails midway leaves no outdated history
            // behind.
            m_history.reset();
            MessageStore::Unreadable unreadable;
            // Passing `unreadable` lets a conversation cut short by damage come back with its
            // first part instead of throwing.
            QList<Message> messages = m_messageStore.fetchMessages(sessionId, db, &unreadable);
            if (unreadable.count > 0) {
                DiagnosticLogger::warn(kCategory,
                    QStringLiteral("%1 message(s) of session %2 could not be read and are left out; first: %3")
                        .arg(unreadable.count)
                        .arg(StoredValues::uuidText(sessionId), unreadable.firstError));
            }
            if (unreadable.cutShort) {
                DiagnosticLogger::error(kCategory,
                    QStringLiteral("Messages of session %1 cut short after %2 by damage: %3")
                        .arg(StoredValues::uuidText(sessionId))
                        .arg(messages.size())
                        .arg(unreadable.damage));
            }
            // The counts are kept beside the rows because a later cache hit decodes nothing and
            // could not find them again.
            m_history = History {sessionId, messages, stamp, unreadable.count, unreadable.cutShort};
            return messages;
        });
    } catch (...) {
        // Also covers a failure while reading the stamp, when the older history would otherwise
        // remain.
        m_history.reset();
        throw;
    }
}

} // namespace kestrune
