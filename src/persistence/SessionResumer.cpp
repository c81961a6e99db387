/*
 * Deals at launch with runs whose stored status is still running, and turns store errors into
 * empty or partial results. Both entry points filter the newest runs through one helper: one
 * reports the sessions those runs belong to, the other writes the runs back as errors. Call
 * findInterruptedSessions first, since after markStaleRuns the same runs no longer count as
 * running, and call both before new runs start, since a live run would match too.
 */
#include "persistence/SessionResumer.h"

#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"
#include "persistence/TaskRunStore.h"

namespace kestrune::SessionResumer {

namespace {

const QString kCategory = QStringLiteral("SessionResumer");

QList<TaskRun> runningAmongRecent(const TaskRunStore &store, qint64 limit)
{
    QList<TaskRun> runs;
    try {
        runs = store.fetchRecentRuns(limit);
    } catch (...) {
        return {};
    }
    // The limit applies before this filter: of 50 fetched runs with 3 running, 3 remain, and a
    // running one in 51st place is not seen.
    runs.removeIf([](const TaskRun &run) { return run.status != RunStatus::Running; });
    return runs;
}

} // namespace

int markStaleRuns(const TaskRunStore &store)
{
    const QList<TaskRun> stale = runningAmongRecent(store, 50);
    for (TaskRun run : stale) {
        run.status = RunStatus::Error;
        run.finishedAt = StoredValues::now();
        try {
            store.updateRun(run);
        } catch (...) {
            // Left running; the next launch tries again.
        }
        DiagnosticLogger::info(
            kCategory, QStringLiteral("Marked stale run '%1' as error (was still 'running' at launch)").arg(run.label));
    }
    if (!stale.isEmpty()) {
        DiagnosticLogger::info(
            kCategory, QStringLiteral("Cleaned up %1 interrupted session(s) from previous launch").arg(stale.size()));
    }
    return int(stale.size());
}

QList<InterruptedSession> findInterruptedSessions(const TaskRunStore &store)
{
    QList<InterruptedSession> sessions;
    for (const TaskRun &run : runningAmongRecent(store, 20)) {
        if (!run.sessionId)
            continue;
        QList<TaskStep> steps;
        try {
            steps = store.fetchSteps(run.id);
        } catch (...) {
            // Unreadable steps do not drop the session: it is reported with a count of 0 and the
            // run's start as its last step time.
            steps.clear();
        }
        InterruptedSession session;
        session.sessionId = *run.sessionId;
        session.runId = run.id;
        session.label = run.label;
        // Searches from the end of the list, so later steps without a tool are passed over.
        for (auto step = steps.crbegin(); step != steps.crend(); ++step) {
            if (step->toolName) {
                session.lastToolName = step->toolName;
                break;
            }
        }
        session.stepCount = steps.size();
        session.startedAt = run.startedAt;
        session.lastStepAt = steps.isEmpty() ? run.startedAt : steps.last().startedAt;
        sessions.append(session);
    }
    return sessions;
}

} // namespace kestrune::SessionResumer
