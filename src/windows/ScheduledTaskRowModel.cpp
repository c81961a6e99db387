/*
 * Serves the schedule rows to QML: roleNames() gives the names delegates bind to and data() picks
 * the matching field, so a new role needs an entry in both.
 */
#include "windows/ScheduledTaskRowModel.h"

namespace kestrune {

QVariant ScheduledTaskRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const ScheduledTaskRow &row = m_items.at(index.row());
    switch (role) {
    case TaskIdRole:
        return row.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case NameRole:
        return row.task.name;
    case ScheduleRole:
        return row.task.scheduleDescription();
    case EnabledRole:
        return row.task.enabled;
    case StatusRole:
        return row.status;
    case RunningRole:
        // Derived from the status text, so it depends on the exact word that
        // ScheduledTasksViewModel::refresh() writes.
        return row.status == QLatin1String("running");
    case OutsideActiveHoursRole:
        return row.outsideActiveHours;
    case NextRunAtRole:
        // An absent time becomes an invalid QDateTime, for which nextRunTextAt() gives an empty
        // text.
        return row.task.nextRunAt.value_or(QDateTime());
    case LastRunAtRole:
        return row.task.lastRunAt.value_or(QDateTime());
    case IsLastRole:
        return row.isLast;
    default:
        return {};
    }
}

QHash<int, QByteArray> ScheduledTaskRowModel::roleNames() const
{
    // This map replaces the base class's, so QML has no "display" role here and reads "name"
    // instead. "taskEnabled" stays clear of the `enabled` property that QML items already have.
    return {
        {TaskIdRole, "taskId"},
        {NameRole, "name"},
        {ScheduleRole, "schedule"},
        {EnabledRole, "taskEnabled"},
        {StatusRole, "status"},
        {RunningRole, "running"},
        {OutsideActiveHoursRole, "outsideActiveHours"},
        {NextRunAtRole, "nextRunAt"},
        {LastRunAtRole, "lastRunAt"},
        {IsLastRole, "isLast"},
    };
}

} // namespace kestrune
