/*
 * Drives the memory tool by name through a tool registry, then checks both the reply and what the
 * store or the legacy file holds afterwards. The registry is filled once and shared, while the
 * environment is renewed for every test, so each one starts with no stored memories. Some tests
 * create entries through the tool and read them back with MemoryStore; others save entries with
 * fixed dates directly and let the tool list, search or delete them. Failures are expected as
 * results flagged as errors, not as exceptions.
 */
#include "core/AppConstants.h"
#include "core/StoredValues.h"
#include "agent/ToolRegistry.h"
#include "persistence/MemoryStore.h"
#include "support/TestEnvironment.h"
#include "tools/BuiltinTools.h"
#include "tools/MemoryTool.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Overwrites both dates with midnight UTC of the given day, so that sorting and printed dates do
// not depend on when the test runs.
MemoryEntry entry(MemoryType type, const QString &title, const QString &content, const QDate &updated)
{
    MemoryEntry e = MemoryEntry::make(type, title, content);
    e.createdAt = QDateTime(updated, QTime(0, 0), Qt::UTC);
    e.updatedAt = e.createdAt;
    return e;
}

// Uses the default locale, so the expected date follows the settings of the machine instead of one
// fixed spelling.
QString shortDay(const QDate &day)
{
    return QLocale().toString(day, QLocale::ShortFormat);
}

} // namespace

class TestMemoryTool : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_environment;
    ToolRegistry m_registry;

    // Sends the input as JSON text, the form the registry takes, so parsing is covered too. The id
    // "t1" must come back in the result, which the tests comparing a whole ToolResult check.
    ToolResult call(const QJsonObject &input)
    {
        const QString json = QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact));
        return runTask(m_registry.execute(QStringLiteral("memory_write"), QStringLiteral("t1"), json));
    }

