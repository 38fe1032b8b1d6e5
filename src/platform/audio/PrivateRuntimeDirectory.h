#pragma once

#include <QString>

namespace kestrin {

// A folder only the current user can enter (mode 0700, owned by the user,
// not a symbolic link), for short-lived files such as recordings: no other
// user can see them, replace them or plant a link under their names.
// "$XDG_RUNTIME_DIR/kestrin" when the runtime folder is set and itself
// private; otherwise "<temp>/kestrin-<uid>", or a fresh randomly named folder
// when that name is taken by something that is not ours.
// Throws AudioFileError when no such folder can be made.
QString privateRuntimeDirectory();

// True when `path` is a real folder (not a link) owned by the current user
// that no one else may enter or list.
bool isPrivateDirectory(const QString& path);

} // namespace kestrin
