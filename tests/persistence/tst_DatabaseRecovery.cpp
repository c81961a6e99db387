#include "DamagedDatabaseFixture.h"
#include "core/DiagnosticLogger.h"
#include "persistence/DamageMark.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/SalvageRowReader.h"
#include "support/FullDisk.h"
#include "support/LargeHistory.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QTest>
#include <sqlite3.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

constexpr int kLongMessages = 3000;

QStringList titles(const QList<ConversationSession> &sessions)
{
    QStringList result;
    for (const ConversationSession &session : sessions)
        result.append(session.title);
    result.sort();
    return result;
}

} // namespace

// The launch after damage: a fresh database in the damaged one's place holding every row that
// can still be read, the damaged file kept byte for byte, the words that say what was saved; a
// recovery cut short taken up again; a mark that no longer matches its file hiding nothing.
class TstDatabaseRecovery : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;

    QString primary() const { return m_env->appSupport() + QStringLiteral("/kestrune.db"); }

    // Damage met by a launch: the file is marked as it is, and the marking launch quits.
    void meetDamage(const TwoConversations &made)
    {
        const AppDatabase::Opening first = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(first.database);
        QCOMPARE(first.database->path(), primary());
        {
            SessionManager manager(first.database);
            manager.loadMessages(made.longOne.id);
        }
        QVERIFY(first.database->dbPool().damage());
        first.database->close();
        QVERIFY(DamageMark::read(primary()).has_value());
    }

    // What every recovered launch shows: the fresh file in place, the damaged one beside it as
    // it was, no partial copy left, and the next launch an ordinary one.
    void checkRecovered(const AppDatabase::Opening &opening, const QByteArray &damaged)
    {
        QVERIFY(opening.database);
        QCOMPARE(opening.database->path(), primary());
        QVERIFY(!opening.damagedFileKeptAs.isEmpty());
        QCOMPARE(contents(opening.damagedFileKeptAs), damaged);
        QVERIFY(!QFile::exists(DamageMark::pathFor(primary())));
        QVERIFY(QFile::exists(DamageMark::pathFor(opening.damagedFileKeptAs)));
        QVERIFY(!QFile::exists(primary() + QStringLiteral(".recovering")));
        QVERIFY2(opening.database->warning().endsWith(
                     QStringLiteral("The damaged file is kept unchanged as %1.").arg(opening.damagedFileKeptAs)),
            qPrintable(opening.database->warning()));
        QVERIFY(!opening.database->isCheckDue());
    }

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_env.reset();
    }

    // Damage in a late page of messages, met while reading: the next launch copies both
    // conversations, the long one up to and past the lost page, and names what is incomplete.
    void theNextLaunchCopiesWhatCanBeRead()
    {
        const TwoConversations made = makeTwoConversations(primary(), kLongMessages);
        const QList<qint64> pages = leafPages(primary(), QStringLiteral("messages"));
        const int lost = cellsOnPage(primary(), pages.at(pages.size() - 10));
        QVERIFY(lost > 0);
        garblePage(primary(), pages.at(pages.size() - 10));
        const QByteArray damaged = contents(primary());
        meetDamage(made);
        QCOMPARE(contents(primary()), damaged);

        const AppDatabase::Opening next = AppDatabase::openInFolder(m_env->appSupport());
        checkRecovered(next, damaged);
        QVERIFY(next.recovered);
        const DatabaseSalvage::Report &report = *next.recovered;
        SessionManager manager(next.database);
        QCOMPARE(titles(manager.sessions()), (QStringList {QStringLiteral("Long"), QStringLiteral("Short")}));
        QCOMPARE(manager.fetchMessages(made.shortOne.id).size(), 5);
        // Exactly the rows of the lost page are missing, one run of them: every other is read.
        const QList<Message> longOne = manager.fetchMessages(made.longOne.id);
        QCOMPARE(longOne.size(), kLongMessages - lost);
        int expected = 0;
        for (const Message &message : longOne) {
            if (message.textContent() != longMessageText(expected))
                expected += lost;
            QCOMPARE(message.textContent(), longMessageText(expected++));
        }
        QCOMPARE(report.conversations, 2);
        QCOMPARE(report.messages, 5 + longOne.size());
        QCOMPARE(report.lostMessages, kLongMessages - longOne.size());
        QCOMPARE(report.incomplete.size(), 1);
        QCOMPARE(report.incomplete.first().title, QStringLiteral("Long"));
        const QString warning = next.database->warning();
        QVERIFY2(
            warning.startsWith(
                QStringLiteral("Kestrune found its database at %1 damaged while it was in use, on ").arg(primary())),
            qPrintable(warning));
        QVERIFY2(warning.contains(QStringLiteral("copied into it what could still be read: 2 conversations with %1 "
                                                 "messages. Incomplete: \"Long\" (%2 of 3,000 messages)."
                                                 " The damaged file")
                                      .arg(QLocale(QLocale::English).toString(report.messages))
                                      .arg(QLocale(QLocale::English).toString(longOne.size()))),
            qPrintable(warning));

        next.database->close();
        const AppDatabase::Opening after = AppDatabase::openInFolder(m_env->appSupport());
        QCOMPARE(after.database->path(), primary());
        QVERIFY(after.database->warning().isEmpty());
        QCOMPARE(SessionManager(after.database).sessions().size(), 2);
    }

    // The row walk past a page that cannot be read loses that page's rows and no other, wherever
    // its row ids end: rows of varied sizes give pages of odd and even numbers of rows, each of
    // them damaged in turn.
    void theRowWalkLosesExactlyTheDamagedPagesRows()
    {
        constexpr int kRows = 400;
        const QString path = m_env->root() + QStringLiteral("/rows.db");
        {
            SqliteConnection db(path);
            db.execute(QStringLiteral("CREATE TABLE rows (value TEXT)"));
            db.execute(QStringLiteral("BEGIN"));
            SqliteStatement insert = db.prepare(QStringLiteral("INSERT INTO rows (value) VALUES (?1)"));
            for (int i = 0; i < kRows; ++i) {
                insert.bind(1, QString(100 + (i * 37) % 500, QLatin1Char('x')));
                insert.execute();
                insert.reset();
            }
            db.execute(QStringLiteral("COMMIT"));
        }
        const QList<qint64> pages = leafPages(path, QStringLiteral("rows"));
        QVERIFY(pages.size() > 10);
        const QByteArray whole = contents(path);
        for (const qint64 page : pages) {
            writeContents(path, whole);
            const int cells = cellsOnPage(path, page);
            garblePage(path, page);
            SqliteConnection db(path, SqliteConnection::OpenMode::ReadOnly);
            SalvageRowReader reader(db, QStringLiteral("rows"), {QStringLiteral("value")});
            int read = 0;
            while (reader.next())
                ++read;
            QVERIFY2(read == kRows - cells,
                qPrintable(QStringLiteral("page %1 of %2 rows: %3 read").arg(page).arg(cells).arg(read)));
        }
    }

    // The conversations' own page lost: every message is kept, under a conversation made up
    // for it; and a file still on the rollback journal, damaged, is recovered at the opening
    // that meets the damage in its check, without being switched or migrated.
    void whatLostItsConversationKeepsOne()
    {
        makeTwoConversations(primary(), 200);
        garblePage(primary(), leafPages(primary(), QStringLiteral("sessions")).constFirst());
        {
            SqliteConnection db(primary());
            db.execute(QStringLiteral("PRAGMA journal_mode = DELETE"));
        }
        const QByteArray damaged = contents(primary());

        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        checkRecovered(opening, damaged);
        QVERIFY(opening.recovered);
        QCOMPARE(opening.recovered->messages, 205);
        SessionManager manager(opening.database);
        QCOMPARE(titles(manager.sessions()), QStringList(2, QString::fromLatin1(DatabaseSalvage::recoveredTitle)));
        QVERIFY2(opening.database->warning().contains(QLatin1String("when it read the file whole at this launch"))
                && opening.database->warning().contains(
                    QLatin1String("a conversation whose title could not be read, now named \"Recovered "
                                  "conversation\" (200 messages)")),
            qPrintable(opening.database->warning()));
    }

    // A damaged file still on the rollback journal is read before anything is written into it:
    // whatever page lost its bytes, the opening either recovers it, keeping the file as it was,
    // or opens it because it read whole; nothing is switched or migrated in a file that does not.
    void aDamagedFileOnTheRollbackJournalIsNeverWritten_data()
    {
        QTest::addColumn<bool>("previousSchema");
        QTest::newRow("up to date") << false;
        QTest::newRow("of the build before") << true;
    }
    void aDamagedFileOnTheRollbackJournalIsNeverWritten()
    {
        QFETCH(bool, previousSchema);
        const QString pristine = m_env->root() + QStringLiteral("/pristine.db");
        makeTwoConversations(pristine, 200);
        if (previousSchema)
            toPreviousSchema(pristine);
        {
            SqliteConnection db(pristine);
            db.execute(QStringLiteral("PRAGMA journal_mode = DELETE"));
        }
        const qint64 pages = QFileInfo(pristine).size() / 4096;
        QVERIFY(pages > 10);
        QStringList written;
        for (qint64 page = 2; page <= pages; ++page) {
            QDir(m_env->appSupport()).removeRecursively();
            QDir().mkpath(m_env->appSupport());
            QVERIFY(QFile::copy(pristine, primary()));
            QFile::setPermissions(primary(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            randomisePage(primary(), page);
            const QByteArray damaged = contents(primary());

            const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
            const QString kept = opening.damagedFileKeptAs.isEmpty() ? primary() : opening.damagedFileKeptAs;
            const bool readWhole = opening.database && opening.database->path() == primary()
                && opening.damagedFileKeptAs.isEmpty() && opening.database->warning().isEmpty();
            if (!readWhole && contents(kept) != damaged)
                written.append(QStringLiteral("page %1 (%2)")
                                   .arg(page)
                                   .arg(opening.database ? opening.database->warning().left(160)
                                                         : opening.primaryError.left(160)));
            if (opening.database)
                opening.database->close();
        }
        QVERIFY2(written.isEmpty(), qPrintable(QStringLiteral("written into: ") + written.join(QStringLiteral("; "))));
    }

    // A launch killed at any step of the recovery leaves what the next one takes up: the
    // damaged file and its log, with what only the log held, are found wherever they were.
    void aRecoveryCutShortIsTakenUp_data()
    {
        QTest::addColumn<int>("stepsDone");
        QTest::newRow("the place for the damaged file named") << 1;
        QTest::newRow("its log moved") << 2;
        QTest::newRow("the file moved") << 3;
        QTest::newRow("the copy in its place") << 4;
    }
    void aRecoveryCutShortIsTakenUp()
    {
        QFETCH(int, stepsDone);
        const TwoConversations made = makeTwoConversations(primary(), 400);
        const QList<qint64> pages = leafPages(primary(), QStringLiteral("messages"));
        garblePage(primary(), pages.at(pages.size() / 2));
        {
            // A conversation only the log holds, as a launch killed between checkpoints leaves.
            SqliteConnection db(primary());
            db.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
            sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            db.execute(QStringLiteral("INSERT INTO sessions (id, title, providerId, modelId, createdAt, updatedAt) "
                                      "VALUES ('33333333-3333-4333-8333-333333333333', 'Only in the log', 'p', 'm', "
                                      "'2024-05-01 00:00:00.000', "
                                      "'2024-05-01 00:00:00.000')"));
        }
        QVERIFY(QFileInfo(primary() + QStringLiteral("-wal")).size() > 0);
        const QByteArray damaged = contents(primary());
        const QByteArray log = contents(primary() + QStringLiteral("-wal"));
        DamageMark mark = DamageMark::make(primary(), QStringLiteral("database disk image is malformed"));
        mark.asidePath = primary() + QStringLiteral(".damaged-20240501-120000");
        QVERIFY(mark.write(primary()));
        if (stepsDone >= 2) {
            QVERIFY(QFile::rename(primary() + QStringLiteral("-wal"), mark.asidePath + QStringLiteral("-wal")));
            QFile::rename(primary() + QStringLiteral("-shm"), mark.asidePath + QStringLiteral("-shm"));
        }
        if (stepsDone >= 3)
            QVERIFY(QFile::rename(primary(), mark.asidePath));
        if (stepsDone >= 4) {
            // A copy put in place by the killed launch, which never said so.
            const QString copy = m_env->root() + QStringLiteral("/copy.db");
            makeTwoConversations(copy, 1);
            QVERIFY(QFile::rename(copy, primary()));
        }

        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        checkRecovered(opening, damaged);
        QCOMPARE(opening.damagedFileKeptAs, mark.asidePath);
        QCOMPARE(contents(mark.asidePath + QStringLiteral("-wal")), log);
        SessionManager manager(opening.database);
        if (stepsDone == 4) {
            QVERIFY(!opening.recovered);
            QCOMPARE(manager.sessions().size(), 2);
            return;
        }
        QVERIFY(opening.recovered);
        QCOMPARE(titles(manager.sessions()),
            (QStringList {QStringLiteral("Long"), QStringLiteral("Only in the log"), QStringLiteral("Short")}));
        QVERIFY(manager.fetchMessages(made.longOne.id).size() > 300);
    }

    // A mark that no longer matches its file: an older build's, or one left beside a file
    // restored from a copy, hides nothing once the file reads whole, and goes; a file changed
    // since its mark but still damaged is recovered.
    void aMarkThatNoLongerMatchesIsCheckedAgain_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("healthy");
        QTest::newRow("an older build's mark") << "older" << true;
        QTest::newRow("the file restored from a copy") << "restored" << true;
        QTest::newRow("the file changed, still damaged") << "changed" << false;
    }
    void aMarkThatNoLongerMatchesIsCheckedAgain()
    {
        QFETCH(QString, kind);
        QFETCH(bool, healthy);
        makeTwoConversations(primary(), 300);
        const QString copy = m_env->root() + QStringLiteral("/backup.db");
        QVERIFY(QFile::copy(primary(), copy));
        const QList<qint64> pages = leafPages(primary(), QStringLiteral("messages"));
        garblePage(primary(), pages.at(pages.size() / 2));
        if (kind == QLatin1String("older")) {
            writeContents(primary(), contents(copy));
            writeContents(DamageMark::pathFor(primary()), "database disk image is malformed\n");
        } else {
            QVERIFY(DamageMark::make(primary(), QStringLiteral("database disk image is malformed")).write(primary()));
            if (kind == QLatin1String("restored")) {
                QVERIFY(QFile::remove(primary()));
                QVERIFY(QFile::copy(copy, primary()));
            } else {
                garblePage(primary(), pages.at(pages.size() / 3));
            }
        }
        const QByteArray before = contents(primary());

        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        if (!healthy) {
            checkRecovered(opening, before);
            QVERIFY(opening.recovered);
            return;
        }
        QVERIFY(opening.database);
        QCOMPARE(opening.database->path(), primary());
        QVERIFY2(opening.database->warning().isEmpty(), qPrintable(opening.database->warning()));
        QCOMPARE(titles(SessionManager(opening.database).sessions()),
            (QStringList {QStringLiteral("Long"), QStringLiteral("Short")}));
        QVERIFY(!QFile::exists(DamageMark::pathFor(primary())));
        QVERIFY(!opening.database->isCheckDue()); // it was read whole just now
        QCOMPARE(contents(primary()), before);
    }

    // A mark is no way to move the file elsewhere: a place it names outside the file's own
    // folder, or under another name, is not followed.
    void aMarkNeverMovesTheFileElsewhere_data()
    {
        QTest::addColumn<QString>("place"); // from the file's own folder
        QTest::newRow("another name in another folder") << QStringLiteral("../../elsewhere.db");
        QTest::newRow("another name beside it") << QStringLiteral("elsewhere.db");
        QTest::newRow("its own name in another folder")
            << QStringLiteral("../../other/kestrune.db.damaged-20240501-120000");
        QTest::newRow("its own name in a folder within")
            << QStringLiteral("within/kestrune.db.damaged-20240501-120000");
    }
    void aMarkNeverMovesTheFileElsewhere()
    {
        QFETCH(QString, place);
        makeTwoConversations(primary(), 20);
        const QString elsewhere = QDir::cleanPath(m_env->appSupport() + u'/' + place);
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        DamageMark mark = DamageMark::make(primary(), QStringLiteral("database disk image is malformed"));
        mark.asidePath = elsewhere;
        QVERIFY(mark.write(primary()));
        const QByteArray before = contents(primary());

        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        checkRecovered(opening, before);
        QVERIFY(!QFile::exists(elsewhere));
        QCOMPARE(QFileInfo(opening.damagedFileKeptAs).absolutePath(), QFileInfo(primary()).absolutePath());
    }

    // A full disk leaves no room for the fresh copy: the launch says so and changes nothing;
    // with room again, the next launch recovers.
    void aFullDiskLeavesTheDamagedFileAsItIs()
    {
        FullDisk disk(m_env->root() + QStringLiteral("/disk"), 4096);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk.skipReason());
        const QString folder = disk.folder() + QStringLiteral("/Kestrune");
        const QString path = folder + QStringLiteral("/kestrune.db");
        makeTwoConversations(path, 2000);
        const QList<qint64> pages = leafPages(path, QStringLiteral("messages"));
        garblePage(path, pages.at(pages.size() / 2));
        DamageMark mark = DamageMark::make(path, QStringLiteral("database disk image is malformed"));
        mark.asidePath = path + QStringLiteral(".damaged-20240501-120000");
        QVERIFY(mark.write(path));
        const QByteArray damaged = contents(path);
        const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);

        disk.fill();
        const AppDatabase::Opening full = AppDatabase::openInFolder(folder);
        QVERIFY(!full.database);
        QVERIFY(full.recoveryNeedsSpace);
        QVERIFY2(AppDatabase::launchFailure(full, folder)
                     .startsWith(QStringLiteral("Kestrune cannot start: its database %1 is damaged, and the disk that "
                                                "holds it is full")
                                     .arg(path)),
            qPrintable(AppDatabase::launchFailure(full, folder)));
        QCOMPARE(contents(path), damaged);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), files);

        disk.release();
        const AppDatabase::Opening roomy = AppDatabase::openInFolder(folder);
        QVERIFY2(roomy.database, qPrintable(roomy.primaryError + QStringLiteral(" / ") + roomy.recoveryError));
        QCOMPARE(roomy.database->path(), path);
        QVERIFY(roomy.recovered);
        QCOMPARE(contents(roomy.damagedFileKeptAs), damaged);
        roomy.database->close();
    }
};

QTEST_GUILESS_MAIN(TstDatabaseRecovery)
#include "tst_DatabaseRecovery.moc"
