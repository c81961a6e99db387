#pragma once

#include "core/FileDescriptor.h"

#include <QString>
#include <sys/stat.h>

// Writing new bytes into a file itself, as an editor keeping a file's identity does: its owner,
// group, attributes and other hard links stay. Not atomic: callers back the file up and store a
// WriteJournal entry first, so that a crash midway can be put right at the next start, and a
// failure midway puts the backup's bytes back at once. The bytes go from the start of the file
// to its end, one after another, so that a write cut short leaves a file whose every byte is
// either what was there or what was being written.
namespace kestrune::InPlaceWrite {

struct Opened {
    FileDescriptor fd; // open for writing; -1 when not
    struct stat status { };
    QString error; // why not
    bool missing = false; // nothing is at the name
};

// The regular file `name` in `folder`, opened for writing without following a link and without
// waiting (a FIFO swapped in is not a file), and checked to be the very file that is there, on a
// file system of the user's files.
Opened openExisting(int folder, const QString &name);

struct Outcome {
    QString error; // empty when the file holds the new bytes
    bool putBack = false; // after a failure midway the file holds its backup's bytes again
    QString syncWarning; // written, but not synced to disk
    QString modeWarning; // written, but its mode could not be set
};

// Writes the first `size` bytes of `source` (read by offset) over the file `fd` from its start,
// cuts it to that size, gives it `mode` when it has another and syncs it. When that fails midway,
// `backup`'s bytes are put back.
Outcome copyOver(int fd, int source, qint64 size, mode_t mode, int backup);

// Tests only: the process kills itself once `bytes` bytes have been written by copyOver, or, for
// `bytes` past the size, once the file is written whole and cut to size; -1 restores normal writing.
void setStopAfterForTesting(qint64 bytes);

} // namespace kestrune::InPlaceWrite
