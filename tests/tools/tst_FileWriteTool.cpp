#include "core/DiagnosticLogger.h"
#include "support/TestEnvironment.h"
#include "persistence/FileBackups.h"
#include "tools/FileReadTool.h"
#include "tools/FileWriteTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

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

    // Nothing is replaced without a backup: when the copy cannot be made the call fails with
    // the reason and the file keeps its bytes.
    void aFailedBackupFailsTheCallAndLeavesTheFile()
    {
        // A plain file where the backup folder should be makes every copy fail.
        QDir().mkpath(m_environment->appSupport());
        writeBytes(m_environment->appSupport() + QStringLiteral("/backups"), "in the way");
        const QString path = m_dir + QStringLiteral("/a.txt");
        writeBytes(path, "old");

        const QString error = errorOf(m_write, {{"file_path", path}, {"content", "new"}});
        QVERIFY2(error.startsWith(QStringLiteral("Could not back up ") + path
                     + QStringLiteral(" before writing it, so it was left unchanged: ")),
            qPrintable(error));
        QCOMPARE(contents(path), QByteArray("old"));
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList {"a.txt"});
        DiagnosticLogger::flush();
        const QStringList lines = DiagnosticLogger::recentLines(20);
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                     [](const QString &line) {
                         return line.contains(QStringLiteral("FileWriteTool"))
                             && line.contains(QStringLiteral("Backup copy failed: "));
                     }),
            qPrintable(lines.join(u'\n')));
    }

    // The backup's name adds a UUID and ".agentbak" to the file's own: a long name keeps only as
    // much of its end as fits the file system's 255 bytes, and is still backed up.
    void backsUpAFileWhoseNameLeavesNoRoomForTheSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("234 bytes") << QString(230, u'n') + QStringLiteral(".txt");
        QTest::newRow("255 bytes") << QString(251, u'n') + QStringLiteral(".txt");
        QTest::newRow("two-byte characters") << QString(115, QChar(0xE9)) + QStringLiteral(".txt");
        QTest::newRow("four-byte characters")
            << QString(QStringLiteral("\U0001F600")).repeated(57) + QStringLiteral(".md");
    }
    void backsUpAFileWhoseNameLeavesNoRoomForTheSuffix()
    {
        QFETCH(QString, name);
        const QString path = m_dir + u'/' + name;
        writeBytes(path, "old");
        QVERIFY2(QFileInfo::exists(path), "the file system takes 255-byte names");

        const ToolOutput output
            = test::runTask(m_write.run({{"file_path", path}, {"content", "new"}}, CancellationToken()));
        QVERIFY(output.fileWrite && output.fileWrite->backupPath);
        const QString backup = *output.fileWrite->backupPath;
        QCOMPARE(backupOf(output.text), backup);
        QCOMPARE(contents(backup), QByteArray("old"));
        QCOMPARE(contents(path), QByteArray("new"));
        const QByteArray backupName = QFile::encodeName(QFileInfo(backup).fileName());
        QVERIFY(backupName.size() <= 255);
        QVERIFY(backupName.endsWith(".agentbak"));
        QVERIFY(QString::fromUtf8(backupName).startsWith(name.left(20))); // whole characters, readable
    }

    // A FIFO would block the backup's read for ever and a device would be read without end: both
    // are refused before anything opens them, and stay what they were.
    void refusesWhatIsNotARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("FIFO") << "fifo"
                              << "it is a FIFO";
        QTest::newRow("link to a FIFO") << "link"
                                        << "it is a FIFO";
        QTest::newRow("character device") << "device"
                                          << "it is a character device";
        QTest::newRow("socket") << "socket"
                                << "it is a socket";
    }
    void refusesWhatIsNotARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        const QString special = m_dir + QStringLiteral("/special");
        const QByteArray name = QFile::encodeName(special);
        if (kind == QLatin1String("fifo") || kind == QLatin1String("link")) {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == QLatin1String("device")) {
            // A private node of the null device: a real /dev entry is not ours to risk.
            if (::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("this user may not make device nodes");
        } else {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
        }
        QString target = special;
        if (kind == QLatin1String("link")) {
            target = m_dir + QStringLiteral("/link");
            QVERIFY(QFile::link(special, target));
        }
        struct stat before { };
        QCOMPARE(::lstat(name.constData(), &before), 0);

        QCOMPARE(errorOf(m_write, {{"file_path", target}, {"content", "x"}}),
            QStringLiteral("Could not write ") + target + QStringLiteral(": ") + why);
        struct stat after { };
        QCOMPARE(::lstat(name.constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(QDir(FileBackups::directory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // What a revert needs comes with the result as data: the file that changed (through a link
    // at the name, the file it points to), whether it was there, and its backup.
    void recordsTheWriteAsData()
    {
        const QString fresh = m_dir + QStringLiteral("/fresh.txt");
        ToolOutput output = test::runTask(m_write.run({{"file_path", fresh}, {"content", "x"}}, CancellationToken()));
        QVERIFY(output.fileWrite);
        QCOMPARE(output.fileWrite->writtenPath, fresh);
        QVERIFY(!output.fileWrite->existed);
        QVERIFY(!output.fileWrite->backupPath);

        const QString real = m_dir + QStringLiteral("/real.txt");
        writeBytes(real, "old");
        QVERIFY(QFile::link(real, m_dir + QStringLiteral("/alias.txt")));
        output = test::runTask(m_write.run(
            {{"file_path", m_dir + QStringLiteral("/alias.txt")}, {"content", "new"}}, CancellationToken()));
        QVERIFY(output.fileWrite);
        QCOMPARE(output.fileWrite->writtenPath, real);
        QVERIFY(output.fileWrite->existed);
        QVERIFY(output.fileWrite->backupPath);
        QCOMPARE(contents(*output.fileWrite->backupPath), QByteArray("old"));
        QCOMPARE(contents(real), QByteArray("new"));
        QVERIFY(QFileInfo(m_dir + QStringLiteral("/alias.txt")).isSymLink());
    }

    // The file written is the one the kernel reaches by the name, through a link to a folder and
    // a relative link there; the record names that file, and an unrelated file the link's text
    // would lead to if taken apart as text stays as it was.
    void writesTheFileTheKernelResolves_data()
    {
        QTest::addColumn<QString>("name"); // under m_dir
        QTest::addColumn<QString>("written"); // under m_dir, the file that changes
        QTest::addColumn<bool>("existed");
        QTest::newRow("link chain") << "dirlink/f"
                                    << "real/victim" << true;
        QTest::newRow("up from a linked folder") << "dirlink/../victim"
                                                 << "real/victim" << true;
        QTest::newRow("dangling link") << "dirlink/new"
                                       << "real/made.txt" << false;
    }
    void writesTheFileTheKernelResolves()
    {
        QFETCH(QString, name);
        QFETCH(QString, written);
        QFETCH(bool, existed);
        QVERIFY(QDir().mkpath(m_dir + QStringLiteral("/real/sub")));
        writeBytes(m_dir + QStringLiteral("/real/victim"), "real victim");
        writeBytes(m_dir + QStringLiteral("/victim"), "unrelated");
        QVERIFY(QFile::link(m_dir + QStringLiteral("/real/sub"), m_dir + QStringLiteral("/dirlink")));
        QCOMPARE(::symlink("../victim", QFile::encodeName(m_dir + QStringLiteral("/real/sub/f")).constData()), 0);
        QCOMPARE(::symlink("../made.txt", QFile::encodeName(m_dir + QStringLiteral("/real/sub/new")).constData()), 0);

        const QString path = m_dir + u'/' + name;
        const ToolOutput output
            = test::runTask(m_write.run({{"file_path", path}, {"content", "new text"}}, CancellationToken()));
        QVERIFY(output.text.startsWith(QStringLiteral("Written 8 chars (1 lines) to ") + path));
        QCOMPARE(contents(m_dir + u'/' + written), QByteArray("new text"));
        QCOMPARE(contents(path), QByteArray("new text")); // the name now reads what was written
        QCOMPARE(contents(m_dir + QStringLiteral("/victim")), QByteArray("unrelated"));
        QVERIFY(output.fileWrite);
        QCOMPARE(output.fileWrite->writtenPath, QFileInfo(m_dir + u'/' + written).canonicalFilePath());
        QCOMPARE(output.fileWrite->existed, existed);
        QCOMPARE(output.fileWrite->backupPath.has_value(), existed);
        if (existed) {
            QCOMPARE(contents(*output.fileWrite->backupPath), QByteArray("real victim"));
            QCOMPARE(output.fileWrite->backupDigest,
                std::optional<QString>(
                    QString::fromLatin1(QCryptographicHash::hash("real victim", QCryptographicHash::Sha256).toHex())));
        }
        QVERIFY(QFileInfo(m_dir + QStringLiteral("/real/sub/f")).isSymLink()); // the links stay links
        QVERIFY(QFileInfo(m_dir + QStringLiteral("/dirlink")).isSymLink());
    }

    // Cancelled before it starts, a write touches nothing: no backup, no file.
    void aCancelledCallWritesNothing()
    {
        const QString path = m_dir + QStringLiteral("/kept.txt");
        writeBytes(path, "kept");
        CancellationToken stopped;
        stopped.cancel();
        QString error;
        try {
            test::runTask(m_write.run({{"file_path", path}, {"content", "x"}}, stopped));
        } catch (const KestruneError &failure) {
            error = failure.message();
        }
        QCOMPARE(error, QStringLiteral("Not written: the call was cancelled before the file was touched."));
        QCOMPARE(contents(path), QByteArray("kept"));
        QVERIFY(QDir(FileBackups::directory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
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
        // An old backup that is a link to a file of the user's: the link goes, the file stays.
        const QString users = m_dir + QStringLiteral("/users.txt.C.agentbak");
        writeBytes(users, "the user's");
        setModified(users, now.addDays(-90));
        const QByteArray link = QFile::encodeName(folder + QStringLiteral("/linked.txt.D.agentbak"));
        QCOMPARE(::symlink(QFile::encodeName(users).constData(), link.constData()), 0);
        const struct timespec old[2] {
            {now.addDays(-60).toSecsSinceEpoch(), 0}, {now.addDays(-60).toSecsSinceEpoch(), 0}};
        QCOMPARE(::utimensat(AT_FDCWD, link.constData(), old, AT_SYMLINK_NOFOLLOW), 0);

        FileBackups::removeExpired(now);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name),
            (QStringList {"recent.txt.B.agentbak", "unrelated.txt"}));
        QCOMPARE(contents(users), QByteArray("the user's"));
    }
};

QTEST_GUILESS_MAIN(TestFileWriteTool)
#include "tst_FileWriteTool.moc"
