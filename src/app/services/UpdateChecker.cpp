#include "app/services/UpdateChecker.h"

#include "core/foundation/Clock.h"
#include "core/foundation/Settings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kestrin {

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
    VersionInfo info;
    info.latestVersion = latest.toString();
    if (!readOptionalText(object, QStringLiteral("download_url"), info.downloadURL)
        || !readOptionalText(object, QStringLiteral("release_notes"), info.releaseNotes))
        return std::nullopt;
    return info;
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
    if (const OptionalText latest = storedText(lastLatestVersionKey)) {
        publish(latest, storedText(lastDownloadURLKey), storedText(lastReleaseNotesKey));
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
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void UpdateChecker::finish(QNetworkReply* reply)
{
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    bool found = false;
    if (reply->error() == QNetworkReply::NoError && status.isValid() && status.toInt() == 200) {
        if (const std::optional<VersionInfo> info = decodeVersionInfo(reply->readAll())) {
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
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return std::nullopt;
    return url;
}

bool UpdateChecker::openDownloadPage() const
{
    const std::optional<QUrl> url = safeDownloadURL();
    return url && QDesktopServices::openUrl(*url);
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
