/*
 * Lists the scheduler's tasks except heartbeats, words their times for the window and passes the
 * user's switches and deletions on. The scheduler's signals and changes of the active hours lead
 * to refresh(), which builds every row anew and lets the row model work out the differences.
 * Actions look a task up among the listed rows and never edit a row themselves; the list changes
 * when refresh() next runs. Deleting and disabling keep a copy of the task while they wait for
 * confirmation, whereas enabling goes straight through. Without a scheduler the list is empty.
 */
#include "windows/ScheduledTasksViewModel.h"

#include "app/RelativeTime.h"
#include "automation/TaskScheduler.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

namespace kestrune {

namespace {

QString idText(const QUuid &id)
{
    // The same form as the row model's taskId role, so QML can compare the two as plain strings.
    return id.toString(QUuid::WithoutBraces);
}

void logFailure(const QString &prefix, const std::exception &error)
{
    DiagnosticLogger::error(
        QLatin1String(ScheduledTasksViewModel::logCategory), prefix + QString::fromUtf8(error.what()));
}

} // namespace

ScheduledTasksViewModel::ScheduledTasksViewModel(QObject *parent)
    : ScheduledTasksViewModel(TaskScheduler::shared(), parent)
{
}

ScheduledTasksViewModel::ScheduledTasksViewModel(TaskScheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_rows(this)
{
    if (m_scheduler) {
        connect(m_scheduler, &TaskScheduler::tasksChanged, this, &ScheduledTasksViewModel::refresh);
        connect(m_scheduler, &TaskScheduler::runningTaskIdsChanged, this, &ScheduledTasksViewModel::refresh);
        connect(m_scheduler, &TaskScheduler::failedTaskIdsChanged, this, &ScheduledTasksViewModel::refresh);
    }
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        // The signal comes for any setting, but only these two alter the rows' outsideActiveHours
        // and the active hours texts.
        if (key != SettingsKeys::activeHoursStart && key != SettingsKeys::activeHoursEnd)
            return;
        refresh();
        Q_EMIT activeHoursChanged();
    });
    // The signals report later changes only, so the first fill is done here.
    refresh();
}

QList<ScheduledTask> ScheduledTasksViewModel::visibleTasks() const
{
    QList<ScheduledTask> visible;
    if (!m_scheduler)
        return visible;
    for (const ScheduledTask &task : m_scheduler->tasks()) {
        if (!task.isHeartbeat())
            visible.append(task);
    }
    return visible;
}

void ScheduledTasksViewModel::refresh()
{
    const QList<ScheduledTask> visible = visibleTasks();
    QList<ScheduledTaskRow> rows;
    rows.reserve(visible.size());
    // m_scheduler needs no check in this loop: without a scheduler visibleTasks() is empty and the
    // body never runs.
    for (const ScheduledTask &task : visible) {
        ScheduledTaskRow row;
        row.id = task.id;
        row.task = task;
        // The first that applies: a run in progress, then a failed last run, then the switch.
        if (m_scheduler->runningTaskIds().contains(task.id))
            row.status = QStringLiteral("running");
        else if (m_scheduler->failedTaskIds().contains(task.id))
            row.status = QStringLiteral("failed");
        else
            row.status = task.enabled ? QStringLiteral("enabled") : QStringLiteral("paused");
        row.outsideActiveHours = isOutsideActiveHours(task.nextRunAt);
        // When a task is added at the end, the former last row loses this flag, compares unequal
        // and is reported as changed, so its delegate updates too.
        row.isLast = task.id == visible.last().id;
        rows.append(row);
    }
    // Both counts are taken before setRows(), because activeCount() reads the rows being replaced.
    // If one task is switched on and another off in the same refresh, the totals match and no
    // signal is sent.
    const int before = taskCount();
    const int activeBefore = activeCount();
    m_rows.setRows(rows);
    if (before != taskCount() || activeBefore != activeCount())
        Q_EMIT countsChanged();
}

QString ScheduledTasksViewModel::taskCountText() const
{
    const int n = taskCount();
    return n == 1 ? QStringLiteral("1 task") : QStringLiteral("%1 tasks").arg(n);
}

int ScheduledTasksViewModel::activeCount() const
{
    int active = 0;
    for (const ScheduledTaskRow &row : m_rows.items())
        active += row.task.enabled ? 1 : 0;
    return active;
}

