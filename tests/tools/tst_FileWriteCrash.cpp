#include "core/FileDigest.h"
#include "core/KestruneError.h"
#include "persistence/AppDatabase.h"
#include "persistence/FileBackups.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunRecorder.h"
#include "persistence/TaskRunStore.h"
#include "persistence/WriteJournal.h"
#include "support/TestEnvironment.h"
#include "tools/FileFixtures.h"
#include "tools/FileRevert.h"
#include "tools/FileWriteRecovery.h"
#include "tools/FileWriteTool.h"
#include "tools/InPlaceWrite.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;
using Kind = FileWriteRecovery::Outcome::Kind;

namespace {

// The child writes (or writes, then reverts) the file in place and kills itself midway.
constexpr char kChild[] = "--write-in-place-and-stop";
// The child backs the file up and is killed once the copy's bytes are whole, before it is named.
constexpr char kCopyChild[] = "--back-up-and-die";

// What the file holds before the edit, and what the edit writes: a quarter shorter, and other
// bytes from the first on, so that a file cut short is neither.
QByteArray oldText()
{
    QByteArray text;
    for (int line = 0; text.size() < 200000; ++line)
        text += QByteArray("old line ") + QByteArray::number(line).rightJustified(6, '0') + '\n';
    return text.left(200000);
}
QByteArray newText()
{
    QByteArray text;
    for (int line = 0; text.size() < 150000; ++line)
        text += QByteArray("NEW ") + QByteArray::number(line * 7).rightJustified(9, '0') + '\n';
    return text.left(150000);
}

} // namespace

class TestFileWriteCrash : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    QString m_first;
    QString m_second;

    // The file with a second name, which makes every write and revert of it go in place.
    void makeLinkedFile()
    {
        const QString dir = m_env->root() + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(dir));
        m_first = dir + QStringLiteral("/settings.conf");
        m_second = dir + QStringLiteral("/settings.conf.link");
        put(m_first, oldText());
        QCOMPARE(::link(QFile::encodeName(m_first).constData(), QFile::encodeName(m_second).constData()), 0);
    }

    // Runs the child, which is killed by its own stop once `stopAfter` bytes are written.
    void runChild(bool revert, qint64 stopAfter)
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(kChild), m_first, revert ? QStringLiteral("revert") : QStringLiteral("write"),
                QString::number(stopAfter)});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardError().constData());
    }

    // Both names are one file, holding `bytes`.
    void bothNamesHold(const QByteArray &bytes)
    {
        QVERIFY(contents(m_first) == bytes);
        QCOMPARE(statusOf(m_first).st_ino, statusOf(m_second).st_ino);
        QCOMPARE(statusOf(m_first).st_nlink, nlink_t(2));
    }

    // Records `output` as the step of a run, on time or once the run went on without it, in a
    // database that takes the step or refuses it.
    void recordStep(const ToolOutput &output, bool stored, bool late)
    {
        auto database = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/kestrune.db"));
        TaskRunStore store(database);
        TaskRunRecorder recorder(store, QStringLiteral("write"), std::nullopt, std::nullopt);
        if (!stored) {
            database->write([](SqliteConnection &db) {
                db.execute(QStringLiteral("CREATE TRIGGER no_steps BEFORE INSERT ON task_steps BEGIN SELECT "
                                          "RAISE(ABORT, 'disk I/O error'); END"));
            });
        }
        const QString name = QStringLiteral("file_write");
        recorder.record(AgentEvent::toolCall(name, QStringLiteral("w1"), QStringLiteral("{}")));
        if (!late) {
            recorder.record(AgentEvent::toolResult(name, QStringLiteral("w1"), output.text, false, output.fileWrite));
            return;
        }
        const auto outcome = std::make_shared<LateToolOutcome>();
        recorder.record(
            AgentEvent::toolResult(name, QStringLiteral("w1"), QStringLiteral("Stopped"), true, std::nullopt, outcome));
        QVERIFY(outcome->onFinished);
        outcome->onFinished(ToolResult {QStringLiteral("w1"), output.text, false, output.fileWrite});
    }

