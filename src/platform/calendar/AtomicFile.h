#pragma once

#include <QByteArray>
#include <QString>

namespace kestrin {

// Replaces `path` with `data` so that readers see either the old or the new
// file, never a part: the bytes go to a hidden temporary file in the same
// folder, are flushed to disk, and the file is renamed over the target.
// Throws CalendarStoreError when any step fails; the target is then untouched.
void writeFileAtomically(const QString& path, const QByteArray& data);

} // namespace kestrin
