/*
 * Keeps agent runs and their steps in the SQLite tables task_runs and task_steps. Methods hand a
 * lambda to the database's read() or write(), and the statements built from TaskRun::columns() and
 * TaskStep::columns() depend on encodeRow() and decodeRow() using the same order. Reading leaves
 * out rows that cannot be decoded. Failures reach the caller as exceptions, except in
 * appendStep(), which reports the step's and the run's separately.
 */
#include "persistence/TaskRunStore.h"

#include "core/DatabaseError.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <sqlite3.h>

namespace kestrune {

namespace {

QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

// Names are put into the SQL text because SQLite cannot bind identifiers; values are bound later.
// Columns a and b of table t give "INSERT INTO t (a, b) VALUES (?, ?)".
QString insertSql(const char *table, const QStringList &columns)
{
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(QLatin1String(table), columns.join(QStringLiteral(", ")), placeholders(columns.size()));
}

const QString &runColumns()
{
    static const QString list = TaskRun::columns().join(QStringLiteral(", "));
    return list;
}

const QString &updateRunSql()
{
    static const QString sql = [] {
        QStringList assignments;
        // mid(1) skips the id, whose placeholder comes last in the WHERE clause. Values must
        // therefore be bound in column order with the id moved to the end.
        for (const QString &column : TaskRun::columns().mid(1))
            assignments.append(column + QStringLiteral(" = ?"));
        return QStringLiteral("UPDATE %1 SET %2 WHERE id = ?")
            .arg(QLatin1String(TaskRun::tableName), assignments.join(QStringLiteral(", ")));
    }();
    return sql;
}

// Rows that decodeRow() rejects are left out, so the list can be shorter than the statement's row
// count.
QList<TaskRun> readRuns(SqliteStatement &statement)
{
    QList<TaskRun> runs;
    while (statement.step()) {
        if (auto run = TaskRun::decodeRow(statement.row()))
            runs.append(std::move(*run));
    }
    return runs;
}

void writeStep(SqliteConnection &db, const TaskStep &step)
{
    static const QString sql = insertSql(TaskStep::tableName, TaskStep::columns());
    db.prepare(sql).bindAll(step.encodeRow()).execute();
}

// Every column but the id. A statement that names startedAt rewrites its index entry even
// when the value is the same, so the usual case, an unchanged start, leaves it out.
void rewriteRun(SqliteConnection &db, const TaskRun &run)
{
    static const QString keepingStart = [] {
        QStringList assignments;
        for (const QString &column : TaskRun::columns().mid(1)) {
            if (column != QLatin1String("startedAt"))
                assignments.append(column + QStringLiteral(" = ?"));
        }
        return QStringLiteral("UPDATE task_runs SET %1 WHERE id = ? AND startedAt = ?")
            .arg(assignments.join(QStringLiteral(", ")));
    }();
    QVariantList values = run.encodeRow();
    const QVariant id = values.takeFirst();
    // startedAt is column 5, but taking the id off the front has moved it to index 4.
    const QVariant startedAt = values.takeAt(4);
    QVariantList keeping = values;
    // The order follows the placeholders: nine assigned values, then the id and the start time of
    // the WHERE clause.
    keeping << id << startedAt;
    db.prepare(keepingStart).bindAll(keeping).execute();
    // SQLite counts a matched row as changed even if its values stay the same, so zero means that
    // no row has this id with this start. The full update below tells a changed start from a
    // missing run.
    if (db.changes() > 0)
        return;
    // Putting the start time back at index 4 restores the column order that updateRunSql()
    // expects, with the id last.
    values.insert(4, startedAt);
    values.append(id);
    db.prepare(updateRunSql()).bindAll(values).execute();
    if (db.changes() == 0) {
        // Updating a missing run is an error, not a silent no-op; within appendStep() it comes
        // back as runError.
        throw DatabaseError(SQLITE_NOTFOUND,
            QStringLiteral("Key not found in table task_runs: id = ") + StoredValues::uuidText(run.id));
    }
}

// Runs `part` so that its failure undoes only its own changes; returns that failure.
template <typename Part> std::exception_ptr inSavepoint(SqliteConnection &db, Part &&part)
{
    db.prepare(QStringLiteral("SAVEPOINT part")).execute();
    try {
        part();
    } catch (...) {
        // Taken before the undo statements run. If one of those throws, that exception leaves this
        // function and makes the whole write fail.
        const std::exception_ptr error = std::current_exception();
        db.prepare(QStringLiteral("ROLLBACK TO part")).execute();
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE closes it, so the
        // next part starts from the same level.
        db.prepare(QStringLiteral("RELEASE part")).execute();
        return error;
    }
    db.prepare(QStringLiteral("RELEASE part")).execute();
    return nullptr;
}

} // namespace

TaskRunStore::TaskRunStore(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

void TaskRunStore::insertRun(const TaskRun &run) const
{
    static const QString sql = insertSql(TaskRun::tableName, TaskRun::columns());
    m_database->write([&](SqliteConnection &db) { db.prepare(sql).bindAll(run.encodeRow()).execute(); });
}

void TaskRunStore::updateRun(const TaskRun &run) const
{
    m_database->write([&](SqliteConnection &db) { rewriteRun(db, run); });
}

void TaskRunStore::insertStep(const TaskStep &step) const
{
    m_database->write([&](SqliteConnection &db) { writeStep(db, step); });
}

TaskRunStore::StepWrite TaskRunStore::appendStep(const TaskStep &step, const TaskRun &run) const
{
    StepWrite outcome;
    try {
        m_database->write([&](SqliteConnection &db) {
            // inSavepoint() returns a failure instead of throwing, so a refused step does not stop
            // the run from being written, and a failed run update does not undo the step.
            outcome.stepError = inSavepoint(db, [&] { writeStep(db, step); });
            outcome.runError = inSavepoint(db, [&] { rewriteRun(db, run); });
        });
    } catch (...) {
        // The write as a whole failed (begin, undo or commit): neither part is stored.
        outcome.stepError = std::current_exception();
        outcome.runError = outcome.stepError;
    }
    return outcome;
}

QList<TaskRun> TaskRunStore::fetchRecentRuns(qint64 limit) const
{
    // SQLite takes a negative LIMIT as no limit, so without this check -1 would return all runs.
    if (limit <= 0)
        return {};
    static const QString sql
        = QStringLiteral("SELECT %1 FROM task_runs ORDER BY startedAt DESC LIMIT ?").arg(runColumns());
    return m_database->read([&](SqliteConnection &db) {
        SqliteStatement statement = db.prepare(sql);
        statement.bind(1, limit);
        return readRuns(statement);
    });
}

QList<TaskStep> TaskRunStore::fetchSteps(const QUuid &runId) const
{
    // Callers may rely on the ascending order: the last step has the highest sortOrder.
    static const QString sql = QStringLiteral("SELECT %1 FROM task_steps WHERE runId = ? ORDER BY sortOrder ASC")
                                   .arg(TaskStep::columns().join(QStringLiteral(", ")));
    return m_database->read([&](SqliteConnection &db) {
        SqliteStatement statement = db.prepare(sql);
        statement.bind(1, StoredValues::uuidText(runId));
        QList<TaskStep> steps;
        while (statement.step()) {
            if (auto step = TaskStep::decodeRow(statement.row()))
                steps.append(std::move(*step));
        }
        return steps;
    });
}

qint64 TaskRunStore::countRuns() const
{
    return m_database->read(
        [](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM task_runs")).toLongLong(); });
}

void TaskRunStore::deleteRun(const QUuid &id) const
{
    // Steps and run go in one write, the steps first so that none is left pointing to a deleted
    // run. An id without rows deletes nothing and is no error.
    m_database->write([&](SqliteConnection &db) {
        const QString text = StoredValues::uuidText(id);
        db.prepare(QStringLiteral("DELETE FROM task_steps WHERE runId = ?")).bind(1, text).execute();
        db.prepare(QStringLiteral("DELETE FROM task_runs WHERE id = ?")).bind(1, text).execute();
    });
}

void TaskRunStore::deleteAllRuns() const
{
    m_database->write([&](SqliteConnection &db) {
        db.prepare(QStringLiteral("DELETE FROM task_steps")).execute();
        db.prepare(QStringLiteral("DELETE FROM task_runs")).execute();
    });
}

void TaskRunStore::pruneOldRuns(qint64 keep) const
{
    static const QString oldestSql
        = QStringLiteral("SELECT %1 FROM task_runs ORDER BY startedAt ASC LIMIT ?").arg(runColumns());
    m_database->write([&](SqliteConnection &db) {
        const qint64 count = db.scalar(QStringLiteral("SELECT COUNT(*) FROM task_runs")).toLongLong();
        if (count <= keep)
            return;
        SqliteStatement oldest = db.prepare(oldestSql);
        // With 503 runs and keep at 500 the limit is 3, the three with the earliest start. A
        // negative keep counts as 0, which selects all runs.
        oldest.bind(1, count - qMax<qint64>(keep, 0));
        QJsonArray ids;
        for (const TaskRun &run : readRuns(oldest))
            ids.append(StoredValues::uuidText(run.id));
        // One statement for any number of ids: the list travels as one bound JSON text.
        db.prepare(QStringLiteral("DELETE FROM task_runs WHERE id IN (SELECT value FROM json_each(?))"))
            .bind(1, QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact)))
            .execute();
    });
}

} // namespace kestrune
