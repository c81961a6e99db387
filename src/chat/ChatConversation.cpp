/*
 * Ties one chat window to at most one stored session and passes its reads and writes to a session
 * manager that it owns. reopen() or ensureSession() sets the session; until then, and after all
 * sessions are dropped, store() and applyAutoTitle() do nothing and storedMessages() is empty.
 * ensureSession() therefore has to come before addUserMessage(), which would otherwise use a null
 * session id. Errors and drops reported by the manager are turned into this class's own signals.
 */
#include "chat/ChatConversation.h"

#include "core/Graphemes.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionManager.h"

#include <QRegularExpression>

namespace kestrune {

// m_shownError is read from the manager, so m_sessionManager must stay declared before it. An
// error already present here is not announced by failed(), but its later clearing is.
ChatConversation::ChatConversation(std::shared_ptr<AppDatabase> database, TitleAnnouncer announceTitle, QObject *parent)
    : QObject(parent)
    , m_sessionManager(new SessionManager(std::move(database), this))
    , m_announceTitle(std::move(announceTitle))
    , m_shownError(m_sessionManager->lastError())
{
    // From "" to "A" emits failed("A"), from "A" to "B" emits failed("B"), and from "B" to ""
    // emits failureCleared("B"). m_shownError is updated last because the clearing signal needs
    // the old text.
    connect(m_sessionManager, &SessionManager::lastErrorChanged, this, [this] {
        const QString error = m_sessionManager->lastError();
        if (!error.isEmpty())
            Q_EMIT failed(error);
        else if (!m_shownError.isEmpty())
            Q_EMIT failureCleared(m_shownError);
        m_shownError = error;
    });
    connect(m_sessionManager, &SessionManager::sessionsDropped, this, &ChatConversation::onSessionsDropped);
}

void ChatConversation::reopen(const ConversationSession &session)
{
    m_session = session;
    m_sessionManager->setCurrentSession(session);
    // One read: the manager's current messages are the rows' source too.
    m_sessionManager->loadMessages(session.id);
}

void ChatConversation::onSessionsDropped()
{
    if (!m_session)
        return;
    // Reset before the signals, so that their receivers already see no session.
    m_session.reset();
    Q_EMIT dropped();
    Q_EMIT sessionChanged();
}

ConversationSession ChatConversation::ensureSession(const QString &providerId, const QString &modelId)
{
    if (!m_session) {
        m_session = m_sessionManager->createSession(providerId, modelId);
        m_sessionManager->setCurrentSession(m_session);
        // Loading makes the manager's current messages those of the new session, which
        // addUserMessage() compares against. The signal follows once all of this is in place.
        m_sessionManager->loadMessages(m_session->id);
        Q_EMIT sessionChanged();
    }
    return *m_session;
}

// With the last message of this session stored at 10:00:00.250, a new one stamped .200 or .250 is
// moved to .251, while one stamped .300 keeps its time. Messages of another session are not
// compared.
std::optional<Message> ChatConversation::addUserMessage(const QList<ContentBlock> &blocks)
{
    const QUuid sessionId = m_session ? m_session->id : QUuid();
    Message message = Message::make(sessionId, MessageRole::User, blocks);
    // A run stamps its messages one after another, possibly a little ahead of the clock: a
    // message sent right after it must still come after them in the stored order.
    if (const QList<Message> &stored = m_sessionManager->currentMessages(); !stored.isEmpty()
        && stored.constLast().sessionId == sessionId && message.createdAt <= stored.constLast().createdAt)
        message.createdAt = stored.constLast().createdAt.addMSecs(1);
    if (!m_sessionManager->addMessage(message))
        return std::nullopt;
    return message;
}

void ChatConversation::store(const QList<Message> &messages)
{
    if (!m_session)
        return;
    // A message that is refused does not stop the ones after it.
    for (const Message &message : messages)
        m_sessionManager->addMessage(message);
}

void ChatConversation::replace(const Message &message)
{
    // By its id: also a message of a conversation this window has left since.
    m_sessionManager->replaceMessage(message);
}

QList<Message> ChatConversation::storedMessages() const
{
    return m_session ? m_sessionManager->fetchMessages(m_session->id) : QList<Message>();
}

void ChatConversation::applyAutoTitle(const QString &text)
{
    if (!m_session)
        return;
    const QString title = autoTitle(text);
    m_sessionManager->updateTitle(m_session->id, title);
    // The session held here is a copy, so its title is set as well; title() would otherwise keep
    // returning the old one.
    m_session->title = title;
    Q_EMIT sessionChanged();
    if (m_announceTitle)
        m_announceTitle(m_session->id, title);
}

QString ChatConversation::autoTitle(const QString &text)
{
    // A whole run of breaks becomes one blank, "a\r\n\r\nb" giving "a b". This is done before the
    // cut, so that a run takes up only one place of the title's length.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+"));
    QString flat = text;
    flat.replace(lineBreaks, QStringLiteral(" "));
    return Graphemes::truncated(flat, titleLength, QStringLiteral("..."));
}

} // namespace kestrune
