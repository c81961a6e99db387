#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;

namespace kestrune {

class DatabasePool;
class SqliteConnection;

// The whole-file check (DatabaseCheck) of a database in use, on a thread and a read-only
// connection of its own, at the idle I/O priority. It begins a while after it is started (the
// launch reads first), lets the application's reads and writes go first between its slices,
// records a check that read to the end and hands damage it finds to the pool. stop() ends it at
// once whatever it is doing: it wakes the waits between slices and interrupts the statement
// under way, so that a quit never waits out a slice.
class DatabaseCheckRunner {
public:
    explicit DatabaseCheckRunner(DatabasePool &pool);
    ~DatabaseCheckRunner();
    DatabaseCheckRunner(const DatabaseCheckRunner &) = delete;
    DatabaseCheckRunner &operator=(const DatabaseCheckRunner &) = delete;

    // Begins the check `after` a while; false when one was started already.
    [[nodiscard]] bool start(std::chrono::milliseconds after);
    bool started() const { return m_thread.joinable(); }
    // Asks the check to end, interrupts it, and waits for its thread.
    void stop();
    // Blocks until a started check has ended.
    void wait();

    // For tests: called on the check's thread with its connection, before it reads.
    static void setConnectionSeam(std::function<void(SqliteConnection &)> seam);

private:
    void run();
    void betweenSlices();

    DatabasePool &m_pool;
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex; // guards m_reader, and the waits on m_wake
    std::condition_variable m_wake;
    sqlite3 *m_reader = nullptr; // the connection while it reads, for stop() to interrupt
    std::thread m_thread;
};

} // namespace kestrune
