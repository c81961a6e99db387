#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <optional>

namespace kestrune {

enum class RunStatus { Running, Done, Error };
QString runStatusText(RunStatus status);
std::optional<RunStatus> runStatusFromText(const QString &text);

// One agent run: a row of `task_runs`.
struct TaskRun {
    QUuid id = QUuid::createUuid();
    std::optional<QUuid> sessionId;
    std::optional<QUuid> scheduledTaskId;
    QString label;
    RunStatus status = RunStatus::Running;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    QString autonomyLevel; // display name of the level in force when the run began
    qint64 stepCount = 0;
    qint64 tokenCount = 0;
    qint64 unsavedStepCount = 0; // steps the database refused: the stored trace is incomplete

    static constexpr auto tableName = "task_runs";
    // Column names of `task_runs`, in row order.
    static const QStringList &columns();
    QVariantList encodeRow() const;
    // Malformed identifiers and statuses read as fallbacks (logged); a row without a readable
    // label, status text or start time gives nothing, and is logged.
    static std::optional<TaskRun> decodeRow(const QVariantList &row);

    bool operator==(const TaskRun &) const = default;
};

} // namespace kestrune
