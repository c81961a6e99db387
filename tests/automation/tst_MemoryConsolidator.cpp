/*
 * Checks how old reflexion memories are folded into one Feedback summary and the oldest of them
 * pruned. Each test saves entries with chosen ages, runs the consolidation for the fixed time
 * kNow, and reads the outcome back from the store and the log. The tests fix when a run does
 * anything, what the summary says, how many entries go, and that nothing is lost if the summary
 * cannot be saved. Entries of one test do not reach the next, since the environment is replaced
 * around each.
 */
#include "automation/MemoryConsolidator.h"
#include "persistence/MemoryStore.h"
#include "support/FullDisk.h"
#include "support/HealthProbes.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Memory files keep the day only, so every date here is a midnight in UTC.
const QDateTime kNow(QDate(2026, 6, 15), QTime(0, 0), Qt::UTC);

// Overwrites the dates set by make, so that the age is exact to the day. A failed save aborts the
// whole program, because QVERIFY cannot be used in a function that returns a value. The returned
// entry lets a test look for it later by id.
MemoryEntry saved(MemoryType type, int daysAgo, const QString &content, const QString &title = QStringLiteral("entry"))
{
    MemoryEntry entry = MemoryEntry::make(type, title, content);
    entry.createdAt = kNow.addDays(-daysAgo);
    entry.updatedAt = entry.createdAt;
    QString error;
    if (!MemoryStore::save(entry, &error))
        qFatal("the fixture's memory could not be saved: %s", qPrintable(error));
    return entry;
}

// `old` reflexions 30 or more days back (one day apart, oldest first) and `recent` ones 1 day back.
QList<MemoryEntry> reflexions(int old, int recent)
{
    // For old = 10 the ages run from 40 down to 31 days. The content names no tool and no lesson,
    // so these entries add to the counts of tasks but leave the lists of the summary empty.
    QList<MemoryEntry> made;
    for (int i = 0; i < old; ++i)
        made.append(saved(MemoryType::Reflexion, 30 + old - i, QStringLiteral("TOOLS: \nOUTCOME: completed")));
    for (int i = 0; i < recent; ++i)
        made.append(saved(MemoryType::Reflexion, 1, QStringLiteral("TOOLS: \nOUTCOME: completed")));
    return made;
}

// Loads from the store on every call, so the result shows what was really saved or removed.
QList<MemoryEntry> ofType(MemoryType type)
{
    QList<MemoryEntry> found;
    for (const MemoryEntry &entry : MemoryStore::loadAll()) {
        if (entry.type == type)
            found.append(entry);
    }
    return found;
}

QStringList consolidatorLines()
{
    return logLinesWith(QStringLiteral("[INFO] [MemoryConsolidator]"));
}

} // namespace

