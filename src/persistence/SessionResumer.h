#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

class TaskRunStore;

// A chat run that an earlier process left running.
struct InterruptedSession {
    QUuid sessionId;
    QUuid runId;
    QString label;
    std::optional<QString> lastToolName;
    qint64 stepCount = 0; // steps found in the store
    QDateTime startedAt;
    QDateTime lastStepAt;

    bool operator==(const InterruptedSession &) const = default;
};

// Runs left `running` by a process that ended before their end event, dealt with at launch.
namespace SessionResumer {

// Marks the runs still running among the 50 newest as failed; returns how many it found.
int markStaleRuns(const TaskRunStore &store);
// The runs still running among the 20 newest that belong to a chat session, newest first.
QList<InterruptedSession> findInterruptedSessions(const TaskRunStore &store);

} // namespace SessionResumer
} // namespace kestrune
