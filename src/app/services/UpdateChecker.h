#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrin {

using OptionalText = std::optional<QString>;

// Asks the update server whether a newer release exists, at most once a day
// across launches, and publishes the answer for the settings window. It has
// no timer and never starts on its own: the General tab calls
// checkIfNeeded() each time it is shown and reads the properties. It never
// downloads anything; openDownloadPage() hands an https link to the desktop.
//
// The feed is https://<host>/api/version.json, the host taken from the
// setting "updateServerHost" (defaultServerHost when unset), fetched with one
// GET that gives up when the whole check takes more than 15 s, however the
// bytes trickle in; only status 200 with a plausible version counts. Every failure leaves
// the published values as they were and is silent, except for an answer or
// notes past their bounds, which are logged when cut.
class UpdateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrin::OptionalText latestVersion READ latestVersion NOTIFY latestVersionChanged)
    Q_PROPERTY(kestrin::OptionalText downloadURL READ downloadURL NOTIFY downloadURLChanged)
    // Plain text from the server: show it as such, never as rich text.
    Q_PROPERTY(kestrin::OptionalText releaseNotes READ releaseNotes NOTIFY releaseNotesChanged)
    Q_PROPERTY(bool hasChecked READ hasChecked NOTIFY hasCheckedChanged)
    // The three texts are what the last check found: set by a check that
    // read the feed, or, when no fetch was due, by the last one that did
    // (kept in the settings). False after a failed check and before any.
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY hasResultChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY latestVersionChanged)

public:
    static inline const QString hostKey = QStringLiteral("updateServerHost");
    static inline const QString defaultServerHost = QStringLiteral("updates.kestrin.app");
    static inline const QString lastCheckKey = QStringLiteral("lastUpdateCheckDate");
    // What the last successful check found, for the checks skipped after it.
    static inline const QString lastLatestVersionKey = QStringLiteral("lastUpdateCheckLatestVersion");
    static inline const QString lastDownloadURLKey = QStringLiteral("lastUpdateCheckDownloadURL");
    static inline const QString lastReleaseNotesKey = QStringLiteral("lastUpdateCheckReleaseNotes");
    static constexpr double checkInterval = 86400.0;
    static constexpr std::chrono::milliseconds defaultTimeout{15000};
    // A feed is a few hundred bytes: a larger answer is cut off while it
    // arrives and ignored.
    static constexpr qint64 maxFeedBytes = 64 * 1024;
    // Release notes are published, kept in the settings (rewritten at every
    // change of any setting) and shown in the General tab: longer ones are
    // cut to this many characters, the last being an ellipsis.
    static constexpr qsizetype maxReleaseNotesChars = 4096;
    // A version is published, kept and shown: a feed whose version is longer
    // or not made like one ("1.10.0", "2.0-beta.1") is refused whole.
    static constexpr qsizetype maxVersionChars = 32;
    static bool isPlausibleVersion(const QString& version);

    // The application's checker: the https feed on the configured host.
    explicit UpdateChecker(QObject* parent = nullptr);
    // A checker of another feed address (tests serve one on the loopback).
    explicit UpdateChecker(QUrl feedURL, QObject* parent = nullptr);
    ~UpdateChecker() override;

    OptionalText latestVersion() const { return m_latestVersion; }
    OptionalText downloadURL() const { return m_downloadURL; }
    OptionalText releaseNotes() const { return m_releaseNotes; }
    bool hasChecked() const { return m_hasChecked; }
    bool hasResult() const { return m_hasResult; }

    // The running version (the application's version), "unknown" without one.
    QString currentVersion() const;
    // The feed names a version that orders after the running one.
    bool updateAvailable() const;

    // Checks when the last successful check is 24 hours old or more, or lies
    // in the future (a clock set back must not block checks for days);
    // otherwise marks the check as done and publishes what that last check
    // found.
    void checkIfNeeded();
    // Starts one request and returns at once.
    void check();

    // The feed's download link as a URL, only when it is an https address
    // with a host and no user or password: the one kind of link handed on to
    // the desktop.
    std::optional<QUrl> safeDownloadURL() const;
    // Opens the download link in the user's browser; false, and nothing
    // opened, when there is none or it is not https.
    bool openDownloadPage() const;

    // The address checked: the one given, or https://<host>/api/version.json
    // from the setting; invalid when the host does not form an address.
    QUrl feedURL() const;
    static QUrl feedURLForHost(const QString& host);

    // How long a whole check may take before it is given up.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Version texts compared as the feed's versions are: runs of digits by
    // their value, every other character by its code; <0, 0 or >0.
    static int compareVersions(const QString& a, const QString& b);

signals:
    void latestVersionChanged();
    void downloadURLChanged();
    void releaseNotesChanged();
    void hasCheckedChanged();
    void hasResultChanged();

private:
    struct FeedBody;
    static void readFeed(QNetworkReply* reply, FeedBody& body);
    void finish(QNetworkReply* reply, FeedBody& body);
    void markChecked();
    void publish(const OptionalText& latestVersion, const OptionalText& downloadURL, const OptionalText& releaseNotes);
    void setHasResult(bool hasResult);

    std::optional<QUrl> m_fixedURL;
    std::chrono::milliseconds m_timeout = defaultTimeout;
    QNetworkAccessManager* m_network = nullptr;
    OptionalText m_latestVersion;
    OptionalText m_downloadURL;
    OptionalText m_releaseNotes;
    bool m_hasChecked = false;
    bool m_hasResult = false;
};

} // namespace kestrin
