/*
 * Drives SkillLoader through real files: a test writes bytes into the skills folder, calls the
 * loader and then compares the skills it returns or the exact bytes left on disk. Each test that
 * touches files creates its own TestEnvironment before anything else, since the helpers ask
 * SkillLoader::directory() for the folder. The helpers read everything afresh on each call, so a
 * result shows what is on disk and not what an earlier call returned. Taken together, the tests
 * fix the file format, the file names, and how built-in skills differ from the user's own when
 * they are switched, deleted, reset or installed again.
 */
#include "agent/SystemPromptBuilder.h"
#include "automation/AutomationWiring.h"
#include "automation/SkillLoader.h"
#include "core/DiagnosticLogger.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace kestrune;

namespace {

QString skillPath(const QString &fileName)
{
    return SkillLoader::directory() + u'/' + fileName;
}

// Creates the folder as well, so a test that calls this needs no mkpath() of its own, and replaces
// a file that is already there. A failed check in here marks the test as failed but returns only
// from this helper.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives empty bytes both for an empty file and for one that cannot be opened, so comparing with
// non-empty bytes also proves that the file is there.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Loads the whole folder again and picks one skill by its id, which is the file name without
// ".md". A file that is missing or was not loaded gives nullopt, so a caller that dereferences the
// result directly must be sure that the file is there.
std::optional<SkillDefinition> loaded(const QString &id)
{
    for (const SkillDefinition &skill : SkillLoader::loadAll()) {
        if (skill.id == id)
            return skill;
    }
    return std::nullopt;
}

int logLinesContaining(const QString &needle)
{
    // Writes out pending log lines first, so that a message logged just before the call is
    // counted.
    DiagnosticLogger::flush();
    int count = 0;
    for (const QString &line : DiagnosticLogger::recentLines(100000))
        count += line.contains(needle) ? 1 : 0;
    return count;
}

const QByteArray kDockerOn = "---\nname: Docker Manager\ndescription: Docker and container management via CLI\n"
                             "enabled: true\nsystem: true\n---\n\nMy own docker notes.";

} // namespace

