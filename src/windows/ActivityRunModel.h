#pragma once

#include "persistence/TaskRun.h"
#include "windows/IdListModel.h"

#include <QtQml/qqmlregistration.h>

namespace kestrune {

// One row of the activity list: a run and the day section it stands in.
struct ActivityRunRow {
    QUuid id;
    TaskRun run;
    QString dayLabel;

    bool operator==(const ActivityRunRow &) const = default;
};

// The runs the activity sidebar shows, filtered and in section order; `dayLabel` is the
// section of each row.
class ActivityRunModel : public IdListModel<ActivityRunRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ActivityViewModel")

public:
    enum Role {
        RunIdRole = Qt::UserRole + 1,
        LabelRole,
        StatusRole,
        StartedAtRole,
        StepCountRole,
        DayLabelRole,
        UnsavedStepCountRole
    };

    using IdListModel::IdListModel;

    void setRows(const QList<ActivityRunRow> &rows) { sync(rows); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE QString runIdAt(int row) const;
    Q_INVOKABLE int rowOf(const QString &runId) const;
};

} // namespace kestrune
