#include "persistence/DatabasePool.h"

#include "core/DatabaseError.h"

#include <sqlite3.h>

namespace kestrune {

namespace {

// SQLite's own default for checkpointing after a commit.
constexpr int kCheckpointPages = 1000;
// A long burst of writes can outrun the checkpointing thread, and the log only starts over
// once a checkpoint has caught up: past this size the writer checkpoints itself.
constexpr int kWriterCheckpointPages = 8 * kCheckpointPages;
// How long the checkpoint at close waits for another program's lock.
constexpr int kCloseBusyMs = 100;

} // namespace

DatabasePool::DatabasePool(const QString &path, Configuration configuration)
    : m_path(path)
    , m_configuration(std::move(configuration))
{
    auto writer = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::ReadWriteCreate);
    // The first statement reads the file's header, so a file that is no database fails here.
    writer->execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    writer->execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    prepareConnection(*writer);
    // Replaces SQLite's own checkpoint after commit, which would run on the writing thread.
    sqlite3_wal_hook(writer->handle(), &DatabasePool::onWalCommit, this);
    m_writer = std::move(writer);
}

DatabasePool::~DatabasePool()
{
    stopCheckpointer();
}

void DatabasePool::close()
{
    stopCheckpointer();
    std::lock_guard writer(m_writerMutex);
    std::unique_lock readers(m_readersMutex);
    m_readerReturned.wait(readers, [this] { return int(m_idleReaders.size()) == m_readerCount; });
    if (m_closed)
        return;
    m_closed = true;
    if (damage()) {
        // The log stays beside the damaged file, which keeps what it held when the damage was
        // met: the next launch copies both as they are.
        for (const auto &reader : m_readers)
            sqlite3_db_config(reader->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_db_config(m_writer->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    m_idleReaders.clear();
    m_readers.clear();
    m_readerCount = 0;
    try {
        // Another program that writes or reads the file would hold the quit for the whole busy
        // time-out, more than once: the log it keeps in use is folded by the next launch.
        sqlite3_busy_timeout(m_writer->handle(), kCloseBusyMs);
        if (!damage())
            m_writer->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    } catch (...) {
        // Closing the last connection checkpoints again and removes the log.
    }
    m_writer.reset();
}

void DatabasePool::throwClosed()
{
    throw DatabaseError(SQLITE_MISUSE, QStringLiteral("SQLite error 21: the database is closed"));
}

void DatabasePool::stopCheckpointer()
{
    {
        std::lock_guard lock(m_checkpointMutex);
        m_stopping = true;
    }
    m_checkpointWanted.notify_all();
    if (m_checkpointer.joinable())
        m_checkpointer.join();
}

int DatabasePool::onWalCommit(void *data, sqlite3 *, const char *, int pages)
{
    auto *pool = static_cast<DatabasePool *>(data);
    // Called inside the committing statement, where a checkpoint could not wait for its
    // turn: the writer's own checkpoint runs once the write is over.
    if (pages >= kWriterCheckpointPages) {
        pool->m_writerCheckpointDue = true;
        pool->m_pagesAtLastRequest = 0;
    } else if (pages < pool->m_pagesAtLastRequest) {
        pool->m_pagesAtLastRequest = 0; // the log started over
    } else if (pages - pool->m_pagesAtLastRequest >= kCheckpointPages) {
        // One pass per thousand new pages, not one per commit while the log is long.
        pool->m_pagesAtLastRequest = pages;
        pool->requestCheckpoint();
    }
    return SQLITE_OK;
}

void DatabasePool::requestCheckpoint()
{
    {
        std::lock_guard lock(m_checkpointMutex);
        if (m_stopping)
            return;
        m_checkpointRequested = true;
        if (!m_checkpointer.joinable())
            m_checkpointer = std::thread([this] { runCheckpoints(); });
    }
    m_checkpointWanted.notify_one();
}

void DatabasePool::runCheckpoints()
{
    std::unique_ptr<SqliteConnection> connection;
    std::unique_lock lock(m_checkpointMutex);
    for (;;) {
        m_checkpointWanted.wait(lock, [this] { return m_checkpointRequested || m_stopping; });
        if (m_stopping)
            return;
        m_checkpointRequested = false;
        lock.unlock();
        try {
            if (!connection) {
                connection = std::make_unique<SqliteConnection>(m_path, SqliteConnection::OpenMode::ReadWrite);
                // A connection finds the log only once it has read the file.
                connection->scalar(QStringLiteral("PRAGMA schema_version"));
            }
            // Passive: copies what no reader still needs and never blocks a writer. A busy
            // or failed pass is simply tried again after the next commit.
            std::lock_guard turn(m_checkpointRunning);
            if (!damage())
                sqlite3_wal_checkpoint_v2(connection->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        } catch (...) {
        }
        lock.lock();
    }
}

void DatabasePool::prepareConnection(SqliteConnection &connection) const
{
    for (const QString &statement : m_configuration.prepareStatements)
        connection.execute(statement);
}

void DatabasePool::endRead(SqliteTransaction &transaction)
{
    try {
        transaction.commit();
    } catch (const DatabaseError &error) {
        if (!isDamage(error.code()))
            throw;
        reportDamage(error.message());
    }
}

void DatabasePool::waitWhileInUse(std::chrono::milliseconds atMost, const std::atomic<bool> *giveUp)
{
    std::unique_lock lock(m_useMutex);
    m_unused.wait_for(lock, atMost, [this, giveUp] { return m_inUse == 0 || (giveUp && giveUp->load()); });
}

void DatabasePool::wakeWaiters()
{
    // Under the lock: a waiter between its test of `giveUp` and its wait still hears it.
    std::lock_guard lock(m_useMutex);
    m_unused.notify_all();
}

DatabasePool::Use::Use(DatabasePool &pool)
    : m_pool(pool)
{
    std::lock_guard lock(pool.m_useMutex);
    ++pool.m_inUse;
}

DatabasePool::Use::~Use()
{
    std::lock_guard lock(m_pool.m_useMutex);
    if (--m_pool.m_inUse == 0)
        m_pool.m_unused.notify_all();
}

bool DatabasePool::isDamage(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

void DatabasePool::reportDamage(const QString &reason)
{
    std::function<void(const QString &)> handler;
    {
        std::lock_guard lock(m_damageMutex);
        if (m_damage)
            return;
        m_damage = reason;
        handler = m_damageHandler;
    }
    if (handler)
        handler(reason);
}

std::optional<QString> DatabasePool::damage() const
{
    std::lock_guard lock(m_damageMutex);
    return m_damage;
}

void DatabasePool::setDamageHandler(std::function<void(const QString &)> handler)
{
    std::optional<QString> already;
    {
        std::lock_guard lock(m_damageMutex);
        m_damageHandler = handler;
        already = m_damage;
    }
    if (already && handler)
        handler(*already);
}

DatabasePool::WriterAccess::WriterAccess(DatabasePool &pool)
    : m_pool(pool)
    , m_use(pool)
{
    // A write inside a write would wait for itself forever.
    if (pool.m_writerThread.load() == std::this_thread::get_id())
        throw DatabaseError(SQLITE_MISUSE, QStringLiteral("SQLite error 21: a write was started inside another write"));
    if (const std::optional<QString> damage = pool.damage()) {
        throw DatabaseError(SQLITE_CORRUPT,
            QStringLiteral("SQLite error 11: the database file is damaged (%1); nothing more is written into it - %2")
                .arg(damage->left(200), pool.m_path));
    }
    m_lock = std::unique_lock(pool.m_writerMutex);
    if (pool.m_closed)
        throwClosed();
    pool.m_writerThread = std::this_thread::get_id();
}

DatabasePool::WriterAccess::~WriterAccess()
{
    if (m_pool.m_writerCheckpointDue && m_pool.m_writer && !m_pool.damage()) {
        m_pool.m_writerCheckpointDue = false;
        // SQLite refuses a second checkpoint at once rather than wait, so take turns with
        // the checkpointing thread. Passive, as SQLite's own: readers are never waited for,
        // and once no reader needs the log the next write starts it over.
        std::lock_guard turn(m_pool.m_checkpointRunning);
        sqlite3_wal_checkpoint_v2(m_pool.m_writer->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    m_pool.m_writerThread = std::thread::id();
}

DatabasePool::ReaderLease::ReaderLease(DatabasePool &pool)
    : m_pool(pool)
    , m_use(pool)
    , m_connection(nullptr)
{
    std::unique_lock lock(pool.m_readersMutex);
    if (pool.m_closed)
        throwClosed();
    for (;;) {
        if (!pool.m_idleReaders.empty()) {
            m_connection = pool.m_idleReaders.back();
            pool.m_idleReaders.pop_back();
            return;
        }
        if (pool.m_readerCount < pool.m_configuration.maximumReaders)
            break;
        pool.m_readerReturned.wait(lock);
    }
    // Count the reader in, then open outside the lock: opening may wait on a busy file.
    ++pool.m_readerCount;
    lock.unlock();
    try {
        auto reader = std::make_unique<SqliteConnection>(pool.m_path, SqliteConnection::OpenMode::ReadWrite);
        pool.prepareConnection(*reader);
        reader->execute(QStringLiteral("PRAGMA query_only = ON"));
        m_connection = reader.get();
        lock.lock();
        pool.m_readers.push_back(std::move(reader));
    } catch (...) {
        lock.lock();
        --pool.m_readerCount;
        pool.m_readerReturned.notify_one();
        throw;
    }
}

DatabasePool::ReaderLease::~ReaderLease()
{
    {
        std::lock_guard lock(m_pool.m_readersMutex);
        m_pool.m_idleReaders.push_back(m_connection);
    }
    m_pool.m_readerReturned.notify_one();
}

} // namespace kestrune
