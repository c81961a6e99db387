#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>
#include <sys/types.h>

// The copies file_write makes before it overwrites a file, which undo puts back. They live in
// a private folder of the application's data folder (never the shared temporary folder, where
// other users could read or replace them) and are removed once they are 30 days old.
namespace kestrune::FileBackups {

inline constexpr int retentionDays = 30;
// The longest name a file system takes for one path component, in bytes.
inline constexpr qsizetype maxNameBytes = 255;

// "<data folder>/backups", created with mode 0700 on use.
QString directory();

// What a file of `mode` that is not a regular file is, for an error: "a FIFO", "a socket", ...
QString kindOfFile(mode_t mode);

// "<file name>.<UUID>.agentbak", the file name's end cut (never inside a character) so that
// the whole name stays within maxNameBytes however long the original's name is.
QString backupName(const QString &fileName, const QUuid &id);

// Copies the regular file at `path` (a link to one is followed) into directory() with the
// original's mode, synced to disk. The source is opened without blocking and refused unless
// it is a regular file, so a FIFO or device swapped in cannot hang or flood the copy. Returns
// the backup's path, or nothing with the reason in `errorText` (also logged as a warning);
// a partial copy is removed. `digest` gets the SHA-256 of the bytes copied, in hexadecimal.
std::optional<QString> create(const QString &path, QString *errorText = nullptr, QByteArray *digest = nullptr);
// The same from `source`, a descriptor open for reading (left open); `path` names the
// original, for the backup's name and the log.
std::optional<QString> copyOf(
    int source, const QString &path, QString *errorText = nullptr, QByteArray *digest = nullptr);

// Removes backups last modified before `now` minus the retention time; nothing else in the
// folder, and nothing a link there leads to.
void removeExpired(const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace kestrune::FileBackups
