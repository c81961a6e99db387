#pragma once

#include "agent/AgentRuntime.h"
#include "chat/RunTranscript.h"
#include "core/AgentEvent.h"
#include "core/CancellationToken.h"
#include "core/ConversationSession.h"
#include "core/ModelProvider.h"
#include "core/Tool.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;
class AppState;
class ChatConversation;
class ChatRowModel;

// The agent runs of one chat window, one at a time: starting a run for the stored
// conversation, following its events into rows and stored turns, the approval it waits for,
// and stopping it. The run's final text is saved as the reply. It owns each run it starts
// until the run's events end, also a stopped one still finishing a call; its owner keeps it
// until then (hasLiveRuns(), idle()). Destroyed earlier, it stops those runs and drops what
// they had not stored. Main thread.
class ChatRunController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A chat window makes its runs")
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QString streamingText READ streamingTextShown NOTIFY streamingTextChanged)
    Q_PROPERTY(bool taskJustCompleted READ taskJustCompleted NOTIFY taskJustCompletedChanged)
    Q_PROPERTY(kestrune::AgentRuntime *agentRuntime READ agentRuntime NOTIFY agentRuntimeChanged)
    Q_PROPERTY(bool hasPendingConfirmation READ hasPendingConfirmation NOTIFY pendingConfirmationChanged)
    // The waiting tool call as the approval card shows it ("" while none waits).
    Q_PROPERTY(QString pendingToolName READ pendingToolName NOTIFY pendingConfirmationChanged)
    Q_PROPERTY(QString pendingToolInput READ pendingToolInput NOTIFY pendingConfirmationChanged)
    Q_PROPERTY(QString pendingToolUseId READ pendingToolUseId NOTIFY pendingConfirmationChanged)

public:
    struct Services {
        std::shared_ptr<AppDatabase> database;
        // Holds the count of chat runs streaming now, shared by every window.
        AppState *appState = nullptr;
        // The tools of the connected MCP servers for one run.
        std::function<QCoro::Task<QList<ToolPtr>>()> mcpTools;
    };

    static constexpr std::chrono::seconds completionBannerDuration {6};
    static constexpr int runLabelLength = 80;
    // The last step of a run that was still streaming when the application quit.
    static QString quitReason() { return QStringLiteral("Stopped when Kestrune quit"); }
    // Why a run's unfinished steps (and tool rows) ended, as its record says it.
    static inline const QString stoppedByUser = QStringLiteral("Stopped by user");
    static inline const QString endedWithoutResult = QStringLiteral("Run ended without a result");

    // `rows` and `conversation` belong to the same chat and outlive this.
    ChatRunController(Services services, ChatRowModel *rows, ChatConversation *conversation, QObject *parent = nullptr);
    ~ChatRunController() override;

    bool isStreaming() const { return m_isStreaming; }
    const std::optional<QString> &streamingText() const { return m_streamingText; }
    QString streamingTextShown() const { return m_streamingText.value_or(QString()); }
    bool taskJustCompleted() const { return m_taskJustCompleted; }
    AgentRuntime *agentRuntime() const { return m_agentRuntime; }
    bool hasPendingConfirmation() const;
    // The tool call of the current run that waits for approve() or deny().
    std::optional<AgentRuntime::PendingToolConfirmation> pendingConfirmation() const;
    QString pendingToolName() const;
    QString pendingToolInput() const;
    QString pendingToolUseId() const;
    // Whether a run's task is under way (from start until its stream ends or stop).
    bool hasActiveRun() const { return m_run != nullptr; }
    // Whether a send must wait: a run streams or its task is still under way.
    bool isBusy() const { return m_isStreaming || m_run; }
    // Whether a run's events still come: the current run's, or a stopped one's still finishing
    // a call it started.
    bool hasLiveRuns() const { return !m_liveRuns.empty(); }

    // The user's message of `session`, stamped `messageAt`, was stored: the next events belong
    // to its answer, and the last one's banner goes.
    // `titleText` is what the automatic title reads for the user's row `userRow`.
    void beginTurn(
        const ConversationSession &session, const QDateTime &messageAt, const QUuid &userRow, const QString &titleText);
    // Runs the stored conversation with `provider` and `model`; `text` labels the run's record.
    void start(
        ModelProviderPtr provider, const QString &model, const ConversationSession &session, const QString &text);
    // Ends the current run from the user's side. What it did is kept: its text and tool calls as
    // far as they went, every result, and "Stopped by user." for each call that never ran.
    // Quitting the application does the same to a run still streaming.
    Q_INVOKABLE void stop();
    // Answers the waiting call at once (ChatViewModel::approve() first waits for the arming).
    void approve();
    Q_INVOKABLE void deny();
    // The window is gone: its run goes on, but every approval it asks for is denied at once.
    void windowClosed();
    // A window shows this chat again: its run's approvals wait for the user again.
    void windowReopened();
    // The conversation was deleted: the next done does not title it.
    void conversationDropped();

    // What one event of the current run does to the window.
    void handleEvent(const AgentEvent &event);

