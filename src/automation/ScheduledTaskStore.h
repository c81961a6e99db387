#pragma once

#include "automation/ScheduledTask.h"

#include <QList>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;

// The rows of `scheduled_tasks`. Each operation is one read or one write of the database and
// passes any DatabaseError to its caller; nothing is logged here. There is no clock inside:
// callers pass the current instant.
class ScheduledTaskStore {
public:
    explicit ScheduledTaskStore(std::shared_ptr<AppDatabase> database);

    // Inserts a new row; an id that is already stored fails with the primary-key error and
    // leaves the stored row as it was.
    void save(const ScheduledTask &task) const;
    // Every task, oldest creation first.
    QList<ScheduledTask> all() const;
    // Enabled tasks whose next run is at or before `now`, the longest overdue first.
    QList<ScheduledTask> due(const QDateTime &now) const;
    // The stored row of `id`, or nothing when no such task is stored.
    std::optional<ScheduledTask> find(const QUuid &id) const;
    // Rewrites every column but the id; a task that is not stored fails with SQLITE_NOTFOUND.
    void update(const ScheduledTask &task) const;
    // Writes only the times of a finished run, so that a change made to the task meanwhile
    // (switched off, say) stays. False when the task is no longer stored.
    bool recordRun(const QUuid &id, const QDateTime &lastRunAt, const std::optional<QDateTime> &nextRunAt) const;
    // Writes only the next run (after a change of time zone).
    void moveNextRun(const QUuid &id, const QDateTime &nextRunAt) const;
    // Deleting an id that is not stored is not an error. Recorded runs keep, unlinked.
    void deleteTask(const QUuid &id) const;
    // On an empty table, stores the disabled heartbeat task due one interval after `now`.
    // A failed count does nothing (the next start tries again); a failed insert throws.
    void ensureHeartbeatTask(const QDateTime &now) const;

    // The statement the scheduler's tick runs, bound to the current instant.
    static const QString &dueStatement();

    std::shared_ptr<AppDatabase> database() const { return m_database; }

private:
    std::shared_ptr<AppDatabase> m_database;
};

} // namespace kestrune
