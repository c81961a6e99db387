/*
 * Runs the file-read tool against real files and compares its whole text output. Each test writes
 * its bytes through file() or writeFile() and passes a JSON input to read(), which builds a new
 * tool and runs its task to the end. Failures arrive two ways: some come back as ordinary results
 * starting with "Error:", while others are thrown as KestruneError, which readError() turns into
 * text. Read times are reached through static calls, so they outlast the tool object that made
 * them.
 */
#include "support/AnotherUser.h"
#include "support/TestEnvironment.h"
#include "tools/BuiltinTools.h"
#include "tools/FileReadTool.h"
#include "tools/ToolConventions.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>
#include <sys/stat.h>

using namespace kestrune;

namespace {

FileReadTool makeTool()
{
    return FileReadTool(
        QStringLiteral("file_read"), QStringLiteral("Read the contents of a file at a given absolute path."), false);
}

QString read(const QJsonObject &input)
{
    FileReadTool tool = makeTool();
    return test::runTask(tool.execute(input, CancellationToken()));
}

// The thrown error's text, or an empty text when the call succeeded.
QString readError(const QJsonObject &input)
{
    // A returned "Error: ..." result is not an exception, so it yields an empty text here. Tests
    // for those results call read() and compare its text instead.
    try {
        read(input);
    } catch (const KestruneError &error) {
        return error.message();
    }
    return QString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // The destructor closes the file and flushes it, so the bytes are in place for the tool once
    // this helper returns.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray numberedLines(int count, bool trailingNewline)
{
    QByteArray text;
    for (int i = 1; i <= count; ++i) {
        text += "line" + QByteArray::number(i);
        // The last line gets its newline only on request: a count of 2 gives "line1\nline2", or
        // "line1\nline2\n" with trailingNewline.
        if (i < count || trailingNewline)
            text += '\n';
    }
    return text;
}

} // namespace

class TestFileReadTool : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;
    QString m_dir;

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir + u'/' + name;
        writeFile(path, bytes);
        return path;
    }

