/*
 * Checks reading and first writing of configuration files that only their owner should be able to
 * change. The read test builds a small folder tree for each row, spoils one thing in it and
 * compares the status and the path that is blamed. The write tests look at permissions, at keeping
 * an existing file and at a write that is killed midway. For that last case the program starts
 * itself again as a child process, and main() decides from the arguments which of the two roles it
 * plays.
 */
#include "core/OwnedConfigFile.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using Status = OwnedConfigRead::Status;

Q_DECLARE_METATYPE(OwnedConfigRead::Status)

namespace {

// Sets the mode with chmod after writing, because the mode given at creation is cut down by the
// umask and rows such as 0664 need their exact bits. A failed check in here returns from this
// helper only; the calling test carries on.
void writeFile(const QString &path, const QByteArray &data, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. The struct starts
// zeroed, so a path that cannot be examined gives 0, which matches none of the expected modes.
mode_t modeOf(const QString &path)
{
    struct stat st { };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Run as `<program> --write-config <path>`: writes a configuration file larger than the file
// size limit it sets first, so the kernel kills it mid-write.
constexpr char kChildFlag[] = "--write-config";
constexpr rlim_t kChildSizeLimit = 100;

// 15 + 4096 + 2 = 4113 bytes, far above the child's limit of 100. The padding is white space, so
// the text stays valid JSON.
QByteArray bigConfig()
{
    return "{\"mcpServers\":{" + QByteArray(4096, ' ') + "}}";
}

} // namespace

class TestOwnedConfigFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readRefusesWhatOthersCouldWrite_data()
    {
        // The setup name selects a branch in the test below, and some names carry an octal mode
        // that is parsed there. A new row needs a matching branch, or no file is created for it.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("reportedPath"); // relative to the folder "conf"
        QTest::newRow("missing") << "none" << Status::Missing << "conf/c.json";
        QTest::newRow("missing folder") << "no-folder" << Status::Missing << "conf/c.json";
        QTest::newRow("own 0600") << "0600" << Status::Ok << "conf/c.json";
        QTest::newRow("own 0644 read-only for others") << "0644" << Status::Ok << "conf/c.json";
        QTest::newRow("symlink to own file") << "symlink" << Status::Ok << "conf/c.json";
        QTest::newRow("group-writable file") << "0664" << Status::GroupOrWorldWritable << "conf/c.json";
        // Only the bit for others is set here and only the one for the group in the row above, so
        // each is tested by itself.
        QTest::newRow("world-writable file") << "0606" << Status::GroupOrWorldWritable << "conf/c.json";
        QTest::newRow("world-writable folder") << "folder-0777" << Status::GroupOrWorldWritable << "conf";
        QTest::newRow("link into a shared folder") << "link-shared" << Status::GroupOrWorldWritable << "shared";
        QTest::newRow("foreign owner") << "chown" << Status::NotOwned << "conf/c.json";
        // Folders further along the path: each link's folder and every folder above.
        QTest::newRow("middle link in a sticky folder") << "middle-link" << Status::GroupOrWorldWritable << "shared";
        QTest::newRow("folder owned by another user") << "chown-folder" << Status::FolderNotOwned << "conf";
        QTest::newRow("folder above owned by another user") << "outer-chown" << Status::FolderNotOwned << "outer";
        QTest::newRow("folder above writable by all") << "outer-0777" << Status::GroupOrWorldWritable << "outer";
        // The sticky bit stops other users from replacing entries they do not own, so our own
        // "conf" stays in place. It is not enough for a folder that directly holds a link or the
        // file, as the "shared" rows show.
        QTest::newRow("sticky folder above our own folder") << "outer-01777" << Status::Ok << "outer/conf/c.json";
        QTest::newRow("fifo does not hang") << "fifo" << Status::NotRegularFile << "conf/c.json";
        QTest::newRow("folder") << "dir" << Status::NotRegularFile << "conf/c.json";
        QTest::newRow("over the limit") << "large" << Status::TooLarge << "conf/c.json";
        QTest::newRow("exactly the limit") << "limit" << Status::Ok << "conf/c.json";
    }

    void readRefusesWhatOthersCouldWrite()
    {
        QFETCH(QString, setup);
        QFETCH(Status, status);
        QFETCH(QString, reportedPath);
        test::TestEnvironment env;
        // Covers the three rows that give something to another user: "chown", "chown-folder" and
        // "outer-chown".
        if (setup.contains(QLatin1String("chown")) && ::getuid() != 0)
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, QStringLiteral("changing an owner needs root"));
        const bool outer = setup.startsWith(QLatin1String("outer"));
        const QString folder = env.root() + (outer ? QStringLiteral("/outer/conf") : QStringLiteral("/conf"));
        const QString file = folder + QStringLiteral("/c.json");
        const QByteArray body = "{\"hooks\":[]}";
        if (setup != QLatin1String("no-folder"))
            QVERIFY(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        qint64 limit = 1024;

        // Uses lchown, which would change a link itself and not its target. The number has to
        // match the owner checked at the end.
        const auto chownToNobody
            = [](const QString &path) { QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0); };
        if (setup == QLatin1String("0600") || setup == QLatin1String("chown")) {
            writeFile(file, body, 0600);
        } else if (setup == QLatin1String("middle-link")) {
            // conf/c.json -> shared/middle -> conf/real.json: the middle link can be swapped.
            const QString shared = env.root() + QStringLiteral("/shared");
            QVERIFY(QDir().mkpath(shared));
            ::chmod(QFile::encodeName(shared).constData(), 01777);
            writeFile(folder + QStringLiteral("/real.json"), body, 0600);
            QVERIFY(QFile::link(folder + QStringLiteral("/real.json"), shared + QStringLiteral("/middle")));
            QVERIFY(QFile::link(shared + QStringLiteral("/middle"), file));
        } else if (setup == QLatin1String("chown-folder")) {
            writeFile(file, body, 0600);
            chownToNobody(folder);
        } else if (outer) {
            writeFile(file, body, 0600);
            const QString above = env.root() + QStringLiteral("/outer");
            if (setup == QLatin1String("outer-chown"))
                chownToNobody(above);
            // The part after the hyphen is an octal mode, so "outer-01777" gives 01777. For
            // "outer-chown" that part is no number, and the folder gets 0755 so that its owner is
            // the only thing wrong with it.
            const QString mode = setup.section(u'-', 1);
            ::chmod(
                QFile::encodeName(above).constData(), mode == QLatin1String("chown") ? 0755 : mode.toUInt(nullptr, 8));
        } else if (setup == QLatin1String("0644") || setup == QLatin1String("0664") || setup == QLatin1String("0606")) {
            writeFile(file, body, mode_t(setup.toUInt(nullptr, 8)));
        } else if (setup == QLatin1String("symlink")) {
            writeFile(folder + QStringLiteral("/real.json"), body, 0600);
            QVERIFY(QFile::link(folder + QStringLiteral("/real.json"), file));
        } else if (setup == QLatin1String("folder-0777")) {
            writeFile(file, body, 0600);
            ::chmod(QFile::encodeName(folder).constData(), 0777);
        } else if (setup == QLatin1String("link-shared")) {
            const QString shared = env.root() + QStringLiteral("/shared");
            QVERIFY(QDir().mkpath(shared));
            ::chmod(QFile::encodeName(shared).constData(), 01777);
            // The file is private and our own, so a refusal can come only from the folder it lies
            // in.
            writeFile(shared + QStringLiteral("/c.json"), body, 0600);
            QVERIFY(QFile::link(shared + QStringLiteral("/c.json"), file));
        } else if (setup == QLatin1String("fifo")) {
            // Opening a FIFO for reading normally waits for a writer. There is none here, so a
            // plain blocking open would stall the test.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (setup == QLatin1String("dir")) {
            QVERIFY(QDir().mkpath(file));
        } else if (setup == QLatin1String("large")) {
            // The limit is inclusive: 1025 bytes are refused, while the 1024 of the next branch
            // are read.
            writeFile(file, QByteArray(limit + 1, ' '), 0600);
        } else if (setup == QLatin1String("limit")) {
            writeFile(file, QByteArray(limit, ' '), 0600);
        }
        // The owner changes only once the file is complete. Its mode stays 0600, so ownership is
        // the one thing wrong.
        if (setup == QLatin1String("chown")) {
            QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        }

        const OwnedConfigRead read = OwnedConfigFile::read(file, limit);
        QCOMPARE(read.status, status);
        // The expected path is taken from the environment's root. It names the item at fault,
        // which may be a folder; for a link that is accepted it is the link's own path, not its
        // target.
        QCOMPARE(
            QFileInfo(read.path).absoluteFilePath(), QFileInfo(env.root() + u'/' + reportedPath).absoluteFilePath());
        // Contents come only with Ok, so a caller cannot end up using text from a refused file.
        QCOMPARE(read.contents.isEmpty(), status != Status::Ok);
        if (setup == QLatin1String("0600") || setup == QLatin1String("symlink"))
            QCOMPARE(read.contents, body);
        if (status == Status::NotOwned)
            QCOMPARE(read.ownerUid, 65534u);
        if (status == Status::NotRegularFile || status == Status::TooLarge)
            QVERIFY(!read.errorText.isEmpty());
    }

