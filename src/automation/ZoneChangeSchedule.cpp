#include "automation/ZoneChangeSchedule.h"

namespace kestrune {

namespace {

// Occurrences walked from the last run towards the stored time; a schedule denser than this
// is a minute or so apart, where the choice hardly matters.
constexpr int kMaximumSteps = 1000;

// Zones lie less than 27 hours apart: the occurrence that stands for a stored time is found
// within this much before it.
constexpr qint64 kZoneSpreadSeconds = 2 * 86400;

// Where the occurrences that may replace the stored one begin: after the last run, or for a task
// that never ran after its creation, since its first time may have passed in the new zone too and
// is owed then. A clock before either counts from now.
QDateTime servedUntil(const ScheduledTask &task, const QDateTime &now)
{
    if (task.lastRunAt)
        return *task.lastRunAt < now ? *task.lastRunAt : now;
    if (!task.createdAt.isValid() || task.createdAt >= now)
        return now;
    return std::max(task.createdAt, task.nextRunAt->addSecs(-kZoneSpreadSeconds));
}

} // namespace

std::optional<QDateTime> ZoneChangeSchedule::replacement(const ScheduledTask &task, const QDateTime &now)
{
    // A stored time already past is worked out again too: worked out in the zone left behind, it
    // came due at the wrong hour (a launch after a move), and its right one may be later today.
    if (!task.nextRunAt || task.cronExpression == QLatin1String(ScheduledTask::heartbeatExpression))
        return std::nullopt;
    const QDateTime stored = *task.nextRunAt;
    const QDateTime from = servedUntil(task, now);
    std::optional<QDateTime> before;
    std::optional<QDateTime> after = ScheduledTask::nextRunDate(from, task.cronExpression);
    for (int step = 0; after && *after < stored && step < kMaximumSteps; ++step) {
        before = after;
        after = ScheduledTask::nextRunDate(*after, task.cronExpression);
    }
    std::optional<QDateTime> chosen = after;
    if (before && (!after || before->secsTo(stored) < stored.secsTo(*after)))
        chosen = before;
    if (!chosen || *chosen == stored)
        return std::nullopt;
    return chosen;
}

} // namespace kestrune
