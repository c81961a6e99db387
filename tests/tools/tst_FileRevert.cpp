#include "persistence/FileBackups.h"
#include "persistence/TaskRunRecorder.h"
#include "support/TestEnvironment.h"
#include "tools/FileRevert.h"
#include "tools/FileWriteTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

using namespace kestrune;
using Kind = FileRevert::Plan::Kind;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestFileRevert : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    QString m_dir;
    QString m_target;
    FileWriteTool m_write {QStringLiteral("file_write"), QStringLiteral("Write"), true};

    // The step the recorder keeps when file_write overwrites `path` (holding "before") with "after".
    TaskStep overwrite(const QString &path)
    {
        put(path, "before");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QJsonObject input {{QStringLiteral("file_path"), path}, {QStringLiteral("content"), QStringLiteral("after")}};
        const QString result = test::runTask(m_write.execute(input, CancellationToken()));
        TaskStep step;
        step.phase = StepPhase::ToolResult;
        step.toolName = QStringLiteral("file_write");
        step.detail = TaskRunRecorder::cutToSize(result);
        step.undoToken = TaskRunRecorder::undoToken(QStringLiteral("file_write"), result);
        step.startedAt = QDateTime::currentDateTimeUtc();
        return step;
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_dir = m_env->root() + QStringLiteral("/work");
        QDir().mkpath(m_dir);
        m_target = m_dir + QStringLiteral("/notes.txt");
    }
    void cleanup() { m_env.reset(); }

    void restoresTheBackupOverTheWrittenFile_data()
    {
        QTest::addColumn<QString>("afterWrite"); // what happens to the target before the revert
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("button");
        QTest::newRow("untouched") << "none" << false << "Revert";
        QTest::newRow("deleted since") << "delete" << false << "Revert";
        QTest::newRow("edited since") << "edit" << true << "Revert Anyway";
    }
    void restoresTheBackupOverTheWrittenFile()
    {
        QFETCH(QString, afterWrite);
        QFETCH(bool, changed);
        QFETCH(QString, button);
        const TaskStep step = overwrite(m_target);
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
    }
    void pointsAtTheBackupWhenTheTargetCannotBeRead()
    {
        QFETCH(QString, detail);
        TaskStep step = overwrite(m_target);
        if (detail.isNull())
            step.detail.reset();
        else
            step.detail = detail.arg(*step.undoToken);
        const FileRevert::Plan plan = FileRevert::plan(step);
        QCOMPARE(plan.kind, Kind::BackupOnly);
        QCOMPARE(FileRevert::restore(plan), QStringLiteral("Backup at: ") + *step.undoToken);
        QCOMPARE(contents(m_target), QByteArray("after"));
    }
};

QTEST_GUILESS_MAIN(TestFileRevert)
#include "tst_FileRevert.moc"