private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // A process killed while it writes a file in place (or reverts one in place) leaves it part
    // old, part new; the next start puts it back as it was before, and says so once. Killed once
    // the file is whole but before the write was done with, it is told with the backup's place.
    void aWriteKilledMidwayIsPutRightAtTheNextStart_data()
    {
        QTest::addColumn<bool>("revert");
        QTest::addColumn<qint64>("stopAfter");
        const qint64 written = newText().size();
        for (const qint64 at :
            {qint64(0), qint64(1), qint64(4095), qint64(65536), qint64(100001), written - 1, written, written + 1})
            QTest::addRow("write, killed after %lld bytes", at) << false << at;
        const qint64 restored = oldText().size();
        for (const qint64 at : {qint64(0), qint64(1), qint64(150000), qint64(170001), restored + 1})
            QTest::addRow("revert, killed after %lld bytes", at) << true << at;
    }
    void aWriteKilledMidwayIsPutRightAtTheNextStart()
    {
        QFETCH(bool, revert);
        QFETCH(qint64, stopAfter);
        makeLinkedFile();
        runChild(revert, stopAfter);

        const QList<FileWriteRecovery::Outcome> outcomes = FileWriteRecovery::recover();
        const std::optional<FileWriteRecovery::Notice> notice = FileWriteRecovery::notice(outcomes);
        // What the interrupted edit started from, and what it was writing.
        const QByteArray from = revert ? newText() : oldText();
        const QByteArray to = revert ? oldText() : newText();
        const qint64 whole = to.size();
        const QByteArray now = contents(m_first);
        QVERIFY2(now == from || now == to,
            qPrintable(QStringLiteral("the file is neither old nor new: %1 bytes").arg(now.size())));
        QCOMPARE(outcomes.size(), 1);
        if (stopAfter == 0) {
            bothNamesHold(from);
            QVERIFY(!notice);
        } else if (stopAfter > whole) {
            bothNamesHold(to);
            QVERIFY(notice);
            QCOMPARE(outcomes.first().kind, Kind::Finished);
            QCOMPARE(notice->body, outcomes.first().sentence());
        } else {
            bothNamesHold(from);
            QVERIFY(notice);
            QCOMPARE(notice->summary, QStringLiteral("A file write was cut short"));
            QCOMPARE(notice->body,
                m_first
                    + (revert ? QStringLiteral(" was being reverted when Kestrune stopped, and was left part restored: "
                                               "it is back as the edit left it, and can be reverted again.")
                              : QStringLiteral(" was being written when Kestrune stopped, and was left part old, part "
                                               "new: it is back as it was before the write.")));
        }
        // Told once.
        QVERIFY(FileWriteRecovery::recover().isEmpty());
    }

    // Changed by something else after the crash, the file is left as it is, and the user is
    // told where what it held before is.
    void aFileChangedAfterTheCrashIsLeftAndTold_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("written over in place") << false;
        QTest::newRow("replaced by another file") << true;
    }
    void aFileChangedAfterTheCrashIsLeftAndTold()
    {
        QFETCH(bool, replaced);
        makeLinkedFile();
        runChild(false, 65536);
        const QByteArray edited("the user's own edit\n");
        if (replaced) {
            const QString aside = m_first + QStringLiteral(".new");
            put(aside, edited);
            QCOMPARE(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(m_first).constData()), 0);
        } else {
            QFile file(m_first);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.write(edited);
        }
        const QByteArray before = contents(m_first);

        // As at a launch: off the calling thread, the user told through the launch's notifier.
        std::optional<FileWriteRecovery::Notice> told;
        FileWriteRecovery::startAtLaunch([&told](const QString &summary, const QString &body) {
            told = FileWriteRecovery::Notice {summary, body};
        });
        QVERIFY(waitUntil([&] { return told.has_value(); }));
        QVERIFY(contents(m_first) == before);
        const QStringList backups = QDir(FileBackups::directory())
                                        .entryList({QStringLiteral("*") + QLatin1String(FileBackups::backupSuffix)});
        QCOMPARE(backups.size(), 1);
        const QString backup = FileBackups::directory() + u'/' + backups.first();
        QVERIFY(contents(backup) == oldText());
        QCOMPARE(told->summary, QStringLiteral("A file write was cut short"));
        QCOMPARE(told->body,
            m_first
                + QStringLiteral(" was being written when Kestrune stopped and has changed since in another way, so it "
                                 "was left as it is; what it held before the edit is in ")
                + backup + u'.');
        QVERIFY(FileWriteRecovery::recover().isEmpty());
    }

    // An entry is taken up only as the write made it: one the model wrote into the backups
    // folder with file_write, naming a file of the user's and a "backup" of its choosing, is not.
    void anEntryAToolWroteIsNotTakenUp()
    {
        makeLinkedFile();
        const QString folder = FileBackups::directory();
        const mode_t umask = ::umask(022); // the usual one: what the tool makes is readable by others
        const auto restoreUmask = qScopeGuard([umask] { ::umask(umask); });
        FileWriteTool tool(QStringLiteral("file_write"), QStringLiteral("Write"), true);
        auto write = [&tool](const QString &path, const QByteArray &bytes) {
            runTask(tool.run({{"file_path", path}, {"content", QString::fromLatin1(bytes)}}, CancellationToken()));
        };
        const QString backup = folder + QStringLiteral("/settings.conf.0AB1C2D3-0000-4000-8000-000000000000.agentbak");
        const QString source = folder + QStringLiteral("/0AB1C2D3-0000-4000-8000-000000000001.agentnew");
        write(backup, "payload\n");
        write(source, oldText());
        WriteJournalEntry entry;
        entry.inPlace = true;
        entry.target = m_first;
        entry.device = statusOf(m_first).st_dev;
        entry.inode = statusOf(m_first).st_ino;
        entry.backup = backup;
        entry.backupDigest = FileDigest::of("payload\n");
        entry.source = source;
        entry.writtenDigest = FileDigest::of("anything else");
        entry.startedAt = QDateTime::currentDateTimeUtc();
        write(folder + QStringLiteral("/0AB1C2D3-0000-4000-8000-000000000001.agentwrite"), entry.toJson());

        const QList<FileWriteRecovery::Outcome> outcomes = FileWriteRecovery::recover();
        bothNamesHold(oldText());
        QVERIFY(outcomes.isEmpty());
    }

    // Kestrune quit before a finished write's result was recorded (its wait for it passed): the
    // entry stays, and the next start tells where the file's old content is, replaced or written
    // in place. A step the database refuses (it is closed once the wait has passed) is no record
    // either, on time or late. Recorded, late too, or dropped while Kestrune runs on, the write
    // leaves no entry.
    void aWriteUnrecordedAtTheQuitIsToldAtTheNextStart_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("quit");
        QTest::addColumn<QString>("step"); // the write's step: none, stored or refused
        QTest::addColumn<bool>("late"); // its result came after the run went on without it
        QTest::newRow("replaced, quit") << false << true << "none" << false;
        QTest::newRow("in place, quit") << true << true << "none" << false;
        QTest::newRow("replaced, dropped while running") << false << false << "none" << false;
        QTest::newRow("replaced, its step refused at the quit") << false << true << "refused" << false;
        QTest::newRow("replaced, its late step refused at the quit") << false << true << "refused" << true;
        QTest::newRow("replaced, its step stored at the quit") << false << true << "stored" << false;
        QTest::newRow("replaced, its late step stored at the quit") << false << true << "stored" << true;
    }
    void aWriteUnrecordedAtTheQuitIsToldAtTheNextStart()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, quit);
        QFETCH(QString, step);
        QFETCH(bool, late);
        makeLinkedFile();
        const QString path = inPlace ? m_first : m_env->root() + QStringLiteral("/work/notes.txt");
        if (!inPlace)
            put(path, oldText());
        const auto endQuit = qScopeGuard([] { WriteJournal::endQuitForTesting(); });
        FileWriteTool tool(QStringLiteral("file_write"), QStringLiteral("Write"), true);
        std::optional<ToolOutput> output = runTask(
            tool.run({{"file_path", path}, {"content", QString::fromLatin1(newText())}}, CancellationToken()));
        QVERIFY(output->fileWrite && output->fileWrite->backupPath);
        const QString backup = *output->fileWrite->backupPath;
        if (quit)
            WriteJournal::beginQuit();
        if (step != QLatin1String("none"))
            recordStep(*output, step == QLatin1String("stored"), late);
        output.reset();
        // The pool's thread lets go of its copy of the result once it is done with the work.
        QTRY_COMPARE(WriteJournal::unsettled(), 0);

        const QList<FileWriteRecovery::Outcome> outcomes = FileWriteRecovery::recover();
        QVERIFY(contents(path) == newText());
        QVERIFY(contents(backup) == oldText());
        if (!quit || step == QLatin1String("stored")) {
            QVERIFY2(outcomes.isEmpty(), qPrintable(outcomes.value(0).sentence()));
            return;
        }
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes.first().kind, Kind::Finished);
        QCOMPARE(outcomes.first().sentence(),
            outcomes.first().entry.target
                + QStringLiteral(" was written just before Kestrune stopped, before its undo could be recorded; what "
                                 "it held before is in ")
                + backup + u'.');
        QVERIFY(FileWriteRecovery::recover().isEmpty());
    }

    // Once the quit waits no more, a write whose file is not yet touched is not begun: it would
    // go untold. The file and the backups folder are left as they were.
    void aWriteAfterTheQuitsWaitIsNotBegun()
    {
        makeLinkedFile();
        const QString path = m_env->root() + QStringLiteral("/work/notes.txt");
        put(path, oldText());
        WriteJournal::beginQuit();
        const auto endQuit = qScopeGuard([] { WriteJournal::endQuitForTesting(); });
        FileWriteTool tool(QStringLiteral("file_write"), QStringLiteral("Write"), true);
        try {
            runTask(tool.run({{"file_path", path}, {"content", QString::fromLatin1(newText())}}, CancellationToken()));
            QFAIL("written after the quit");
        } catch (const KestruneError &error) {
            QCOMPARE(error.message(), QStringLiteral("Not written: Kestrune quit before the file was touched."));
        }
        QVERIFY(contents(path) == oldText());
        QCOMPARE(QDir(FileBackups::directory()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(WriteJournal::unsettled(), 0);
    }

    // Killed while a backup is copied, a process leaves no file under a backup's name (which
    // would hold part of the file, named by no record); the next start removes what it left.
    void aKillDuringABackupsCopyLeavesNoBackup()
    {
        makeLinkedFile();
        const QString folder = FileBackups::directory();
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kCopyChild), m_first});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardError().constData());
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.filter(QStringLiteral(".agentbak")).size() == left.filter(QStringLiteral("-partial")).size(),
            qPrintable(QStringLiteral("a backup's name holds a part copy: ") + left.join(u' ')));
        QCOMPARE(left.size(), 1);

        QVERIFY(FileWriteRecovery::recover().isEmpty());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        bothNamesHold(oldText());
    }
};

