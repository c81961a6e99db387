#include "automation/ScheduledTaskStore.h"

#include "core/DatabaseError.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"

#include <sqlite3.h>

namespace kestrune {

namespace {

QList<ScheduledTask> readTasks(SqliteStatement &statement)
{
    QList<ScheduledTask> tasks;
    while (statement.step())
        tasks.append(ScheduledTask::decodeRow(statement.namedRow()));
    return tasks;
}

const QString &insertSql()
{
    static const QString sql = [] {
        const QStringList &columns = ScheduledTask::columns();
        return QStringLiteral("INSERT INTO scheduled_tasks (%1) VALUES (%2)")
            .arg(columns.join(QStringLiteral(", ")), QStringList(columns.size(), QStringLiteral("?")).join(u','));
    }();
    return sql;
}

const QString &updateSql()
{
    static const QString sql = [] {
        QStringList assignments;
        for (const QString &column : ScheduledTask::columns().mid(1))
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
    static const QString sql = QStringLiteral("SELECT * FROM scheduled_tasks\n"
                                              "WHERE enabled = 1 AND nextRunAt IS NOT NULL AND nextRunAt <= ?\n"
                                              "ORDER BY nextRunAt ASC");
    return sql;
}

void ScheduledTaskStore::save(const ScheduledTask &task) const
{
    m_database->write([&](SqliteConnection &db) { db.prepare(insertSql()).bindAll(task.encodeRow()).execute(); });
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
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

void ScheduledTaskStore::update(const ScheduledTask &task) const
{
    QVariantList values = task.encodeRow();
    values.append(values.takeFirst()); // the id goes to the WHERE clause
    m_database->write([&](SqliteConnection &db) {
        db.prepare(updateSql()).bindAll(values).execute();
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
    m_database->write([&](SqliteConnection &db) {
        db.prepare(QStringLiteral("UPDATE scheduled_tasks SET lastRunAt = ?, nextRunAt = ? WHERE id = ?"))
            .bind(1, StoredValues::dateText(lastRunAt))
            .bind(2, next)
            .bind(3, StoredValues::uuidText(id))
            .execute();
        stored = db.changes() != 0;
    });
    return stored;
}

void ScheduledTaskStore::moveNextRun(const QUuid &id, const QDateTime &nextRunAt) const
{
    m_database->write([&](SqliteConnection &db) {
        db.prepare(QStringLiteral("UPDATE scheduled_tasks SET nextRunAt = ? WHERE id = ?"))
            .bind(1, StoredValues::dateText(nextRunAt))
            .bind(2, StoredValues::uuidText(id))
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
    if (count != 0)
        return;
    ScheduledTask heartbeat;
    heartbeat.name = QStringLiteral("Heartbeat");
    heartbeat.prompt = QString::fromLatin1(ScheduledTask::heartbeatExpression);
    heartbeat.cronExpression = heartbeat.prompt;
    heartbeat.enabled = false;
    heartbeat.nextRunAt = ScheduledTask::nextRunDate(now, heartbeat.cronExpression);
    heartbeat.createdAt = now;
    save(heartbeat);
}

} // namespace kestrune
