#pragma once

#include <QString>

namespace kestrune {

// Why a write was refused, told apart so that the user reads what happened rather than a
// guess: a full disk, a read-only file or folder, a lock held by another program.
class WriteRefusal {
public:
    enum class Kind { DiskFull, ReadOnly, Locked, Other };

    // From an errno value of a failed write, open or rename.
    static Kind fromErrno(int error);
    // From an SQLite result code (primary or extended).
    static Kind fromSqliteCode(int code);
    // After a write to `path` failed without a reason: a full file system, or a file (or the
    // folder it would be made in) that cannot be written.
    static Kind probe(const QString &path);

    // Lower-case words that complete "… could not be saved (…)": "the disk is full", …
    static QString describe(Kind kind);
};

} // namespace kestrune
