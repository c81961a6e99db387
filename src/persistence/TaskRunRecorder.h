#pragma once

#include "core/AgentEvent.h"
#include "persistence/TaskRunStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <optional>

namespace kestrune {

// Turns the events of one agent run into its stored trace: the run, made and stored at
// construction, and one step per event worth showing. Lives on the main thread for as long
// as its run; store failures are logged and never reach the caller. When every conversation
// is deleted under it, the run goes on without a session, as the stored row already has.
class TaskRunRecorder {
public:
    TaskRunRecorder(
        TaskRunStore store, const QString &label, std::optional<QUuid> sessionId, std::optional<QUuid> scheduledTaskId);
    ~TaskRunRecorder();
    TaskRunRecorder(const TaskRunRecorder &) = delete;
    TaskRunRecorder &operator=(const TaskRunRecorder &) = delete;

    void record(const AgentEvent &event);
    // Closes a run that is still open as an error step with `reason` (a run the user stopped,
    // or whose events ended without done or error). A closed run is left as it is.
    void closeUnfinished(const QString &reason);

    // The recorder's copy of its run, as last written.
    const TaskRun &run() const { return m_run; }

    static QString toolCallSummary(const QString &name, const QString &input);
    static QString toolResultSummary(const QString &name, const QString &content, bool isError);
    static QString formatByteCount(qint64 count);
    // The display name of the autonomy setting in force now: "Ask Always", "Smart", …; for an
    // unattended run, which asks before no tool, "Full Auto" below YOLO.
    static QString autonomyDisplayName(bool unattended = false);
    // Text of at most 2000 characters, or its first 2000 followed by a note of the full count.
    static QString cutToSize(const QString &text);
    // Where file_write keeps the copies that a revert puts back.
    static QString backupFolder();

private:
    // Whether the step was stored.
    bool recordStep(TaskStep step);
    // Marks the calls of a request that failed and is retried as not run.
    void recordRetriedCalls();
    // Has the result of a call the run went on without recorded when it comes.
    void recordLateOutcome(const QString &name, LateToolOutcome &late);
    void finalize(RunStatus status, qint64 tokenCount);

    TaskRunStore m_store;
    TaskRun m_run;
    qint64 m_sortOrder = 0;
    QHash<QString, QDateTime> m_pendingStart;
    // The calls (id, tool name) the model's current request has asked for so far.
    QList<QPair<QString, QString>> m_attemptCalls;
    // Drops the run's session when every conversation is deleted under a run in progress.
    QMetaObject::Connection m_sessionsDeleted;
};

} // namespace kestrune
