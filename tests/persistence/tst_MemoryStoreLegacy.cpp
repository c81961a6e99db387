/*
 * Tests what MemoryStore::ensureMemoryFile() does with a legacy memory.md at launch: write a
 * placeholder, split the user's text into separate notes, move the old file to a backup name and
 * keep the index in step. A typical test puts bytes at the legacy path inside a TestEnvironment,
 * calls ensureMemoryFile() once or twice as successive launches would, and compares the files, the
 * loaded notes and the log. The program is also its own helper: started with kChild and a step
 * number, main() runs a migration instead of the tests, so that a test can look at what a killed
 * launch leaves on disk.
 */
#include "core/DiagnosticLogger.h"
#include "persistence/MemoryStore.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

QString legacyPath()
{
    return MemoryStore::legacyFilePath();
}

// A file that cannot be opened gives a marker text instead of empty bytes, so a comparison can
// tell an absent file from an empty one.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing>");
    return file.readAll();
}

// Replaces the whole file, and the QFile destructor closes it before the caller goes on. The
// folder must exist already. QVERIFY leaves only this helper when it fails, which is why the
// helper returns void.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString indexPath()
{
    return MemoryStore::directory() + QStringLiteral("/MEMORY.md");
}

// Each entry as "type|title|day|content", sorted, so the random file order does not matter.
QStringList describedEntries()
{
    QStringList described;
    for (const MemoryEntry &entry : MemoryStore::loadAll()) {
        QString day = entry.createdAt.date().toString(Qt::ISODate);
        // User entries are dated at the moment of migration, so the expected lists hold the word
        // "today" where a fixed date cannot stand. The day is compared in UTC.
        if (entry.createdAt.date() == QDateTime::currentDateTimeUtc().date())
            day = QStringLiteral("today");
        // Expected strings carry no such suffix, so each comparison also checks that an entry's
        // two times are equal.
        if (entry.createdAt != entry.updatedAt)
            day += QStringLiteral(" (updated ") + entry.updatedAt.date().toString(Qt::ISODate) + u')';
        described.append(memoryTypeText(entry.type) + u'|' + entry.title + u'|' + day + u'|' + entry.content);
    }
    described.sort();
    return described;
}

QStringList migrationLogLines()
{
    // Flushed first, so that lines still waiting in the logger are counted too. The limit of 100
    // applies before the filter: it counts lines from every part of the program.
    DiagnosticLogger::flush();
    QStringList lines = DiagnosticLogger::recentLines(100);
    lines.removeIf([](const QString &line) { return !line.contains(QStringLiteral("[MemoryStore]")); });
    return lines;
}

// The child migrates memory.md as a launch does and kills itself before the given step.
constexpr char kChild[] = "--migrate-and-stop";

// Four blocks (two of them alike) and user lines: five entries, so six steps with the move.
const QByteArray kFiveEntries("# Agent Memory\n"
                              "Name: Ada\n"
                              "[Reflexion 2025-03-14]\n"
                              "TASK: Fix the printer\n"
                              "\n"
                              "[Reflexion 2025-03-15]\n"
                              "TASK: Sort mail\n"
                              "\n"
                              "[Reflexion 2025-03-14]\n"
                              "TASK: Fix the printer\n"
                              "\n"
                              "  [Reflexion 2025-04-01]  \n"
                              "TASK: Deploy\n"
                              "Likes tea\n");
// In the sorted order describedEntries() gives. The two equal blocks must stay two entries. "Likes
// tea" follows the last block without an empty line and so belongs to it, while "Name: Ada" stands
// before the first block and becomes the user entry. Blanks before a block's heading are dropped,
// those after it are kept.
const QStringList kFiveDescribed {
    "reflexion|Deploy|2025-04-01|[Reflexion 2025-04-01]  \nTASK: Deploy\nLikes tea",
    "reflexion|Fix the printer|2025-03-14|[Reflexion 2025-03-14]\nTASK: Fix the printer",
    "reflexion|Fix the printer|2025-03-14|[Reflexion 2025-03-14]\nTASK: Fix the printer",
    "reflexion|Sort mail|2025-03-15|[Reflexion 2025-03-15]\nTASK: Sort mail",
    "user|Migrated from legacy memory|today|Name: Ada",
};

} // namespace

