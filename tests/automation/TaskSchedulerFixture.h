#pragma once

#include "automation/TaskScheduler.h"
#include "core/CancellationToken.h"
#include "core/Delay.h"
#include "persistence/AppDatabase.h"
#include "platform/DesktopNotifier.h"
#include "support/ScriptedProvider.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <memory>

namespace kestrune::test {

// A real scheduler over a real SQLite file, on a clock the test sets: its notices, health checks,
// memory consolidations and tick times are recorded, and its provider and extra tools are the
// test's. A test class derives from it and calls setUp() and tearDown() from init() and cleanup().
class TaskSchedulerFixture {
protected:
    // Monday 15 June 2026, local time.
    static inline const QDate kMonday {2026, 6, 15};

    static QDateTime at(int hour, int minute = 0, QDate day = kMonday) { return QDateTime(day, QTime(hour, minute)); }

    struct Notice {
        QString summary;
        QString body;
    };

    // Holds the send_mail tool of the tests that keep a run going until they release it.
    static inline bool g_toolReleased = false;

    static QCoro::Task<QString> waitForRelease(QJsonObject, CancellationToken)
    {
        using namespace std::chrono_literals;
        while (!g_toolReleased)
            co_await Delay::sleep(5ms);
        co_return QStringLiteral("sent");
    }

    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<test::ScriptedProvider> m_provider;
    QDateTime m_now;
    bool m_providerAvailable = true;
    int m_healthChecks = 0;
    QList<QDateTime> m_consolidations;
    QList<ToolPtr> m_extraTools;
    QList<Notice> m_notices;
    QList<qint64> m_tickTimes;
    QElapsedTimer m_sinceStart;
    // Set by the tests that go through the desktop notifier on a bus of their own.
    DesktopNotifier *m_notifier = nullptr;
    std::unique_ptr<TaskScheduler> m_scheduler;

    TaskScheduler::Dependencies dependencies()
    {
        TaskScheduler::Dependencies deps;
        deps.database = m_db;
        deps.clock = [this] { return m_now; };
        deps.provider
            = [this](const QString &) -> ModelProviderPtr { return m_providerAvailable ? m_provider : nullptr; };
        deps.extraTools = [this]() -> QCoro::Task<QList<ToolPtr>> {
            const QList<ToolPtr> tools = m_extraTools;
            co_return tools;
        };
        deps.notify = [this](const QString &summary, const QString &body) {
            if (m_notifier)
                m_notifier->notify(summary, body);
            else
                m_notices.append({summary, body});
        };
        deps.checkHealth = [this]() -> QCoro::Task<void> {
            ++m_healthChecks;
            m_tickTimes.append(m_sinceStart.elapsed());
            co_return;
        };
        deps.consolidateMemories = [this](const QDateTime &now) { m_consolidations.append(now); };
        return deps;
    }

    ScheduledTask addTask(const QString &name, const QString &cron, std::optional<QDateTime> nextRunAt,
        const QString &prompt = QStringLiteral("Summarise my unread mail"))
    {
        ScheduledTask task;
        task.name = name;
        task.prompt = prompt;
        task.cronExpression = cron;
        task.createdAt = m_now.addDays(-10);
        task.nextRunAt = nextRunAt;
        m_scheduler->store().save(task);
        return task;
    }

    ScheduledTask stored(const QUuid &id)
    {
        for (const ScheduledTask &task : m_scheduler->store().all()) {
            if (task.id == id)
                return task;
        }
        return {};
    }

    void tick() { test::runTask(m_scheduler->tick(), 30000); }

    void setUp()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/kestrune.db"));
        m_provider = std::make_shared<test::ScriptedProvider>();
        m_now = at(10);
        m_providerAvailable = true;
        m_healthChecks = 0;
        m_consolidations.clear();
        m_extraTools.clear();
        m_notices.clear();
        m_tickTimes.clear();
        m_notifier = nullptr;
        g_toolReleased = false;
        m_scheduler = std::make_unique<TaskScheduler>(dependencies());
    }

    void tearDown()
    {
        m_scheduler.reset();
        Delay::setScale(1.0);
        m_db.reset();
        m_env.reset();
    }
};

} // namespace kestrune::test
