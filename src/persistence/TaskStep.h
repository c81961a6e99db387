#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <optional>

namespace kestrune {

enum class StepPhase { Plan, ToolCall, ToolResult, Reflection, Done, Error };
QString stepPhaseText(StepPhase phase);
std::optional<StepPhase> stepPhaseFromText(const QString &text);

// One more file a revert of a step puts back, beyond the step's own undo columns: each file a
// sub-agent overwrote within the step's call. As those columns, kept from the write itself.
struct StepUndo {
    QString backup;
    QString target;
    std::optional<QString> digest; // of what the backup held when it was made
    std::optional<qint64> mode; // the file's mode before the write
    std::optional<QString> writtenDigest; // of what the write left in the file

    bool operator==(const StepUndo &) const = default;
};

// One step of an agent run: a row of `task_steps`.
struct TaskStep {
    QUuid id = QUuid::createUuid();
    QUuid runId;
    StepPhase phase = StepPhase::Done;
    QString summary;
    std::optional<QString> detail;
    std::optional<QString> toolName;
    bool isError = false;
    QDateTime startedAt;
    std::optional<double> duration; // seconds
    std::optional<QString> undoToken; // the backup a revert copies back
    qint64 sortOrder = 0;
    // Kept by the recorder from the write itself, never read from its text: the file written
    // and whether one was there before. Absent in steps recorded before they were kept.
    std::optional<QString> undoTarget = std::nullopt;
    std::optional<bool> undoExisted = std::nullopt;
    // SHA-256 of what the backup held when it was made (hexadecimal): a revert puts back only
    // those bytes. Absent in steps recorded before it was kept.
    std::optional<QString> undoDigest = std::nullopt;
    // The file's mode before the write, set-ID bits included, and the SHA-256 of what the write
    // left in it: a revert restores the one and tells a later change by the other.
    std::optional<qint64> undoMode = std::nullopt;
    std::optional<QString> undoWrittenDigest = std::nullopt;
    // The files a sub-agent overwrote within this call, in the order written; stored as JSON.
    QList<StepUndo> moreUndos = {};

    static constexpr auto tableName = "task_steps";
    // Column names of `task_steps`, in row order.
    static const QStringList &columns();
    QVariantList encodeRow() const;
    // As TaskRun::decodeRow: fallbacks for malformed values, nothing for an unreadable row.
    static std::optional<TaskStep> decodeRow(const QVariantList &row);

    bool operator==(const TaskStep &) const = default;
};

} // namespace kestrune
