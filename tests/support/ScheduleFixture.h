#pragma once

#include "automation/ScheduledTaskTool.h"
#include "automation/TaskScheduler.h"
#include "core/CancellationToken.h"
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace kestrune::test {

// A real scheduler over a real SQLite file, its tasks made by the agent's own tool. Runs can
// be made to fail (the provider refuses) or held in progress until released.
struct ScheduleFixture {
    TestEnvironment env;
    std::shared_ptr<AppDatabase> database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    // Moves a second at every reading, so that creation order is the order of the calls.
    QDateTime clock = QDateTime::currentDateTime();
    bool holdRuns = false;
    // Each opening of the gate lets through the runs held until then.
    int gateOpenings = 0;
    std::unique_ptr<TaskScheduler> scheduler;

    ScheduleFixture()
    {
        TaskScheduler::Dependencies deps;
        deps.database = database;
        deps.clock = [this] {
            clock = clock.addSecs(1);
            return clock;
        };
        deps.provider = [this](const QString &) -> ModelProviderPtr { return provider; };
        deps.extraTools = [this]() -> QCoro::Task<QList<ToolPtr>> {
            if (holdRuns) {
                const int opening = gateOpenings;
                while (gateOpenings == opening)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            }
            co_return QList<ToolPtr>();
        };
        scheduler = std::make_unique<TaskScheduler>(deps);
    }

    ~ScheduleFixture()
    {
        if (!scheduler->runningTaskIds().isEmpty()) {
            ++gateOpenings;
            waitUntil([&] { return scheduler->runningTaskIds().isEmpty(); }, 20000);
        }
    }

    // One call of the `scheduled_task` tool; its reply.
    QString tool(const QJsonObject &input)
    {
        ScheduledTaskTool t(
            QStringLiteral("scheduled_task"), QStringLiteral("Schedule"), false, [this] { return scheduler.get(); });
        return runTask(t.execute(input, CancellationToken()));
    }

    // A task as the agent makes it; the stored copy, or an empty task when the tool refused.
    ScheduledTask create(const QString &name, const QString &cron, bool enabled = true)
    {
        tool(QJsonObject {{QStringLiteral("action"), QStringLiteral("create")}, {QStringLiteral("name"), name},
            {QStringLiteral("prompt"), QStringLiteral("Do it: ") + name}, {QStringLiteral("cronExpression"), cron}});
        for (qsizetype i = scheduler->tasks().size() - 1; i >= 0; --i) {
            ScheduledTask task = scheduler->tasks().at(i);
            if (task.name != name)
                continue;
            if (!enabled) {
                scheduler->toggleTask(task.id);
                task.enabled = false;
            }
            return task;
        }
        return {};
    }

    std::optional<ScheduledTask> stored(const QUuid &id) const
    {
        for (const ScheduledTask &task : scheduler->store().all()) {
            if (task.id == id)
                return task;
        }
        return std::nullopt;
    }

    // Runs the task to its end with a provider that refuses it: its newest run failed.
    void failRun(const ScheduledTask &task)
    {
        provider->setResponder(
            [](const ScriptedRequest &, int) { return ScriptedReply::failing(QStringLiteral("Invalid API key")); });
        runTask(scheduler->runTask(task), 30000);
        scheduler->reload(); // as the tick does after its runs
    }

    // Starts a run that stays in progress until release().
    bool holdRun(const ScheduledTask &task)
    {
        holdRuns = true;
        provider->setResponder(
            [](const ScriptedRequest &, int) { return ScriptedReply::text(QStringLiteral("Done")); });
        [](TaskScheduler *s, ScheduledTask t) -> QCoro::Task<void> {
            auto run = s->runTask(std::move(t));
            co_await std::move(run);
        }(scheduler.get(), task);
        return waitUntil([&] { return scheduler->runningTaskIds().contains(task.id); });
    }

    bool release()
    {
        ++gateOpenings;
        const bool ended = waitUntil([&] { return scheduler->runningTaskIds().isEmpty(); }, 20000);
        scheduler->reload();
        return ended;
    }

    // A task stored as it is given, bypassing the tool's checks.
    ScheduledTask store(const QString &name, const QString &cron, bool enabled = true)
    {
        ScheduledTask task;
        task.name = name;
        task.prompt = name;
        task.cronExpression = cron;
        task.enabled = enabled;
        task.createdAt = scheduler->now();
        task.nextRunAt = ScheduledTask::nextRunDate(task.createdAt, cron);
        scheduler->store().save(task);
        scheduler->reload();
        return task;
    }

    // Moves the task table out of the scheduler's way and back, to fail its writes for a while.
    void hideTaskTable()
    {
        database->write([](SqliteConnection &db) {
            db.execute(QStringLiteral("ALTER TABLE scheduled_tasks RENAME TO scheduled_tasks_hidden"));
        });
    }
    void restoreTaskTable()
    {
        database->write([](SqliteConnection &db) {
            db.execute(QStringLiteral("ALTER TABLE scheduled_tasks_hidden RENAME TO scheduled_tasks"));
        });
    }

    // Makes every later write of the task table fail, behind the scheduler's back.
    void dropTaskTable()
    {
        database->write([](SqliteConnection &db) { db.execute(QStringLiteral("DROP TABLE scheduled_tasks")); });
    }
};

} // namespace kestrune::test
