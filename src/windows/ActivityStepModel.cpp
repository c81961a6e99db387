/*
 * Presents the steps of one run to QML and keeps each row's expanded flag and revert status in a
 * separate hash keyed by step id. setSteps replaces the steps and prunes that hash, while
 * toggleExpanded and setRevertStatus change one entry and announce it through changed(). data()
 * combines the step with its entry, so row state survives a reload of the same run.
 */
#include "windows/ActivityStepModel.h"

#include "windows/ActivityViewModel.h"

namespace kestrune {

void ActivityStepModel::setSteps(const QUuid &runId, const QList<TaskStep> &steps)
{
    if (runId != m_runId) {
        m_runId = runId;
        m_state.clear();
        sync({}); // rows of another run are never reused
    }
    // Taken after the reset above, so a different run counts from 0 and sends no IsLastRole
    // change. Growing from 3 to 5 rows sends one for row 2, the old last row.
    const int oldCount = rowCount();
    sync(steps);
    // Rebuilt from the new list, so entries of steps that are gone do not pile up.
    QHash<QUuid, RowState> kept;
    for (const TaskStep &step : steps) {
        const auto it = m_state.constFind(step.id);
        if (it != m_state.constEnd())
            kept.insert(step.id, *it);
    }
    m_state = std::move(kept);
    // The connector after the old last row appears or goes with the new count.
    if (oldCount > 0 && oldCount != rowCount() && oldCount - 1 < rowCount())
        Q_EMIT dataChanged(index(oldCount - 1), index(oldCount - 1), {IsLastRole});
}

// Returns a copy, which stays valid when a later setSteps replaces the rows.
std::optional<TaskStep> ActivityStepModel::step(const QUuid &id) const
{
    const int row = indexOf(id);
    if (row < 0)
        return std::nullopt;
    return m_items[row];
}

void ActivityStepModel::toggleExpanded(const QString &stepId)
{
    const QUuid id = QUuid::fromString(stepId);
    const int row = indexOf(id);
    if (row < 0)
        return;
    const TaskStep &step = m_items[row];
    if (!step.detail && !step.undoToken)
        return; // nothing more to show
    // operator[] creates a collapsed entry on first use, so the first toggle expands the row.
    m_state[id].expanded = !m_state[id].expanded;
    changed(id);
}

void ActivityStepModel::setRevertStatus(const QUuid &stepId, const QString &status)
{
    // A status for a step no longer listed is dropped, which keeps the hash limited to listed
    // steps.
    if (indexOf(stepId) < 0)
        return;
    m_state[stepId].revertStatus = status;
    changed(stepId);
}

// Names just the two roles that come from m_state; a further field in RowState needs its role
// added here.
void ActivityStepModel::changed(const QUuid &stepId)
{
    const int row = indexOf(stepId);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row), {ExpandedRole, RevertStatusRole});
}

QString ActivityStepModel::badgeText(StepPhase phase)
{
    switch (phase) {
    case StepPhase::Plan:
        return QStringLiteral("PLAN");
    case StepPhase::ToolCall:
        return QStringLiteral("TOOL");
    case StepPhase::ToolResult:
        return QStringLiteral("RESULT");
    case StepPhase::Reflection:
        return QStringLiteral("REFLECT");
    case StepPhase::Done:
        return QStringLiteral("DONE");
    case StepPhase::Error:
        return QStringLiteral("ERROR");
    }
    return QString();
}

QString ActivityStepModel::shownSummary(const TaskStep &step)
{
    if (step.phase != StepPhase::ToolResult)
        return step.summary;
    static const QString marker = QStringLiteral(" [backup:");
    qsizetype cut = step.summary.indexOf(marker);
    // The cut may also have fallen inside the note's first characters.
    for (qsizetype n = marker.size() - 1; cut < 0 && n >= 3; --n) {
        // Tries the longest piece first, from the 8 characters " [backup" down to the 3 of " [b".
        // A summary ending in "x [bac" matches at 5 and is cut after the "x"; a bare " [" at the
        // end stays.
        if (step.summary.endsWith(QStringView(marker).first(n)))
            cut = step.summary.size() - n;
    }
    return cut < 0 ? step.summary : step.summary.first(cut);
}

QVariant ActivityStepModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const TaskStep &step = m_items[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case SummaryRole:
        return shownSummary(step);
    case StepIdRole:
        return step.id.toString(QUuid::WithoutBraces);
    case PhaseRole:
        return stepPhaseText(step.phase);
    case BadgeRole:
        return badgeText(step.phase);
    case DetailRole:
        return step.detail.value_or(QString());
    // A detail that is present but empty shows nothing, though ExpandableRole counts it.
    case ShowsDetailRole:
        return step.detail && !step.detail->isEmpty();
    case ExpandableRole:
        return step.detail.has_value() || step.undoToken.has_value() || !step.moreUndos.isEmpty();
    case IsErrorRole:
        return step.isError;
    case DurationTextRole:
        return step.duration ? ActivityViewModel::formatDuration(*step.duration) : QString();
    case HasBackupRole:
        return step.undoToken.has_value() || !step.moreUndos.isEmpty();
    case ExpandedRole:
        // value() gives the default state, collapsed and without status, for a step with no entry
        // and adds none to the hash.
        return m_state.value(step.id).expanded;
    case RevertStatusRole:
        return m_state.value(step.id).revertStatus;
    case IsLastRole:
        // Depends on the row count as well as the step, which is why setSteps has to signal this
        // role itself.
        return index.row() == m_items.size() - 1;
    }
    return {};
}

QHash<int, QByteArray> ActivityStepModel::roleNames() const
{
    return {{StepIdRole, "stepId"}, {PhaseRole, "phase"}, {BadgeRole, "badge"}, {SummaryRole, "summary"},
        {DetailRole, "detail"}, {ShowsDetailRole, "showsDetail"}, {ExpandableRole, "expandable"},
        {IsErrorRole, "isError"}, {DurationTextRole, "durationText"}, {HasBackupRole, "hasBackup"},
        {ExpandedRole, "expanded"}, {RevertStatusRole, "revertStatus"}, {IsLastRole, "isLast"}};
}

} // namespace kestrune
