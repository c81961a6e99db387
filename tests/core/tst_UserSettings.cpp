#include "core/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTest>

#include <csignal>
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
