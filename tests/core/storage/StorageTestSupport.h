#pragma once

#include "core/storage/sqlite/DatabaseWriter.h"
#include "support/TestEnvironment.h"

#include <QByteArray>

#include <memory>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kestrin::test {

// Points the user's data folder ($XDG_DATA_HOME) at a fresh folder for the
// lifetime of the object, so each test starts with no Kestrin folders at all.
class ScopedDataHome {
public:
    ScopedDataHome()
        : m_previous(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
    }
    ~ScopedDataHome() { qputenv("XDG_DATA_HOME", m_previous); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    ScopedTempDir m_dir;
    QByteArray m_previous;
};

} // namespace kestrin::test
