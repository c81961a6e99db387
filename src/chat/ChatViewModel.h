#pragma once

#include "agent/AgentRuntime.h"
#include "app/ChatRowModel.h"
#include "chat/ChatAttachment.h"
#include "chat/ChatServices.h"
#include "chat/RunTranscript.h"
#include "chat/TipGenerator.h"
#include "core/AgentEvent.h"
#include "core/CancellationToken.h"
#include "core/ConversationSession.h"

#include <QCoro/QCoroTask>
#include <QEnableSharedFromThis>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

namespace kestrune {

class SessionManager;
class TaskRunRecorder;

// The state behind one chat window: the message being composed, the transcript rows, the run
// under way and what it has streamed, the banners, the provider and model of the next send and
// the conversation. A send stores the user's message and starts one agent run, whose events
// become rows; the run's final text is saved as the reply. Main thread; made only through
// create(), since a run keeps its view model alive until it ends.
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
    // What an empty chat shows.
    Q_PROPERTY(QString greeting READ greeting CONSTANT)
    Q_PROPERTY(bool hasApiKey READ hasApiKey NOTIFY emptyStateChanged)
    Q_PROPERTY(qint64 conversationCount READ conversationCount NOTIFY emptyStateChanged)
    Q_PROPERTY(QVariantMap currentTip READ currentTip NOTIFY currentTipChanged)

public:
    static QSharedPointer<ChatViewModel> create(
        std::optional<ConversationSession> session = std::nullopt, ChatServices services = ChatServices::production());
    ~ChatViewModel() override;

    static constexpr std::chrono::seconds completionBannerDuration {6};
    static constexpr int titleLength = 50;
    static constexpr int runLabelLength = 80;
    // A paste that would make the message field longer than this goes with the message as a
    // pasted text of its own instead: laying out a megabyte in the field froze the window.
    static constexpr qsizetype fieldTextLimit = 10000;
    // The last step of a run that was still streaming when the application quit.
    static QString quitReason() { return QStringLiteral("Stopped when Kestrune quit"); }
    // Why a run's unfinished steps (and tool rows) ended, as its record says it.
    static inline const QString stoppedByUser = QStringLiteral("Stopped by user");
    static inline const QString endedWithoutResult = QStringLiteral("Run ended without a result");

    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    const QList<ChatAttachment> &attachments() const { return m_attachments; }
    int attachmentCount() const { return int(m_attachments.size()); }
    ChatRowModel *rows() const { return m_rows; }
    const QList<DisplayMessage> &displayMessages() const { return m_rows->rows(); }
    bool isStreaming() const { return m_isStreaming; }
    const std::optional<QString> &streamingText() const { return m_streamingText; }
    QString streamingTextShown() const { return m_streamingText.value_or(QString()); }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageShown() const { return m_errorMessage.value_or(QString()); }
    QUuid scrollToken() const { return m_scrollToken; }
    bool taskJustCompleted() const { return m_taskJustCompleted; }
    QString currentProviderId() const { return m_currentProviderId; }
    QString currentModelId() const { return m_currentModelId; }
    const std::optional<ConversationSession> &session() const { return m_session; }
    QString sessionTitle() const { return m_session ? m_session->title : QString(); }
    QString sessionIdText() const { return m_session ? m_session->id.toString(QUuid::WithoutBraces) : QString(); }
    SessionManager *sessionManager() const { return m_sessionManager; }
    AgentRuntime *agentRuntime() const { return m_agentRuntime; }
    bool hasPendingConfirmation() const;
    // The tool call of the current run that waits for approve() or deny().
    std::optional<AgentRuntime::PendingToolConfirmation> pendingConfirmation() const;
    // Whether a run's task is under way (from send until its stream ends or stop).
    bool hasActiveRun() const { return m_run != nullptr; }

    // Stores the composed message and starts a run; does nothing with nothing to send or while
    // a run streams.
    Q_INVOKABLE void send();
    // Ends the current run from the user's side. What it did is kept: its text and tool calls as
    // far as they went, every result, and "Stopped by user." for each call that never ran.
    // Quitting the application does the same to a run still streaming.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void approve();
    Q_INVOKABLE void deny();
    Q_INVOKABLE void clearError();
    // Shows a failure from outside the run (dictation) in the error banner.
    void showError(const QString &text);
    // Adds local files not attached yet; other URLs and oversized images are skipped.
    void addAttachments(const QList<QUrl> &urls);
    // Keeps a long paste beside the message field; it is sent after the typed text.
    void attachPastedText(QString text);
    // The file of an image pasted from the clipboard, saved under PastedImages::directory(); it
    // is removed when its chip is removed or the window closes unsent. False when refused.
    bool attachPastedImage(const QString &path);
    Q_INVOKABLE void removeAttachment(const QUuid &id);
    void reloadModelSelection();
    // The window is gone: its run goes on, but every approval it asks for is denied at once.
    void windowClosed();

