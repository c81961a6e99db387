/*
 * Runs MemoryStore against real files: entries are saved, or files written by hand, into the
 * memory folder, and the results are read back through loadAll, search and the raw text of
 * MEMORY.md. Tests that touch the store first make a local TestEnvironment, which has to exist
 * before any MemoryStore call because it sets up the root the store works under. The small helpers
 * build entries and move bytes to and from disk, so that expected file texts can be spelled out in
 * full. The parsing rows skip the disk and pass text straight to parseEntryFile.
 */
#include "core/StoredValues.h"
#include "persistence/MemoryStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// An entry's file is named after its id without braces, so these three also sort A, B, C as file
// names, which the tie-break in the index test relies on.
const QUuid kIdA(QStringLiteral("11111111-1111-1111-1111-111111111111"));
const QUuid kIdB(QStringLiteral("22222222-2222-2222-2222-222222222222"));
const QUuid kIdC(QStringLiteral("33333333-3333-3333-3333-333333333333"));

// Entry files hold a date and no time of day, so an entry equals its saved and reloaded self only
// if its times are midnight UTC.
QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC);
}

// The creation date is the same for every entry made here, which is why expected texts can say
// "created: 2025-01-02" whatever the update date is.
MemoryEntry entry(const QUuid &id, const QString &title, const QString &content, QDateTime updated,
    MemoryType type = MemoryType::Project)
{
    return MemoryEntry {id, type, title, content, day(2025, 1, 2), updated};
}

// A file that cannot be opened gives a marker text instead of an empty string, so a comparison
// fails visibly and an absent file is not mistaken for an empty one.
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

