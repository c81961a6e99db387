/*
 * Checks the tool that lets a run hand a task to a sub-agent: its schema, how it reads its input,
 * which tools and how many steps the sub-agent gets, and what comes back to the parent. Most cases
 * call the tool through a registry with raw JSON and a scripted provider, then look at the result
 * and at the requests the provider received. Those requests are the only view into the sub-agent,
 * since its own steps do not show in the parent's events. The last case puts the tool inside a
 * real parent run to check approval on both levels.
 */
#include "agent/AgentRuntime.h"
#include "agent/AgentTool.h"
#include "agent/SubagentRunner.h"
#include "agent/ToolExecutor.h"
#include "core/UserSettings.h"
#include "support/EventCollector.h"
#include "support/ScriptedProvider.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"
#include "tools/BuiltinToolInfo.h"

#include <QJsonDocument>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Serves both as the source of the scripted tools and as the expected order in toolSelection(), so
// the order is part of what is tested.
const QStringList kBuiltinOrder {"file_read", "file_write", "shell_command", "file_search", "grep", "memory_write",
    "web_fetch", "web_search", "browser", "scheduled_task"};

// Passed to AgentTool as a function, not as a list. Each call builds new tool objects, so callers
// do not share call counts.
QList<ToolPtr> scriptedBuiltins()
{
    QList<ToolPtr> tools;
    for (const QString &name : kBuiltinOrder)
        tools.append(ScriptedTool::returning(name, name + QStringLiteral(" ran")));
    return tools;
}

// Takes name, description and approval flag from the built-in entry, so definition() checks the
// real texts. Only the provider, the parent's model and the tool factory are test values.
std::shared_ptr<AgentTool> agentTool(ModelProviderPtr provider, bool parentUnattended = false)
{
    const BuiltinToolInfo::Entry &entry = BuiltinToolInfo::agent();
    return std::make_shared<AgentTool>(entry.name, entry.description, entry.requiresConfirmation, provider,
        QStringLiteral("parent-model"), parentUnattended, &scriptedBuiltins);
}

// One call of the tool through a registry, as the parent run makes it.
ToolResult call(const ToolPtr &tool, const QString &inputJson)
{
    // Going through the registry gives the result its call id and its "Error: " form, which the
    // tests compare. runTask() waits for the asynchronous call and hands back its result.
    const ToolRegistry registry(QList<ToolPtr> {tool});
    return runTask(registry.execute(QStringLiteral("agent"), QStringLiteral("call-1"), inputJson));
}

} // namespace

class TestAgentTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void definition()
    {
        auto tool = agentTool(std::make_shared<ScriptedProvider>());
        const ToolDefinition definition = tool->definition();
        QCOMPARE(definition.name, QStringLiteral("agent"));
        QVERIFY(definition.description.startsWith(QStringLiteral("Spawn a sub-agent to handle a task independently.")));
        QVERIFY(tool->requiresConfirmation());
        QCOMPARE(definition.inputSchema.type, QStringLiteral("object"));
        QCOMPARE(definition.inputSchema.required, QStringList {QStringLiteral("task")});
        QCOMPARE(definition.inputSchema.properties.keys(), (QStringList {"max_iterations", "task", "tools"}));
        QCOMPARE(definition.inputSchema.properties.value("max_iterations").type, QStringLiteral("integer"));
        QCOMPARE(definition.inputSchema.properties.value("max_iterations").description,
            QStringLiteral("Maximum tool-use steps (default: 10, max: 20)."));
        QCOMPARE(definition.inputSchema.properties.value("tools").type, QStringLiteral("string"));
        QCOMPARE(definition.inputSchema.properties.value("task").description,
            QStringLiteral("A clear description of the task for the sub-agent to complete."));
        // None of the parameters is limited to a fixed set of values, so tool names are not
        // checked by the schema.
        for (const ToolPropertySchema &property : definition.inputSchema.properties)
            QVERIFY(!property.enumValues);
    }

    void missingTask_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("absent") << QStringLiteral("{}");
        QTest::newRow("empty") << QStringLiteral("{\"task\":\"\"}");
        // A number is not turned into text: 7 is treated just like a missing task.
        QTest::newRow("not a text") << QStringLiteral("{\"task\":7}");
    }

    void missingTask()
    {
        QFETCH(QString, input);
        TestEnvironment env;
        auto provider = std::make_shared<ScriptedProvider>();
        QCOMPARE(call(agentTool(provider), input),
            (ToolResult {"call-1", "Error: Missing parameter: task is required", true}));
        // The input is checked before any model request, so a bad call costs nothing.
        QCOMPARE(provider->requestCount(), 0);
    }

    void stepLimit_data()
    {
        // The text is pasted into the JSON unchanged, so a row controls the type as well as the
        // value: 3 is a number, while "5" in quotes is a string.
        QTest::addColumn<QString>("maxIterations"); // JSON text, empty: absent
        QTest::addColumn<int>("limit");
        QTest::newRow("absent") << QString() << 10;
        QTest::newRow("given") << QStringLiteral("3") << 3;
        // A number counts if it has no fractional part, however it is written: 4.0 gives 4, but
        // 2.5 falls back to the default of 10.
        QTest::newRow("integral number") << QStringLiteral("4.0") << 4;
        // Usable numbers are held between 0 and 20, so 50 becomes 20 and -3 becomes 0. Unusable
        // values get the default instead of an error.
        QTest::newRow("above the cap") << QStringLiteral("50") << 20;
        QTest::newRow("text") << QStringLiteral("\"5\"") << 10;
        QTest::newRow("fraction") << QStringLiteral("2.5") << 10;
        QTest::newRow("zero") << QStringLiteral("0") << 0;
        QTest::newRow("negative") << QStringLiteral("-3") << 0;
    }

    // The limit shows in the sub-agent's prompt and bounds its steps.
    void stepLimit()
    {
        QFETCH(QString, maxIterations);
        QFETCH(int, limit);
        TestEnvironment env;
        // At this level the grep calls run without approval, so nothing but the step limit can end
        // the sub-agent.
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 2);
        auto provider = std::make_shared<ScriptedProvider>();
        // Every reply asks for another tool call, so the model never finishes by itself. With a
        // limit of 3 it is asked at index 0, 1 and 2 and then no more, which is why the request
        // count equals the limit. The index also gives each call its own id.
        provider->setResponder([](const ScriptedRequest &, int index) {
            return ScriptedReply::toolUse(QStringLiteral("grep"), QStringLiteral("{}"), QString::number(index));
        });
        QString input = QStringLiteral("{\"task\":\"Find TODOs\"");
        if (!maxIterations.isEmpty())
            input += QStringLiteral(",\"max_iterations\":") + maxIterations;
        input += u'}';

        const ToolResult result = call(agentTool(provider), input);
        // No reply contained text, so the fixed sentence stands in for the answer. Reaching the
        // limit is not an error, and a limit of 0 gives the same result.
        QCOMPARE(result, (ToolResult {"call-1", "Sub-agent completed but produced no output.", false}));
        QCOMPARE(provider->requestCount(), limit);
        // With a limit of 0 no request is made, so there is no prompt to look at.
        if (limit > 0) {
            QVERIFY(provider->requests().first().systemPrompt->contains(
                QStringLiteral("You have up to %1 tool-use steps.").arg(limit)));
        }
    }

    void toolSelection_data()
    {
        // An empty column leaves the key out and offers all tools. That differs from the row
        // "empty text", where the key is present with an empty string and no tool is offered.
        QTest::addColumn<QString>("tools"); // JSON value, empty: absent
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("absent") << QString() << kBuiltinOrder;
        QTest::newRow("not a text") << QStringLiteral("[\"grep\"]") << kBuiltinOrder;
        // The input names grep first, yet file_read comes first in the offer: the list filters the
        // built-in tools and does not reorder them.
        QTest::newRow("kept in built-in order")
            << QStringLiteral("\"grep, file_read\"") << QStringList {"file_read", "grep"};
        // Splitting at the comma gives a name with blanks around it and a piece of blanks only.
        // The first is trimmed, the second dropped.
        QTest::newRow("blanks and tabs trimmed")
            << QStringLiteral("\"\\tshell_command ,  \"") << QStringList {"shell_command"};
        QTest::newRow("case-sensitive") << QStringLiteral("\"Grep\"") << QStringList();
        QTest::newRow("agent and MCP tools never") << QStringLiteral("\"agent,mcp_fs_read\"") << QStringList();
        QTest::newRow("empty text") << QStringLiteral("\"\"") << QStringList();
    }

    void toolSelection()
    {
        QFETCH(QString, tools);
        QFETCH(QStringList, offered);
        TestEnvironment env;
        auto provider = std::make_shared<ScriptedProvider>(QList {ScriptedReply::text(QStringLiteral("ok"))});
        QString input = QStringLiteral("{\"task\":\"t\"");
        if (!tools.isEmpty())
            input += QStringLiteral(",\"tools\":") + tools;
        input += u'}';
        QCOMPARE(call(agentTool(provider), input).content, QStringLiteral("ok"));
        // What the model was offered in the first request is the evidence, not how the tool parsed
        // the list.
        QCOMPARE(provider->requests().first().toolNames(), offered);
    }

    // A tool outside the sub-agent's set answers with the registry's text.
    void toolOutsideTheSetIsNotFound()
    {
        TestEnvironment env;
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 2);
        // The model asks for agent although it was not offered, which shows that leaving a tool
        // out of the offer is not the only barrier to nesting.
        auto provider = std::make_shared<ScriptedProvider>(
            QList {ScriptedReply::toolUse(
                       QStringLiteral("agent"), QStringLiteral("{\"task\":\"again\"}"), QStringLiteral("u1")),
                ScriptedReply::text(QStringLiteral("No nesting."))});
        QCOMPARE(call(agentTool(provider), QStringLiteral("{\"task\":\"t\",\"tools\":\"agent\"}")).content,
            QStringLiteral("No nesting."));
        // The second request carries the failed call back to the sub-agent as an error result. The
        // run goes on from there to its final text.
        const Message &results = provider->requests().at(1).messages.last();
        QCOMPARE(results.content, (QList<ContentBlock> {ToolResultBlock {"u1", "Tool not found: agent", true}}));
    }

    // A failing stream reaches the parent as a normal result.
    void streamingErrorIsAPlainResult()
    {
        TestEnvironment env;
        auto provider
            = std::make_shared<ScriptedProvider>(QList {ScriptedReply::failing(QStringLiteral("Host unreachable"))});
        // The error flag is false, so the parent can tell the failure only from the text.
        QCOMPARE(call(agentTool(provider), QStringLiteral("{\"task\":\"t\"}")),
            (ToolResult {"call-1", "Sub-agent streaming error: Host unreachable", false}));
    }

    void executorAddsTheAgentTool()
    {
        TestEnvironment env;
        auto provider = std::make_shared<ScriptedProvider>();
        const ToolExecutor executor = ToolExecutor::makeWithAgent(provider, QStringLiteral("m1"), {});
        // The registry returns the general tool type; the cast is needed to read the provider, the
        // model and the unattended flag.
        auto agent = std::dynamic_pointer_cast<AgentTool>(executor.registry().tool(QStringLiteral("agent")));
        QVERIFY(agent);
        QCOMPARE(agent->provider(), ModelProviderPtr(provider));
        QCOMPARE(agent->model(), QStringLiteral("m1"));
        QCOMPARE(agent->requiresConfirmation(), true);
        QVERIFY(!agent->parentUnattended());
        // Without the fourth argument the parent counts as attended. Here true must reach the
        // agent tool, which passes the parent's state on to its sub-agents.
        const ToolExecutor scheduled = ToolExecutor::makeWithAgent(provider, QStringLiteral("m1"), {}, true);
        QVERIFY(std::dynamic_pointer_cast<AgentTool>(scheduled.registry().tool(QStringLiteral("agent")))
                    ->parentUnattended());
    }

    // A parent run at smart: the user approves the `agent` call; inside, the sub-agent's shell
    // command that would need approval is refused, and its final text is the parent's result.
    void parentRunGetsTheSubagentsFinalText()
    {
        TestEnvironment env;
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 1);
        // Parent and sub-agent share one provider, so the replies are used up in the order of the
        // requests across both: index 0 is the parent's agent call, 1 and 2 are the sub-agent's
        // shell call and final text, and 3 is the parent's answer. Reordering them would give a
        // reply to the wrong side.
        auto provider = std::make_shared<ScriptedProvider>(QList {
            ScriptedReply::toolUse(
                QStringLiteral("agent"), QStringLiteral("{\"task\":\"Clean the build folder\"}"), QStringLiteral("p1")),
            ScriptedReply::toolUse(QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"rm -rf build\"}"),
                QStringLiteral("s1")),
            ScriptedReply::text(QStringLiteral("Could not clean: deleting needs your approval.")),
            ScriptedReply::text(QStringLiteral("The sub-agent could not clean the folder.")),
        });
        auto shell = ScriptedTool::returning(QStringLiteral("shell_command"), QStringLiteral("deleted"));
        const BuiltinToolInfo::Entry &entry = BuiltinToolInfo::agent();
        // The factory hands out the same shell object that the test holds, so its call count shows
        // whether the sub-agent ran the command.
        auto agent = std::make_shared<AgentTool>(entry.name, entry.description, entry.requiresConfirmation, provider,
            QStringLiteral("m"), false, [shell] { return QList<ToolPtr> {shell}; });
        AgentRuntime runtime(ToolExecutor(ToolRegistry(QList<ToolPtr> {agent})));
        const QUuid session = QUuid::createUuid();
        EventCollector events(runtime.run({Message::text(session, MessageRole::User, QStringLiteral("Clean up"))},
            QStringLiteral("You are Kestrune."), provider, QStringLiteral("m"), session, false));

        // Only the agent call asks the user. Approving it does not cover what the sub-agent does
        // inside.
        QVERIFY(events.waitFor(AgentEvent::Kind::ToolConfirmationNeeded));
        runtime.approveConfirmation();
        QVERIFY(events.waitForEnd());
        QCOMPARE(shell->callCount(), 0);
        // The shell call is missing from the parent's trace, and the agent result has no "!"
        // although a call inside was refused.
        QCOMPARE(events.trace(),
            (QStringList {"call:agent", "confirm:agent", "result:agent",
                "text:The sub-agent could not clean the folder.", "done:0/0"}));
        const QList<AgentEvent> results = events.ofKind(AgentEvent::Kind::ToolResult);
        QCOMPARE(results.first().content, QStringLiteral("Could not clean: deleting needs your approval."));
        // Index 2 is the sub-agent's second request, whose last message answers the shell call.
        // The refusal reaches the model as an error under the id s1, so it can explain the problem
        // in its final text.
        const Message &subResults = provider->requests().at(2).messages.last();
        QCOMPARE(subResults.content,
            (QList<ContentBlock> {ToolResultBlock {"s1", SubagentRunner::heldCallText("shell_command"), true}}));
    }
};

QTEST_GUILESS_MAIN(TestAgentTool)
#include "tst_AgentTool.moc"
