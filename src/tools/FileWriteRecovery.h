#pragma once

#include "persistence/WriteJournal.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Takes up, at a launch, the file writes the last process left cut short (its WriteJournal
// entries): a file written in place and left part old, part new is put back from its backup
// (a revert cut short is undone the same way, and can be tried again); a file that has changed
// since in another way is left as it is, and the user is told where its backup is; a write that
// had finished before its step was recorded is told with its backup's place. Each entry is taken
// up once and then removed.
namespace kestrune::FileWriteRecovery {

struct Outcome {
    enum class Kind {
        PutBack, // it was part old, part new, and holds its backup's bytes again
        Finished, // it holds what was being written
        NotStarted, // it holds what it held before: nothing to tell
        ChangedSince, // changed in another way since: left as it is
        Failed, // part old, part new, and could not be put back
    };
    Kind kind = Kind::NotStarted;
    WriteJournalEntry entry;
    QString reason; // Failed: why

    // What the user is told of it; empty for NotStarted.
    QString sentence() const;
};

// Blocking: reads and writes the files concerned.
QList<Outcome> recover();

struct Notice {
    QString summary;
    QString body;
};
// What the user is told of `outcomes`, once; nothing when none is worth telling.
std::optional<Notice> notice(const QList<Outcome> &outcomes);

// recover() on the thread pool; `notify` gets the notice, if any, on the calling thread.
void startAtLaunch(std::function<void(const QString &summary, const QString &body)> notify);

} // namespace kestrune::FileWriteRecovery
