#include "support/AnotherUser.h"
#include "support/MachineOffers.h"
#include "tools/FileFixtures.h"
#include "tools/FileRevert.h"
#include "tools/FileRevertFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The revert of a test run as an ordinary user: the child is this test program, see main().
constexpr char kRevertAsChild[] = "--revert-as-child";

} // namespace

// A file the edit wrote in place, because a new file would have lost its other name, its owner
// or its attributes, is reverted in place too: every name holds the old bytes again.
class TestFileRevertInPlace : public QObject, private FileRevertFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // A settings file with a second name, another owner, an access list and an attribute,
    // written through a link to its folder: the revert gives both names the old bytes and keeps
    // the file's owner, mode, access list and attribute.
    void keepsEveryNameAndWhatTheFileIs()
    {
        const QString real = m_dir + QStringLiteral("/etc");
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, m_dir + QStringLiteral("/config")));
        const QString file = real + QStringLiteral("/settings.conf");
        const QString other = m_dir + QStringLiteral("/settings.conf.saved");
        put(file, "volume=3\n");
        const QByteArray name = QFile::encodeName(file);
        // Another user's file where this process may give one away; its own elsewhere.
        const uid_t owner = ::geteuid() == 0 ? 1000 : ::geteuid();
        const gid_t group = ::geteuid() == 0 ? 1000 : ::getegid();
        QCOMPARE(::chown(name.constData(), owner, group), 0);
        QCOMPARE(::setxattr(name.constData(), "user.origin", "installer", 9, 0), 0);
        const QByteArray list = accessList(1236);
        QCOMPARE(::setxattr(name.constData(), "system.posix_acl_access", list.constData(), size_t(list.size()), 0), 0);
        QCOMPARE(::chmod(name.constData(), 0640), 0); // the list's mask follows the group's bits
        const QByteArray acl = attribute(file, "system.posix_acl_access");
        QCOMPARE(::link(name.constData(), QFile::encodeName(other).constData()), 0);
        const struct stat before = statusOf(file);

        const TaskStep step = write(m_dir + QStringLiteral("/config/settings.conf"), QStringLiteral("volume=11\n"));
        QCOMPARE(contents(other), QByteArray("volume=11\n"));
        const FileRevert::Plan plan = FileRevert::plan(step);
        QCOMPARE(plan.kind, FileRevert::Plan::Kind::Restore);
        QVERIFY(!plan.targetChanged);
        QCOMPARE(FileRevert::restore(plan), QStringLiteral("Reverted \u2713"));

        QCOMPARE(contents(file), QByteArray("volume=3\n"));
        QCOMPARE(contents(other), QByteArray("volume=3\n"));
        const struct stat after = statusOf(file);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_nlink, nlink_t(2));
        QCOMPARE(after.st_uid, owner);
        QCOMPARE(after.st_gid, group);
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
        QCOMPARE(attribute(file, "user.origin"), QByteArray("installer"));
        QCOMPARE(attribute(file, "system.posix_acl_access"), acl);
    }

    // An ordinary user who may replace the file in its folder but not write it: the name is
    // restored, and the words say that the other name still holds the edit, never "Reverted ✓".
    void saysWhichNamesCouldNotBeRestored()
    {
        if (!AnotherUser::isPossible())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("the revert runs as another user"));
        // The child, another user, must reach the folders.
        QCOMPARE(::chmod(QFile::encodeName(m_env->root()).constData(), 0755), 0);
        QCOMPARE(::chown(QFile::encodeName(m_dir).constData(), AnotherUser::uid(), AnotherUser::gid()), 0);
        const QString file = m_dir + QStringLiteral("/shared.txt");
        const QString other = m_dir + QStringLiteral("/shared-copy.txt");
        put(file, "old\n");
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
        const TaskStep step = write(file, QStringLiteral("new\n"));
        QCOMPARE(contents(other), QByteArray("new\n"));

        // The child's own backups folder holds the step's backup, as its own write would have.
        const QString data = m_dir + QStringLiteral("/child-data");
        const QString backups = data + QStringLiteral("/Kestrune/backups");
        QVERIFY(QDir().mkpath(backups));
        const QString backup = backups + u'/' + QFileInfo(*step.undoToken).fileName();
        QVERIFY(QFile::copy(*step.undoToken, backup));
        QCOMPARE(::chmod(QFile::encodeName(backup).constData(), mode_t(*step.undoMode) & 0777), 0);
        for (const QString &path : {data, data + QStringLiteral("/Kestrune"), backups, backup})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), AnotherUser::uid(), AnotherUser::gid()), 0);

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("HOME"), data);
        const AnotherUser::Run child = AnotherUser::run(
            {QString::fromLatin1(kRevertAsChild), file, backup, *step.undoDigest, QString::number(*step.undoMode)},
            environment);
        QVERIFY2(child.exited && child.exitCode == 0, qPrintable(child.describe()));
        QCOMPARE(QString::fromUtf8(child.output),
            QStringLiteral("Partly reverted \u26A0 ") + file
                + QStringLiteral(" holds its content from before this edit again, but its 1 other hard link(s) still "
                                 "hold what the edit wrote. Could not keep its owner root, its group root."));
        QCOMPARE(contents(file), QByteArray("old\n"));
        QCOMPARE(contents(other), QByteArray("new\n"));
    }
};

// As a child run by saysWhichNamesCouldNotBeRestored: reverts the file from the backup given and
// prints the status.
int revertAsChild(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    FileRevert::Plan plan;
    plan.kind = FileRevert::Plan::Kind::Restore;
    plan.toolName = QStringLiteral("file_write");
    plan.targetPath = QString::fromLocal8Bit(argv[2]);
    plan.backupPath = QString::fromLocal8Bit(argv[3]);
    plan.backupDigest = QString::fromLatin1(argv[4]);
    plan.mode = QByteArray(argv[5]).toUInt();
    std::fputs(FileRevert::restore(plan).toUtf8().constData(), stdout);
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc == 6 && qstrcmp(argv[1], kRevertAsChild) == 0)
        return revertAsChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestFileRevertInPlace test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FileRevertInPlace.moc"