// Skill files: the front-matter reader and writer, loading, switching, creating and deleting,
// and the built-in catalogue, all on real files in a temporary application folder.
class TstSkillLoader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before readsSkillFiles() and then runs that test once per row. The file
    // is always called skill.md, so "skill" in the name column means that the block gave no name
    // and the file's id was used.
    void readsSkillFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("isSystem");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("otherField"); // "key=value" the parsed block must hold, or empty

        // Also shows that a line of blanks counts as empty and that the line breaks around the
        // body are taken off.
        QTest::newRow("blank lines before the block")
            << QByteArray("\n\n  \n---\nname: Alpha\n---\n\nDo it.\n") << "Alpha"
            << "" << true << false << "Do it."
            << "";
        // "time: 10:30" is cut at its first colon only, giving the key time and the value 10:30.
        // Quotation marks are part of the value; this is not full YAML.
        QTest::newRow("split at the first colon, quotes stay")
            << QByteArray("---\ntime: 10:30\ndescription: \"quoted\"\n---\nBody") << "skill"
            << "\"quoted\"" << true << false << "Body"
            << "time=10:30";
        // "Name" does not set the skill's name, but it remains in the parsed block as a field of
        // its own.
        QTest::newRow("field names are case-sensitive") << QByteArray("---\nName: Other\n---\nBody") << "skill"
                                                        << "" << true << false << "Body"
                                                        << "Name=Other";
        QTest::newRow("enabled FALSE switches off") << QByteArray("---\nenabled: FALSE\n---\nB") << "skill"
                                                    << "" << false << false << "B"
                                                    << "";
        // Only the word false, in any case, switches a skill off. Other values such as no or 0
        // leave it on, as does a missing field.
        QTest::newRow("enabled no stays on") << QByteArray("---\nenabled: no\n---\nB") << "skill"
                                             << "" << true << false << "B"
                                             << "";
        QTest::newRow("enabled 0 stays on") << QByteArray("---\nenabled: 0\n---\nB") << "skill"
                                            << "" << true << false << "B"
                                            << "";
        QTest::newRow("system True marks built in") << QByteArray("---\nsystem: True\n---\nB") << "skill"
                                                    << "" << true << true << "B"
                                                    << "";
        // Blanks around the key and the value are cut off, so both lines set the same field and B
        // replaces A.
        QTest::newRow("a later line wins") << QByteArray("---\nname: A\n  name :  B  \n---\nB") << "B"
                                           << "" << true << false << "B"
                                           << "";
        QTest::newRow("no block: whole text is the body") << QByteArray("Just text: with a colon\nmore") << "skill"
                                                          << "" << true << false << "Just text: with a colon\nmore"
                                                          << "";
        // Without a closing "---" nothing is taken as a field, and the opening line stays in the
        // body, so no text is lost.
        QTest::newRow("an unclosed block is body, not fields") << QByteArray("---\nname: Lost\nstill body") << "skill"
                                                               << "" << true << false << "---\nname: Lost\nstill body"
                                                               << "";
        QTest::newRow("CR LF line breaks")
            << QByteArray("---\r\nname: Crlf\r\nenabled: false\r\n---\r\n\r\nBody") << "Crlf"
            << "" << false << false << "Body"
            << "";
        // A line that begins with a colon gives a field whose key is empty, hence "=nameless" in
        // the last column.
        QTest::newRow("empty field name and a line without colon")
            << QByteArray("---\n: nameless\njunk line\n---\nB") << "skill"
            << "" << true << false << "B"
            << "=nameless";
    }

    void readsSkillFiles()
    {
        QFETCH(QByteArray, text);
        test::TestEnvironment env;
        writeBytes(skillPath(QStringLiteral("skill.md")), text);

        const std::optional<SkillDefinition> skill = loaded(QStringLiteral("skill"));
        QVERIFY(skill);
        // QTEST compares with the column of the given name in the current row.
        QTEST(skill->name, "name");
        QTEST(skill->description, "description");
        QTEST(skill->enabled, "enabled");
        QTEST(skill->isSystem, "isSystem");
        QTEST(skill->body, "body");
        QCOMPARE(skill->filePath, skillPath(QStringLiteral("skill.md")));
        QFETCH(QString, otherField);
        if (!otherField.isEmpty()) {
            // Cut at the first =, so "time=10:30" asks for the field time and expects 10:30. The
            // default "<absent>" tells a missing field from an empty one.
            const qsizetype eq = otherField.indexOf(u'=');
            const auto fields = SkillLoader::parseFrontMatter(QString::fromUtf8(text)).fields;
            QCOMPARE(fields.value(otherField.left(eq), QStringLiteral("<absent>")), otherField.mid(eq + 1));
        }
    }

    void listsOnlyReadableMdFilesInCodePointOrder()
    {
        test::TestEnvironment env;
        QCOMPARE(SkillLoader::loadAll().size(), 0); // no folder yet
        // B.md and b.md are two files only on a case-sensitive file system. By code point B (66)
        // comes before a (97) and b (98), where an alphabetical order would begin with a.
        writeBytes(skillPath(QStringLiteral("b.md")), "b");
        writeBytes(skillPath(QStringLiteral("B.md")), "B");
        writeBytes(skillPath(QStringLiteral("a.md")), "a");
        // The ending is matched with its case, so upper.MD is no skill file at all, just like
        // notes.txt. Neither is reported as unloaded; only entries ending in ".md" are.
        writeBytes(skillPath(QStringLiteral("upper.MD")), "not a skill");
        writeBytes(skillPath(QStringLiteral("notes.txt")), "not a skill");
        // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a sequence of three bytes,
        // and as nothing follows it, the file is not valid text.
        writeBytes(skillPath(QStringLiteral("latin1.md")), "caf\xe9");
        QDir().mkpath(skillPath(QStringLiteral("folder.md")));
        // A FIFO with no writer would block a plain open for ever.
        QCOMPARE(::mkfifo(QFile::encodeName(skillPath(QStringLiteral("pipe.md"))).constData(), 0600), 0);

        QStringList ids;
        QList<SkillLoader::Unloaded> unloaded;
        for (const SkillDefinition &skill : SkillLoader::loadAll(&unloaded))
            ids.append(skill.id);
        QCOMPARE(ids, (QStringList {"B", "a", "b"}));
        // What is left out is named with why, and logged once however often the skills are read.
        const QList<SkillLoader::Unloaded> expected {{QStringLiteral("folder.md"), QStringLiteral("not a regular file")},
            {QStringLiteral("latin1.md"), QStringLiteral("the file is not valid UTF-8 text")},
            {QStringLiteral("pipe.md"), QStringLiteral("not a regular file")}};
        QCOMPARE(unloaded, expected);
        // Reads the folder once more before the log is checked, so a message written on every read
        // would show up twice below.
        QCOMPARE(SkillLoader::loadAll().size(), 3);
        DiagnosticLogger::flush();
        const QString told = QStringLiteral("Skill file %1 was not loaded: the file is not valid UTF-8 text")
                                 .arg(skillPath(QStringLiteral("latin1.md")));
        QCOMPARE(DiagnosticLogger::recentLines(50).filter(told).size(), 1);
    }

    void rewritesAreByteStable_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("rewritten");

        QTest::newRow("writer form, unchanged value")
            << QByteArray("---\nname: Git\ndescription: d\nenabled: true\nsystem: true\n---\n\nBody\n\nmore") << true
            << QByteArray("---\nname: Git\ndescription: d\nenabled: true\nsystem: true\n---\n\nBody\n\nmore");
        // Of the known fields only those present are written, so no description appears. The rest
        // follow as Alpha (65), beta (98), zeta (122). "enabled: yes" becomes false because the
        // row switches the skill off, and a blank line is put before the body.
        QTest::newRow("known fields first, the others in code-point order")
            << QByteArray("---\nzeta: 1\nsystem: false\nAlpha: 2\nenabled: yes\nbeta: 3\nname: N\n---\nBody") << false
            << QByteArray("---\nname: N\nenabled: false\nsystem: false\nAlpha: 2\nbeta: 3\nzeta: 1\n---\n\nBody");
        // The block gets no name, as the one shown comes from the file's id and was never in the
        // file.
        QTest::newRow("no block gets one holding only enabled") << QByteArray(
            "Plain text\nsecond line") << true << QByteArray("---\nenabled: true\n---\n\nPlain text\nsecond line");
    }

    void rewritesAreByteStable()
    {
        QFETCH(QByteArray, original);
        QFETCH(bool, enabled);
        test::TestEnvironment env;
        const QString path = skillPath(QStringLiteral("skill.md"));
        writeBytes(path, original);

        // The first round may bring the file into the writer's form; the next two must leave it as
        // it is. A writer that added a blank line or moved a field on each pass would fail in the
        // second round. The skill is loaded again each time, as a real change would do.
        for (int round = 0; round < 3; ++round) {
            SkillLoader::setEnabled(enabled, *loaded(QStringLiteral("skill")));
            QTEST(readBytes(path), "rewritten");
        }
    }

    void writtenValuesStayOnTheirLine()
    {
        test::TestEnvironment env;
        QDir().mkpath(SkillLoader::directory());
        // Had the line breaks been written as they are, "system: true" would have become a field
        // and made the user's skill a built-in one, which deleteSkill() does not remove. Each
        // break becomes one space, and the pair \r\n counts as one break. The empty body is
        // replaced by a standard sentence.
        QVERIFY(SkillLoader::createSkill(
            QStringLiteral("Sneaky"), QStringLiteral("harmless\nsystem: true\r\nenabled: false"), QString()));
        const std::optional<SkillDefinition> skill = loaded(QStringLiteral("sneaky"));
        QVERIFY(skill);
        QVERIFY(!skill->isSystem);
        QVERIFY(skill->enabled);
        QCOMPARE(skill->description, QStringLiteral("harmless system: true enabled: false"));
        QCOMPARE(skill->body, QStringLiteral("Describe how the agent should behave when using this skill."));
        // A user's skill gets no system line at all.
        QCOMPARE(readBytes(skill->filePath),
            QByteArray("---\nname: Sneaky\ndescription: harmless system: true enabled: false\nenabled: true\n---\n\n"
                       "Describe how the agent should behave when using this skill."));
    }

    void fileNamesFromSkillNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        // Letters become lower case and each blank, tab or line break becomes a hyphen; signs are
        // dropped.
        QTest::newRow("words") << "My Skill"
                               << "my-skill.md";
        // Neither trimmed nor merged: two blanks, two blanks and one blank give two, two and one
        // hyphens.
        QTest::newRow("every blank is a hyphen") << "  Git  Tips "
                                                 << "--git--tips-.md";
        QTest::newRow("signs dropped") << "Q&A Notes"
                                       << "qa-notes.md";
        // Nothing is left of the name, so only the ending remains.
        QTest::newRow("only signs") << "&/.!"
                                    << ".md";
        // With dots and slashes gone, the name cannot lead out of the skills folder.
        QTest::newRow("no path can be formed") << "../../etc/passwd"
                                               << "etcpasswd.md";
        // Accented letters count as letters and stay; the underscore and the dot go, so v2.1
        // becomes v21.
        QTest::newRow("accents, digits, underscore and dot")
            << QStringLiteral("Café_Notes v2.1") << QStringLiteral("cafénotes-v21.md");
        QTest::newRow("tab and line break") << "a\tb\nc"
                                            << "a-b-c.md";
    }

    void fileNamesFromSkillNames()
    {
        QFETCH(QString, name);
        QTEST(SkillLoader::fileNameFor(name), "fileName");
    }

    void createsAndDeletesUserSkills()
    {
        test::TestEnvironment env;
        // createSkill() does not create the skills folder. Without it the call returns false and
        // logs the path with a reason, which is why the needle below ends in a colon and a blank.
        QVERIFY(!SkillLoader::createSkill(QStringLiteral("No Folder"), QString(), QString()));
        QCOMPARE(logLinesContaining(QStringLiteral("[SkillLoader] Failed to write skill file at ")
                     + skillPath(QStringLiteral("no-folder.md")) + QStringLiteral(": ")),
            1);

        QDir().mkpath(SkillLoader::directory());
        QVERIFY(SkillLoader::createSkill(QStringLiteral("My Skill"), QStringLiteral("Helps"), QStringLiteral("Do X.")));
        const QByteArray first = readBytes(skillPath(QStringLiteral("my-skill.md")));
        // "MY SKILL" leads to the same my-skill.md, so the call is refused, and the comparison
        // below shows that the first skill was not overwritten.
        QVERIFY(!SkillLoader::createSkill(QStringLiteral("MY SKILL"), QStringLiteral("Other"), QStringLiteral("Y")));
        QCOMPARE(readBytes(skillPath(QStringLiteral("my-skill.md"))), first);

        // deleteSkill() goes by the system field in the file: this skill is not in the catalogue
        // and still must survive.
        writeBytes(skillPath(QStringLiteral("builtin.md")), "---\nsystem: true\n---\nB");
        SkillLoader::deleteSkill(*loaded(QStringLiteral("builtin")));
        SkillLoader::deleteSkill(*loaded(QStringLiteral("my-skill")));
        QVERIFY(QFile::exists(skillPath(QStringLiteral("builtin.md"))));
        QVERIFY(!QFile::exists(skillPath(QStringLiteral("my-skill.md"))));
    }

    void installsTheCatalogue()
    {
        test::TestEnvironment env;
        SkillLoader::installBuiltInSkills();

        const QList<SkillDefinition> skills = SkillLoader::loadAll();
        QCOMPARE(skills.size(), 20);
        QStringList on;
        for (const SkillDefinition &skill : skills) {
            QVERIFY2(skill.isSystem, qPrintable(skill.id));
            QVERIFY(!skill.body.isEmpty());
            if (skill.enabled)
                on.append(skill.name);
        }
        // The order is that of the file names, not of the catalogue: code-review, deep-research,
        // desktop-automation and so on.
        QCOMPARE(on,
            (QStringList {"Code Review", "Deep Research", "Desktop Automation", "Git Workflow", "Shell Power User",
                "Writing Assistant"}));
        // Installing copies the shipped text byte for byte, so a file the user has not touched can
        // be compared with it directly.
        for (const SkillLoader::BuiltInSkill &builtIn : SkillLoader::builtInSkills())
            QCOMPARE(readBytes(skillPath(builtIn.fileName)), builtIn.text.toUtf8());
        // The name leads to git-workflow.md, which is already there, so a user's skill cannot take
        // the place of a built-in one.
        QVERIFY(!SkillLoader::createSkill(QStringLiteral("Git Workflow"), QString(), QString()));
    }

    void relaunchKeepsTheUsersChangesAndRepairsBuiltIns()
    {
        test::TestEnvironment env;
        // This call stands for the first launch and the second one below for the next. In between,
        // five skills are changed in the ways a user might: one switched on, two rewritten, one
        // removed and one renamed.
        SkillLoader::installBuiltInSkills();
        SkillLoader::setEnabled(true, *loaded(QStringLiteral("docker-manager")));
        const QByteArray dockerOn = readBytes(skillPath(QStringLiteral("docker-manager.md")));
        // The file says it is not built in. The second install sets system back to true by its
        // file name and keeps the user's body and the unknown field zz, now written in the usual
        // order.
        writeBytes(skillPath(QStringLiteral("code-review.md")),
            "---\nzz: kept\nsystem: false\nname: Code Review\n---\n\nMy review rules.");
        // Here the system line is missing altogether and has to be added; the user's body stays.
        writeBytes(skillPath(QStringLiteral("github-cli.md")), "---\nname: GitHub CLI\n---\n\nMine.");
        QVERIFY(QFile::remove(skillPath(QStringLiteral("web-scraping.md"))));
        // After this, python-developer.md is missing and gets installed again, while py.md matches
        // no shipped name.
        QVERIFY(QFile::rename(skillPath(QStringLiteral("python-developer.md")), skillPath(QStringLiteral("py.md"))));

        SkillLoader::installBuiltInSkills();

        QCOMPARE(readBytes(skillPath(QStringLiteral("docker-manager.md"))), dockerOn);
        QCOMPARE(readBytes(skillPath(QStringLiteral("code-review.md"))),
            QByteArray("---\nname: Code Review\nsystem: true\nzz: kept\n---\n\nMy review rules."));
        QCOMPARE(readBytes(skillPath(QStringLiteral("github-cli.md"))),
            QByteArray("---\nname: GitHub CLI\nsystem: true\n---\n\nMine."));
        // Looks up the shipped bytes by file name; an unknown name gives empty bytes.
        const auto shipped = [](const QString &fileName) {
            for (const SkillLoader::BuiltInSkill &builtIn : SkillLoader::builtInSkills()) {
                if (builtIn.fileName == fileName)
                    return builtIn.text.toUtf8();
            }
            return QByteArray();
        };
        QCOMPARE(readBytes(skillPath(QStringLiteral("web-scraping.md"))), shipped(QStringLiteral("web-scraping.md")));
        // A renamed built-in is read under its new name, stays built in, and the shipped one returns.
        const std::optional<SkillDefinition> renamed = loaded(QStringLiteral("py"));
        // Tests the optional first, as reading isSystem from an empty one is undefined.
        QVERIFY(renamed && renamed->isSystem);
        SkillLoader::deleteSkill(*renamed);
        QVERIFY(QFile::exists(renamed->filePath));
        // A reset looks for the shipped text under the skill's own file name. There is none for
        // py.md, so the edited text must stay as it is.
        writeBytes(renamed->filePath, "---\nsystem: true\n---\n\nedited");
        SkillLoader::resetToDefault(*loaded(QStringLiteral("py")));
        QCOMPARE(readBytes(renamed->filePath), QByteArray("---\nsystem: true\n---\n\nedited"));
        QCOMPARE(readBytes(skillPath(QStringLiteral("python-developer.md"))),
            shipped(QStringLiteral("python-developer.md")));
    }

    void resetRestoresOnlyBuiltIns()
    {
        test::TestEnvironment env;
        SkillLoader::installBuiltInSkills();
        const QString git = skillPath(QStringLiteral("git-workflow.md"));
        // Taken before any change, so that the reset can be compared with what was installed.
        const QByteArray shipped = readBytes(git);
        // Changes the file in two ways, the switch and the body, as the reset has to undo both:
        // git-workflow is shipped switched on.
        SkillLoader::setEnabled(false, *loaded(QStringLiteral("git-workflow")));
        writeBytes(git, readBytes(git).replace("When working", "Whenever I work"));
        QVERIFY(!loaded(QStringLiteral("git-workflow"))->enabled);

        SkillLoader::resetToDefault(*loaded(QStringLiteral("git-workflow")));
        QCOMPARE(readBytes(git), shipped);
        QVERIFY(loaded(QStringLiteral("git-workflow"))->enabled);

        // A user's skill has no shipped text to go back to, so a reset must leave its bytes alone.
        QVERIFY(SkillLoader::createSkill(QStringLiteral("Mine"), QString(), QStringLiteral("my body")));
        const QByteArray mine = readBytes(skillPath(QStringLiteral("mine.md")));
        SkillLoader::resetToDefault(*loaded(QStringLiteral("mine")));
        QCOMPARE(readBytes(skillPath(QStringLiteral("mine.md"))), mine);
    }

    void promptTakesDesktopAutomationAndNoSkillThatIsOff()
    {
        test::TestEnvironment env;
        // Connects the skills to the prompt builder; this comes before buildSystemPrompt() so that
        // the prompt can draw on the folder installed here.
        wireAutomationIntoAgent();
        SkillLoader::installBuiltInSkills();

        const QString prompt = buildSystemPrompt(std::nullopt, QStringLiteral("open my downloads folder"));
        QVERIFY(prompt.contains(QStringLiteral("## Desktop Automation\n\nAlways attempt automation with tools.")));
        for (const SkillDefinition &skill : SkillLoader::loadAll()) {
            // Looks for the name as a heading with a line break behind it, so a mere mention of a
            // switched-off skill in other text does not fail the test.
            if (!skill.enabled)
                QVERIFY2(!prompt.contains(QStringLiteral("## ") + skill.name + u'\n'), qPrintable(skill.name));
        }
        // Takes the prompt sources out again, so that what was wired up here does not stay in
        // force after the test.
        installPromptSources(nullptr);
    }
};

QTEST_GUILESS_MAIN(TstSkillLoader)
#include "tst_SkillLoader.moc"
