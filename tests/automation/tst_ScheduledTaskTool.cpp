/*
 * Checks the scheduled-task tool by sending it JSON calls and comparing the reply text, the error
 * flag and what is left in the store. Before each test a fresh environment, database and scheduler
 * are built, the scheduler with a clock fixed at kNow, so next-run times can be written down in
 * advance. The table test seeds a named fixture, runs one call through a ToolRegistry and reads
 * the store back. Two further tests follow a heartbeat task through several calls and check that
 * the installed tool reaches the executors and obeys its user setting.
 */
#include "agent/InjectedTools.h"
#include "agent/ToolExecutor.h"
#include "agent/ToolRegistry.h"
#include "automation/ScheduledTaskTool.h"
#include "automation/TaskScheduler.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;

namespace {

// Monday 15 June 2026, 10:00 local time.
const QDateTime kNow(QDate(2026, 6, 15), QTime(10, 0));

// Counts days from kNow's date and takes a full hour: at(1, 9) is Tuesday 16 June 9:00, at(0, 9)
// is one hour before kNow.
QDateTime at(int dayOffset, int hour)
{
    return QDateTime(kNow.date().addDays(dayOffset), QTime(hour, 0));
}

// The rejected expression is quoted back exactly as given, so a row passes the same text it put in
// its JSON.
QString invalidCron(const QString &expression)
{
    return QStringLiteral("Error: Invalid cron expression '%1'. Use 5-field format (minute hour day month weekday) or "
                          "@hourly/@daily/@weekly.")
        .arg(expression);
}

} // namespace

class TstScheduledTaskTool : public QObject {
    Q_OBJECT

private:
    // Declared in order of dependence: the database file lies under the environment's root and the
    // scheduler uses the database. cleanup() lets them go in the reverse order.
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    std::unique_ptr<TaskScheduler> m_scheduler;

    // Saves straight to the store and so bypasses the scheduler, which is why seed() ends with a
    // reload. createdOrder is a number of seconds added to a moment ten days before kNow, giving
    // tasks of one fixture distinct creation times.
    void add(const QString &name, const QString &prompt, const QString &cron, bool enabled, int createdOrder,
        std::optional<QDateTime> next = std::nullopt, std::optional<QDateTime> last = std::nullopt)
    {
        ScheduledTask task;
        task.name = name;
        task.prompt = prompt;
        task.cronExpression = cron;
        task.enabled = enabled;
        task.createdAt = kNow.addDays(-10).addSecs(createdOrder);
        task.nextRunAt = next;
        task.lastRunAt = last;
        m_scheduler->store().save(task);
    }

    // Fixtures by name: what is stored before the call.
    void seed(const QString &fixture)
    {
        // Holds one heartbeat and two ordinary tasks. The disabled digest still carries a next
        // run, Friday 18:00, so the list row can show that a disabled task's next run is not
        // printed.
        if (fixture == QLatin1String("mixed")) {
            add(QStringLiteral("Heartbeat"), QStringLiteral("@heartbeat"), QStringLiteral("@heartbeat"), true, 0,
                kNow.addSecs(600));
            add(QStringLiteral("Backup home"), QStringLiteral("backup"), QStringLiteral("@daily"), true, 1, at(1, 9),
                at(0, 9));
            add(QStringLiteral("Feedback digest"), QStringLiteral("digest"), QStringLiteral("0 18 * * 5"), false, 2,
                at(4, 18));
        } else if (fixture == QLatin1String("twins")) {
            // The two tasks share name, schedule and next run. Only the prompt and the creation
            // time, one second apart, tell which of them a delete removed.
            add(QStringLiteral("Report"), QStringLiteral("older"), QStringLiteral("@daily"), true, 1, at(1, 9));
            add(QStringLiteral("Report"), QStringLiteral("newer"), QStringLiteral("@daily"), true, 2, at(1, 9));
        } else if (fixture == QLatin1String("heartbeat")) {
            add(QStringLiteral("Heartbeat"), QStringLiteral("@heartbeat"), QStringLiteral("@heartbeat"), false, 0);
        }
        // Makes the scheduler read what add() wrote behind its back. An empty fixture name matches
        // no branch, so those rows start with nothing stored.
        m_scheduler->reload();
    }

