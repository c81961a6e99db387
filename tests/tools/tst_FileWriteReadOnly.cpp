/*
 * Runs file_write over a file in each of three modes and checks the whole result text, the new
 * content and that the mode outlives the replacement.
 */
#include "support/TestEnvironment.h"
#include "tools/FileFixtures.h"
#include "tools/FileWriteTool.h"

#include <QDir>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

// A file its user marked read-only may still be replaced where its folder allows: the write goes
// on, as an editor's "save anyway" would, but says so.
class TestFileWriteReadOnly : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void saysAReadOnlyFileWasReplaced_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("note");
        const QString replaced = QStringLiteral(" \u26A0 It was read-only; it was replaced as its folder allows.");
        QTest::newRow("read-only") << 0444 << replaced;
        QTest::newRow("readable by its owner alone") << 0400 << replaced;
        // The empty note makes the comparison of the whole text fail if a writable file draws the
        // warning.
        QTest::newRow("writable") << 0644 << QString();
    }
    void saysAReadOnlyFileWasReplaced()
    {
        QFETCH(int, mode);
        QFETCH(QString, note);
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/notes.txt");
        put(path, "old");
        // chmod sets the mode exactly, whatever the umask, once the old content is in place.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

        FileWriteTool tool(QStringLiteral("file_write"), QStringLiteral("Write"), true);
        const ToolOutput output = runTask(tool.run({{"file_path", path}, {"content", "new"}}, CancellationToken()));
        // The backup's name holds a UUID, so the expected text takes it from the result itself.
        QCOMPARE(output.text,
            QStringLiteral("Written 3 chars (1 lines) to ") + path + QStringLiteral(" [backup:")
                + *output.fileWrite->backupPath + u']' + note);
        QCOMPARE(contents(path), QByteArray("new"));
        // The mask drops the file type bits: a regular file's 0100444 becomes 0444, the row's
        // mode.
        QCOMPARE(statusOf(path).st_mode & 07777, mode_t(mode));
    }
};

QTEST_GUILESS_MAIN(TestFileWriteReadOnly)
#include "tst_FileWriteReadOnly.moc"
