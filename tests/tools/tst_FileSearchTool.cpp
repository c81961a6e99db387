/*
 * Runs a file search tool against small folder trees built on disk and compares the text it
 * returns, word for word or by line count. Qt Test calls init before and cleanup after each test
 * function or data row, so a test starts with a fresh environment and an empty tree. A test
 * creates files with touch, passes JSON input through run, and checks the header, the paths or the
 * not-found words. The tool object is shared by the tests, and the delay scale is process-wide
 * state that cleanup puts back.
 */
#include "core/Delay.h"
#include "support/TestEnvironment.h"
#include "tools/FileSearchTool.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>

using namespace kestrune;

namespace {

// Creates the parent folders first, since opening a file for writing does not make them. A failed
// QVERIFY here marks the test as failed but returns only from this helper.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TestFileSearchTool : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;
    QString m_root;
    FileSearchTool m_tool {QStringLiteral("file_search"), QStringLiteral("Search"), false};

    QString run(const QJsonObject &input) { return test::runTask(m_tool.execute(input, CancellationToken()), 30000); }

    // Drops the header line, so a result of "1 file(s) found:" and one path gives a list of one.
    QStringList listed(const QString &result) { return result.split(u'\n').mid(1); }

private Q_SLOTS:
    void init()
    {
        m_environment = std::make_unique<test::TestEnvironment>();
        // Links in the root are resolved here because expected results are built from this string
        // and compared exactly.
        m_root = QDir(m_environment->root()).canonicalPath() + QStringLiteral("/tree");
        QDir().mkpath(m_root);
    }
    void cleanup()
    {
        // Needed after timesOut, which sets the scale to zero; done here, it also happens when
        // that test fails early.
        Delay::setScale(1.0);
        m_environment.reset();
    }

