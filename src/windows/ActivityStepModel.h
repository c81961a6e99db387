#pragma once

#include "persistence/TaskStep.h"
#include "windows/IdListModel.h"

#include <QHash>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The steps of the selected run, with each row's own state (expanded, the outcome of a
// revert) kept by step id: a reload of the same steps leaves it as it was, a step no longer
// listed drops it, and another run starts every row afresh.
class ActivityStepModel : public IdListModel<TaskStep> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ActivityViewModel")

public:
    enum Role {
        StepIdRole = Qt::UserRole + 1,
        PhaseRole,
        BadgeRole,
        SummaryRole,
        DetailRole,
        ShowsDetailRole,
        ExpandableRole,
        IsErrorRole,
        DurationTextRole,
        HasBackupRole,
        ExpandedRole,
        RevertStatusRole,
        IsLastRole,
    };

    using IdListModel::IdListModel;

    // `runId` tells a reload of the same run from the steps of another one.
    void setSteps(const QUuid &runId, const QList<TaskStep> &steps);
    void clear() { setSteps(QUuid(), {}); }
    std::optional<TaskStep> step(const QUuid &id) const;

    Q_INVOKABLE void toggleExpanded(const QString &stepId);
    void setRevertStatus(const QUuid &stepId, const QString &status);
    bool isExpanded(const QUuid &stepId) const { return m_state.value(stepId).expanded; }
    QString revertStatus(const QUuid &stepId) const { return m_state.value(stepId).revertStatus; }

    static QString badgeText(StepPhase phase);
    // A step's line as shown and said: a file write's result without the note of its backup,
    // which the model reads and which its cut at 80 characters leaves a raw piece of.
    static QString shownSummary(const TaskStep &step);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct RowState {
        bool expanded = false;
        QString revertStatus;
    };
    void changed(const QUuid &stepId);

    QUuid m_runId;
    QHash<QUuid, RowState> m_state;
};

} // namespace kestrune
