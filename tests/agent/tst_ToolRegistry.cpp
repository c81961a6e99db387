#include "core/DiagnosticLogger.h"
#include "agent/ToolRegistry.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

class TestToolRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void execute_data()
    {
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<bool>("logged");

        QTest::newRow("success") << "echo"
                                 << R"({"a":1})"
                                 << "echoed" << false << false;
        QTest::newRow("unknown tool") << "nope"
                                      << "{}"
                                      << "Tool not found: nope" << true << false;
        QTest::newRow("array input") << "echo"
                                     << "[1,2]"
                                     << "Invalid tool input JSON" << true << false;
        QTest::newRow("missing parameter") << "missing"
                                           << "{}"
                                           << "Error: Missing parameter: path" << true << true;
        QTest::newRow("execution failed") << "broken"
                                          << "{}"
                                          << "Error: The disk is full, try again." << true << true;
        QTest::newRow("not found") << "lost"
                                   << "{}"
                                   << "Error: Not found: /tmp/x" << true << true;
    }

    void execute()
    {
        QFETCH(QString, toolName);
        QFETCH(QString, input);
        QFETCH(QString, content);
        QFETCH(bool, isError);
        QFETCH(bool, logged);
        TestEnvironment env;

        const ToolRegistry registry(makeTools());
        const ToolResult result = runTask(registry.execute(toolName, QStringLiteral("id-1"), input));
        QCOMPARE(result.toolUseId, QStringLiteral("id-1"));
        QCOMPARE(result.content, content);
        QCOMPARE(result.isError, isError);

        DiagnosticLogger::flush();
        const bool found = DiagnosticLogger::recentErrors(10).join(u'\n').contains(
            QStringLiteral("Tool '") + toolName + QStringLiteral("' failed: "));
        QCOMPARE(found, logged);
    }

    // Input that is no JSON at all, the empty text included, fails the call with a logged error.
    void inputThatIsNotJson_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << "";
        QTest::newRow("garbage") << "{not json";
    }
    void inputThatIsNotJson()
    {
        QFETCH(QString, input);
        TestEnvironment env;
        auto echo = ScriptedTool::returning(QStringLiteral("echo"), QStringLiteral("echoed"));
        const ToolResult result
            = runTask(ToolRegistry({echo}).execute(QStringLiteral("echo"), QStringLiteral("1"), input));
        QVERIFY(result.isError);
        QVERIFY2(result.content.startsWith(QStringLiteral("Error: ")), qPrintable(result.content));
        QCOMPARE(echo->callCount(), 0);
        DiagnosticLogger::flush();
        QVERIFY(DiagnosticLogger::recentErrors(5).join(u'\n').contains(QStringLiteral("Tool 'echo' failed: ")));
    }

    void laterToolOfTheSameNameReplacesTheEarlier()
    {
        TestEnvironment env;
        const ToolRegistry registry({ScriptedTool::returning(QStringLiteral("a"), QStringLiteral("first")),
            ScriptedTool::returning(QStringLiteral("b"), QStringLiteral("b")),
            ScriptedTool::returning(QStringLiteral("a"), QStringLiteral("second"))});
        QCOMPARE(registry.tools().size(), 2);
        QCOMPARE(registry.definitions().size(), 2);
        QCOMPARE(runTask(registry.execute(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("{}"))).content,
            QStringLiteral("second"));
    }

    void inputReachesTheToolAsParsed()
    {
        TestEnvironment env;
        auto echo = ScriptedTool::returning(QStringLiteral("echo"), QStringLiteral("ok"));
        runTask(ToolRegistry({echo}).execute(
            QStringLiteral("echo"), QStringLiteral("1"), QStringLiteral(R"({"path":"/tmp/ü","n":2,"flag":null})")));
        QCOMPARE(echo->callCount(), 1);
        QCOMPARE(echo->calls().first().value(QStringLiteral("path")).toString(), QString::fromUtf8("/tmp/ü"));
        QCOMPARE(echo->calls().first().value(QStringLiteral("n")).toInt(), 2);
        QVERIFY(echo->calls().first().value(QStringLiteral("flag")).isNull());
    }

private:
    static QList<ToolPtr> makeTools()
    {
        auto thrower = [](QString name, ToolError error) {
            return std::make_shared<ScriptedTool>(
                name, [error](QJsonObject, CancellationToken) -> QCoro::Task<QString> {
                    throw error;
                    co_return QString();
                });
        };
        return {ScriptedTool::returning(QStringLiteral("echo"), QStringLiteral("echoed")),
            thrower(QStringLiteral("missing"), ToolError::missingParameter(QStringLiteral("path"))),
            ScriptedTool::failing(QStringLiteral("broken"), QStringLiteral("The disk is full, try again.")),
            thrower(QStringLiteral("lost"), ToolError::notFound(QStringLiteral("/tmp/x")))};
    }
};

QTEST_GUILESS_MAIN(TestToolRegistry)
#include "tst_ToolRegistry.moc"
