#pragma once

#include "foundation/KestrinError.h"

namespace kestrin::sqlite {

// Any failure of the database layer. resultCode() is SQLite's extended result
// code when SQLite reported the failure, 0 otherwise.
class DatabaseError : public KestrinError {
public:
    DatabaseError(int resultCode, const QString& message);
    int resultCode() const { return m_resultCode; }

private:
    int m_resultCode;
};

// An update addressed a primary key that no row has.
class RecordNotFoundError : public DatabaseError {
public:
    RecordNotFoundError(const QString& table, const QString& key);
};

// The file is a database SQLite opens but its own check finds damaged; it
// was not written to.
class DamagedDatabaseError : public DatabaseError {
public:
    DamagedDatabaseError(const QString& path, const QString& problems);
};

// A row could not be turned into a record: a required column is NULL or
// missing, or a value is not of the expected form.
class RowDecodingError : public DatabaseError {
public:
    explicit RowDecodingError(const QString& message);
};

} // namespace kestrin::sqlite
