#include "core/AtomicReplaceFile.h"
#include "core/DiagnosticLogger.h"
#include "persistence/FileBackups.h"
#include "support/AnotherUser.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"
#include "tools/FileFixtures.h"
#include "tools/FileReadTool.h"
#include "tools/FileWriteTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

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

// Stands in for the folder's fsync after the rename: the disk reports an I/O error.
int failingSync(int)
{
    errno = EIO;
    return -1;
}

// Each sync of the backups folder, as file_write makes it: the folder, the names it then held
// and what the file being written then held.
struct SeenSync {
    QString folder;
    QStringList names;
    QByteArray target;
};
QString g_watchedTarget;
QList<SeenSync> g_seenSyncs;

int recordingSync(int fd)
{
    const QString folder = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    g_seenSyncs.append({folder, QDir(folder).entryList(QDir::Files | QDir::Hidden), contents(g_watchedTarget)});
    return ::fsync(fd);
}

// The write of a test run as another user: the child is this test program, see main().
constexpr char kWriteAsChild[] = "--write-as-child";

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
        put(path, old);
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

    // The backup's name reaches the disk before the file is first touched, by a sync of the
    // backups folder of its own: not left to the write's journal entry, which a write goes on
    // without when it cannot be stored.
    void theBackupIsSyncedBeforeTheFileIsTouched()
    {
        const QString path = m_dir + QStringLiteral("/synced.txt");
        put(path, "old");
        g_watchedTarget = path;
        g_seenSyncs.clear();
        FileBackups::setFolderSyncForTesting(recordingSync);
        const QString result = call(m_write, {{"file_path", path}, {"content", "new"}});
        FileBackups::setFolderSyncForTesting(nullptr);
        const QString backup = backupOf(result);
        QVERIFY2(!backup.isEmpty(), qPrintable(result));
        QCOMPARE(contents(path), QByteArray("new"));
        QVERIFY(!g_seenSyncs.isEmpty());
        const SeenSync &first = g_seenSyncs.constFirst();
        QCOMPARE(first.folder, QFileInfo(backup).canonicalPath());
        QCOMPARE(first.names, QStringList {QFileInfo(backup).fileName()});
        QCOMPARE(first.target, QByteArray("old"));
    }

    void warnsWhenChangedAfterTheLastRead()
    {
        const QString path = m_dir + QStringLiteral("/notes.md");
        put(path, "v1");
        call(m_read, {{"file_path", path}});
        setModified(path, QDateTime::currentDateTimeUtc().addSecs(5)); // another program writes it

        const QString result = call(m_write, {{"file_path", path}, {"content", "v2"}});
        QVERIFY(result.endsWith(u']' + warning));
        QVERIFY(!backupOf(result).isEmpty());
    }

    void ownWritesAreNotReads()
    {
        const QString path = m_dir + QStringLiteral("/twice.txt");
        put(path, "v1");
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
        put(path, "v1");
        call(m_read, {{"file_path", path}});
        setModified(path, *FileReadTool::lastReadTime(path));
        QVERIFY(!call(m_write, {{"file_path", path}, {"content", "v2"}}).contains(u'\u26A0'));

        const QString unread = m_dir + QStringLiteral("/unread.txt");
        put(unread, "x");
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
        put(m_environment->appSupport() + QStringLiteral("/backups"), "in the way");
        const QString path = m_dir + QStringLiteral("/a.txt");
        put(path, "old");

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
        put(path, "old");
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
                KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, QStringLiteral("making a device node needs root"));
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
        put(real, "old");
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
        put(m_dir + QStringLiteral("/real/victim"), "real victim");
        put(m_dir + QStringLiteral("/victim"), "unrelated");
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
        put(path, "kept");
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

        put(m_dir + QStringLiteral("/plain"), "file");
        QVERIFY(errorOf(m_write, {{"file_path", m_dir + "/plain/child.txt"}, {"content", "x"}})
                    .startsWith(QStringLiteral("Could not create the folder ")));
        QCOMPARE(contents(m_dir + QStringLiteral("/plain")), QByteArray("file"));
    }

    void expiredBackupsAreRemoved()
    {
        const QString folder = FileBackups::directory();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        put(folder + QStringLiteral("/old.txt.A.agentbak"), "old");
        setModified(folder + QStringLiteral("/old.txt.A.agentbak"), now.addDays(-31));
        put(folder + QStringLiteral("/recent.txt.B.agentbak"), "recent");
        setModified(folder + QStringLiteral("/recent.txt.B.agentbak"), now.addDays(-29));
        put(folder + QStringLiteral("/unrelated.txt"), "keep");
        setModified(folder + QStringLiteral("/unrelated.txt"), now.addDays(-90));
        // An old backup that is a link to a file of the user's: the link goes, the file stays.
        const QString users = m_dir + QStringLiteral("/users.txt.C.agentbak");
        put(users, "the user's");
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

    // A file shared with another owner keeps who owns it, its attributes and its access list,
    // written through a link to it; a file with a second name keeps both names on one file; a
    // set-ID file loses its set-ID bits with its old content, as on any change.
    void keepsWhatTheFileWas()
    {
        if (::geteuid() != 0)
            KESTRUNE_SKIP_FOR_WANT_OF(
                test::MachineNeed::Root, QStringLiteral("giving a file another owner needs root"));
        const QString shared = m_dir + QStringLiteral("/shared.txt");
        put(shared, "old");
        const QByteArray name = QFile::encodeName(shared);
        QCOMPARE(::chown(name.constData(), 1234, 1235), 0);
        QCOMPARE(::chmod(name.constData(), 0664), 0);
        QCOMPARE(::setxattr(name.constData(), "user.tag", "blue", 4, 0), 0);
        const QByteArray acl = accessList(1236);
        QCOMPARE(::setxattr(name.constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0), 0);
        QVERIFY(QFile::link(shared, m_dir + QStringLiteral("/link.txt")));

        QString result = call(m_write, {{"file_path", m_dir + QStringLiteral("/link.txt")}, {"content", "new text"}});
        QVERIFY2(!result.contains(QStringLiteral("Could not keep")), qPrintable(result));
        QCOMPARE(contents(shared), QByteArray("new text"));
        struct stat st = statusOf(shared);
        QCOMPARE(st.st_uid, uid_t(1234));
        QCOMPARE(st.st_gid, gid_t(1235));
        QCOMPARE(st.st_mode & 07777, mode_t(0664));
        QCOMPARE(attribute(shared, "user.tag"), QByteArray("blue"));
        QCOMPARE(attribute(shared, "system.posix_acl_access"), acl);
        QVERIFY(QFileInfo(m_dir + QStringLiteral("/link.txt")).isSymLink());

        const QString first = m_dir + QStringLiteral("/first.txt");
        const QString second = m_dir + QStringLiteral("/second.txt");
        put(first, "old text");
        QCOMPARE(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
        result = call(m_write, {{"file_path", first}, {"content", "new"}});
        QVERIFY2(!result.contains(QStringLiteral("Could not keep")), qPrintable(result));
        QCOMPARE(contents(second), QByteArray("new"));
        QCOMPARE(statusOf(first).st_nlink, nlink_t(2));
        QCOMPARE(statusOf(first).st_ino, statusOf(second).st_ino);
        QCOMPARE(contents(backupOf(result)), QByteArray("old text"));

        for (const mode_t mode : {mode_t(04755), mode_t(06755)}) {
            const QString tool = m_dir + QStringLiteral("/tool");
            put(tool, "#!/bin/sh\n");
            QCOMPARE(::chmod(QFile::encodeName(tool).constData(), mode), 0);
            result = call(m_write, {{"file_path", tool}, {"content", "#!/bin/sh\necho hi\n"}});
            QCOMPARE(statusOf(tool).st_mode & 07777, mode_t(0755));
            QVERIFY(result.endsWith(QStringLiteral(" The set-ID bits were cleared, as on any change to the file.")));
        }
    }

    // A user who may replace a file but not write it, nor give a new one its owner: the file
    // is replaced, and the result says what could not be kept.
    void saysWhatCouldNotBeKept()
    {
        if (!test::AnotherUser::isPossible())
            KESTRUNE_SKIP_FOR_WANT_OF(
                test::MachineNeed::Root, QStringLiteral("writing over root's file as another user needs root"));
        QCOMPARE(::chmod(QFile::encodeName(m_environment->root()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_dir).constData(), 0777), 0);
        const QString path = m_dir + QStringLiteral("/roots.txt");
        put(path, "old");
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);

        const test::AnotherUser::Run child = test::AnotherUser::run({QString::fromLatin1(kWriteAsChild), path});
        const QString result = QString::fromUtf8(child.output);
        QVERIFY2(child.exited && child.exitCode == 0, qPrintable(child.describe()));
        QVERIFY2(
            result.startsWith(QStringLiteral("Written 3 chars (1 lines) to ") + path), qPrintable(child.describe()));
        QVERIFY2(result.endsWith(QStringLiteral(" \u26A0 Could not keep its owner root, its group root.")),
            qPrintable(child.describe()));
        QCOMPARE(contents(path), QByteArray("new"));
    }

    // Once the new file has its name the file is written: a folder that cannot be synced then
    // is a warning on the written file, which keeps its undo record.
    void aFolderThatCannotBeSyncedAfterTheRenameIsAWarning()
    {
        const QString path = m_dir + QStringLiteral("/synced.txt");
        put(path, "old");
        AtomicReplaceFile::setFolderSyncForTesting(failingSync);
        ToolOutput output;
        QString error;
        try {
            output = test::runTask(m_write.run({{"file_path", path}, {"content", "new"}}, CancellationToken()));
        } catch (const KestruneError &failure) {
            error = failure.message();
        }
        AtomicReplaceFile::setFolderSyncForTesting(nullptr);
        QCOMPARE(error, QString());
        QCOMPARE(contents(path), QByteArray("new"));
        QVERIFY(output.fileWrite && output.fileWrite->backupPath);
        QCOMPARE(output.text,
            QStringLiteral("Written 3 chars (1 lines) to ") + path + QStringLiteral(" [backup:")
                + *output.fileWrite->backupPath
                + QStringLiteral("] \u26A0 The file is written, but it could not be synced to disk (")
                + QString::fromLocal8Bit(std::strerror(EIO)) + QStringLiteral("), so it may not survive a crash."));
    }

    // The kernel's files are no user's: a link to one is refused before anything is copied.
    void copiesNothingOfTheKernelsFiles()
    {
        const QString link = m_dir + QStringLiteral("/environ");
        QVERIFY(QFile::link(QStringLiteral("/proc/self/environ"), link));
        const QString error = errorOf(m_write, {{"file_path", link}, {"content", "x"}});
        QVERIFY2(error.startsWith(QStringLiteral("Could not write ") + link + QStringLiteral(": it lies in /proc")),
            qPrintable(error));
        QVERIFY(QDir(FileBackups::directory()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
        QString why;
        QVERIFY(!FileBackups::create(QStringLiteral("/proc/self/status"), &why));
        QVERIFY(QDir(FileBackups::directory()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
    }

    // Stop pressed while the write waits for a pool thread: it never starts.
    void aStopWhileQueuedWritesNothing()
    {
        const QString path = m_dir + QStringLiteral("/queued.txt");
        put(path, "kept");
        QThreadPool *pool = QThreadPool::globalInstance();
        // Shared with the tasks: a task woken by the last release may still be inside acquire()
        // when this function returns.
        const auto release = std::make_shared<QSemaphore>();
        const auto busy = std::make_shared<QSemaphore>();
        const int threads = pool->maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            pool->start([release, busy] {
                busy->release();
                release->acquire();
            });
        }
        QVERIFY(busy->tryAcquire(threads, 20000));
        CancellationToken stop;
        std::optional<QString> error;
        const QJsonObject input {{"file_path", path}, {"content", "x"}};
        auto call = [](FileWriteTool &tool, QJsonObject input, CancellationToken stop,
                        std::optional<QString> *out) -> QCoro::Task<void> {
            try {
                co_await tool.run(input, stop);
                *out = QString();
            } catch (const KestruneError &failure) {
                *out = failure.message();
            }
        }(m_write, input, stop, &error);
        QCoreApplication::processEvents();
        stop.cancel();
        release->release(threads);
        QVERIFY(test::waitUntil([&] { return error.has_value(); }));
        QCOMPARE(*error, QStringLiteral("Not written: the call was cancelled before the file was touched."));
        QCOMPARE(contents(path), QByteArray("kept"));
        QVERIFY(QDir(FileBackups::directory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
};

// As a child run by saysWhatCouldNotBeKept: writes "new" to the path given and prints the result.
int writeAsChild(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    FileWriteTool tool(QStringLiteral("file_write"), QStringLiteral("Write"), true);
    try {
        const QString result = test::runTask(
            tool.execute({{"file_path", QString::fromLocal8Bit(argv[2])}, {"content", "new"}}, CancellationToken()));
        std::fputs(result.toUtf8().constData(), stdout);
        return 0;
    } catch (const KestruneError &failure) {
        std::fputs(failure.message().toUtf8().constData(), stdout);
        return 1;
    }
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], kWriteAsChild) == 0)
        return writeAsChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestFileWriteTool test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FileWriteTool.moc"