    void listsAtMostOneHundredPaths_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("note");
        // The note begins with its own newline, so cutting it off leaves no blank entry after the
        // last path.
        QTest::newRow("150") << 150 << QStringLiteral("\n... (50 more files)");
        QTest::newRow("exactly 100") << 100 << QString();
        QTest::newRow("one") << 1 << QString();
    }
    void listsAtMostOneHundredPaths()
    {
        QFETCH(int, files);
        QFETCH(QString, note);
        for (int i = 0; i < files; ++i)
            touch(m_root + QStringLiteral("/d%1/f%2.txt").arg(i % 7).arg(i));
        const QString result = run({{"pattern", "*.txt"}, {"path", m_root}});
        // The header gives the full number of matches, 150 in the first row, even though only 100
        // paths follow.
        QVERIFY(result.startsWith(QStringLiteral("%1 file(s) found:\n").arg(files)));
        QVERIFY(result.endsWith(note));
        // In rows without a note the endsWith check passes trivially; an unwanted note would show
        // up here as an extra entry, 101 instead of 100.
        const QStringList paths = listed(note.isEmpty() ? result : result.chopped(note.size()));
        QCOMPARE(paths.size(), qMin(files, 100));
        for (const QString &path : paths)
            QVERIFY2(path.startsWith(m_root + QStringLiteral("/d")) && path.endsWith(QStringLiteral(".txt")),
                qPrintable(path));
    }

    void skipsHiddenAndGeneratedFolders()
    {
        touch(m_root + QStringLiteral("/keep.md"));
        touch(m_root + QStringLiteral("/.git/skip.md"));
        touch(m_root + QStringLiteral("/a/.hidden.md"));
        touch(m_root + QStringLiteral("/a/node_modules/pkg/skip.md"));
        touch(m_root + QStringLiteral("/b/DerivedData/skip.md"));
        touch(m_root + QStringLiteral("/.build/skip.md"));
        // This file lies six levels below the start folder, past the default depth but within a
        // max_depth of 6.
        touch(m_root + QStringLiteral("/a/b/c/d/e/too-deep.md"));
        QCOMPARE(run({{"pattern", "*.md"}, {"path", m_root}}),
            QStringLiteral("1 file(s) found:\n") + m_root + QStringLiteral("/keep.md"));
        // Two newlines mean the header and two paths: keep.md and too-deep.md.
        QCOMPARE(run({{"pattern", "*.md"}, {"path", m_root}, {"max_depth", 6}}).count(u'\n'), 2);
        // A max_depth sent as a string is not taken as 6: the single newline means only one path
        // is listed.
        QCOMPARE(run({{"pattern", "*.md"}, {"path", m_root}, {"max_depth", "6"}}).count(u'\n'), 1);
    }

    // The skipping rules apply below the start folder, not to the start folder or its parents; the
    // nested .cache and node_modules are still left out.
    void searchesInsideAHiddenOrGeneratedStartFolder()
    {
        const QString config = m_root + QStringLiteral("/.config/app");
        touch(config + QStringLiteral("/settings.json"));
        touch(config + QStringLiteral("/.cache/skip.json"));
        touch(m_root + QStringLiteral("/node_modules/pkg/package.json"));
        touch(m_root + QStringLiteral("/node_modules/pkg/node_modules/dep/package.json"));
        QCOMPARE(run({{"pattern", "*.json"}, {"path", config}}),
            QStringLiteral("1 file(s) found:\n") + config + QStringLiteral("/settings.json"));
        QCOMPARE(run({{"pattern", "package.json"}, {"path", m_root + "/node_modules/pkg"}}),
            QStringLiteral("1 file(s) found:\n") + m_root + QStringLiteral("/node_modules/pkg/package.json"));
    }

    void handlesOddNamesAndPatterns()
    {
        // Blanks, glob characters and a leading "-" in the folder and in the pattern.
        const QString odd = m_root + QStringLiteral("/my dir [1]*?");
        touch(odd + QStringLiteral("/-rf notes.txt"));
        touch(odd + QStringLiteral("/.hidden/-rf x.txt"));
        QCOMPARE(run({{"pattern", "-rf*"}, {"path", odd}}),
            QStringLiteral("1 file(s) found:\n") + odd + QStringLiteral("/-rf notes.txt"));
        // The pattern must be taken as a name to match: to the find command, a bare -delete is an
        // action that removes files, hence the check that the file still exists.
        QCOMPARE(run({{"pattern", "-delete"}, {"path", odd}}),
            QStringLiteral("No files found matching '-delete' in ") + odd);
        QVERIFY(QFile::exists(odd + QStringLiteral("/-rf notes.txt")));
    }

    void reportsNothingFoundWithThePathAsSent()
    {
        const QString home = QDir::homePath();
        touch(home + QStringLiteral("/src/main.cpp"));
        QCOMPARE(
            run({{"pattern", "*.rs"}, {"path", "~/src"}}), QStringLiteral("No files found matching '*.rs' in ~/src"));
        // Found paths come back expanded and normalised, while the not-found words repeat the path
        // as it was sent, tilde included.
        QCOMPARE(run({{"pattern", "*.cpp"}, {"path", "~/src/../src"}}),
            QStringLiteral("1 file(s) found:\n") + home + QStringLiteral("/src/main.cpp"));
        // A folder that does not exist gives the same words as a search without matches, not an
        // error.
        QCOMPARE(
            run({{"pattern", "*"}, {"path", "~/missing"}}), QStringLiteral("No files found matching '*' in ~/missing"));
        QCOMPARE(run({{"pattern", "*"}, {"path", m_root}, {"max_depth", -1}}),
            QStringLiteral("No files found matching '*' in ") + m_root);

        // Without a path the search starts in the current folder, which belongs to the whole
        // process and is therefore put back at the end.
        const QString saved = QDir::currentPath();
        QDir::setCurrent(home);
        QCOMPARE(run({{"pattern", "*.cpp"}}),
            QStringLiteral("1 file(s) found:\n") + QDir::currentPath() + QStringLiteral("/src/main.cpp"));
        QCOMPARE(
            run({{"pattern", "*.rs"}}), QStringLiteral("No files found matching '*.rs' in ") + QDir::currentPath());
        QDir::setCurrent(saved);
    }

    void timesOut()
    {
        for (int i = 0; i < 3000; ++i)
            touch(m_root + QStringLiteral("/d%1/f%2").arg(i % 50).arg(i));
        Delay::setScale(0.0); // the 30 seconds end at once
        // The message names the nominal 30 seconds whatever the scale.
        QCOMPARE(run({{"pattern", "*"}, {"path", m_root}}), QStringLiteral("File search timed out after 30 seconds."));
    }

    void requiresThePattern()
    {
        try {
            // The error has to come out of run as a ToolError; a normal return reaches QFAIL.
            run({{"path", m_root}});
            QFAIL("no error");
        } catch (const ToolError &error) {
            QCOMPARE(error.message(), QStringLiteral("Missing parameter: pattern"));
        }
    }
};

QTEST_GUILESS_MAIN(TestFileSearchTool)
#include "tst_FileSearchTool.moc"
