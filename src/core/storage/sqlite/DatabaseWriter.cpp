/*
 * Runs callers' work inside transactions, either on a file with one writer and several readers or
 * on a single in-memory connection. The read() and write() templates hand the work to runRead()
 * and runWrite(), which obtain a connection and let inTransaction() begin, commit or roll back.
 * DatabasePool lends its readers from an idle list under one mutex, while a second mutex admits
 * one writer at a time.
 */
#include "core/storage/sqlite/DatabaseWriter.h"

#include "core/storage/sqlite/DatabaseError.h"

namespace kestrin::sqlite {

DatabaseReader::~DatabaseReader() = default;

void DatabaseWriter::inTransaction(Connection& connection, const QString& begin,
                                   const std::function<void(Connection&)>& work)
{
    // Stays outside the try: if BEGIN fails, there is no transaction to roll back.
    connection.execute(begin);
    try {
        work(connection);
        // Inside the try, so that a COMMIT that fails is rolled back too.
        connection.execute(QStringLiteral("COMMIT"));
    } catch (...) {
        // SQLite may already have rolled back on its own (after some errors);
        // a second rollback would only fail.
        if (connection.isInTransaction()) {
            try {
                connection.execute(QStringLiteral("ROLLBACK"));
            } catch (const DatabaseError&) {
            }
        }
        throw;
    }
}

// DatabasePool ---------------------------------------------------------------

DatabasePool::DatabasePool(const QString& path, int maximumReaders)
    : m_path(path)
    , m_maximumReaders(std::max(1, maximumReaders))
    , m_writer(Connection::open(path, Connection::Role::writer))
{
}

DatabasePool::~DatabasePool() = default;

std::unique_ptr<Connection> DatabasePool::takeReader() const
{
    std::unique_lock lock(m_readersMutex);
    // With a maximum of 4, a fifth simultaneous read waits here until giveBack() returns a
    // connection.
    m_readerReturned.wait(lock, [this] { return !m_idleReaders.empty() || m_openReaders < m_maximumReaders; });
    if (!m_idleReaders.empty()) {
        std::unique_ptr<Connection> reader = std::move(m_idleReaders.back());
        m_idleReaders.pop_back();
        return reader;
    }
    // The slot is counted before the lock is released, so that other threads cannot exceed the
    // maximum while this one is still opening.
    ++m_openReaders;
    lock.unlock();
    try {
        return Connection::open(m_path, Connection::Role::reader);
    } catch (...) {
        lock.lock();
        --m_openReaders;
        m_readerReturned.notify_one();
        throw;
    }
}

void DatabasePool::giveBack(std::unique_ptr<Connection> reader) const
{
    std::lock_guard lock(m_readersMutex);
    m_idleReaders.push_back(std::move(reader));
    m_readerReturned.notify_one();
}

void DatabasePool::runRead(const std::function<void(Connection&)>& work) const
{
    std::unique_ptr<Connection> reader = takeReader();
    try {
        inTransaction(*reader, QStringLiteral("BEGIN DEFERRED"), work);
    } catch (...) {
        giveBack(std::move(reader));
        throw;
    }
    giveBack(std::move(reader));
}

void DatabasePool::runWrite(const std::function<void(Connection&)>& work) const
{
    std::lock_guard lock(m_writerMutex);
    inTransaction(*m_writer, QStringLiteral("BEGIN IMMEDIATE"), work);
}

// InMemoryDatabase -------------------------------------------------------------

InMemoryDatabase::InMemoryDatabase()
    : m_connection(Connection::open(QString(), Connection::Role::memory))
{
}

InMemoryDatabase::~InMemoryDatabase() = default;

void InMemoryDatabase::runRead(const std::function<void(Connection&)>& work) const
{
    std::lock_guard lock(m_mutex);
    // The one connection also writes: a read access still must not.
    m_connection->execute(QStringLiteral("PRAGMA query_only = 1"));
    try {
        inTransaction(*m_connection, QStringLiteral("BEGIN DEFERRED"), work);
    } catch (...) {
        m_connection->execute(QStringLiteral("PRAGMA query_only = 0"));
        throw;
    }
    m_connection->execute(QStringLiteral("PRAGMA query_only = 0"));
}

void InMemoryDatabase::runWrite(const std::function<void(Connection&)>& work) const
{
    std::lock_guard lock(m_mutex);
    inTransaction(*m_connection, QStringLiteral("BEGIN IMMEDIATE"), work);
}

} // namespace kestrin::sqlite
