#pragma once

#include "automation/ScheduledTask.h"
#include "windows/ScheduledTaskRowModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrune {

class TaskScheduler;

// The schedule window's state and actions over the task scheduler: the tasks the agent
// scheduled (never the heartbeat), their counts and states, the active hours, and the delete
// and disable confirmations. It shows what the scheduler last loaded and follows its change
// signals; the only reload it asks for is after a delete. Failures are logged, never shown.
// Main thread.
class ScheduledTasksViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ScheduledTaskRowModel *tasks READ rowModel CONSTANT)
    Q_PROPERTY(int taskCount READ taskCount NOTIFY countsChanged)
    Q_PROPERTY(QString taskCountText READ taskCountText NOTIFY countsChanged)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY countsChanged)
    Q_PROPERTY(QString activeCountText READ activeCountText NOTIFY countsChanged)
    Q_PROPERTY(QString activeHoursText READ activeHoursText NOTIFY activeHoursChanged)
    Q_PROPERTY(QString activeHoursNote READ activeHoursNote NOTIFY activeHoursChanged)
    // The task whose deletion is being confirmed; empty when none (the alert is closed).
    Q_PROPERTY(QString deletingTaskId READ deletingTaskId NOTIFY deletingTaskChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY deletingTaskChanged)
    Q_PROPERTY(bool showDisableConfirm READ showDisableConfirm WRITE setShowDisableConfirm NOTIFY disableConfirmChanged)
    Q_PROPERTY(QString pendingDisableId READ pendingDisableId NOTIFY disableConfirmChanged)
    Q_PROPERTY(QString disableTitle READ disableTitle NOTIFY disableConfirmChanged)

public:
    static constexpr auto logCategory = "ScheduledTasksView";

    // Over TaskScheduler::shared().
    explicit ScheduledTasksViewModel(QObject *parent = nullptr);
    explicit ScheduledTasksViewModel(TaskScheduler *scheduler, QObject *parent = nullptr);

    ScheduledTaskRowModel *rowModel() { return &m_rows; }
    // The scheduler's tasks without those whose expression is exactly the heartbeat's.
    QList<ScheduledTask> visibleTasks() const;
    int taskCount() const { return int(m_rows.items().size()); }
    QString taskCountText() const;
    int activeCount() const;
    QString activeCountText() const;
    QString activeHoursText() const;
    QString activeHoursNote() const;
    QString deletingTaskId() const;
    std::optional<ScheduledTask> deletingTask() const { return m_deletingTask; }
    QString deleteMessage() const;
    bool showDisableConfirm() const { return m_showDisableConfirm; }
    void setShowDisableConfirm(bool show);
    QString pendingDisableId() const;
    std::optional<ScheduledTask> taskPendingDisable() const { return m_taskPendingDisable; }
    QString disableTitle() const;

    // The trash button: opens the delete alert for the listed task with this id.
    Q_INVOKABLE void requestDelete(const QString &taskId);
    // "Delete": removes the task from the store and reloads; the alert closes in every case.
    Q_INVOKABLE void deleteTask();
    // "Disable Instead": disables an enabled task and keeps it; the alert closes.
    Q_INVOKABLE void disableInstead();
    // "Cancel", or the alert dismissed.
    Q_INVOKABLE void clearDeletingTask();
    // The row's switch: on enables at once; off only asks for the confirmation.
    Q_INVOKABLE void setTaskEnabled(const QString &taskId, bool on);
    // "Disable" of the confirmation.
    Q_INVOKABLE void confirmDisable();
    // "Cancel" of the confirmation.
    Q_INVOKABLE void cancelDisable();

    // 0 → "12:00 AM", 13 → "1:00 PM"; any integer, taken modulo 24.
    static QString formatHour(qint64 hour);
    // "Tasks run from <start> up to <end>" for the stored settings, read now.
    static QString activeHoursNoteText();
    // Whether the hour of `nextRunAt` falls outside the stored active hours, by the
    // scheduler's own test; false without a next run.
    static bool isOutsideActiveHours(const std::optional<QDateTime> &nextRunAt);

    // The run line's labels at `now`. "Next: in 4 min"; a next run already past is due at the next
    // tick inside the active hours, so it says when that is rather than how long ago it was. A last
    // run later than now (the clock went back since) reads as just now. Empty without a time.
    Q_INVOKABLE QString nextRunText(const QDateTime &nextRunAt, const QDateTime &now) const;
    Q_INVOKABLE QString lastRunText(const QDateTime &lastRunAt, const QDateTime &now) const;
    static QString nextRunTextAt(const QDateTime &nextRunAt, const QDateTime &now);
    static QString lastRunTextAt(const QDateTime &lastRunAt, const QDateTime &now);

Q_SIGNALS:
    void countsChanged();
    void activeHoursChanged();
    void deletingTaskChanged();
    void disableConfirmChanged();

private:
    void refresh();
    std::optional<ScheduledTask> listedTask(const QString &taskId) const;
    void toggle(const ScheduledTask &task, const QString &failurePrefix);

    QPointer<TaskScheduler> m_scheduler;
    ScheduledTaskRowModel m_rows;
    std::optional<ScheduledTask> m_deletingTask;
    std::optional<ScheduledTask> m_taskPendingDisable;
    bool m_showDisableConfirm = false;
};

} // namespace kestrune