    // Names are not unique in the "twins" fixture, so prompts serve to identify tasks. The order
    // is the store's own and is part of what calls() compares.
    QStringList storedPrompts() const
    {
        QStringList prompts;
        for (const ScheduledTask &task : m_scheduler->store().all())
            prompts.append(task.prompt);
        return prompts;
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/kestrune.db"));
        TaskScheduler::Dependencies deps;
        deps.database = m_db;
        // A fixed clock makes results exact: a heartbeat created at 10:00 must report 10:30,
        // however long the test takes.
        deps.clock = [] { return kNow; };
        m_scheduler = std::make_unique<TaskScheduler>(deps);
    }

    void cleanup()
    {
        // Leaves no installed tool behind for the next test, since joinsTheBuiltInTools() installs
        // one for the whole process.
        installInjectedTools({});
        // The scheduler goes before the database it works on, and the environment last because its
        // folder holds the database file.
        m_scheduler.reset();
        m_db.reset();
        m_env.reset();
    }

    // Each row gives the fixture, the raw JSON input, the exact reply and the prompts that must
    // remain stored. Rows that end in an error expect the store to be unchanged.
    void calls_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("promptsAfter");

        // Starts with the closing quote, because each row supplies the text up to and including
        // the action it sent.
        const QString unknownTail = QStringLiteral("'. Use 'create', 'list', or 'delete'.");
        const QStringList mixed {QStringLiteral("@heartbeat"), QStringLiteral("backup"), QStringLiteral("digest")};
        // With the clock at Monday 10:00, today's 9:00 has passed, so both the daily and the
        // weekday schedule next fall on Tuesday 9:00.
        const QString f = ScheduledTaskTool::formatInstant(at(1, 9));

