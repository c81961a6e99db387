#pragma once

#include "automation/ScheduledTask.h"

#include <QList>
#include <QString>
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
    // (switched off, say) stays; the run is no longer taken. False when the task is no longer
    // stored.
    bool recordRun(const QUuid &id, const QDateTime &lastRunAt, const std::optional<QDateTime> &nextRunAt) const;
    // Writes only the next run (after a change of time zone).
    void moveNextRun(const QUuid &id, const QDateTime &nextRunAt) const;

    struct Taken {
        bool taken = false; // false when the task is no longer stored or no longer enabled
        // The due time of a run cut short by Kestrune's end that this one makes again.
        std::optional<QDateTime> remakes;
    };
    // Marks a due task as taken for its due time before it runs: its next run moves on, the
    // due time is kept as taken until recordRun() (and a run kept in the process meanwhile is
    // stored with it).
    Taken takeRun(const QUuid &id, const std::optional<QDateTime> &nextRunAt,
        const std::optional<QDateTime> &lastRunAt = std::nullopt) const;

    // A run taken and never recorded, found at a launch: the process that took it ended first.
    struct CutShort {
        QUuid id;
        QString name;
        QDateTime dueAt;
        bool madeAgain = false; // due again at once; false when it was itself a run made again
    };
    // Makes every run cut short due again at its due time, once: a run made again that is cut
    // short too is let go, and the task keeps its next run. Only for the launch, before any run
    // is taken.
    QList<CutShort> remakeCutShortRuns() const;

    // Every write of a next run stores the time zone it was worked out in (the system's, as its
    // IANA id) beside it, so that a launch in another zone can work it out again.
    static QString currentZone();
    // The tasks whose next run was worked out in a zone other than `zone`.
    QList<ScheduledTask> workedOutInAnotherZone(const QString &zone) const;
    // Notes that the next run of `id` holds in `zone` as it stands.
    void noteZone(const QUuid &id, const QString &zone) const;
    // Rows stored before zones were noted: taken as worked out in `zone`.
    void adoptZone(const QString &zone) const;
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
