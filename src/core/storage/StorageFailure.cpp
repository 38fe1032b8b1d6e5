#include "core/storage/StorageFailure.h"

#include "core/storage/AppDatabase.h"
#include "core/storage/sqlite/DatabaseError.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <sqlite3.h>

namespace kestrin {
namespace {

// Less than this left counts as full: SQLite gives back the pages of a
// transaction that failed, so a full disk rarely reads as exactly nothing.
constexpr qint64 kNearlyFullBytes = 64 * 1024;

bool nearlyFull(const QString& folder)
{
    // The folder itself may be what could not be made.
    QString existing = QDir::cleanPath(folder);
    while (!existing.isEmpty() && !QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).path();
    const QStorageInfo storage(existing);
    return storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < kNearlyFullBytes;
}

} // namespace

std::optional<QString> diskFullReason(const std::exception& error, const QString& folder)
{
    bool full = false;
    if (const auto* database = dynamic_cast<const sqlite::DatabaseError*>(&error)) {
        const int primary = database->resultCode() & 0xff;
        full = primary == SQLITE_FULL
            || ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && nearlyFull(folder));
    } else if (dynamic_cast<const StorageFolderError*>(&error)) {
        full = nearlyFull(folder);
    }
    if (!full)
        return std::nullopt;
    return QStringLiteral("The disk is full: no space is left for %1").arg(QDir::toNativeSeparators(folder));
}

} // namespace kestrin
