#pragma once

#include <QString>

namespace kestrin::AppPaths {

// The user's data folder ($XDG_DATA_HOME, ~/.local/share): what other desktops
// call Application Support. Created when missing.
QString applicationSupport();
// Kestrin's own folder inside it: the database, calendars, models.
QString appDataDir();
// The user's cache folder ($XDG_CACHE_HOME, ~/.cache). Created when missing.
QString caches();
// Kestrin's settings folder ($XDG_CONFIG_HOME/Kestrin).
QString configDir();

} // namespace kestrin::AppPaths
