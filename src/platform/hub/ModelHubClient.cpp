#include "platform/hub/ModelHubClient.h"

#include "foundation/Settings.h"
#include "platform/hub/BlockingTask.h"
#include "platform/hub/FolderLock.h"
#include "platform/hub/HttpSession.h"
#include "platform/hub/HubPaths.h"
#include "platform/hub/Sha256.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin::hub {
namespace {

// Progress is reported at most this often (plus once at the end of each file),
// so a fast download does not flood whoever listens.
constexpr qint64 kProgressIntervalMs = 50;
constexpr double kMaxListedSize = 9007199254740992.0; // 2^53
// Bounds of a whole listing, all pages together: a real repository lists a
// few thousand files in a few pages, a hostile hub could send without end.
constexpr int kMaxListingPages = 100;
constexpr qsizetype kMaxListingEntries = 100'000;
constexpr qint64 kMaxListingBytes = 64 * 1024 * 1024;

QString encodedRevision(const QString& revision)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(revision));
}

QString encodedPath(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(u'/'))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(u'/');
}

QUrl apiUrl(const QString& endpoint, const QString& repositoryId, const QString& what, const QString& revision)
{
    return QUrl(endpoint + QStringLiteral("/api/models/") + repositoryId + u'/' + what + u'/'
                + encodedRevision(revision));
}

void checkListingStatus(int status, const QString& repositoryId, const QString& revision)
{
    if (status == 200)
        return;
    if (status == 401 || status == 403 || status == 404)
        throw ModelHubError(QStringLiteral("Model repository not found: %1 (%2)").arg(repositoryId, revision));
    throw ModelHubError(QStringLiteral("The model repository answered HTTP %1 for %2").arg(status).arg(repositoryId));
}

QJsonDocument parseJson(const QByteArray& body, const QString& repositoryId)
{
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw ModelHubError(QStringLiteral("The model repository sent an unreadable file list for %1").arg(repositoryId));
    return doc;
}

// rel="next" target of a Link header, resolved against the request. A
// target off the hub is refused: the listing decides which files are written
// where, so only the hub itself may continue it.
std::optional<QUrl> nextPage(const QByteArray& linkHeader, const QUrl& current, const QUrl& hub,
                             const QString& repositoryId)
{
    static const QRegularExpression pattern(QStringLiteral("<([^>]+)>\\s*;\\s*rel=\"?next\"?"));
    const auto match = pattern.match(QString::fromLatin1(linkHeader));
    if (!match.hasMatch())
        return std::nullopt;
    const QUrl next = current.resolved(QUrl(match.captured(1)));
    if (!isPageLinkOnHub(next, hub))
        throw ModelHubError(QStringLiteral("The model repository sent a file list for %1 that continues off the hub (%2)")
                                .arg(repositoryId, next.scheme() + QStringLiteral("://") + next.host()));
    return next;
}

// A name from the listing as an error message may carry it: a refused name
// can be anything, so it is shortened and its control characters replaced.
QString shownName(const QString& name)
{
    constexpr qsizetype kShown = 160;
    QString shown = name.size() > kShown ? name.left(kShown - 1) + QChar(0x2026) : name;
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            c = QChar(0xfffd);
    }
    return shown;
}

bool isCommitHash(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{40}$"));
    return pattern.match(text).hasMatch();
}

bool matchesAny(const QString& path, const QList<QRegularExpression>& patterns)
{
    if (patterns.isEmpty())
        return true;
    for (const auto& re : patterns) {
        if (re.match(path).hasMatch())
            return true;
    }
    return false;
}

struct Listing {
    QString commit;
    QList<RepoFile> files;
};