Q_SIGNALS:
    void isStreamingChanged();
    void streamingTextChanged();
    // The streamed text grew by `delta`; a view can append it without re-reading the whole text.
    void streamingTextAppended(const QString &delta);
    // The streamed text started over (a new run, a tool call, the end of a run).
    void streamingTextReset();
    void taskJustCompletedChanged();
    void agentRuntimeChanged();
    void pendingConfirmationChanged();
    // The run failed; `text` says why.
    void failed(const QString &text);
    // A tool call of the run ended in a failure or a denial; `words` say so as its row does
    // ("Not saved: plan.txt" and the reason).
    void toolCallFailed(const QString &words);
    // The transcript grew (the user's message, or the run's): a view following it scrolls to
    // its end.
    void scrollToEndRequested();
    // The last live run's events have ended (hasLiveRuns() is false now).
    void idle();

private:
    struct Run;
    struct RunInputs;
    // What the events of the current run have built so far.
    struct EventState {
        QString segment;
        QHash<QString, QUuid> toolRowIds;
        bool failed = false;
        // A request failed and is retried: what its attempt streamed is still shown, and kept,
        // until the next attempt delivers its first item.
        bool attemptCut = false;
        std::optional<QString> titleAtStart;
        QUuid userRow; // the row the turn began with
        QString titleText; // what the title reads for it
        // What the run adds to the conversation, stored turn by turn.
        RunTranscript transcript;
    };

    // Follows `run` until its events end, then lets it go. `run` is one of m_liveRuns; once
    // the controller is gone the task touches neither.
    QCoro::Task<> runStream(Run *run, RunInputs inputs);
    void releaseRun(Run *run);
    static QCoro::Task<> resetCompletionLater(
        QPointer<ChatRunController> self, CancellationToken lifetime, quint64 generation);
    void endRun(Run &run);
    void installRuntime(AgentRuntime *runtime);
    // Ends the current run, keeping what it did, and closes its record with `reason`.
    void stopRun(const QString &reason);
    void denyIfClosed();
    void leaveStreaming();
    // Ends the run's transcript: what is open is stored, each call that never ran answered with
    // `unanswered`, and the streamed text becomes a row. Returns the messages it stored.
    QList<Message> closeTranscript(const QString &unanswered, std::optional<qint64> tokenCount);
    // The calls still running whose tools complete what they started (a file write).
    QSet<QString> completingCalls() const;
    // The result of such a call that ended after Stop: its row and its stored result show it.
    void keepLateResult(Run &run, const AgentEvent &event);
    // Shows a call's outcome on its row.
    void completeToolRow(const QString &toolUseId, const QString &result, bool isError);
    // The next attempt has begun: the failed one's text and calls are no longer the answer.
    // Returns whether its text was still streaming (the bubble shows it).
    [[nodiscard]] bool dropCutAttempt();
    // A run's events, by kind (handleEvent).
    void onTextDelta(const AgentEvent &event);
    void onToolCall(const AgentEvent &event);
    void onNote(const AgentEvent &event); // a plan, or a note between attempts
    void onDone(const AgentEvent &event);
    void onError(const AgentEvent &event);
    // Tool rows of the current run still waiting for a result end as failed with `reason`, as
    // the run's record does, instead of spinning on.
    void closeRunningToolRows(const QString &reason);

    void setStreaming(bool streaming);
    void setStreamingText(std::optional<QString> text);
    void setTaskJustCompleted(bool done);

    Services m_services;
    ChatRowModel *m_rows = nullptr;
    ChatConversation *m_conversation = nullptr;
    QPointer<AgentRuntime> m_agentRuntime;
    bool m_isStreaming = false;
    std::optional<QString> m_streamingText;
    bool m_taskJustCompleted = false;
    // The runs whose events still come; the current one is m_run (none once stopped).
    std::list<std::unique_ptr<Run>> m_liveRuns;
    Run *m_run = nullptr;
    EventState m_events;
    quint64 m_doneGeneration = 0;
    // Cancelled when the chat goes: waits it started end with it instead of outliving it.
    CancellationToken m_lifetime;
    bool m_windowClosed = false;
};

} // namespace kestrune
