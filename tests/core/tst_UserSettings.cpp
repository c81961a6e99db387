#include "core/UserSettings.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The child takes the store's lock as QSettings does to write it, and is killed.
constexpr char kChild[] = "--write-the-store-and-die";

QStringList filesBeside(const QString &store)
{
    return QDir(QFileInfo(store).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUserSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A launch after a kill midway through a write of the store finds the temporary copy and
    // the lock the writer left: both go, the store and the user's own files beside it stay.
    // While another process holds the lock, nothing goes.
    void whatAKilledWriteLeftIsSwept()
    {
        TestEnvironment env;
        const QString store = UserSettings::storePath();
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 2);
        const QByteArray stored = contents(store);
        QFile own(store + QStringLiteral(".bak"));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("the user's own copy");
        own.close();
        const QStringList before = filesBeside(store);

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChild), store});
        QVERIFY(child.waitForFinished(scaledTimeout(20000)));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The copy a kill leaves once it has its name, just before it takes the store's place.
        QFile copy(store + QStringLiteral(".kqTbWa"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write("[General]\nautonomyLevel=");
        copy.close();
        QCOMPARE(filesBeside(store).size(), before.size() + 2); // the copy and the lock

        {
            // Another process writes the store: its copy is not ours to take.
            QLockFile held(store + QStringLiteral(".lock"));
            QVERIFY(held.tryLock(scaledTimeout(5000)));
            QVERIFY(filesBeside(store).size() == before.size() + 2);
            UserSettings::sweepLeftovers();
            QCOMPARE(filesBeside(store).size(), before.size() + 2);
        }

        UserSettings::sweepLeftovers();
        QCOMPARE(filesBeside(store), before);
        QCOMPARE(contents(store), stored);
        QCOMPARE(UserSettings::instance().integer(QStringLiteral("autonomyLevel"), 0), 2);
    }

    // A store that is no regular file of the user's is not opened (a named pipe would block the
    // open) and not written through a link (as root, one to a device would have the device
    // replaced): a change is kept for the run and refused with why, and what is there stays. A
    // link to a good file is read.
    void aStoreThatIsNoFileOfTheUsersIsLeftAsItIs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("a named pipe") << "pipe" << "it is a named pipe, not a regular file";
        QTest::newRow("a link to a device") << "device" << "and it is a device, not a regular file";
        QTest::newRow("a folder") << "folder" << "it is a folder";
        QTest::newRow("a link to nothing") << "dangling" << "it is a link to nothing";
        QTest::newRow("a link to a good file") << "link" << "Kestrune does not write through a link";
        QTest::newRow("a lock that is a named pipe") << "lock pipe" << "is not a regular file";
    }
    void aStoreThatIsNoFileOfTheUsersIsLeftAsItIs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        TestEnvironment env;
        const QString store = UserSettings::storePath();
        const QByteArray path = QFile::encodeName(store);
        QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
        const QString linked = QFileInfo(store).absolutePath() + QStringLiteral("/elsewhere.conf");
        const QByteArray good = "[General]\nautonomyLevel=3\n";
        if (kind == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (kind == QLatin1String("device")) {
            // A node of its own: one written over by a fault must not be the machine's.
            const QByteArray node = QFile::encodeName(linked);
            if (::mknod(node.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("device nodes cannot be made here"));
            QCOMPARE(::symlink(node.constData(), path.constData()), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(store));
        } else if (kind == QLatin1String("dangling")) {
            QCOMPARE(::symlink(QFile::encodeName(linked).constData(), path.constData()), 0);
        } else if (kind == QLatin1String("link")) {
            QFile file(linked);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(good);
            file.close();
            QCOMPARE(::symlink(QFile::encodeName(linked).constData(), path.constData()), 0);
        } else {
            QFile file(store);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(good);
            file.close();
            QCOMPARE(::mkfifo(QFile::encodeName(store + QStringLiteral(".lock")).constData(), 0600), 0);
        }
        struct stat before { };
        QCOMPARE(::lstat(path.constData(), &before), 0);
        UserSettings &settings = UserSettings::instance();
        QSignalSpy refused(&settings, &UserSettings::writeFailed);

        const bool readable = kind == QLatin1String("link") || kind == QLatin1String("lock pipe");
        QCOMPARE(settings.integer(QStringLiteral("autonomyLevel"), 0), readable ? 3 : 0);
        QVERIFY2(UserSettings::storeRefusal().contains(why), qPrintable(UserSettings::storeRefusal()));
        settings.setValue(QStringLiteral("selectedModel"), QStringLiteral("llama3"));
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().at(1).toString().contains(why), qPrintable(refused.first().at(1).toString()));
        QCOMPARE(settings.string(QStringLiteral("selectedModel")), QStringLiteral("llama3")); // for the run
        settings.remove(QStringLiteral("selectedModel"));
        QVERIFY(!settings.contains(QStringLiteral("selectedModel")));
        UserSettings::sweepLeftovers();

        struct stat after { };
        QCOMPARE(::lstat(path.constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        if (kind == QLatin1String("link"))
            QCOMPARE(contents(linked), good);
        if (kind == QLatin1String("dangling"))
            QVERIFY(!QFileInfo::exists(linked));
        if (kind == QLatin1String("lock pipe"))
            QCOMPARE(contents(store), good);
        if (kind == QLatin1String("device")) {
            QCOMPARE(::lstat(QFile::encodeName(linked).constData(), &after), 0);
            QVERIFY(S_ISCHR(after.st_mode));
        }
    }
};

// As a child: takes the store's lock as QSettings does to write it, then is killed.
int writeAndDie(const QString &store)
{
    QLockFile lock(store + QStringLiteral(".lock"));
    if (!lock.lock())
        return 1;
    ::kill(::getpid(), SIGKILL);
    return 1;
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], kChild) == 0) {
        QCoreApplication app(argc, argv);
        return writeAndDie(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestUserSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_UserSettings.moc"