QString ScheduledTasksViewModel::activeCountText() const
{
    return QStringLiteral("%1 active").arg(activeCount());
}

QString ScheduledTasksViewModel::activeHoursText() const
{
    const TaskScheduler::ActiveHours hours = TaskScheduler::storedActiveHours();
    return QStringLiteral("Active %1\u2013%2").arg(formatHour(hours.start), formatHour(hours.end));
}

QString ScheduledTasksViewModel::activeHoursNote() const
{
    return activeHoursNoteText();
}

QString ScheduledTasksViewModel::activeHoursNoteText()
{
    const TaskScheduler::ActiveHours hours = TaskScheduler::storedActiveHours();
    return QStringLiteral("Tasks run from %1 up to %2").arg(formatHour(hours.start), formatHour(hours.end));
}

QString ScheduledTasksViewModel::formatHour(qint64 hour)
{
    // Brings any number into 0 to 23, negative ones included, as % keeps the sign in C++: -1 gives
    // (-1 + 24) % 24 = 23, shown as 11:00 PM, and 24 gives 0, shown as 12:00 AM.
    const qint64 h24 = ((hour % 24) + 24) % 24;
    // Midnight is shown as 12 and hours from 13 on lose 12, so 13 becomes 1:00 PM, while noon
    // stays 12 and gets PM.
    const qint64 shown = h24 == 0 ? 12 : (h24 >= 13 ? h24 - 12 : h24);
    return QStringLiteral("%1:00 %2").arg(shown).arg(h24 < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

bool ScheduledTasksViewModel::isOutsideActiveHours(const std::optional<QDateTime> &nextRunAt)
{
    // A task with no next run is not marked as outside the active hours.
    if (!nextRunAt || !nextRunAt->isValid())
        return false;
    // Active hours are compared with the local hour, so a time kept in another zone is converted
    // first.
    return !TaskScheduler::isHourWithinActiveHours(nextRunAt->toLocalTime().time().hour());
}

QString ScheduledTasksViewModel::nextRunText(const QDateTime &nextRunAt, const QDateTime &now) const
{
    return nextRunTextAt(nextRunAt, now);
}

QString ScheduledTasksViewModel::lastRunText(const QDateTime &lastRunAt, const QDateTime &now) const
{
    return lastRunTextAt(lastRunAt, now);
}

QString ScheduledTasksViewModel::nextRunTextAt(const QDateTime &nextRunAt, const QDateTime &now)
{
    if (!nextRunAt.isValid())
        return {};
    // From here on the run is overdue, and what counts is whether the present hour, not the
    // planned one, is active. With hours from 8 to 22, a run due at 3:00 and looked at when it is
    // 5:00 reads "Next: when active hours begin at 8:00 AM"; at 9:00 it reads "Next: due now".
    if (nextRunAt > now)
        return QStringLiteral("Next: ") + RelativeTime::text(nextRunAt, now);
    if (TaskScheduler::isHourWithinActiveHours(now.toLocalTime().time().hour()))
        return QStringLiteral("Next: due now");
    const TaskScheduler::ActiveHours hours = TaskScheduler::storedActiveHours();
    // With equal start and end there is no hour at which the window opens, so none may be named.
    if (hours.start == hours.end)
        return QStringLiteral("Next: none \u2014 active hours are empty");
    return QStringLiteral("Next: when active hours begin at %1").arg(formatHour(hours.start));
}

QString ScheduledTasksViewModel::lastRunTextAt(const QDateTime &lastRunAt, const QDateTime &now)
{
    if (!lastRunAt.isValid())
        return {};
    // A last run later than `now`, as after the clock was set back, is treated as having happened
    // just now, so it is never worded as a future time.
    return QStringLiteral("Last: ") + RelativeTime::text(std::min(lastRunAt, now), now);
}

std::optional<ScheduledTask> ScheduledTasksViewModel::listedTask(const QString &taskId) const
{
    // Text that is not a valid id parses to the null QUuid, so the search normally ends with no
    // task.
    const QUuid id(taskId);
    for (const ScheduledTaskRow &row : m_rows.items()) {
        if (row.id == id)
            return row.task;
    }
    return std::nullopt;
}

QString ScheduledTasksViewModel::deletingTaskId() const
{
    return m_deletingTask ? idText(m_deletingTask->id) : QString();
}

QString ScheduledTasksViewModel::deleteMessage() const
{
    return m_deletingTask ? QStringLiteral("\"%1\" will be permanently removed.").arg(m_deletingTask->name) : QString();
}

QString ScheduledTasksViewModel::pendingDisableId() const
{
    return m_taskPendingDisable ? idText(m_taskPendingDisable->id) : QString();
}

QString ScheduledTasksViewModel::disableTitle() const
{
    return m_taskPendingDisable ? QStringLiteral("Disable %1?").arg(m_taskPendingDisable->name)
                                : QStringLiteral("Disable task?");
}

void ScheduledTasksViewModel::setShowDisableConfirm(bool show)
{
    // Only the flag changes here. m_taskPendingDisable is kept, so confirmDisable() still finds
    // its task if the dialog was hidden first.
    if (m_showDisableConfirm == show)
        return;
    m_showDisableConfirm = show;
    Q_EMIT disableConfirmChanged();
}

void ScheduledTasksViewModel::requestDelete(const QString &taskId)
{
    // An id that is no longer listed empties m_deletingTask, which also withdraws an earlier
    // request.
    m_deletingTask = listedTask(taskId);
    Q_EMIT deletingTaskChanged();
}

void ScheduledTasksViewModel::clearDeletingTask()
{
    if (!m_deletingTask)
        return;
    m_deletingTask.reset();
    Q_EMIT deletingTaskChanged();
}

void ScheduledTasksViewModel::deleteTask()
{
    if (m_deletingTask && m_scheduler) {
        const QUuid id = m_deletingTask->id;
        try {
            // The deletion goes to the store directly, so the scheduler has to reload afterwards.
            // If the store throws, the reload is skipped, the failure is logged and the
            // confirmation still closes.
            m_scheduler->store().deleteTask(id);
            m_scheduler->reload();
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("deleteTask failed: "), error);
        }
    }
    clearDeletingTask();
}

void ScheduledTasksViewModel::disableInstead()
{
    // toggle() cannot say which state is wanted, so a task that was already paused when the
    // deletion was requested is left alone.
    if (m_deletingTask && m_deletingTask->enabled)
        toggle(*m_deletingTask, QStringLiteral("toggleTask (disable instead) failed: "));
    clearDeletingTask();
}

void ScheduledTasksViewModel::setTaskEnabled(const QString &taskId, bool on)
{
    const std::optional<ScheduledTask> task = listedTask(taskId);
    // A switch that already shows the stored state asks for nothing (a stale second click).
    if (!task || task->enabled == on)
        return;
    if (on) {
        toggle(*task, QStringLiteral("toggleTask failed: "));
        return;
    }
    // Switching off waits for confirmDisable(). The copy keeps the name for the title and the id
    // for the toggle even if the row leaves the list meanwhile.
    m_taskPendingDisable = task;
    m_showDisableConfirm = true;
    Q_EMIT disableConfirmChanged();
}

void ScheduledTasksViewModel::confirmDisable()
{
    if (m_taskPendingDisable)
        toggle(*m_taskPendingDisable, QStringLiteral("toggleTask (disable confirm) failed: "));
    // The task and the flag are cleared together before the one signal, so a listener never sees
    // the dialog closed with its task still pending.
    m_taskPendingDisable.reset();
    m_showDisableConfirm = false;
    Q_EMIT disableConfirmChanged();
}

void ScheduledTasksViewModel::cancelDisable()
{
    m_taskPendingDisable.reset();
    m_showDisableConfirm = false;
    Q_EMIT disableConfirmChanged();
}

void ScheduledTasksViewModel::toggle(const ScheduledTask &task, const QString &failurePrefix)
{
    if (!m_scheduler)
        return;
    try {
        // Only the id is passed, not a target state, which is why setTaskEnabled() and
        // disableInstead() look at the task's `enabled` first. A failure ends in the log, and the
        // caller goes on to clear its confirmation.
        m_scheduler->toggleTask(task.id);
    } catch (const std::exception &error) {
        logFailure(failurePrefix, error);
    }
}

} // namespace kestrune
