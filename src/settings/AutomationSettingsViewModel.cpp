/*
 * Connects the pane to two stores: UserSettings for the interval, active hours and planning
 * switch, and TaskScheduler for the tasks. Setters only write; the page refreshes when
 * UserSettings::changed comes back and the constructor's filter turns it into settingsChanged. The
 * scheduler's tasksChanged is passed on in the same way. The scheduler is held by a QPointer and
 * may be null, in which case there is no heartbeat, the count is 0 and the heartbeat actions do
 * nothing. Exceptions from toggling or creating the heartbeat are logged and shown through
 * heartbeatError.
 */
#include "settings/AutomationSettingsViewModel.h"

#include "app/NotificationCenter.h"
#include "automation/Playbooks.h"
#include "automation/TaskScheduler.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace kestrune {

namespace {

// Must match intervalChoices() in values and order: intervalIndex() returns a position in this
// array, and the page uses it as a position in that list.
constexpr int kIntervals[] = {15, 30, 60};

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

void logError(const QString &message)
{
    DiagnosticLogger::error(QLatin1String(AutomationSettingsViewModel::logCategory), message);
}

} // namespace

AutomationSettingsViewModel::AutomationSettingsViewModel(QObject *parent)
    : AutomationSettingsViewModel(TaskScheduler::shared(), parent)
{
}

AutomationSettingsViewModel::AutomationSettingsViewModel(TaskScheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_openFile([](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); })
{
    if (m_scheduler)
        connect(m_scheduler, &TaskScheduler::tasksChanged, this, &AutomationSettingsViewModel::tasksChanged);
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        // A property that is notified by settingsChanged needs its key listed here, because the
        // setters emit nothing themselves and the page would keep showing the old value.
        if (key == SettingsKeys::heartbeatIntervalMinutes || key == SettingsKeys::activeHoursStart
            || key == SettingsKeys::activeHoursEnd || key == SettingsKeys::agentPlanningEnabled)
            Q_EMIT settingsChanged();
    });
}

// Searches the scheduler's tasks anew on each call and returns a copy, so the result is a snapshot
// that does not follow later changes.
std::optional<ScheduledTask> AutomationSettingsViewModel::heartbeatTask() const
{
    if (!m_scheduler)
        return std::nullopt;
    for (const ScheduledTask &task : m_scheduler->tasks()) {
        if (task.isHeartbeat())
            return task;
    }
    return std::nullopt;
}

bool AutomationSettingsViewModel::heartbeatEnabled() const
{
    const std::optional<ScheduledTask> heartbeat = heartbeatTask();
    return heartbeat && heartbeat->enabled;
}

int AutomationSettingsViewModel::scheduledTaskCount() const
{
    if (!m_scheduler)
        return 0;
    int count = 0;
    // Leaves out every heartbeat task, even if there is more than one, while heartbeatTask()
    // reports just the first.
    for (const ScheduledTask &task : m_scheduler->tasks())
        count += task.isHeartbeat() ? 0 : 1;
    return count;
}

