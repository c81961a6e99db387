#include "core/KestruneError.h"
#include "persistence/FileBackups.h"
#include "support/TestEnvironment.h"
#include "tools/FileFixtures.h"
#include "tools/FileWriteTool.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The child appends to the file each time it is read, up to a bound.
constexpr char kGrowChild[] = "--grow-on-read";
constexpr qint64 kStartSize = 8 * 1024 * 1024;
constexpr qint64 kGrowthBound = 64 * 1024 * 1024;

} // namespace

// The backup is taken of a file as it is when the call begins.
class TestFileWriteBackup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A log another program appends to while it is copied: the backup holds exactly what the
    // file held when the copy began, or the call refuses with words; either way it ends, and
    // never copies what was appended.
    void aFileGrowingDuringTheBackupIsNotChased()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/app.log");
        const QByteArray start(kStartSize, 'a');
        put(path, start);
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kGrowChild), path});
        QVERIFY(writer.waitForReadyRead(20000));

        FileWriteTool tool(QStringLiteral("file_write"), QStringLiteral("Write"), true);
        QString error;
        std::optional<FileWriteRecord> record;
        try {
            record = runTask(tool.run({{"file_path", path}, {"content", "rotated"}}, CancellationToken()), 60000)
                         .fileWrite;
        } catch (const KestruneError &failure) {
            error = failure.message();
        }
        writer.kill();
        writer.waitForFinished();

        if (record) {
            QVERIFY(record->backupPath);
            QCOMPARE(statusOf(*record->backupPath).st_size, kStartSize);
            QVERIFY(contents(*record->backupPath) == start);
        } else {
            QCOMPARE(error,
                QStringLiteral("Could not back up ") + path
                    + QStringLiteral(
                        " before writing it, so it was left unchanged: it kept changing while it was being "
                        "copied"));
            QVERIFY(contents(path).startsWith(start));
            QVERIFY(QDir(FileBackups::directory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
    }
};

// As a child: appends a block to the file at every read of it, until it is past the bound.
int growOnRead(const char *path)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    const int file = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (watch < 0 || file < 0 || ::inotify_add_watch(watch, path, IN_ACCESS) < 0)
        return 2;
    std::puts("ready");
    std::fflush(stdout);
    const QByteArray block(64 * 1024, 'g');
    char events[4096];
    for (qint64 size = kStartSize; size < kGrowthBound; size += block.size()) {
        if (::read(watch, events, sizeof events) <= 0 || ::write(file, block.constData(), size_t(block.size())) < 0)
            return 3;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], kGrowChild) == 0)
        return growOnRead(argv[2]);
    QCoreApplication app(argc, argv);
    TestFileWriteBackup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FileWriteBackup.moc"
