#include "automation/TaskScheduler.h"

#include "automation/MemoryConsolidator.h"
#include "automation/SelfHealEngine.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"
#include "mcp/MCPManager.h"
#include "persistence/AppDatabase.h"
#include "persistence/TaskRunStore.h"
#include "platform/DesktopNotifier.h"
#include "providers/ProviderRegistry.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

// The ticks, the active hours and the picture of the tasks the windows read; one run is in
// TaskSchedulerRuns.cpp, the times of the runs in TaskSchedulerTimes.cpp.

namespace kestrune {

namespace {

using namespace std::chrono_literals;

constexpr auto kTickInterval = 60s;
constexpr auto kFirstTickDelay = 10s;
constexpr qint64 kConsolidationIntervalSeconds = 3600;
constexpr qint64 kRecentRunsRead = 500;

std::optional<qint64> storedInteger(const QString &key)
{
    const UserSettings &settings = UserSettings::instance();
    if (!settings.contains(key))
        return std::nullopt;
    return settings.integer(key, 0);
}

} // namespace

TaskScheduler::Dependencies TaskScheduler::defaultDependencies()
{
    Dependencies dependencies;
    dependencies.database = AppDatabase::shared();
    dependencies.clock = [] { return StoredValues::now(); };
    dependencies.provider = [](const QString &providerId) { return ProviderRegistry::shared().provider(providerId); };
    dependencies.extraTools = []() -> QCoro::Task<QList<ToolPtr>> { co_return MCPManager::shared().allTools(); };
    dependencies.notify
        = [](const QString &summary, const QString &body) { DesktopNotifier::shared().notify(summary, body); };
    dependencies.checkHealth = []() -> QCoro::Task<void> {
        auto check = SelfHealEngine::checkAndRepair();
        co_await std::move(check);
    };
    dependencies.consolidateMemories = [](const QDateTime &now) { MemoryConsolidator::consolidate(now); };
    return dependencies;
}

TaskScheduler::TaskScheduler(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_store(m_dependencies.database)
{
    // A dependency left out does nothing, so a caller supplies only what it cares about.
    if (!m_dependencies.clock)
        m_dependencies.clock = [] { return StoredValues::now(); };
    if (!m_dependencies.provider)
        m_dependencies.provider = [](const QString &) { return ModelProviderPtr(); };
    if (!m_dependencies.extraTools)
        m_dependencies.extraTools = []() -> QCoro::Task<QList<ToolPtr>> { co_return QList<ToolPtr>(); };
    if (!m_dependencies.notify)
        m_dependencies.notify = [](const QString &, const QString &) {};
    if (!m_dependencies.checkHealth)
        m_dependencies.checkHealth = []() -> QCoro::Task<void> { co_return; };
    if (!m_dependencies.consolidateMemories)
        m_dependencies.consolidateMemories = [](const QDateTime &) {};
}

TaskScheduler *TaskScheduler::shared()
{
    static TaskScheduler *instance = new TaskScheduler(defaultDependencies());
    return instance;
}

void TaskScheduler::start()
{
    if (m_timer)
        return;
    try {
        m_store.ensureHeartbeatTask(now());
    } catch (...) {
        // The next launch seeds it again; scheduling goes on without it.
    }
    followZoneChange();
    remakeCutShortRuns();
    static_cast<void>(followClockBack()); // reloaded next either way
    reload();

    const auto fire = [self = QPointer<TaskScheduler>(this)] {
        if (!self)
            return;
        // Ticks are not serialised: the running ids keep a task from running twice at once.
        [](QPointer<TaskScheduler> scheduler) -> QCoro::Task<void> {
            if (scheduler) {
                auto pass = scheduler->tick();
                co_await std::move(pass);
            }
        }(self);
    };
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(Delay::scaled(kTickInterval));
    connect(m_timer, &QTimer::timeout, this, fire);
    m_timer->start();
    QTimer::singleShot(Delay::scaled(kFirstTickDelay), Qt::PreciseTimer, this, fire);
}

TaskScheduler::ActiveHours TaskScheduler::effectiveActiveHours(
    std::optional<qint64> startSetting, std::optional<qint64> endSetting)
{
    ActiveHours hours;
    hours.start = startSetting.value_or(SettingsKeys::activeHoursStartDefault);
    hours.end = endSetting.value_or(0) == 0 ? SettingsKeys::activeHoursEndDefault : *endSetting;
    return hours;
}

TaskScheduler::ActiveHours TaskScheduler::storedActiveHours()
{
    return effectiveActiveHours(
        storedInteger(SettingsKeys::activeHoursStart), storedInteger(SettingsKeys::activeHoursEnd));
}

bool TaskScheduler::isWithinActiveHours(int hour, std::optional<qint64> startSetting, std::optional<qint64> endSetting)
{
    const auto [start, end] = effectiveActiveHours(startSetting, endSetting);
    if (start == end)
        return false;
    if (start < end)
        return start <= hour && hour < end;
    return hour >= start || hour < end;
}

bool TaskScheduler::isHourWithinActiveHours(int hour)
{
    return isWithinActiveHours(
        hour, storedInteger(SettingsKeys::activeHoursStart), storedInteger(SettingsKeys::activeHoursEnd));
}

bool TaskScheduler::isWithinActiveHours() const
{
    return isHourWithinActiveHours(now().toLocalTime().time().hour());
}

QCoro::Task<void> TaskScheduler::tick()
{
    QPointer<TaskScheduler> self(this);
    followZoneChange();
    // Outside the active hours too: the schedule window shows the next runs.
    if (followClockBack())
        reload();
    if (!isWithinActiveHours())
        co_return;
    m_lastTickAt = now();
    Q_EMIT lastTickAtChanged();

    auto health = m_dependencies.checkHealth();
    co_await std::move(health);
    if (!self)
        co_return;

    const QDateTime consolidationTime = now();
    if (!m_lastConsolidationAt || m_lastConsolidationAt->secsTo(consolidationTime) > kConsolidationIntervalSeconds) {
        m_lastConsolidationAt = consolidationTime;
        m_dependencies.consolidateMemories(consolidationTime);
    }

    retryUnsavedRuns();
    // A run the last process cut short is told from one this process takes only before it takes
    // any: until the look has been made, nothing runs.
    if (!m_cutShortLooked)
        remakeCutShortRuns();
    QList<ScheduledTask> due;
    if (!m_cutShortLooked) {
        reload();
        co_return;
    }
    try {
        due = m_store.due(now());
    } catch (...) {
        // The next tick reads again.
    }
    for (const ScheduledTask &listed : std::as_const(due)) {
        if (!self)
            co_return;
        if (m_runningTaskIds.contains(listed.id))
            continue;
        // The list is as old as the runs before this one: a later tick may have run the task
        // meanwhile, or the user deleted or switched it off.
        const std::optional<ScheduledTask> task = stillDue(listed.id);
        if (!task)
            continue;
        auto run = runTask(*task);
        co_await std::move(run);
    }
    if (self)
        reload();
}

void TaskScheduler::reload()
{
    QList<ScheduledTask> tasks;
    try {
        tasks = m_store.all();
    } catch (...) {
    }
    // The windows show the times this process keeps, not the row that could not take them.
    for (ScheduledTask &task : tasks)
        applyUnsavedRun(task);
    if (tasks != m_tasks) {
        m_tasks = tasks;
        Q_EMIT tasksChanged();
    }
    refreshFailedTaskIds();
}

void TaskScheduler::refreshFailedTaskIds()
{
    QList<TaskRun> runs;
    try {
        runs = TaskRunStore(m_dependencies.database).fetchRecentRuns(kRecentRunsRead);
    } catch (...) {
        runs.clear();
    }
    QHash<QUuid, TaskRun> newest;
    for (const TaskRun &run : std::as_const(runs)) {
        if (!run.scheduledTaskId)
            continue;
        const auto kept = newest.constFind(*run.scheduledTaskId);
        // An equal start keeps the run read first.
        if (kept == newest.constEnd() || run.startedAt > kept->startedAt)
            newest.insert(*run.scheduledTaskId, run);
    }
    QSet<QUuid> failed;
    for (auto it = newest.cbegin(); it != newest.cend(); ++it) {
        if (it->status == RunStatus::Error)
            failed.insert(it.key());
    }
    if (failed != m_failedTaskIds) {
        m_failedTaskIds = failed;
        Q_EMIT failedTaskIdsChanged();
    }
}

void TaskScheduler::saveTask(ScheduledTask task)
{
    task.nextRunAt = ScheduledTask::nextRunDate(now(), task.cronExpression);
    m_store.save(task);
    reload();
}

void TaskScheduler::toggleTask(const QUuid &id)
{
    // A run whose end is still kept here is ended in the row first: a run left taken there would
    // be made again at the next launch.
    retryUnsavedRuns();
    // The stored row, not the list of the last reload: a run since then has moved its times.
    std::optional<ScheduledTask> stored = m_store.find(id);
    if (!stored)
        return;
    ScheduledTask task = *stored;
    applyUnsavedRun(task);
    task.enabled = !task.enabled;
    if (task.enabled && !task.nextRunAt)
        task.nextRunAt = ScheduledTask::nextRunDate(now(), task.cronExpression);
    m_store.update(task);
    m_unsavedRuns.remove(id); // stored with the row
    reload();
}

} // namespace kestrune
