#pragma once

#include "tools/BuiltinTool.h"

#include <functional>

namespace kestrune {

class TaskScheduler;
struct ScheduledTask;

// The agent tool `scheduled_task`: creates, lists and deletes scheduled tasks through the
// task scheduler, so the schedule window sees every change at once. Keeps no state; runs on
// the main thread, where the scheduler lives.
class ScheduledTaskTool : public BuiltinTool {
public:
    using SchedulerSource = std::function<TaskScheduler *()>;

    // Over TaskScheduler::shared(), with the built-in name, description and confirmation flag.
    ScheduledTaskTool();
    ScheduledTaskTool(QString name, QString description, bool requiresConfirmation, SchedulerSource scheduler);

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    // The first listed task (the heartbeat left out) whose name equals `name` ignoring case,
    // else the first whose name contains it.
    static std::optional<ScheduledTask> findTask(const QList<ScheduledTask> &tasks, const QString &name);
    // Medium date, short time, in the user's locale and zone.
    static QString formatInstant(const QDateTime &when);

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;

private:
    QString create(const QJsonObject &input) const;
    QString list() const;
    QString remove(const QJsonObject &input) const;
    TaskScheduler &scheduler() const;

    SchedulerSource m_scheduler;
};

// Makes the tool one of the built-in tools of every executor made from now on. Called once at
// launch.
void installScheduledTaskTool();

} // namespace kestrune
