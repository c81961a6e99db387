#pragma once

#include "automation/ScheduledTask.h"
#include "windows/IdListModel.h"

#include <QtQml/qqmlregistration.h>

namespace kestrune {

// One row of the schedule window: a task as stored, with what the window derives for it.
struct ScheduledTaskRow {
    QUuid id;
    ScheduledTask task;
    QString status; // "running", "failed", "paused" or "enabled"
    bool outsideActiveHours = false;
    bool isLast = false;

    bool operator==(const ScheduledTaskRow &) const = default;
};

// The tasks the schedule window lists, in the scheduler's order, brought up to date by id.
class ScheduledTaskRowModel : public IdListModel<ScheduledTaskRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ScheduledTasksViewModel")

public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1,
        NameRole,
        ScheduleRole,
        EnabledRole,
        StatusRole,
        RunningRole,
        OutsideActiveHoursRole,
        NextRunAtRole, // an invalid date when there is none
        LastRunAtRole,
        IsLastRole,
    };

    using IdListModel::IdListModel;

    void setRows(const QList<ScheduledTaskRow> &rows) { sync(rows); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace kestrune
