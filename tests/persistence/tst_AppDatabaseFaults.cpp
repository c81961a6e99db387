#include "app/DatabaseWarnings.h"
#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionManager.h"
#include "persistence/TaskRunRecorder.h"
#include "persistence/TaskRunStore.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A database file that the process cannot write: a read-only bind mount over it as root (the
// mode bits do not stop root), its mode bits otherwise. The folder stays writable.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(QString path)
        : m_path(std::move(path))
    {
        const QByteArray name = QFile::encodeName(m_path);
        if (::geteuid() != 0) {
            m_ready = ::chmod(name.constData(), 0444) == 0;
            return;
        }
        m_mounted = ::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) == 0;
        m_ready
            = m_mounted && ::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFile()
    {
        const QByteArray name = QFile::encodeName(m_path);
        if (m_mounted)
            ::umount2(name.constData(), MNT_DETACH);
        else
            ::chmod(name.constData(), 0644);
    }
    bool ready() const { return m_ready; }

private:
    QString m_path;
    bool m_mounted = false;
    bool m_ready = false;
};

} // namespace

// The database when writes are refused or a page is damaged: what the user reads, what is
// kept, and what is never written into.
class TstAppDatabaseFaults : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;

    QString primary() const { return m_env->appSupport() + QStringLiteral("/kestrune.db"); }

    // A database with a conversation long enough to fill many pages, folded into its file.
    void makeDatabase(const QString &path)
    {
        AppDatabase database(path);
        SessionManager sessions(std::shared_ptr<AppDatabase>(&database, [](AppDatabase *) {}));
        const ConversationSession session = sessions.createSession(QStringLiteral("p"), QStringLiteral("m"));
        for (int i = 0; i < 400; ++i)
            sessions.addMessage(Message::text(
                session.id, MessageRole::User, QString(QStringLiteral("message %1 ")).arg(i).repeated(20)));
        database.close();
    }

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_env.reset();
    }

    // One page overwritten, header and schema intact: the launch opens the file without reading
    // it whole, the check off the launch finds the damage and stops the writes, and nothing more
    // goes into the file, even at quit; the next launch puts a fresh file holding what reads in
    // its place and keeps this one byte for byte.
    void aDamagedPageFoundByTheCheckIsRecoveredNextTime()
    {
        QVERIFY(QDir().mkpath(m_env->appSupport()));
        makeDatabase(primary());
        QByteArray bytes = contents(primary());
        const int pageSize = 4096;
        QVERIFY(bytes.size() > 20 * pageSize);
        const qsizetype damaged = (bytes.size() / pageSize / 2) * pageSize;
        for (int i = 0; i < pageSize; ++i)
            bytes[damaged + i] = char(0xA5 ^ (i * 7));
        {
            QFile file(primary());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }

        {
            const AppDatabase::Opening first = AppDatabase::openInFolder(m_env->appSupport());
            QVERIFY(first.database);
            QCOMPARE(first.database->path(), primary());
            QString heard;
            first.database->onDamage([&heard](const QString &reason) { heard = reason; });
            QVERIFY(first.database->startCheckIfDue());
            first.database->waitForCheck();
            QVERIFY(!heard.isEmpty());
            QVERIFY2(DatabaseWarnings::damage(primary(), heard)
                         .startsWith(QStringLiteral("Kestrune found damage in its database at %1").arg(primary())),
                qPrintable(heard));
            first.database->close();
        }
        QCOMPARE(contents(primary()), bytes);

        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(opening.database);
        QCOMPARE(opening.database->path(), primary());
        QVERIFY(opening.recovered);
        QCOMPARE(contents(opening.damagedFileKeptAs), bytes);
        SessionManager sessions(opening.database);
        QCOMPARE(sessions.sessions().size(), 1);
        const ConversationSession session = sessions.createSession(QStringLiteral("p"), QStringLiteral("m"));
        sessions.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("after")));
        QVERIFY(sessions.lastError().isEmpty());
    }

    // A file that is not Kestrune's is refused before a byte of it is written; the notice says
    // so truly.
    void filesNotKnownWholeAreLeftByteForByte_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("another program's tables") << "foreign tables"
                                                  << "(the file belongs to another program)";
        QTest::newRow("another program's mark") << "foreign mark"
                                                << "(the file belongs to another program)";
        QTest::newRow("another program's table of migrations") << "foreign migrations"
                                                               << "(the file belongs to another program)";
    }

    void filesNotKnownWholeAreLeftByteForByte()
    {
        QFETCH(QString, kind);
        QFETCH(QString, words);
        QVERIFY(QDir().mkpath(m_env->appSupport()));
        {
            SqliteConnection db(primary());
            if (kind == QLatin1String("foreign mark"))
                db.execute(QStringLiteral("PRAGMA application_id = 1234; CREATE TABLE sessions (id TEXT)"));
            else if (kind == QLatin1String("foreign migrations"))
                // A web framework's bookkeeping, beside tables whose names are ours.
                db.execute(QStringLiteral("CREATE TABLE schema_migrations (version TEXT PRIMARY KEY); "
                                          "INSERT INTO schema_migrations VALUES ('20240101000000'); "
                                          "CREATE TABLE sessions (id TEXT)"));
            else
                db.execute(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); "
                                          "INSERT INTO notes (body) VALUES ('keep me')"));
        }
        const QByteArray before = contents(primary());

        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(opening.database);
        QCOMPARE(opening.database->path(), m_env->appSupport() + QStringLiteral("/Kestrune-Recovery.sqlite"));
        QVERIFY(!opening.primaryChanged);
        QVERIFY2(opening.database->warning().contains(words), qPrintable(opening.database->warning()));
        QVERIFY(opening.database->warning().endsWith(QLatin1String("the original file was left as it was.")));
        QCOMPARE(contents(primary()), before);
        QVERIFY(!QFile::exists(primary() + QStringLiteral("-wal")));
    }

    // A database cut to 0 bytes beside a log that still holds replies is set aside, and told.
    void anEmptyFileWithALogIsTold()
    {
        QVERIFY(QDir().mkpath(m_env->appSupport()));
        makeDatabase(m_env->root() + QStringLiteral("/source.db"));
        QFile(primary()).open(QIODevice::WriteOnly); // 0 bytes
        {
            QFile log(primary() + QStringLiteral("-wal"));
            QVERIFY(log.open(QIODevice::WriteOnly));
            log.write(contents(m_env->root() + QStringLiteral("/source.db")).left(8192));
        }
        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(opening.database);
        QCOMPARE(opening.database->path(), primary());
        QVERIFY(opening.database->setAsideWithLog().startsWith(primary() + QStringLiteral(".empty-")));
        const QString told = DatabaseWarnings::atLaunch(*opening.database);
        QVERIFY2(told.startsWith(
                     QStringLiteral("Kestrune's database file %1 was empty, so a new one was started.").arg(primary())),
            qPrintable(told));
        const QStringList aside = QDir(m_env->appSupport()).entryList({QStringLiteral("kestrune.db.empty-*")});
        QCOMPARE(aside.size(), 2); // the file and its log
    }

    // A launch that cannot go on says why in words: a full disk, a folder it cannot use.
    void aLaunchThatCannotGoOnSaysWhy()
    {
        test::FullDisk disk(m_env->root() + QStringLiteral("/disk"), 1024);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, disk.skipReason());
        const QString folder = disk.folder() + QStringLiteral("/Kestrune");
        QVERIFY(QDir().mkpath(folder));
        {
            QFile garbage(folder + QStringLiteral("/kestrune.db"));
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(8192, 'x'));
        }
        disk.fill();
        const AppDatabase::Opening full = AppDatabase::openInFolder(folder);
        QVERIFY(!full.database);
        QVERIFY2(
            AppDatabase::launchFailure(full, folder)
                .startsWith(
                    QStringLiteral("Kestrune cannot start: the disk that holds its folder %1 is full").arg(folder)),
            qPrintable(AppDatabase::launchFailure(full, folder) + QStringLiteral(" / ") + full.recoveryError));
        disk.release();

        // A plain file where the folder should be.
        const QString notAFolder = m_env->root() + QStringLiteral("/file");
        QFile(notAFolder).open(QIODevice::WriteOnly);
        const AppDatabase::Opening unusable = AppDatabase::openInFolder(notAFolder);
        QVERIFY(!unusable.database);
        QCOMPARE(AppDatabase::launchFailure(unusable, notAFolder),
            QStringLiteral("Kestrune cannot start: it cannot read and write its folder %1. Check that the folder "
                           "exists and belongs to you, then start Kestrune again.")
                .arg(notAFolder));
    }

    // A file that can only be read is noticed at open, and a refused message says why.
    void aReadOnlyFileIsNoticedAndNamed()
    {
        QVERIFY(QDir().mkpath(m_env->appSupport()));
        makeDatabase(primary());
        ReadOnlyFile readOnly(primary());
        QVERIFY(readOnly.ready());

        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(opening.database);
        QCOMPARE(opening.database->path(), primary());
        QVERIFY(opening.database->isReadOnly());
        QCOMPARE(DatabaseWarnings::atLaunch(*opening.database),
            QStringLiteral("The database file %1 is read-only: new conversations, messages and runs cannot be saved "
                           "until it can be written again.")
                .arg(primary()));
        SessionManager sessions(opening.database);
        QCOMPARE(sessions.sessions().size(), 1);
        const ConversationSession session = sessions.sessions().first();
        sessions.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("refused")));
        QCOMPARE(sessions.lastError(), QStringLiteral("Message failed to save: the database file is read-only."));
    }

    // A write lock held past the busy time-out by another program, then given up: the words
    // say so, and go away with the next message that is stored.
    void aLockHeldElsewhereIsNamedAndClears()
    {
        auto database = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/locked.db"));
        SessionManager sessions(database);
        const ConversationSession session = sessions.createSession(QStringLiteral("p"), QStringLiteral("m"));
        auto other = std::make_unique<SqliteConnection>(database->path());
        other->execute(QStringLiteral("BEGIN IMMEDIATE"));

        sessions.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("waits")));
        QCOMPARE(
            sessions.lastError(), QStringLiteral("Message failed to save: another program has locked the database."));

        other->execute(QStringLiteral("ROLLBACK"));
        other.reset();
        sessions.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("stored")));
        QVERIFY(sessions.lastError().isEmpty());
        QCOMPARE(sessions.fetchMessages(session.id).size(), 1);
    }

    // The disk fills in the middle of a conversation and of a run: the message is refused in
    // words that say so, and the run marks the steps it could not store.
    void aFullDiskIsNamedAndRunsMarkLostSteps()
    {
        test::FullDisk disk(m_env->root() + QStringLiteral("/disk"), 1024);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, disk.skipReason());
        {
            auto database = std::make_shared<AppDatabase>(disk.folder() + QStringLiteral("/kestrune.db"));
            SessionManager sessions(database);
            const ConversationSession session = sessions.createSession(QStringLiteral("p"), QStringLiteral("m"));
            TaskRunRecorder recorder(TaskRunStore(database), QStringLiteral("Run"), std::nullopt, std::nullopt);
            recorder.record(AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("c1"), QStringLiteral("{}")));

            disk.fill();
            const QString big = QString(QStringLiteral("x")).repeated(64 * 1024);
            sessions.addMessage(Message::text(session.id, MessageRole::User, big));
            QCOMPARE(sessions.lastError(), QStringLiteral("Message failed to save: the disk is full."));
            for (int i = 0; i < 3; ++i)
                recorder.record(AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("c%1").arg(i + 2), big));

            disk.release();
            recorder.record(AgentEvent::done({}));
            sessions.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("fits")));
            QVERIFY(sessions.lastError().isEmpty());

            const TaskRun run = TaskRunStore(database).fetchRecentRuns(1).value(0);
            QCOMPARE(run.id, recorder.run().id);
            QCOMPARE(run.unsavedStepCount, 3);
            QCOMPARE(run.stepCount, 5);
            QCOMPARE(TaskRunStore(database).fetchSteps(run.id).size(), 2);
            database->close();
        }
    }
};

QTEST_GUILESS_MAIN(TstAppDatabaseFaults)
#include "tst_AppDatabaseFaults.moc"