private Q_SLOTS:
    void initTestCase() { m_registry = ToolRegistry(BuiltinTools::makeAll()); }
    void init() { m_environment = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_environment.reset(); }

    void declaresItself()
    {
        const ToolPtr tool = m_registry.tool(QStringLiteral("memory_write"));
        QVERIFY(tool);
        QVERIFY(!tool->requiresConfirmation());
        QVERIFY(tool->description().contains(QStringLiteral("\"list\" \u2014 show all stored memories;")));
        const ToolDefinition definition = tool->definition();
        QCOMPARE(definition.inputSchema.required, QStringList {QStringLiteral("action")});
        QCOMPARE(definition.inputSchema.properties.keys(),
            (QStringList {"action", "content", "id", "query", "title", "type"}));
        // No property lists its allowed values, so the schema does not rule out a wrong action or
        // type. The tool has to deal with those itself, as the tables below check.
        for (const ToolPropertySchema &property : definition.inputSchema.properties)
            QVERIFY(!property.enumValues);
    }

    void createsTypedEntries_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("storedType");
        QTest::newRow("project") << QJsonObject {{"action", "create"}, {"title", "Build"}, {"content", "Use ninja"},
            {"type", "project"}} << "Memory created: Build [project]"
                                 << "project";
        QTest::newRow("no type") << QJsonObject {{"action", "create"}, {"title", "T"}, {"content", "C"}}
                                 << "Memory created: T [user]"
                                 << "user";
        // Type names are matched with their case: "Feedback" is not recognised and falls back to
        // user, just like a missing type, without an error.
        QTest::newRow("capitalised type")
            << QJsonObject {{"action", "create"}, {"title", "T"}, {"content", "C"}, {"type", "Feedback"}}
            << "Memory created: T [user]"
            << "user";
        QTest::newRow("reflexion accepted")
            << QJsonObject {{"action", "create"}, {"title", "T"}, {"content", "C"}, {"type", "reflexion"}}
            << "Memory created: T [reflexion]"
            << "reflexion";
        // A single space passes the check for required content because it is not empty, yet it is
        // stored trimmed, so the saved content is "".
        QTest::newRow("blank content counts")
            << QJsonObject {{"action", "create"}, {"title", "T"}, {"content", " "}} << "Memory created: T [user]"
            << "user";
    }

    void createsTypedEntries()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, expected);
        QFETCH(QString, storedType);
        // Compares id, text and error flag together, so a reply with the right words but flagged
        // as an error would fail.
        QCOMPARE(call(input), (ToolResult {QStringLiteral("t1"), expected, false}));
        const QList<MemoryEntry> all = MemoryStore::loadAll();
        QCOMPARE(all.size(), 1);
        QCOMPARE(memoryTypeText(all.first().type), storedType);
        QCOMPARE(all.first().title, input.value(QStringLiteral("title")).toString());
        QCOMPARE(all.first().content, input.value(QStringLiteral("content")).toString().trimmed());
    }

    void refusesBadInput_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no action") << QJsonObject {} << "Error: Missing parameter: action is required";
        // A number is not converted to text; it gives the same message as no action at all.
        QTest::newRow("action not text") << QJsonObject {{"action", 1}}
                                         << "Error: Missing parameter: action is required";
        // Action names are case-sensitive, and the reply quotes the name as it was sent.
        QTest::newRow("Create") << QJsonObject {{"action", "Create"}}
                                << "Error: Unknown action 'Create'. Use 'create', 'list', 'search', 'delete', or "
                                   "'append'.";
        // Both fields are missing but only content is named, which fixes the order of the checks:
        // content first, then title.
        QTest::newRow("create without both")
            << QJsonObject {{"action", "create"}} << "Error: Missing parameter: content is required for 'create'";
        // Content is present here, so the check gets as far as the title, where an empty string
        // counts as missing.
        QTest::newRow("create with empty title") << QJsonObject {{"action", "create"}, {"content", "c"}, {"title", ""}}
                                                 << "Error: Missing parameter: title is required for 'create'";
        QTest::newRow("search without query") << QJsonObject {{"action", "search"}, {"query", ""}}
                                              << "Error: Missing parameter: query is required for "
                                                 "'search'";
        // The id has to parse as a full UUID. A short one like "1234" is refused as a missing
        // parameter, not reported as an unknown memory.
        QTest::newRow("delete with a bad id") << QJsonObject {{"action", "delete"}, {"id", "1234"}}
                                              << "Error: Missing parameter: valid UUID 'id' is required for 'delete'";
        QTest::newRow("append without content")
            << QJsonObject {{"action", "append"}} << "Error: Missing parameter: content is required for 'append'";
        QTest::newRow("replace without content")
            << QJsonObject {{"action", "replace"}} << "Error: Missing parameter: content is required";
    }

    void refusesBadInput()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, expected);
        const ToolResult result = call(input);
        QCOMPARE(result.content, expected);
        QVERIFY(result.isError);
        // A refused call must leave nothing behind, so the input has to be checked before anything
        // is saved.
        QVERIFY(MemoryStore::loadAll().isEmpty());
    }

    void listsNewestFirst()
    {
        QCOMPARE(call({{"action", "list"}}).content, QStringLiteral("No memories stored."));
        const MemoryEntry older
            = entry(MemoryType::Project, QStringLiteral("Older"), QStringLiteral("a"), {2024, 1, 5});
        const MemoryEntry newest = entry(MemoryType::User, QStringLiteral("Newest"), QStringLiteral("b"), {2024, 6, 1});
        const MemoryEntry middle
            = entry(MemoryType::Reference, QStringLiteral("Middle"), QStringLiteral("c"), {2024, 3, 9});
        // Saved in the order January, June, March, so neither the order of saving nor its reverse
        // could pass for newest first.
        for (const MemoryEntry &e : {older, newest, middle})
            QVERIFY(MemoryStore::save(e));

        // Builds the expected line from the entry itself, since the id differs on every run. Only
        // the first 8 characters of the id are shown, followed by the day of the last update.
        const auto line = [](const MemoryEntry &e) {
            return QStringLiteral("- [") + memoryTypeText(e.type) + QStringLiteral("] ") + e.title
                + QStringLiteral(" (id: ") + StoredValues::uuidText(e.id).left(8) + QStringLiteral("..., ")
                + shortDay(e.updatedAt.date()) + QStringLiteral(")\n");
        };
        QCOMPARE(call({{"action", "list"}}).content,
            QStringLiteral("Memories (3):\n") + line(newest) + line(middle) + line(older));
    }

    void searchesTitlesAndContent()
    {
        QVERIFY(MemoryStore::save(
            entry(MemoryType::Project, QStringLiteral("Keys"), QStringLiteral("the api key"), {2024, 1, 1})));
        QVERIFY(MemoryStore::save(entry(MemoryType::User, QStringLiteral("Name"), QString(150, u'n'), {2024, 1, 2})));

        // "API" finds "the api key", so case is ignored. The three dots follow even though this
        // content is short and nothing was cut.
        QCOMPARE(call({{"action", "search"}, {"query", "API"}}).content,
            QStringLiteral("Found 1 matching memories:\n- [project] Keys: the api key...\n"));
        // Only the title can match here, as the content is nothing but the letter n. Of its 150
        // characters the reply shows the first 100.
        QCOMPARE(call({{"action", "search"}, {"query", "name"}}).content,
            QStringLiteral("Found 1 matching memories:\n- [user] Name: ") + QString(100, u'n')
                + QStringLiteral("...\n"));
        QCOMPARE(
            call({{"action", "search"}, {"query", "zebra"}}).content, QStringLiteral("No memories matching 'zebra'."));
    }

    void deletesKnownIdsOnly()
    {
        const MemoryEntry kept = entry(MemoryType::User, QStringLiteral("Keep"), QStringLiteral("k"), {2024, 1, 1});
        const MemoryEntry gone = entry(MemoryType::User, QStringLiteral("Gone"), QStringLiteral("g"), {2024, 1, 1});
        QVERIFY(MemoryStore::save(kept));
        QVERIFY(MemoryStore::save(gone));

        // The id is sent in lower case to show that its case does not matter. The error further
        // down prints it in the form uuidText gives, whatever was typed.
        const QString goneId = StoredValues::uuidText(gone.id).toLower();
        QCOMPARE(call({{"action", "delete"}, {"id", goneId}}), (ToolResult {"t1", "Memory deleted.", false}));
        QCOMPARE(MemoryStore::loadAll().size(), 1);
        QCOMPARE(MemoryStore::loadAll().first().id, kept.id);

        // The same id again, or one no entry ever had, is an error, not a success.
        const ToolResult again = call({{"action", "delete"}, {"id", goneId}});
        QVERIFY(again.isError);
        QCOMPARE(again.content,
            QStringLiteral("Error: Failed to delete memory: No memory with ID ") + StoredValues::uuidText(gone.id));
        QCOMPARE(MemoryStore::loadAll().size(), 1);
    }

    void appendsReflexionEntries()
    {
        // Each of these letters takes two bytes in UTF-8, so the text has 200 characters but 400
        // bytes. The title must be the first 60 characters; a cut counted in bytes would give a
        // different one.
        const QString content = QString::fromUtf8("\u00e9").repeated(200);
        QCOMPARE(call({{"action", "append"}, {"content", content}}).content,
            QStringLiteral("Memory appended as reflexion entry."));
        const QList<MemoryEntry> all = MemoryStore::loadAll();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().type, MemoryType::Reflexion);
        QCOMPARE(all.first().title, content.left(60));
        QCOMPARE(all.first().content, content);
    }

    void storeFailureIsAnError()
    {
        // A file where the memory folder belongs: nothing can be saved there.
        const QString folder = AppConstants::appSupportDirectory() + QStringLiteral("/memory");
        // The folder has to go first, because a file cannot be opened for writing at a path that
        // is still a directory.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const ToolResult created = call({{"action", "create"}, {"title", "T"}, {"content", "C"}});
        QVERIFY(created.isError);
        QVERIFY2(
            created.content.startsWith(QStringLiteral("Error: Failed to save memory: ")), qPrintable(created.content));
        // Append saves an entry as create does, so it must report the same failure and not claim
        // success.
        const ToolResult appended = call({{"action", "append"}, {"content", "C"}});
        QVERIFY(appended.isError);
        QVERIFY(appended.content.startsWith(QStringLiteral("Error: Failed to save memory: ")));
    }

    void replacesTheLegacyFile()
    {
        const QString path = AppConstants::appSupportDirectory() + QStringLiteral("/memory.md");
        // Replace writes the plain file memory.md next to the memory folder instead of adding an
        // entry. The text is kept exactly, including the final newline, whereas create trims its
        // content.
        QCOMPARE(call({{"action", "replace"}, {"content", "# Old notes\n"}}).content,
            QStringLiteral("Memory replaced (deprecated \u2014 use 'create' with typed entries instead)."));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("# Old notes\n"));
        file.close();

        // An empty string is valid here and empties the file to 0 bytes; only a missing content is
        // refused, as the table in refusesBadInput_data shows.
        QVERIFY(!call({{"action", "replace"}, {"content", ""}}).isError);
        QCOMPARE(QFileInfo(path).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMemoryTool)
#include "tst_MemoryTool.moc"
