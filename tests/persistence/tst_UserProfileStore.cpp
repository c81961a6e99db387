/*
 * Checks the text that UserProfileStore::writeLegacyFile leaves in the legacy memory file. Each
 * data row gives the file's earlier content, three profile fields and the expected result. The
 * test sets up the file, makes the call and compares both the file's existence and its text. A
 * null string stands for no file, while an empty one stands for a file with nothing in it, so the
 * two must not be swapped in the rows.
 */
#include "persistence/MemoryStore.h"
#include "persistence/UserProfileStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Gives a null string when the file cannot be opened, which QCOMPARE treats as equal to an empty
// one.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creates missing parent directories first, since QFile does not. QVERIFY can return early without
// a value, so this helper must stay void.
void writeFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

} // namespace

class TestUserProfileStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void profileFile_data()
    {
        const QString placeholder = MemoryStore::legacyPlaceholderText();
        QTest::addColumn<QString>("existing"); // null: no file
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name only") << QString() << "Ada"
                                   << ""
                                   << ""
                                   << "# Agent Memory\n\n## User\n- Name: Ada\n";
        // The placeholder text is replaced as a whole, and the line break inside the context is
        // written as it stands.
        QTest::newRow("name and context") << placeholder << "Ada"
                                          << ""
                                          << "Uses vim\nand zsh"
                                          << "# Agent Memory\n\n## User\n- Name: Ada\n- Context: Uses vim\nand zsh\n";
        QTest::newRow("role only") << ""
                                   << ""
                                   << "Pilot"
                                   << ""
                                   << "# Agent Memory\n\n## User\n- Role: Pilot\n";
        // Two blanks are a value, not an empty field, so the line ends in three spaces: the
        // separator and the two blanks.
        QTest::newRow("blanks count") << QString() << "  "
                                      << ""
                                      << ""
                                      << "# Agent Memory\n\n## User\n- Name:   \n";
        QTest::newRow("all empty leaves the file") << placeholder << ""
                                                   << ""
                                                   << "" << placeholder;
        QTest::newRow("all empty writes no file") << QString() << ""
                                                  << ""
                                                  << "" << QString();
        // The new section goes between the title and the existing notes, which are kept.
        QTest::newRow("merged after the first line")
            << "# Agent Memory\n\n## Notes\n- likes tea\n"
            << "Ada"
            << ""
            << ""
            << "# Agent Memory\n\n## User\n- Name: Ada\n\n## Notes\n- likes tea\n";
        // The old section is replaced, not merged or repeated: Old and Clerk are gone and the
        // notes after it remain.
        QTest::newRow("user section replaced")
            << "# Agent Memory\n\n## User\n- Name: Old\n- Role: Clerk\n\n## Notes\n- likes tea\n"
            << "Ada"
            << "Pilot"
            << ""
            << "# Agent Memory\n\n## User\n- Name: Ada\n- Role: Pilot\n\n## Notes\n- likes tea\n";
    }
    void profileFile()
    {
        QFETCH(QString, existing);
        // Built anew for each row, before the file's path is asked for, and alive until the row's
        // last check.
        TestEnvironment env;
        const QString memoryFile = MemoryStore::legacyFilePath();
        if (!existing.isNull())
            writeFile(memoryFile, existing);
        QFETCH(QString, name);
        QFETCH(QString, role);
        QFETCH(QString, context);
        // What the file holds afterwards says what was written.
        static_cast<void>(UserProfileStore::writeLegacyFile({name, role, context}));
        QFETCH(QString, expected);
        // Compared separately because the text check below cannot tell a missing file from an
        // empty one.
        QCOMPARE(QFileInfo::exists(memoryFile), !expected.isNull());
        QCOMPARE(readFile(memoryFile), expected.isNull() ? QString() : expected);
    }
};

QTEST_GUILESS_MAIN(TestUserProfileStore)
#include "tst_UserProfileStore.moc"
