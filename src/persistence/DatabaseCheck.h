#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class SqliteConnection;

// Reads a database the way its users do: every row of every table, and each index against its
// table (an index that lacks rows hides them from every query that uses it, which SQLite's
// quick check does not look for). The rows are read in slices, each in a snapshot of its own,
// so that the log can be folded into the file between them while the application writes; it
// looks at the stop request before every row, so it never holds a thread, a lock or a snapshot
// for longer than one row past a request to stop. A statement interrupted (sqlite3_interrupt)
// once the stop is asked ends the check as stopped.
class DatabaseCheck {
public:
    struct Options {
        const std::atomic<bool> *stop = nullptr;
        // The share of the walk done so far (0 to 1, an estimate from the tables' row ids) and
        // the rows and index entries read, after every slice.
        std::function<void(double done, qint64 rowsRead)> progress;
        // A slice, one snapshot, holds at most this many rows (and lasts about 50 ms at most).
        int sliceRows = 4096;
        // Called between two slices, outside any snapshot: where a check that shares the file
        // waits for the application's own reads and writes.
        std::function<void()> betweenSlices;
    };

    struct Result {
        std::optional<QString> fault; // the first fault found, in words
        bool stopped = false; // the stop request came before the end
        qint64 rowsRead = 0; // rows and index entries
    };

    // Walks the database open on `connection`, which is in no transaction.
    static Result run(SqliteConnection &connection, const Options &options);
    static Result run(SqliteConnection &connection);

    // How often a whole check runs after launches that ended cleanly.
    static constexpr int intervalDays = 7;
    // The file beside the database that holds when it was last read whole.
    static QString stampPath(const QString &databasePath);
    static std::optional<QDateTime> lastChecked(const QString &databasePath);
    static void recordChecked(const QString &databasePath);
};

} // namespace kestrune