private Q_SLOTS:
    // Qt Test calls this before each data row as well as each plain test, so rows that reuse a
    // file name do not see each other's files.
    void init()
    {
        m_environment = std::make_unique<test::TestEnvironment>();
        m_dir = m_environment->root() + QStringLiteral("/files");
        QDir().mkpath(m_dir);
    }
    void cleanup() { m_environment.reset(); }

    void readsWindows_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QJsonObject>("options");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two lines") << QByteArray("a\nb\n") << QJsonObject() << QStringLiteral("[UNTRUSTED]\na\nb\n");
        QTest::newRow("empty file") << QByteArray() << QJsonObject() << QStringLiteral("[UNTRUSTED]\n");
        // An empty file counts as one empty line, so 2 is the first offset past its end.
        QTest::newRow("offset past empty file")
            << QByteArray() << QJsonObject {{"offset", 2}}
            << QStringLiteral("Error: Offset 2 is beyond the end of the file (1 lines)");
        QTest::newRow("crlf is one line end")
            << QByteArray("a\r\nb\r\n") << QJsonObject() << QStringLiteral("[UNTRUSTED]\na\nb\n");
        QTest::newRow("offset zero reads from the start")
            << QByteArray("a\nb") << QJsonObject {{"offset", 0}, {"limit", 1}}
            << QStringLiteral("[UNTRUSTED]\na\n... (1 more lines)");
        QTest::newRow("integer as text is ignored")
            << QByteArray("a\nb") << QJsonObject {{"offset", "2"}} << QStringLiteral("[UNTRUSTED]\na\nb");
        QTest::newRow("whole double is taken")
            << QByteArray("a\nb") << QJsonObject {{"offset", 2.0}} << QStringLiteral("[UNTRUSTED]\nb");
        // A negative limit acts like zero: the window is empty, which leaves a blank line, and
        // both lines are counted as remaining.
        QTest::newRow("negative limit returns no lines")
            << QByteArray("a\nb") << QJsonObject {{"limit", -5}} << QStringLiteral("[UNTRUSTED]\n\n... (2 more lines)");
        // 9.2e18 is far beyond a 32-bit int and just under the signed 64-bit maximum, yet the
        // window must simply stop at the last line.
        QTest::newRow("huge window") << QByteArray("a\nb") << QJsonObject {{"offset", 2}, {"limit", 9.2e18}}
                                     << QStringLiteral("[UNTRUSTED]\nb");
        QTest::newRow("number column widens")
            << numberedLines(12345, false) << QJsonObject {{"offset", 12345}, {"line_numbers", true}}
            << QStringLiteral("[UNTRUSTED]\n12345| line12345");
        // Without a limit the window holds 2000 lines, so 2500 - 2000 = 500 remain.
        QTest::newRow("2500 lines with defaults") << numberedLines(2500, false) << QJsonObject()
                                                  << QStringLiteral("[UNTRUSTED]\n")
                + QString::fromUtf8(numberedLines(2000, false)) + QStringLiteral("\n... (500 more lines)");
        // Five lines from 1999 end at 2003, and 2500 - 2003 = 497 remain.
        QTest::newRow("numbered window")
            << numberedLines(2500, false) << QJsonObject {{"offset", 1999}, {"limit", 5}, {"line_numbers", true}}
            << QStringLiteral("[UNTRUSTED]\n1999| line1999\n2000| line2000\n2001| line2001\n2002| line2002\n2003| "
                              "line2003\n... (497 more lines)");
        // Numbers are right-aligned to at least four characters; the five digits of 12345 above
        // widen the column instead of being cut.
        QTest::newRow("short numbers are padded")
            << numberedLines(7, false) << QJsonObject {{"offset", 7}, {"line_numbers", true}}
            << QStringLiteral("[UNTRUSTED]\n   7| line7");
        QTest::newRow("limit zero") << numberedLines(2500, false) << QJsonObject {{"offset", 11}, {"limit", 0}}
                                    << QStringLiteral("[UNTRUSTED]\n\n... (2490 more lines)");
    }
    void readsWindows()
    {
        QFETCH(QByteArray, content);
        QFETCH(QJsonObject, options);
        QFETCH(QString, expected);
        // The path is added here because the data function runs before init() has set m_dir for
        // the row.
        QJsonObject input = options;
        input.insert(QStringLiteral("file_path"), file(QStringLiteral("f.txt"), content));
        QCOMPARE(read(input), expected);
    }

    void readsFilesLargerThanOneChunk()
    {
        // Multi-byte characters straddle the reader's 1 MiB chunks.
        QByteArray line = QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") + QByteArray(90, 'x') + '\n';
        QByteArray content;
        while (content.size() < 3 * 1024 * 1024)
            content += line;
        const QString path = file(QStringLiteral("big.txt"), content);
        // Each line is 9 + 90 + 1 = 100 bytes, so the loop stops at 31458 lines. The final newline
        // opens one more, empty line, which is why the result also shows number 31459.
        const int lines = int(content.size() / line.size());
        const QString result = read({{"file_path", path}, {"offset", lines}, {"line_numbers", true}});
        QCOMPARE(result,
            QStringLiteral("[UNTRUSTED]\n%1| ").arg(lines) + QString::fromUtf8(line.chopped(1))
                + QStringLiteral("\n%1| ").arg(lines + 1));
    }

    void refusesWhatIsNotUtf8Text_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // The explicit length of 12 keeps the bytes from the first NUL onwards, where a plain C
        // string would end.
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\xff\xfe", 12) << QStringLiteral("not UTF-8");
        // The last two bytes begin a three-byte sequence, so the fault shows only once the input
        // ends.
        QTest::newRow("sequence cut at the end") << QByteArray("fine\n\xe2\x82") << QStringLiteral("not UTF-8");
    }
    void refusesWhatIsNotUtf8Text()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = file(QStringLiteral("data.bin"), content);
        const QString error = readError({{"file_path", path}});
        QVERIFY2(error.contains(reason), qPrintable(error));
        // A refused file must not count as read, unlike the offset error in the last test.
        QVERIFY(!FileReadTool::lastReadTime(path));
    }

    void refusesFoldersAndSpecialFiles()
    {
        QVERIFY(readError({{"file_path", m_dir}}).contains(QStringLiteral("is a directory")));
        const QString fifo = m_dir + QStringLiteral("/pipe");
        // Opening a pipe for reading normally blocks until a writer appears, and this one has
        // none, so a tool that just opened it would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(readError({{"file_path", fifo}}).contains(QStringLiteral("not a regular file")));
    }

    void reportsMissingFilesWithThePathAsSent()
    {
        // The message keeps "~" and ".." exactly as the caller wrote them, although lookup and
        // read times use the resolved path.
        QCOMPARE(read({{"file_path", "~/missing.txt"}}), QStringLiteral("Error: File not found at ~/missing.txt"));
        QCOMPARE(read({{"file_path", m_dir + "/../files/none"}}),
            QStringLiteral("Error: File not found at ") + m_dir + QStringLiteral("/../files/none"));
    }

    void reportsUnreadableFiles()
    {
        KESTRUNE_AS_ANOTHER_USER_WHERE_ROOT(); // root reads every file
        const QString path = file(QStringLiteral("secret.txt"), "x");
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        QCOMPARE(read({{"file_path", path}}), QStringLiteral("Error: File is not readable at ") + path);
    }

    void requiresTheFilePath()
    {
        QCOMPARE(readError({}), QStringLiteral("Missing parameter: file_path"));
        // A value of the wrong type is treated as absent, not converted to the text "3".
        QCOMPARE(readError({{"file_path", 3}}), QStringLiteral("Missing parameter: file_path"));
    }

    void recordsReadTimesUnderTheStandardizedPath()
    {
        const QString home = QDir::homePath();
        QDir().mkpath(home + QStringLiteral("/notes"));
        writeFile(home + QStringLiteral("/notes/n.txt"), "text");
        const QString standardized = home + QStringLiteral("/notes/n.txt");
        QVERIFY(!FileReadTool::lastReadTime(standardized));

        const QDateTime before = QDateTime::currentDateTimeUtc();
        QCOMPARE(read({{"file_path", "~/notes/./../notes/n.txt"}}), QStringLiteral("[UNTRUSTED]\ntext"));
        const auto recorded = FileReadTool::lastReadTime(standardized);
        QVERIFY(recorded);
        QVERIFY(*recorded >= before && *recorded <= QDateTime::currentDateTimeUtc());

        // The offset error still counts as a read.
        const QDateTime earlier = QDateTime::currentDateTimeUtc().addDays(-1);
        // Backdating the record by a day makes a new one stand out; otherwise the time left by the
        // first read could pass for it.
        FileReadTool::recordRead(standardized, earlier);
        QVERIFY(read({{"file_path", standardized}, {"offset", 9}}).startsWith(QStringLiteral("Error: Offset 9")));
        QVERIFY(*FileReadTool::lastReadTime(standardized) > earlier);
    }
};

QTEST_GUILESS_MAIN(TestFileReadTool)
#include "tst_FileReadTool.moc"
