#pragma once

#include "automation/ScheduledTask.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace kestrune {

class TaskScheduler;

// The Agent pane: the heartbeat task (made when missing, switched on and off), its interval,
// the active hours, the planning switch and the count of the other scheduled tasks. Keeps no
// copy: every value is read from the settings or the scheduler when asked, every change is
// written at once. Main thread.
class AutomationSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasHeartbeat READ hasHeartbeat NOTIFY tasksChanged)
    Q_PROPERTY(bool heartbeatEnabled READ heartbeatEnabled NOTIFY tasksChanged)
    Q_PROPERTY(QString heartbeatError READ heartbeatError NOTIFY heartbeatErrorChanged)
    Q_PROPERTY(int scheduledTaskCount READ scheduledTaskCount NOTIFY tasksChanged)
    Q_PROPERTY(QString scheduledTaskCountText READ scheduledTaskCountText NOTIFY tasksChanged)
    Q_PROPERTY(int intervalMinutes READ intervalMinutes WRITE setIntervalMinutes NOTIFY settingsChanged)
    // The index of the stored interval among the choices; -1 when none matches.
    Q_PROPERTY(int intervalIndex READ intervalIndex NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList intervalChoices READ intervalChoices CONSTANT)
    Q_PROPERTY(int activeHoursStart READ activeHoursStart WRITE setActiveHoursStart NOTIFY settingsChanged)
    Q_PROPERTY(int activeHoursEnd READ activeHoursEnd WRITE setActiveHoursEnd NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList startChoices READ startChoices CONSTANT)
    Q_PROPERTY(QVariantList endChoices READ endChoices CONSTANT)
    Q_PROPERTY(QString activeHoursSummary READ activeHoursSummary NOTIFY settingsChanged)
    // Set when the hours leave no time to run in; empty otherwise.
    Q_PROPERTY(QString activeHoursWarning READ activeHoursWarning NOTIFY settingsChanged)
    Q_PROPERTY(bool planningEnabled READ planningEnabled WRITE setPlanningEnabled NOTIFY settingsChanged)

public:
    using FileOpener = std::function<void(const QString &path)>;
    static constexpr auto logCategory = "AutomationSettingsView";
    static constexpr auto noHoursWarning = "Start and end are the same hour, so scheduled tasks will not run.";

    // Over TaskScheduler::shared().
    explicit AutomationSettingsViewModel(QObject *parent = nullptr);
    explicit AutomationSettingsViewModel(TaskScheduler *scheduler, QObject *parent = nullptr);

    // Opens a file in the user's application for it; the desktop's opener unless replaced.
    void setFileOpener(FileOpener opener) { m_openFile = std::move(opener); }

    // The first task whose expression is exactly the heartbeat's.
    std::optional<ScheduledTask> heartbeatTask() const;
    bool hasHeartbeat() const { return heartbeatTask().has_value(); }
    bool heartbeatEnabled() const;
    QString heartbeatError() const { return m_heartbeatError.value_or(QString()); }
    int scheduledTaskCount() const;
    QString scheduledTaskCountText() const;

    int intervalMinutes() const;
    void setIntervalMinutes(int minutes);
    int intervalIndex() const;
    static QVariantList intervalChoices();
    int activeHoursStart() const;
    void setActiveHoursStart(int hour);
    int activeHoursEnd() const;
    void setActiveHoursEnd(int hour);
    static QVariantList startChoices();
    static QVariantList endChoices();
    QString activeHoursSummary() const;
    QString activeHoursWarning() const;
    bool planningEnabled() const;
    void setPlanningEnabled(bool enabled);

    // The switch: flips the heartbeat as last seen, whatever the switch asked for.
    Q_INVOKABLE void toggleHeartbeat();
    Q_INVOKABLE void createHeartbeatTask();
    // Writes the default HEARTBEAT.md first when it is missing, then opens it.
    Q_INVOKABLE void openHeartbeatFile();
    // "Manage Tasks...": asks for the schedule window.
    Q_INVOKABLE void manageTasks();
    Q_INVOKABLE void appear() { }
    Q_INVOKABLE void disappear() { }

    // 0 → "12am", 7 → "7am", 12 → "12pm", 23 → "11pm", 24 → "12am", -1 → "11pm".
    Q_INVOKABLE static QString hourLabel(int hour);

Q_SIGNALS:
    void tasksChanged();
    void heartbeatErrorChanged();
    void settingsChanged();

private:
    void setHeartbeatError(std::optional<QString> error);

    QPointer<TaskScheduler> m_scheduler;
    std::optional<QString> m_heartbeatError;
    FileOpener m_openFile;
};

} // namespace kestrune
