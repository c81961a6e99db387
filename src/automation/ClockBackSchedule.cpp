#include "automation/ClockBackSchedule.h"

namespace kestrune {

qint64 ClockBackSchedule::stepShownBy(const ScheduledTask &task, const QDateTime &now)
{
    const QDateTime since = task.lastRunAt.value_or(task.createdAt);
    if (!since.isValid() || !now.isValid() || since <= now)
        return 0;
    return now.secsTo(since);
}

std::optional<QDateTime> ClockBackSchedule::replacement(
    const ScheduledTask &task, const QDateTime &now, qint64 stepSeconds)
{
    // Only a task whose last run (or creation) lies ahead was worked out before the step.
    if (!task.nextRunAt || stepShownBy(task, now) <= 0)
        return std::nullopt;
    if (stepSeconds < smallStepSeconds && !ScheduledTask::keepsItsPace(task.cronExpression))
        return std::nullopt;
    const std::optional<QDateTime> next = ScheduledTask::nextRunDate(now, task.cronExpression);
    if (!next || *next >= *task.nextRunAt)
        return std::nullopt;
    return next;
}

} // namespace kestrune
