/*
 * Runs the loading and formatting of instruction files through a table of cases. Each row gives
 * the bytes of up to three files and the prompt section and warning expected from them. The test
 * writes the files into a fresh environment, loads them, formats the result and then reads the
 * log. The environment has to exist before the writes, because the project paths are built from
 * its root.
 */
#include "automation/InstructionLoader.h"
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace kestrune;

namespace {

// Creates the parent folders first, since opening a QFile for writing does not create them. A
// failed QVERIFY leaves this helper alone: the failure is recorded, but the calling test runs on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList warnings()
{
    DiagnosticLogger::flush();
    QStringList lines = DiagnosticLogger::recentLines(100000);
    // The tag is the sole filter, so a line of another level from the loader also counts towards
    // the size compared below.
    lines.removeIf([](const QString &line) { return !line.contains(QLatin1String("[InstructionLoader]")); });
    return lines;
}

} // namespace

// The global, project and local instruction files and the prompt section made of them.
class TstInstructionLoader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsAndFormats_data()
    {
        QTest::addColumn<QByteArray>("global"); // null: no file
        QTest::addColumn<QByteArray>("project");
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QString>("projectFolder"); // "" none, "project" or "missing"
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("warning"); // the one expected warning, or empty

        QTest::newRow("global only, one line between blank lines")
            << QByteArray("\n\n  Answer briefly.  \n\n") << QByteArray() << QByteArray() << ""
            << "## Instructions (global)\n\nAnswer briefly."
            << "";
        // These bytes are not null, so a file is written; being blank, it must give neither a
        // section nor a warning.
        QTest::newRow("blank global file is no file") << QByteArray(" \n\t\n\n") << QByteArray() << QByteArray() << ""
                                                      << ""
                                                      << "";
        // The blank line inside the project text survives, and one blank line parts each section
        // from the next.
        QTest::newRow("all three in order") << QByteArray("G") << QByteArray("P\n\nP2") << QByteArray("L") << "project"
                                            << "## Instructions (global)\n\nG\n\n## Instructions (project)\n\nP\n\nP2"
                                               "\n\n## Instructions (local)\n\nL"
                                            << "";
        QTest::newRow("project files without the global one, local alone")
            << QByteArray() << QByteArray() << QByteArray("L") << "project"
            << "## Instructions (local)\n\nL"
            << "";
        QTest::newRow("missing project folder is silent")
            << QByteArray("G") << QByteArray() << QByteArray() << "missing"
            << "## Instructions (global)\n\nG"
            << "";
        // A lone 0xE9 byte at the end starts a UTF-8 sequence that never continues, so the text
        // cannot be decoded.
        QTest::newRow("global not UTF-8: one warning, project still read")
            << QByteArray("caf\xe9") << QByteArray("P") << QByteArray() << "project"
            << "## Instructions (project)\n\nP"
            << "Cannot read AGENT.md: the file is not valid UTF-8 text";
    }

    void loadsAndFormats()
    {
        QFETCH(QByteArray, global);
        QFETCH(QByteArray, project);
        QFETCH(QByteArray, local);
        QFETCH(QString, projectFolder);
        QFETCH(QString, warning);
        test::TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/project");
        // Tests for null rather than empty, so that a row could also ask for an empty file.
        if (!global.isNull())
            writeBytes(AppConstants::dotDirectory() + QStringLiteral("/AGENT.md"), global);
        if (!project.isNull())
            writeBytes(folder + QStringLiteral("/AGENT.md"), project);
        if (!local.isNull())
            writeBytes(folder + QStringLiteral("/AGENT.local.md"), local);
        // Stays without a value when the row names no folder, which differs from a path that does
        // not exist.
        std::optional<QString> projectPath;
        if (projectFolder == QLatin1String("project"))
            projectPath = folder;
        else if (projectFolder == QLatin1String("missing"))
            projectPath = env.root() + QStringLiteral("/nowhere");

        const QList<InstructionLoader::InstructionFile> files = InstructionLoader::loadInstructions(projectPath);
        // Compares with the "section" column of the current row.
        QTEST(InstructionLoader::formatInstructions(files), "section");
        for (const InstructionLoader::InstructionFile &file : files)
            QVERIFY(!file.content.isEmpty() && file.content == file.content.trimmed());
        const QStringList lines = warnings();
        QCOMPARE(lines.size(), warning.isEmpty() ? 0 : 1);
        // The size check above has already ended the test unless there is exactly one line, so the
        // index is valid here.
        if (!warning.isEmpty())
            QVERIFY2(lines[0].contains(QStringLiteral("[WARN] [InstructionLoader] ") + warning), qPrintable(lines[0]));
    }
};

// Needs no display, as it starts a core application. The moc include below is required because the
// Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TstInstructionLoader)
#include "tst_InstructionLoader.moc"
