/*
 * Serves the rows of the activity list to QML by role and translates between row numbers and run
 * ids in text form.
 */
#include "windows/ActivityRunModel.h"

namespace kestrune {

QVariant ActivityRunModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const TaskRun &run = m_items[index.row()].run;
    switch (role) {
    case Qt::DisplayRole:
    case LabelRole:
        return run.label;
    case RunIdRole:
        return run.id.toString(QUuid::WithoutBraces);
    case StatusRole:
        return runStatusText(run.status);
    case StartedAtRole:
        return run.startedAt;
    case StepCountRole:
        return run.stepCount;
    case UnsavedStepCountRole:
        return run.unsavedStepCount;
    // The section text belongs to the row, not to the run.
    case DayLabelRole:
        return m_items[index.row()].dayLabel;
    }
    return {};
}

// QML delegates reach values by these names, so a role added to data() needs an entry here too.
QHash<int, QByteArray> ActivityRunModel::roleNames() const
{
    return {{RunIdRole, "runId"}, {LabelRole, "label"}, {StatusRole, "status"}, {StartedAtRole, "startedAt"},
        {StepCountRole, "stepCount"}, {UnsavedStepCountRole, "unsavedStepCount"}, {DayLabelRole, "dayLabel"}};
}

QString ActivityRunModel::runIdAt(int row) const
{
    if (row < 0 || row >= m_items.size())
        return QString();
    return m_items[row].id.toString(QUuid::WithoutBraces);
}

int ActivityRunModel::rowOf(const QString &runId) const
{
    // fromString() accepts ids without braces, the form that runIdAt() and RunIdRole give out.
    return indexOf(QUuid::fromString(runId));
}

} // namespace kestrune
