#pragma once

#include "core/OwnedFolder.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <sys/types.h>

// The copies file_write makes before it overwrites a file, which undo puts back. They live in
// a private folder of the application's data folder (never the shared temporary folder, where
// other users could read or replace them) and are removed once they are 30 days old.
namespace kestrune::FileBackups {

inline constexpr int retentionDays = 30;
inline constexpr auto backupSuffix = ".agentbak";
// A copy while it is being made, before it takes its backup's name.
inline constexpr auto partialSuffix = ".agentbak-partial";
// The longest name a file system takes for one path component, in bytes.
inline constexpr qsizetype maxNameBytes = 255;

// "<data folder>/backups", created with mode 0700 on use.
QString directory();
// The backups folder, held open: a folder of Kestrune's own with mode 0700. A link (or a file)
// where it belongs is removed and a real folder made in its place, so that neither its mode
// nor a backup goes through the link to a folder of the user's. Not open when that fails.
OwnedFolder openFolder(QString *errorText = nullptr);
// Syncs the folder `fd` holds, so that the names made in it outlast a crash; true also where the
// file system cannot sync a folder at all.
[[nodiscard]] bool syncFolder(int fd);
// Tests only: stands in for fsync() in syncFolder(); nullptr restores it.
void setFolderSyncForTesting(int (*sync)(int fd));

// Tests only: stands in for fsync() of a backup's copy; nullptr restores it.
void setFileSyncForTesting(int (*sync)(int fd));

// Tests only: called once a copy being made has its first name, before its first byte.
void setPartNamedHookForTesting(std::function<void()> hook);
// Tests only: called once a copy's bytes are whole and synced, before the copy takes its name.
void setCopiedHookForTesting(std::function<void()> hook);

// What a file of `mode` that is not a regular file is, for an error: "a FIFO", "a socket", ...
QString kindOfFile(mode_t mode);

// "<file name>.<UUID>.agentbak", the file name's end cut (never inside a character) so that
// the whole name stays within maxNameBytes however long the original's name is.
QString backupName(const QString &fileName, const QUuid &id);

// Copies the regular file at `path` (a link to one is followed) into directory() with the
// original's mode, synced to disk with the folder's entry: exactly the bytes it had when the copy
// began, and refused ("it kept changing while it was being copied") when another program keeps
// changing it meanwhile. The source is opened without blocking and refused unless
// it is a regular file, so a FIFO or device swapped in cannot hang or flood the copy. Returns
// the backup's path, or nothing with the reason in `errorText` (also logged as a warning);
// a partial copy is removed. `digest` gets the SHA-256 of the bytes copied, in hexadecimal.
std::optional<QString> create(const QString &path, QString *errorText = nullptr, QByteArray *digest = nullptr);
// The same from `source`, a descriptor open for reading (left open); `path` names the
// original, for the backup's name and the log.
std::optional<QString> copyOf(
    int source, const QString &path, QString *errorText = nullptr, QByteArray *digest = nullptr);

// Removes backups last modified before `now` minus the retention time, but those a write cut
// short still needs (WriteJournal); nothing else in the folder, and nothing a link there leads to.
void removeExpired(const QDateTime &now = QDateTime::currentDateTimeUtc());
// Removes the copies a process that ended left part made (never one still being made).
void removeLeftovers();

} // namespace kestrune::FileBackups
