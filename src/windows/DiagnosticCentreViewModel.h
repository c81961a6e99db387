#pragma once

#include "automation/HealthChecker.h"
#include "chat/ChatRowModel.h"
#include "core/AgentEvent.h"
#include "core/ConversationSession.h"
#include "core/ModelProvider.h"
#include "core/SecretScrubber.h"
#include "core/Tool.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class AgentRuntime;
class AppDatabase;
class SessionManager;

// The diagnostic centre's state and actions: the latest health report and the recurring log
// errors, a private chat with a diagnostic assistant that may use every tool (its own session,
// its own runtime per send, approvals as the autonomy level asks), the bug report by mail and
// the log file shown in the file manager. Main thread.
class DiagnosticCentreViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool hasHealthReport READ hasHealthReport NOTIFY healthReportChanged)
    // One map per check: {area, status ("ok", "warning", "critical"), detail, suggestedFix}.
    Q_PROPERTY(QVariantList healthChecks READ healthChecks NOTIFY healthReportChanged)
    Q_PROPERTY(QString healthTime READ healthTime NOTIFY healthReportChanged)
    Q_PROPERTY(QString summaryLine READ summaryLine NOTIFY healthReportChanged)
    Q_PROPERTY(QString summaryStatus READ summaryStatus NOTIFY healthReportChanged)
    Q_PROPERTY(QStringList errorPatterns READ errorPatterns NOTIFY healthReportChanged)
    Q_PROPERTY(bool isRunningDiagnostics READ isRunningDiagnostics NOTIFY isRunningDiagnosticsChanged)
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
    Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT)

public:
    // What the view model reaches outside itself; production() uses the application's own.
    struct Services {
        std::shared_ptr<AppDatabase> database;
        // The provider for an id, or none with an optional reason for the user.
        std::function<ModelProviderPtr(const QString &id, QString *reason)> provider;
        std::function<QCoro::Task<HealthChecker::HealthReport>()> checkAndRepair;
        std::function<QStringList()> errorPatterns;
        std::function<QList<ToolPtr>()> mcpTools;
        std::function<SecretScrubber()> scrubber;
        // Opens a link in the user's mail program; false when nothing answered.
        std::function<bool(const QUrl &)> openMailLink;
        // Shows a file in the file manager.
        std::function<QCoro::Task<bool>(QString path)> revealFile;

        static Services production();
    };

    explicit DiagnosticCentreViewModel(Services services = Services::production(), QObject *parent = nullptr);
    // Stops a send in progress (see stop()).
    ~DiagnosticCentreViewModel() override;

    static const QString &welcomeText();
    static QString noProviderText(const QString &providerId);
    static const QString &noMailProgramText();

    // The assistant's system prompt. The recent-error lines come from the log and so from
    // outside: they are scrubbed and marked untrusted.
    static QString buildSystemPrompt(const std::optional<QString> &healthSummary, const QStringList &recentErrors,
        const QStringList &errorPatterns, const QString &dataFolder, const SecretScrubber &scrubber);
    QString buildSystemPrompt() const;
    static QString errorTip(const QString &message);
    // "All systems healthy", "1 issue found", "3 issues found".
    static QString summaryLine(const HealthChecker::HealthReport &report);
    static QString statusName(HealthChecker::Status status);
    static QStringList scrubbedAccounts();

    const std::optional<HealthChecker::HealthReport> &healthReport() const { return m_healthReport; }
    bool hasHealthReport() const { return m_healthReport.has_value(); }
    QVariantList healthChecks() const;
    QString healthTime() const;
    QString summaryLine() const;
    QString summaryStatus() const;
    QStringList errorPatterns() const { return m_errorPatterns; }
    bool isRunningDiagnostics() const { return m_isRunningDiagnostics; }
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
    QUuid scrollToken() const { return m_scrollToken; }
    QString scrollTokenText() const { return m_scrollToken.toString(QUuid::WithoutBraces); }
    AgentRuntime *agentRuntime() const { return m_agentRuntime.get(); }
    bool hasPendingConfirmation() const;
    QString pendingToolName() const;
    QString pendingToolInput() const;
    QString versionLabel() const;
    SessionManager &sessionManager() { return *m_sessionManager; }
    const std::optional<ConversationSession> &session() const { return m_session; }
    const std::optional<QString> &sessionSystemPrompt() const;

    // Runs the health checks (with their repairs) and the log analysis; the window calls it
    // when shown and from its re-run button. A call while one runs joins it.
    Q_INVOKABLE void runDiagnostics();
    QCoro::Task<> diagnose();
    Q_INVOKABLE void sendMessage();
    // Ends the send in progress: its run is cancelled, a waiting approval denied, its tools'
    // children killed; the partial reply is dropped.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void approveConfirmation();
    Q_INVOKABLE void denyConfirmation();
    // The report without secrets, as a new mail message; copied to the clipboard when no mail
    // program answers.
    Q_INVOKABLE void composeBugReport();
    QString bugReportText() const;
    Q_INVOKABLE void openLogFile();
    QCoro::Task<bool> revealLogFile();

    // What one send keeps between its events: the reply text since the last tool call and the
    // row made for each tool-use id.
    struct ReplyState {
        QString accumulated;
        QHash<QString, QUuid> toolRows;
    };
    // One event of the send's run applied to the transcript and the stored messages.
    void handleEvent(const AgentEvent &event, ReplyState &state);

Q_SIGNALS:
    void healthReportChanged();
    void isRunningDiagnosticsChanged();
    void inputTextChanged();
    void isStreamingChanged();
    void streamingTextChanged();
    void errorMessageChanged();
    void scrollTokenChanged();
    void pendingConfirmationChanged();
    void agentRuntimeChanged();

private:
    QCoro::Task<> consumeAgentEvents(ModelProviderPtr provider, QString model, QList<Message> messages,
        std::optional<QString> systemPrompt, QUuid sessionId, quint64 generation);
    void setAgentRuntime(std::shared_ptr<AgentRuntime> runtime);
    void setStreaming(bool streaming, std::optional<QString> text);
    void setErrorMessage(std::optional<QString> message);
    void bumpScroll();
    // Stores `text` as an assistant message of the session and shows it.
    void storeReply(const QString &text);

    Services m_services;
    std::unique_ptr<SessionManager> m_sessionManager;
    ChatRowModel m_rows;
    std::optional<HealthChecker::HealthReport> m_healthReport;
    QStringList m_errorPatterns;
    bool m_isRunningDiagnostics = false;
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
