#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The copies file_write makes before it overwrites a file, which undo puts back. They live in
// a private folder of the application's data folder (never the shared temporary folder, where
// other users could read or replace them) and are removed once they are 30 days old.
namespace kestrune::FileBackups {

inline constexpr int retentionDays = 30;

// "<data folder>/backups", created with mode 0700 on use.
QString directory();

// Copies `path` to "<directory>/<file name>.<UUID>.agentbak" with the original's mode.
// Returns the backup's path, or nothing when the copy failed (logged as a warning).
std::optional<QString> create(const QString &path);

// Removes backups last modified before `now` minus the retention time.
void removeExpired(const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace kestrune::FileBackups