// As a child: writes the new text over the file in place and stops itself after the bytes the
// parent names; or writes it whole, then reverts it in place and stops the revert.
int writeAndStop(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const bool revert = qstrcmp(argv[3], "revert") == 0;
    const qint64 stopAfter = QByteArray(argv[4]).toLongLong();
    FileWriteTool tool(QStringLiteral("file_write"), QStringLiteral("Write"), true);
    try {
        if (!revert)
            InPlaceWrite::setStopAfterForTesting(stopAfter);
        const ToolOutput output = runTask(
            tool.run({{"file_path", path}, {"content", QString::fromLatin1(newText())}}, CancellationToken()));
        if (revert) {
            // The write's step is recorded before its revert can be asked for.
            output.fileWrite->hold->settle();
            FileRevert::Plan plan;
            plan.kind = FileRevert::Plan::Kind::Restore;
            plan.toolName = QStringLiteral("file_write");
            plan.backupPath = *output.fileWrite->backupPath;
            plan.backupDigest = output.fileWrite->backupDigest;
            plan.mode = output.fileWrite->backupMode;
            plan.targetPath = output.fileWrite->writtenPath;
            InPlaceWrite::setStopAfterForTesting(stopAfter);
            std::fputs(FileRevert::restore(plan).toUtf8().constData(), stderr);
        }
    } catch (const KestruneError &failure) {
        std::fputs(failure.message().toUtf8().constData(), stderr);
    }
    return 1; // not stopped
}

// As a child: backs the file up and kills itself once the copy is whole, before it is named.
int backUpAndDie(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    FileBackups::setCopiedHookForTesting([] { ::raise(SIGKILL); });
    QString why;
    FileBackups::create(QString::fromLocal8Bit(argv[2]), &why);
    std::fputs(why.toUtf8().constData(), stderr);
    return 1; // not killed
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], kCopyChild) == 0)
        return backUpAndDie(argc, argv);
    if (argc == 5 && qstrcmp(argv[1], kChild) == 0)
        return writeAndStop(argc, argv);
    QCoreApplication app(argc, argv);
    TestFileWriteCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FileWriteCrash.moc"
