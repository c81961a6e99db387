/*
 * Runs the grep tool on real files and compares the text it returns, often the whole of it, so a
 * change of wording, order or path spelling shows up here. A new environment with an empty tree
 * folder is set up before each test and dropped after it. Tests write their files there and send a
 * JSON input through one helper, which waits for the task and hands back its text. One check skips
 * the search and looks at the argument list alone.
 */
#include "core/Delay.h"
#include "support/TestEnvironment.h"
#include "tools/GrepTool.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>
#include <sys/stat.h>

using namespace kestrune;

namespace {

// Parent folders are created first, so a test can name a nested path such as /.git/config
// directly. The file is opened without text mode, which keeps "\r\n" as written.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestGrepTool : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;
    QString m_root;
    GrepTool m_tool {QStringLiteral("grep"), QStringLiteral("Grep"), false};

    // A ToolError raised by the task comes out of this call, which requiresThePattern relies on.
    QString run(const QJsonObject &input) { return test::runTask(m_tool.execute(input, CancellationToken()), 30000); }

private Q_SLOTS:
    void init()
    {
        m_environment = std::make_unique<test::TestEnvironment>();
        m_root = m_environment->root() + QStringLiteral("/tree");
        QDir().mkpath(m_root);
    }
    void cleanup()
    {
        // The scale is static state that outlives a test. Resetting it here, which Qt Test does
        // even after a failed check, keeps the shortened delays of timesOut away from later tests.
        Delay::setScale(1.0);
        m_environment.reset();
    }

    void listsMatchesBehindTheMarker()
    {
        writeFile(m_root + QStringLiteral("/a.txt"), "alpha\nneedle one\nbeta\n");
        writeFile(m_root + QStringLiteral("/crlf.txt"), "needle two\r\nother\r\n");
        writeFile(m_root + QStringLiteral("/.git/config"), "needle in git\n");
        writeFile(m_root + QStringLiteral("/node_modules/x.js"), "needle in modules\n");
        // Four files hold the word, but the count must be 2, since .git and node_modules are left
        // out.
        const QString result = run({{"pattern", "needle"}, {"path", m_root}});
        QVERIFY(result.startsWith(QStringLiteral("[UNTRUSTED]\n2 match(es):\n")));
        // Drops the marker and the count line, then sorts, because the order in which files are
        // visited is not fixed. The crlf.txt line must also arrive without its "\r".
        QStringList lines = result.split(u'\n').mid(2);
        lines.sort();
        QCOMPARE(lines,
            (QStringList {
                m_root + QStringLiteral("/a.txt:2:needle one"), m_root + QStringLiteral("/crlf.txt:1:needle two")}));
    }

    void listsAtMostTwoHundredLines_data()
    {
        QTest::addColumn<int>("matches");
        QTest::addColumn<QString>("note");
        // With 250 matches, 200 are listed and the note gives the rest, 250 - 200 = 50. Exactly
        // 200 still fits, so no note follows.
        QTest::newRow("250") << 250 << QStringLiteral("\n... (50 more matches)");
        QTest::newRow("exactly 200") << 200 << QString();
    }
    void listsAtMostTwoHundredLines()
    {
        QFETCH(int, matches);
        QFETCH(QString, note);
        writeFile(m_root + QStringLiteral("/many.txt"), QByteArray("hit\n").repeated(matches));
        const QString result = run({{"pattern", "hit"}, {"path", m_root + "/many.txt"}});
        // The header counts all matches, not just the listed ones. As the path is a single file,
        // lines start with the number and carry no file name.
        QVERIFY(result.startsWith(QStringLiteral("[UNTRUSTED]\n%1 match(es):\n1:hit\n").arg(matches)));
        QVERIFY(result.endsWith(QStringLiteral("200:hit") + note));
    }

    void keepsPatternAndPathOutOfTheOptions()
    {
        writeFile(m_root + QStringLiteral("/-v dir/file.txt"), "-v flag\nplain\n");
        const QString saved = QDir::currentPath();
        QDir::setCurrent(m_root);
        // "-v" would invert the match and "-v dir" would be an option, were they not kept apart.
        QCOMPARE(run({{"pattern", "-v"}, {"path", "-v dir"}}),
            QStringLiteral("[UNTRUSTED]\n1 match(es):\n-v dir/file.txt:1:-v flag"));
        QDir::setCurrent(saved);

        // The first "-e" announces the pattern and the second is the pattern itself. The "--" ends
        // the options, so "-r" is taken as the path.
        QCOMPARE(GrepTool::grepArguments(QStringLiteral("-e"), QStringLiteral("-r"), QStringLiteral("README*")),
            (QStringList {"-rn", "--color=never", "--include=README*", "--exclude-dir=.git",
                "--exclude-dir=node_modules", "--exclude-dir=.build", "--exclude-dir=DerivedData", "-e", "-e", "--",
                "-r"}));
    }

