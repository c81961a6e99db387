#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune {

// What reading a user-owned configuration file found. Callers format their own log lines.
struct OwnedConfigRead {
    enum class Status {
        Missing,
        Ok,
        NotOwned,
        FolderNotOwned,
        GroupOrWorldWritable,
        NotRegularFile,
        TooLarge,
        ReadFailed
    };
    Status status = Status::Missing;
    QByteArray contents; // Ok only
    uint ownerUid = 0; // NotOwned, FolderNotOwned: the file's or the folder's owner
    // The file; for FolderNotOwned the folder, for GroupOrWorldWritable the file or folder
    // that others can write.
    QString path;
    QString errorText; // ReadFailed/NotRegularFile/TooLarge: why, for a log line
};

// A configuration file that can make the application run commands must be the user's own:
// anyone else able to write it could run code as the user.
namespace OwnedConfigFile {
// Opens non-blocking (symlinks followed; a FIFO cannot hang), fstat()s that fd, refuses a file not
// owned by the real uid, a non-regular file, a file writable by group or others, and a path that
// others could redirect: any folder holding the file or one of the links it goes through, or
// any folder above those, owned by another user than the user or root, or writable by group or
// others (above a holding folder a sticky folder is accepted when the entry in it on the path
// is the user's or root's); then more than `maxBytes`; reads from the same fd. Never throws.
OwnedConfigRead read(const QString &path, qint64 maxBytes = 1024 * 1024);
// When no file exists at `path`: creates its folder (0700) and writes `contents` with mode 0600
// (independent of umask) to a temporary file beside it, synced, then moved into place without
// replacing a file that appeared meanwhile. Returns false only when a write was needed and
// failed.
[[nodiscard]] bool ensureExists(const QString &path, const QByteArray &contents);
} // namespace OwnedConfigFile

} // namespace kestrune
