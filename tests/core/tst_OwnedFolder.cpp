#include "core/OwnedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kestrune;

namespace {

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("kept") == 4;
}

} // namespace

// A folder of Kestrune's data held open: what is done in it stays in it.
class TestOwnedFolder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A link in a subfolder's place, to a folder elsewhere or to the data folder's own parent, is
    // not entered: nothing can be listed, removed or made through it. A real subfolder is.
    void aSubfolderIsEnteredOnlyWhenItIsOne_data()
    {
        QTest::addColumn<QString>("target"); // what the link points at, under the temporary folder
        QTest::newRow("a folder elsewhere") << QStringLiteral("elsewhere");
        QTest::newRow("the data folder's parent") << QStringLiteral(".");
    }
    void aSubfolderIsEnteredOnlyWhenItIsOne()
    {
        QFETCH(QString, target);
        QTemporaryDir root;
        const QString data = root.path() + QStringLiteral("/data");
        const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(data + QStringLiteral("/real")) && QDir().mkpath(elsewhere));
        QVERIFY(writeFile(elsewhere + QStringLiteral("/keep.txt")));
        QVERIFY(writeFile(data + QStringLiteral("/real/old.txt")));
        QVERIFY(QFile::link(root.path() + u'/' + target, data + QStringLiteral("/backups")));

        const OwnedFolder folder(data);
        QVERIFY(folder.isOpen());
        QCOMPARE(folder.entry(QStringLiteral("backups"))->type, mode_t(S_IFLNK));
        const OwnedFolder linked(folder, QStringLiteral("backups"));
        QVERIFY(!linked.isOpen());
        QVERIFY(!linked.errorString().isEmpty());
        QVERIFY(linked.entries().isEmpty());
        QVERIFY(!linked.entry(QStringLiteral("keep.txt")));
        QVERIFY(!linked.remove(QStringLiteral("keep.txt")));
        QVERIFY(!linked.makeFolder(QStringLiteral("made")));
        QVERIFY(QFile::exists(elsewhere + QStringLiteral("/keep.txt")));
        QVERIFY(!QFile::exists(root.path() + u'/' + target + QStringLiteral("/made")));
        // The link itself goes as a link, what it points to stays.
        QVERIFY(folder.remove(QStringLiteral("backups")));
        QVERIFY(QFile::exists(elsewhere + QStringLiteral("/keep.txt")));

        const OwnedFolder real(folder, QStringLiteral("real"));
        QVERIFY(real.isOpen());
        QCOMPARE(real.entries().size(), 1);
        QVERIFY(real.remove(QStringLiteral("old.txt")));
        QVERIFY(!QFile::exists(data + QStringLiteral("/real/old.txt")));
    }

    // The data folder's own path is followed: a user who moved it leaves a link in its place.
    void theFolderItselfMayBeALink()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/moved")));
        QVERIFY(QFile::link(root.path() + QStringLiteral("/moved"), root.path() + QStringLiteral("/data")));
        const OwnedFolder folder(root.path() + QStringLiteral("/data"));
        QVERIFY(folder.isOpen());
        QVERIFY(folder.makeFolder(QStringLiteral("sessions")));
        QVERIFY(QFileInfo(root.path() + QStringLiteral("/moved/sessions")).isDir());
    }

    // Names that would step out of the folder are refused before the file system sees them.
    void namesThatLeaveTheFolderAreRefused()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/data/inner")));
        const OwnedFolder folder(root.path() + QStringLiteral("/data/inner"));
        for (const QString &name : {QStringLiteral(".."), QStringLiteral("."), QStringLiteral("../inner"), QString()}) {
            QVERIFY2(!OwnedFolder(folder, name).isOpen(), qPrintable(name));
            QVERIFY2(!folder.remove(name), qPrintable(name));
        }
        QVERIFY(QFileInfo(root.path() + QStringLiteral("/data/inner")).isDir());
    }
};

QTEST_GUILESS_MAIN(TestOwnedFolder)
#include "tst_OwnedFolder.moc"
