/*
 * Keeps tasks in the `scheduled_tasks` table and follows their runs through three columns that
 * ScheduledTask does not carry. takeRun() moves the next run on and keeps the old due time in
 * `takenRunAt`, and recordRun() clears it once the run is over. A value still there at launch
 * marks a run that was cut short; remakeCutShortRuns() makes it due again once and notes that in
 * `remakeOf`. Next runs passed in by callers are stored with the current zone in `nextRunZone`, so
 * that a launch elsewhere can find them.
 */
#include "automation/ScheduledTaskStore.h"

#include "core/DatabaseError.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"

#include <QTimeZone>

#include <sqlite3.h>

namespace kestrune {

namespace {

// A row that decodeRow() rejects throws out of the loop, so one bad row fails the whole read and
// the caller gets no partial list.
QList<ScheduledTask> readTasks(SqliteStatement &statement)
{
    QList<ScheduledTask> tasks;
    while (statement.step())
        tasks.append(ScheduledTask::decodeRow(statement.namedRow()));
    return tasks;
}

// Every write of a next run notes the zone it was worked out in beside it.
const QString &insertSql()
{
    static const QString sql = [] {
        // The zone column comes after the task's own eight, so whoever binds this statement
        // appends the zone as the ninth value.
        const QStringList columns = ScheduledTask::columns() + QStringList {QStringLiteral("nextRunZone")};
        return QStringLiteral("INSERT INTO scheduled_tasks (%1) VALUES (%2)")
            .arg(columns.join(QStringLiteral(", ")), QStringList(columns.size(), QStringLiteral("?")).join(u','));
    }();
    return sql;
}

const QString &updateSql()
{
    static const QString sql = [] {
        QStringList assignments;
        // mid(1) leaves out `id`, which is the key and not rewritten. The placeholders are
        // therefore the seven other task columns, then the zone, then the id for the WHERE clause.
        for (const QString &column : ScheduledTask::columns().mid(1) + QStringList {QStringLiteral("nextRunZone")})
            assignments.append(column + QStringLiteral(" = ?"));
        return QStringLiteral("UPDATE scheduled_tasks SET %1 WHERE id = ?").arg(assignments.join(QStringLiteral(", ")));
    }();
    return sql;
}

} // namespace

ScheduledTaskStore::ScheduledTaskStore(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

const QString &ScheduledTaskStore::dueStatement()
{
    // The instant is bound as dateText() text, so `<=` and the ordering rely on that form sorting
    // in time order. A disabled task may well have a next run; `enabled = 1` is what keeps it from
    // coming due.
    static const QString sql = QStringLiteral("SELECT * FROM scheduled_tasks\n"
                                              "WHERE enabled = 1 AND nextRunAt IS NOT NULL AND nextRunAt <= ?\n"
                                              "ORDER BY nextRunAt ASC");
    return sql;
}

QString ScheduledTaskStore::currentZone()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

void ScheduledTaskStore::save(const ScheduledTask &task) const
{
    // The zone goes last to match the column that insertSql() adds at the end.
    const QVariantList values = task.encodeRow() + QVariantList {currentZone()};
    m_database->write([&](SqliteConnection &db) { db.prepare(insertSql()).bindAll(values).execute(); });
}

QList<ScheduledTask> ScheduledTaskStore::all() const
{
    return m_database->read([](SqliteConnection &db) {
        SqliteStatement statement = db.prepare(QStringLiteral("SELECT * FROM scheduled_tasks ORDER BY createdAt ASC"));
        return readTasks(statement);
    });
}

QList<ScheduledTask> ScheduledTaskStore::due(const QDateTime &now) const
{
    const QString nowText = StoredValues::dateText(now);
    return m_database->read([&](SqliteConnection &db) {
        SqliteStatement statement = db.prepare(dueStatement());
        statement.bind(1, nowText);
        return readTasks(statement);
    });
}

std::optional<ScheduledTask> ScheduledTaskStore::find(const QUuid &id) const
{
    const QString idText = StoredValues::uuidText(id);
    const QList<ScheduledTask> found = m_database->read([&](SqliteConnection &db) {
        SqliteStatement statement = db.prepare(QStringLiteral("SELECT * FROM scheduled_tasks WHERE id = ?"));
        statement.bind(1, idText);
        return readTasks(statement);
    });
    // `id` is the primary key, so the list holds one row at most.
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// `takenRunAt` and `remakeOf` are not among the columns written, so editing a task while its run
// is going on leaves that run marked as taken.
void ScheduledTaskStore::update(const ScheduledTask &task) const
{
    QVariantList values = task.encodeRow();
    // The zone has to be appended before the id is moved: id, name, …, createdAt, zone becomes
    // name, …, createdAt, zone, id, the order of updateSql().
    values.append(currentZone());
    values.append(values.takeFirst()); // the id goes to the WHERE clause
    m_database->write([&](SqliteConnection &db) {
        db.prepare(updateSql()).bindAll(values).execute();
        // SQLite counts a matched row as changed even when its values stay the same, so 0 means
        // that the id is not stored.
        if (db.changes() == 0) {
            throw DatabaseError(SQLITE_NOTFOUND,
                QStringLiteral("Key not found in table scheduled_tasks: id = ") + StoredValues::uuidText(task.id));
        }
    });
}

bool ScheduledTaskStore::recordRun(
    const QUuid &id, const QDateTime &lastRunAt, const std::optional<QDateTime> &nextRunAt) const
{
    const QVariant next = nextRunAt ? QVariant(StoredValues::dateText(*nextRunAt)) : QVariant();
    bool stored = false;
    // Clearing `takenRunAt` and `remakeOf` together with writing the times ends the run in one
    // step; if they stayed, the next launch would take the finished run for one cut short. Without
    // a next run the column becomes NULL and due() passes the task over.
    m_database->write([&](SqliteConnection &db) {
        db.prepare(QStringLiteral("UPDATE scheduled_tasks SET lastRunAt = ?, nextRunAt = ?, nextRunZone = ?, "
                                  "takenRunAt = NULL, remakeOf = NULL WHERE id = ?"))
            .bind(1, StoredValues::dateText(lastRunAt))
            .bind(2, next)
            .bind(3, currentZone())
            .bind(4, StoredValues::uuidText(id))
            .execute();
        stored = db.changes() != 0;
    });
    return stored;
}

// Touches neither the last run nor the taken state. An id that is no longer stored changes nothing
// and raises no error.
void ScheduledTaskStore::moveNextRun(const QUuid &id, const QDateTime &nextRunAt) const
{
    m_database->write([&](SqliteConnection &db) {
        db.prepare(QStringLiteral("UPDATE scheduled_tasks SET nextRunAt = ?, nextRunZone = ? WHERE id = ?"))
            .bind(1, StoredValues::dateText(nextRunAt))
            .bind(2, currentZone())
            .bind(3, StoredValues::uuidText(id))
            .execute();
    });
}

ScheduledTaskStore::Taken ScheduledTaskStore::takeRun(
    const QUuid &id, const std::optional<QDateTime> &nextRunAt, const std::optional<QDateTime> &lastRunAt) const
{
    const QVariant next = nextRunAt ? QVariant(StoredValues::dateText(*nextRunAt)) : QVariant();
    const QVariant last = lastRunAt ? QVariant(StoredValues::dateText(*lastRunAt)) : QVariant();
    const QString idText = StoredValues::uuidText(id);
    Taken result;
    // The right-hand sides of an SQL UPDATE see the row as it was, so `takenRunAt` gets the old
    // due time although `nextRunAt` is assigned in the same statement. A task due today at 9:00
    // with tomorrow 9:00 passed in ends with today in `takenRunAt` and tomorrow in `nextRunAt`.
    // Without `lastRunAt`, the stored last run and `remakeOf` stay; with it, the CASE has no ELSE
    // and clears `remakeOf`.
    m_database->write([&](SqliteConnection &db) {
        // A run kept in the process has ended: whatever it made again is done with.
        db.prepare(QStringLiteral("UPDATE scheduled_tasks SET takenRunAt = nextRunAt, nextRunAt = ?1, "
                                  "nextRunZone = ?2, lastRunAt = COALESCE(?3, lastRunAt), "
                                  "remakeOf = CASE WHEN ?3 IS NULL THEN remakeOf END WHERE id = ?4 AND enabled = 1"))
            .bind(1, next)
            .bind(2, currentZone())
            .bind(3, last)
            .bind(4, idText)
            .execute();
        result.taken = db.changes() != 0;
        // Deleted or switched off since it was found due: the row is unchanged, and the caller
        // learns from `taken` not to run it.
        if (!result.taken)
            return;
        // Read inside the same write, after the UPDATE, so it is what this take left behind: the
        // due time of an earlier run cut short, or NULL when nothing is being made again.
        SqliteStatement remade = db.prepare(QStringLiteral("SELECT remakeOf FROM scheduled_tasks WHERE id = ?"));
        remade.bind(1, idText);
        if (remade.step() && !remade.isNull(0))
            result.remakes = StoredValues::parseDate(remade.text(0));
    });
    return result;
}

// Suppose a run due at 9:00 is cut short. The first launch after it sets both `nextRunAt` and
// `remakeOf` to 9:00, and the next takeRun() copies 9:00 to `takenRunAt` while `remakeOf` stays.
// If that run is cut short too, `remakeOf` is already set, so the next launch only clears the
// marks.
QList<ScheduledTaskStore::CutShort> ScheduledTaskStore::remakeCutShortRuns() const
{
    QList<CutShort> found;
    m_database->write([&](SqliteConnection &db) {
        // The list has to be read before the updates below, which clear the very columns it is
        // built from.
        SqliteStatement statement = db.prepare(QStringLiteral(
            "SELECT id, name, takenRunAt, remakeOf IS NOT NULL FROM scheduled_tasks WHERE takenRunAt IS NOT NULL"));
        while (statement.step()) {
            const std::optional<QDateTime> dueAt = StoredValues::parseDate(statement.text(2));
            // An unreadable id or time is reported as a null id or an invalid date, so one damaged
            // row does not stop the others from being made due again. Column 3 is 0 when
            // `remakeOf` was NULL, that is, on a first interruption.
            found.append({StoredValues::parseUuid(statement.text(0)).value_or(QUuid()), statement.text(1),
                dueAt.value_or(QDateTime()), statement.int64(3) == 0});
        }
        // Due again at the time it was taken for, and marked as made again; a run made again
        // that was cut short as well keeps the next run it was given.
        db.execute(QStringLiteral("UPDATE scheduled_tasks SET nextRunAt = takenRunAt, remakeOf = takenRunAt, "
                                  "takenRunAt = NULL WHERE takenRunAt IS NOT NULL AND remakeOf IS NULL"));
        // Must run second. The statement above has emptied `takenRunAt` in the rows it made due
        // again, so only runs already made again once are left; in the reverse order this one
        // would clear every mark and nothing would be made again.
        db.execute(QStringLiteral(
            "UPDATE scheduled_tasks SET takenRunAt = NULL, remakeOf = NULL WHERE takenRunAt IS NOT NULL"));
    });
    return found;
}

// Rows without a noted zone are not returned; they take part only after adoptZone() has given them
// one.
QList<ScheduledTask> ScheduledTaskStore::workedOutInAnotherZone(const QString &zone) const
{
    return m_database->read([&](SqliteConnection &db) {
        SqliteStatement statement = db.prepare(QStringLiteral(
            "SELECT * FROM scheduled_tasks WHERE nextRunZone IS NOT NULL AND nextRunZone <> ? ORDER BY createdAt ASC"));
        statement.bind(1, zone);
        return readTasks(statement);
    });
}

void ScheduledTaskStore::noteZone(const QUuid &id, const QString &zone) const
{
    m_database->write([&](SqliteConnection &db) {
        db.prepare(QStringLiteral("UPDATE scheduled_tasks SET nextRunZone = ? WHERE id = ?"))
            .bind(1, zone)
            .bind(2, StoredValues::uuidText(id))
            .execute();
    });
}

// Touches only rows with no zone yet, so repeating the call changes nothing and zones already
// noted stay.
void ScheduledTaskStore::adoptZone(const QString &zone) const
{
    m_database->write([&](SqliteConnection &db) {
        db.prepare(QStringLiteral("UPDATE scheduled_tasks SET nextRunZone = ? WHERE nextRunZone IS NULL"))
            .bind(1, zone)
            .execute();
    });
}

void ScheduledTaskStore::deleteTask(const QUuid &id) const
{
    m_database->write([&](SqliteConnection &db) {
        db.prepare(QStringLiteral("DELETE FROM scheduled_tasks WHERE id = ?"))
            .bind(1, StoredValues::uuidText(id))
            .execute();
    });
}

void ScheduledTaskStore::ensureHeartbeatTask(const QDateTime &now) const
{
    qint64 count = 0;
    try {
        count = m_database
                    ->read([](SqliteConnection &db) {
                        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM scheduled_tasks"));
                    })
                    .toLongLong();
    } catch (const std::exception &) {
        return; // no seed this time; the next start tries again
    }
    // Any stored task prevents the seed, not just a heartbeat: a user who deletes the heartbeat
    // but keeps another task does not get it back, while a table emptied completely is seeded
    // again.
    if (count != 0)
        return;
    ScheduledTask heartbeat;
    heartbeat.name = QStringLiteral("Heartbeat");
    heartbeat.prompt = QString::fromLatin1(ScheduledTask::heartbeatExpression);
    heartbeat.cronExpression = heartbeat.prompt;
    // The next run is filled in below all the same, but due() passes the task over until it is
    // enabled.
    heartbeat.enabled = false;
    heartbeat.nextRunAt = ScheduledTask::nextRunDate(now, heartbeat.cronExpression);
    heartbeat.createdAt = now;
    save(heartbeat);
}

} // namespace kestrune