class TstMemoryConsolidator : public QObject {
    Q_OBJECT

private:
    // Qt Test calls init and cleanup around every data row as well, so each row of a table starts
    // with an empty store.
    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // A summary that cannot be saved (a full disk) prunes nothing: the old entries still hold
    // their lessons, and a later run folds them again.
    void aSummaryNotSavedPrunesNothing()
    {
        // Put in place before the entries are saved, so that they land on the limited disk. It is
        // filled after that, because the 40 saves must succeed, and released before the store is
        // checked.
        FullDisk disk(MemoryStore::directory(), 1024);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk.skipReason());
        // With room on the disk the same 40 entries would give a summary and lose 11, as a row of
        // the table below shows.
        reflexions(40, 0);
        disk.fill();
        MemoryConsolidator::consolidate(kNow);
        disk.release();
        QCOMPARE(ofType(MemoryType::Reflexion).size(), 40);
        QVERIFY(ofType(MemoryType::Feedback).isEmpty());
    }

    void thresholds_data()
    {
        QTest::addColumn<int>("old");
        QTest::addColumn<int>("recent");
        QTest::addColumn<int>("folded"); // 0: nothing happens
        QTest::addColumn<int>("pruned");

        // Thirty entries are not enough, however old they are. The next row has 31 but none old
        // enough, so both conditions must hold.
        QTest::newRow("30, all old") << 30 << 0 << 0 << 0;
        QTest::newRow("31, none old") << 0 << 31 << 0 << 0;
        // Folding and pruning are counted apart: all 10 old entries go into the summary, but two
        // are deleted, which leaves 29.
        QTest::newRow("31, 10 old") << 10 << 21 << 10 << 2;
        // Here too 29 entries remain, as 40 - 11 = 29. The other 29 were folded but stay in the
        // store.
        QTest::newRow("40, all old") << 40 << 0 << 40 << 11;
    }

    void thresholds()
    {
        QFETCH(int, old);
        QFETCH(int, recent);
        QFETCH(int, folded);
        QFETCH(int, pruned);

        const QList<MemoryEntry> made = reflexions(old, recent);
        MemoryConsolidator::consolidate(kNow);

        const QList<MemoryEntry> summaries = ofType(MemoryType::Feedback);
        const QList<MemoryEntry> left = ofType(MemoryType::Reflexion);
        // A run with nothing to do must leave no trace, not even a log line.
        if (folded == 0) {
            QVERIFY(summaries.isEmpty());
            QCOMPARE(left.size(), made.size());
            QCOMPARE(consolidatorLines(), QStringList());
            return;
        }
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.first().title, QStringLiteral("Consolidated lessons (%1 tasks)").arg(folded));
        // The summary is dated with the time handed to the run, not with the clock of the machine.
        QCOMPARE(summaries.first().createdAt, kNow);
        QCOMPARE(left.size(), made.size() - pruned);
        // Relies on the list being ordered from oldest to newest, so that the first entries are
        // the ones expected to go. Looking for each file by its id proves which entries went,
        // where the size alone would not.
        for (int i = 0; i < made.size(); ++i) {
            const bool gone = i < pruned; // the oldest go first
            QCOMPARE(QFile::exists(MemoryStore::directory() + u'/' + MemoryStore::fileName(made.at(i).id)), !gone);
        }
        const QStringList lines = consolidatorLines();
        QCOMPARE(lines.size(), 1);
        // The text stops at the opening bracket, so what follows it is left unchecked.
        QVERIFY2(lines.first().contains(QStringLiteral("Consolidated %1 old entries into summary — 0 unique lessons "
                                                       "extracted, 0 tools tracked, %2 stale entries pruned  (")
                                            .arg(folded)
                                            .arg(pruned)),
            qPrintable(lines.first()));
    }

    // Lessons made unique regardless of case, tools and error sources counted from their lines;
    // the cut-off instant itself is not old, and other memory types are left alone.
    void summaryText()
    {
        saved(MemoryType::Reflexion, 12,
            QStringLiteral("[Reflexion 1]\nTASK: find logs\nTOOLS: grep, shell_command\nERRORS: 1\n"
                           "  - web_fetch: timed out\nOUTCOME: completed\nLESSON: Check paths first"));
        // The empty tools line must not count as a tool, and the lesson repeats the first one in
        // another case. This outcome still counts as successful, which together with the first
        // entry makes the 2 of 3 in the summary.
        saved(MemoryType::Reflexion, 11,
            QStringLiteral(
                "TASK: tidy\nTOOLS: \nERRORS: 0\nOUTCOME: completed_with_errors\nLESSON: check PATHS first"));
        // Brings grep to 2 uses and web_fetch to 2 errors. The shell_command error is counted
        // apart from that tool's single use.
        const MemoryEntry third = saved(MemoryType::Reflexion, 10,
            QStringLiteral("TOOLS: grep\nERRORS: 2\n  - web_fetch: 404\n  - shell_command: exit 1\n"
                           "OUTCOME: hit_step_limit"));
        // Exactly 7 days old. Its lesson would show up in the summary if the limit were taken as
        // inclusive.
        const MemoryEntry atCutOff = saved(MemoryType::Reflexion, 7, QStringLiteral("LESSON: not folded"));
        // Brings the reflexions to 3 + 1 + 27 = 31, the smallest number that sets off a run.
        reflexions(0, 27);
        // This entry and the next are far older than the limit, so it is their type alone that
        // protects them.
        const MemoryEntry user = saved(MemoryType::User, 100, QStringLiteral("LESSON: mine"));
        const MemoryEntry earlier = saved(MemoryType::Feedback, 100, QStringLiteral("an earlier summary"));

        MemoryConsolidator::consolidate(kNow);

        QList<MemoryEntry> summaries = ofType(MemoryType::Feedback);
        // The earlier summary has the same type as the new one and has to be taken out before
        // counting.
        summaries.removeIf([&](const MemoryEntry &e) { return e.id == earlier.id; });
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.first().title, QStringLiteral("Consolidated lessons (3 tasks)"));
        // The store keeps an entry's content without its final line break.
        QCOMPARE(summaries.first().content,
            QStringLiteral("Consolidated from 3 task reflexions (3 tasks, 2 successful).\n\n"
                           "## Lessons Learned\n- Check paths first\n\n"
                           "## Most Used Tools\n- grep: 2 uses\n- shell_command: 1 uses\n\n"
                           "## Common Error Sources\n- web_fetch: 2 errors\n- shell_command: 1 errors"));

        // 31 reflexions: the two oldest go, the third old one and the one at the cut-off stay.
        const QList<MemoryEntry> left = ofType(MemoryType::Reflexion);
        QCOMPARE(left.size(), 29);
        QVERIFY(std::any_of(left.cbegin(), left.cend(), [&](const MemoryEntry &e) { return e.id == third.id; }));
        QVERIFY(std::any_of(left.cbegin(), left.cend(), [&](const MemoryEntry &e) { return e.id == atCutOff.id; }));
        // Compares the whole entry, so a change to its text or dates would be noticed as well as
        // its removal.
        QCOMPARE(ofType(MemoryType::User), QList<MemoryEntry> {user});
        QVERIFY(consolidatorLines().first().contains(
            QStringLiteral("Consolidated 3 old entries into summary — 1 unique lessons extracted, 2 tools tracked, 2 "
                           "stale entries pruned")));
    }

    // Names are the tools' and servers' own: a place marker in one is text, not a place.
    void placeMarkersInNamesStayText()
    {
        // Three old entries and 28 recent ones make 31. Each old one names the same tool and
        // source, hence the counts of 3.
        for (int i = 0; i < 3; ++i) {
            // No arg call follows this literal, so "%1" and "%2" are stored as they stand. If the
            // summary put names in first and then filled in numbers with further arg calls, the
            // markers would be replaced by counts.
            saved(MemoryType::Reflexion, 12 - i,
                QStringLiteral("TOOLS: mcp_%1_fetch\nERRORS: 1\n  - srv%2: down\nOUTCOME: completed"));
        }
        reflexions(0, 28);

        MemoryConsolidator::consolidate(kNow);

        const QList<MemoryEntry> summaries = ofType(MemoryType::Feedback);
        QCOMPARE(summaries.size(), 1);
        QVERIFY2(summaries.first().content.endsWith(QStringLiteral("## Most Used Tools\n- mcp_%1_fetch: 3 uses\n\n"
                                                                   "## Common Error Sources\n- srv%2: 3 errors")),
            qPrintable(summaries.first().content));
    }

    // Only the first 15 distinct lessons are written; the log line counts all of them.
    void lessonsAreCappedAt15()
    {
        // Ages run from 40 down to 21 days, so lesson 0 is the oldest. With the 11 recent entries
        // the total is 31.
        for (int i = 0; i < 20; ++i)
            saved(MemoryType::Reflexion, 40 - i, QStringLiteral("OUTCOME: completed\nLESSON: lesson %1").arg(i));
        reflexions(0, 11);

        MemoryConsolidator::consolidate(kNow);

        const QString content = ofType(MemoryType::Feedback).first().content;
        // The leading line break ties each match to the start of a list line.
        QCOMPARE(content.count(QStringLiteral("\n- lesson ")), 15);
        // Lessons 0 to 14 are the fifteen kept, so the oldest entries are read first and the cut
        // falls on the newer ones.
        QVERIFY(content.contains(QStringLiteral("- lesson 14")));
        QVERIFY(!content.contains(QStringLiteral("- lesson 15")));
        QVERIFY(consolidatorLines().first().contains(QStringLiteral("20 unique lessons extracted")));
    }
};

QTEST_GUILESS_MAIN(TstMemoryConsolidator)
#include "tst_MemoryConsolidator.moc"
