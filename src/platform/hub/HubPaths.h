#pragma once

#include <QString>

#include <optional>

namespace kestrin::hub {

// Repository ids and file names come from outside (settings, the hub's
// listing); these checks keep them from naming anything outside the folder a
// download writes into.

// "owner/name" or "name": letters, digits, '-', '_', '.', no "." or ".."
// component.
bool isValidRepositoryId(const QString& repositoryId);

// A relative path of plain components: no leading '/', no empty, "." or ".."
// component, no backslash or control character.
bool isSafeRelativePath(const QString& path);

// The absolute path of `relativePath` inside `folder`, or nothing when the
// path is unsafe or would land outside the folder.
std::optional<QString> resolveInside(const QString& folder, const QString& relativePath);

} // namespace kestrin::hub
