#include "core/storage/sqlite/Connection.h"

#include "core/storage/sqlite/DatabaseError.h"

#include <QAnyStringView>
#include <QFile>
#include <QUtf8StringView>

#include <sqlite3.h>

namespace kestrin::sqlite {
namespace {

// How long a connection waits for another one's lock before giving up.
constexpr int kBusyTimeoutMs = 5000;
constexpr qsizetype kMaximumCachedStatements = 128;
constexpr int kCacheKiB = -16 * 1024; // negative: KiB rather than pages
// Problems the quick check lists at most, for the error's text.
constexpr int kReportedProblems = 3;

} // namespace

// Statement -----------------------------------------------------------------

Statement::Statement(Connection& connection, sqlite3_stmt* statement, bool cached)
    : m_connection(&connection)
    , m_statement(statement)
    , m_cached(cached)
{
}

Statement::Statement(Statement&& other) noexcept
    : m_connection(other.m_connection)
    , m_statement(other.m_statement)
    , m_cached(other.m_cached)
{
    other.m_statement = nullptr;
}

Statement::~Statement()
{
    if (!m_statement)
        return;
    if (m_cached) {
        m_connection->release(m_statement);
    } else {
        sqlite3_finalize(m_statement);
    }
}

void Statement::bind(const std::vector<DatabaseValue>& arguments)
{
    if (int(arguments.size()) != sqlite3_bind_parameter_count(m_statement))
        throw DatabaseError(SQLITE_RANGE, QStringLiteral("Wrong number of arguments (%1) for: %2")
                                              .arg(arguments.size())
                                              .arg(QString::fromUtf8(sqlite3_sql(m_statement))));
    for (size_t i = 0; i < arguments.size(); ++i) {
        const int index = int(i) + 1;
        int rc = SQLITE_OK;
        const DatabaseValue& value = arguments[i];
        if (std::holds_alternative<std::nullptr_t>(value)) {
            rc = sqlite3_bind_null(m_statement, index);
        } else if (const auto* n = std::get_if<qint64>(&value)) {
            rc = sqlite3_bind_int64(m_statement, index, *n);
        } else if (const auto* d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(m_statement, index, *d);
        } else {
            const QByteArray utf8 = std::get<QString>(value).toUtf8();
            rc = sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            m_connection->fail(rc, QStringLiteral("binding an argument"));
    }
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_connection->fail(rc, QString::fromUtf8(sqlite3_sql(m_statement)));
}

QStringList Statement::columnNames() const
{
    QStringList names;
    const int count = sqlite3_column_count(m_statement);
    for (int i = 0; i < count; ++i)
        names << QString::fromUtf8(sqlite3_column_name(m_statement, i));
    return names;
}

DatabaseValue Statement::value(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_NULL:
        return nullptr;
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(m_statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_statement, column);
    default: {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
    }
    }
}

// Connection ----------------------------------------------------------------

Connection::Connection(sqlite3* db)
    : m_db(db)
{
}

Connection::~Connection()
{
    for (const CachedStatement& entry : std::as_const(m_cache))
        sqlite3_finalize(entry.statement);
    sqlite3_close_v2(m_db);
}

std::unique_ptr<Connection> Connection::open(const QString& path, Role role)
{
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (role != Role::reader)
        flags |= SQLITE_OPEN_CREATE;
    if (role == Role::memory)
        flags |= SQLITE_OPEN_MEMORY;
    const QByteArray file = role == Role::memory ? QByteArrayLiteral(":memory:") : QFile::encodeName(path);

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.constData(), &db, flags, nullptr);
    std::unique_ptr<Connection> connection(new Connection(db));
    if (rc != SQLITE_OK) {
        throw DatabaseError(rc, QStringLiteral("Could not open database %1: %2")
                                    .arg(path, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc))));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);

    // SQLite reads the file only when first asked to: reading the schema here
    // makes a file that is not a database (or cannot be read) fail at open.
    try {
        connection->fetchValue(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    } catch (const DatabaseError& error) {
        throw DatabaseError(error.resultCode(), QStringLiteral("Could not open database %1: %2")
                                                    .arg(path, QString::fromUtf8(sqlite3_errstr(error.resultCode()))));
    }
    // A long-used store fits in the cache, so lists are read without going
    // back to the file. (No memory mapping: a damaged or vanished file must
    // end in an error, not in a bus fault.)
    if (role != Role::memory)
        connection->execute(QStringLiteral("PRAGMA cache_size = %1").arg(kCacheKiB));
    switch (role) {
    case Role::writer:
        // A damaged file that SQLite still opens would otherwise be written
        // to (the log mode, a migration's schema change) before a query
        // that reaches the damage reports it: nothing is written to a file
        // that fails SQLite's quick check.
        connection->refuseIfDamaged(path);
        // The log lets readers work beside the writer. NORMAL syncing keeps
        // the database intact on a crash; only the last commits can be lost
        // to a power cut.
        connection->fetchValue(QStringLiteral("PRAGMA journal_mode = WAL"));
        connection->execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
        break;
    case Role::reader:
        connection->execute(QStringLiteral("PRAGMA query_only = 1"));
        break;
    case Role::memory:
        break;
    }
    return connection;
}