// Opening does not make the folder, so it must exist already. A failed QVERIFY here records the
// failure but returns only from this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestMemoryStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void saveWritesTheEntryFileAndTheIndex()
    {
        TestEnvironment env;
        const QString folder = env.appSupport() + QStringLiteral("/memory");
        // The folder is absent at first, so the save below has to make it.
        QVERIFY(!QFileInfo::exists(folder));

        QVERIFY(MemoryStore::save(entry(kIdA, "Prefers tabs", "Use tabs.\nAlways.", day(2025, 3, 14))));
        // The content follows one blank line after the closing marker and ends as given, with no
        // newline added.
        QCOMPARE(readFile(folder + "/11111111-1111-1111-1111-111111111111.md"),
            QStringLiteral("---\nid: 11111111-1111-1111-1111-111111111111\ntype: project\ntitle: Prefers tabs\n"
                           "created: 2025-01-02\nupdated: 2025-03-14\n---\n\nUse tabs.\nAlways."));
        QCOMPARE(readFile(folder + "/MEMORY.md"),
            QString::fromUtf8("# Memory Index\n\n- [Prefers tabs](11111111-1111-1111-1111-111111111111.md) "
                              "\u2014 project, 2025-03-14\n"));

        const QList<MemoryEntry> loaded = MemoryStore::loadAll();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first(), entry(kIdA, "Prefers tabs", "Use tabs.\nAlways.", day(2025, 3, 14)));
    }

    // The id decides the file name, so the second save lands on the first one's file. The index
    // line must then carry the new title, type and date as well.
    void savingTheSameIdReplacesTheEntry()
    {
        TestEnvironment env;
        QVERIFY(MemoryStore::save(entry(kIdA, "Old", "old", day(2025, 3, 14))));
        QVERIFY(MemoryStore::save(entry(kIdA, "New", "new", day(2025, 4, 1), MemoryType::Feedback)));
        const QList<MemoryEntry> loaded = MemoryStore::loadAll();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().title, QStringLiteral("New"));
        QVERIFY(readFile(MemoryStore::directory() + "/MEMORY.md")
                    .contains(QString::fromUtf8(
                        "- [New](11111111-1111-1111-1111-111111111111.md) \u2014 feedback, 2025-04-01\n")));
    }

    // With nothing saved, reading gives empty lists, and rebuilding still writes an index, with a
    // placeholder line where the entries would be.
    void emptyStore()
    {
        TestEnvironment env;
        QVERIFY(MemoryStore::loadAll().isEmpty());
        QVERIFY(MemoryStore::search(QStringLiteral("x")).isEmpty());
        QVERIFY(MemoryStore::rebuildIndex());
        QCOMPARE(readFile(MemoryStore::directory() + "/MEMORY.md"),
            QStringLiteral("# Memory Index\n\n*(No memories stored yet.)*\n"));
    }

    // Only well-formed entry files named *.md (not MEMORY.md) are loaded; the rest stay untouched.
    void onlyValidEntryFilesLoad()
    {
        TestEnvironment env;
        QVERIFY(MemoryStore::save(entry(kIdA, "Good", "kept", day(2025, 3, 14))));
        const QString folder = MemoryStore::directory();
        const QByteArray valid = MemoryStore::entryFileText(entry(kIdB, "Other", "x", day(2025, 3, 14))).toUtf8();
        // The text in this file and the next is valid, so only the names keep them out: the suffix
        // is matched by case.
        writeFile(folder + "/upper.MD", valid);
        writeFile(folder + "/note.txt", valid);
        writeFile(folder + "/one-marker.md", "---\nid: 22222222-2222-2222-2222-222222222222\ntitle: x\n");
        // A lone 0xE9 byte is not valid UTF-8, and the file is skipped for that although its id is
        // well formed.
        writeFile(folder + "/latin1.md", "---\nid: 22222222-2222-2222-2222-222222222222\ntitle: caf\xe9\n---\n\nx");
        writeFile(folder + "/no-id.md", "---\ntitle: x\n---\n\nbody");
        // QUuid itself can read an id in braces, but an entry file must have it bare.
        writeFile(folder + "/bad-id.md", "---\nid: {22222222-2222-2222-2222-222222222222}\n---\n\nbody");
        writeFile(folder + "/no-fields.md", "---\njust words\n---\n\nbody");

        const QList<MemoryEntry> loaded = MemoryStore::loadAll();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().title, QStringLiteral("Good"));
        QVERIFY(QFileInfo::exists(folder + "/latin1.md"));
    }

    void parseEntryFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("type");
        // False means the dates were not found in the front matter, and the update time is then
        // expected to be about now.
        QTest::addColumn<bool>("datesRead");
        QTest::addColumn<QString>("content");

        const QString id = QStringLiteral("id: 11111111-1111-1111-1111-111111111111\n");
        const QString dates = QStringLiteral("created: 2025-01-02\nupdated: 2025-03-14\n");
        // With no title line, the title falls back to the file name given to the parser, "ab.md".
        QTest::newRow("no title") << "---\n" + id + "type: user\n" + dates + "---\n\nbody"
                                  << "ab.md" << int(MemoryType::User) << true << "body";
        // Type names match by case, so "Project" is unknown and the entry becomes a User one.
        QTest::newRow("unknown type") << "---\n" + id + "type: Project\ntitle: T\n" + dates + "---\nbody"
                                      << "T" << int(MemoryType::User) << true << "body";
        QTest::newRow("no dates") << "---\n" + id + "type: reflexion\ntitle: T\n---\nbody"
                                  << "T" << int(MemoryType::Reflexion) << false << "body";
        // The front matter ends at the first "---" after the opening one, even inside a line. Here
        // that leaves the title "a", and the rest, date lines included, becomes content, so no
        // dates are read.
        QTest::newRow("title with the marker cuts the front matter")
            << "---\n" + id + "type: project\ntitle: a---b\n" + dates + "---\n\nbody"
            << "a" << int(MemoryType::Project) << false << "b\n" + dates + "---\n\nbody";
        // The second line parses as a field of its own with an unknown key and is ignored; it does
        // not extend the title.
        QTest::newRow("hand-written two-line title")
            << "---\n" + id + "type: project\ntitle: first\nsecond: part\n" + dates + "---\nbody"
            << "first" << int(MemoryType::Project) << true << "body";
        QTest::newRow("content keeps markers, loses outer blank lines")
            << "---\n" + id + "title: T\n" + dates + "---\n\n  \nline\n---\nmore\n\n"
            << "T" << int(MemoryType::User) << true << "line\n---\nmore";
        // The date counts as written, with no shift to UTC: 01:00+02:00 on 14 March is 23:00 UTC
        // on the 13th, yet the 14th is expected.
        QTest::newRow("date with a time of day")
            << "---\n" + id + "title: T\ncreated: 2025-01-02T23:30:00Z\nupdated: 2025-03-14T01:00:00+02:00\n---\nb"
            << "T" << int(MemoryType::User) << true << "b";
    }
    void parseEntryFile()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(int, type);
        QFETCH(bool, datesRead);
        QFETCH(QString, content);

        const std::optional<MemoryEntry> parsed = MemoryStore::parseEntryFile(text, QStringLiteral("ab.md"));
        QVERIFY(parsed);
        QCOMPARE(parsed->id, kIdA);
        QCOMPARE(parsed->title, title);
        QCOMPARE(int(parsed->type), type);
        QCOMPARE(parsed->content, content);
        if (datesRead) {
            QCOMPARE(parsed->createdAt, day(2025, 1, 2));
            QCOMPARE(parsed->updatedAt, day(2025, 3, 14));
        } else {
            QVERIFY(qAbs(parsed->updatedAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        }
    }

    // A title can never add a front-matter line or break the file apart, so it can never take
    // another entry's id and overwrite it.
    void titleCannotCorruptTheFrontMatter()
    {
        TestEnvironment env;
        QVERIFY(MemoryStore::save(entry(kIdB, "Victim", "keep me", day(2025, 3, 14))));
        // The title tries a CRLF, a plain newline and U+2028 as line breaks, and a "---" to end
        // the front matter early.
        const QString hostile = QStringLiteral("Evil\r\nid: 22222222-2222-2222-2222-222222222222\nupdated: 2099-01-01"
                                               "\u2028type: user---\ncreated: x");
        QVERIFY(MemoryStore::save(entry(kIdA, hostile, "mine", day(2025, 3, 15))));

        const QString file = readFile(MemoryStore::directory() + "/11111111-1111-1111-1111-111111111111.md");
        // Eight newlines are two markers, five fields and the blank line; one more would mean the
        // title had added a line.
        QCOMPARE(file.count(u'\n'), 8);
        const QList<MemoryEntry> loaded = MemoryStore::loadAll();
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded[0].id, kIdA);
        // Each line break, CRLF included, becomes one space, and "---" shrinks to "--", so the
        // marker no longer occurs in the title.
        QCOMPARE(loaded[0].title,
            QStringLiteral("Evil id: 22222222-2222-2222-2222-222222222222 updated: 2099-01-01 "
                           "type: user-- created: x"));
        QCOMPARE(loaded[0].updatedAt, day(2025, 3, 15));
        QCOMPARE(loaded[0].content, QStringLiteral("mine"));
        QCOMPARE(loaded[1], entry(kIdB, "Victim", "keep me", day(2025, 3, 14)));
        // One index line per entry.
        QCOMPARE(readFile(MemoryStore::directory() + "/MEMORY.md").count(u'\n'), 4);
    }

    void indexIsNewestFirstThenByFileName()
    {
        TestEnvironment env;
        QVERIFY(MemoryStore::save(entry(kIdC, "C same day", "c", day(2025, 3, 14))));
        QVERIFY(MemoryStore::save(entry(kIdA, "A same day", "a", day(2025, 3, 14))));
        QVERIFY(MemoryStore::save(entry(kIdB, "B later", "b", day(2025, 5, 1))));
        const QStringList lines = readFile(MemoryStore::directory() + "/MEMORY.md").split(u'\n');
        QVERIFY(lines[2].startsWith(QStringLiteral("- [B later]")));
        QVERIFY(lines[3].startsWith(QStringLiteral("- [A same day]")));
        QVERIFY(lines[4].startsWith(QStringLiteral("- [C same day]")));

        QList<MemoryEntry> entries = MemoryStore::loadAll();
        MemoryStore::sortNewestFirst(entries);
        QCOMPARE(entries[0].id, kIdB);
        QCOMPARE(entries[1].id, kIdA);
    }

    void searchIgnoresCaseButNotType()
    {
        TestEnvironment env;
        QVERIFY(MemoryStore::save(entry(kIdA, "Build notes", "run the tests with ctest", day(2025, 3, 14))));
        QVERIFY(MemoryStore::save(entry(kIdB, "Other", "nothing here", day(2025, 3, 14), MemoryType::Reference)));
        QCOMPARE(MemoryStore::search(QStringLiteral("CTEST")).size(), 1);
        QCOMPARE(MemoryStore::search(QStringLiteral("BUILD")).first().id, kIdA);
        // "reference" is the type of the second entry but is in no title or content, so nothing
        // may match.
        QVERIFY(MemoryStore::search(QStringLiteral("reference")).isEmpty());
    }

    void removeReportsAMissingEntryAndStillRewritesTheIndex()
    {
        TestEnvironment env;
        QVERIFY(MemoryStore::save(entry(kIdA, "A", "a", day(2025, 3, 14))));
        const QString index = MemoryStore::directory() + "/MEMORY.md";
        // With the index deleted first, finding it again after the failed remove proves that it
        // was rewritten.
        QFile::remove(index);

        QString error;
        QVERIFY(!MemoryStore::remove(kIdB, &error));
        QCOMPARE(error, QStringLiteral("No memory with ID 22222222-2222-2222-2222-222222222222"));
        QVERIFY(readFile(index).contains(QStringLiteral("- [A]")));
        QCOMPARE(MemoryStore::loadAll().size(), 1);

        QVERIFY(MemoryStore::remove(kIdA, &error));
        QVERIFY(MemoryStore::loadAll().isEmpty());
        QVERIFY(readFile(index).contains(QStringLiteral("*(No memories stored yet.)*")));
    }

    void frontMatterIdWinsOverTheFileName()
    {
        TestEnvironment env;
        // Nothing was saved before this write, so it depends on directory() returning a folder
        // that exists.
        writeFile(MemoryStore::directory() + "/renamed.md",
            MemoryStore::entryFileText(entry(kIdC, "Moved", "m", day(2025, 3, 14))).toUtf8());
        QVERIFY(MemoryStore::rebuildIndex());
        QCOMPARE(MemoryStore::loadAll().first().id, kIdC);
        // The index link is built from the id in the front matter, not from the name "renamed.md".
        QVERIFY(readFile(MemoryStore::directory() + "/MEMORY.md")
                    .contains(QStringLiteral("(33333333-3333-3333-3333-333333333333.md)")));
    }

    void saveReportsAFolderThatCannotBeMade()
    {
        TestEnvironment env;
        QDir().mkpath(env.appSupport());
        // A plain file at the folder's path makes creating the folder fail. The parent is made
        // first because writeFile makes no folders.
        writeFile(env.appSupport() + "/memory", "not a folder");
        QString error;
        QVERIFY(!MemoryStore::save(entry(kIdA, "A", "a", day(2025, 3, 14)), &error));
        QVERIFY2(error.startsWith(QStringLiteral("Could not create the memory folder")), qPrintable(error));
        QVERIFY(MemoryStore::loadAll().isEmpty());
    }

    void typeRawValues()
    {
        QCOMPARE(memoryTypeFromText(QStringLiteral("reflexion")), MemoryType::Reflexion);
        // An unknown name gives no value here; falling back to User is the entry parser's doing.
        QCOMPARE(memoryTypeFromText(QStringLiteral("User")), std::nullopt);
        // Adding a memory type means changing this count too.
        QCOMPARE(allMemoryTypes().size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestMemoryStore)
#include "tst_MemoryStore.moc"