// Holds no state of its own: every test makes a local TestEnvironment, so the tests do not depend
// on the order they run in. Qt Test calls a slot ending in _data first and then runs the slot of
// the same name once per row.
class TestLegacyMemory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshInstall()
    {
        TestEnvironment env;
        MemoryStore::ensureMemoryFile();

        const QByteArray placeholder = readBytes(legacyPath());
        // The size is in bytes: the text has 65 characters, and the dash takes three bytes in
        // UTF-8, which makes 67.
        QCOMPARE(placeholder.size(), 67);
        QCOMPARE(
            placeholder, QByteArray("# Agent Memory\n\n*(Empty \xE2\x80\x94 I'll add things here as I learn them.)*"));
        QVERIFY(QFileInfo(MemoryStore::directory()).isDir());
        QCOMPARE(readBytes(indexPath()), QByteArray("# Memory Index\n\n*(No memories stored yet.)*\n"));
        QVERIFY(!QFileInfo::exists(legacyPath() + QStringLiteral(".bak")));

        // A second launch on the placeholder changes nothing.
        MemoryStore::ensureMemoryFile();
        QCOMPARE(readBytes(legacyPath()), placeholder);
        QVERIFY(MemoryStore::loadAll().isEmpty());
        // Writing the placeholder is not a migration, so it must leave no MemoryStore line in the
        // log.
        QVERIFY(migrationLogLines().isEmpty());
    }

    // Each row is a file that exists but gives nothing to migrate. It must stay byte for byte,
    // which also means that an empty file is not replaced by the placeholder.
    void fileWithoutUserContentStays_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("white space only") << QByteArray(" \n\t\n  ");
        QTest::newRow("the placeholder text as written")
            << QByteArray("# Agent Memory\n\n*(Empty \xE2\x80\x94 I'll add things here as I learn them.)*");
        QTest::newRow("only the heading and empty lines") << QByteArray("# Agent Memory\n\n\n");
        // The bytes FF and FE never occur in valid UTF-8. Although "Name:" looks like user text,
        // the file must stay as it is instead of being stored with damaged characters.
        QTest::newRow("not UTF-8") << QByteArray("Name: \xFF\xFE Ada");
    }

    void fileWithoutUserContentStays()
    {
        QFETCH(QByteArray, text);
        TestEnvironment env;
        writeFile(legacyPath(), text);
        MemoryStore::ensureMemoryFile();
        QCOMPARE(readBytes(legacyPath()), text);
        QVERIFY(!QFileInfo::exists(legacyPath() + QStringLiteral(".bak")));
        QVERIFY(MemoryStore::loadAll().isEmpty());
        QVERIFY(migrationLogLines().isEmpty());
    }

    // The column "entries" is the sorted list expected from describedEntries(), and "counts" is
    // the part of the log line that tells how many entries of each type were made.
    void migration_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("counts");

        QTest::newRow("heading and one line")
            << QByteArray("# Agent Memory\n\nName: Ada Lovelace\n")
            << QStringList {"user|Migrated from legacy memory|today|Name: Ada Lovelace"}
            << QStringLiteral("0 reflexion + 1 user");

        // Shows where a block ends and how it is titled. The empty line right after the first
        // heading does not end the block, but the one after LESSON does, so "  Likes tea" joins
        // "Name: Ada" in the one user entry, its indent kept. A new heading ends a block as well.
        // "[Reflexion yesterday]" has no readable date and no body: it is dated today and titled
        // by its heading. "TASK:Deploy" has no space after the colon, so the whole line becomes
        // the title.
        QTest::newRow("blocks and user lines")
            << QByteArray("# Agent Memory\n"
                          "Name: Ada\n"
                          "[Reflexion 2025-03-14]\n"
                          "\n"
                          "TASK: Fix the printer\n"
                          "LESSON: Check the cable\n"
                          "\n"
                          "  Likes tea\n"
                          "[Reflexion yesterday]\n"
                          "[Reflexion 2025-04-01]\n"
                          "TASK:Deploy\n"
                          "  TASK: indented")
            << QStringList {
                   "reflexion|Fix the printer|2025-03-14|[Reflexion 2025-03-14]\n\nTASK: Fix the printer\nLESSON: Check the cable",
                   "reflexion|Reflexion yesterday|today|[Reflexion yesterday]",
                   "reflexion|TASK:Deploy|2025-04-01|[Reflexion 2025-04-01]\nTASK:Deploy\n  TASK: indented",
                   "user|Migrated from legacy memory|today|Name: Ada\n  Likes tea",
               }
            << QStringLiteral("3 reflexion + 1 user");

        // The entries hold plain LF line ends, while migration() still expects the backup to keep
        // the CR LF bytes.
        QTest::newRow("CR LF line ends") << QByteArray(
            "[Reflexion 2025-02-02]\r\nTASK: Sort mail\r\nLESSON: Use filters\r\n\r\nName: Ada\r\n")
                                         << QStringList {"reflexion|Sort mail|2025-02-02|[Reflexion 2025-02-02]\nTASK: "
                                                         "Sort mail\nLESSON: Use filters",
                                                "user|Migrated from legacy memory|today|Name: Ada"}
                                         << QStringLiteral("1 reflexion + 1 user");

        // The title is cut to the first 60 characters of the task, and the content keeps all 100.
        const QByteArray longTask = QByteArray("x").repeated(100);
        QTest::newRow("long task line") << QByteArray("[Reflexion 2025-01-01]\nTASK: " + longTask)
                                        << QStringList {"reflexion|" + QString(60, u'x')
                                               + "|2025-01-01|[Reflexion 2025-01-01]\nTASK: " + QString(100, u'x')}
                                        << QStringLiteral("1 reflexion + 0 user");

        // The editor opens on the placeholder text; what is typed around it is the user's.
        QTest::newRow("line typed under the placeholder line")
            << QByteArray("# Agent Memory\n\n*(Empty \xE2\x80\x94 I'll add things here as I learn them.)*\nName: Ada\n")
            << QStringList {"user|Migrated from legacy memory|today|Name: Ada"}
            << QStringLiteral("0 reflexion + 1 user");
        // The heading and the placeholder line are dropped wherever the user's text stands between
        // or around them.
        QTest::newRow("line above the placeholder line")
            << QByteArray("# Agent Memory\nName: Ada\n*(Empty \xE2\x80\x94 I'll add things here as I learn them.)*")
            << QStringList {"user|Migrated from legacy memory|today|Name: Ada"}
            << QStringLiteral("0 reflexion + 1 user");

        // At most 20 blocks become entries. Of n = 1 to 25, those from 6 on are expected, and the
        // first five remain only in the backup. Here the first five in the file are also the
        // oldest by date, so this row does not tell which of the two decides.
        QByteArray many;
        QStringList lastTwenty;
        for (int n = 1; n <= 25; ++n) {
            const QString day = QDate(2025, 1, n).toString(Qt::ISODate);
            many += QStringLiteral("[Reflexion %1]\nTASK: Task %2\n\n").arg(day).arg(n).toUtf8();
            if (n > 5)
                lastTwenty.append(QStringLiteral("reflexion|Task %2|%1|[Reflexion %1]\nTASK: Task %2").arg(day).arg(n));
        }
        // Sorted as text like describedEntries(), by title before day, so "Task 10" comes before
        // "Task 6".
        lastTwenty.sort();
        QTest::newRow("25 blocks") << many << lastTwenty << QStringLiteral("20 reflexion + 0 user");
    }

    // Runs two launches on one file: the first must migrate it, the second must find nothing left
    // to migrate.
    void migration()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, entries);
        QFETCH(QString, counts);
        TestEnvironment env;
        writeFile(legacyPath(), text);

        MemoryStore::ensureMemoryFile();
        QCOMPARE(describedEntries(), entries);
        // The backup is compared with the original bytes, since it is the one place that still
        // holds what the entries leave out, such as dropped blocks.
        QCOMPARE(readBytes(legacyPath() + QStringLiteral(".bak")), text);
        // The launch that migrates does not write a new placeholder; that is left to the next one,
        // checked below.
        QVERIFY(!QFileInfo::exists(legacyPath()));
        const QStringList log = migrationLogLines();
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().contains(QStringLiteral("[INFO] [MemoryStore] Migrated legacy memory.md \u2192 ") + counts
                     + QStringLiteral(" entries")),
            qPrintable(log.first()));
        // The index must be what indexText() gives for the stored notes, newest first. The lambda
        // is there because sortNewestFirst() sorts a list in place and so needs a named one.
        QCOMPARE(readBytes(indexPath()),
            MemoryStore::indexText([] {
                QList<MemoryEntry> all = MemoryStore::loadAll();
                MemoryStore::sortNewestFirst(all);
                return all;
            }())
                .toUtf8());

        // The next launch writes the placeholder and migrates nothing again.
        MemoryStore::ensureMemoryFile();
        QCOMPARE(describedEntries(), entries);
        QCOMPARE(readBytes(legacyPath()), MemoryStore::legacyPlaceholderText().toUtf8());
        // Still the one line from the first launch: the second added none.
        QCOMPARE(migrationLogLines().size(), 1);
    }

    // An earlier backup is kept: the file moves to the next free name, and still only once.
    void earlierBackupsAreKept()
    {
        TestEnvironment env;
        const QString backup = legacyPath() + QStringLiteral(".bak");
        writeFile(backup, "first backup");
        writeFile(backup + QStringLiteral(".1"), "second backup");
        writeFile(legacyPath(), "Name: Ada");

        MemoryStore::ensureMemoryFile();
        QCOMPARE(readBytes(backup), QByteArray("first backup"));
        QCOMPARE(readBytes(backup + QStringLiteral(".1")), QByteArray("second backup"));
        // The names .bak and .bak.1 are taken, so the first free one is .bak.2.
        QCOMPARE(readBytes(backup + QStringLiteral(".2")), QByteArray("Name: Ada"));
        QCOMPARE(describedEntries(), QStringList {"user|Migrated from legacy memory|today|Name: Ada"});

        MemoryStore::ensureMemoryFile();
        QCOMPARE(MemoryStore::loadAll().size(), 1);
        // A .bak.3 would show that the second launch had moved a file again, though all it found
        // was no memory.md.
        QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".3")));
    }

    // A launch killed before any step of the migration (each save, the move), then the next
    // launch: every entry is there once and memory.md is moved aside, or memory.md is still
    // there to be migrated.
    void aMigrationKilledAtAnyStepLosesAndDoublesNothing_data()
    {
        // Steps count from 1. Steps 1 to 5 are the saves of the five entries and step 6 is the
        // move, so a stop before step 6 leaves all entries saved and memory.md still in place.
        QTest::addColumn<int>("step");
        for (int step = 1; step <= 6; ++step)
            QTest::addRow("killed before step %d", step) << step;
    }
    void aMigrationKilledAtAnyStepLosesAndDoublesNothing()
    {
        QFETCH(int, step);
        TestEnvironment env;
        writeFile(legacyPath(), kFiveEntries);

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this same test program, whose main() sees kChild and migrates. The child has to
        // work on the same memory folder as this process, because the checks below read what it
        // left there.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChild), QString::number(step)});
        QVERIFY(child.waitForFinished(scaledTimeout(60000)));
        // Proves that the child was really stopped at the step: had the migration run to its end,
        // main() would have returned 1, which is a normal exit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Until the move, the file is where it was: nothing is lost whatever was saved.
        QCOMPARE(readBytes(legacyPath()), kFiveEntries);
        // A stop before step n leaves n - 1 saves done: for step 3, two entries.
        QCOMPARE(MemoryStore::loadAll().size(), step - 1);

        // No value means there is nothing to tell the user. This launch goes through the whole
        // file again, and the entries the child had saved must not appear twice.
        QCOMPARE(MemoryStore::ensureMemoryFile(), std::nullopt);
        QCOMPARE(describedEntries(), kFiveDescribed);
        QCOMPARE(readBytes(legacyPath() + QStringLiteral(".bak")), kFiveEntries);
        QVERIFY(!QFileInfo::exists(legacyPath()));
    }

    // Saves refused (a full disk, a file where the memory folder goes): memory.md stays as it
    // was, the user is told what was not moved and why, and once the saves go through, the next
    // launch moves every entry once.
    void refusedSavesLeaveTheFileAndSayWhy_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("a full disk") << true;
        QTest::newRow("a file in the memory folder's place") << false;
    }
    void refusedSavesLeaveTheFileAndSayWhy()
    {
        QFETCH(bool, fullDisk);
        TestEnvironment env;
        writeFile(legacyPath(), kFiveEntries);
        const QString folder = MemoryStore::directory();
        // Filled in for the full disk row only. It is declared out here so that the disk outlives
        // the branch and can be released further down.
        std::unique_ptr<FullDisk> disk;
        if (fullDisk) {
            disk = std::make_unique<FullDisk>(folder, 64);
            // The full disk cannot be set up on every machine. The test is then skipped with the
            // reason, not failed.
            if (!disk->available())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk->skipReason());
            disk->fill();
        } else {
            // A plain file under the folder's name keeps the folder from being created, so no note
            // can be saved.
            QVERIFY(QDir(folder).removeRecursively());
            writeFile(folder, "in the way");
        }

        const std::optional<QString> told = MemoryStore::ensureMemoryFile();
        QVERIFY(told);
        const QString why = fullDisk ? QStringLiteral("No space left on device")
                                     : QStringLiteral("Could not create the memory folder");
        // The message is checked in three parts: how many notes stayed behind, the reason in
        // between, and the promise of another try at the end.
        QVERIFY2(told->startsWith(QStringLiteral("5 of the 5 notes in memory.md could not be moved"))
                && told->contains(why)
                && told->endsWith(
                    QStringLiteral("memory.md was left as it is; Kestrune tries again at its next launch.")),
            qPrintable(*told));
        QCOMPARE(readBytes(legacyPath()), kFiveEntries);
        QVERIFY(!QFileInfo::exists(legacyPath() + QStringLiteral(".bak")));
        QVERIFY(MemoryStore::loadAll().isEmpty());
        // Looks only for the success line, so other lines from MemoryStore about the refused saves
        // would not fail the test.
        QVERIFY(migrationLogLines().filter(QStringLiteral("Migrated legacy")).isEmpty());

        if (fullDisk) {
            disk->release();
        } else {
            QVERIFY(QFile::remove(folder));
        }
        // With the obstacle gone, an ordinary launch must do the whole migration; nothing from the
        // refused one may stand in its way.
        QCOMPARE(MemoryStore::ensureMemoryFile(), std::nullopt);
        QCOMPARE(describedEntries(), kFiveDescribed);
        QCOMPARE(readBytes(legacyPath() + QStringLiteral(".bak")), kFiveEntries);
    }

    // One save of five refused, the others made: memory.md still stays where it is, since the
    // refused note lives only there, and the next launch moves every note once.
    void oneRefusedSaveAmongOthersLeavesTheFile()
    {
        TestEnvironment env;
        // Each note's file is named the same at every run: a first run shows the names.
        writeFile(legacyPath(), kFiveEntries);
        QCOMPARE(MemoryStore::ensureMemoryFile(), std::nullopt);
        const QString folder = MemoryStore::directory();
        // Keeps the names made of 36 hex digits and dashes, the length of a UUID, so MEMORY.md in
        // the same folder is not counted as a note.
        const QStringList names = QDir(folder)
                                      .entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name)
                                      .filter(QRegularExpression(QStringLiteral("^[0-9a-fA-F-]{36}\\.md$")));
        QCOMPARE(names.size(), 5);
        // Goes back to the state before the first run: notes and index are deleted and the backup
        // gets its old name again. QFile::rename() does not overwrite, which works here because
        // the migration has moved memory.md away.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QFile::rename(legacyPath() + QStringLiteral(".bak"), legacyPath()));

        // A folder where the third note's file goes: that save alone is refused.
        QVERIFY(QDir().mkpath(folder + u'/' + names.at(2)));
        // The names are sorted by text, so the blocked note is the third by name and not
        // necessarily the third to be saved. Saves after the refused one must still be made, or
        // fewer than four notes would be found below.
        const std::optional<QString> told = MemoryStore::ensureMemoryFile();
        QVERIFY(told);
        QVERIFY2(
            told->startsWith(QStringLiteral("1 of the 5 notes in memory.md could not be moved")), qPrintable(*told));
        QCOMPARE(readBytes(legacyPath()), kFiveEntries);
        QVERIFY(!QFileInfo::exists(legacyPath() + QStringLiteral(".bak")));
        QCOMPARE(MemoryStore::loadAll().size(), 4);

        QVERIFY(QDir(folder + u'/' + names.at(2)).removeRecursively());
        // The four notes saved before are migrated again too. They get the same file names as
        // before, so the total is five and not nine.
        QCOMPARE(MemoryStore::ensureMemoryFile(), std::nullopt);
        QCOMPARE(describedEntries(), kFiveDescribed);
        QCOMPARE(readBytes(legacyPath() + QStringLiteral(".bak")), kFiveEntries);
    }

    // An entry the user changed since a migration cut short is theirs: the migration run again
    // saves its own beside it.
    void anEntryChangedSinceIsKept()
    {
        TestEnvironment env;
        writeFile(legacyPath(), "Name: Ada");
        QProcess child;
        // One line of user text makes one entry, so step 1 is its save and step 2 the move.
        // Stopping before step 2 leaves the note saved and memory.md still waiting.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChild), QStringLiteral("2")});
        QVERIFY(child.waitForFinished(scaledTimeout(60000)));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QList<MemoryEntry> saved = MemoryStore::loadAll();
        QCOMPARE(saved.size(), 1);
        // Only the content changes. The id stays, so this is still the file that the rerun would
        // otherwise write to.
        saved[0].content = QStringLiteral("Name: Ada Lovelace");
        QVERIFY(MemoryStore::save(saved[0]));

        QCOMPARE(MemoryStore::ensureMemoryFile(), std::nullopt);
        // The parentheses around the list are needed: braces do not keep its commas from splitting
        // the macro's arguments.
        QCOMPARE(describedEntries(),
            (QStringList {"user|Migrated from legacy memory|today|Name: Ada",
                "user|Migrated from legacy memory|today|Name: Ada Lovelace"}));
    }

    // Existing entries and index stay; the index is written only when it is missing.
    void existingIndexIsLeftAlone()
    {
        TestEnvironment env;
        QDir().mkpath(MemoryStore::directory());
        // The text lists no notes and none are stored, so the index does not disagree with the
        // folder and there is no reason to rewrite it.
        writeFile(indexPath(), "hand-written");
        MemoryStore::ensureMemoryFile();
        QCOMPARE(readBytes(indexPath()), QByteArray("hand-written"));
    }

    // A launch after a kill between a note's change and its index's rewrite finds the index
    // out of step with the notes and writes it again; an index that lists exactly the notes,
    // written after them, is left as it is.
    void indexNotMatchingTheNotesIsRebuilt_data()
    {
        // "damage" picks the branch that spoils the index or the notes in the test below, and
        // "rebuilt" tells whether the next launch must notice.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("a note's file removed") << QStringLiteral("remove") << true;
        QTest::newRow("a note written after its index") << QStringLiteral("add") << true;
        QTest::newRow("a note rewritten after its index") << QStringLiteral("rewrite") << true;
        QTest::newRow("a line listed twice") << QStringLiteral("double") << true;
        // A title edited by hand is no mismatch: each note's file is still listed exactly once, so
        // the edit has to survive.
        QTest::newRow("every note listed once") << QStringLiteral("retitle") << false;
    }

    void indexNotMatchingTheNotesIsRebuilt()
    {
        QFETCH(QString, damage);
        QFETCH(bool, rebuilt);
        TestEnvironment env;
        QList<MemoryEntry> entries;
        for (int i = 0; i < 3; ++i) {
            entries.append(MemoryEntry::make(MemoryType::User, QStringLiteral("Note %1").arg(i), QStringLiteral("n")));
            QVERIFY(MemoryStore::save(entries.last()));
        }
        const auto fileOf = [](const MemoryEntry &entry) {
            return MemoryStore::directory() + u'/' + MemoryStore::fileName(entry.id);
        };
        // Taken after three saves, when the index lists all three notes. The branches below change
        // this copy too if they rewrite the index, so it is the text to expect when nothing is
        // rebuilt.
        QByteArray index = readBytes(indexPath());
        if (damage == QStringLiteral("remove")) {
            // Deleted behind the store's back, so the index still lists a note that is gone.
            QVERIFY(QFile::remove(fileOf(entries[1])));
        } else if (damage == QStringLiteral("add") || damage == QStringLiteral("rewrite")) {
            // "add" makes a note with a new id that the index does not list. "rewrite" copies the
            // first note with its id, so the list of files still matches and only the file times
            // can give the change away.
            MemoryEntry changed = damage == QStringLiteral("add")
                ? MemoryEntry::make(MemoryType::Project, QStringLiteral("Added"), QStringLiteral("a"))
                : entries[0];
            changed.title = QStringLiteral("Changed");
            // Written straight to the disk, because MemoryStore::save() would bring the index up
            // to date as well.
            writeFile(fileOf(changed), MemoryStore::entryFileText(changed).toUtf8());
            QFile file(indexPath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Puts the index an hour back, so the note is clearly newer even where file times are
            // coarse. ReadWrite opens the file without emptying it.
            QVERIFY(
                file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
        } else if (damage == QStringLiteral("double")) {
            // Finds the start of the first list line and appends everything from there to the end:
            // a list of A, B, C becomes A, B, C, A, B, C. The index is written after the notes, so
            // its time gives no hint.
            index += index.mid(index.indexOf("\n- ") + 1);
            writeFile(indexPath(), index);
        } else {
            index.replace("Note 1", "Renamed by hand");
            writeFile(indexPath(), index);
        }

        MemoryStore::ensureMemoryFile();
        QList<MemoryEntry> now = MemoryStore::loadAll();
        MemoryStore::sortNewestFirst(now);
        // A rebuilt index must equal the text made from the notes now on disk; otherwise the bytes
        // must be the ones left before the launch.
        QCOMPARE(readBytes(indexPath()), rebuilt ? MemoryStore::indexText(now).toUtf8() : index);
    }
};

// Written out instead of using a Qt Test macro, because the child's arguments must be handled
// before Qt Test would read them as its own.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], kChild) == 0) {
        // Must be set before ensureMemoryFile(), which ends the process when it reaches that step.
        MemoryStore::setStopBeforeStepForTesting(QByteArray(argv[2]).toInt());
        MemoryStore::ensureMemoryFile();
        return 1; // not stopped
    }
    TestLegacyMemory test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_MemoryStoreLegacy.moc"
