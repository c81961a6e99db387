#pragma once

#include "automation/ScheduledTask.h"
#include "automation/ScheduledTaskStore.h"
#include "core/ModelProvider.h"
#include "core/Tool.h"
#include "core/WriteRefusal.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kestrune {

class AppDatabase;
class SessionManager;
class TaskRunRecorder;
struct AgentEvent;
struct ConversationSession;
template <typename T> class AsyncStream;

// Makes scheduled tasks happen: once started it ticks every minute, and a tick inside the
// active hours checks the application's health, consolidates memories at most hourly and runs
// every due task unattended, one after another, in a conversation of its own, reporting the
// outcome as a desktop notification. Keeps the observable picture of the tasks that the
// schedule window and the Agent pane read. Main thread.
class TaskScheduler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<kestrune::ScheduledTask> tasks READ tasks NOTIFY tasksChanged)
    Q_PROPERTY(QSet<QUuid> runningTaskIds READ runningTaskIds NOTIFY runningTaskIdsChanged)
    Q_PROPERTY(QSet<QUuid> failedTaskIds READ failedTaskIds NOTIFY failedTaskIdsChanged)
    Q_PROPERTY(QDateTime lastTickAt READ lastTickAtValue NOTIFY lastTickAtChanged)

public:
    // What the scheduler works with; defaultDependencies() are the application's own. Any
    // function left empty does nothing (the clock reads the real time).
    struct Dependencies {
        std::shared_ptr<AppDatabase> database;
        std::function<QDateTime()> clock;
        // The provider for a provider id, or null when there is none (unknown id, no key).
        std::function<ModelProviderPtr(const QString &providerId)> provider;
        // Tools offered to a run besides the built-in ones (the MCP servers' tools).
        std::function<QCoro::Task<QList<ToolPtr>>()> extraTools;
        // Raises one desktop notification; returns at once.
        std::function<void(const QString &summary, const QString &body)> notify;
        std::function<QCoro::Task<void>()> checkHealth;
        std::function<void(const QDateTime &now)> consolidateMemories;
    };
    static Dependencies defaultDependencies();

    explicit TaskScheduler(Dependencies dependencies, QObject *parent = nullptr);

    // The process-wide scheduler over the application's database, made on first use.
    static TaskScheduler *shared();

    const QList<ScheduledTask> &tasks() const { return m_tasks; }
    const QSet<QUuid> &runningTaskIds() const { return m_runningTaskIds; }
    const QSet<QUuid> &failedTaskIds() const { return m_failedTaskIds; }
    const std::optional<QDateTime> &lastTickAt() const { return m_lastTickAt; }
    QDateTime lastTickAtValue() const { return m_lastTickAt.value_or(QDateTime()); }
    const ScheduledTaskStore &store() const { return m_store; }
    QDateTime now() const { return m_dependencies.clock(); }

    // Seeds the heartbeat task, reloads and starts ticking: 10 s from now, then every 60 s
    // (both through Delay). A second call does nothing.
    void start();
    bool isStarted() const { return m_timer != nullptr; }

    // One pass: nothing outside the active hours; else health, consolidation, the due tasks
    // in order (one a time, skipping those already running and those that are no longer
    // stored, enabled and due when their turn comes) and a reload.
    QCoro::Task<void> tick();

    // Whether `hour` (0-23) lies in the active window from `startSetting` to `endSetting`
    // (settings values, absent when not stored). Missing start is 7, missing or 0 end is 23; a
    // start after the end wraps past midnight; equal ends make an empty window.
    static bool isWithinActiveHours(int hour, std::optional<qint64> startSetting, std::optional<qint64> endSetting);
    // The hours that the test above uses for these settings values.
    struct ActiveHours {
        qint64 start = 7;
        qint64 end = 23;
    };
    static ActiveHours effectiveActiveHours(std::optional<qint64> startSetting, std::optional<qint64> endSetting);
    // The same for the stored settings, read now.
    static ActiveHours storedActiveHours();
    // Whether `hour` lies in the active window of the stored settings, read now.
    static bool isHourWithinActiveHours(int hour);
    // The same for the current hour and the stored settings.
    bool isWithinActiveHours() const;

    // Re-reads every task, then the failed ids. A read error gives empty lists.
    void reload();
    // The tasks whose newest recorded run failed.
    void refreshFailedTaskIds();

    // Stores a new task with its next run computed from now, then reloads. Throws the
    // database's error and changes nothing then.
    void saveTask(ScheduledTask task);
    // Flips the stored task between enabled and disabled; an unknown id does nothing. A task enabled
    // without a next run gets one from now; a past one is kept, so the task is due at once.
    // Throws the database's error.
    void toggleTask(const QUuid &id);

    // Runs one task unattended to its end; every failure is handled inside.
    QCoro::Task<void> runTask(ScheduledTask task);

    // Raises the notification of a task: "Kestrune — <name>" over the first 200 characters of
    // `body`, line breaks and tabs made blanks.
    void postNotification(const QString &taskName, const QString &body);

    static QString notificationTitle(const QString &taskName);
    static QString notificationBody(const QString &text);
    // A reply that raises no notification: blank, or exactly HEARTBEAT_OK once trimmed.
    static bool isSilentReply(const QString &reply);
    // "<name> — <abbreviated month> <day>, <time>" in the user's locale.
    static QString sessionTitle(const QString &taskName, const QDateTime &when);
    // Told once when a run's times could not be stored.
    static QString unsavedScheduleNotice(const QString &taskName, WriteRefusal::Kind kind);
    // Told once when a due task could not be marked as taken for its time, and so did not run.
    static QString untakenRunNotice(const QString &taskName, WriteRefusal::Kind kind);
    // Put before what a run made again tells: the run of `dueAt` it makes again.
    static QString madeAgainNote(const QDateTime &dueAt);
    // Told when a run made again was cut short as well: it is not made a third time.
    static QString cutShortAgainNotice(const QString &taskName, const QDateTime &dueAt);

