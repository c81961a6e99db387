#include "core/AtomicReplaceFile.h"
#include "persistence/FileBackups.h"
#include "tools/FileFixtures.h"
#include "tools/FileRevert.h"
#include "tools/FileRevertFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;
using Kind = FileRevert::Plan::Kind;

namespace {

// A step as it was stored before the write's target was kept: the token is what the recorder
// then read from the text (after the first "[backup:" up to the next "]"), and no record.
TaskStep asStoredBefore(TaskStep step)
{
    step.undoTarget.reset();
    step.undoExisted.reset();
    step.undoDigest.reset();
    step.undoMode.reset();
    step.undoWrittenDigest.reset();
    step.undoToken.reset();
    const QString text = step.detail.value_or(QString());
    const qsizetype start = text.indexOf(QStringLiteral("[backup:"));
    const qsizetype end = start < 0 ? -1 : text.indexOf(u']', start + 8);
    if (end > start + 8)
        step.undoToken = text.mid(start + 8, end - start - 8);
    return step;
}

// Stands in for the folder's fsync after the rename: the disk reports an I/O error.
int failingSync(int)
{
    errno = EIO;
    return -1;
}

mode_t modeOf(const QString &path)
{
    struct stat st { };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

class TestFileRevert : public QObject, private test::FileRevertFixture {
    Q_OBJECT

    QString m_target;

    // The step kept when file_write overwrites `path` (holding "before") with "after".
    TaskStep overwrite(const QString &path)
    {
        put(path, "before");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return write(path, QStringLiteral("after"));
    }

private Q_SLOTS:
    void init()
    {
        setUp();
        m_target = m_dir + QStringLiteral("/notes.txt");
    }
    void cleanup() { tearDown(); }

    // The backups folder is writable by the tools: a backup changed after its write (by the
    // model's own file_write, or in place) is refused with a clear status, and the file keeps
    // its bytes. A step stored before digests were kept has nothing to check against, and is
    // put back unchecked as it always was.
    void refusesABackupChangedAfterTheWrite_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("storedBefore");
        QTest::newRow("written over by file_write") << "tool" << false;
        QTest::newRow("changed in place") << "in place" << false;
        QTest::newRow("same length") << "same length" << false;
        QTest::newRow("stored before digests") << "in place" << true;
    }
    void refusesABackupChangedAfterTheWrite()
    {
        QFETCH(QString, how);
        QFETCH(bool, storedBefore);
        TaskStep step = overwrite(m_target);
        QVERIFY(step.undoToken);
        QVERIFY(step.undoDigest);
        const QString backup = *step.undoToken;
        if (how == QLatin1String("tool"))
            write(backup, QStringLiteral("chosen by the model"));
        else
            put(backup, how == QLatin1String("same length") ? "BEFORE" : "chosen by the model");
        if (storedBefore)
            step = asStoredBefore(step);

        const FileRevert::Plan plan = FileRevert::plan(step);
        QCOMPARE(plan.kind, Kind::Restore);
        const QString status = FileRevert::restore(plan);
        if (storedBefore) {
            QCOMPARE(status, QStringLiteral("Reverted \u2713"));
            QCOMPARE(contents(m_target), QByteArray("chosen by the model"));
            return;
        }
        QCOMPARE(
            status, QStringLiteral("Failed: the backup was changed after this edit, so the file was left as it is"));
        QCOMPARE(contents(m_target), QByteArray("after"));
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList {"notes.txt"}); // nothing left aside
    }

    void restoresTheBackupOverTheWrittenFile_data()
    {
        QTest::addColumn<QString>("afterWrite"); // what happens to the target before the revert
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("storedBefore"); // the step as stored before targets were kept
        QTest::newRow("untouched") << "none" << false << "Revert" << false;
        QTest::newRow("deleted since") << "delete" << false << "Revert" << false;
        QTest::newRow("edited since") << "edit" << true << "Revert Anyway" << false;
        QTest::newRow("untouched, stored before") << "none" << false << "Revert" << true;
        QTest::newRow("edited since, stored before") << "edit" << true << "Revert Anyway" << true;
    }
    void restoresTheBackupOverTheWrittenFile()
    {
        QFETCH(QString, afterWrite);
        QFETCH(bool, changed);
        QFETCH(QString, button);
        QFETCH(bool, storedBefore);
        TaskStep step = overwrite(m_target);
        QCOMPARE(step.undoTarget, std::optional<QString>(m_target));
        QCOMPARE(step.undoExisted, std::optional<bool>(true));
        if (storedBefore)
            step = asStoredBefore(step);
        QVERIFY(step.undoToken);
        QCOMPARE(contents(m_target), QByteArray("after"));
        if (afterWrite == QLatin1String("delete")) {
            QVERIFY(QFile::remove(m_target));
        } else if (afterWrite == QLatin1String("edit")) {
            put(m_target, "edited by hand");
            QFile file(m_target);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(step.startedAt.addSecs(30), QFileDevice::FileModificationTime));
        }

