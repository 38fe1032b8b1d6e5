#pragma once

#include "platform/notify/NotificationQueueFile.h"
#include "platform/notify/NotificationRequest.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace kestrin {

class ClockChangeWatcher;
class DesktopNotificationCenter;

// Receives what the user did with a shown notification, and decides how a due
// notification is presented.
class NotificationCenterDelegate {
public:
    virtual ~NotificationCenterDelegate() = default;
    // The user chose an action (or clicked the body: kDefaultActionIdentifier).
    virtual void userNotificationCenter(DesktopNotificationCenter* center, const NotificationResponse& response,
                                        std::function<void()> completionHandler) = 0;
    // A request came due; answer how to show it. Without banner or list it is
    // not shown; without sound it is shown silently.
    virtual void userNotificationCenter(DesktopNotificationCenter* center, const DeliveredNotification& notification,
                                        std::function<void(NotificationPresentationOptions)> completionHandler);
};

// Kestrin's own notification center. Pending requests live in a JSON file in
// the data folder so that they survive restarts; one timer is armed for the
// earliest of them; a request that comes due is shown through the desktop's
// notification server (org.freedesktop.Notifications) with its category's
// actions, and the server's ActionInvoked becomes the delegate's response.
// Repeating requests re-arm, one-shots are dropped once shown. A request that
// came due while Kestrin was not running, or while no notification server
// was present, is shown once as soon as it can be.
//
// The file is read on a worker: until it is in, what is pending is not known.
// loaded() says when it is; a caller that asks before (for the pending
// requests, or to change them) waits for it.
//
// "Now" is Clock::now(). A timer follows the real clock only, so whoever moves
// the clock (tests, or a detected clock jump) calls checkDue() or rearm().
class DesktopNotificationCenter : public QObject {
    Q_OBJECT
public:
    static inline const QString kServiceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kObjectPath = QStringLiteral("/org/freedesktop/Notifications");

    // The process-wide center over the session bus and the default file.
    static DesktopNotificationCenter& current();
    // <data>/Kestrin/notifications.json
    static QString defaultStoragePath();

    explicit DesktopNotificationCenter(const QString& storagePath = defaultStoragePath(),
                                       const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                       QObject* parent = nullptr);
    ~DesktopNotificationCenter() override;

    // The session bus has a notification server, or D-Bus starts one on the
    // first call (an activatable name, as dunst and mako are installed).
    bool isAvailable() const;

    // Finishes once the file has been read and what it holds is pending.
    QFuture<void> loaded() const { return m_loaded; }
    bool isLoaded() const { return m_isLoaded; }

    // Adds the request, replacing a pending one with the same identifier.
    // Throws NotificationError when the trigger will never come due, or when
    // the file could not hold it.
    void add(const NotificationRequest& request);
    void removePendingNotificationRequests(const QStringList& identifiers);
    QList<NotificationRequest> pendingNotificationRequests() const;
    // When a pending request comes due next (in the local zone).
    std::optional<QDateTime> nextTriggerDate(const QString& identifier) const;

    // Replaces every category registered before.
    void setNotificationCategories(const QList<NotificationCategory>& categories);
    QList<NotificationCategory> notificationCategories() const { return m_categories; }

    // Not owned; the delegate clears itself before it goes away.
    void setDelegate(NotificationCenterDelegate* delegate) { m_delegate = delegate; }
    NotificationCenterDelegate* delegate() const { return m_delegate; }

    // The moment the one timer is armed for; none while nothing is pending.
    std::optional<QDateTime> armedFor() const;
    // Writes pending changes to the file now rather than on the next turn of
    // the event loop, and waits until every write has reached the file.
    void flush();
    // The same without waiting: finishes once every change made so far has
    // reached the file (or failed to: the next change tries again).
    QFuture<void> written();

signals:
    // A notification server took the name (started late, restarted, or
    // activated by a call).
    void serverAppeared();

public slots:
    // Shows what is due and arms the timer for the next request.
    void checkDue();
    // Also recomputes every calendar match: after a clock jump, a resume or a
    // change of time zone.
    void rearm();

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);
    void onTimeDateChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    using Entry = QueuedRequest;

    void startLoading();
    // Waits for the file when it is not in yet.
    void ensureLoaded() const;
    void applyLoaded();
    std::optional<QDateTime> followingTriggerDate(const Entry& entry, const QDateTime& now) const;
    void showDue(const QDateTime& now);
    void recomputeFuture(const QDateTime& now);
    void armTimer(const QDateTime& now);
    void present(const DeliveredNotification& notification);
    bool staysUntilActedOn(const NotificationRequest& request) const;
    void show(const DeliveredNotification& notification, NotificationPresentationOptions options);
    void askCapabilities();
    void sendNotify(const DeliveredNotification& notification, NotificationPresentationOptions options, quint64 serial);
    void onServerOwnerChanged(const QString& newOwner);
    void notShown(const DeliveredNotification& notification, quint64 serial);
    void save();
    void markDirty();

    QString m_storagePath;
    QDBusConnection m_bus;
    QMap<QString, Entry> m_pending;
    QList<NotificationCategory> m_categories;
    QHash<uint, DeliveredNotification> m_shown;
    QList<uint> m_shownOrder;
    NotificationCenterDelegate* m_delegate = nullptr;
    QTimer m_timer;
    QDateTime m_armedFor;
    QTimer m_saveTimer;
    // Writes the file off the main thread, one write at a time, in order.
    QThreadPool m_writer;
    QByteArray m_zoneId;
    // The file being read, until what it holds is applied.
    QFuture<QueueFile::Contents> m_loading;
    bool m_isLoaded = false;
    std::shared_ptr<QPromise<void>> m_loadedPromise;
    QFuture<void> m_loaded;
    bool m_dirty = false;
    bool m_keepFile = false;
    bool m_waitingForServer = false;
    // Requests handed to the server whose Notify has not answered yet, by
    // identifier, with the serial of that attempt: one that fails is due
    // again unless it was removed or replaced meanwhile.
    QHash<QString, quint64> m_inFlight;
    quint64 m_showSerial = 0;
    // The server's capabilities, asked once per server; shows wait for them.
    std::optional<QStringList> m_capabilities;
    bool m_askingCapabilities = false;
    quint64 m_serverGeneration = 0;
    struct WaitingShow {
        DeliveredNotification notification;
        NotificationPresentationOptions options;
        quint64 serial;
    };
    QList<WaitingShow> m_waitingForCapabilities;
    QDBusServiceWatcher* m_serverWatcher = nullptr;
    ClockChangeWatcher* m_clockWatcher = nullptr;
};

} // namespace kestrin