Q_SIGNALS:
    void tasksChanged();
    void runningTaskIdsChanged();
    void failedTaskIdsChanged();
    void lastTickAtChanged();

private:
    // What a run's events left: the text of its answer and the error that ended it, if any.
    struct RunOutcome {
        QString reply;
        std::optional<QString> failure;
    };

    void setRunning(const QUuid &id, bool running);
    // The provider the settings name; null when there is none, logged at every try and the user
    // told once, the task left due.
    ModelProviderPtr providerForRun(const ScheduledTask &task, const QString &providerId);
    // A conversation of the run's own, titled after the task, holding its prompt as the user's turn.
    ConversationSession openConversation(
        SessionManager &sessions, const ScheduledTask &task, const QString &providerId, const QString &modelId) const;
    // The MCP servers' tools; when they cannot be listed the run goes on with the built-in ones.
    QCoro::Task<QList<ToolPtr>> loadExtraTools(QString taskName);
    // Reads a run's events to their end, each one recorded, and stores the answer of a run that
    // finished. Touches no scheduler state, so it may outlive the scheduler.
    static QCoro::Task<RunOutcome> followRun(AsyncStream<AgentEvent> events, TaskRunRecorder &recorder,
        SessionManager &sessions, QUuid sessionId, QString taskName);
    // Tells the user how a run ended: its failure, or its reply unless that is silent.
    void reportRun(const QString &taskName, const QString &madeAgain, const RunOutcome &outcome);
    // The stored task when it is still enabled and due now; nothing when it was deleted,
    // switched off, already run or cannot be read.
    [[nodiscard]] std::optional<ScheduledTask> stillDue(const QUuid &id) const;
    // The times of a run whose row could not be stored take the place of the stored ones.
    void applyUnsavedRun(ScheduledTask &task) const;
    // Stores a run's times; kept in the process when the row refuses them, the user told once.
    void storeRun(const ScheduledTask &task, const QDateTime &ranAt, std::optional<QDateTime> nextRunAt);
    // Marks a due task as taken for its due time, stored, before it runs. Not taken when it
    // must not run: the mark could not be stored (the user told once) or the task is gone or off.
    [[nodiscard]] ScheduledTaskStore::Taken takeRun(const ScheduledTask &task);
    // At the launch: a run the last process took and never finished is due again, once. When the
    // database refuses the look (busy, full), each tick looks again and takes no run before it has.
    void remakeCutShortRuns();
    // What a refused write of the database was, in the user's words.
    WriteRefusal::Kind refusalOf(const std::exception_ptr &error) const;
    void retryUnsavedRuns();
    // When the system's time zone is not the one a next run was worked out in (stored with
    // it, so also across launches), moves it to its occurrence in the current zone.
    void followZoneChange();
    // A run, or a creation, later than now means the wall clock went back since: a next run
    // worked out from it lies as far ahead as the clock went back. As cron does, a small step
    // back keeps the next run of a task at fixed times (no time runs twice) and a task that
    // keeps a pace goes on from now; a large one works every schedule out again from now (see
    // ClockBackSchedule). True when a next run moved.
    [[nodiscard]] bool followClockBack();

    struct UnsavedRun {
        QDateTime ranAt;
        std::optional<QDateTime> nextRunAt;
    };

    Dependencies m_dependencies;
    ScheduledTaskStore m_store;
    QList<ScheduledTask> m_tasks;
    QSet<QUuid> m_runningTaskIds;
    QSet<QUuid> m_failedTaskIds;
    std::optional<QDateTime> m_lastTickAt;
    std::optional<QDateTime> m_lastConsolidationAt;
    QTimer *m_timer = nullptr;
    // Tasks already told of their missing provider in this process.
    QSet<QUuid> m_providerNoticeSent;
    // Runs whose times the database refused, until a retry stores them.
    QHash<QUuid, UnsavedRun> m_unsavedRuns;
    bool m_scheduleNoticeSent = false;
    bool m_untakenNoticeSent = false; // told of a task that could not be taken for its time
    bool m_cutShortLooked = false; // the runs the last process cut short were looked for
    QByteArray m_timeZoneId; // the zone of the last look; empty before the first
    std::optional<QDateTime> m_lastClockLook; // the wall clock at the last look for a step back
};

} // namespace kestrune
