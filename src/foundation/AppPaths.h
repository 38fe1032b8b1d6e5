#pragma once

#include <QString>

#include <optional>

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

// The user's items, reminders and calendars are theirs alone: Kestrin's own
// folders are 0700 and its files 0600, whatever the umask, and a folder or
// file an earlier version made wider is narrowed. Only for paths Kestrin
// owns. Each answers false when the path cannot be made or narrowed.
// Creates the folder (and missing parents, which keep the usual mode).
bool makePrivateFolder(const QString& path);
// Creates an empty file when none is there (false when it cannot), or
// narrows the one there (false when it cannot).
bool makePrivateFile(const QString& path);
// Narrows an existing file; a missing one is left missing.
bool restrictToOwner(const QString& path);
// Narrows an existing folder and the folders directly in it (calendars, each
// a folder of entries); a missing one is left missing.
bool restrictFolderToOwner(const QString& path);
// A path of another user's is not narrowed (it cannot be, and is no longer
// Kestrin's alone): each of the four answers false and the log says so, once
// per path.

// Where to keep a copy of a file Kestrin could not read, for the user: the
// first of <path>.unreadable, <path>.unreadable-2, ... that does not exist,
// so that a copy kept earlier is never replaced by a later one.
QString freeAsidePath(const QString& path);
// Keeps the file at `path` for the user at freeAsidePath(path), moved there or
// copied, readable by the user alone whatever its mode was; the path it is
// kept at, none when it could not be moved or copied.
enum class Aside { move, copy };
std::optional<QString> keepAside(const QString& path, Aside how);

} // namespace kestrin::AppPaths
