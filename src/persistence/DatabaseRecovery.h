#pragma once

#include "persistence/DamageMark.h"
#include "persistence/DatabaseOpenProgress.h"
#include "persistence/DatabaseSalvage.h"

#include <QString>

namespace kestrune {

// Puts a fresh database in the place of a damaged one of Kestrune's, holding every row that
// could still be read (DatabaseSalvage), and keeps the damaged file byte for byte beside it
// under a dated name ("kestrune.db.damaged-<yyyyMMdd-HHmmss>", with its log). Nothing is
// deleted. The mark beside the file records where the damaged file goes before anything moves,
// so a launch killed at any step is taken up where it stopped by the next one.
class DatabaseRecovery {
public:
    struct Outcome {
        enum class End { Recovered, Stopped, DiskFull, Failed };
        End end = End::Failed;
        DatabaseSalvage::Report report;
        // False when an earlier launch had already put the copy in place: nothing was counted.
        bool counted = false;
        DamageMark mark; // why, since when, and where the damaged file lies now
        QString failure; // what went wrong, for the log and the user's words
    };

    // Whether a recovery of the file at `primary` was begun by an earlier launch and not ended.
    static bool underway(const QString &primary);

    // Recovers the damaged file at `primary`, found damaged for `reason`. A full disk, a stop or
    // another failure before the copy is in place leaves the damaged file where it was (or, once
    // it was moved, where the mark says), and removes the partial copy.
    static Outcome run(const QString &primary, const QString &reason, const DatabaseOpenProgress *progress);
};

} // namespace kestrune
