#include "core/AtomicReplaceFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

namespace {

void put(const QString &path, const QByteArray &bytes, qint64 ageSeconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const timespec when {::time(nullptr) - ageSeconds, 0};
    const timespec times[2] {when, when};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

// What crashed atomic writes leave behind is cleared when the folder is next written, and
// nothing else is.
class TestAtomicReplaceFileSweep : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void staleTemporaryFilesGoWhenTheFolderIsWritten()
    {
        test::TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/data");
        const QString elsewhere = env.root() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(elsewhere));
        const qint64 day = 24 * 60 * 60;
        const QString stale = folder + QStringLiteral("/.notes.md.kestrune-tmp-a1b2c3");
        const QString otherStale = folder + QStringLiteral("/.settings.json.kestrune-tmp-zz9zz9");
        const QString fresh = folder + QStringLiteral("/.notes.md.kestrune-tmp-fresh1");
        const QString userFile = folder + QStringLiteral("/.notes.md.backup");
        const QString nearMiss = folder + QStringLiteral("/.notes.md.kestrune-tmp-ABC123");
        const QString target = elsewhere + QStringLiteral("/precious");
        const QString link = folder + QStringLiteral("/.precious.kestrune-tmp-link01");
        const QString folderLike = folder + QStringLiteral("/.cache.kestrune-tmp-dir001");
        put(stale, "half", 2 * day);
        put(otherStale, "half", 3 * day);
        put(fresh, "in progress", 3600);
        put(userFile, "mine", 30 * day);
        put(nearMiss, "mine", 30 * day);
        put(target, "precious", 30 * day);
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
        QVERIFY(QDir().mkpath(folderLike));

        QString error;
        QVERIFY2(AtomicReplaceFile::writeWhole(folder + QStringLiteral("/notes.md"), "new", &error), qPrintable(error));

        QVERIFY(!QFile::exists(stale));
        QVERIFY(!QFile::exists(otherStale));
        for (const QString &kept : {fresh, userFile, nearMiss, target, folderLike})
            QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 6);

        // A temporary file of a write that crashed now has the form the sweep knows.
        AtomicReplaceFile file(folder + QStringLiteral("/other.txt"));
        QVERIFY(file.open());
        QVERIFY(file.write("x"));
        const QStringList temporaries
            = QDir(folder).entryList({QStringLiteral(".other.txt.kestrune-tmp-*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(temporaries.size(), 1);
        file.cancel();
    }
};

QTEST_GUILESS_MAIN(TestAtomicReplaceFileSweep)
#include "tst_AtomicReplaceFileSweep.moc"
