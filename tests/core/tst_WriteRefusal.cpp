#include "core/WriteRefusal.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <sys/statvfs.h>

using namespace kestrune;

// What a refused write is called, looked at on real file systems.
class TstWriteRefusal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromErrno_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("kind");
        QTest::newRow("no space") << ENOSPC << int(WriteRefusal::Kind::DiskFull);
        QTest::newRow("quota") << EDQUOT << int(WriteRefusal::Kind::DiskFull);
        QTest::newRow("read-only file system") << EROFS << int(WriteRefusal::Kind::ReadOnly);
        QTest::newRow("a folder in the file's place") << EISDIR << int(WriteRefusal::Kind::Other);
    }
    void fromErrno()
    {
        QFETCH(int, error);
        QFETCH(int, kind);
        QCOMPARE(int(WriteRefusal::fromErrno(error)), kind);
    }

    // tmpfs without a limit on files reports no free inodes, as btrfs does: a file that cannot
    // be written there (a folder has its name) is not on a full disk. Filled to its last block,
    // the same file system is full.
    void noFreeInodesAloneIsNoFullDisk()
    {
        test::TestEnvironment env;
        test::FullDisk disk(env.root() + QStringLiteral("/unlimited"), 1024, "nr_inodes=0");
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, disk.skipReason());
        struct statvfs space { };
        QCOMPARE(::statvfs(QFile::encodeName(disk.folder()).constData(), &space), 0);
        QCOMPARE(qulonglong(space.f_favail), 0ULL); // what the kernel reports for such a tmpfs
        const QString file = disk.folder() + QStringLiteral("/Kestrune.conf");
        QVERIFY(QDir().mkpath(file));
        QVERIFY(WriteRefusal::probe(file) != WriteRefusal::Kind::DiskFull);
        QCOMPARE(WriteRefusal::describe(WriteRefusal::probe(file)), QStringLiteral("the write was refused"));

        disk.fill();
        QCOMPARE(WriteRefusal::probe(disk.folder() + QStringLiteral("/other.conf")), WriteRefusal::Kind::DiskFull);
        disk.release();
        QVERIFY(disk.setReadOnly(true));
        QCOMPARE(WriteRefusal::probe(disk.folder() + QStringLiteral("/other.conf")), WriteRefusal::Kind::ReadOnly);
        QVERIFY(disk.setReadOnly(false));
    }
};

QTEST_GUILESS_MAIN(TstWriteRefusal)
#include "tst_WriteRefusal.moc"
