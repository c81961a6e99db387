/*
 * Checks that the tool switches in the settings pane and the tools ToolExecutor offers the agent
 * follow the same stored settings. Tests write to UserSettings or act through
 * ToolsSettingsViewModel, then compare the model's state with offered(), which asks a new
 * executor. Autonomy level 3 overrides the switches and offers a tool that is switched off. Two
 * tools ask for confirmation before they are turned off; the other switches store their value at
 * once.
 */
#include "agent/ToolExecutor.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "settings/BoundSetting.h"
#include "settings/ToolsSettingsViewModel.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Builds a new executor for each call, so the answer reflects the settings stored by then and not
// those from the start of the test.
QStringList offered()
{
    QStringList names;
    const ToolExecutor executor = ToolExecutor::makeDefault();
    for (const ToolDefinition &definition : executor.enabledDefinitions())
        names << definition.name;
    return names;
}

// Finds the settings key behind a tool name by searching the pane's own rows, so the data table
// can name tools as the agent knows them. An empty result means that the pane has no switch for
// the tool.
QString switchKey(const QString &toolName)
{
    // The list is held by value, so it outlives the temporary view model it came from.
    const QVariantList tools = ToolsSettingsViewModel().tools();
    for (const QVariant &tool : tools) {
        if (tool.toMap().value(QStringLiteral("toolName")) == toolName)
            return tool.toMap().value(QStringLiteral("key")).toString();
    }
    return {};
}

} // namespace

class TestToolsSettingsViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsTheTenSwitchesInOrder()
    {
        TestEnvironment env;
        const QVariantList tools = ToolsSettingsViewModel().tools();
        QStringList titles;
        QStringList warned;
        for (const QVariant &tool : tools) {
            titles << tool.toMap().value(QStringLiteral("title")).toString();
            if (tool.toMap().value(QStringLiteral("warns")).toBool())
                warned << tool.toMap().value(QStringLiteral("title")).toString();
        }
        // Order counts in this comparison, and the caption check below relies on it: index 2 is
        // Shell Command.
        QCOMPARE(titles,
            QStringList({"File Read", "File Write", "Shell Command", "File Search (Glob)", "Content Search (Grep)",
                "Web Search", "Web Fetch", "Browser Automation", "Memory Write", "Scheduled Tasks"}));
        QCOMPARE(warned, QStringList({"File Write", "Shell Command"}));
        QCOMPARE(tools.at(2).toMap().value(QStringLiteral("caption")).toString(),
            QStringLiteral("Let the agent run terminal commands on your computer."));
    }

    // What the pane shows and what the agent is offered agree, key by key and level by level.
    void paneAndExecutorAgree_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QVariant>("stored"); // invalid: key missing
        QTest::addColumn<QVariant>("autonomy"); // invalid: key missing
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<bool>("isOffered");

        // With neither key stored the switch reads on, so a new user's agent is offered the tool.
        QTest::newRow("missing key reads on") << "grep" << QVariant() << QVariant() << true << true;
        QTest::newRow("stored false is off") << "grep" << QVariant(false) << QVariant(1) << false << false;
        QTest::newRow("stored true is on") << "web_fetch" << QVariant(true) << QVariant(2) << true << true;
        // The one row where the two answers differ: level 3 offers web_search while its switch
        // still shows off. The next row repeats it at level 2, where the switch decides again.
        QTest::newRow("off but YOLO offers it") << "web_search" << QVariant(false) << QVariant(3) << false << true;
        QTest::newRow("off at Full Auto") << "web_search" << QVariant(false) << QVariant(2) << false << false;
        // Level 7 must not count as "3 or more": an unknown level leaves the switch in charge, and
        // the tool stays withheld.
        QTest::newRow("off at an unknown level") << "shell_command" << QVariant(false) << QVariant(7) << false << false;
    }
    void paneAndExecutorAgree()
    {
        QFETCH(QString, tool);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, autonomy);
        QFETCH(bool, switchOn);
        QFETCH(bool, isOffered);
        TestEnvironment env;
        // Looked up after the TestEnvironment exists, because the lookup builds a view model of
        // its own.
        const QString key = switchKey(tool);
        QVERIFY(!key.isEmpty());
        // An invalid variant skips the write altogether, leaving the key absent. That is a
        // different case from storing false, and the first row depends on it.
        if (stored.isValid())
            UserSettings::instance().setValue(key, stored);
        if (autonomy.isValid())
            UserSettings::instance().setValue(SettingsKeys::autonomyLevel, autonomy);

        // Made after the settings are written, so this checks what the model reads at the start;
        // followsTheAutonomyLevel() covers changes made while it lives.
        ToolsSettingsViewModel model;
        QCOMPARE(model.isEnabled(key), switchOn);
        // A control bound straight to the key, with true as its fallback, has to agree with the
        // model, above all when the key is missing.
        QCOMPARE(BoundSetting(key, true).value().toBool(), switchOn);
        QCOMPARE(offered().contains(tool), isOffered);
        // A missing level is an invalid variant, which does not equal 3, so the first row expects
        // false here.
        QCOMPARE(model.allToolsOffered(), autonomy == QVariant(3));
    }

    void turningOffASystemToolAsksFirst_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // The key constant is wrapped in QString because a streamed value must match its column's
        // type.
        QTest::newRow("File Write") << QString(SettingsKeys::toolFileWrite) << "file_write"
                                    << "Disable File Write?"
                                    << "Disabling this tool will prevent the agent from creating or modifying files. "
                                       "Some tasks may fail.";
        QTest::newRow("Shell Command") << QString(SettingsKeys::toolShell) << "shell_command"
                                       << "Disable Shell Command?"
                                       << "Disabling this tool will prevent the agent from running terminal commands. "
                                          "Some tasks may fail.";
    }
    void turningOffASystemToolAsksFirst()
    {
        QFETCH(QString, key);
        QFETCH(QString, tool);
        QFETCH(QString, title);
        QFETCH(QString, message);
        TestEnvironment env;
        ToolsSettingsViewModel model;

        // Cancel stores nothing.
        model.setToolEnabled(key, false);
        // The request is only pending here. Nothing is stored until confirmDisable(), and
        // cancelDisable() drops it.
        QVERIFY(model.confirmationShown());
        QCOMPARE(model.confirmTitle(), title);
        QCOMPARE(model.confirmMessage(), message);
        // Tests for the key's presence and not its value, since an absent key already reads as on
        // and would hide a stray write of true.
        QVERIFY(!UserSettings::instance().contains(key));
        model.cancelDisable();
        QVERIFY(!model.confirmationShown());
        QVERIFY(!UserSettings::instance().contains(key));
        QVERIFY(offered().contains(tool));

        // Disable stores false and the tool is no longer offered.
        model.setToolEnabled(key, false);
        model.confirmDisable();
        QVERIFY(!model.confirmationShown());
        // Compared as text, which holds whether the store hands back a boolean or the string
        // "false".
        QCOMPARE(UserSettings::instance().value(key).toString(), QStringLiteral("false"));
        QVERIFY(!model.isEnabled(key));
        QVERIFY(!offered().contains(tool));

        // Turning it back on asks nothing.
        model.setToolEnabled(key, true);
        QVERIFY(!model.confirmationShown());
        QVERIFY(model.isEnabled(key));
        QVERIFY(offered().contains(tool));
    }

    void otherSwitchesActAtOnceBothWays()
    {
        TestEnvironment env;
        ToolsSettingsViewModel model;
        for (const QVariant &entry : model.tools()) {
            const QVariantMap tool = entry.toMap();
            // The two warning tools would stop at the confirmation and store nothing, so they are
            // left to the test above.
            if (tool.value(QStringLiteral("warns")).toBool())
                continue;
            const QString key = tool.value(QStringLiteral("key")).toString();
            model.setToolEnabled(key, false);
            QVERIFY2(!model.confirmationShown(), qPrintable(key));
            // The key is passed as the failure message, so a failure inside the loop tells which
            // switch it was.
            QVERIFY2(!offered().contains(tool.value(QStringLiteral("toolName")).toString()), qPrintable(key));
            model.setToolEnabled(key, true);
            QVERIFY2(model.isEnabled(key), qPrintable(key));
        }
        // The sub-agent's key has no switch here and writes nothing.
        model.setToolEnabled(SettingsKeys::toolAgent, false);
        // An unlisted key has to be ignored outright: no entry appears in the settings, not even
        // one holding false.
        QVERIFY(!UserSettings::instance().contains(SettingsKeys::toolAgent));
    }

    void followsTheAutonomyLevel()
    {
        TestEnvironment env;
        ToolsSettingsViewModel model;
        // Attached before the first change, so both are counted. No event loop runs in between, so
        // the signal must arrive during setValue() itself.
        QSignalSpy spy(&model, &ToolsSettingsViewModel::allToolsOfferedChanged);
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, 3);
        QCOMPARE(spy.count(), 1);
        QVERIFY(model.allToolsOffered());
        // Going from 3 to 1 takes the answer from true back to false, hence a second signal.
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, 1);
        QCOMPARE(spy.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestToolsSettingsViewModel)
#include "tst_ToolsSettingsViewModel.moc"