QString AutomationSettingsViewModel::scheduledTaskCountText() const
{
    const int n = scheduledTaskCount();
    // Gives "0 tasks configured", "1 task configured", "2 tasks configured".
    return QStringLiteral("%1 task%2 configured").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

int AutomationSettingsViewModel::intervalMinutes() const
{
    const qint64 stored = UserSettings::instance().integer(SettingsKeys::heartbeatIntervalMinutes, 0);
    // 0 stands for "not set", so it can't be stored as an interval of its own: it reads back as
    // the default.
    return stored == 0 ? SettingsKeys::heartbeatIntervalDefault : int(stored);
}

// Writes the number as given, without checking it against the choices. A stored 45 is returned by
// intervalMinutes(), but intervalIndex() finds no match and gives -1.
void AutomationSettingsViewModel::setIntervalMinutes(int minutes)
{
    UserSettings::instance().setValue(SettingsKeys::heartbeatIntervalMinutes, minutes);
}

int AutomationSettingsViewModel::intervalIndex() const
{
    const int minutes = intervalMinutes();
    for (int i = 0; i < int(std::size(kIntervals)); ++i) {
        if (kIntervals[i] == minutes)
            return i;
    }
    return -1;
}

QVariantList AutomationSettingsViewModel::intervalChoices()
{
    return {QVariantMap {{QStringLiteral("text"), QStringLiteral("Every 15 min")}, {QStringLiteral("value"), 15}},
        QVariantMap {{QStringLiteral("text"), QStringLiteral("Every 30 min")}, {QStringLiteral("value"), 30}},
        QVariantMap {{QStringLiteral("text"), QStringLiteral("Every hour")}, {QStringLiteral("value"), 60}}};
}

int AutomationSettingsViewModel::activeHoursStart() const
{
    // The start, the end and the summary all read through the scheduler's storedActiveHours(), so
    // the three agree with each other.
    return int(TaskScheduler::storedActiveHours().start);
}

void AutomationSettingsViewModel::setActiveHoursStart(int hour)
{
    UserSettings::instance().setValue(SettingsKeys::activeHoursStart, hour);
}

int AutomationSettingsViewModel::activeHoursEnd() const
{
    return int(TaskScheduler::storedActiveHours().end);
}

void AutomationSettingsViewModel::setActiveHoursEnd(int hour)
{
    UserSettings::instance().setValue(SettingsKeys::activeHoursEnd, hour);
}

// Starts run from 0 to 23 and ends from 1 to 24, so a whole day can be chosen as 0 to 24. Both
// lists hold a "12am" entry, worth 0 here and 24 in endChoices().
QVariantList AutomationSettingsViewModel::startChoices()
{
    QVariantList hours;
    for (int hour = 0; hour <= 23; ++hour)
        hours.append(QVariantMap {{QStringLiteral("text"), hourLabel(hour)}, {QStringLiteral("value"), hour}});
    return hours;
}

QVariantList AutomationSettingsViewModel::endChoices()
{
    QVariantList hours;
    for (int hour = 1; hour <= 24; ++hour)
        hours.append(QVariantMap {{QStringLiteral("text"), hourLabel(hour)}, {QStringLiteral("value"), hour}});
    return hours;
}

QString AutomationSettingsViewModel::activeHoursSummary() const
{
    const TaskScheduler::ActiveHours hours = TaskScheduler::storedActiveHours();
    // Hours 8 and 22 give "Active 8am to 10pm"; 0 and 24 give "Active 12am to 12am".
    return QStringLiteral("Active %1 to %2").arg(hourLabel(int(hours.start)), hourLabel(int(hours.end)));
}

QString AutomationSettingsViewModel::activeHoursWarning() const
{
    // Asked of the scheduler's own test, so the note is never at odds with what it does.
    for (int hour = 0; hour < 24; ++hour) {
        // One active hour is enough to drop the warning; it is returned only after all 24 hours
        // have failed the test.
        if (TaskScheduler::isHourWithinActiveHours(hour))
            return {};
    }
    return QLatin1String(noHoursWarning);
}

bool AutomationSettingsViewModel::planningEnabled() const
{
    return UserSettings::instance().boolean(SettingsKeys::agentPlanningEnabled, false);
}

void AutomationSettingsViewModel::setPlanningEnabled(bool enabled)
{
    UserSettings::instance().setValue(SettingsKeys::agentPlanningEnabled, enabled);
}

QString AutomationSettingsViewModel::hourLabel(int hour)
{
    // The remainder of a negative number is negative in C++, hence the second step: -1 % 24 is -1,
    // plus 24 is 23, which gives "11pm". For 24 the result is 0, so "12am".
    const int h = ((hour % 24) + 24) % 24;
    if (h == 0)
        return QStringLiteral("12am");
    if (h == 12)
        return QStringLiteral("12pm");
    if (h > 12)
        return QStringLiteral("%1pm").arg(h - 12);
    return QStringLiteral("%1am").arg(h);
}

void AutomationSettingsViewModel::setHeartbeatError(std::optional<QString> error)
{
    // The same error twice in a row is signalled once; nullopt clears it, and heartbeatError()
    // then returns an empty string.
    if (m_heartbeatError == error)
        return;
    m_heartbeatError = std::move(error);
    Q_EMIT heartbeatErrorChanged();
}

void AutomationSettingsViewModel::toggleHeartbeat()
{
    const std::optional<ScheduledTask> heartbeat = heartbeatTask();
    if (!heartbeat || !m_scheduler)
        return;
    try {
        m_scheduler->toggleTask(heartbeat->id);
        // A success wipes the message of an earlier failure, whether that came from toggling or
        // from creating the task.
        setHeartbeatError(std::nullopt);
    } catch (const std::exception &error) {
        const QString message = QStringLiteral("Failed to toggle: ") + errorText(error);
        logError(message);
        setHeartbeatError(message);
        // The switch redraws from the stored task.
        Q_EMIT tasksChanged();
    }
}

// Does not look for an existing heartbeat; hasHeartbeat() is the test to make before calling. The
// task starts disabled and runs only once it has been switched on, for example by
// toggleHeartbeat().
void AutomationSettingsViewModel::createHeartbeatTask()
{
    if (!m_scheduler)
        return;
    ScheduledTask task;
    task.name = QStringLiteral("Heartbeat");
    task.prompt = QLatin1String(ScheduledTask::heartbeatExpression);
    task.cronExpression = QLatin1String(ScheduledTask::heartbeatExpression);
    task.enabled = false;
    // Both times come from one reading of the scheduler's clock, so the first run is worked out
    // from exactly the moment of creation.
    task.createdAt = m_scheduler->now();
    task.nextRunAt = ScheduledTask::nextRunDate(task.createdAt, task.cronExpression);
    try {
        m_scheduler->saveTask(task);
        setHeartbeatError(std::nullopt);
    } catch (const std::exception &error) {
        const QString message = QStringLiteral("Failed to create the heartbeat task: ") + errorText(error);
        logError(message);
        setHeartbeatError(message);
    }
}

void AutomationSettingsViewModel::openHeartbeatFile()
{
    Playbooks::ensureHeartbeatFile();
    // The file name is spelled out here and has to stay the one that ensureHeartbeatFile()
    // creates.
    m_openFile(QDir(Playbooks::directory()).filePath(QStringLiteral("HEARTBEAT.md")));
}

void AutomationSettingsViewModel::manageTasks()
{
    // Only posts the request; opening the window is up to whoever observes this notification.
    NotificationCenter::defaultCenter().post(NotificationCenter::openScheduledTasks);
}

} // namespace kestrune
