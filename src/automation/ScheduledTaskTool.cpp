/*
 * Lets the agent create, list and delete scheduled tasks through one tool whose `action` parameter
 * picks the operation. execute() checks the action and hands over to create(), list() or remove(),
 * which ask for the scheduler at call time and answer with a sentence or a list for the agent to
 * read. Bad parameters, an unknown action and a missing scheduler are raised as ToolError.
 * Heartbeat tasks are filtered out first, so they are neither listed nor found for deletion.
 */
#include "automation/ScheduledTaskTool.h"

#include "agent/InjectedTools.h"
#include "automation/ScheduledTask.h"
#include "automation/TaskScheduler.h"
#include "tools/BuiltinToolInfo.h"

#include <QJsonValue>
#include <QLocale>

namespace kestrune {

namespace {

const QString kToolName = QStringLiteral("scheduled_task");

// A parameter counts only as a non-empty JSON string, used exactly as given.
std::optional<QString> text(const QJsonObject &input, const QString &key)
{
    const QJsonValue value = input.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// A number, a null or an empty string ends in the same error as an absent key, because text()
// treats them alike.
QString required(const QJsonObject &input, const QString &key, const QString &missingText)
{
    const std::optional<QString> value = text(input, key);
    if (!value)
        throw ToolError::missingParameter(missingText);
    return *value;
}

// The schedule expression decides, not the name: a task called "Heartbeat" with a cron schedule is
// still listed.
QList<ScheduledTask> listedTasks(const QList<ScheduledTask> &tasks)
{
    QList<ScheduledTask> listed;
    for (const ScheduledTask &task : tasks) {
        if (!task.isHeartbeat())
            listed.append(task);
    }
    return listed;
}

} // namespace

// `kToolName` must have an entry in BuiltinToolInfo, since the lookups are dereferenced at once.
// TaskScheduler::shared is passed as a function and not called here, so the tool can be built
// before a scheduler exists.
ScheduledTaskTool::ScheduledTaskTool()
    : ScheduledTaskTool(kToolName, BuiltinToolInfo::find(kToolName)->description,
        BuiltinToolInfo::find(kToolName)->requiresConfirmation, &TaskScheduler::shared)
{
}

ScheduledTaskTool::ScheduledTaskTool(
    QString name, QString description, bool requiresConfirmation, SchedulerSource scheduler)
    : BuiltinTool(std::move(name), std::move(description), requiresConfirmation)
    , m_scheduler(std::move(scheduler))
{
}

QList<ToolConventions::ToolProperty> ScheduledTaskTool::inputProperties() const
{
    return {
        {QStringLiteral("action"), QStringLiteral("string"),
            QStringLiteral("One of: 'create' (new task), 'list' (show all tasks), 'delete' (remove a task by name)")},
        {QStringLiteral("name"), QStringLiteral("string"),
            QStringLiteral("Task name. Required for create and delete.")},
        {QStringLiteral("prompt"), QStringLiteral("string"),
            QStringLiteral("The instructions the agent will execute when the task fires. Required for create.")},
        {QStringLiteral("cronExpression"), QStringLiteral("string"),
            QStringLiteral("Cron schedule: standard 5-field (minute hour day month weekday) or shorthand (@hourly, "
                           "@daily, @weekly). Examples: '0 9 * * *' (daily 9am), '*/15 * * * *' (every 15 min), "
                           "'0 9 * * 1-5' (weekdays 9am). Required for create.")},
    };
}

// The other parameters depend on the action, so only `action` is declared required; create() and
// remove() check the rest themselves.
QStringList ScheduledTaskTool::requiredProperties() const
{
    return {QStringLiteral("action")};
}

// Asks the source on each call and keeps no pointer between calls, so a scheduler that appears or
// goes away after construction is noticed.
TaskScheduler &ScheduledTaskTool::scheduler() const
{
    TaskScheduler *scheduler = m_scheduler();
    if (!scheduler)
        throw ToolError::executionFailed(QStringLiteral("The task scheduler is not available."));
    return *scheduler;
}

// `input` is taken by value so that the coroutine owns its copy. Nothing is awaited inside, and
// the token goes unused. An exception thrown here reaches the caller when it awaits the task.
// Actions are compared exactly, so "Create" counts as unknown.
QCoro::Task<QString> ScheduledTaskTool::execute(QJsonObject input, CancellationToken)
{
    const QString action = required(input, QStringLiteral("action"), QStringLiteral("action is required"));
    if (action == QLatin1String("create"))
        co_return create(input);
    if (action == QLatin1String("list"))
        co_return list();
    if (action == QLatin1String("delete"))
        co_return remove(input);
    throw ToolError::executionFailed(
        QStringLiteral("Unknown action '%1'. Use 'create', 'list', or 'delete'.").arg(action));
}

QString ScheduledTaskTool::create(const QJsonObject &input) const
{
    const QString name = required(input, QStringLiteral("name"), QStringLiteral("name is required for create"));
    const QString prompt = required(input, QStringLiteral("prompt"), QStringLiteral("prompt is required for create"));
    const QString expression
        = required(input, QStringLiteral("cronExpression"), QStringLiteral("cronExpression is required for create"));

    TaskScheduler &tasks = scheduler();
    // Asking for a next run rejects more than malformed text: a schedule that never fires, such as
    // `0 0 30 2 *` for 30 February, gives none either. Nothing has been saved at this point.
    if (!ScheduledTask::nextRunDate(tasks.now(), expression)) {
        throw ToolError::executionFailed(QStringLiteral("Invalid cron expression '%1'. Use 5-field format (minute "
                                                        "hour day month weekday) or @hourly/@daily/@weekly.")
                                             .arg(expression));
    }
    ScheduledTask task;
    task.id = QUuid::createUuid();
    task.name = name;
    task.prompt = prompt;
    task.cronExpression = expression;
    task.enabled = true;
    task.createdAt = tasks.now();
    tasks.saveTask(task);

    // Worked out afresh for the answer, since `task` has no next run set here. The clock has moved
    // on since the first check, so an empty result is still handled.
    const std::optional<QDateTime> next = ScheduledTask::nextRunDate(tasks.now(), expression);
    // The arg() with three texts fills all places in one pass, so a name that contains "%2"
    // appears as typed.
    return QStringLiteral("Scheduled task '%1' created. Schedule: %2. Next run: %3.")
        .arg(name, task.scheduleDescription(), next ? formatInstant(*next) : QStringLiteral("unknown"));
}

QString ScheduledTaskTool::list() const
{
    const QList<ScheduledTask> tasks = listedTasks(scheduler().tasks());
    if (tasks.isEmpty())
        return QStringLiteral("No scheduled tasks.");
    QStringList lines {QStringLiteral("Scheduled tasks (%1):").arg(tasks.size())};
    for (const ScheduledTask &task : tasks) {
        QString line = QStringLiteral("• ") + task.name + QStringLiteral(" — ") + task.scheduleDescription()
            + (task.enabled ? QStringLiteral(" [✓ enabled]") : QStringLiteral(" [✗ disabled]"));
        // A disabled task can still have a stored next run, but it will not fire then, so the time
        // is not shown.
        if (task.enabled && task.nextRunAt)
            line += QStringLiteral(" — next: ") + formatInstant(*task.nextRunAt);
        if (task.lastRunAt)
            line += QStringLiteral(" — last: ") + formatInstant(*task.lastRunAt);
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QString ScheduledTaskTool::remove(const QJsonObject &input) const
{
    const QString name = required(input, QStringLiteral("name"), QStringLiteral("name is required for delete"));
    TaskScheduler &tasks = scheduler();
    const std::optional<ScheduledTask> found = findTask(tasks.tasks(), name);
    if (!found)
        throw ToolError::executionFailed(QStringLiteral("No scheduled task found matching '%1'.").arg(name));
    // The row is deleted directly in the store and not through the scheduler, so reload() has to
    // follow for the scheduler to take in the change.
    tasks.store().deleteTask(found->id);
    tasks.reload();
    // Names the task found, not the text given: "report" may have matched "Daily Report", and the
    // agent should learn which one is gone.
    return QStringLiteral("Deleted scheduled task '%1'.").arg(found->name);
}

// Two passes let an exact name win over a partial one that comes earlier. With "Backup logs"
// stored before "Backup", the name "backup" finds the second; a single pass would pick the first.
// `name` must not be empty, since every name contains the empty text; required() sees to that.
std::optional<ScheduledTask> ScheduledTaskTool::findTask(const QList<ScheduledTask> &tasks, const QString &name)
{
    const QList<ScheduledTask> listed = listedTasks(tasks);
    const QString wanted = name.toLower();
    for (const ScheduledTask &task : listed) {
        if (task.name.toLower() == wanted)
            return task;
    }
    for (const ScheduledTask &task : listed) {
        if (task.name.toLower().contains(wanted))
            return task;
    }
    return std::nullopt;
}

// Converts to local time first, so that an instant held in another zone reads as the user's clock
// shows it. The format follows the system locale, unlike the fixed 12-hour form in schedule
// descriptions.
QString ScheduledTaskTool::formatInstant(const QDateTime &when)
{
    const QLocale locale = QLocale::system();
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

void installScheduledTaskTool()
{
    installInjectedTools({std::make_shared<ScheduledTaskTool>()});
}

} // namespace kestrune
