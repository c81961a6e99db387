#include "automation/TaskScheduler.h"

#include "automation/ClockBackSchedule.h"
#include "automation/ZoneChangeSchedule.h"
#include "core/DatabaseError.h"
#include "core/DiagnosticLogger.h"
#include "core/KestruneError.h"
#include "persistence/AppDatabase.h"

#include <QTimeZone>

// The times of the scheduled runs: a due task taken for its time before it runs and its run
// stored after it, kept in the process while the database refuses them; the runs the last
// process cut short, made again; and next runs that follow the system's zone and a wall clock
// set back.

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("TaskScheduler");

} // namespace

std::optional<ScheduledTask> TaskScheduler::stillDue(const QUuid &id) const
{
    std::optional<ScheduledTask> task;
    try {
        task = m_store.find(id);
    } catch (...) {
        return std::nullopt; // the next tick reads again
    }
    if (task)
        applyUnsavedRun(*task);
    if (!task || !task->enabled || !task->nextRunAt || *task->nextRunAt > now())
        return std::nullopt;
    return task;
}

void TaskScheduler::applyUnsavedRun(ScheduledTask &task) const
{
    const auto unsaved = m_unsavedRuns.constFind(task.id);
    if (unsaved == m_unsavedRuns.constEnd())
        return;
    task.lastRunAt = unsaved->ranAt;
    task.nextRunAt = unsaved->nextRunAt;
}

void TaskScheduler::storeRun(const ScheduledTask &task, const QDateTime &ranAt, std::optional<QDateTime> nextRunAt)
{
    // Held here first: whether or not the row takes it, this run is not made again for the
    // same due time while the process lives.
    m_unsavedRuns.insert(task.id, UnsavedRun {ranAt, nextRunAt});
    try {
        m_store.recordRun(task.id, ranAt, nextRunAt);
        m_unsavedRuns.remove(task.id);
        if (m_unsavedRuns.isEmpty())
            m_scheduleNoticeSent = false;
        return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        DiagnosticLogger::error(kCategory,
            QStringLiteral("Could not save the schedule of task '%1': %2").arg(task.name, describeException(error)));
        if (m_scheduleNoticeSent)
            return;
        m_scheduleNoticeSent = true;
        postNotification(task.name, unsavedScheduleNotice(task.name, refusalOf(error)));
    }
}

WriteRefusal::Kind TaskScheduler::refusalOf(const std::exception_ptr &error) const
{
    WriteRefusal::Kind kind = WriteRefusal::Kind::Other;
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError &databaseError) {
        kind = WriteRefusal::fromSqliteCode(databaseError.code());
    } catch (...) {
    }
    if (kind == WriteRefusal::Kind::Other)
        kind = WriteRefusal::probe(m_dependencies.database->path());
    return kind;
}

ScheduledTaskStore::Taken TaskScheduler::takeRun(const ScheduledTask &task)
{
    const QDateTime takenAt = now();
    const std::optional<QDateTime> next = ScheduledTask::nextRunDate(takenAt, task.cronExpression);
    // A run this process kept because the row refused it goes into the row with the mark.
    const auto unsaved = m_unsavedRuns.constFind(task.id);
    const std::optional<QDateTime> keptRun
        = unsaved != m_unsavedRuns.constEnd() ? std::optional(unsaved->ranAt) : std::nullopt;
    ScheduledTaskStore::Taken taken;
    try {
        taken = m_store.takeRun(task.id, next, keptRun);
        if (!taken.taken)
            return taken; // deleted or switched off meanwhile
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        DiagnosticLogger::error(kCategory,
            QStringLiteral("Could not mark task '%1' as taken for its time; it does not run now: %2")
                .arg(task.name, describeException(error)));
        if (!m_untakenNoticeSent) {
            m_untakenNoticeSent = true;
            postNotification(task.name, untakenRunNotice(task.name, refusalOf(error)));
        }
        return {};
    }
    m_unsavedRuns.remove(task.id);
    if (m_unsavedRuns.isEmpty())
        m_scheduleNoticeSent = false;
    m_untakenNoticeSent = false;
    return taken;
}

void TaskScheduler::remakeCutShortRuns()
{
    QList<ScheduledTaskStore::CutShort> cutShort;
    try {
        cutShort = m_store.remakeCutShortRuns();
    } catch (...) {
        // Left taken: the next working tick looks again.
        DiagnosticLogger::error(kCategory,
            QStringLiteral("Could not look for scheduled runs cut short by the last quit: ")
                + describeException(std::current_exception()));
        return;
    }
    m_cutShortLooked = true;
    for (const ScheduledTaskStore::CutShort &run : std::as_const(cutShort)) {
        const QString due = run.dueAt.toString(Qt::ISODate);
        if (run.madeAgain) {
            // Due at its own time now: a next run worked out meanwhile no longer stands.
            m_unsavedRuns.remove(run.id);
            DiagnosticLogger::info(kCategory,
                QStringLiteral("Run of '%1' due at %2 was cut short when Kestrune ended; it is made again")
                    .arg(run.name, due));
        } else {
            DiagnosticLogger::warn(kCategory,
                QStringLiteral("Run of '%1' due at %2 was cut short again when Kestrune ended; it is not made again")
                    .arg(run.name, due));
            postNotification(run.name, cutShortAgainNotice(run.name, run.dueAt));
        }
    }
}

