#pragma once

#include "persistence/TaskRun.h"
#include "persistence/TaskStep.h"

#include <QList>
#include <exception>
#include <memory>

namespace kestrune {

class AppDatabase;

// Every statement on `task_runs` and `task_steps`. Each operation is one read or one write
// of the database; failures reach the caller as DatabaseError, nothing is logged here.
class TaskRunStore {
public:
    explicit TaskRunStore(std::shared_ptr<AppDatabase> database);

    void insertRun(const TaskRun &run) const;
    // Rewrites every column but `id`; a run that is not stored fails with SQLITE_NOTFOUND.
    void updateRun(const TaskRun &run) const;
    void insertStep(const TaskStep &step) const;

    struct StepWrite {
        std::exception_ptr stepError; // the step was not stored
        std::exception_ptr runError; // the run was not rewritten
    };
    // insertStep and updateRun in one write, each succeeding or failing by itself: recording
    // a step costs one commit instead of two.
    StepWrite appendStep(const TaskStep &step, const TaskRun &run) const;
    // Newest first by start time.
    QList<TaskRun> fetchRecentRuns(qint64 limit) const;
    // In ascending sortOrder.
    QList<TaskStep> fetchSteps(const QUuid &runId) const;
    // The run's steps first, then the run; an unknown id changes nothing.
    // Every stored run, not only the newest ones a list shows.
    qint64 countRuns() const;
    void deleteRun(const QUuid &id) const;
    void deleteAllRuns() const;
    // Deletes the oldest runs beyond the newest `keep`; their steps go by the cascade.
    void pruneOldRuns(qint64 keep) const;

    std::shared_ptr<AppDatabase> database() const { return m_database; }

private:
    std::shared_ptr<AppDatabase> m_database;
};

} // namespace kestrune
