#pragma once

#include "core/ConversationSession.h"
#include "core/Message.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;
class SessionManager;

// The stored conversation of one chat window: made by its first send (none before), reopened
// with its messages, given the messages a run adds and titled after the user's first words.
// Main thread.
class ChatConversation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A chat window makes its conversation")
    // The conversation's title ("" before the first send of a new chat).
    Q_PROPERTY(QString title READ title NOTIFY sessionChanged)
    // The conversation's id ("" before the first send of a new chat).
    Q_PROPERTY(QString sessionId READ sessionIdText NOTIFY sessionChanged)

public:
    // Tells every chat window that a conversation was titled.
    using TitleAnnouncer = std::function<void(const QUuid &sessionId, const QString &title)>;

    static constexpr int titleLength = 50;
    // The title of a conversation nobody has titled yet.
    static inline const QString newConversationTitle = QStringLiteral("New conversation");

    // No conversation until reopen() or a first send makes one.
    ChatConversation(std::shared_ptr<AppDatabase> database, TitleAnnouncer announceTitle, QObject *parent = nullptr);

    // Takes up a stored conversation, its messages read once.
    void reopen(const ConversationSession &session);

    const std::optional<ConversationSession> &session() const { return m_session; }
    QString title() const { return m_session ? m_session->title : QString(); }
    QString sessionIdText() const { return m_session ? m_session->id.toString(QUuid::WithoutBraces) : QString(); }
    SessionManager *sessionManager() const { return m_sessionManager; }

    // The conversation the next message goes to, made for `providerId` and `modelId` when
    // there is none yet.
    ConversationSession ensureSession(const QString &providerId, const QString &modelId);
    // Stores the user's message, stamped after every message stored before it; nothing when
    // the database refused it (failed() says why).
    std::optional<Message> addUserMessage(const QList<ContentBlock> &blocks);
    // Stores what a run added; nothing once the conversation is gone.
    void store(const QList<Message> &messages);
    // Gives a message stored before new content (none when it is gone).
    void replace(const Message &message);
    // Every stored message, read again.
    QList<Message> storedMessages() const;
    // Titles the conversation after `text` and tells every window.
    void applyAutoTitle(const QString &text);

    // A title from the first user text: line breaks become blanks, cut to 50 characters.
    static QString autoTitle(const QString &text);

Q_SIGNALS:
    // Made, titled, or gone with every other conversation (after dropped()).
    void sessionChanged();
    // Every conversation was deleted: this one is gone too, and the next send starts anew.
    void dropped();
    // A failure to read or store, in the words the user reads (the manager's lastError).
    void failed(const QString &text);
    // The failure `text` no longer holds (a later write went through).
    void failureCleared(const QString &text);

private:
    void onSessionsDropped();

    SessionManager *m_sessionManager = nullptr;
    std::optional<ConversationSession> m_session;
    TitleAnnouncer m_announceTitle;
    QString m_shownError; // the manager's lastError as last announced
};

} // namespace kestrune
