#pragma once

#include "app/ApprovalArming.h"
#include "app/ChatRowModel.h"
#include "core/AgentEvent.h"
#include "core/ConversationSession.h"
#include "core/ModelProvider.h"
#include "core/SecretScrubber.h"
#include "windows/DiagnosticServices.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace kestrune {

class AgentRuntime;
class DiagnosticHealth;
class SessionManager;

// The diagnostic centre's private chat with a diagnostic assistant that may use every tool: its
// own session, its own runtime per send, approvals as the autonomy level asks, and the error
// banner. The assistant's prompt holds the latest health report. Main thread.
class DiagnosticChat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by DiagnosticCentreViewModel")
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(kestrune::ChatRowModel *transcript READ transcript CONSTANT)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QString streamingText READ streamingTextShown NOTIFY streamingTextChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorBannerText READ errorBannerText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString scrollToken READ scrollTokenText NOTIFY scrollTokenChanged)
    Q_PROPERTY(bool hasPendingConfirmation READ hasPendingConfirmation NOTIFY pendingConfirmationChanged)
    Q_PROPERTY(QString pendingToolName READ pendingToolName NOTIFY pendingConfirmationChanged)
    Q_PROPERTY(QString pendingToolInput READ pendingToolInput NOTIFY pendingConfirmationChanged)
    // Whether Allow takes effect yet: not for a moment after a new call appears (ApprovalArming).
    Q_PROPERTY(bool allowArmed READ allowArmed NOTIFY allowArmedChanged)

public:
    // `health` outlives the chat; a new report changes the prompt of the sends after it.
    DiagnosticChat(DiagnosticServices services, const DiagnosticHealth &health, QObject *parent = nullptr);
    // Stops a send in progress (see stop()).
    ~DiagnosticChat() override;

    static const QString &welcomeText();
    static QString noProviderText(const QString &providerId);

    // The assistant's system prompt. The recent-error lines come from the log and so from
    // outside: they are scrubbed and marked untrusted.
    static QString buildSystemPrompt(const std::optional<QString> &healthSummary, const QStringList &recentErrors,
        const QStringList &errorPatterns, const QString &dataFolder, const SecretScrubber &scrubber);
    QString buildSystemPrompt() const;
    static QString errorTip(const QString &message);

    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    ChatRowModel *transcript() { return &m_rows; }
    const QList<DisplayMessage> &displayMessages() const { return m_rows.rows(); }
    bool isStreaming() const { return m_isStreaming; }
    const std::optional<QString> &streamingText() const { return m_streamingText; }
    QString streamingTextShown() const { return m_streamingText.value_or(QString()); }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool hasError() const { return m_errorMessage.has_value(); }
    QString errorBannerText() const { return m_errorMessage ? errorTip(*m_errorMessage) : QString(); }
    // The banner's text; the bug report also tells through it where the report went.
    void setErrorMessage(std::optional<QString> message);
    QUuid scrollToken() const { return m_scrollToken; }
    QString scrollTokenText() const { return m_scrollToken.toString(QUuid::WithoutBraces); }
    AgentRuntime *agentRuntime() const { return m_agentRuntime.get(); }
    bool hasPendingConfirmation() const;
    QString pendingToolName() const;
    QString pendingToolInput() const;
    bool allowArmed() const { return m_arming.isArmed(); }
    ApprovalArming &approvalArming() { return m_arming; }
    SessionManager &sessionManager() { return *m_sessionManager; }
    const std::optional<ConversationSession> &session() const { return m_session; }
    const std::optional<QString> &sessionSystemPrompt() const;

    Q_INVOKABLE void sendMessage();
    // Ends the send in progress: its run is cancelled, a waiting approval denied, its tools'
    // children killed; the partial reply is dropped.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void dismissError();
    // Approves the waiting call, unless it appeared only a moment ago (then nothing happens).
    Q_INVOKABLE void approveConfirmation();
    Q_INVOKABLE void denyConfirmation();

    // What one send keeps between its events: the reply text since the last tool call and the
    // row made for each tool-use id.
    struct ReplyState {
        QString accumulated;
        QHash<QString, QUuid> toolRows;
    };
    // One event of the send's run applied to the transcript and the stored messages.
    void handleEvent(const AgentEvent &event, ReplyState &state);

Q_SIGNALS:
    void inputTextChanged();
    void isStreamingChanged();
    void streamingTextChanged();
    void errorMessageChanged();
    void scrollTokenChanged();
    void pendingConfirmationChanged();
    void allowArmedChanged();
    void agentRuntimeChanged();

private:
    QCoro::Task<> consumeAgentEvents(ModelProviderPtr provider, QString model, QList<Message> messages,
        std::optional<QString> systemPrompt, QUuid sessionId, quint64 generation);
    void setAgentRuntime(std::shared_ptr<AgentRuntime> runtime);
    void setStreaming(bool streaming, std::optional<QString> text);
    void bumpScroll();
    // Stores `text` as an assistant message of the session and shows it.
    void storeReply(const QString &text);

    DiagnosticServices m_services;
    const DiagnosticHealth &m_health;
    std::unique_ptr<SessionManager> m_sessionManager;
    ChatRowModel m_rows;
    ApprovalArming m_arming;
    QString m_inputText;
    bool m_isStreaming = false;
    std::optional<QString> m_streamingText;
    std::optional<QString> m_errorMessage;
    QUuid m_scrollToken = QUuid::createUuid();
    std::optional<ConversationSession> m_session;
    std::shared_ptr<AgentRuntime> m_agentRuntime;
    // The send in flight; a stopped send's coroutine sees a newer generation and drops the rest.
    quint64 m_sendGeneration = 0;
};

} // namespace kestrune