void Connection::refuseIfDamaged(const QString& path)
{
    QStringList problems;
    try {
        for (const auto& row : fetchValues(QStringLiteral("PRAGMA quick_check(%1)").arg(kReportedProblems)))
            if (!row.empty())
                problems << (std::holds_alternative<QString>(row.front()) ? std::get<QString>(row.front())
                                                                          : describe(row.front()));
    } catch (const DatabaseError& error) {
        problems = QStringList{error.description()};
    }
    if (problems == QStringList{QStringLiteral("ok")})
        return;
    // Closing must not fold a write-ahead log into the damaged file either.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    throw DamagedDatabaseError(path, problems.join(QStringLiteral("; ")));
}

void Connection::fail(int resultCode, const QString& context) const
{
    const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(resultCode));
    throw DatabaseError(resultCode, QStringLiteral("SQLite error %1: %2 (%3)").arg(resultCode).arg(message, context));
}

Statement Connection::prepare(const QString& sql)
{
    auto it = m_cache.find(sql);
    if (it != m_cache.end() && !it->inUse) {
        it->inUse = true;
        return Statement(*this, it->statement, true);
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()) + 1, SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, sql);
    if (!statement) // only blanks or a comment
        throw DatabaseError(SQLITE_MISUSE, QStringLiteral("Empty SQL statement"));
    // Already in use further up the stack, or a cache that has grown past any
    // fixed set of queries: use the statement once.
    if (it != m_cache.end() || m_cache.size() >= kMaximumCachedStatements)
        return Statement(*this, statement, false);
    m_cache.insert(sql, CachedStatement{statement, true});
    return Statement(*this, statement, true);
}

void Connection::release(sqlite3_stmt* statement)
{
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->statement == statement) {
            it->inUse = false;
            return;
        }
    }
}

void Connection::execute(const QString& sql, const std::vector<DatabaseValue>& arguments)
{
    Statement statement = prepare(sql);
    statement.bind(arguments);
    while (statement.step()) {
    }
}

void Connection::forEachRow(const QString& sql, const std::vector<DatabaseValue>& arguments, const QStringList& fields,
                            const std::function<void(const Row&)>& onRow)
{
    Statement statement = prepare(sql);
    statement.bind(arguments);
    // Each field's column, found once per query by comparing the names in
    // place. The search starts after the previous field's column, so fields
    // listed in the table's order cost one comparison each.
    const int count = sqlite3_column_count(statement.handle());
    std::vector<int> columnOfField;
    columnOfField.reserve(size_t(fields.size()));
    int next = 0;
    for (const QString& field : fields) {
        int found = -1;
        for (int step = 0; step < count && found < 0; ++step) {
            const int column = (next + step) % count;
            if (QAnyStringView::equal(QUtf8StringView(sqlite3_column_name(statement.handle(), column)), field))
                found = column;
        }
        columnOfField.push_back(found);
        if (found >= 0)
            next = found + 1;
    }
    // The cache entry is looked up again at the end: a query run from inside
    // onRow may have grown the cache.
    const auto cacheEntry = [&]() -> CachedStatement* {
        const auto found = m_cache.find(sql);
        return found != m_cache.end() && found->statement == statement.handle() ? &*found : nullptr;
    };
    const CachedStatement* before = cacheEntry();
    const Row row(statement.handle(), fields, columnOfField, before ? before->rows : 0);
    qsizetype rows = 0;
    while (statement.step()) {
        onRow(row);
        ++rows;
    }
    if (CachedStatement* after = cacheEntry())
        after->rows = rows;
}

std::vector<std::vector<DatabaseValue>> Connection::fetchValues(const QString& sql,
                                                                const std::vector<DatabaseValue>& arguments)
{
    Statement statement = prepare(sql);
    statement.bind(arguments);
    std::vector<std::vector<DatabaseValue>> rows;
    const int count = sqlite3_column_count(statement.handle());
    while (statement.step()) {
        std::vector<DatabaseValue> row;
        row.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            row.push_back(statement.value(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

DatabaseValue Connection::fetchValue(const QString& sql, const std::vector<DatabaseValue>& arguments)
{
    Statement statement = prepare(sql);
    statement.bind(arguments);
    if (!statement.step())
        return nullptr;
    DatabaseValue value = statement.value(0);
    while (statement.step()) {
    }
    return value;
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

bool Connection::isInTransaction() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}

} // namespace kestrin::sqlite
