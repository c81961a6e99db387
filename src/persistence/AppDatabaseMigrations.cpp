#include "persistence/AppDatabase.h"

namespace kestrune {

QList<Migration> AppDatabase::migrations()
{
    const Migration initial {QStringLiteral("v1_initial"),
        {QStringLiteral("CREATE TABLE sessions (\n"
                        "    id TEXT NOT NULL PRIMARY KEY,\n"
                        "    title TEXT NOT NULL,\n"
                        "    providerId TEXT NOT NULL,\n"
                        "    modelId TEXT NOT NULL,\n"
                        "    systemPrompt TEXT,\n"
                        "    createdAt DATETIME NOT NULL,\n"
                        "    updatedAt DATETIME NOT NULL,\n"
                        "    isArchived BOOLEAN NOT NULL DEFAULT 0\n"
                        ")"),
            QStringLiteral("CREATE TABLE messages (\n"
                           "    id TEXT NOT NULL PRIMARY KEY,\n"
                           "    sessionId TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
                           "    role TEXT NOT NULL,\n"
                           "    contentJson TEXT NOT NULL,\n"
                           "    createdAt DATETIME NOT NULL,\n"
                           "    tokenCount INTEGER\n"
                           ")"),
            QStringLiteral("CREATE INDEX idx_messages_session ON messages(sessionId, createdAt)")}};

    const Migration scheduledTasks {QStringLiteral("v2_scheduled_tasks"),
        {QStringLiteral("CREATE TABLE scheduled_tasks (\n"
                        "    id TEXT NOT NULL PRIMARY KEY,\n"
                        "    name TEXT NOT NULL,\n"
                        "    prompt TEXT NOT NULL,\n"
                        "    cronExpression TEXT NOT NULL,\n"
                        "    enabled BOOLEAN NOT NULL DEFAULT 1,\n"
                        "    lastRunAt DATETIME,\n"
                        "    nextRunAt DATETIME,\n"
                        "    createdAt DATETIME NOT NULL\n"
                        ")"),
            QStringLiteral("CREATE INDEX idx_scheduled_tasks_next_run ON scheduled_tasks(nextRunAt, enabled)")}};

    const Migration taskRuns {QStringLiteral("v3_task_runs"),
        {QStringLiteral("CREATE TABLE task_runs (\n"
                        "    id TEXT NOT NULL PRIMARY KEY,\n"
                        "    sessionId TEXT,\n"
                        "    scheduledTaskId TEXT,\n"
                        "    label TEXT NOT NULL,\n"
                        "    status TEXT NOT NULL,\n"
                        "    startedAt DATETIME NOT NULL,\n"
                        "    finishedAt DATETIME,\n"
                        "    autonomyLevel TEXT,\n"
                        "    stepCount INTEGER NOT NULL DEFAULT 0,\n"
                        "    tokenCount INTEGER NOT NULL DEFAULT 0\n"
                        ")"),
            QStringLiteral("CREATE INDEX idx_task_runs_started ON task_runs(startedAt)"),
            QStringLiteral("CREATE TABLE task_steps (\n"
                           "    id TEXT NOT NULL PRIMARY KEY,\n"
                           "    runId TEXT NOT NULL REFERENCES task_runs(id) ON DELETE CASCADE,\n"
                           "    phase TEXT NOT NULL,\n"
                           "    summary TEXT NOT NULL,\n"
                           "    detail TEXT,\n"
                           "    toolName TEXT,\n"
                           "    isError INTEGER NOT NULL DEFAULT 0,\n"
                           "    startedAt DATETIME NOT NULL,\n"
                           "    duration DOUBLE,\n"
                           "    undoToken TEXT,\n"
                           "    sortOrder INTEGER NOT NULL\n"
                           ")"),
            QStringLiteral("CREATE INDEX idx_task_steps_run ON task_steps(runId, sortOrder)")}};

    const Migration taskRunsForeignKeys {QStringLiteral("v4_task_runs_fk"),
        {// Runs of the old table could outlive their session or scheduled task; clear those
         // references first, as ON DELETE SET NULL would have, so the check below passes.
            QStringLiteral("UPDATE task_runs SET sessionId = NULL "
                           "WHERE sessionId IS NOT NULL AND sessionId NOT IN (SELECT id FROM sessions)"),
            QStringLiteral(
                "UPDATE task_runs SET scheduledTaskId = NULL "
                "WHERE scheduledTaskId IS NOT NULL AND scheduledTaskId NOT IN (SELECT id FROM scheduled_tasks)"),
            QStringLiteral("CREATE TABLE task_runs_new (\n"
                           "    id TEXT NOT NULL PRIMARY KEY,\n"
                           "    sessionId TEXT REFERENCES sessions(id) ON DELETE SET NULL,\n"
                           "    scheduledTaskId TEXT REFERENCES scheduled_tasks(id) ON DELETE SET NULL,\n"
                           "    label TEXT NOT NULL,\n"
                           "    status TEXT NOT NULL,\n"
                           "    startedAt DATETIME NOT NULL,\n"
                           "    finishedAt DATETIME,\n"
                           "    autonomyLevel TEXT,\n"
                           "    stepCount INTEGER NOT NULL DEFAULT 0,\n"
                           "    tokenCount INTEGER NOT NULL DEFAULT 0\n"
                           ")"),
            QStringLiteral("INSERT INTO task_runs_new SELECT * FROM task_runs"), QStringLiteral("DROP TABLE task_runs"),
            QStringLiteral("ALTER TABLE task_runs_new RENAME TO task_runs"),
            QStringLiteral("CREATE INDEX idx_task_runs_started ON task_runs(startedAt)")}};

    // What a revert of a file write needs, kept as data of its step. Rows written before (or by
    // an older build, which names its columns) hold null here and are read the old way.
    const Migration taskStepUndoRecord {QStringLiteral("v5_task_step_undo_record"),
        {QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoTarget TEXT"),
            QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoExisted INTEGER")}};

    // What a backup held when it was made, so that a revert never puts back other bytes. Rows
    // written before hold null here.
    const Migration taskStepUndoDigest {QStringLiteral("v6_task_step_undo_digest"),
        {QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoDigest TEXT")}};

    // Steps of a run that the database refused: the run is shown as incomplete.
    const Migration taskRunUnsavedSteps {QStringLiteral("v7_task_run_unsaved_steps"),
        {QStringLiteral("ALTER TABLE task_runs ADD COLUMN unsavedStepCount INTEGER NOT NULL DEFAULT 0")}};

    // The time zone each task's next run was worked out in, so that a launch in another zone
    // works it out again. Rows written before hold null: taken as worked out in the first zone
    // the scheduler sees.
    const Migration scheduledTaskZone {QStringLiteral("v8_scheduled_task_zone"),
        {QStringLiteral("ALTER TABLE scheduled_tasks ADD COLUMN nextRunZone TEXT")}};

    // The mode a revert gives the file back, and what the write left in it, by which a revert
    // tells a later change. Rows written before hold null here.
    const Migration taskStepUndoMode {QStringLiteral("v9_task_step_undo_mode"),
        {QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoMode INTEGER"),
            QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoWrittenDigest TEXT")}};

    // The due time of a scheduled run taken and not yet ended, and of a run cut short that the
    // task's next run makes again: a launch finds the runs the last process did not finish.
    const Migration scheduledTaskTakenRun {QStringLiteral("v10_scheduled_task_taken_run"),
        {QStringLiteral("ALTER TABLE scheduled_tasks ADD COLUMN takenRunAt TEXT"),
            QStringLiteral("ALTER TABLE scheduled_tasks ADD COLUMN remakeOf TEXT")}};

    // The files a sub-agent overwrote within a step's call, each with what its revert needs (JSON).
    // Rows written before hold null here.
    const Migration taskStepMoreUndos {QStringLiteral("v11_task_step_more_undos"),
        {QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoMore TEXT")}};

    return {initial, scheduledTasks, taskRuns, taskRunsForeignKeys, taskStepUndoRecord, taskStepUndoDigest,
        taskRunUnsavedSteps, scheduledTaskZone, taskStepUndoMode, scheduledTaskTakenRun, taskStepMoreUndos};
}

} // namespace kestrune
