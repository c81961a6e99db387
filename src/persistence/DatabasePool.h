#pragma once

#include "core/DatabaseError.h"
#include "persistence/SqliteConnection.h"
#include "persistence/SqliteTransaction.h"

#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace kestrune {

// One database file in write-ahead-log mode: one writer connection, whose writes run one at
// a time, and reader connections, made on demand up to a bound, whose reads may overlap each
// other and the write. Both operations are synchronous and may be called from any thread.
class DatabasePool {
public:
    struct Configuration {
        // Statements run on every connection right after it is opened.
        QStringList prepareStatements;
        int maximumReaders = 4;
    };

    // Opens (creating a missing file) and sets up the write-ahead log. Throws DatabaseError.
    DatabasePool(const QString &path, Configuration configuration);
    ~DatabasePool();
    DatabasePool(const DatabasePool &) = delete;
    DatabasePool &operator=(const DatabasePool &) = delete;

    QString path() const { return m_path; }

    // Checkpoints the whole log into the file and closes every connection once the reads
    // under way have ended, so the -wal file is gone; every later read or write throws
    // DatabaseError. Called at quit. Safe to call twice.
    void close();

    // Damage met in the file, by a read, a write or the check: from then on every write is
    // refused and nothing more is folded from the log into the file (not even at close), so
    // that the file stays as it was when the damage was met, and the handler hears of it once
    // (on the thread that met it).
    void reportDamage(const QString &reason);
    std::optional<QString> damage() const;
    void setDamageHandler(std::function<void(const QString &reason)> handler);
    // SQLite's words for a damaged file: corrupt, or no database at all.
    static bool isDamage(int code);

    // Returns once no read or write runs, or after `atMost`, or once `giveUp` is set and
    // wakeWaiters() called.
    void waitWhileInUse(std::chrono::milliseconds atMost, const std::atomic<bool> *giveUp = nullptr);
    void wakeWaiters();

    // Runs `work(connection)` in one transaction on the writer: committed when it returns,
    // rolled back when it throws (the exception then reaches the caller).
    template <typename Work> auto write(Work &&work) -> std::invoke_result_t<Work, SqliteConnection &>
    {
        return noticingDamage([&]() -> std::invoke_result_t<Work, SqliteConnection &> {
            WriterAccess access(*this);
            SqliteTransaction transaction(*m_writer, SqliteTransaction::Kind::Immediate);
            if constexpr (std::is_void_v<std::invoke_result_t<Work, SqliteConnection &>>) {
                work(*m_writer);
                transaction.commit();
            } else {
                auto result = work(*m_writer);
                transaction.commit();
                return result;
            }
        });
    }

    // Runs `work(connection)` on the writer outside any transaction (schema migrations, which
    // switch pragmas that only take effect between transactions).
    template <typename Work> auto writeWithoutTransaction(Work &&work) -> std::invoke_result_t<Work, SqliteConnection &>
    {
        return noticingDamage([&]() -> std::invoke_result_t<Work, SqliteConnection &> {
            WriterAccess access(*this);
            return work(*m_writer);
        });
    }

    // Runs `work(connection)` on a reader that sees one committed state throughout; the
    // reader refuses writes.
    template <typename Work> auto read(Work &&work) -> std::invoke_result_t<Work, SqliteConnection &>
    {
        return noticingDamage([&]() -> std::invoke_result_t<Work, SqliteConnection &> {
            ReaderLease lease(*this);
            SqliteTransaction transaction(lease.connection(), SqliteTransaction::Kind::Deferred);
            if constexpr (std::is_void_v<std::invoke_result_t<Work, SqliteConnection &>>) {
                work(lease.connection());
                endRead(transaction);
            } else {
                auto result = work(lease.connection());
                endRead(transaction);
                return result;
            }
        });
    }

private:
    // Counts the reads and writes under way, for waitWhileInUse().
    class Use {
    public:
        explicit Use(DatabasePool &pool);
        ~Use();
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

    private:
        DatabasePool &m_pool;
    };

    class WriterAccess {
    public:
        explicit WriterAccess(DatabasePool &pool);
        ~WriterAccess();

    private:
        DatabasePool &m_pool;
        Use m_use;
        std::unique_lock<std::mutex> m_lock;
    };

    class ReaderLease {
    public:
        explicit ReaderLease(DatabasePool &pool);
        ~ReaderLease();
        SqliteConnection &connection() { return *m_connection; }

    private:
        DatabasePool &m_pool;
        Use m_use;
        SqliteConnection *m_connection;
    };

    template <typename Body> auto noticingDamage(Body &&body) -> std::invoke_result_t<Body>
    {
        try {
            return body();
        } catch (const DatabaseError &error) {
            if (isDamage(error.code()))
                reportDamage(error.message());
            throw;
        }
    }

    // Ends a read whose work returned. A read changed nothing, so what it read stands even when
    // the end fails, as it does after the work met (and handled) damage: it is rolled back.
    void endRead(SqliteTransaction &transaction);
    void prepareConnection(SqliteConnection &connection) const;
    void stopCheckpointer();
    [[noreturn]] static void throwClosed();
    static int onWalCommit(void *pool, sqlite3 *db, const char *name, int pages);
    void requestCheckpoint();
    void runCheckpoints();

    QString m_path;
    Configuration m_configuration;

    std::unique_ptr<SqliteConnection> m_writer;
    std::mutex m_writerMutex;
    std::atomic<std::thread::id> m_writerThread;

    std::mutex m_readersMutex;
    std::condition_variable m_readerReturned;
    std::vector<std::unique_ptr<SqliteConnection>> m_readers;
    int m_readerCount = 0; // opened or being opened
    std::vector<SqliteConnection *> m_idleReaders;

    // Checkpoints copy the log back into the file and wait for the disk; they run on a
    // thread of their own so that no write, least of all one from the main thread, waits.
    // Both guarded by m_writerMutex: the hook runs inside a write.
    bool m_writerCheckpointDue = false;
    int m_pagesAtLastRequest = 0;
    std::mutex m_checkpointRunning; // held while either side checkpoints
    std::mutex m_checkpointMutex;
    std::condition_variable m_checkpointWanted;
    bool m_checkpointRequested = false;
    bool m_stopping = false;
    std::thread m_checkpointer;
    bool m_closed = false; // guarded by both m_writerMutex and m_readersMutex

    std::mutex m_useMutex;
    std::condition_variable m_unused;
    int m_inUse = 0;

    mutable std::mutex m_damageMutex;
    std::optional<QString> m_damage;
    std::function<void(const QString &)> m_damageHandler;
};

} // namespace kestrune