    // What one event of the current run does to the window.
    void handleEvent(const AgentEvent &event);

    // A title from the first user text: line breaks become blanks, cut to 50 characters.
    static QString autoTitle(const QString &text);

    QString pendingToolName() const;
    QString pendingToolInput() const;
    QString pendingToolUseId() const;

    // The empty state: whether the provider has its key, the stored conversations that are not
    // archived, and the tip picked for those two. Worked out when the model is made, when the
    // provider changes, when the window becomes active (refreshEmptyState) and when a tip is
    // dismissed elsewhere. The key is read on the thread pool; until it answers the last
    // answer stands (at first: has a key, so no hint flashes up).
    QString greeting() const { return m_greeting; }
    bool hasApiKey() const { return m_hasApiKey; }
    qint64 conversationCount() const { return m_conversationCount; }
    QVariantMap currentTip() const;
    const TipGenerator::Tip &tip() const { return m_tip; }
    Q_INVOKABLE void refreshEmptyState();
    // The keychain account of a provider's key; none for providers that need no key (ollama,
    // zunfa and any id not known here).
    static std::optional<QString> keyAccountFor(const QString &providerId);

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
    void emptyStateChanged();
    void currentTipChanged();

private:
    struct Run;
    struct RunInputs;
    // What the events of the current run have built so far.
    struct EventState {
        QString segment;
        QHash<QString, QUuid> toolRowIds;
        bool failed = false;
        std::optional<QString> titleAtStart;
        // What the run adds to the conversation, stored turn by turn.
        RunTranscript transcript;
    };

    ChatViewModel(std::optional<ConversationSession> session, ChatServices services);

    static QCoro::Task<> runStream(QSharedPointer<ChatViewModel> self, std::shared_ptr<Run> run, RunInputs inputs);
    static QCoro::Task<> checkKeyLater(QWeakPointer<ChatViewModel> weak, QString account, quint64 generation);
    void applyKeyState(bool hasKey, quint64 generation);
    void onDismissedTipsChanged();
    static QCoro::Task<> resetCompletionLater(QWeakPointer<ChatViewModel> self, CancellationToken lifetime, quint64 generation);
    void endRun(const std::shared_ptr<Run> &run);
    void installRuntime(AgentRuntime *runtime);
    // Ends the current run, keeping what it did, and closes its record with `reason`.
    void stopRun(const QString &reason);
    void dropConversation();
    void denyIfClosed();
    // Removes the unsent pasted images with their files; whether there were any.
    bool discardPastedImages();
    void leaveStreaming();
    // Ends the run's transcript: what is open is stored, each call that never ran answered with
    // `unanswered`, and the streamed text becomes a row.
    void closeTranscript(const QString &unanswered, std::optional<qint64> tokenCount);
    void storeMessages(const QList<Message> &messages);
    // Shows a call's outcome on its row.
    void completeToolRow(const QString &toolUseId, const QString &result, bool isError);
    void appendRow(DisplayMessage row);
    void applyAutoTitle(const QString &text);
    void onDone(const AgentEvent &event);
    void onError(const AgentEvent &event);
    // Tool rows of the current run still waiting for a result end as failed with `reason`, as
    // the run's record does, instead of spinning on.
    void closeRunningToolRows(const QString &reason);

    void setStreaming(bool streaming);
    void setStreamingText(std::optional<QString> text);
    void setErrorMessage(std::optional<QString> text);
    void setTaskJustCompleted(bool done);
    void renewScrollToken();

    ChatServices m_services;
    ChatRowModel *m_rows = nullptr;
    SessionManager *m_sessionManager = nullptr;
    QPointer<AgentRuntime> m_agentRuntime;
    QString m_inputText;
    QList<ChatAttachment> m_attachments;
    bool m_isStreaming = false;
    std::optional<QString> m_streamingText;
    std::optional<QString> m_errorMessage;
    QUuid m_scrollToken = QUuid::createUuid();
    bool m_taskJustCompleted = false;
    QString m_currentProviderId;
    QString m_currentModelId;
    std::optional<ConversationSession> m_session;
    std::shared_ptr<Run> m_run;
    EventState m_events;
    quint64 m_doneGeneration = 0;
    // Cancelled when the model goes: waits it started end with it instead of outliving it.
    CancellationToken m_lifetime;
    bool m_windowClosed = false;
    QString m_greeting;
    bool m_hasApiKey = true;
    qint64 m_conversationCount = 0;
    TipGenerator::Tip m_tip;
    quint64 m_emptyStateGeneration = 0;
};

} // namespace kestrune
