#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;
class SqliteConnection;

// Reads a database the way its users do: every row of every table, one row per step, and each
// index against its table (an index that lacks rows hides them from every query that uses it,
// which SQLite's quick check does not look for). It can stop between any two rows, so it never
// holds a thread, a lock or a snapshot for long past a request to stop.
class DatabaseCheck {
public:
    // The first fault found in the database open on `connection`, in words; nothing when it
    // reads whole, or when `stop` was set before the end (`stopped` then says so).
    static std::optional<QString> findDamage(
        SqliteConnection &connection, const std::atomic<bool> *stop = nullptr, bool *stopped = nullptr);

    // How often a whole check runs after launches that ended cleanly.
    static constexpr int intervalDays = 7;
    // The file beside the database that holds when it was last read whole.
    static QString stampPath(const QString &databasePath);
    static std::optional<QDateTime> lastChecked(const QString &databasePath);
    static void recordChecked(const QString &databasePath);

    // Starts the check of `database` on a thread of its own when it is due (see AppDatabase).
    static void startIfDue(const std::shared_ptr<AppDatabase> &database);
};

} // namespace kestrune