        // Actions are matched with case and blanks intact: neither "List" nor " list" is taken for
        // "list".
        QTest::newRow("List is unknown") << ""
                                         << "{\"action\":\"List\"}"
                                         << "Error: Unknown action 'List" + unknownTail << QStringList();
        QTest::newRow("leading blank") << ""
                                       << "{\"action\":\" list\"}"
                                       << "Error: Unknown action ' list" + unknownTail << QStringList();
        // A value of the wrong JSON type counts as absent, so the number 5 gives the
        // missing-parameter error and not the unknown-action one.
        QTest::newRow("numeric action") << ""
                                        << "{\"action\":5}"
                                        << "Error: Missing parameter: action is required" << QStringList();
        QTest::newRow("no action") << ""
                                   << "{\"name\":\"x\"}"
                                   << "Error: Missing parameter: action is required" << QStringList();
        // An empty string is treated like a missing parameter.
        QTest::newRow("empty name")
            << ""
            << "{\"action\":\"create\",\"name\":\"\",\"prompt\":\"p\",\"cronExpression\":\"@daily\"}"
            << "Error: Missing parameter: name is required for create" << QStringList();
        // Only the first gap is reported, in the order name, prompt, cronExpression.
        QTest::newRow("all missing") << ""
                                     << "{\"action\":\"create\"}"
                                     << "Error: Missing parameter: name is required for create" << QStringList();
        QTest::newRow("no prompt")
            << ""
            << "{\"action\":\"create\",\"name\":\"n\",\"prompt\":null,\"cronExpression\":\"@daily\"}"
            << "Error: Missing parameter: prompt is required for create" << QStringList();
        QTest::newRow("no cron") << ""
                                 << "{\"action\":\"create\",\"name\":\"n\",\"prompt\":\"p\",\"cronExpression\":true}"
                                 << "Error: Missing parameter: cronExpression is required for create" << QStringList();
        // The @ shorthands are case-sensitive too, and the error repeats the expression unchanged.
        QTest::newRow("@Daily")
            << ""
            << "{\"action\":\"create\",\"name\":\"n\",\"prompt\":\"p\",\"cronExpression\":\"@Daily\"}"
            << invalidCron(QStringLiteral("@Daily")) << QStringList();
        // Five fields are not enough; each must be in range, and minutes end at 59.
        QTest::newRow("minute 60")
            << ""
            << "{\"action\":\"create\",\"name\":\"n\",\"prompt\":\"p\",\"cronExpression\":\"60 * * * *\"}"
            << invalidCron(QStringLiteral("60 * * * *")) << QStringList();
        // 1-5 means Monday to Friday. This pattern has no friendly wording, so the reply falls
        // back to "Custom schedule:" and the expression itself.
        QTest::newRow("weekdays")
            << ""
            << "{\"action\":\"create\",\"name\":\"Mail\",\"prompt\":\"p\",\"cronExpression\":\"0 9 * * 1-5\"}"
            << "Scheduled task 'Mail' created. Schedule: Custom schedule: 0 9 * * 1-5. Next run: " + f + "."
            << QStringList {QStringLiteral("p")};
        // Blanks around name and prompt are stored and echoed untrimmed. Here @daily means 9:00 in
        // the morning, not midnight as in common cron usage.
        QTest::newRow("daily")
            << ""
            << "{\"action\":\"create\",\"name\":\" Mail \",\"prompt\":\" p \",\"cronExpression\":\"@daily\"}"
            << "Scheduled task ' Mail ' created. Schedule: Daily at 9:00 AM. Next run: " + f + "."
            << QStringList {QStringLiteral(" p ")};
        // The interval is counted from the clock and not aligned to a calendar time: 10:00 plus
        // 1800 seconds is 10:30.
        QTest::newRow("heartbeat created")
            << ""
            << "{\"action\":\"create\",\"name\":\"Beat\",\"prompt\":\"p\",\"cronExpression\":\"@heartbeat\"}"
            << "Scheduled task 'Beat' created. Schedule: Every 30min. Next run: "
                + ScheduledTaskTool::formatInstant(kNow.addSecs(1800)) + "."
            << QStringList {QStringLiteral("p")};
        QTest::newRow("delete without name") << "mixed"
                                             << "{\"action\":\"delete\"}"
                                             << "Error: Missing parameter: name is required for delete" << mixed;
        // Part of a name is enough, whatever its case. "back" occurs in both "Backup home" and
        // "Feedback digest", yet just the first is deleted.
        QTest::newRow("delete by part") << "mixed"
                                        << "{\"action\":\"delete\",\"name\":\"back\"}"
                                        << "Deleted scheduled task 'Backup home'."
                                        << QStringList {QStringLiteral("@heartbeat"), QStringLiteral("digest")};
        QTest::newRow("delete upper case") << "mixed"
                                           << "{\"action\":\"delete\",\"name\":\"BACKUP HOME\"}"
                                           << "Deleted scheduled task 'Backup home'."
                                           << QStringList {QStringLiteral("@heartbeat"), QStringLiteral("digest")};
        // Even an exact name does not reach a heartbeat task; the reply is the same as for a name
        // that does not exist.
        QTest::newRow("heartbeat not deleted") << "mixed"
                                               << "{\"action\":\"delete\",\"name\":\"Heartbeat\"}"
                                               << "Error: No scheduled task found matching 'Heartbeat'." << mixed;
        QTest::newRow("no match") << "mixed"
                                  << "{\"action\":\"delete\",\"name\":\"nothing\"}"
                                  << "Error: No scheduled task found matching 'nothing'." << mixed;
        // When names are equal the task created first is deleted, which leaves the prompt "newer".
        QTest::newRow("same names, older goes") << "twins"
                                                << "{\"action\":\"delete\",\"name\":\"Report\"}"
                                                << "Deleted scheduled task 'Report'." << QStringList {"newer"};
        // The heartbeat stays in the store but is left out of the list, so the reply is the one
        // for no tasks.
        QTest::newRow("list heartbeat only") << "heartbeat"
                                             << "{\"action\":\"list\"}"
                                             << "No scheduled tasks." << QStringList {"@heartbeat"};
        // The count covers two of the three stored tasks because the heartbeat is skipped. The
        // last run is printed only where there is one, and the disabled task shows no next run
        // although the fixture stores one.
        QTest::newRow("list") << "mixed"
                              << "{\"action\":\"list\"}"
                              << "Scheduled tasks (2):\n• Backup home — Daily at 9:00 AM [✓ enabled] — next: " + f
                + " — last: " + ScheduledTaskTool::formatInstant(at(0, 9))
                + "\n• Feedback digest — Every Friday at 6:00 PM [✗ disabled]"
                              << mixed;
    }

    void calls()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, input);
        QFETCH(QString, result);
        QFETCH(QStringList, promptsAfter);
        seed(fixture);
        // The tool receives a function that yields the scheduler, not the scheduler itself, so the
        // pointer is looked up when it is needed.
        const auto tool = std::make_shared<ScheduledTaskTool>(
            QStringLiteral("scheduled_task"), QStringLiteral("Schedules"), false, [this] { return m_scheduler.get(); });
        const ToolRegistry registry({tool});

        const ToolResult outcome
            = test::runTask(registry.execute(QStringLiteral("scheduled_task"), QStringLiteral("call-1"), input));
        QCOMPARE(outcome.content, result);
        // The expected flag is derived from the expected text: a reply that starts with "Error: "
        // must also be marked as an error, and any other must not.
        QCOMPARE(outcome.isError, result.startsWith(QLatin1String("Error: ")));
        QCOMPARE(storedPrompts(), promptsAfter);
        // The scheduler's list follows every change at once.
        QCOMPARE(m_scheduler->tasks(), m_scheduler->store().all());
    }

    // The task is called "Beat" and its prompt is "p", so the cron expression alone marks it as a
    // heartbeat that list and delete must pass over.
    void createdHeartbeatIsNeitherListedNorDeleted()
    {
        const auto tool = std::make_shared<ScheduledTaskTool>(
            QStringLiteral("scheduled_task"), QStringLiteral("Schedules"), false, [this] { return m_scheduler.get(); });
        const ToolRegistry registry({tool});
        const auto call = [&](const QString &input) {
            return test::runTask(registry.execute(QStringLiteral("scheduled_task"), QStringLiteral("c"), input))
                .content;
        };
        call(QStringLiteral(
            "{\"action\":\"create\",\"name\":\"Beat\",\"prompt\":\"p\",\"cronExpression\":\"@heartbeat\"}"));
        QCOMPARE(call(QStringLiteral("{\"action\":\"list\"}")), QStringLiteral("No scheduled tasks."));
        QCOMPARE(call(QStringLiteral("{\"action\":\"delete\",\"name\":\"Beat\"}")),
            QStringLiteral("Error: No scheduled task found matching 'Beat'."));
        // Proves that the create call did store a task. Without this check a failed create would
        // satisfy the two comparisons above as well.
        QCOMPARE(m_scheduler->tasks().size(), 1);
    }

    void joinsTheBuiltInTools()
    {
        // Must come before makeDefault(), so that the tool is installed when the executor gathers
        // its tools.
        installScheduledTaskTool();
        const ToolExecutor executor = ToolExecutor::makeDefault();
        const ToolPtr tool = executor.registry().tool(QStringLiteral("scheduled_task"));
        QVERIFY(tool);
        QVERIFY(!tool->requiresConfirmation());
        QVERIFY(tool->description().startsWith(QStringLiteral("Create, list, or delete scheduled tasks.")));
        const ToolDefinition definition = tool->definition();
        // Only the action is required by the schema, because what else is needed depends on it;
        // the tool checks the rest itself, as the rows of calls_data() show.
        QCOMPARE(definition.inputSchema.required, QStringList {QStringLiteral("action")});
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(definition.inputSchema.properties.keys(),
            (QStringList {QStringLiteral("action"), QStringLiteral("cronExpression"), QStringLiteral("name"),
                QStringLiteral("prompt")}));
        // No property lists permitted values, not even action, so a wrong action is answered by
        // the tool's own error text.
        for (const ToolPropertySchema &property : definition.inputSchema.properties) {
            QCOMPARE(property.type, QStringLiteral("string"));
            QVERIFY(!property.enumValues);
        }
        QVERIFY(
            ToolExecutor::makeWithAgent(nullptr, std::nullopt, {}).registry().tool(QStringLiteral("scheduled_task")));

        // Asks the same executor afresh on each call, which shows that a changed setting takes
        // effect without building a new executor.
        const auto offered = [&] {
            QStringList names;
            for (const ToolDefinition &each : executor.enabledDefinitions())
                names.append(each.name);
            return names.contains(QStringLiteral("scheduled_task"));
        };
        QVERIFY(offered());
        // The setting's key is "tool_" followed by the tool's name.
        UserSettings::instance().setValue(QStringLiteral("tool_scheduled_task"), false);
        QVERIFY(!offered());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TstScheduledTaskTool)
#include "tst_ScheduledTaskTool.moc"
