/*
 * Pure checks on text and URLs that never touch the disk: one splits ids and paths at each slash
 * and tests the parts, another joins a checked path to its folder, and the last compares a link
 * with the hub.
 */
#include "platform/hub/HubPaths.h"

#include <QDir>
#include <QRegularExpression>

namespace kestrin::hub {
namespace {

bool isPlainComponent(const QString& part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..");
}

} // namespace

bool isValidRepositoryId(const QString& repositoryId)
{
    static const QRegularExpression component(QStringLiteral("^[A-Za-z0-9._-]{1,96}$"));
    // The split keeps empty parts, so "", "a/" and "/a" each yield one that isPlainComponent
    // refuses.
    const QStringList parts = repositoryId.split(u'/');
    if (parts.size() > 2)
        return false;
    for (const QString& part : parts) {
        if (!isPlainComponent(part) || !component.match(part).hasMatch())
            return false;
    }
    return true;
}

bool isSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.size() > 1024 || path.startsWith(u'/'))
        return false;
    for (const QChar c : path) {
        if (c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    const QStringList parts = path.split(u'/');
    for (const QString& part : parts) {
        if (!isPlainComponent(part))
            return false;
    }
    return true;
}

std::optional<QString> resolveInside(const QString& folder, const QString& relativePath)
{
    if (!isSafeRelativePath(relativePath))
        return std::nullopt;
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString full = QDir::cleanPath(root + u'/' + relativePath);
    // The slash ends the prefix at a component boundary: with root "/data/m", "/data/model/x" does
    // not pass as inside.
    if (!full.startsWith(root + u'/'))
        return std::nullopt;
    return full;
}

bool isPageLinkOnHub(const QUrl& link, const QUrl& hub)
{
    // A relative link has no host and fails here, so nextPage resolves it against the current page
    // first.
    if (!link.isValid() || !hub.isValid() || link.host().isEmpty() || !link.userInfo().isEmpty())
        return false;
    const QString scheme = link.scheme().toLower();
    const QString hubScheme = hub.scheme().toLower();
    // Never down from https; plain http only when the hub itself is plain.
    if (scheme != hubScheme || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return link.host().compare(hub.host(), Qt::CaseInsensitive) == 0 && link.port(defaultPort) == hub.port(defaultPort);
}

} // namespace kestrin::hub
