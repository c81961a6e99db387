#include "core/DiagnosticLogger.h"
#include "support/TestEnvironment.h"
#include "persistence/FileBackups.h"
#include "tools/FileReadTool.h"
#include "tools/FileWriteTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace kestrune;

namespace {

QString call(Tool &tool, const QJsonObject &input)
{
    return test::runTask(tool.execute(input, CancellationToken()));
}

QString errorOf(Tool &tool, const QJsonObject &input)
{
    try {
        call(tool, input);
    } catch (const KestruneError &error) {
        return error.message();
    }
    return QString();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// The undo token the task-run recorder takes from a result: the text after "[backup:" up to "]".
QString backupOf(const QString &result)
{
    const qsizetype start = result.indexOf(QStringLiteral("[backup:"));
    if (start < 0)
        return QString();
    const qsizetype from = start + 8;
    return result.mid(from, result.indexOf(u']', from) - from);
}

const QString warning = QStringLiteral(" \u26A0 File was modified externally since last read.");

} // namespace

class TestFileWriteTool : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;
    QString m_dir;
    FileWriteTool m_write {QStringLiteral("file_write"), QStringLiteral("Write"), true};
    FileReadTool m_read {QStringLiteral("file_read"), QStringLiteral("Read"), false};

private Q_SLOTS:
    void init()
    {
        m_environment = std::make_unique<test::TestEnvironment>();
        m_dir = m_environment->root() + QStringLiteral("/work");
        QDir().mkpath(m_dir);
    }
    void cleanup() { m_environment.reset(); }