    void ensureExistsWritesPrivatelyAndNeverOverwrites()
    {
        test::TestEnvironment env;
        // With the umask cleared, the private modes checked below must come from ensureExists
        // itself. The mask belongs to the whole process, so it is put back before the first check,
        // which could leave the function early.
        const mode_t savedMask = ::umask(0);
        const QString folder = env.root() + QStringLiteral("/a/b");
        const QString file = folder + QStringLiteral("/c.json");
        const bool written = OwnedConfigFile::ensureExists(file, "{\"hooks\":[]}");
        ::umask(savedMask);
        QVERIFY(written);
        QCOMPARE(modeOf(file), mode_t(0600));
        QCOMPARE(modeOf(folder), mode_t(0700));
        // Folders created along the way have to be private too, not just the last one.
        QCOMPARE(modeOf(env.root() + QStringLiteral("/a")), mode_t(0700));
        QCOMPARE(OwnedConfigFile::read(file).contents, QByteArray("{\"hooks\":[]}"));
        // Hidden entries are listed as well, so a leftover temporary file whose name starts with a
        // dot would show up.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("c.json")});

        writeFile(file, "mine", 0600);
        // True means that the file is there, not that it was written: the existing text "mine"
        // must survive the call.
        QVERIFY(OwnedConfigFile::ensureExists(file, "{}"));
        QCOMPARE(OwnedConfigFile::read(file).contents, QByteArray("mine"));

        // A file where the folder should be: the write was needed and could not happen.
        writeFile(env.root() + QStringLiteral("/blocker"), "", 0600);
        QVERIFY(!OwnedConfigFile::ensureExists(env.root() + QStringLiteral("/blocker/c.json"), "{}"));
    }