    void passesShellCharactersThroughUnchanged()
    {
        writeFile(m_root + QStringLiteral("/s.sh"), "echo $(whoami) 'q' \"dq\"\n");
        // In grep's basic syntax parentheses stand for themselves, as does a $ that is not at the
        // end, so this pattern matches the line literally.
        const QString result = run({{"pattern", "$(whoami) 'q' \"dq\""}, {"path", m_root}});
        QVERIFY2(result.endsWith(QStringLiteral("s.sh:1:echo $(whoami) 'q' \"dq\"")), qPrintable(result));
        QCOMPARE(run({{"pattern", "$(touch pwned)"}, {"path", m_root}}),
            QStringLiteral("No matches found for '$(touch pwned)' in ") + m_root);
        QVERIFY(!QFile::exists(QStringLiteral("pwned")) && !QFile::exists(m_root + QStringLiteral("/pwned")));
    }

    void filtersByInclude()
    {
        writeFile(m_root + QStringLiteral("/README.md"), "todo\n");
        writeFile(m_root + QStringLiteral("/main.cpp"), "todo\n");
        QCOMPARE(run({{"pattern", "todo"}, {"path", m_root}, {"include", "README*"}}),
            QStringLiteral("[UNTRUSTED]\n1 match(es):\n") + m_root + QStringLiteral("/README.md:1:todo"));
    }

    void reportsNoMatches_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("path");
        QTest::newRow("nothing matches") << QStringLiteral("absent") << QStringLiteral("~/tree");
        // An unclosed bracket is an error to grep, yet the reply is the same as for a search that
        // finds nothing, and so is the one for a missing path.
        QTest::newRow("rejected pattern") << QStringLiteral("a[") << QStringLiteral("~/tree");
        QTest::newRow("missing path") << QStringLiteral("x") << QStringLiteral("~/nowhere");
    }
    void reportsNoMatches()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, path);
        // The file goes under the home folder because the paths start with "~". The reply must
        // repeat the path as typed, not expanded.
        writeFile(QDir::homePath() + QStringLiteral("/tree/f.txt"), "something\n");
        QCOMPARE(run({{"pattern", pattern}, {"path", path}}),
            QStringLiteral("No matches found for '") + pattern + QStringLiteral("' in ") + path);
    }

    void searchesTheCurrentFolderByDefault()
    {
        writeFile(m_root + QStringLiteral("/here.txt"), "marker\n");
        const QString saved = QDir::currentPath();
        QDir::setCurrent(m_root);
        // The prefix is read back from the current folder instead of m_root, as the two can be
        // spelled differently when a symbolic link is involved.
        QCOMPARE(run({{"pattern", "marker"}}),
            QStringLiteral("[UNTRUSTED]\n1 match(es):\n") + QDir::currentPath() + QStringLiteral("/here.txt:1:marker"));
        QDir::setCurrent(saved);
    }

    void timesOut()
    {
        // Reading a pipe nobody writes to never ends.
        const QString fifo = m_root + QStringLiteral("/pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Cuts the 30 second limit to about 0.3 seconds (30 * 0.01), while the message still names
        // the unscaled 30.
        Delay::setScale(0.01);
        QCOMPARE(run({{"pattern", "x"}, {"path", fifo}}), QStringLiteral("Search timed out after 30 seconds."));
    }

    void requiresThePattern()
    {
        try {
            // A null value must count as missing. The call has to throw, so QFAIL is reached only
            // when it does not.
            run({{"pattern", QJsonValue::Null}});
            QFAIL("no error");
        } catch (const ToolError &error) {
            QCOMPARE(error.message(), QStringLiteral("Missing parameter: pattern"));
        }
    }
};

QTEST_GUILESS_MAIN(TestGrepTool)
#include "tst_GrepTool.moc"
