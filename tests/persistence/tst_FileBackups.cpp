#include "persistence/FileBackups.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

// The copy itself refuses what is not a regular file: the write tool looks first, but what it
// saw can be swapped before the copy opens the path, and only the copy's own look at what it
// opened holds then.
class TestFileBackups : public QObject {
    Q_OBJECT

    // What a file held when it was synced, and whether a copy's part name in `s_folder` was its
    // name then.
    struct Synced {
        ino_t inode;
        qint64 size;
        bool partName;
        bool operator==(const Synced &) const = default;
    };
    static inline QList<Synced> s_synced;
    static inline QString s_folder;
    static int recordSync(int fd)
    {
        struct stat st { };
        if (::fstat(fd, &st) != 0)
            return -1;
        bool partName = false;
        for (const QString &name :
            QDir(s_folder).entryList({QStringLiteral("*") + QLatin1String(FileBackups::partialSuffix)})) {
            struct stat named { };
            partName = partName
                || (::stat(QFile::encodeName(s_folder + u'/' + name).constData(), &named) == 0
                    && named.st_ino == st.st_ino);
        }
        s_synced.append({st.st_ino, qint64(st.st_size), partName});
        return ::fsync(fd);
    }

private Q_SLOTS:
    void createRefusesWhatIsNotARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why"); // empty: copied
        QTest::newRow("a link to a regular file is followed") << "link to file"
                                                              << "";
        QTest::newRow("folder") << "folder"
                                << "it is a folder";
        QTest::newRow("FIFO") << "fifo"
                              << "it is a FIFO";
        QTest::newRow("link to a FIFO") << "link to fifo"
                                        << "it is a FIFO";
        QTest::newRow("link to a folder") << "link to folder"
                                          << "it is a folder";
        QTest::newRow("dangling link") << "dangling link" << QString::fromLocal8Bit(std::strerror(ENOENT));
        QTest::newRow("file swapped for a FIFO after the look") << "swapped fifo"
                                                                << "it is a FIFO";
        QTest::newRow("file swapped for a link to a folder after the look") << "swapped link"
                                                                            << "it is a folder";
    }
    void createRefusesWhatIsNotARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        test::TestEnvironment environment;
        const QString dir = environment.root() + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/target");
        const QString file = dir + QStringLiteral("/file.txt");
        const QString fifo = dir + QStringLiteral("/fifo");
        const QString folder = dir + QStringLiteral("/folder");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("kept\n");
        }
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QDir().mkpath(folder));

        if (kind == QLatin1String("link to file"))
            QVERIFY(QFile::link(file, path));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("link to fifo"))
            QVERIFY(QFile::link(fifo, path));
        else if (kind == QLatin1String("link to folder"))
            QVERIFY(QFile::link(folder, path));
        else if (kind == QLatin1String("dangling link"))
            QVERIFY(QFile::link(dir + QStringLiteral("/gone"), path));
        else if (kind.startsWith(QLatin1String("swapped"))) {
            // What the tool saw: a regular file. Then, before the copy, something else in its place.
            QVERIFY(QFile::copy(file, path));
            QVERIFY(QFileInfo(path).isFile());
            const QString swap = dir + QStringLiteral("/swap");
            if (kind == QLatin1String("swapped fifo"))
                QCOMPARE(::mkfifo(QFile::encodeName(swap).constData(), 0600), 0);
            else
                QVERIFY(QFile::link(folder, swap));
            QCOMPARE(::rename(QFile::encodeName(swap).constData(), QFile::encodeName(path).constData()), 0);
        }
        struct stat before { };
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);

        // A FIFO with no writer would hold a blocking open for ever: this returns at once.
        QString error;
        const std::optional<QString> backup = FileBackups::create(path, &error);

        const QStringList backups = QDir(FileBackups::directory()).entryList(QDir::Files | QDir::Hidden);
        if (why.isEmpty()) {
            QVERIFY2(backup, qPrintable(error));
            QFile copy(*backup);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), QByteArray("kept\n"));
            QCOMPARE(backups.size(), 1);
            return;
        }
        QVERIFY(!backup);
        QCOMPARE(error, why);
        QVERIFY2(backups.isEmpty(), qPrintable(backups.join(u' '))); // nothing partial is left
        struct stat after { };
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
    }

    // While a backup's copy is made, the launch's sweep of copies cut short leaves it: it is held
    // from before it has a name. And it is on the disk, whole, before it takes the backup's name,
    // so that a crash just after the write never leaves a backup named but short.
    void aCopyIsHeldAndSyncedBeforeItIsNamed_data()
    {
        QTest::addColumn<bool>("onceWhole"); // the sweep looks once the bytes are whole, else at once
        QTest::newRow("the sweep as the copy is named") << false;
        QTest::newRow("the sweep once its bytes are whole") << true;
    }
    void aCopyIsHeldAndSyncedBeforeItIsNamed()
    {
        QFETCH(bool, onceWhole);
        test::TestEnvironment env;
        const QString original = env.root() + QStringLiteral("/notes.txt");
        const QByteArray text = QByteArray("a line of the user's notes\n").repeated(4000);
        QFile file(original);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        const QString folder = FileBackups::directory();
        QStringList partsLeft;
        const auto sweep = [&folder, &partsLeft] {
            FileBackups::removeLeftovers();
            partsLeft = QDir(folder).entryList({QStringLiteral("*") + QLatin1String(FileBackups::partialSuffix)});
        };
        (onceWhole ? FileBackups::setCopiedHookForTesting : FileBackups::setPartNamedHookForTesting)(sweep);
        s_synced.clear();
        s_folder = folder;
        FileBackups::setFileSyncForTesting(&recordSync);
        const auto restore = qScopeGuard([] {
            FileBackups::setPartNamedHookForTesting({});
            FileBackups::setCopiedHookForTesting({});
            FileBackups::setFileSyncForTesting(nullptr);
        });

        QString error;
        const std::optional<QString> backup = FileBackups::create(original, &error);
        QCOMPARE(partsLeft.size(), 1);
        QVERIFY2(backup, qPrintable(error));
        QFile copy(*backup);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY(copy.readAll() == text);
        struct stat made { };
        QCOMPARE(::stat(QFile::encodeName(*backup).constData(), &made), 0);
        const Synced whole {made.st_ino, qint64(text.size()), true};
        QVERIFY2(s_synced.contains(whole),
            qPrintable(QStringLiteral("%1 syncs, none of the whole copy under its part name").arg(s_synced.size())));
    }

    // A link where the backups folder belongs leads to a folder of the user's: its mode is not
    // changed through the link and no backup is written there; a folder of Kestrune's own takes
    // the link's place.
    void aLinkInTheBackupsPlaceIsReplaced()
    {
        test::TestEnvironment env;
        const QString users = env.root() + QStringLiteral("/Projects");
        QVERIFY(QDir().mkpath(users));
        QVERIFY(QDir().mkpath(env.appSupport()));
        QCOMPARE(::chmod(QFile::encodeName(users).constData(), 0755), 0);
        const QString backups = env.appSupport() + QStringLiteral("/backups");
        QVERIFY(QFile::link(users, backups));
        const QString original = env.root() + QStringLiteral("/notes.txt");
        QFile file(original);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
        file.close();

        QString error;
        const std::optional<QString> backup = FileBackups::create(original, &error);
        QVERIFY2(backup, qPrintable(error));

        struct stat folder { };
        QCOMPARE(::stat(QFile::encodeName(users).constData(), &folder), 0);
        QCOMPARE(int(folder.st_mode & 07777), 0755);
        QVERIFY(QDir(users).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QCOMPARE(::lstat(QFile::encodeName(backups).constData(), &folder), 0);
        QVERIFY(S_ISDIR(folder.st_mode));
        QCOMPARE(int(folder.st_mode & 07777), 0700);
        QVERIFY(backup->startsWith(backups + u'/'));
        QCOMPARE(QDir(backups).entryList(QDir::Files).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFileBackups)
#include "tst_FileBackups.moc"