    void createsFoldersAndCountsCharactersAndLines_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("counts");
        QTest::newRow("plain") << QStringLiteral("hello") << QStringLiteral("5 chars (1 lines)");
        QTest::newRow("empty") << QString() << QStringLiteral("0 chars (1 lines)");
        QTest::newRow("crlf is one character and one line end")
            << QStringLiteral("ab\r\ncd") << QStringLiteral("5 chars (2 lines)");
        QTest::newRow("trailing newline") << QStringLiteral("a\n") << QStringLiteral("2 chars (2 lines)");
        QTest::newRow("clusters") << QStringLiteral("e\u0301\U0001F44D\U0001F3FD")
                                  << QStringLiteral("2 chars (1 lines)");
    }
    void createsFoldersAndCountsCharactersAndLines()
    {
        QFETCH(QString, content);
        QFETCH(QString, counts);
        const QString path = m_dir + QStringLiteral("/new/deeper/file.txt");
        const QString result = call(m_write, {{"file_path", path}, {"content", content}});
        QCOMPARE(result, QStringLiteral("Written ") + counts + QStringLiteral(" to ") + path);
        QCOMPARE(contents(path), content.toUtf8());
    }

    void backsUpAnExistingFileKeepingItsMode()
    {
        const QString path = m_dir + QStringLiteral("/config.ini");
        const QByteArray old("old\r\n\x00\xff bytes", 14);
        writeBytes(path, old);
        const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(path, mode));

        const QString result = call(m_write, {{"file_path", path}, {"content", "new"}});
        const QString backup = backupOf(result);
        QCOMPARE(result,
            QStringLiteral("Written 3 chars (1 lines) to ") + path + QStringLiteral(" [backup:") + backup + u']');
        QCOMPARE(contents(backup), old);
        QCOMPARE(contents(path), QByteArray("new"));

        const QFileInfo info(backup);
        QCOMPARE(info.absolutePath(), m_environment->appSupport() + QStringLiteral("/backups"));
        QVERIFY(
            QRegularExpression(QStringLiteral("^config\\.ini\\.[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.agentbak$"))
                .match(info.fileName())
                .hasMatch());
        QCOMPARE(QFile::permissions(backup) & 0x7077, mode & 0x7077);
        QCOMPARE(QFile::permissions(path) & 0x7077, mode & 0x7077); // the rewritten file keeps its mode
        QCOMPARE(QFile::permissions(info.absolutePath()) & 0x7077,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList {"config.ini"}); // nothing left aside
    }

    void warnsWhenChangedAfterTheLastRead()
    {
        const QString path = m_dir + QStringLiteral("/notes.md");
        writeBytes(path, "v1");
        call(m_read, {{"file_path", path}});
        setModified(path, QDateTime::currentDateTimeUtc().addSecs(5)); // another program writes it

        const QString result = call(m_write, {{"file_path", path}, {"content", "v2"}});
        QVERIFY(result.endsWith(u']' + warning));
        QVERIFY(!backupOf(result).isEmpty());
    }

    void ownWritesAreNotReads()
    {
        const QString path = m_dir + QStringLiteral("/twice.txt");
        writeBytes(path, "v1");
        setModified(path, QDateTime::currentDateTimeUtc().addSecs(-3600));
        call(m_read, {{"file_path", path}});
        // Pretend the read was ten seconds ago, so the first write's own time is clearly later.
        FileReadTool::recordRead(path, QDateTime::currentDateTimeUtc().addSecs(-10));

        QVERIFY(!call(m_write, {{"file_path", path}, {"content", "v2"}}).endsWith(warning));
        QVERIFY(call(m_write, {{"file_path", path}, {"content", "v3"}}).endsWith(warning));
    }

    void equalTimesAndUnreadFilesGiveNoWarning()
    {
        const QString path = m_dir + QStringLiteral("/same.txt");
        writeBytes(path, "v1");
        call(m_read, {{"file_path", path}});
        setModified(path, *FileReadTool::lastReadTime(path));
        QVERIFY(!call(m_write, {{"file_path", path}, {"content", "v2"}}).contains(u'\u26A0'));

        const QString unread = m_dir + QStringLiteral("/unread.txt");
        writeBytes(unread, "x");
        setModified(unread, QDateTime::currentDateTimeUtc().addSecs(60));
        QVERIFY(!call(m_write, {{"file_path", unread}, {"content", "y"}}).contains(u'\u26A0'));
    }

    void writesTildePathsUnderHome()
    {
        const QString result = call(m_write, {{"file_path", "~/docs/todo.txt"}, {"content", "x"}});
        QCOMPARE(result, QStringLiteral("Written 1 chars (1 lines) to ~/docs/todo.txt"));
        QCOMPARE(contents(QDir::homePath() + QStringLiteral("/docs/todo.txt")), QByteArray("x"));
    }

    void failedBackupIsLoggedAndNotNamed()
    {
        // A plain file where the backup folder should be makes every copy fail.
        QDir().mkpath(m_environment->appSupport());
        writeBytes(m_environment->appSupport() + QStringLiteral("/backups"), "in the way");
        const QString path = m_dir + QStringLiteral("/a.txt");
        writeBytes(path, "old");

        const QString result = call(m_write, {{"file_path", path}, {"content", "new"}});
        QCOMPARE(result, QStringLiteral("Written 3 chars (1 lines) to ") + path);
        QCOMPARE(contents(path), QByteArray("new"));
        DiagnosticLogger::flush();
        const QStringList lines = DiagnosticLogger::recentLines(20);
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                     [](const QString &line) {
                         return line.contains(QStringLiteral("FileWriteTool"))
                             && line.contains(QStringLiteral("Backup copy failed: "));
                     }),
            qPrintable(lines.join(u'\n')));
    }

    void failuresThrowAndChangeNothing()
    {
        QCOMPARE(errorOf(m_write, {{"content", "x"}}), QStringLiteral("Missing parameter: file_path"));
        QCOMPARE(errorOf(m_write, {}), QStringLiteral("Missing parameter: file_path"));
        QCOMPARE(errorOf(m_write, {{"file_path", m_dir + "/x"}}), QStringLiteral("Missing parameter: content"));
        QVERIFY(!QFile::exists(m_dir + QStringLiteral("/x")));

        const QString folder = m_dir + QStringLiteral("/folder");
        QDir().mkpath(folder);
        QVERIFY(errorOf(m_write, {{"file_path", folder}, {"content", "x"}}).contains(QStringLiteral("is a directory")));
        QVERIFY(QFileInfo(folder).isDir());

        writeBytes(m_dir + QStringLiteral("/plain"), "file");
        QVERIFY(errorOf(m_write, {{"file_path", m_dir + "/plain/child.txt"}, {"content", "x"}})
                    .startsWith(QStringLiteral("Could not create the folder ")));
        QCOMPARE(contents(m_dir + QStringLiteral("/plain")), QByteArray("file"));
    }

    void expiredBackupsAreRemoved()
    {
        const QString folder = FileBackups::directory();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        writeBytes(folder + QStringLiteral("/old.txt.A.agentbak"), "old");
        setModified(folder + QStringLiteral("/old.txt.A.agentbak"), now.addDays(-31));
        writeBytes(folder + QStringLiteral("/recent.txt.B.agentbak"), "recent");
        setModified(folder + QStringLiteral("/recent.txt.B.agentbak"), now.addDays(-29));
        writeBytes(folder + QStringLiteral("/unrelated.txt"), "keep");
        setModified(folder + QStringLiteral("/unrelated.txt"), now.addDays(-90));

        FileBackups::removeExpired(now);
        QCOMPARE(
            QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList {"recent.txt.B.agentbak", "unrelated.txt"}));
    }
};

QTEST_GUILESS_MAIN(TestFileWriteTool)
#include "tst_FileWriteTool.moc"
