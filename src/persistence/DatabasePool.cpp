#include "persistence/DatabasePool.h"

#include "core/DatabaseError.h"

#include <sqlite3.h>

namespace kestrune {

DatabasePool::DatabasePool(const QString &path, Configuration configuration)
    : m_path(path), m_configuration(std::move(configuration))
{
    auto writer = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::ReadWriteCreate);
    // The first statement reads the file's header, so a file that is no database fails here.
    writer->execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    writer->execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    prepareConnection(*writer);
    m_writer = std::move(writer);
}

DatabasePool::~DatabasePool() = default;

void DatabasePool::prepareConnection(SqliteConnection &connection) const
{
    for (const QString &statement : m_configuration.prepareStatements)
        connection.execute(statement);
}

DatabasePool::WriterAccess::WriterAccess(DatabasePool &pool) : m_pool(pool)
{
    // A write inside a write would wait for itself forever.
    if (pool.m_writerThread.load() == std::this_thread::get_id())
        throw DatabaseError(SQLITE_MISUSE, QStringLiteral("SQLite error 21: a write was started inside another write"));
    m_lock = std::unique_lock(pool.m_writerMutex);
    pool.m_writerThread = std::this_thread::get_id();
}

DatabasePool::WriterAccess::~WriterAccess()
{
    m_pool.m_writerThread = std::thread::id();
}

DatabasePool::ReaderLease::ReaderLease(DatabasePool &pool) : m_pool(pool), m_connection(nullptr)
{
    std::unique_lock lock(pool.m_readersMutex);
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
