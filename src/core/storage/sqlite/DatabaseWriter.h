#pragma once

#include "core/storage/sqlite/Connection.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace kestrin::sqlite {

// Read access to a database: each read() runs its work in one read
// transaction, so that several queries in it see one state of the database.
class DatabaseReader {
public:
    virtual ~DatabaseReader();

    template <typename Work> auto read(Work&& work) const
    {
        using Result = std::invoke_result_t<Work&, Connection&>;
        if constexpr (std::is_void_v<Result>) {
            runRead(work);
        } else {
            std::optional<Result> result;
            runRead([&](Connection& connection) { result.emplace(work(connection)); });
            return std::move(*result);
        }
    }

protected:
    virtual void runRead(const std::function<void(Connection&)>& work) const = 0;
};

// Read and write access. write() runs its work in one write transaction that
// commits when the work returns and rolls back when it throws. Writes are
// serialized; a write must not start another read or write from inside.
class DatabaseWriter : public DatabaseReader {
public:
    template <typename Work> auto write(Work&& work) const
    {
        using Result = std::invoke_result_t<Work&, Connection&>;
        if constexpr (std::is_void_v<Result>) {
            runWrite(work);
        } else {
            std::optional<Result> result;
            runWrite([&](Connection& connection) { result.emplace(work(connection)); });
            return std::move(*result);
        }
    }

protected:
    virtual void runWrite(const std::function<void(Connection&)>& work) const = 0;
    // Runs `work` between `begin` and COMMIT, or ROLLBACK when it throws.
    static void inTransaction(Connection& connection, const QString& begin, const std::function<void(Connection&)>& work);
};

// A database file with one writing connection and a small pool of reading
// connections beside it, in write-ahead-log mode.
class DatabasePool final : public DatabaseWriter {
public:
    // Creates the file when it is missing; throws when it cannot be opened or
    // is not a database.
    explicit DatabasePool(const QString& path, int maximumReaders = 4);
    ~DatabasePool() override;

    QString path() const { return m_path; }

protected:
    void runRead(const std::function<void(Connection&)>& work) const override;
    void runWrite(const std::function<void(Connection&)>& work) const override;

private:
    std::unique_ptr<Connection> takeReader() const;
    void giveBack(std::unique_ptr<Connection> reader) const;

    QString m_path;
    int m_maximumReaders;
    mutable std::mutex m_writerMutex;
    std::unique_ptr<Connection> m_writer;
    mutable std::mutex m_readersMutex;
    mutable std::condition_variable m_readerReturned;
    mutable std::vector<std::unique_ptr<Connection>> m_idleReaders;
    mutable int m_openReaders = 0;
};

// A private database in memory on a single connection; gone with the object.
class InMemoryDatabase final : public DatabaseWriter {
public:
    InMemoryDatabase();
    ~InMemoryDatabase() override;

protected:
    void runRead(const std::function<void(Connection&)>& work) const override;
    void runWrite(const std::function<void(Connection&)>& work) const override;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;
};

} // namespace kestrin::sqlite