Listing fetchListing(HttpSession& http, const QString& endpoint, const QString& repositoryId, const QString& revision)
{
    if (!isValidRepositoryId(repositoryId))
        throw ModelHubError(QStringLiteral("Invalid model repository id: %1").arg(repositoryId));
    if (revision.isEmpty())
        throw ModelHubError(QStringLiteral("No revision given for %1").arg(repositoryId));

    Listing listing;
    qint64 bytesLeft = kMaxListingBytes;
    qsizetype entries = 0;
    const auto countEntries = [&](qsizetype more) {
        entries += more;
        if (entries > kMaxListingEntries)
            throw ModelHubError(QStringLiteral("The model repository lists more than %1 files for %2")
                                    .arg(kMaxListingEntries)
                                    .arg(repositoryId));
    };
    const auto info = http.get(apiUrl(endpoint, repositoryId, QStringLiteral("revision"), revision), bytesLeft);
    bytesLeft -= info.body.size();
    checkListingStatus(info.status, repositoryId, revision);
    const QJsonObject infoObject = parseJson(info.body, repositoryId).object();
    const QString sha = infoObject.value(QStringLiteral("sha")).toString();
    listing.commit = isCommitHash(sha) ? sha : revision;

    // Names in the order first seen; the set keeps the check for repeats
    // linear in a listing of tens of thousands of entries.
    QStringList order;
    QSet<QString> seen;
    const auto addName = [&](const QString& name) {
        if (!seen.contains(name)) {
            seen.insert(name);
            order << name;
        }
    };
    const QJsonArray siblings = infoObject.value(QStringLiteral("siblings")).toArray();
    countEntries(siblings.size());
    for (const auto& sibling : siblings) {
        const QString name = sibling.toObject().value(QStringLiteral("rfilename")).toString();
        if (!name.isEmpty())
            addName(name);
    }

    // Sizes and checksums come from the tree listing, which may be paged.
    QHash<QString, RepoFile> details;
    QUrl url = apiUrl(endpoint, repositoryId, QStringLiteral("tree"), listing.commit);
    url.setQuery(QStringLiteral("recursive=true"));
    for (int page = 0;; ++page) {
        if (page == kMaxListingPages)
            throw ModelHubError(QStringLiteral("The model repository sent a file list for %1 in more than %2 pages")
                                    .arg(repositoryId)
                                    .arg(kMaxListingPages));
        const auto tree = http.get(url, bytesLeft);
        bytesLeft -= tree.body.size();
        checkListingStatus(tree.status, repositoryId, revision);
        const QJsonArray values = parseJson(tree.body, repositoryId).array();
        countEntries(values.size());
        for (const auto& value : values) {
            const QJsonObject entry = value.toObject();
            if (entry.value(QStringLiteral("type")).toString() != QLatin1String("file"))
                continue;
            RepoFile file;
            file.path = entry.value(QStringLiteral("path")).toString();
            if (file.path.isEmpty())
                continue;
            const QJsonObject lfs = entry.value(QStringLiteral("lfs")).toObject();
            const QJsonValue size = lfs.contains(QStringLiteral("size")) ? lfs.value(QStringLiteral("size"))
                                                                          : entry.value(QStringLiteral("size"));
            // A size is kept only when it is a whole number of bytes a file
            // can have: converting a larger double to an integer is undefined,
            // and 2^53 bytes is past any model. Others count as not given.
            const double bytes = size.toDouble(-1);
            if (bytes >= 0 && bytes <= kMaxListedSize && bytes == std::floor(bytes))
                file.size = qint64(bytes);
            const QString oid = lfs.value(QStringLiteral("oid")).toString().toLower();
            static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
            if (oid.size() == 64 && sha256.match(oid).hasMatch())
                file.sha256 = oid;
            addName(file.path);
            details.insert(file.path, file);
        }
        const auto next = nextPage(tree.linkHeader, url, QUrl(endpoint), repositoryId);
        if (!next)
            break;
        url = *next;
    }

    for (const QString& name : order)
        listing.files << details.value(name, RepoFile{name, std::nullopt, {}});
    return listing;
}

// Reports progress throttled and never decreasing.
class ProgressMeter {
public:
    ProgressMeter(const ProgressCallback& callback, qint64 total)
        : m_callback(callback)
        , m_total(total)
    {
        m_clock.start();
    }
    void add(qint64 bytes) { m_done += bytes; maybeReport(false); }
    void set(qint64 done) { m_done = done; maybeReport(false); }
    qint64 done() const { return m_done; }
    void growTotal(qint64 bytes) { m_total += bytes; }
    void flush() { maybeReport(true); }

private:
    void maybeReport(bool force)
    {
        if (!m_callback)
            return;
        if (!force && m_clock.elapsed() < kProgressIntervalMs)
            return;
        m_clock.restart();
        const qint64 total = std::max(m_total, m_done);
        const qint64 done = std::max(m_reported, std::min(m_done, total));
        m_reported = done;
        m_callback(DownloadProgress{done, total});
    }

    const ProgressCallback& m_callback;
    qint64 m_total = 0;
    qint64 m_done = 0;
    qint64 m_reported = 0;
    QElapsedTimer m_clock;
};

void replaceFile(const QString& from, const QString& to, const QString& displayName)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdString()), std::filesystem::path(to.toStdString()), error);
    if (error)
        throw ModelHubError(QStringLiteral("Could not move %1 into place: %2")
                                .arg(displayName, QString::fromStdString(error.message())));
}

