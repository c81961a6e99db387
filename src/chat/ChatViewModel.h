#pragma once

#include "app/ApprovalArming.h"
#include "app/ChatRowModel.h"
#include "chat/ChatComposer.h"
#include "chat/ChatConversation.h"
#include "chat/ChatEmptyState.h"
#include "chat/ChatRunController.h"
#include "chat/ChatServices.h"
#include "core/ConversationSession.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace kestrune {

// The state behind one chat window as its views see it. Its parts are properties of their own:
// the message being composed (composer), the run under way and what it has streamed (runs), the
// stored conversation (conversation), what an empty chat shows (emptyState) and whether Allow
// takes effect yet (arming). Its own are the transcript rows, the error banner and the provider
// and model of the next send. A send stores the user's message and starts one agent run, whose
// events become rows. Main thread; made only through create(), whose owner releases it: a run
// that goes on when its window has closed keeps it until the run ends, and a window opened on
// its conversation meanwhile takes it up again, the reply still growing in it.
class ChatViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A chat window makes its view model")
    Q_PROPERTY(kestrune::ChatComposer *composer READ composer CONSTANT)
    Q_PROPERTY(kestrune::ChatRunController *runs READ runs CONSTANT)
    Q_PROPERTY(kestrune::ChatConversation *conversation READ conversation CONSTANT)
    Q_PROPERTY(kestrune::ChatEmptyState *emptyState READ emptyState CONSTANT)
    Q_PROPERTY(kestrune::ApprovalArming *arming READ arming CONSTANT)
    Q_PROPERTY(kestrune::ChatRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessageShown NOTIFY errorMessageChanged)
    Q_PROPERTY(QString currentProviderId READ currentProviderId NOTIFY currentProviderIdChanged)
    Q_PROPERTY(QString currentModelId READ currentModelId NOTIFY currentModelIdChanged)

public:
    // Deletes the view model at once, or, while runs of it still go on, once the last has ended.
    struct Release {
        void operator()(ChatViewModel *model) const;
    };
    using Owner = std::unique_ptr<ChatViewModel, Release>;

    // For a conversation whose closed window's run still goes on, that window's view model.
    static Owner create(
        std::optional<ConversationSession> session = std::nullopt, ChatServices services = ChatServices::production());
    ~ChatViewModel() override;

    ChatComposer *composer() const { return m_composer; }
    ChatRunController *runs() const { return m_runs; }
    ChatConversation *conversation() const { return m_conversation; }
    ChatEmptyState *emptyState() const { return m_emptyState; }
    ApprovalArming *arming() const { return m_arming; }
    ChatRowModel *rows() const { return m_rows; }
    const QList<DisplayMessage> &displayMessages() const { return m_rows->rows(); }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageShown() const { return m_errorMessage.value_or(QString()); }
    QString currentProviderId() const { return m_currentProviderId; }
    QString currentModelId() const { return m_currentModelId; }

    // Stores the composed message and starts a run; does nothing with nothing to send or while
    // a run streams. A message the database refuses is left composed, with the reason in the
    // error banner.
    Q_INVOKABLE void send();
    // Approves the waiting call, unless it appeared only a moment ago (then nothing happens).
    Q_INVOKABLE void approve();
    Q_INVOKABLE void clearError();
    // Shows a failure from outside the run (dictation) in the error banner.
    void showError(const QString &text);
    void reloadModelSelection();
    // The window is gone: its run goes on, but every approval it asks for is denied at once,
    // and pasted images nobody can send now go with their files.
    void windowClosed();
    // Works out the empty state again for the provider of the next send.
    Q_INVOKABLE void refreshEmptyState() { m_emptyState->refresh(m_currentProviderId); }

Q_SIGNALS:
    void errorMessageChanged();
    void currentProviderIdChanged();
    void currentModelIdChanged();

private:
    explicit ChatViewModel(ChatServices services);
    // The released view model of conversation `sessionId` whose runs still go on, or none.
    static Owner takeReleased(const QUuid &sessionId);

    void wireParts();
    void onConversationDropped();
    void setErrorMessage(std::optional<QString> text);

    ChatServices m_services;
    ChatRowModel *m_rows = nullptr;
    ChatComposer *m_composer = nullptr;
    ChatConversation *m_conversation = nullptr;
    ChatRunController *m_runs = nullptr;
    ChatEmptyState *m_emptyState = nullptr;
    ApprovalArming *m_arming = nullptr;
    std::optional<QString> m_errorMessage;
    QString m_currentProviderId;
    QString m_currentModelId;
    // While released: deletes it once its last run has ended.
    QMetaObject::Connection m_releaseWhenIdle;
};

} // namespace kestrune
