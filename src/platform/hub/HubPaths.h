#pragma once

#include <QString>
#include <QUrl>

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

// Whether a link to the next page of a listing may be followed: it must stay
// on the hub, same host and port, over https (or over the hub's own scheme
// when the hub is configured as plain http, as on a local mirror), and carry
// no user name or password.
bool isPageLinkOnHub(const QUrl& link, const QUrl& hub);

} // namespace kestrin::hub