// Opens the partial file for reading and writing, unbuffered so that a write
// that fails fails at once with its cause; the error text, empty on success.
// It is a file of its own, never reached through a link: a link planted
// under its name (symbolic or hard) would have the download written into,
// and first cut to nothing, whatever it leads to. Such a link is removed and
// the file made fresh; a plain file left by an earlier attempt is resumed.
QString openPartFile(QFile& part)
{
    const QByteArray path = QFile::encodeName(part.fileName());
    const auto isOwnFile = [](const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; };
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0 && !isOwnFile(info) && ::unlink(path.constData()) != 0 && errno != ENOENT)
        return QString::fromLocal8Bit(std::strerror(errno));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // A link put in place between the look and the open.
    const bool own = ::fstat(fd, &info) == 0 && isOwnFile(info);
    ::close(fd);
    if (!own)
        return QStringLiteral("Not a plain file");
    // Opened again by its name, which the file keeps for the messages; the
    // open neither creates nor cuts, and it must reach the file just checked.
    if (!part.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        return part.errorString();
    struct stat opened {};
    if (::fstat(part.handle(), &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino
        || !isOwnFile(opened)) {
        part.close();
        return QStringLiteral("Not a plain file");
    }
    return {};
}

// Fetches one file to its partial name and checks it; a file that fails the
// check is removed so that the next attempt starts clean.
void fetchFile(HttpSession& http, const QUrl& url, const RepoFile& file, const QString& partPath, ProgressMeter& meter)
{
    QFile part(partPath);
    const QString openError = openPartFile(part);
    if (!openError.isEmpty())
        throw ModelHubError(QStringLiteral("Could not write %1 in %2: %3")
                                .arg(file.path, QDir::toNativeSeparators(QFileInfo(partPath).absolutePath()), openError));

    qint64 existing = part.size();
    if (file.size && existing > *file.size) {
        part.resize(0);
        existing = 0;
    }
    const bool checkHash = !file.sha256.isEmpty();
    Sha256 hash;
    if (checkHash && existing > 0) {
        // Resuming: the checksum covers the bytes already held too.
        part.seek(0);
        QByteArray buffer;
        qint64 left = existing;
        while (left > 0) {
            buffer = part.read(std::min<qint64>(left, 1 << 20));
            if (buffer.isEmpty())
                break;
            hash.addData(buffer);
            left -= buffer.size();
        }
    }
    meter.add(existing);

    const bool needsTransfer = !file.size || existing < *file.size;
    if (needsTransfer) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!part.seek(existing))
                throw ModelHubError(QStringLiteral("Could not write %1: %2").arg(file.path, part.errorString()));
            const qint64 before = meter.done();
            HttpSession::FileTransfer transfer;
            try {
                transfer = http.download(url, part, existing, checkHash ? &hash : nullptr, file.path,
                                         [&](qint64 n) { meter.add(n); }, file.size);
            } catch (const DiscardedTransferError&) {
                // Too long to be the listed file, or the disk is full: what
                // arrived is of no use and would keep taking the space.
                part.close();
                QFile::remove(partPath);
                throw;
            }
            if (transfer.status == 416) {
                // The server has nothing past what we hold: start over.
                part.resize(0);
                hash.reset();
                meter.set(before - existing);
                existing = 0;
                continue;
            }
            if (transfer.status == 200 && existing > 0)
                meter.set(meter.done() - existing); // the old part was discarded
            if (!file.size && transfer.totalLength)
                meter.growTotal(*transfer.totalLength);
            break;
        }
    }

    const qint64 got = part.size();
    part.close();
    if (file.size && got != *file.size) {
        QFile::remove(partPath);
        throw ModelHubError(QStringLiteral("The downloaded file %1 has the wrong size (%2 bytes instead of %3)")
                                .arg(file.path)
                                .arg(got)
                                .arg(*file.size));
    }
    if (checkHash && hash.hexDigest() != file.sha256) {
        QFile::remove(partPath);
        throw ModelHubError(QStringLiteral("The downloaded file %1 does not match its checksum").arg(file.path));
    }
    meter.flush();
}

} // namespace

ModelHubClient::ModelHubClient()
    : ModelHubClient(configuredEndpoint())
{
}

ModelHubClient::ModelHubClient(QString endpoint)
    : m_endpoint(std::move(endpoint))
{
    while (m_endpoint.endsWith(u'/'))
        m_endpoint.chop(1);
}

