/*
 * Drives SkillsSettingsViewModel against real skill files and checks that its lists, row errors
 * and new-skill sheet stay in step with the disk. The tests put files in the loader's directory,
 * call appear() to load them, act through the view model, then compare its lists with the bytes on
 * disk. An id is the file name without ".md", so "my-skill" stands for my-skill.md. The
 * TestEnvironment comes first in each test, before the loader is asked for its directory.
 */
#include "automation/SkillLoader.h"
#include "core/DiagnosticLogger.h"
#include "settings/SkillsSettingsViewModel.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

QString skillPath(const QString &fileName)
{
    return QDir(SkillLoader::directory()).filePath(fileName);
}

// Makes the parent folders first, so a test can write a skill before the skills directory exists.
// A failed open is recorded as a test failure, but QVERIFY returns from this helper alone.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A missing file and an empty one both give an empty array, so comparing two reads shows that
// nothing changed only where the file is known to have content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hands back a copy, so a result kept from before a change still holds the old values to compare
// with. The tests that dereference it directly rely on the id being listed.
std::optional<SkillDefinition> byId(const SkillsSettingsViewModel &vm, const QString &id)
{
    for (const SkillDefinition &skill : vm.skills()) {
        if (skill.id == id)
            return skill;
    }
    return std::nullopt;
}

int logLinesContaining(const QString &needle)
{
    // The flush comes before the read, so that a message logged just before this call can be
    // counted.
    DiagnosticLogger::flush();
    int count = 0;
    for (const QString &line : DiagnosticLogger::recentLines(100000))
        count += line.contains(needle) ? 1 : 0;
    return count;
}

} // namespace

class TestSkillsSettingsViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstLaunchListsTheBuiltIns()
    {
        TestEnvironment env;
        SkillLoader::installBuiltInSkills();
        SkillsSettingsViewModel vm;
        // Constructing the view model reads nothing into the lists; appear() does that, which is
        // why the tests call it before looking up an id.
        QVERIFY(vm.skills().isEmpty()); // nothing until shown
        vm.appear();
        const QList<SkillDefinition> builtIns = vm.builtInSkills();
        QCOMPARE(builtIns.size(), 20);
        QVERIFY(vm.userSkills().isEmpty());
        QStringList ids;
        int enabled = 0;
        for (const SkillDefinition &skill : builtIns) {
            ids.append(skill.id);
            enabled += skill.enabled ? 1 : 0;
        }
        QCOMPARE(enabled, 6);
        QStringList sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(ids, sorted);
        // Pins plain code-unit order: '-' sorts before 'h', so git-workflow precedes github-cli. A
        // locale-aware sort that skips the hyphen would compare 'w' with 'h' and swap them.
        QVERIFY(ids.indexOf(QStringLiteral("git-workflow")) < ids.indexOf(QStringLiteral("github-cli")));
        QCOMPARE(vm.builtInSkillRows().size(), 20);
    }

    void aUserFileMarkedSystemIsBuiltIn()
    {
        TestEnvironment env;
        // The upper-case TRUE is deliberate: the flag has to be read without regard to case for
        // the skill to land among the built-ins.
        const QByteArray text = "---\nname: My Tool\ndescription: Mine\nenabled: true\nsystem: TRUE\n---\n\nDo it.\n";
        writeFile(skillPath(QStringLiteral("my-tool.md")), text);
        SkillsSettingsViewModel vm;
        vm.appear();
        QCOMPARE(vm.builtInSkills().size(), 1);
        QVERIFY(vm.userSkills().isEmpty());
        // No built-in was installed in this test, so there is no default for "my-tool" to go back
        // to. Reset must leave the file byte for byte as it was, and the delete below must leave
        // it on disk.
        vm.resetToDefault(QStringLiteral("my-tool"));
        QCOMPARE(readFile(skillPath(QStringLiteral("my-tool.md"))), text);
        vm.deleteSkill(QStringLiteral("my-tool"));
        QVERIFY(QFileInfo::exists(skillPath(QStringLiteral("my-tool.md"))));
    }

    void switchOnThenResetRestoresOff()
    {
        TestEnvironment env;
        SkillLoader::installBuiltInSkills();
        SkillsSettingsViewModel vm;
        vm.appear();
        const QString id = QStringLiteral("calendar-assistant");
        // Guards the premise: the skill is installed switched off, so a reset that did nothing
        // would leave it on and fail the last check.
        QVERIFY(!byId(vm, id)->enabled);
        vm.setEnabled(id, true);
        QVERIFY(byId(vm, id)->enabled);
        QVERIFY(vm.rowError(id).isEmpty());
        vm.resetToDefault(id);
        QVERIFY(!byId(vm, id)->enabled);
    }

    void duplicateAndItsTakenName()
    {
        TestEnvironment env;
        QDir().mkpath(SkillLoader::directory());
        QVERIFY(
            SkillLoader::createSkill(QStringLiteral("My Skill"), QStringLiteral("Handy"), QStringLiteral("Steps.")));
        SkillsSettingsViewModel vm;
        vm.appear();
        vm.duplicate(QStringLiteral("my-skill"));
        const std::optional<SkillDefinition> copy = byId(vm, QStringLiteral("my-skill-copy"));
        QVERIFY(copy);
        QCOMPARE(copy->name, QStringLiteral("My Skill (Copy)"));
        QCOMPARE(copy->description, QStringLiteral("Handy"));
        QCOMPARE(copy->body.trimmed(), QStringLiteral("Steps."));
        QVERIFY(copy->enabled);
        QVERIFY(!copy->isSystem);
        // Kept so that the second duplicate can be shown to leave the first copy's file alone, not
        // merely to report an error.
        const QByteArray copyText = readFile(copy->filePath);

        vm.duplicate(QStringLiteral("my-skill"));
        QCOMPARE(vm.userSkills().size(), 2);
        QCOMPARE(readFile(copy->filePath), copyText);
        // The message belongs to the row that was duplicated, my-skill, although the file in the
        // way is my-skill-copy.md.
        QCOMPARE(vm.rowError(QStringLiteral("my-skill")),
            QStringLiteral("A skill file named my-skill-copy.md already exists."));
        // "my-skill-copy.md" sorts before "my-skill.md".
        QCOMPARE(vm.userSkillRows().at(1).toMap().value(QStringLiteral("rowError")).toString(),
            vm.rowError(QStringLiteral("my-skill")));

        // The copy's own copy succeeds, and a success clears that row's message.
        vm.duplicate(QStringLiteral("my-skill-copy"));
        QVERIFY(byId(vm, QStringLiteral("my-skill-copy-copy")));
        // Frees the name my-skill-copy.md, so the next duplicate of my-skill can succeed and drop
        // the error left by the second attempt.
        vm.deleteSkill(QStringLiteral("my-skill-copy"));
        vm.duplicate(QStringLiteral("my-skill"));
        QVERIFY(vm.rowError(QStringLiteral("my-skill")).isEmpty());
    }

    void theSheetCreatesAndEveryCloseReloads()
    {
        TestEnvironment env;
        SkillLoader::installBuiltInSkills();
        SkillsSettingsViewModel vm;
        vm.appear();
        NewItemSheetViewModel *sheet = vm.sheet();
        vm.setShowNewSkillSheet(true);
        QVERIFY(sheet->existingNames().contains(QStringLiteral("Code Review")));
        // Pins the placeholder by its length, so an edit that changes its number of characters has
        // to change this number too.
        QCOMPARE(sheet->bodyPlaceholder().size(), 141);

        sheet->setName(QStringLiteral("code review"));
        QVERIFY(sheet->isDuplicateName());
        // The names differ, yet both lead to code-review.md. The name check lets "Code Review!"
        // through, and the separate file-name check has to stop it.
        sheet->setName(QStringLiteral("Code Review!"));
        QVERIFY(!sheet->isDuplicateName());
        QCOMPARE(sheet->nameProblem(), QStringLiteral("A skill file named code-review.md already exists."));
        QVERIFY(!sheet->canCreate());
        const QByteArray builtIn = readFile(skillPath(QStringLiteral("code-review.md")));
        // create() must refuse by itself, even when called past a false canCreate(): the built-in
        // file keeps its bytes and the sheet stays up.
        QVERIFY(!sheet->create());
        QCOMPARE(readFile(skillPath(QStringLiteral("code-review.md"))), builtIn);
        QVERIFY(vm.showNewSkillSheet());

        sheet->setName(QStringLiteral("Release Notes"));
        QVERIFY(sheet->create());
        QVERIFY(!vm.showNewSkillSheet());
        // No reload is called here; the new skill is listed because a successful create closes the
        // sheet, and closing reloads.
        QCOMPARE(vm.userSkills().size(), 1);
        QCOMPARE(vm.userSkills().first().name, QStringLiteral("Release Notes"));

        // Presented again it starts empty; Cancel adds nothing but reloads what changed on disk.
        vm.setShowNewSkillSheet(true);
        QVERIFY(sheet->name().isEmpty());
        // Goes straight to the loader, behind the view model's back, so the count can reach 2 only
        // if closing the sheet reads the directory again.
        QVERIFY(SkillLoader::createSkill(QStringLiteral("Made Elsewhere"), QString(), QString()));
        vm.setShowNewSkillSheet(false);
        QCOMPARE(vm.userSkills().size(), 2);
    }

    void deletingTheOnlyUserSkillEmptiesTheSection()
    {
        TestEnvironment env;
        QDir().mkpath(SkillLoader::directory());
        QVERIFY(SkillLoader::createSkill(QStringLiteral("Release Notes"), QString(), QString()));
        SkillsSettingsViewModel vm;
        vm.appear();
        QCOMPARE(vm.userSkills().size(), 1);
        QStringList opened;
        // Replaces the opener with one that records the path, so edit() can be checked without
        // starting an editor.
        vm.setFileOpener([&](const QString &path) { opened.append(path); });
        vm.edit(QStringLiteral("release-notes"));
        QCOMPARE(opened, QStringList {skillPath(QStringLiteral("release-notes.md"))});
        vm.deleteSkill(QStringLiteral("release-notes"));
        QVERIFY(vm.userSkills().isEmpty());
        QVERIFY(vm.userSkillRows().isEmpty());
    }

    // A file the loader cannot write: the switch goes back and its row says so until a success.
    void aSwitchThatDidNotTake()
    {
        TestEnvironment env;
        QDir().mkpath(SkillLoader::directory());
        // A link into /proc reads fine and cannot be written, not even by root.
        const QString path = skillPath(QStringLiteral("locked.md"));
        QVERIFY(QFile::link(QStringLiteral("/proc/version"), path));
        SkillsSettingsViewModel vm;
        vm.appear();
        const std::optional<SkillDefinition> before = byId(vm, QStringLiteral("locked"));
        QVERIFY(before);
        // Asks for the opposite of whatever was loaded, so the test does not depend on how the
        // loader reads a file with no skill header.
        vm.setEnabled(QStringLiteral("locked"), !before->enabled);
        QCOMPARE(byId(vm, QStringLiteral("locked"))->enabled, before->enabled);
        QCOMPARE(vm.rowError(QStringLiteral("locked")), QLatin1String(SkillsSettingsViewModel::toggleFailed));
        QCOMPARE(logLinesContaining(QStringLiteral("Failed to write skill file at ") + path), 1);

        // The link has to go first; writing through it would open /proc/version again and fail.
        QVERIFY(QFile::remove(path));
        writeFile(path, "---\nname: Locked\nenabled: true\n---\n\nBody\n");
        vm.reloadSkills();
        vm.setEnabled(QStringLiteral("locked"), false);
        QVERIFY(!byId(vm, QStringLiteral("locked"))->enabled);
        QVERIFY(vm.rowError(QStringLiteral("locked")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSkillsSettingsViewModel)
#include "tst_SkillsSettingsViewModel.moc"
