/*
 * Names the application's folders from the platform's standard locations. The shared data and
 * cache folders are created on request; the Kestrin folders below data and settings are only
 * named.
 */
#include "core/foundation/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace kestrin::AppPaths {
namespace {
QString ensure(const QString& path)
{
    // The path is returned even when the folder could not be made.
    QDir().mkpath(path);
    return path;
}
} // namespace

QString applicationSupport()
{
    return ensure(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString appDataDir()
{
    return applicationSupport() + QStringLiteral("/Kestrin");
}

QString caches()
{
    return ensure(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

QString configDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Kestrin");
}

} // namespace kestrin::AppPaths
