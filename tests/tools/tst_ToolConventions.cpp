/*
 * Pins down the conventions shared by the tools: how parameters are read from JSON, how paths and
 * output text are normalised, how text is split into lines, and what the built-in tools declare
 * about themselves. The tests are independent and share no fixture, so one that depends on the
 * home or current folder arranges that itself. Where an implementation has a sibling, the two are
 * checked against each other: the line count against the split, and the byte-wise line reader
 * against the one working on decoded text.
 */
#include "core/Tool.h"
#include "support/TestEnvironment.h"
#include "tools/BuiltinTools.h"
#include "tools/LineSplitter.h"
#include "tools/ToolConventions.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <random>

using namespace kestrune;

class TestToolConventions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows with present set to false carry 0 only as a filler, which the test does not compare. A
    // value of the wrong type gives the same result as an absent one.
    void readsIntegersOnlyFromWholeNumbers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("value");
        QTest::newRow("integer") << QByteArray(R"({"n":10})") << true << qint64(10);
        QTest::newRow("negative") << QByteArray(R"({"n":-3})") << true << qint64(-3);
        QTest::newRow("whole double") << QByteArray(R"({"n":10.0})") << true << qint64(10);
        // This is 2^53 + 1, which a double cannot hold: read through one it would come back as
        // 9007199254740992. The row fails if the integer takes a detour through floating point.
        QTest::newRow("beyond double precision")
            << QByteArray(R"({"n":9007199254740993})") << true << qint64(9007199254740993LL);
        QTest::newRow("fraction") << QByteArray(R"({"n":5.5})") << false << qint64(0);
        QTest::newRow("string") << QByteArray(R"({"n":"10"})") << false << qint64(0);
        QTest::newRow("boolean") << QByteArray(R"({"n":true})") << false << qint64(0);
        // A whole number, but far above the largest qint64 (about 9.2e18). It has to be rejected,
        // not clamped or cast, since casting an out-of-range double is undefined.
        QTest::newRow("too large") << QByteArray(R"({"n":1e30})") << false << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"n":null})") << false << qint64(0);
        QTest::newRow("absent") << QByteArray(R"({})") << false << qint64(0);
    }
    void readsIntegersOnlyFromWholeNumbers()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, present);
        QFETCH(qint64, value);
        const auto read = ToolConventions::readInteger(QJsonDocument::fromJson(json).object(), QStringLiteral("n"));
        QCOMPARE(read.has_value(), present);
        // An empty optional must not be dereferenced, so the value is compared only where one is
        // expected.
        if (present)
            QCOMPARE(*read, value);
    }

    void readsStringsAndBooleansOfTheirOwnTypeOnly()
    {
        const QJsonObject input = QJsonDocument::fromJson(R"({"s":"","n":5,"b":false,"t":"true"})").object();
        // An empty string counts as given: the optional holds a value, unlike for a missing key.
        // QString treats null and empty as equal, so this does not tell those two apart.
        QCOMPARE(ToolConventions::readString(input, QStringLiteral("s")), std::optional<QString>(QString()));
        QVERIFY(!ToolConventions::readString(input, QStringLiteral("n")));
        // A given false must stay distinct from no value, hence the comparison with a filled
        // optional and not a plain truth test.
        QCOMPARE(ToolConventions::readBoolean(input, QStringLiteral("b")), std::optional<bool>(false));
        QVERIFY(!ToolConventions::readBoolean(input, QStringLiteral("t")));
        QVERIFY(!ToolConventions::readBoolean(input, QStringLiteral("n")));
    }

    void requiredStringThrowsMissingParameter()
    {
        // The key is there but holds a number, which is reported just as an absent key would be.
        const QJsonObject input = QJsonDocument::fromJson(R"({"pattern":5})").object();
        try {
            ToolConventions::requireString(input, QStringLiteral("pattern"));
            QFAIL("no error thrown");
        } catch (const ToolError &error) {
            QCOMPARE(error.kind(), ToolError::Kind::MissingParameter);
            QCOMPARE(error.message(), QStringLiteral("Missing parameter: pattern"));
        }
    }

    void expandsTildes()
    {
        // Constructed before the home folder is read and kept until the end of the test, so both
        // sides of the comparisons see the same home.
        test::TestEnvironment environment;
        const QString home = QDir::homePath();
        QCOMPARE(ToolConventions::expandTilde(QStringLiteral("~")), home);
        QCOMPARE(ToolConventions::expandTilde(QStringLiteral("~/a/b")), home + QStringLiteral("/a/b"));
        // A name after the tilde is looked up as a user. The row relies on root's home being /root
        // on the test machine; an unknown user, as in the next check, leaves the text unchanged.
        QCOMPARE(ToolConventions::expandTilde(QStringLiteral("~root/x")), QStringLiteral("/root/x"));
        QCOMPARE(ToolConventions::expandTilde(QStringLiteral("~no-such-user-here/x")),
            QStringLiteral("~no-such-user-here/x"));
        QCOMPARE(ToolConventions::expandTilde(QStringLiteral("a/~/b")), QStringLiteral("a/~/b"));
    }

    void standardizesPathsWithoutResolvingLinks()
    {
        QTemporaryDir dir;
        // The link points at the folder that contains it. Resolving it would turn link/f into
        // plain f below that folder, so the last comparison would notice.
        QVERIFY(QFile::link(dir.path(), dir.path() + QStringLiteral("/link")));
        const QString saved = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // Read back instead of using dir.path(), because the system may report the current folder
        // with links in the temporary path already resolved.
        const QString cwd = QDir::currentPath();
        QCOMPARE(ToolConventions::standardizedPath(QStringLiteral("a/./b/../c//d/")), cwd + QStringLiteral("/a/c/d"));
        QCOMPARE(ToolConventions::standardizedPath(QStringLiteral("/x/../y")), QStringLiteral("/y"));
        QCOMPARE(ToolConventions::standardizedPath(QStringLiteral("link/f")), cwd + QStringLiteral("/link/f"));
        // The current folder belongs to the whole process, and the temporary one is deleted when
        // dir goes out of scope.
        QDir::setCurrent(saved);
    }

    void marksUntrustedText()
    {
        QCOMPARE(ToolConventions::markUntrusted(QStringLiteral("body")), QStringLiteral("[UNTRUSTED]\nbody"));
    }

    void decodesInvalidUtf8WithoutLosingTheRest()
    {
        QCOMPARE(ToolConventions::decodeOutput(QByteArray("ok \xff end")), QStringLiteral("ok \uFFFD end"));
    }

    // Each break separates two lines, so there is one more line than breaks: empty text gives one
    // empty line, and "a\nb\n" gives three, the last one empty.
    void splitsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << QStringList {QString()};
        QTest::newRow("trailing newline") << QStringLiteral("a\nb\n") << QStringList {"a", "b", ""};
        QTest::newRow("blank line") << QStringLiteral("a\n\nb") << QStringList {"a", "", "b"};
        QTest::newRow("crlf is one break") << QStringLiteral("ab\r\ncd\r\n") << QStringList {"ab", "cd", ""};
        QTest::newRow("lone cr") << QStringLiteral("a\rb") << QStringList {"a", "b"};
        // Only CR followed by LF is a single break. In the reverse order each ends a line, leaving
        // an empty one between them.
        QTest::newRow("lf cr is two") << QStringLiteral("a\n\rb") << QStringList {"a", "", "b"};
        QTest::newRow("other ends") << QStringLiteral("a\vb\fc\u0085d\u2028e\u2029f")
                                    << QStringList {"a", "b", "c", "d", "e", "f"};
    }
    void splitsLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(LineSplitter::split(text), lines);
        QCOMPARE(LineSplitter::count(text), lines.size());
    }

    void splitsCrLfAcrossPieces()
    {
        QStringList lines;
        LineSplitter splitter([&](QStringView line) { lines.append(line.toString()); });
        // The CR ends "one", but the LF opening the next piece belongs to the same break. Without
        // remembering the CR between calls, an empty line would appear here.
        splitter.feed(u"one\r");
        splitter.feed(u"\ntw");
        // Here the CR stands alone: "tw" and "o" join into "two", and the next piece must keep its
        // first character.
        splitter.feed(u"o\r");
        splitter.feed(u"three");
        // "three" has no line end, so it is delivered only now.
        splitter.finish();
        QCOMPARE(lines, (QStringList {"one", "two", "three"}));
    }

    void listsFirstNonEmptyLinesAndCountsAll()
    {
        qsizetype total = 0;
        // The text splits into a, empty, b, c and empty. Two of the three non-empty lines are
        // kept, while the total still counts all three.
        const QStringList first = LineSplitter::firstNonEmptyLines(u"a\n\nb\r\nc\n", 2, total);
        QCOMPARE(first, (QStringList {"a", "b"}));
        QCOMPARE(total, 3);
    }

    // Counted on UTF-8 bytes, the lines are those of the decoded text: every form of line end,
    // bytes that do not decode (alone, cut short, or around a line end), whatever is kept.
    void countsLinesOnTheBytesAsOnTheDecodedText()
    {
        // Besides whole characters and line ends, the pieces include lone lead and continuation
        // bytes, so chance can assemble a line end from two of them, such as c2 then 85. The
        // overlong forms c0 8a and e0 80 8a would yield LF in a careless decoder but must not
        // break a line.
        const QList<QByteArray> pieces {"a", "\xc3\xa9", "\n", "\r", "\r\n", "\x0b", "\x0c", "\xc2\x85", "\xe2\x80\xa8",
            "\xe2\x80\xa9", "\xc2", "\xe2", "\xe2\x80", "\x80", "\x85", "\xa8", "\xf0\x9f", "\xf0\x9f\x98\x80",
            "\xed\xa0\x80", "\xc0\x8a", "\xe0\x80\x8a", "\xff"};
        // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
        std::mt19937 random(109);
        for (int round = 0; round < 20000; ++round) {
            QByteArray bytes;
            const int length = std::uniform_int_distribution<int>(0, 10)(random);
            for (int i = 0; i < length; ++i)
                bytes += pieces.at(std::uniform_int_distribution<qsizetype>(0, pieces.size() - 1)(random));
            // Zero is included: nothing is kept then, yet the total must still be right.
            const qsizetype keep = std::uniform_int_distribution<qsizetype>(0, 4)(random);
            qsizetype expectedTotal = 0;
            const QStringList expected
                = LineSplitter::firstNonEmptyLines(QString::fromUtf8(bytes), keep, expectedTotal);
            // Starts at a value no count can have, so a total left unset shows up as a mismatch.
            qsizetype total = -1;
            const QStringList lines = LineSplitter::firstNonEmptyLinesOfUtf8(bytes, keep, total);
            // Compared by hand so that the message can show the input bytes in hex next to both
            // results.
            if (lines != expected || total != expectedTotal)
                QFAIL(qPrintable(QStringLiteral("%1, keeping %2: %3 lines [%4], expected %5 [%6]")
                                     .arg(QString::fromLatin1(bytes.toHex(' ')))
                                     .arg(keep)
                                     .arg(total)
                                     .arg(lines.join(u'|'))
                                     .arg(expectedTotal)
                                     .arg(expected.join(u'|'))));
        }
    }

    void builtinToolsDeclareThemselves()
    {
        const QList<ToolPtr> tools = BuiltinTools::makeAll();
        QStringList names;
        for (const ToolPtr &tool : tools)
            names.append(tool->name());
        // The order matters, as the checks below pair tools with expectations by index. With fewer
        // than five tools this comparison fails first, before an index could run past the end.
        QCOMPARE(names.mid(0, 5), (QStringList {"file_read", "file_write", "shell_command", "file_search", "grep"}));

        // QMap sorts its keys, so the parameters may be written in any order in the table below;
        // the required list is compared in the order given.
        struct Expected {
            bool confirmation;
            QStringList required;
            QMap<QString, QString> types;
        };
        const QList<Expected> expected {
            {false, {"file_path"},
                {{"file_path", "string"}, {"offset", "integer"}, {"limit", "integer"}, {"line_numbers", "boolean"}}},
            {true, {"file_path", "content"}, {{"file_path", "string"}, {"content", "string"}}},
            {true, {"command"}, {{"command", "string"}, {"working_directory", "string"}, {"timeout", "integer"}}},
            {false, {"pattern"}, {{"pattern", "string"}, {"path", "string"}, {"max_depth", "integer"}}},
            {false, {"pattern"}, {{"pattern", "string"}, {"path", "string"}, {"include", "string"}}},
        };
        for (int i = 0; i < expected.size(); ++i) {
            const ToolDefinition definition = tools[i]->definition();
            QCOMPARE(tools[i]->requiresConfirmation(), expected[i].confirmation);
            QCOMPARE(definition.name, tools[i]->name());
            QCOMPARE(definition.description, tools[i]->description());
            QCOMPARE(definition.inputSchema.type, QStringLiteral("object"));
            QCOMPARE(definition.inputSchema.required, expected[i].required);
            // Comparing the whole key lists catches an undeclared extra parameter as well as a
            // missing one, which the loop over expected types alone would not.
            QCOMPARE(definition.inputSchema.properties.keys(), expected[i].types.keys());
            for (auto it = expected[i].types.begin(); it != expected[i].types.end(); ++it) {
                QCOMPARE(definition.inputSchema.properties.value(it.key()).type, it.value());
                QVERIFY(!definition.inputSchema.properties.value(it.key()).description.isEmpty());
                QVERIFY(!definition.inputSchema.properties.value(it.key()).enumValues);
            }
        }
        // In the same order as the tools and compared word for word, so rewording a tool's
        // description means changing it here too.
        const QStringList descriptions {
            QStringLiteral("Read the contents of a file at a given absolute path."),
            QStringLiteral("Write content to a file at a given absolute path. Creates parent directories if needed. "
                           "Overwrites existing files."),
            QStringLiteral("Execute a shell command using zsh and return its output. Use for running build commands, "
                           "git operations, file manipulation, and other system tasks."),
            QStringLiteral("Search for files and directories matching a name pattern. Returns file paths relative to "
                           "the search directory."),
            QStringLiteral("Search file contents using a regular expression pattern. Returns matching lines with file "
                           "paths and line numbers."),
        };
        for (int i = 0; i < descriptions.size(); ++i)
            QCOMPARE(tools[i]->description(), descriptions[i]);
    }
};

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestToolConventions)
#include "tst_ToolConventions.moc"
