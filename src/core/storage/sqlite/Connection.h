#pragma once

#include "core/storage/sqlite/DatabaseValue.h"
#include "core/storage/sqlite/Row.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrin::sqlite {

class Connection;

// A prepared statement in use. Statements come from the connection's cache and
// go back to it, reset and unbound, when this object ends.
class Statement {
public:
    Statement(Connection& connection, sqlite3_stmt* statement, bool cached);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    void bind(const std::vector<DatabaseValue>& arguments);
    // Runs to the next row: true when a row is ready, false when done.
    bool step();
    QStringList columnNames() const;
    DatabaseValue value(int column) const;
    sqlite3_stmt* handle() const { return m_statement; }

private:
    Connection* m_connection;
    sqlite3_stmt* m_statement;
    bool m_cached;
};

// One SQLite connection. Every value reaches SQL as a bound argument; SQL text
// is only ever the layer's own.
class Connection {
public:
    enum class Role {
        // The one connection that writes a database file (write-ahead log).
        writer,
        // A connection that only reads a file beside the writer.
        reader,
        // A private in-memory database, reading and writing on one connection.
        memory,
    };

    // Opens the connection and reads the schema at once, so that a file that
    // is not a database fails here rather than at the first query.
    static std::unique_ptr<Connection> open(const QString& path, Role role);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement to its end.
    void execute(const QString& sql, const std::vector<DatabaseValue>& arguments = {});
    // Calls `onRow` for each row of a query; the row reads the columns named
    // in `fields`, by name.
    void forEachRow(const QString& sql, const std::vector<DatabaseValue>& arguments, const QStringList& fields,
                    const std::function<void(const Row&)>& onRow);
    // Every row of a query as plain values (schema checks, diagnostics).
    std::vector<std::vector<DatabaseValue>> fetchValues(const QString& sql,
                                                        const std::vector<DatabaseValue>& arguments = {});
    // The first column of the first row, NULL when there is no row.
    DatabaseValue fetchValue(const QString& sql, const std::vector<DatabaseValue>& arguments = {});

    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    Statement prepare(const QString& sql);
    bool isInTransaction() const;

    [[noreturn]] void fail(int resultCode, const QString& context) const;
    // Throws DamagedDatabaseError when SQLite's quick check of the file
    // finds anything wrong.
    void refuseIfDamaged(const QString& path);
    sqlite3* handle() const { return m_db; }

private:
    friend class Statement;
    explicit Connection(sqlite3* db);
    void release(sqlite3_stmt* statement);

    struct CachedStatement {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
        // Rows of its last run to the end: what the next run likely gives.
        qsizetype rows = 0;
    };
    sqlite3* m_db;
    QHash<QString, CachedStatement> m_cache;
};

} // namespace kestrin::sqlite
