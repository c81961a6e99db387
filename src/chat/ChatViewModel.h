#pragma once

#include "agent/AgentRuntime.h"
#include "app/ApprovalArming.h"
#include "app/ChatRowModel.h"
#include "chat/ChatAttachment.h"
#include "chat/ChatComposer.h"
#include "chat/ChatConversation.h"
#include "chat/ChatEmptyState.h"
#include "app/ChatRowModel.h"
#include "chat/ChatRunController.h"
#include "chat/ChatServices.h"
#include "chat/TipGenerator.h"
#include "core/AgentEvent.h"
#include "core/ConversationSession.h"

#include <QEnableSharedFromThis>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrune {

class SessionManager;

// The state behind one chat window as its views see it: the message being composed
// (ChatComposer), the transcript rows, the run under way and what it has streamed
// (ChatRunController), the banners, the provider and model of the next send, the stored
// conversation (ChatConversation) and what an empty chat shows (ChatEmptyState). A send stores
// the user's message and starts one agent run, whose events become rows. Main thread; made only
// through create(), since a run keeps its view model alive until it ends.
class ChatViewModel : public QObject, public QEnableSharedFromThis<ChatViewModel> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A chat window makes its view model")
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(kestrune::ChatRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(int attachmentCount READ attachmentCount NOTIFY attachmentsChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QString streamingText READ streamingTextShown NOTIFY streamingTextChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageShown NOTIFY errorMessageChanged)
    Q_PROPERTY(QUuid scrollToken READ scrollToken NOTIFY scrollTokenChanged)
    Q_PROPERTY(bool taskJustCompleted READ taskJustCompleted NOTIFY taskJustCompletedChanged)
    Q_PROPERTY(QString currentProviderId READ currentProviderId NOTIFY currentProviderIdChanged)
    Q_PROPERTY(QString currentModelId READ currentModelId NOTIFY currentModelIdChanged)
    Q_PROPERTY(QString sessionTitle READ sessionTitle NOTIFY sessionChanged)
    // The conversation's id ("" before the first send of a new chat).
    Q_PROPERTY(QString sessionId READ sessionIdText NOTIFY sessionChanged)
    Q_PROPERTY(kestrune::AgentRuntime *agentRuntime READ agentRuntime NOTIFY agentRuntimeChanged)
    Q_PROPERTY(bool hasPendingConfirmation READ hasPendingConfirmation NOTIFY pendingConfirmationChanged)
    // The waiting tool call as the approval card shows it ("" while none waits).
    Q_PROPERTY(QString pendingToolName READ pendingToolName NOTIFY pendingConfirmationChanged)
    Q_PROPERTY(QString pendingToolInput READ pendingToolInput NOTIFY pendingConfirmationChanged)
    Q_PROPERTY(QString pendingToolUseId READ pendingToolUseId NOTIFY pendingConfirmationChanged)
    // Whether Allow takes effect yet: not for a moment after a new call appears (ApprovalArming).
    Q_PROPERTY(bool allowArmed READ allowArmed NOTIFY allowArmedChanged)
    // What an empty chat shows.
    Q_PROPERTY(QString greeting READ greeting CONSTANT)
    Q_PROPERTY(bool hasApiKey READ hasApiKey NOTIFY emptyStateChanged)
    Q_PROPERTY(qint64 conversationCount READ conversationCount NOTIFY emptyStateChanged)
    Q_PROPERTY(QVariantMap currentTip READ currentTip NOTIFY currentTipChanged)

public:
    static QSharedPointer<ChatViewModel> create(
        std::optional<ConversationSession> session = std::nullopt, ChatServices services = ChatServices::production());
    ~ChatViewModel() override;

    QString inputText() const { return m_composer->inputText(); }
    void setInputText(const QString &text) { m_composer->setInputText(text); }
    const QList<ChatAttachment> &attachments() const { return m_composer->attachments(); }
    int attachmentCount() const { return int(attachments().size()); }
    ChatRowModel *rows() const { return m_rows; }
    const QList<DisplayMessage> &displayMessages() const { return m_rows->rows(); }
    bool isStreaming() const { return m_runs->isStreaming(); }
    const std::optional<QString> &streamingText() const { return m_runs->streamingText(); }
    QString streamingTextShown() const { return streamingText().value_or(QString()); }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageShown() const { return m_errorMessage.value_or(QString()); }
    QUuid scrollToken() const { return m_scrollToken; }
    bool taskJustCompleted() const { return m_runs->taskJustCompleted(); }
    QString currentProviderId() const { return m_currentProviderId; }
    QString currentModelId() const { return m_currentModelId; }
    const std::optional<ConversationSession> &session() const { return m_conversation->session(); }
    QString sessionTitle() const { return session() ? session()->title : QString(); }
    QString sessionIdText() const { return session() ? session()->id.toString(QUuid::WithoutBraces) : QString(); }
    SessionManager *sessionManager() const { return m_conversation->sessionManager(); }
    AgentRuntime *agentRuntime() const { return m_runs->agentRuntime(); }
    bool hasPendingConfirmation() const { return m_runs->hasPendingConfirmation(); }
    // The tool call of the current run that waits for approve() or deny().
    std::optional<AgentRuntime::PendingToolConfirmation> pendingConfirmation() const
    {
        return m_runs->pendingConfirmation();
    }
    // Whether a run's task is under way (from send until its stream ends or stop).
    bool hasActiveRun() const { return m_runs->hasActiveRun(); }

    // Stores the composed message and starts a run; does nothing with nothing to send or while
    // a run streams.
    Q_INVOKABLE void send();
    // Ends the current run from the user's side, keeping what it did (ChatRunController::stop).
    Q_INVOKABLE void stop() { m_runs->stop(); }
    // Approves the waiting call, unless it appeared only a moment ago (then nothing happens).
    Q_INVOKABLE void approve();
    Q_INVOKABLE void deny() { m_runs->deny(); }
    Q_INVOKABLE void clearError();
    // Shows a failure from outside the run (dictation) in the error banner.
    void showError(const QString &text);
    // What goes with the message (ChatComposer).
    void addAttachments(const QList<QUrl> &urls) { m_composer->addAttachments(urls); }
    void attachPastedText(QString text) { m_composer->attachPastedText(std::move(text)); }
    bool attachPastedImage(const QString &path) { return m_composer->attachPastedImage(path); }
    Q_INVOKABLE void removeAttachment(const QUuid &id) { m_composer->removeAttachment(id); }
    void reloadModelSelection();
    // The window is gone: its run goes on, but every approval it asks for is denied at once,
    // and pasted images nobody can send now go with their files.
    void windowClosed();

    // What one event of the current run does to the window.
    void handleEvent(const AgentEvent &event) { m_runs->handleEvent(event); }

    QString pendingToolName() const;
    QString pendingToolInput() const;
    QString pendingToolUseId() const;
    bool allowArmed() const { return m_arming->isArmed(); }
    ApprovalArming *approvalArming() const { return m_arming; }

    // The empty state (ChatEmptyState).
    QString greeting() const { return m_emptyState->greeting(); }
    bool hasApiKey() const { return m_emptyState->hasApiKey(); }
    qint64 conversationCount() const { return m_emptyState->conversationCount(); }
    QVariantMap currentTip() const { return m_emptyState->currentTip(); }
    const TipGenerator::Tip &tip() const { return m_emptyState->tip(); }
    Q_INVOKABLE void refreshEmptyState() { m_emptyState->refresh(m_currentProviderId); }

Q_SIGNALS:
    void inputTextChanged();
    void attachmentsChanged();
    void isStreamingChanged();
    void streamingTextChanged();
    // The streamed text grew by `delta`; a view can append it without re-reading the whole text.
    void streamingTextAppended(const QString &delta);
    // The streamed text started over (a new run, a tool call, the end of a run).
    void streamingTextReset();
    void errorMessageChanged();
    void scrollTokenChanged();
    void taskJustCompletedChanged();
    void currentProviderIdChanged();
    void currentModelIdChanged();
    void sessionChanged();
    void agentRuntimeChanged();
    void pendingConfirmationChanged();
    void allowArmedChanged();
    void emptyStateChanged();
    void currentTipChanged();

private:
    explicit ChatViewModel(ChatServices services);

    void wireParts();
    void onConversationDropped();
    void setErrorMessage(std::optional<QString> text);
    void renewScrollToken();

    ChatServices m_services;
    ChatRowModel *m_rows = nullptr;
    ChatComposer *m_composer = nullptr;
    ChatConversation *m_conversation = nullptr;
    ChatRunController *m_runs = nullptr;
    ChatEmptyState *m_emptyState = nullptr;
    ApprovalArming *m_arming = nullptr;
    std::optional<QString> m_errorMessage;
    QUuid m_scrollToken = QUuid::createUuid();
    QString m_currentProviderId;
    QString m_currentModelId;
};

} // namespace kestrune