QString ModelHubClient::configuredEndpoint()
{
    const QString value = Settings::instance().stringValue(endpointKey).trimmed();
    return value.isEmpty() ? defaultEndpoint : value;
}

QString ModelHubClient::partialFileName(const QString& finalPath)
{
    const QFileInfo info(finalPath);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
}

QList<RepoFile> ModelHubClient::listFiles(const QString& repositoryId, const QString& revision) const
{
    HttpSession http(m_limits);
    return fetchListing(http, m_endpoint, repositoryId, revision).files;
}

QString ModelHubClient::snapshot(const QString& repositoryId, const QString& revision, const QString& targetFolder,
                                 const SnapshotOptions& options) const
{
    if (!isValidRepositoryId(repositoryId))
        throw ModelHubError(QStringLiteral("Invalid model repository id: %1").arg(repositoryId));
    const QString folder = QDir::cleanPath(QDir(targetFolder).absolutePath());
    FolderLock lock(folder);

    HttpSession http(m_limits);
    const Listing listing = fetchListing(http, m_endpoint, repositoryId, revision);

    QList<QRegularExpression> patterns;
    for (const QString& glob : options.allowPatterns)
        patterns << QRegularExpression::fromWildcard(glob, Qt::CaseSensitive);

    struct Planned {
        RepoFile file;
        QString finalPath;
        bool marker = false;
    };
    QList<Planned> plan;
    for (const RepoFile& file : listing.files) {
        if (!matchesAny(file.path, patterns))
            continue;
        const auto finalPath = resolveInside(folder, file.path);
        if (!finalPath || file.path == FolderLock::lockFileName())
            throw ModelHubError(QStringLiteral("The model repository lists an unsafe file name: %1").arg(shownName(file.path)));
        plan << Planned{file, *finalPath, options.markerFiles.contains(file.path)};
    }
    for (const QString& marker : options.markerFiles) {
        const bool listed = std::any_of(plan.begin(), plan.end(), [&](const Planned& p) { return p.file.path == marker; });
        if (!listed)
            throw ModelHubError(QStringLiteral("The model repository %1 has no file %2").arg(repositoryId, marker));
    }
    if (plan.isEmpty())
        throw ModelHubError(QStringLiteral("The model repository %1 has no files to download").arg(repositoryId));
    // Markers go last, so that they arrive only after everything else.
    std::stable_partition(plan.begin(), plan.end(), [](const Planned& p) { return !p.marker; });

    qint64 total = 0;
    for (const Planned& p : plan)
        total += p.file.size.value_or(0);
    ProgressMeter meter(options.progress, total);

    auto isInPlace = [](const Planned& p) {
        const QFileInfo info(p.finalPath);
        return info.isFile() && !info.isSymLink() && (!p.file.size || info.size() == *p.file.size);
    };

    QList<const Planned*> heldMarkers;
    for (const Planned& p : plan) {
        if (isInPlace(p)) {
            meter.add(p.file.size.value_or(0));
            continue;
        }
        const QString fileFolder = QFileInfo(p.finalPath).path();
        std::error_code created;
        std::filesystem::create_directories(std::filesystem::path(fileFolder.toStdString()), created);
        // A full disk fails here as well as on the writes: say which cause.
        if (created || !QFileInfo(fileFolder).isDir())
            throw ModelHubError(QStringLiteral("Could not create the folder %1 for %2: %3")
                                    .arg(QDir::toNativeSeparators(fileFolder), p.file.path,
                                         created ? QString::fromStdString(created.message()) : QStringLiteral("Not a directory")));
        const QString partPath = partialFileName(p.finalPath);
        const QUrl url(m_endpoint + u'/' + repositoryId + QStringLiteral("/resolve/") + encodedRevision(listing.commit)
                       + u'/' + encodedPath(p.file.path));
        fetchFile(http, url, p.file, partPath, meter);
        if (p.marker)
            heldMarkers << &p;
        else
            replaceFile(partPath, p.finalPath, p.file.path);
    }
    for (const Planned* p : heldMarkers)
        replaceFile(partialFileName(p->finalPath), p->finalPath, p->file.path);
    meter.flush();
    return folder;
}

QCoro::Task<QString> ModelHubClient::snapshotAsync(QString repositoryId, QString revision, QString targetFolder,
                                                   SnapshotOptions options) const
{
    return runBlocking([client = *this, repositoryId, revision, targetFolder, options] {
        return client.snapshot(repositoryId, revision, targetFolder, options);
    });
}

} // namespace kestrin::hub