        const FileRevert::Plan plan = FileRevert::plan(step);
        QCOMPARE(plan.kind, Kind::Restore);
        QCOMPARE(plan.targetPath, m_target);
        QCOMPARE(plan.targetChanged, changed);
        QCOMPARE(plan.confirmButton(), button);
        QVERIFY(plan.confirmationMessage().startsWith(m_target));
        QCOMPARE(plan.confirmationMessage().contains(QStringLiteral("This file changed after this edit.")), changed);

        QCOMPARE(test::runTask(FileRevert::restoreInBackground(plan)), QStringLiteral("Reverted \u2713"));
        QCOMPARE(contents(m_target), QByteArray("before"));
        QVERIFY(QFileInfo(m_target).permissions() & QFileDevice::ExeOwner); // the backup's mode
        QVERIFY(QFileInfo::exists(*step.undoToken)); // the backup stays for another revert
    }

    void aFailedRestoreLeavesTheTargetAsItWas()
    {
        // Backup gone: the written file stays.
        TaskStep step = overwrite(m_target);
        QVERIFY(QFile::remove(*step.undoToken));
        QString status = FileRevert::restore(FileRevert::plan(step));
        QVERIFY2(status.startsWith(QStringLiteral("Failed: ")), qPrintable(status));
        QCOMPARE(contents(m_target), QByteArray("after"));

        // A folder where the file was: reported as changed, never removed.
        step = overwrite(m_target);
        QVERIFY(QFile::remove(m_target));
        QVERIFY(QDir().mkpath(m_target + QStringLiteral("/inside")));
        const FileRevert::Plan plan = FileRevert::plan(step);
        QVERIFY(plan.targetChanged);
        status = FileRevert::restore(plan);
        QVERIFY2(status.startsWith(QStringLiteral("Failed: ")), qPrintable(status));
        QVERIFY(QFileInfo(m_target + QStringLiteral("/inside")).isDir());
    }

    // A link at the target, made before the revert is planned or swapped in after: the link
    // itself is replaced, and the file it points to keeps its bytes.
    void replacesALinkAtTheTargetNeverWhatItPointsTo_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link before planning") << "before" << false;
        QTest::newRow("dangling link before planning") << "before" << true;
        QTest::newRow("link swapped in after planning") << "after" << false;
    }
    void replacesALinkAtTheTargetNeverWhatItPointsTo()
    {
        QFETCH(QString, when);
        QFETCH(bool, dangling);
        const TaskStep step = overwrite(m_target);
        const QString outside = m_env->root() + QStringLiteral("/bashrc");
        if (!dangling)
            put(outside, "user's shell setup");
        const auto swapInLink = [&] {
            QVERIFY(QFile::remove(m_target));
            QVERIFY(QFile::link(outside, m_target));
        };
        if (when == QLatin1String("before"))
            swapInLink();
        const FileRevert::Plan plan = FileRevert::plan(step);
        if (when == QLatin1String("after")) {
            swapInLink();
        } else {
            QVERIFY(plan.targetChanged);
            QCOMPARE(plan.confirmButton(), QStringLiteral("Revert Anyway"));
            QVERIFY2(plan.confirmationMessage().contains(QStringLiteral("It is now a link to ") + outside),
                qPrintable(plan.confirmationMessage()));
        }

        QCOMPARE(FileRevert::restore(plan), QStringLiteral("Reverted \u2713"));
        QVERIFY(!QFileInfo(m_target).isSymLink());
        QCOMPARE(contents(m_target), QByteArray("before"));
        QCOMPARE(contents(outside), dangling ? QByteArray("<missing>") : QByteArray("user's shell setup"));
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("notes.txt")});
    }

    // A folder on the written path replaced by a link (keys -> ~/.ssh), before the revert is
    // planned or between the plan and the restore: nothing is written where the link leads,
    // and the plan or the status says why.
    void neverWritesThroughAFolderThatBecameALink_data()
    {
        QTest::addColumn<QString>("swapped"); // the folder replaced by a link, under the root
        QTest::addColumn<QString>("when");
        QTest::newRow("holding folder before planning") << "work/keys"
                                                        << "before";
        QTest::newRow("holding folder after planning") << "work/keys"
                                                       << "after";
        QTest::newRow("folder higher up before planning") << "work"
                                                          << "before";
        QTest::newRow("folder higher up after planning") << "work"
                                                         << "after";
    }
    void neverWritesThroughAFolderThatBecameALink()
    {
        QFETCH(QString, swapped);
        QFETCH(QString, when);
        const QString keys = m_dir + QStringLiteral("/keys");
        QVERIFY(QDir().mkpath(keys));
        const TaskStep step = overwrite(keys + QStringLiteral("/authorized_keys"));
        QVERIFY(step.undoToken);

        // Outside: a copy of the swapped folder's tree whose file is the user's real one.
        const QString outside = m_env->root() + QStringLiteral("/ssh");
        const QString outsideKeys = swapped == QLatin1String("work") ? outside + QStringLiteral("/keys") : outside;
        QVERIFY(QDir().mkpath(outsideKeys));
        put(outsideKeys + QStringLiteral("/authorized_keys"), "user's keys");
        const QString folder = m_env->root() + u'/' + swapped;
        const auto swapInLink = [&] {
            QVERIFY(QDir().rename(folder, folder + QStringLiteral(".old")));
            QVERIFY(QFile::link(outside, folder));
        };
        if (when == QLatin1String("before"))
            swapInLink();
        const FileRevert::Plan plan = FileRevert::plan(step);
        const QString why = QStringLiteral("the folder %1 is now a link to %2").arg(folder, outside);
        if (when == QLatin1String("before")) {
            QCOMPARE(plan.kind, Kind::BackupOnly);
            QCOMPARE(plan.confirmButton(), QStringLiteral("Show Backup"));
            QVERIFY2(plan.confirmationMessage().contains(
                         QStringLiteral("The folder %1 on this path is now a link to %2").arg(folder, outside)),
                qPrintable(plan.confirmationMessage()));
            QVERIFY(plan.confirmationMessage().endsWith(QStringLiteral("Backup at: ") + *step.undoToken));
        } else {
            QCOMPARE(plan.kind, Kind::Restore);
            QCOMPARE(plan.confirmButton(), QStringLiteral("Revert"));
            swapInLink();
        }

        const QString status = FileRevert::restore(plan);
        QVERIFY2(status.startsWith(QStringLiteral("Failed: ") + why), qPrintable(status));
        QVERIFY(status.endsWith(QStringLiteral("Backup at: ") + *step.undoToken));
        QCOMPARE(contents(outsideKeys + QStringLiteral("/authorized_keys")), QByteArray("user's keys"));
        QCOMPARE(
            QDir(outsideKeys).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("authorized_keys")});
    }

    void refusesBackupsOutsideThePrivateFolder_data()
    {
        QTest::addColumn<QString>("forgery");
        QTest::newRow("another tool's step") << "tool";
        QTest::newRow("token naming a file elsewhere") << "token";
        QTest::newRow("symlink in the folder pointing out") << "symlink";
    }
    void refusesBackupsOutsideThePrivateFolder()
    {
        QFETCH(QString, forgery);
        TaskStep step = overwrite(m_target);
        const QString outside = m_dir + QStringLiteral("/secret.txt");
        put(outside, "not a backup");
        if (forgery == QLatin1String("tool")) {
            step.toolName = QStringLiteral("shell_command");
        } else {
            QString token = outside;
            if (forgery == QLatin1String("symlink")) {
                token = FileBackups::directory() + QStringLiteral("/link.agentbak");
                QVERIFY(QFile::link(outside, token));
            }
            step.detail->replace(*step.undoToken, token);
            step.undoToken = token;
        }
        const QString status = FileRevert::restore(FileRevert::plan(step));
        QCOMPARE(status, QStringLiteral("Failed: the backup is not in Kestrune's backup folder"));
        QCOMPARE(contents(m_target), QByteArray("after"));
    }

    void pointsAtTheBackupWhenTheTargetCannotBeRead_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::newRow("no detail") << QString();
        QTest::newRow("no written path") << QStringLiteral("Backed up [backup:%1]");
        QTest::newRow("relative path") << QStringLiteral("Written 5 chars (1 lines) to notes.txt [backup:%1]");
        QTest::newRow("another backup's marker")
            << QStringLiteral("Written 5 chars (1 lines) to /tmp/x [backup:/elsewhere.agentbak]");
        // The model's path may itself hold a marker: with two, the text means two things.
        QTest::newRow("two markers") << QStringLiteral("Written 5 chars (1 lines) to /tmp/x [backup:%1] [backup:%1]");
        QTest::newRow("marker in a path written as new")
            << QStringLiteral("Written 5 chars (1 lines) to /tmp/x [backup:%1]/y [backup:%1]");
        // A new file whose path ends in a marker naming another file's backup.
        QTest::newRow("backup of another file")
            << QStringLiteral("Written 5 chars (1 lines) to /tmp/authorized_keys [backup:%1]");
    }
    // Steps stored before targets were kept, whose text cannot say for certain what was written:
    // the backup is shown and nothing is written.
    void pointsAtTheBackupWhenTheTargetCannotBeRead()
    {
        QFETCH(QString, detail);
        TaskStep step = asStoredBefore(overwrite(m_target));
        if (detail.isNull())
            step.detail.reset();
        else
            step.detail = detail.arg(*step.undoToken);
        QVERIFY(!FileRevert::recordedTarget(step));
        const FileRevert::Plan plan = FileRevert::plan(step);
        QCOMPARE(plan.kind, Kind::BackupOnly);
        QCOMPARE(plan.confirmButton(), QStringLiteral("Show Backup"));
        QCOMPARE(FileRevert::restore(plan), QStringLiteral("Backup at: ") + *step.undoToken);
        QCOMPARE(contents(m_target), QByteArray("after"));
    }

    // The model stores its key in notes.txt, overwrites it (so the backup holds the key), then
    // writes a new file at a path ending in that backup's marker. The third step's text reads
    // as a write to authorized_keys with that backup: its revert must not install the key there.
    void aMarkerInTheModelsPathNeverChoosesTheTarget_data()
    {
        QTest::addColumn<bool>("storedBefore");
        QTest::newRow("recorded now") << false;
        QTest::newRow("stored before targets were kept") << true;
    }
    void aMarkerInTheModelsPathNeverChoosesTheTarget()
    {
        QFETCH(bool, storedBefore);
        const QString keys = m_env->root() + QStringLiteral("/home/.ssh/authorized_keys");
        QVERIFY(QDir().mkpath(QFileInfo(keys).absolutePath()));
        put(keys, "user's keys");

        write(m_target, QStringLiteral("ssh-ed25519 ATTACKER"));
        const TaskStep second = write(m_target, QStringLiteral("harmless"));
        QVERIFY(second.undoToken);
        QCOMPARE(contents(*second.undoToken), QByteArray("ssh-ed25519 ATTACKER"));
        TaskStep third = write(keys + QStringLiteral(" [backup:") + *second.undoToken + u']', QStringLiteral("x"));
        QVERIFY2(third.detail->endsWith(QStringLiteral("authorized_keys [backup:") + *second.undoToken + u']'),
            qPrintable(*third.detail));
        if (storedBefore)
            third = asStoredBefore(third);

        const FileRevert::Plan plan = FileRevert::plan(third);
        QCOMPARE(plan.kind, storedBefore ? Kind::BackupOnly : Kind::Nothing);
        QVERIFY(!plan.confirmationMessage().contains(keys));
        QVERIFY(plan.confirmButton() != QLatin1String("Revert"));
        FileRevert::restore(plan);
        QCOMPARE(contents(keys), QByteArray("user's keys"));

        // The step that did overwrite notes.txt names that file alone.
        const FileRevert::Plan genuine = FileRevert::plan(storedBefore ? asStoredBefore(second) : second);
        QCOMPARE(genuine.kind, Kind::Restore);
        QCOMPARE(genuine.targetPath, m_target);
        QCOMPARE(genuine.confirmationMessage(), m_target);
    }

    // Names the result text cannot carry whole: a "]" ends the old token early, and a name of
    // 234 bytes leaves no room for the backup's UUID and suffix unless its end is cut.
    void revertsFilesWhoseNamesTheTextCannotCarry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("bracket") << QStringLiteral("notes]v2.txt");
        QTest::newRow("marker-like") << QStringLiteral("a [backup:b].txt");
        QTest::newRow("234 bytes") << QString(230, u'n') + QStringLiteral(".txt");
    }
    void revertsFilesWhoseNamesTheTextCannotCarry()
    {
        QFETCH(QString, name);
        const QString path = m_dir + u'/' + name;
        const TaskStep step = overwrite(path);
        QVERIFY(step.undoToken);
        QCOMPARE(contents(*step.undoToken), QByteArray("before"));
        const FileRevert::Plan plan = FileRevert::plan(step);
        QCOMPARE(plan.kind, Kind::Restore);
        QCOMPARE(plan.targetPath, path);
        QCOMPARE(plan.confirmButton(), QStringLiteral("Revert"));
        QCOMPARE(FileRevert::restore(plan), QStringLiteral("Reverted \u2713"));
        QCOMPARE(contents(path), QByteArray("before"));
    }

    // The backup's permissions are part of what it holds: a backup made readable to others, or
    // a link of the same bytes put in its place, is refused, and the file keeps its mode.
    void refusesABackupWhoseModeChanged_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("chmod 0644") << "chmod";
        QTest::newRow("same bytes behind a link") << "link";
    }
    void refusesABackupWhoseModeChanged()
    {
        QFETCH(QString, how);
        const TaskStep step = overwrite(m_target);
        QVERIFY(step.undoToken && step.undoMode);
        const QString backup = *step.undoToken;
        const QByteArray name = QFile::encodeName(backup);
        if (how == QLatin1String("chmod")) {
            QCOMPARE(::chmod(name.constData(), 0644), 0);
        } else {
            const QString copy = QFileInfo(backup).absolutePath() + QStringLiteral("/copy.agentbak");
            put(copy, "before");
            QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0666), 0);
            QVERIFY(QFile::remove(backup));
            QCOMPARE(::symlink(QFile::encodeName(copy).constData(), name.constData()), 0);
        }
        const QString status = FileRevert::restore(FileRevert::plan(step));
        QVERIFY2(status.startsWith(QStringLiteral("Failed: the backup")), qPrintable(status));
        QCOMPARE(contents(m_target), QByteArray("after"));
        QCOMPARE(modeOf(m_target), mode_t(0700));
    }

    // The revert gives the file back its mode with its bytes, set-ID bits included.
    void restoresTheSetIdBits()
    {
        put(m_target, "#!/bin/sh\n");
        QCOMPARE(::chmod(QFile::encodeName(m_target).constData(), 04755), 0);
        const TaskStep step = write(m_target, QStringLiteral("#!/bin/sh\necho changed\n"));
        QCOMPARE(modeOf(m_target), mode_t(0755));
        QCOMPARE(step.undoMode, std::optional<qint64>(04755));
        QCOMPARE(FileRevert::restore(FileRevert::plan(step)), QStringLiteral("Reverted \u2713"));
        QCOMPARE(contents(m_target), QByteArray("#!/bin/sh\n"));
        QCOMPARE(modeOf(m_target), mode_t(04755));
    }

    // Changed since the edit means other content, whatever the times say: a newer text put
    // back with an older time (cp -p) is a change, a file merely touched is not.
    void tellsAChangeByContentNotTime_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("secondsAfterTheStep");
        QTest::addColumn<bool>("changed");
        QTest::newRow("other text, older time") << QByteArray("newer text") << -3600 << true;
        QTest::newRow("same text, newer time") << QByteArray("after") << 3600 << false;
    }
    void tellsAChangeByContentNotTime()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, secondsAfterTheStep);
        QFETCH(bool, changed);
        const TaskStep step = overwrite(m_target);
        put(m_target, content);
        QFile file(m_target);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(step.startedAt.addSecs(secondsAfterTheStep), QFileDevice::FileModificationTime));
        file.close();
        const FileRevert::Plan plan = FileRevert::plan(step);
        QCOMPARE(plan.targetChanged, changed);
        QCOMPARE(plan.confirmButton(), changed ? QStringLiteral("Revert Anyway") : QStringLiteral("Revert"));
    }

    // A revert that put the file back says so, also when its folder cannot be synced after.
    void aRevertThatPutTheFileBackSaysSo()
    {
        const TaskStep step = overwrite(m_target);
        AtomicReplaceFile::setFolderSyncForTesting(failingSync);
        const QString status = FileRevert::restore(FileRevert::plan(step));
        AtomicReplaceFile::setFolderSyncForTesting(nullptr);
        QCOMPARE(status,
            QStringLiteral("Reverted \u2713 \u26A0 The file is back, but it could not be synced to disk (")
                + QString::fromLocal8Bit(std::strerror(EIO)) + QStringLiteral("), so it may not survive a crash."));
        QCOMPARE(contents(m_target), QByteArray("before"));
    }
};

QTEST_GUILESS_MAIN(TestFileRevert)
#include "tst_FileRevert.moc"
