#pragma once

#include "core/AgentEvent.h"
#include "core/AsyncStream.h"
#include "core/CancellationToken.h"
#include "core/Message.h"
#include "core/ModelProvider.h"
#include "agent/ToolExecutor.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kestrune {

struct MemoryEntry;

// Runs the agent: AgentRuntime::run starts one run over a conversation and streams its events.
// Holds what windows observe while a run is under way: whether it is processing and the tool
// call that waits for the user's approval. Main thread only.
class AgentRuntime : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(bool hasPendingConfirmation READ hasPendingConfirmation NOTIFY pendingConfirmationChanged)
    Q_PROPERTY(bool isAwaitingConfirmation READ isAwaitingConfirmation NOTIFY confirmationContinuationChanged)

public:
    // The tool call that waits for the user.
    struct PendingToolConfirmation {
        QString toolName;
        QString toolUseId;
        QString input; // the input exactly as the model gave it, a JSON text
        bool operator==(const PendingToolConfirmation &) const = default;
    };

    explicit AgentRuntime(ToolExecutor toolExecutor, QObject *parent = nullptr);
    // A run still going is stopped, and a waiting confirmation ends as denied.
    ~AgentRuntime() override;

    const ToolExecutor &toolExecutor() const { return m_toolExecutor; }
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<PendingToolConfirmation> &pendingConfirmation() const { return m_pendingConfirmation; }
    bool hasPendingConfirmation() const { return m_pendingConfirmation.has_value(); }
    bool isAwaitingConfirmation() const { return m_confirmation.has_value(); }

    // Starts a run and returns its event stream at once; the run begins when the event loop is
    // next free. The stream ends right after the run's one `done` event. Dropping or cancelling
    // the stream does not stop the run: cancel() does. `unattended` runs never ask for approval
    // and never plan.
    AsyncStream<AgentEvent> run(QList<Message> messages, std::optional<QString> systemPrompt, ModelProviderPtr provider,
        QString model, QUuid sessionId, bool unattended);

    Q_INVOKABLE void approveConfirmation() { resolveConfirmation(true); }
    Q_INVOKABLE void denyConfirmation() { resolveConfirmation(false); }
    // Resumes a waiting confirmation with `allowed`; no effect when nothing waits.
    void resolveConfirmation(bool allowed);
    // Stops the current run: its provider request is aborted, a running tool is cancelled, a
    // waiting confirmation ends as denied, and the run ends with `done` at its next check.
    Q_INVOKABLE void cancel();

    // Recovery tests and the reflexion writer.
    struct ToolCallRecord {
        QString name;
        QString id;
    };
    struct ToolOutcomeRecord {
        QString content;
        bool isError = false;
    };
    static const QStringList &stallPhrases();
    static const QStringList &rateLimitMarkers();
    static const QStringList &networkErrorMarkers();
    static bool isStallReply(const QString &text);
    static bool isRateLimitError(const QString &description);
    static bool isNetworkError(const QString &description);
    static const QHash<QString, QStringList> &toolAlternatives();
    static QMap<QString, int> toolsInCooldown(const QMap<QString, int> &failureCounts);
    static QStringList lessonLines(
        const QList<ToolCallRecord> &calls, const QHash<QString, ToolOutcomeRecord> &results);
    // The reflexion memory of a run's working messages; `completed` false records that the run
    // was not completed (it hit its step limit).
    static MemoryEntry reflexionEntry(const QList<Message> &messages, bool completed);
    // Stores reflexionEntry() in the memory store; a failure is logged.
    static void saveReflexion(const QList<Message> &messages, QUuid sessionId, bool completed);

Q_SIGNALS:
    void isProcessingChanged();
    void pendingConfirmationChanged();
    void confirmationContinuationChanged();

private:
    friend class AgentLoop;

    void setProcessing(bool processing);
    void setPendingConfirmation(std::optional<PendingToolConfirmation> pending);
    QCoro::Task<bool> waitForConfirmation();
    void runEnded(const CancellationToken &runToken);

    ToolExecutor m_toolExecutor;
    bool m_isProcessing = false;
    bool m_tearingDown = false;
    std::optional<PendingToolConfirmation> m_pendingConfirmation;
    std::optional<AsyncStream<bool>> m_confirmation;
    CancellationToken m_runToken;
};

} // namespace kestrune