    // Killed mid-write, the first write leaves no file (so the next launch writes it whole),
    // never a short one that every later launch would keep.
    void aWriteKilledHalfWayLeavesNoShortFile()
    {
        test::TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/config");
        const QString file = folder + QStringLiteral("/mcp.json");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs this same program with the flag that main() looks for. A separate process is needed
        // because the size limit and the kill would otherwise hit the test run itself.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag), file});
        QVERIFY(child.waitForFinished(::kestrune::test::scaledTimeout(30000)));
        // CrashExit means ended by a signal. A child that could not set its limit returns 2 and
        // one that finished writing returns 0; both count as a normal exit and fail here.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Without this check the missing file below would prove little, since a child that stopped
        // before doing anything leaves none either.
        QVERIFY(QFileInfo(folder).isDir()); // it got as far as writing
        QVERIFY(!QFileInfo::exists(file));

        // Repeats the write in the same folder without a limit: whatever the killed attempt left
        // behind must not get in the way.
        QVERIFY(OwnedConfigFile::ensureExists(file, bigConfig()));
        QCOMPARE(OwnedConfigFile::read(file).contents, bigConfig());
        QCOMPARE(modeOf(file), mode_t(0600));
    }
};

// Written by hand instead of using a QTest macro, because the child role has to be picked before
// QTest parses the arguments and rejects the unknown flag.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], kChildFlag) == 0) {
        // Sets the soft and the hard limit alike. Growing a file past it raises SIGXFSZ, whose
        // default action ends the process.
        const rlimit limit {kChildSizeLimit, kChildSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        static_cast<void>(OwnedConfigFile::ensureExists(QString::fromLocal8Bit(argv[2]), bigConfig()));
        return 0; // not reached: the write past the limit ends the process
    }
    TestOwnedConfigFile test;
    // The QTest main macros do this themselves; a handwritten main() has to, so that QTest can
    // find test data relative to the source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_OwnedConfigFile.moc"
