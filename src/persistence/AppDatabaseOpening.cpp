/*
 * Opens the database in a folder and turns the result, good or bad, into one Opening record and
 * the sentences the user reads. openInFolder() first asks whether the filesystem gives locks, then
 * takes up a recovery left midway, then opens the primary file, waiting while it is busy. Damage
 * leads to recoverPrimary(), and the recovery file is the last resort. sharedOpening() runs this
 * once per process and logs a failure; shared() and launchFailure() work from the record it keeps.
 * The flags in Opening therefore decide both which fallback is tried and which words are shown.
 */
#include "persistence/AppDatabase.h"

#include "core/AppConstants.h"
#include "core/DatabaseError.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/WriteRefusal.h"
#include "persistence/DatabaseRecovery.h"
#include "persistence/DatabaseRefusals.h"
#include "persistence/FileLockProbe.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cstdlib>
#include <sqlite3.h>

namespace kestrune {

namespace {

// How often an open that found the file locked is tried again; each try waits up to the
// busy time-out, so a lock is waited for about half a minute before opening gives up.
constexpr int kBusyRetries = 5;
// How many incomplete conversations the words name.
constexpr qsizetype kNamedIncomplete = 3;
// How much of a conversation's title the words give.
constexpr qsizetype kTitleLength = 60;

const QString kCategory = QStringLiteral("Database");

// Both codes mean that a lock stood in the way, not that the file is bad, so openInFolder() tries
// again instead of turning to a recovery.
bool isBusy(int code)
{
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// The sentences around these numbers are English, so the digits are grouped the English way
// whatever the system's locale is.
QString number(qint64 value)
{
    return QLocale(QLocale::English).toString(value);
}

// "1 conversation", "1,918 messages".
QString counted(qint64 value, const QString &one, const QString &many)
{
    return number(value) + u' ' + (value == 1 ? one : many);
}

// `changed` picks the ending: the promise that the original was left as it was may be made only
// when no attempt to open it had switched or migrated it.
QString recoveryWarning(const QString &primary, const QString &why, bool changed)
{
    return QStringLiteral("Kestrune could not open its database at %1 (%2) and is using a recovery database for now. "
                          "Conversations and runs saved before are not shown; %3")
        .arg(primary, why,
            changed ? QStringLiteral("the original file is kept where it is, though Kestrune had begun to bring it up "
                                     "to date when opening failed.")
                    : QStringLiteral("the original file was left as it was."));
}

// Expects a list that is not empty, which savedWords() checks; an empty one would give "
// Incomplete: ." with nothing named.
QString incompleteWords(const QList<DatabaseSalvage::IncompleteConversation> &incomplete)
{
    QStringList named;
    for (qsizetype i = 0; i < incomplete.size() && i < kNamedIncomplete; ++i) {
        DatabaseSalvage::IncompleteConversation one = incomplete.at(i);
        // A title is the user's (or the model's) and may be long or span lines.
        one.title = Graphemes::truncated(one.title.simplified(), kTitleLength, QStringLiteral("…"));
        // A lost title is told before any count of lost messages, since the user has to find the
        // conversation under its new name. Otherwise 12 saved and 3 lost give "12 of 15 messages";
        // with no known number lost, only the saved ones are counted.
        if (one.titleLost)
            named.append(
                QStringLiteral("a conversation whose title could not be read, now named \"%1\" (%2)")
                    .arg(one.title, counted(one.saved, QStringLiteral("message"), QStringLiteral("messages"))));
        else if (one.lost > 0)
            named.append(QStringLiteral("\"%1\" (%2 of %3 messages)")
                             .arg(one.title, number(one.saved), number(one.saved + one.lost)));
        else
            named.append(
                QStringLiteral("\"%1\" (%2; some could not be read)")
                    .arg(one.title, counted(one.saved, QStringLiteral("message"), QStringLiteral("messages"))));
    }
    // With five incomplete conversations three are named and the last entry reads "2 more".
    if (incomplete.size() > kNamedIncomplete)
        named.append(QStringLiteral("%1 more").arg(incomplete.size() - kNamedIncomplete));
    return QStringLiteral(" Incomplete: %1.").arg(named.join(QStringLiteral(", ")));
}

// Builds the account of a salvage piece by piece: what was copied, which conversations are
// incomplete, how many are gone, and a closing remark when none of these has told whether anything
// was lost.
QString savedWords(const DatabaseSalvage::Report &report)
{
    if (report.conversations + report.messages + report.otherRows == 0)
        return QStringLiteral("Nothing could be read from it, so Kestrune has started an empty database.");
    QString words
        = QStringLiteral("Kestrune has put a fresh database in its place and copied into it what could "
                         "still be read: %1 with %2")
              .arg(counted(report.conversations, QStringLiteral("conversation"), QStringLiteral("conversations")),
                  counted(report.messages, QStringLiteral("message"), QStringLiteral("messages")));
    if (report.otherRows > 0)
        words += QStringLiteral(", and %1 of scheduled tasks and runs")
                     .arg(counted(report.otherRows, QStringLiteral("record"), QStringLiteral("records")));
    words += u'.';
    if (!report.incomplete.isEmpty())
        words += incompleteWords(report.incomplete);
    if (report.lostConversations > 0)
        words += QStringLiteral(" %1 could not be read at all.")
                     .arg(counted(
                         report.lostConversations, QStringLiteral("conversation"), QStringLiteral("conversations")));
    // The vague sentence is kept for losses that neither the incomplete list nor the count of lost
    // conversations has mentioned, such as a lost row of another table.
    if (!report.somethingLost)
        words += QStringLiteral(" Nothing was lost.");
    else if (report.incomplete.isEmpty() && report.lostConversations == 0)
        words += QStringLiteral(" Some rows could not be read.");
    return words;
}

// The time in the mark is given only for damage met in use; otherwise the words point to this
// launch. The texts go in through one arg() call, which replaces all places in a single pass, so a
// "%1" within a path, a reason or a conversation's title stays as it is.
QString recoveredWarning(const QString &primary, const DatabaseRecovery::Outcome &outcome, bool whileInUse)
{
    const QString when = whileInUse ? QStringLiteral("while it was in use, on %1")
                                          .arg(outcome.mark.foundAt.toLocalTime().toString(u"yyyy-MM-dd HH:mm"))
                                    : QStringLiteral("when it read the file whole at this launch");
    const QString saved = outcome.counted
        ? savedWords(outcome.report)
        : QStringLiteral("Kestrune has put a fresh database in its place holding what could still be read.");
    return QStringLiteral("Kestrune found its database at %1 damaged %2 (%3). %4 The damaged file is kept unchanged as "
                          "%5.")
        .arg(primary, when, outcome.mark.reason.left(200), saved, outcome.mark.asidePath);
}

} // namespace

const AppDatabase::Opening &AppDatabase::sharedOpening(const DatabaseOpenProgress *progress)
{
    // The initialisation of a function's static runs once, and other threads that arrive meanwhile
    // block until it ends. `progress` is thus used by the first call alone; one passed later has
    // no effect.
    static const Opening opening = [progress] {
        Opening made = openInFolder(AppConstants::appSupportDirectory(), progress);
        // A stop that was asked for is no failure, so it goes unlogged, although it too leaves
        // `database` null.
        if (made.database || made.stopped)
            return made;
        if (made.locksRefused) {
            DiagnosticLogger::error(kCategory, QStringLiteral("Database cannot be locked: ") + made.primaryError);
        } else if (made.primaryBusy) {
            DiagnosticLogger::error(
                kCategory, QStringLiteral("Database is locked by another process: ") + made.primaryError);
        } else {
            DiagnosticLogger::error(kCategory,
                QStringLiteral("Both primary and recovery databases failed to initialize. Primary: ")
                    + made.primaryError + QStringLiteral(" | Recovery: ") + made.recoveryError);
        }
        // Written out now because the process may soon end: shared() exits when there is no
        // database.
        DiagnosticLogger::flush();
        return made;
    }();
    return opening;
}

// If this is the first call, it does the whole opening on the calling thread, with no progress
// reported and no way to stop it. A null database ends the process here, so callers need not check
// the pointer.
std::shared_ptr<AppDatabase> AppDatabase::shared()
{
    const Opening &opening = sharedOpening();
    if (!opening.database) {
        // The application shows launchFailure() before it gets here; this is the last guard.
        qCritical().noquote() << "[Database] Kestrune cannot run without its database; see diagnostics.log.";
        std::exit(EXIT_FAILURE);
    }
    return opening.database;
}

// Goes from the most specific cause to the least: the flags set by openInFolder() first, then a
// full disk, then a folder that cannot be used, and last the bare error text.
QString AppDatabase::launchFailure(const Opening &opening, const QString &folder)
{
    const QString primary = folder + u'/' + QLatin1String(fileName);
    if (opening.locksRefused)
        return QStringLiteral("Kestrune cannot start: the disk that holds its database %1 refuses file locks (%2), "
                              "which Kestrune needs to keep the database whole; no other program holds it. Keep the "
                              "folder %3 on a disk that gives file locks, such as a local disk, or have locking "
                              "turned on for that network disk, then start Kestrune again.")
            .arg(primary, opening.lockRefusal, folder);
    if (opening.primaryBusy)
        return QStringLiteral("Kestrune cannot start: its database %1 is locked by another program. Close the other "
                              "program, or wait for it to finish, and start Kestrune again.")
            .arg(primary);
    if (opening.recoveryNeedsSpace)
        return QStringLiteral("Kestrune cannot start: its database %1 is damaged, and the disk that holds it is full, "
                              "so no fresh database can be made to hold what can still be read from it. Free some "
                              "space on that disk, about as much as the database takes, and start Kestrune again; "
                              "the damaged file was left as it is.")
            .arg(primary);
    // The recovery file is tried last, so its error tells best why nothing could be opened; it is
    // empty when that file was not tried or gave no text.
    const QString error = opening.recoveryError.isEmpty() ? opening.primaryError : opening.recoveryError;
    // 13 is SQLITE_FULL. The code is recognised by the start of the message, so this depends on
    // how DatabaseError words it; any other error leaves the question to the probe.
    const WriteRefusal::Kind kind = error.startsWith(QLatin1String("SQLite error 13")) ? WriteRefusal::Kind::DiskFull
                                                                                       : WriteRefusal::probe(primary);
    if (kind == WriteRefusal::Kind::DiskFull)
        return QStringLiteral("Kestrune cannot start: the disk that holds its folder %1 is full, so its database can "
                              "be neither brought up to date nor made anew. Free some space on it and start Kestrune "
                              "again; nothing was lost.")
            .arg(folder);
    const QFileInfo info(folder);
    // A folder also needs the execute permission, without which the files in it cannot be reached
    // even if it can be listed.
    if (!info.exists() || !info.isDir() || !info.isReadable() || !info.isWritable() || !info.isExecutable())
        return QStringLiteral("Kestrune cannot start: it cannot read and write its folder %1. Check that the folder "
                              "exists and belongs to you, then start Kestrune again.")
            .arg(folder);
    return QStringLiteral("Kestrune cannot start: neither its database %1 nor a recovery database beside it could "
                          "be opened (%2). The details are in %3.")
        .arg(primary, error.left(300), folder + QStringLiteral("/diagnostics.log"));
}

// True means that `opening` is final and the caller returns it, which does not imply a database: a
// stop and a full disk also end here, so that the recovery file is not opened in their place. On
// false the reason has been appended to primaryError, and the caller goes on.
bool AppDatabase::recoverPrimary(Opening &opening, const QString &primary, const QString &reason, bool whileInUse,
    const DatabaseOpenProgress *progress)
{
    const DatabaseRecovery::Outcome outcome = DatabaseRecovery::run(primary, reason, progress);
    switch (outcome.end) {
    case DatabaseRecovery::Outcome::End::Stopped:
        opening.stopped = true;
        return true;
    case DatabaseRecovery::Outcome::End::DiskFull:
        opening.recoveryNeedsSpace = true;
        opening.primaryError = outcome.failure;
        return true;
    case DatabaseRecovery::Outcome::End::Failed:
        opening.primaryError += QStringLiteral("; recovering it failed: ") + outcome.failure;
        return false;
    case DatabaseRecovery::Outcome::End::Recovered:
        break;
    }
    // The fresh file goes through the same constructor as any other, and a failure there is
    // reported as a failed recovery.
    try {
        opening.database = std::make_shared<AppDatabase>(primary);
    } catch (const std::exception &error) {
        opening.primaryError
            += QStringLiteral("; the recovered file could not be opened: ") + QString::fromUtf8(error.what());
        return false;
    }
    opening.database->m_warning = recoveredWarning(primary, outcome, whileInUse);
    // Without counts the report says nothing reliable, so `recovered` stays empty; the warning and
    // the kept file's name are set all the same.
    if (outcome.counted)
        opening.recovered = outcome.report;
    opening.damagedFileKeptAs = outcome.mark.asidePath;
    return true;
}

// Comes back with a database, or with the flags and errors that tell why there is none. The SQLite
// and standard exceptions of the opens below are caught and turned into fields of the result.
AppDatabase::Opening AppDatabase::openInFolder(const QString &folder, const DatabaseOpenProgress *progress)
{
    Opening opening;
    QDir().mkpath(folder); // a failure shows as the open's own error below
    const QString primary = folder + u'/' + QLatin1String(fileName);
    // A filesystem that refuses locks looks to SQLite like a file another program holds, and
    // would be waited for in vain.
    const auto locksRefused = [&opening, &primary] {
        const std::optional<QString> refusal = FileLockProbe::refusal(primary);
        if (!refusal)
            return false;
        opening.database.reset();
        opening.primaryBusy = false;
        opening.locksRefused = true;
        opening.lockRefusal = *refusal;
        opening.primaryError = QStringLiteral("%1 refuses file locks: %2").arg(primary, *refusal);
        return true;
    };
    // Asked before anything else, since both a recovery and an open need locks.
    if (locksRefused())
        return opening;
    // A recovery that a killed launch left midway is taken up first: until it ends, the
    // primary file is missing or not yet the fresh one.
    if (DatabaseRecovery::underway(primary) && recoverPrimary(opening, primary, QString(), true, progress))
        return opening;
    QString damage; // why a file of ours is damaged: it is recovered
    bool damagedWhileInUse = false;
    // Only a busy file leads to another round. Attempts run from 0 to kBusyRetries, so with 5
    // retries the file is opened at most six times; then the result goes back with primaryBusy set
    // and no database.
    for (int attempt = 0;; ++attempt) {
        OpenReport report;
        try {
            opening.database = std::make_shared<AppDatabase>(primary, report, progress);
            return opening;
        } catch (const Stopped &) {
            opening.stopped = true;
            return opening;
        } catch (const ForeignDatabase &error) {
            // `damage` stays empty here, so another program's file is not salvaged or replaced;
            // the recovery file is used instead.
            opening.primaryError = error.message();
            opening.primaryBusy = false;
            opening.primaryForeign = true;
        } catch (const DamagedFile &error) {
            opening.primaryError = error.message();
            opening.primaryBusy = false;
            opening.primaryDamaged = true;
            damage = error.reason();
            damagedWhileInUse = error.found() == DamagedFile::Found::WhileInUse;
        } catch (const DatabaseError &error) {
            opening.primaryError = error.message();
            opening.primaryBusy = isBusy(error.code());
            // The low byte of an extended SQLite code is its primary code: SQLITE_CORRUPT_VTAB,
            // 267, gives 11, SQLITE_CORRUPT. SQLITE_NOTADB also counts as damaged for the wording,
            // but sets no `damage`, so no salvage is tried on such a file.
            opening.primaryDamaged = (error.code() & 0xff) == SQLITE_CORRUPT || (error.code() & 0xff) == SQLITE_NOTADB;
            if ((error.code() & 0xff) == SQLITE_CORRUPT)
                damage = error.message();
        } catch (const std::exception &error) {
            opening.primaryError = QString::fromUtf8(error.what());
            opening.primaryBusy = false;
        }
        // The report is new in each round, so a change made by an earlier busy attempt is carried
        // over; otherwise the warning could claim that the file was left as it was.
        opening.primaryChanged = opening.primaryChanged || report.changedFile;
        if (!opening.primaryBusy)
            break;
        // A file made by this open was not there to be asked before it.
        if (locksRefused())
            return opening;
        // A file that another connection holds is in use, not broken: never swap it for the
        // recovery file.
        if (attempt == kBusyRetries)
            return opening;
        DiagnosticLogger::warn(kCategory, QStringLiteral("Database is busy, waiting: ") + opening.primaryError);
    }

    DiagnosticLogger::error(kCategory, QStringLiteral("Primary database init failed: ") + opening.primaryError);
    qWarning().noquote() << QStringLiteral("[Database] Primary database init failed: ") + opening.primaryError;
    if (!damage.isEmpty() && recoverPrimary(opening, primary, damage, damagedWhileInUse, progress))
        return opening;

    // Reached when the primary file failed for a reason other than a lock, and was not recovered.
    // If this open fails too, `database` stays null and recoveryError holds the reason for
    // launchFailure().
    const QString recovery = folder + u'/' + QLatin1String(recoveryFileName);
    try {
        opening.database = std::make_shared<AppDatabase>(recovery);
        const QString why = opening.primaryForeign ? QStringLiteral("the file belongs to another program")
            : opening.primaryDamaged               ? QStringLiteral("the file is damaged")
                                                   : QStringLiteral("the file cannot be read");
        opening.database->m_warning = recoveryWarning(primary, why, opening.primaryChanged);
    } catch (const DatabaseError &error) {
        opening.recoveryError = error.message();
    } catch (const std::exception &error) {
        opening.recoveryError = QString::fromUtf8(error.what());
    }
    return opening;
}

} // namespace kestrune
