#include "app/services/UpdateChecker.h"

#include "foundation/Clock.h"
#include "foundation/Settings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

Q_LOGGING_CATEGORY(lcUpdate, "app.kestrin.Kestrin.update", QtInfoMsg)

namespace kestrin {

// The body of one answer as it is read, refused once it passes the bound.
struct UpdateChecker::FeedBody {
    QByteArray bytes;
    bool tooLarge = false;
};

// Takes what the reply holds into `body`, never more than the bound plus one
// byte; past the bound the transfer is stopped.
void UpdateChecker::readFeed(QNetworkReply* reply, FeedBody& body)
{
    if (body.tooLarge)
        return;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > UpdateChecker::maxFeedBytes) {
        body.tooLarge = true;
        reply->abort();
        return;
    }
    while (reply->bytesAvailable() > 0) {
        const qint64 room = UpdateChecker::maxFeedBytes + 1 - body.bytes.size();
        body.bytes += reply->read(std::min<qint64>(room, reply->bytesAvailable()));
        if (body.bytes.size() > UpdateChecker::maxFeedBytes) {
            body.tooLarge = true;
            body.bytes.clear();
            reply->abort();
            return;
        }
    }
}

namespace {

struct VersionInfo {
    QString latestVersion;
    OptionalText downloadURL;
    OptionalText releaseNotes;
};

// A field that may be missing or null (both absent) but is text when given.
bool readOptionalText(const QJsonObject& object, const QString& key, OptionalText& out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

std::optional<VersionInfo> decodeVersionInfo(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue latest = object.value(QStringLiteral("latest_version"));
    if (!latest.isString())
        return std::nullopt;
    if (!UpdateChecker::isPlausibleVersion(latest.toString()))
        return std::nullopt;
    VersionInfo info;
    info.latestVersion = latest.toString();
    if (!readOptionalText(object, QStringLiteral("download_url"), info.downloadURL)
        || !readOptionalText(object, QStringLiteral("release_notes"), info.releaseNotes))
        return std::nullopt;
    return info;
}

// Notes past the bound are cut (never inside a surrogate pair) and marked
// as cut; every cut is logged once where it happens.
OptionalText boundedNotes(const OptionalText& notes, const char* where)
{
    if (!notes || notes->size() <= UpdateChecker::maxReleaseNotesChars)
        return notes;
    qsizetype keep = UpdateChecker::maxReleaseNotesChars - 1;
    if (keep > 0 && notes->at(keep - 1).isHighSurrogate())
        --keep;
    qCInfo(lcUpdate).noquote() << "Release notes" << where << "cut from" << notes->size() << "to" << keep
                               << "characters";
    return notes->left(keep) + QChar(0x2026);
}

OptionalText storedText(const QString& key)
{
    const QVariant value = Settings::instance().value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void storeText(const QString& key, const OptionalText& text)
{
    if (text)
        Settings::instance().setValue(key, *text);
    else
        Settings::instance().remove(key);
}

double nowSeconds()
{
    return static_cast<double>(Clock::now().toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
{
}

UpdateChecker::UpdateChecker(QUrl feedURL, QObject* parent)
    : QObject(parent)
    , m_fixedURL(std::move(feedURL))
{
}

UpdateChecker::~UpdateChecker() = default;

QString UpdateChecker::currentVersion() const
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

bool UpdateChecker::updateAvailable() const
{
    return m_latestVersion && compareVersions(*m_latestVersion, currentVersion()) > 0;
}

QUrl UpdateChecker::feedURLForHost(const QString& host)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host.trimmed(), QUrl::StrictMode);
    url.setPath(QStringLiteral("/api/version.json"));
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url;
}

QUrl UpdateChecker::feedURL() const
{
    if (m_fixedURL)
        return *m_fixedURL;
    return feedURLForHost(Settings::instance().stringValue(hostKey, defaultServerHost));
}

void UpdateChecker::checkIfNeeded()
{
    const double last = Settings::instance().doubleValue(lastCheckKey, 0.0);
    const double elapsed = nowSeconds() - last;
    // A stored moment ahead of now (the clock was set back) would hold off
    // every check until the clock caught up a day later: count it as stale.
    if (elapsed >= checkInterval || elapsed < 0) {
        check();
        return;
    }
    // No fetch is due: what the last check found still stands, whether it
    // was an update or not.
    // A version an earlier release kept unchecked is not shown; the next
    // check replaces it.
    const OptionalText latest = storedText(lastLatestVersionKey);
    if (latest && isPlausibleVersion(*latest)) {
        // Notes kept whole by an earlier version are cut and stored cut, so
        // the settings file stops carrying them.
        const OptionalText kept = storedText(lastReleaseNotesKey);
        const OptionalText notes = boundedNotes(kept, "kept in the settings");
        if (notes != kept)
            storeText(lastReleaseNotesKey, notes);
        publish(latest, storedText(lastDownloadURLKey), notes);
        setHasResult(true);
    }
    markChecked();
}

void UpdateChecker::check()
{
    const QUrl url = feedURL();
    if (!url.isValid() || url.host().isEmpty()) {
        setHasResult(false);
        markChecked();
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    QNetworkReply* reply = m_network->get(request);
    // The transfer time-out starts over with every byte, so a feed sent a
    // byte at a time would never end: the whole check has this bound.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(m_timeout);
    // The network layer holds no more than the bound ahead of the reads below,
    // so a server sending without end costs no memory.
    reply->setReadBufferSize(maxFeedBytes);
    auto body = std::make_shared<FeedBody>();
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, body] { readFeed(reply, *body); });
    connect(reply, &QNetworkReply::readyRead, this, [reply, body] { readFeed(reply, *body); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body] { finish(reply, *body); });
}

void UpdateChecker::finish(QNetworkReply* reply, FeedBody& body)
{
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    bool found = false;
    if (!body.tooLarge && reply->error() == QNetworkReply::NoError)
        readFeed(reply, body);
    if (body.tooLarge) {
        qCInfo(lcUpdate).noquote() << "Update feed from" << reply->url().host() << "is larger than" << maxFeedBytes
                                   << "bytes: cut off and ignored";
    } else if (reply->error() == QNetworkReply::NoError && status.isValid() && status.toInt() == 200) {
        if (std::optional<VersionInfo> info = decodeVersionInfo(body.bytes)) {
            info->releaseNotes = boundedNotes(info->releaseNotes, "from the update feed");
            publish(info->latestVersion, info->downloadURL, info->releaseNotes);
            storeText(lastLatestVersionKey, info->latestVersion);
            storeText(lastDownloadURLKey, info->downloadURL);
            storeText(lastReleaseNotesKey, info->releaseNotes);
            // Taken once the answer is decoded, not when the request left.
            Settings::instance().setValue(lastCheckKey, nowSeconds());
            found = true;
        }
    }
    // A failed check found nothing: it must not read as "up to date".
    setHasResult(found);
    markChecked();
}

void UpdateChecker::publish(const OptionalText& latestVersion, const OptionalText& downloadURL,
                            const OptionalText& releaseNotes)
{
    if (m_latestVersion != latestVersion) {
        m_latestVersion = latestVersion;
        emit latestVersionChanged();
    }
    if (m_downloadURL != downloadURL) {
        m_downloadURL = downloadURL;
        emit downloadURLChanged();
    }
    if (m_releaseNotes != releaseNotes) {
        m_releaseNotes = releaseNotes;
        emit releaseNotesChanged();
    }
}

void UpdateChecker::setHasResult(bool hasResult)
{
    if (m_hasResult == hasResult)
        return;
    m_hasResult = hasResult;
    emit hasResultChanged();
}

void UpdateChecker::markChecked()
{
    if (m_hasChecked)
        return;
    m_hasChecked = true;
    emit hasCheckedChanged();
}

std::optional<QUrl> UpdateChecker::safeDownloadURL() const
{
    if (!m_downloadURL)
        return std::nullopt;
    const QUrl url(m_downloadURL->trimmed(), QUrl::StrictMode);
    // A user and password in the link would be sent to whoever it names, and
    // can make a link look like another host's ("https://kestrin.app@evil/").
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()
        || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

bool UpdateChecker::openDownloadPage() const
{
    const std::optional<QUrl> url = safeDownloadURL();
    return url && QDesktopServices::openUrl(*url);
}

bool UpdateChecker::isPlausibleVersion(const QString& version)
{
    // Digits first, then digits, letters and the separators versions use.
    static const QRegularExpression pattern(QStringLiteral("^[0-9][0-9A-Za-z.+~-]*$"));
    return version.size() <= maxVersionChars && pattern.match(version).hasMatch();
}

int UpdateChecker::compareVersions(const QString& a, const QString& b)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the two runs by value: leading zeros dropped, then
            // the longer run is the larger, then digit by digit.
            qsizetype ei = i;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            qsizetype ej = j;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            qsizetype si = i;
            while (si + 1 < ei && a[si] == u'0')
                ++si;
            qsizetype sj = j;
            while (sj + 1 < ej && b[sj] == u'0')
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj) {
                if (a[si] != b[sj])
                    return a[si] < b[sj] ? -1 : 1;
            }
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace kestrin