void TaskScheduler::retryUnsavedRuns()
{
    for (auto it = m_unsavedRuns.begin(); it != m_unsavedRuns.end();) {
        try {
            m_store.recordRun(it.key(), it->ranAt, it->nextRunAt);
            it = m_unsavedRuns.erase(it);
        } catch (...) {
            return; // the next tick tries again
        }
    }
    m_scheduleNoticeSent = false;
}

QString TaskScheduler::unsavedScheduleNotice(const QString &taskName, WriteRefusal::Kind kind)
{
    return QStringLiteral("%1 ran, but its schedule could not be saved (%2). It will not run again before its next "
                          "time; Kestrune keeps trying to save it.")
        .arg(taskName, WriteRefusal::describe(kind));
}

QString TaskScheduler::untakenRunNotice(const QString &taskName, WriteRefusal::Kind kind)
{
    return QStringLiteral("%1 did not run: Kestrune could not note that it is running (%2), and a run it cannot "
                          "note could be made twice. It runs once the note can be saved.")
        .arg(taskName, WriteRefusal::describe(kind));
}

void TaskScheduler::followZoneChange()
{
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (zone == m_timeZoneId)
        return;
    const bool first = m_timeZoneId.isEmpty();
    const QString zoneText = QString::fromUtf8(zone);
    QList<ScheduledTask> tasks;
    try {
        if (first)
            m_store.adoptZone(zoneText); // rows of an older build: worked out here, as far as is known
    } catch (...) {
    }
    try {
        // At the first look, the rows worked out in another zone (a launch after a move); at a
        // change while running, every task, its kept run included.
        tasks = first ? m_store.workedOutInAnotherZone(zoneText) : m_store.all();
    } catch (...) {
        return; // the next look tries again
    }
    m_timeZoneId = zone;
    const QDateTime current = now();
    for (ScheduledTask task : std::as_const(tasks)) {
        applyUnsavedRun(task);
        const std::optional<QDateTime> next = ZoneChangeSchedule::replacement(task, current);
        if (!next) {
            try {
                m_store.noteZone(task.id, zoneText);
            } catch (...) {
            }
            continue;
        }
        DiagnosticLogger::info(kCategory,
            QStringLiteral("Time zone is now %1: next run of '%2' moved to %3")
                .arg(zoneText, task.name, next->toString(Qt::ISODate)));
        if (const auto unsaved = m_unsavedRuns.find(task.id); unsaved != m_unsavedRuns.end()) {
            unsaved->nextRunAt = next; // stored with the run's own times
            continue;
        }
        try {
            m_store.moveNextRun(task.id, *next);
        } catch (...) {
            if (task.lastRunAt)
                m_unsavedRuns.insert(task.id, UnsavedRun {*task.lastRunAt, next});
        }
    }
}

bool TaskScheduler::followClockBack()
{
    QList<ScheduledTask> tasks;
    try {
        tasks = m_store.all();
    } catch (...) {
        return false; // the next tick looks again
    }
    const QDateTime current = now();
    // How far the clock went back since the last look of this process; a launch knows only what
    // the tasks' runs show.
    const qint64 stepSinceLook = m_lastClockLook && *m_lastClockLook > current ? current.secsTo(*m_lastClockLook) : 0;
    m_lastClockLook = current;
    bool moved = false;
    for (ScheduledTask task : std::as_const(tasks)) {
        applyUnsavedRun(task);
        const qint64 step = qMax(stepSinceLook, ClockBackSchedule::stepShownBy(task, current));
        const std::optional<QDateTime> next = ClockBackSchedule::replacement(task, current, step);
        if (!next)
            continue;
        DiagnosticLogger::info(kCategory,
            QStringLiteral("The clock went back to %1: next run of '%2' moved to %3")
                .arg(current.toString(Qt::ISODate), task.name, next->toString(Qt::ISODate)));
        if (const auto unsaved = m_unsavedRuns.find(task.id); unsaved != m_unsavedRuns.end()) {
            unsaved->nextRunAt = next; // stored with the run's own times
            moved = true;
            continue;
        }
        try {
            m_store.moveNextRun(task.id, *next);
            moved = true;
        } catch (...) {
            // Looked at again at the next tick.
        }
    }
    return moved;
}

} // namespace kestrune
