#include "core/AtomicReplaceFile.h"
#include "core/TemporaryFileNotes.h"
#include "persistence/AppDatabase.h"
#include "persistence/MemoryStore.h"
#include "settings/SessionExport.h"
#include "support/LargeHistory.h"
#include "support/TestEnvironment.h"
#include "tools/FileWriteTool.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The child writes one kind of file over and over, noting its temporaries, until it is killed.
constexpr char kChild[] = "--write-until-killed";

QString notesFolder(const TestEnvironment &env)
{
    return env.root() + QStringLiteral("/notes");
}

QByteArray bigText(char fill)
{
    return QByteArray(15 * 1024 * 1024, fill);
}

QStringList temporariesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.kestrune-tmp-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

char stateOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() ? text.at(close + 2) : '?';
}

// Stops the child; true when it stopped while a temporary of its write is in `folder` (more
// of them than `before`: a decoy of the same form stands among them), else lets it go on.
bool stoppedMidWrite(qint64 pid, const QString &folder, qsizetype before)
{
    ::kill(pid_t(pid), SIGSTOP);
    if (!waitUntil([pid] { return stateOf(pid) == 'T'; }, 5000))
        return false;
    if (temporariesIn(folder).size() > before)
        return true;
    ::kill(pid_t(pid), SIGCONT);
    return false;
}

int writeUntilKilled(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const QString target = QString::fromLocal8Bit(argv[4]);
    if (!TemporaryFileNotes::setFolder(QString::fromLocal8Bit(argv[3])))
        return 2;
    std::optional<AppDatabase> database;
    if (kind == QLatin1String("export"))
        database.emplace(QString::fromLocal8Bit(argv[3]) + QStringLiteral("/../history.db"));
    FileWriteTool write(QStringLiteral("file_write"), QStringLiteral("Write"), true);
    for (int round = 0;; ++round) {
        if (kind == QLatin1String("export")) {
            SessionExport::write(*database, target);
        } else if (kind == QLatin1String("replace")) {
            const QJsonObject input {{QStringLiteral("file_path"), target},
                {QStringLiteral("content"), QString::fromLatin1(bigText(round % 2 ? 'a' : 'b'))}};
            runTask(write.run(input, CancellationToken()), 600000);
        } else if (!MemoryStore::rebuildIndex()) {
            return 3;
        }
    }
}

} // namespace

// The hidden temporaries a killed Kestrune leaves in any folder go at the next launch, and no
// file of that form it did not make goes with them.
class TestTemporaryFileNotes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { TemporaryFileNotes::clearFolderForTesting(); }

    void whatAKilledWriteLeftGoesAtTheNextLaunch_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replacedSince");
        QTest::newRow("Export Sessions into Documents") << "export" << false;
        QTest::newRow("a file write replacing 15 MB") << "replace" << false;
        QTest::newRow("the memory index") << "memory" << false;
        QTest::newRow("a file of the same name made since is not ours") << "replace" << true;
    }
    void whatAKilledWriteLeftGoesAtTheNextLaunch()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replacedSince);
        TestEnvironment env;
        QString target;
        if (kind == QLatin1String("export")) {
            makeLargeHistory(env.root() + QStringLiteral("/history.db"), 8);
            QVERIFY(QDir().mkpath(env.home() + QStringLiteral("/Documents")));
            target = env.home() + QStringLiteral("/Documents/Kestrune Sessions 2026-12-18.json");
        } else if (kind == QLatin1String("replace")) {
            target = env.root() + QStringLiteral("/work/big.log");
            QVERIFY(QDir().mkpath(env.root() + QStringLiteral("/work")));
            QString error;
            QVERIFY2(AtomicReplaceFile::writeWhole(target, bigText('o'), &error), qPrintable(error));
        } else {
            for (int i = 0; i < 400; ++i) {
                QVERIFY(MemoryStore::save(
                    MemoryEntry::make(MemoryType::User, QStringLiteral("Note %1").arg(i), QString(400, u'n'))));
            }
            target = MemoryStore::directory() + QStringLiteral("/MEMORY.md");
        }
        const QString folder = QFileInfo(target).absolutePath();
        // Of the same form, made by someone else: never ours to remove.
        const QString notOurs
            = folder + u'/' + u'.' + QFileInfo(target).fileName() + QStringLiteral(".kestrune-tmp-user01");
        QFile decoy(notOurs);
        QVERIFY(decoy.open(QIODevice::WriteOnly));
        decoy.write("the user's own");
        decoy.close();

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(
            QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChild), kind, notesFolder(env), target});
        QVERIFY(child.waitForStarted());
        const QStringList before = temporariesIn(folder);
        QVERIFY(waitUntil([&] { return temporariesIn(folder).size() > before.size(); }, 120000));
        QTRY_VERIFY_WITH_TIMEOUT(stoppedMidWrite(child.processId(), folder, before.size()), scaledTimeout(60000));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));
        QStringList left = temporariesIn(folder);
        left.removeAll(QFileInfo(notOurs).fileName());
        QCOMPARE(left.size(), 1); // killed midway: the write's temporary is there
        const QString leftPath = folder + u'/' + left.constFirst();
        if (replacedSince) {
            // Another program's file put in its place, as a save through a file beside it does.
            const QString beside = folder + QStringLiteral("/another-program.part");
            QFile other(beside);
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("made since by another program");
            other.close();
            QCOMPARE(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(leftPath).constData()), 0);
        }

        // The next launch.
        QVERIFY(TemporaryFileNotes::setFolder(notesFolder(env)));
        const TemporaryFileNotes::Sweep swept = TemporaryFileNotes::sweep();
        QCOMPARE(swept.removed, replacedSince ? 0 : 1);
        QCOMPARE(swept.leftAlone, replacedSince ? 1 : 0);
        QCOMPARE(QFileInfo::exists(leftPath), replacedSince);
        QVERIFY(QFileInfo::exists(notOurs));
        if (kind != QLatin1String("export")) // the first export may have been killed
            QVERIFY(QFileInfo::exists(target));
        // Its notes are gone with it: a later launch finds nothing more to do.
        QCOMPARE(QDir(notesFolder(env)).entryList(QDir::Files | QDir::Hidden).size(), 0);
        QCOMPARE(TemporaryFileNotes::sweep().removed, 0);
    }

    // A note is kept only while its temporary is: a write done or cancelled leaves none, and a
    // process still writing keeps its temporary through another's sweep.
    void aNoteLastsAsLongAsItsTemporary()
    {
        TestEnvironment env;
        QVERIFY(TemporaryFileNotes::setFolder(notesFolder(env)));
        const QString path = env.root() + QStringLiteral("/file.txt");
        auto notes = [&] { return QDir(notesFolder(env)).entryList(QDir::Files | QDir::Hidden).size(); };
        {
            AtomicReplaceFile file(path);
            QVERIFY(file.open());
            QVERIFY(file.write("x"));
            QCOMPARE(notes(), 1);
            QCOMPARE(TemporaryFileNotes::sweep().removed, 0);
            QCOMPARE(temporariesIn(env.root()).size(), 1);
            QVERIFY(file.commit());
            QCOMPARE(notes(), 0);
        }
        {
            AtomicReplaceFile file(path);
            QVERIFY(file.open());
            QCOMPARE(notes(), 1);
        }
        QCOMPARE(notes(), 0);
        QVERIFY(temporariesIn(env.root()).isEmpty());
    }
};

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], kChild) == 0)
        return writeUntilKilled(argc, argv);
    QCoreApplication app(argc, argv);
    TestTemporaryFileNotes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TemporaryFileNotes.moc"
