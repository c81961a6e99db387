#include "automation/TaskScheduler.h"

#include "agent/AgentRuntime.h"
#include "agent/HistoryCompaction.h"
#include "agent/SystemPromptBuilder.h"
#include "agent/ToolCallPairing.h"
#include "agent/ToolExecutor.h"
#include "automation/ClockBackSchedule.h"
#include "automation/MemoryConsolidator.h"
#include "automation/Playbooks.h"
#include "automation/SelfHealEngine.h"
#include "automation/ZoneChangeSchedule.h"
#include "core/DatabaseError.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/KestruneError.h"
#include "core/SettingsKeys.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"
#include "mcp/MCPManager.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionManager.h"
#include "persistence/TaskRunRecorder.h"
#include "persistence/TaskRunStore.h"
#include "platform/DesktopNotifier.h"
#include "providers/ProviderRegistry.h"

#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QTimeZone>
#include <QTimer>

namespace kestrune {

namespace {

using namespace std::chrono_literals;

const QString kCategory = QStringLiteral("TaskScheduler");
constexpr auto kTickInterval = 60s;
constexpr auto kFirstTickDelay = 10s;
constexpr qint64 kConsolidationIntervalSeconds = 3600;
constexpr qint64 kRecentRunsRead = 500;
constexpr qsizetype kNotificationLength = 200;

std::optional<qint64> storedInteger(const QString &key)
{
    const UserSettings &settings = UserSettings::instance();
    if (!settings.contains(key))
        return std::nullopt;
    return settings.integer(key, 0);
}

// "Mar 5, 9:41 AM" in the user's locale and zone.
QString dayAndTime(const QDateTime &when)
{
    const QLocale locale = QLocale::system();
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), QStringLiteral("MMM d")) + QStringLiteral(", ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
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
    const qint64 stepSinceLook
        = m_lastClockLook && *m_lastClockLook > current ? current.secsTo(*m_lastClockLook) : 0;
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

void TaskScheduler::setRunning(const QUuid &id, bool running)
{
    const bool changed = running ? !m_runningTaskIds.contains(id) : m_runningTaskIds.contains(id);
    if (!changed)
        return;
    if (running)
        m_runningTaskIds.insert(id);
    else
        m_runningTaskIds.remove(id);
    Q_EMIT runningTaskIdsChanged();
}

QCoro::Task<void> TaskScheduler::runTask(ScheduledTask task)
{
    QPointer<TaskScheduler> self(this);
    setRunning(task.id, true);
    // Every way out of the run, a missing provider and an exception included, frees its id.
    const auto release = qScopeGuard([self, id = task.id] {
        if (self)
            self->setRunning(id, false);
    });

    const UserSettings &settings = UserSettings::instance();
    const QString providerId
        = settings.string(QString(SettingsKeys::selectedProvider), QString(SettingsKeys::defaultProvider));
    const QString modelId = settings.string(QString(SettingsKeys::selectedModel), QString(SettingsKeys::defaultModel));
    const ModelProviderPtr provider = providerForRun(task, providerId);
    if (!provider)
        co_return;

    // Taken for its due time, stored, before anything runs: a run that could not be marked
    // would run again after a restart, and one marked is made again if Kestrune ends before it.
    const ScheduledTaskStore::Taken taken = takeRun(task);
    if (!taken.taken)
        co_return;
    const QString madeAgain = taken.remakes ? madeAgainNote(*taken.remakes) : QString();

    const std::shared_ptr<AppDatabase> database = m_dependencies.database;
    SessionManager sessions(database);
    const ConversationSession session = openConversation(sessions, task, providerId, modelId);
    const QString systemPrompt = buildSystemPrompt();
    const QList<Message> messages = requestHistory(compactHistory(sessions.fetchMessages(session.id),
        defaultCompactionTokenBudget, defaultCharactersPerToken, defaultToolResultsKept));

    auto loading = loadExtraTools(task.name);
    const QList<ToolPtr> extraTools = co_await std::move(loading);
    if (!self)
        co_return;

    AgentRuntime runtime(ToolExecutor::makeWithAgent(provider, modelId, extraTools, true));
    TaskRunRecorder recorder(TaskRunStore(database), task.name, std::nullopt, task.id);
    auto following = followRun(runtime.run(messages, systemPrompt, provider, modelId, session.id, true), recorder,
        sessions, session.id, task.name);
    const RunOutcome outcome = co_await std::move(following);
    if (!self)
        co_return;

    // Only the run's times: the task may have been switched off or deleted while it ran.
    const QDateTime ranAt = now();
    storeRun(task, ranAt, ScheduledTask::nextRunDate(ranAt, task.cronExpression));
    reportRun(task.name, madeAgain, outcome);
}

ModelProviderPtr TaskScheduler::providerForRun(const ScheduledTask &task, const QString &providerId)
{
    const ModelProviderPtr provider = m_dependencies.provider(providerId);
    if (provider)
        return provider;
    DiagnosticLogger::warn(kCategory,
        QStringLiteral("Provider '%1' not found for scheduled task '%2', skipping").arg(providerId, task.name));
    // The task stays due and is tried at every working tick; the user hears of it once.
    if (!m_providerNoticeSent.contains(task.id)) {
        m_providerNoticeSent.insert(task.id);
        postNotification(task.name, QStringLiteral("%1 failed: Provider '%2' not found").arg(task.name, providerId));
    }
    return nullptr;
}

ConversationSession TaskScheduler::openConversation(
    SessionManager &sessions, const ScheduledTask &task, const QString &providerId, const QString &modelId) const
{
    const QString prompt
        = task.prompt == QLatin1String(ScheduledTask::heartbeatExpression) ? Playbooks::heartbeatPrompt() : task.prompt;
    const ConversationSession session = sessions.createSession(providerId, modelId, std::nullopt);
    sessions.setCurrentSession(session);
    sessions.loadMessages(session.id);
    sessions.updateTitle(session.id, sessionTitle(task.name, now()));
    sessions.addMessage(Message::text(session.id, MessageRole::User, prompt));
    return session;
}

QCoro::Task<QList<ToolPtr>> TaskScheduler::loadExtraTools(QString taskName)
{
    try {
        auto loading = m_dependencies.extraTools();
        co_return co_await std::move(loading);
    } catch (const std::exception &error) {
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("Extra tools unavailable for scheduled task '%1': %2")
                .arg(taskName, QString::fromUtf8(error.what())));
    }
    co_return QList<ToolPtr>();
}

QCoro::Task<TaskScheduler::RunOutcome> TaskScheduler::followRun(AsyncStream<AgentEvent> events,
    TaskRunRecorder &recorder, SessionManager &sessions, QUuid sessionId, QString taskName)
{
    RunOutcome outcome;
    QString &reply = outcome.reply;
    qsizetype attemptStart = 0; // where the text of the current model request starts in `reply`
    try {
        while (true) {
            std::optional<AgentEvent> event = co_await events.next();
            if (!event)
                break;
            recorder.record(*event);
            switch (event->kind) {
            case AgentEvent::Kind::TextDelta:
                reply += event->text;
                break;
            case AgentEvent::Kind::ReflectionNote:
            case AgentEvent::Kind::ToolResult:
                // A retried request's text is streamed again by the next attempt.
                if (event->discardsAttempt)
                    reply.truncate(attemptStart);
                attemptStart = reply.size();
                break;
            case AgentEvent::Kind::Error:
                outcome.failure = event->text;
                break;
            case AgentEvent::Kind::Done:
                // A run that reported an error has no reply worth keeping.
                if (outcome.failure)
                    break;
                // Every conversation was deleted meanwhile (Delete Everything): the run still
                // ends as it would have; only its reply has no conversation to go to.
                if (!sessions.currentSession()) {
                    DiagnosticLogger::info(kCategory,
                        QStringLiteral("Conversation of scheduled task '%1' was deleted during its run; reply not "
                                       "stored")
                            .arg(taskName));
                } else if (!reply.trimmed().isEmpty()) {
                    // A blank reply is no turn: stored, it would go out as an empty text block.
                    Message answer = Message::text(sessionId, MessageRole::Assistant, reply);
                    answer.tokenCount = event->usage.inputTokens + event->usage.outputTokens;
                    sessions.addMessage(answer);
                }
                break;
            default:
                break;
            }
        }
    } catch (const std::exception &error) {
        outcome.failure = QString::fromUtf8(error.what());
        recorder.record(AgentEvent::error(*outcome.failure));
    }
    co_return outcome;
}

void TaskScheduler::reportRun(const QString &taskName, const QString &madeAgain, const RunOutcome &outcome)
{
    if (outcome.failure) {
        postNotification(taskName, madeAgain + QStringLiteral("%1 failed: %2").arg(taskName, *outcome.failure));
    } else if (!isSilentReply(outcome.reply)) {
        postNotification(taskName, madeAgain + outcome.reply.trimmed());
    }
}

void TaskScheduler::postNotification(const QString &taskName, const QString &body)
{
    m_dependencies.notify(notificationTitle(taskName), notificationBody(body));
}

QString TaskScheduler::notificationTitle(const QString &taskName)
{
    return oneLine(QStringLiteral("Kestrune — ") + taskName);
}

QString TaskScheduler::notificationBody(const QString &text)
{
    return oneLine(Graphemes::prefix(text, kNotificationLength));
}

bool TaskScheduler::isSilentReply(const QString &reply)
{
    const QString trimmed = reply.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String("HEARTBEAT_OK");
}

QString TaskScheduler::sessionTitle(const QString &taskName, const QDateTime &when)
{
    return taskName + QStringLiteral(" — ") + dayAndTime(when);
}

QString TaskScheduler::madeAgainNote(const QDateTime &dueAt)
{
    return QStringLiteral("Made again: Kestrune ended before its run of %1 was saved as finished. ")
        .arg(dayAndTime(dueAt));
}

QString TaskScheduler::cutShortAgainNotice(const QString &taskName, const QDateTime &dueAt)
{
    return QStringLiteral("%1 was cut short again: Kestrune ended while it made again the run of %2. It is not "
                          "made a third time; it runs next at its usual time.")
        .arg(taskName, dayAndTime(dueAt));
}

} // namespace kestrune
