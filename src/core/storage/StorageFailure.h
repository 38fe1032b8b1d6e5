#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace kestrin {

// Why the store could not be written or opened, when the cause is a full
// disk: "The disk is full: ..." naming `folder`, the database's folder.
// None for any other cause. SQLite names a full disk itself; where it names
// only an input/output failure, or the folder could not be made, the space
// left where `folder` lies decides.
std::optional<QString> diskFullReason(const std::exception& error, const QString& folder);

} // namespace kestrin
