/*
 * Checks how lesson lines are pulled out of text and gathered into a prompt section. The first
 * test works on plain strings; the others fill a fresh environment with stored reflexions or a
 * legacy file and then ask for the lessons. Together they fix the order (newest entry first, last
 * line first), the removal of duplicates and the point at which the legacy file is used.
 */
#include "automation/Lessons.h"
#include "core/AppConstants.h"
#include "persistence/MemoryStore.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTest>

using namespace kestrune;

namespace {

// Gives both dates the same day of March 2025, and a new id on each call so that entries do not
// replace one another.
void saveReflexion(int day, const QString &content, MemoryType type = MemoryType::Reflexion)
{
    const QDateTime when(QDate(2025, 3, day), QTime(0, 0), Qt::UTC);
    QVERIFY(MemoryStore::save(MemoryEntry {QUuid::createUuid(), type, QStringLiteral("Run"), content, when, when}));
}

void writeLegacy(const QByteArray &bytes)
{
    QFile file(AppConstants::appSupportDirectory() + QStringLiteral("/memory.md"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Lessons gathered from the reflexion memories of past runs, or from the legacy memory file.
class TstLessons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void extractsLessonLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("lessons");

        // Reading from the bottom meets "check THE path" first; the upper line then differs in
        // case alone and is dropped.
        QTest::newRow("bottom line first, its own case wins")
            << "LESSON: Check the path\nTASK: x\n  LESSON: check THE path  " << 5 << QStringList {"check THE path"};
        QTest::newRow("prefix alone and lower case are no lessons")
            << "LESSON:\n\t LESSON:   \nlesson: lower\nLESSON: real" << 5 << QStringList {"real"};
        // The line counts as a lesson by "LESSON:", but what gets removed is the prefix with its
        // blank, so nothing is cut here.
        QTest::newRow("no blank after the colon keeps the prefix")
            << "LESSON:tight" << 5 << QStringList {"LESSON:tight"};
        QTest::newRow("every prefix inside is removed") << "LESSON: a; LESSON: b" << 5 << QStringList {"a; b"};
        // Covers CR LF, the Unicode line separator and a lone CR in one text.
        QTest::newRow("every line break ends a line")
            << QStringLiteral("LESSON: one\r\nLESSON: two\u2028LESSON: three\rLESSON: four") << 5
            << QStringList {"four", "three", "two", "one"};
        QTest::newRow("limit") << "LESSON: a\nLESSON: b\nLESSON: c" << 2 << QStringList {"c", "b"};
        QTest::newRow("none") << "TASK: nothing learnt" << 5 << QStringList();
    }

    void extractsLessonLines()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QTEST(extractLessonLines(text, limit), "lessons");
    }

    void newestReflexionsFirst()
    {
        test::TestEnvironment env;
        // Saved out of order: the order comes from the update dates.
        for (int day : {3, 1, 7, 5, 2, 6, 4})
            saveReflexion(day, QStringLiteral("[Reflexion]\nTASK: t\nLESSON: lesson %1").arg(day));
        // Dated after all the reflexions, so it would head the list if the type were ignored.
        saveReflexion(9, QStringLiteral("LESSON: not a reflexion"), MemoryType::Project);

        // Seven lessons are stored and five appear, days 7 to 3.
        QCOMPARE(lessonsPromptSection(),
            QStringLiteral("## Lessons from Past Tasks\n\n- lesson 7\n- lesson 6\n- lesson 5\n- lesson 4\n- lesson "
                           "3\n"));
    }

    void newestReflexionsLastLessonFirst()
    {
        test::TestEnvironment env;
        saveReflexion(1, QStringLiteral("LESSON: old\nLESSON: Shared"));
        saveReflexion(2, QStringLiteral("LESSON: first of new\nLESSON: shared\nLESSON: last of new"));
        // Day 2 is read bottom up, then day 1, where "Shared" is already known in the newer
        // spelling and "old" remains.
        QCOMPARE(recentLessons(5), (QStringList {"last of new", "shared", "first of new", "old"}));
    }

    void legacyFileOnlyWithoutReflexions()
    {
        test::TestEnvironment env;
        QCOMPARE(lessonsPromptSection(), std::nullopt);
        writeLegacy("# Agent Memory\n\nLESSON: first\nnotes\nLESSON: second\n");
        QCOMPARE(lessonsPromptSection(), QStringLiteral("## Lessons from Past Tasks\n\n- second\n- first\n"));

        // A reflexion without a lesson is still enough to keep the legacy file from being used, so
        // there is no section at all.
        saveReflexion(1, QStringLiteral("[Reflexion]\nTASK: t\nOUTCOME: completed"));
        QCOMPARE(lessonsPromptSection(), std::nullopt);
    }

    void unreadableLegacyFileGivesNone()
    {
        test::TestEnvironment env;
        // The line has the right prefix, but its last byte makes the file invalid UTF-8, and no
        // part of it is used.
        writeLegacy("LESSON: caf\xe9");
        QCOMPARE(recentLessons(5), QStringList());
    }
};

QTEST_GUILESS_MAIN(TstLessons)
#include "tst_Lessons.moc"
