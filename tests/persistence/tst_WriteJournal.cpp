#include "persistence/FileBackups.h"
#include "persistence/WriteJournal.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

WriteJournalEntry entryFor(const QString &target)
{
    WriteJournalEntry entry;
    entry.target = target;
    entry.backup = target + QStringLiteral(".bak");
    entry.backupDigest = QStringLiteral("b");
    entry.writtenDigest = QStringLiteral("w");
    entry.startedAt = QDateTime::currentDateTimeUtc();
    return entry;
}

} // namespace

class TestWriteJournal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Another start looking at the folder while an entry is being stored finds nothing to take
    // up: the entry is held from before its first byte until its write has ended. Once its
    // process ends with the write cut short, the entry is there, whole, to be taken up.
    void aLiveEntryIsNeverTakenUp()
    {
        TestEnvironment env;
        const QString target = env.root() + QStringLiteral("/notes.txt");
        int seenMidway = -1;
        WriteJournal::setEntryWrittenHookForTesting([&seenMidway] {
            // Taken and let go at once, as a start that found it would.
            seenMidway = int(WriteJournal::takeOrphans().size());
        });
        const auto noHook = qScopeGuard([] { WriteJournal::setEntryWrittenHookForTesting({}); });
        QString error;
        std::optional<PendingWrite> pending = PendingWrite::begin(entryFor(target), nullptr, &error);
        QCOMPARE(seenMidway, 0);
        QVERIFY2(pending, qPrintable(error));
        QVERIFY(WriteJournal::takeOrphans().empty());

        pending->keep();
        const std::vector<WriteJournal::Orphan> orphans = WriteJournal::takeOrphans();
        QCOMPARE(orphans.size(), size_t(1));
        QCOMPARE(orphans.front().entry.target, target);
    }

    // A start killed while it stored an entry leaves a part of one that nothing took up and no
    // file was touched for: it goes at the next look, and a part still being stored stays.
    void aPartLeftByAKilledStartGoes()
    {
        TestEnvironment env;
        const QString folder = FileBackups::openFolder().path();
        const QString left = folder + QStringLiteral("/0AB1C2D3-0000-4000-8000-000000000001")
            + QLatin1String(WriteJournal::partialSuffix);
        QFile part(left);
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write("{\"kind\":");
        part.close();
        QVERIFY(part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        bool stayedWhileStored = false;
        WriteJournal::setEntryWrittenHookForTesting([&stayedWhileStored, &folder] {
            WriteJournal::takeOrphans();
            stayedWhileStored
                = QDir(folder).entryList({QStringLiteral("*") + QLatin1String(WriteJournal::partialSuffix)}).size()
                == 1;
        });
        const auto noHook = qScopeGuard([] { WriteJournal::setEntryWrittenHookForTesting({}); });
        std::optional<PendingWrite> pending
            = PendingWrite::begin(entryFor(env.root() + QStringLiteral("/a.txt")), nullptr, nullptr);
        QVERIFY(pending);
        QVERIFY(stayedWhileStored);
        QVERIFY(!QFile::exists(left));
        pending->finish();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestWriteJournal)
#include "tst_WriteJournal.moc"
