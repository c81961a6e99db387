#include "platform/ShaderCacheGuard.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The length Mesa cuts every index to, and then writes through a mapping of.
constexpr qint64 kIndexLength = 8 + 65536 * 20;

struct stat statusOf(const QString &path)
{
    struct stat status { };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

// What a write into the file would change: its length, its blocks on the disk and its time.
QString footprint(const QString &path)
{
    const struct stat status = statusOf(path);
    return QStringLiteral("%1 bytes, %2 blocks, changed at %3.%4")
        .arg(status.st_size)
        .arg(status.st_blocks)
        .arg(status.st_mtim.tv_sec)
        .arg(status.st_mtim.tv_nsec);
}

// A file of `length` bytes with no block of its own yet, as a disk image or a first index is.
void makeSparse(const QString &path, qint64 length)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(length));
}

bool cacheIsOff()
{
    return qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DISABLE");
}

} // namespace

// The guard that gives Mesa's shader-cache index its blocks before the first window, or turns
// the cache off: it writes into nothing but that index.
class TestShaderCacheGuard : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

    QString cacheFolder() const { return m_env->root() + QStringLiteral("/cache/mesa_shader_cache"); }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        qunsetenv("MESA_SHADER_CACHE_DISABLE");
        qunsetenv("MESA_GLSL_CACHE_DISABLE");
        qunsetenv("MESA_SHADER_CACHE_DIR");
        qunsetenv("MESA_GLSL_CACHE_DIR");
    }
    void cleanup()
    {
        qunsetenv("MESA_SHADER_CACHE_DISABLE");
        m_env.reset();
    }

    // A user's file reached through a link, or through a second name, in the cache's place is
    // left exactly as it was; where Mesa itself would cut it and write into it, the cache is off.
    void filesOutsideTheCacheAreNotWrittenThrough_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("turnsOff");
        QTest::newRow("an index linked to a user's file") << QStringLiteral("index link") << true;
        QTest::newRow("an index that is also a user's file") << QStringLiteral("hard link") << true;
        QTest::newRow("a cache folder linked to a user's folder") << QStringLiteral("folder link") << false;
    }
    void filesOutsideTheCacheAreNotWrittenThrough()
    {
        QFETCH(QString, how);
        QFETCH(bool, turnsOff);
        const QString users = m_env->root() + QStringLiteral("/home/disk");
        const QString usersFile = users + QStringLiteral("/index");
        makeSparse(usersFile, how == QLatin1String("folder link") ? kIndexLength : 8 * 1024 * 1024);
        QVERIFY(QDir().mkpath(QFileInfo(cacheFolder()).absolutePath()));
        if (how == QLatin1String("folder link")) {
            QVERIFY(QFile::link(users, cacheFolder()));
        } else {
            QVERIFY(QDir().mkpath(cacheFolder()));
            const QString index = cacheFolder() + QStringLiteral("/index");
            if (how == QLatin1String("index link"))
                QVERIFY(QFile::link(usersFile, index));
            else
                QCOMPARE(::link(QFile::encodeName(usersFile).constData(), QFile::encodeName(index).constData()), 0);
        }
        const QString before = footprint(usersFile);

        const QString why = ShaderCacheGuard::prepare();
        QCOMPARE(footprint(usersFile), before);
        QCOMPARE(cacheIsOff(), turnsOff);
        QCOMPARE(!why.isEmpty(), turnsOff);
        if (turnsOff)
            QVERIFY2(why.contains(QLatin1String("index")), qPrintable(why));
    }

    // Mesa cuts an index to its full length and writes through a mapping of it, whatever length
    // it had, an empty one too: it gets the blocks of that length now, or on a full disk the
    // cache is off and what the attempt took is given back.
    void anEmptyIndexGetsItsFullLengthOrTheCacheIsOff_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("room on the disk") << false;
        QTest::newRow("a full disk") << true;
    }
    void anEmptyIndexGetsItsFullLengthOrTheCacheIsOff()
    {
        QFETCH(bool, fullDisk);
        std::unique_ptr<FullDisk> disk;
        if (fullDisk) {
            disk = std::make_unique<FullDisk>(m_env->root() + QStringLiteral("/cache"), 2 * 1024);
            if (!disk->available())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk->skipReason());
        }
        const QString index = cacheFolder() + QStringLiteral("/index");
        makeSparse(index, 0);
        if (disk)
            disk->fill();
        const qint64 freeBefore = QStorageInfo(cacheFolder()).bytesFree();

        const QString why = ShaderCacheGuard::prepare();
        const struct stat status = statusOf(index);
        if (fullDisk) {
            QVERIFY2(why.contains(index), qPrintable(why));
            QVERIFY(cacheIsOff());
            QCOMPARE(status.st_size, 0);
            QCOMPARE(QStorageInfo(cacheFolder()).bytesFree(), freeBefore);
            disk->release();
        } else {
            QCOMPARE(why, QString());
            QVERIFY(!cacheIsOff());
            QCOMPARE(qint64(status.st_size), kIndexLength);
            QVERIFY(qint64(status.st_blocks) * 512 >= kIndexLength);
        }
    }

    // With no index yet, Mesa makes one without room given to it: on a disk with less room than
    // the index and some shaders need, the cache is off; with room it stays on.
    void noIndexAndLittleRoomTurnsTheCacheOff_data()
    {
        QTest::addColumn<int>("diskKiB"); // 0: the test's own disk, with room
        QTest::addColumn<bool>("folderMade");
        QTest::addColumn<bool>("turnsOff");
        QTest::newRow("room, no folder yet") << 0 << false << false;
        QTest::newRow("room, an empty folder") << 0 << true << false;
        QTest::newRow("8 MB free, no folder yet") << 8 * 1024 << false << true;
        QTest::newRow("8 MB free, an empty folder") << 8 * 1024 << true << true;
    }
    void noIndexAndLittleRoomTurnsTheCacheOff()
    {
        QFETCH(int, diskKiB);
        QFETCH(bool, folderMade);
        QFETCH(bool, turnsOff);
        std::unique_ptr<FullDisk> disk;
        if (diskKiB > 0) {
            disk = std::make_unique<FullDisk>(m_env->root() + QStringLiteral("/cache"), diskKiB);
            if (!disk->available())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk->skipReason());
        }
        if (folderMade)
            QVERIFY(QDir().mkpath(cacheFolder()));

        const QString why = ShaderCacheGuard::prepare();
        QCOMPARE(cacheIsOff(), turnsOff);
        QCOMPARE(!why.isEmpty(), turnsOff);
        if (turnsOff)
            QVERIFY2(why.contains(QLatin1String("almost full")), qPrintable(why));
        QVERIFY(!QFileInfo::exists(cacheFolder() + QStringLiteral("/index")));
    }

    // The user's own choice of no cache stands, and nothing is touched.
    void aCacheTheUserTurnedOffIsLeftAlone()
    {
        const QString index = cacheFolder() + QStringLiteral("/index");
        makeSparse(index, 0);
        qputenv("MESA_SHADER_CACHE_DISABLE", "1");
        QCOMPARE(ShaderCacheGuard::prepare(), QString());
        QCOMPARE(statusOf(index).st_size, 0);
    }
};

QTEST_GUILESS_MAIN(TestShaderCacheGuard)
#include "tst_ShaderCacheGuard.moc"
