#include "platform/notify/DesktopNotificationCenter.h"

#include "foundation/AppPaths.h"
#include "foundation/Clock.h"
#include "platform/notify/ClockChangeWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <utility>
#include <climits>

Q_LOGGING_CATEGORY(lcNotify, "app.kestrin.Kestrin.notifications")

namespace kestrin {
namespace {

// QTimer takes an int of milliseconds; a later request is re-armed on the way.
constexpr qint64 kLongestWaitMs = INT_MAX / 2;
// Shown notifications remembered for their actions, in case a server never
// reports them closed.
constexpr int kShownLimit = 256;
// The notification protocol's urgency levels are 0 (low) to 2 (critical);
// critical is drawn as an alarm by most servers, which a reminder is not.
constexpr uchar kNormalUrgency = 1;
// Reasons a server gives in NotificationClosed.
constexpr uint kClosedExpired = 1;

const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Servers with "body-markup" read the body as a small subset of HTML, so a
// title such as "<cake>" would vanish and "<b>" would embolden.
QString escapeMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

void NotificationCenterDelegate::userNotificationCenter(DesktopNotificationCenter*, const DeliveredNotification&,
                                                        std::function<void(NotificationPresentationOptions)> handler)
{
    handler(NotificationPresentationOption::banner | NotificationPresentationOption::sound
            | NotificationPresentationOption::list);
}

DesktopNotificationCenter& DesktopNotificationCenter::current()
{
    static DesktopNotificationCenter* center = new DesktopNotificationCenter();
    return *center;
}

QString DesktopNotificationCenter::defaultStoragePath()
{
    return AppPaths::appDataDir() + QStringLiteral("/notifications.json");
}

DesktopNotificationCenter::DesktopNotificationCenter(const QString& storagePath, const QDBusConnection& bus,
                                                     QObject* parent)
    : QObject(parent)
    , m_storagePath(storagePath)
    , m_bus(bus)
    , m_timer(this)
    , m_saveTimer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DesktopNotificationCenter::checkDue);
    m_writer.setMaxThreadCount(1);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(0);
    connect(&m_saveTimer, &QTimer::timeout, this, &DesktopNotificationCenter::save);

    if (m_bus.isConnected()) {
        m_bus.connect(kServiceName, kObjectPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
        m_bus.connect(kServiceName, kObjectPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
        m_serverWatcher =
            new QDBusServiceWatcher(kServiceName, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_serverWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) { onServerOwnerChanged(newOwner); });
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected())
        system.connect(QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                       SLOT(onTimeDateChanged(QString, QVariantMap, QStringList)));
    m_clockWatcher = new ClockChangeWatcher(this);
    connect(m_clockWatcher, &ClockChangeWatcher::clockChanged, this, &DesktopNotificationCenter::rearm);

    // The process-wide center is never destroyed: quitting writes what the
    // last turn of the event loop left unwritten.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &DesktopNotificationCenter::flush);

    startLoading();
}

void DesktopNotificationCenter::startLoading()
{
    m_zoneId = Clock::timeZone().id();
    m_loadedPromise = std::make_shared<QPromise<void>>();
    m_loaded = m_loadedPromise->future();
    m_loadedPromise->start();
    // Tens of thousands of reminders take a good part of a second to read:
    // the worker reads them, and the writes queue behind it.
    auto reading = std::make_shared<QPromise<QueueFile::Contents>>();
    m_loading = reading->future();
    reading->start();
    m_writer.start([reading, path = m_storagePath, zone = m_zoneId, now = Clock::now()] {
        reading->addResult(QueueFile::read(path, zone, now));
        reading->finish();
    });
    auto* watcher = new QFutureWatcher<QueueFile::Contents>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        applyLoaded();
    });
    watcher->setFuture(m_loading);
}

void DesktopNotificationCenter::ensureLoaded() const
{
    // What is pending is only known once the file is in; the caller that
    // cannot wait for loaded() waits here.
    if (!m_isLoaded)
        const_cast<DesktopNotificationCenter*>(this)->applyLoaded();
}

void DesktopNotificationCenter::applyLoaded()
{
    if (m_isLoaded)
        return;
    QueueFile::Contents contents = m_loading.takeResult();
    m_loading = {};
    m_isLoaded = true;
    for (const QString& warning : std::as_const(contents.warnings))
        qCWarning(lcNotify).noquote() << warning;
    m_keepFile = contents.keepFile;
    m_pending = std::move(contents.pending);
    // Categories registered while the file was being read are the newer.
    if (!m_dirty)
        m_categories = std::move(contents.categories);
    if (contents.rewrite || m_dirty)
        markDirty();
    armTimer(Clock::now());
    // What came due while Kestrin was away is shown once the event loop runs,
    // after start-up had its chance to register categories and a delegate.
    QMetaObject::invokeMethod(this, &DesktopNotificationCenter::checkDue, Qt::QueuedConnection);
    m_loadedPromise->finish();
}

DesktopNotificationCenter::~DesktopNotificationCenter()
{
    flush();
}

bool DesktopNotificationCenter::isAvailable() const
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    const QDBusReply<bool> owned = m_bus.interface()->isServiceRegistered(kServiceName);
    if (owned.isValid() && owned.value())
        return true;
    // Servers started on demand own the name only once a call has reached
    // them; the Notify call itself starts them.
    const QDBusReply<QStringList> activatable = m_bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kServiceName);
}

void DesktopNotificationCenter::onServerOwnerChanged(const QString& newOwner)
{
    // Another server, or none: its capabilities are asked afresh.
    ++m_serverGeneration;
    m_capabilities.reset();
    if (newOwner.isEmpty())
        return;
    if (m_waitingForServer)
        checkDue();
    emit serverAppeared();
}

std::optional<QDateTime> DesktopNotificationCenter::followingTriggerDate(const Entry& entry,
                                                                         const QDateTime& now) const
{
    if (!triggerRepeats(entry.request.trigger))
        return std::nullopt;
    if (const auto* calendar = std::get_if<CalendarNotificationTrigger>(&entry.request.trigger))
        return calendar->nextTriggerDate(now);
    // Keep the interval's rhythm; occurrences missed meanwhile fold into one.
    const qint64 interval = std::get<TimeIntervalNotificationTrigger>(entry.request.trigger).timeInterval;
    const qint64 behind = entry.next.secsTo(now);
    const qint64 steps = behind < 0 ? 1 : behind / interval + 1;
    return Clock::toLocal(entry.next.addSecs(steps * interval));
}

void DesktopNotificationCenter::add(const NotificationRequest& request)
{
    if (request.identifier.isEmpty())
        throw NotificationError(QStringLiteral("A notification needs an identifier"));
    ensureLoaded();
    const QDateTime now = Clock::now();
    const std::optional<QDateTime> next = QueueFile::firstTriggerDate(request, now);
    if (!next)
        throw NotificationError(QStringLiteral("The notification's time never comes: it has passed or does not exist"));
    const Entry entry{request, next->toUTC(), QueueFile::storedBytes(request)};
    const auto replaced = m_pending.constFind(request.identifier);
    const qint64 bytes = QueueFile::storedBytes(m_pending, m_categories) + entry.storedBytes
        - (replaced == m_pending.cend() ? 0 : QueueFile::storedBytes(*replaced));
    // What does not fit in the file would be lost at the next start.
    if (bytes > QueueFile::kMaxQueueFileBytes)
        throw NotificationError(QStringLiteral("There is no room for another reminder: the reminders waiting to be "
                                               "shown already fill the %1 MB kept for them")
                                    .arg(QueueFile::kMaxQueueFileBytes / (1024 * 1024)));
    m_pending.insert(request.identifier, entry);
    m_inFlight.remove(request.identifier);
    markDirty();
    armTimer(now);
}

void DesktopNotificationCenter::removePendingNotificationRequests(const QStringList& identifiers)
{
    ensureLoaded();
    bool removed = false;
    for (const QString& identifier : identifiers) {
        m_inFlight.remove(identifier);
        removed = m_pending.remove(identifier) > 0 || removed;
    }
    if (!removed)
        return;
    markDirty();
    armTimer(Clock::now());
}

QList<NotificationRequest> DesktopNotificationCenter::pendingNotificationRequests() const
{
    ensureLoaded();
    QList<NotificationRequest> requests;
    requests.reserve(m_pending.size());
    for (const Entry& entry : m_pending)
        requests.append(entry.request);
    return requests;
}

std::optional<QDateTime> DesktopNotificationCenter::nextTriggerDate(const QString& identifier) const
{
    ensureLoaded();
    const auto it = m_pending.constFind(identifier);
    if (it == m_pending.constEnd())
        return std::nullopt;
    return Clock::toLocal(it->next);
}

void DesktopNotificationCenter::setNotificationCategories(const QList<NotificationCategory>& categories)
{
    if (categories == m_categories)
        return;
    m_categories = categories;
    markDirty();
}

std::optional<QDateTime> DesktopNotificationCenter::armedFor() const
{
    if (!m_timer.isActive())
        return std::nullopt;
    return Clock::toLocal(m_armedFor);
}

void DesktopNotificationCenter::checkDue()
{
    if (!isLoaded())
        return; // done once the file is in
    const QDateTime now = Clock::now();
    if (Clock::timeZone().id() != m_zoneId) {
        rearm();
        return;
    }
    showDue(now);
    armTimer(now);
}

void DesktopNotificationCenter::rearm()
{
    if (!isLoaded())
        return; // the file is read with the zone and clock of now
    const QDateTime now = Clock::now();
    m_zoneId = Clock::timeZone().id();
    showDue(now);
    recomputeFuture(now);
    armTimer(now);
}

void DesktopNotificationCenter::showDue(const QDateTime& now)
{
    QList<QString> due;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        if (it->next <= now)
            due.append(it.key());
    if (due.isEmpty()) {
        m_waitingForServer = false;
        return;
    }
    // Without a server the requests stay due and are shown when one appears.
    m_waitingForServer = !isAvailable();
    if (m_waitingForServer) {
        qCInfo(lcNotify) << due.size() << "notification(s) due; waiting for a notification server";
        return;
    }
    const auto& pending = std::as_const(m_pending);
    std::sort(due.begin(), due.end(), [&pending](const QString& a, const QString& b) {
        return pending.find(a)->next < pending.find(b)->next;
    });
    for (const QString& identifier : due) {
        Entry entry = m_pending.value(identifier);
        const std::optional<QDateTime> following = followingTriggerDate(entry, now);
        if (following)
            m_pending[identifier].next = following->toUTC();
        else
            m_pending.remove(identifier);
        present(DeliveredNotification{now, entry.request});
    }
    markDirty();
}

void DesktopNotificationCenter::recomputeFuture(const QDateTime& now)
{
    if (QueueFile::rescheduleFuture(m_pending, now))
        markDirty();
}

void DesktopNotificationCenter::armTimer(const QDateTime& now)
{
    // What is due already is shown at once, unless it waits for a server.
    std::optional<QDateTime> earliest;
    for (const Entry& entry : std::as_const(m_pending))
        if ((entry.next > now || !m_waitingForServer) && (!earliest || entry.next < *earliest))
            earliest = entry.next;
    if (!earliest) {
        m_timer.stop();
        return;
    }
    m_armedFor = *earliest;
    m_timer.start(int(std::clamp(now.msecsTo(*earliest), qint64(0), kLongestWaitMs)));
}

void DesktopNotificationCenter::present(const DeliveredNotification& notification)
{
    if (!m_delegate) {
        show(notification, NotificationPresentationOption::banner | NotificationPresentationOption::sound);
        return;
    }
    QPointer<DesktopNotificationCenter> self(this);
    m_delegate->userNotificationCenter(this, notification, [self, notification](NotificationPresentationOptions options) {
        if (self)
            self->show(notification, options);
    });
}

void DesktopNotificationCenter::show(const DeliveredNotification& notification, NotificationPresentationOptions options)
{
    if (!options.testAnyFlags(NotificationPresentationOption::banner | NotificationPresentationOption::list))
        return;
    const quint64 serial = ++m_showSerial;
    m_inFlight.insert(notification.request.identifier, serial);
    if (m_capabilities) {
        sendNotify(notification, options, serial);
        return;
    }
    m_waitingForCapabilities.append(WaitingShow{notification, options, serial});
    askCapabilities();
}

void DesktopNotificationCenter::askCapabilities()
{
    if (m_askingCapabilities)
        return;
    m_askingCapabilities = true;
    const quint64 generation = m_serverGeneration;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_askingCapabilities = false;
        // An answer from a server that has gone since: ask the one there now.
        if (generation != m_serverGeneration) {
            askCapabilities();
            return;
        }
        // Without an answer the body goes as plain text; the Notify call
        // then shows whether a server is there at all.
        const QDBusPendingReply<QStringList> reply = *w;
        m_capabilities = reply.isError() ? QStringList() : reply.value();
        const QList<WaitingShow> waiting = std::exchange(m_waitingForCapabilities, {});
        for (const WaitingShow& show : waiting)
            sendNotify(show.notification, show.options, show.serial);
    });
}

void DesktopNotificationCenter::sendNotify(const DeliveredNotification& notification,
                                           NotificationPresentationOptions options, quint64 serial)
{
    const NotificationContent& content = notification.request.content;
    QStringList actions;
    for (const NotificationCategory& category : std::as_const(m_categories)) {
        if (category.identifier != content.categoryIdentifier)
            continue;
        for (const NotificationAction& action : category.actions)
            actions << action.identifier << action.title;
    }
    const bool stays = staysUntilActedOn(notification.request);
    // Lets the server report a click on the body.
    actions << kDefaultActionIdentifier << QString();
    QVariantMap hints;
    if (!content.sound.isEmpty() && options.testFlag(NotificationPresentationOption::sound))
        hints.insert(QStringLiteral("sound-name"), content.sound);
    if (!options.testFlag(NotificationPresentationOption::banner))
        hints.insert(QStringLiteral("transient"), false);
    int expireTimeout = -1;
    if (stays) {
        // Never expired; where the server keeps notifications after they
        // leave the screen, kept there after a button was pressed as well
        // (Kestrin then closes it itself), so that a reminder missed while
        // away can still be snoozed or marked done.
        expireTimeout = 0;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kNormalUrgency));
        if (m_capabilities && m_capabilities->contains(QStringLiteral("persistence")))
            hints.insert(QStringLiteral("resident"), true);
    }
    const bool markup = m_capabilities && m_capabilities->contains(QStringLiteral("body-markup"));

    QDBusMessage call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, QStringLiteral("Notify"));
    call << QCoreApplication::applicationName() << uint(0) << QString() << content.title
         << (markup ? escapeMarkup(content.body) : content.body) << actions << hints << expireTimeout;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification, serial](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qCWarning(lcNotify) << "Could not show notification" << notification.request.identifier << ":"
                                << reply.error().message();
            notShown(notification, serial);
            return;
        }
        const auto flight = m_inFlight.constFind(notification.request.identifier);
        if (flight != m_inFlight.cend() && *flight == serial)
            m_inFlight.erase(flight);
        const uint id = reply.value();
        m_shown.insert(id, notification);
        m_shownOrder.append(id);
        while (m_shownOrder.size() > kShownLimit)
            m_shown.remove(m_shownOrder.takeFirst());
    });
}

void DesktopNotificationCenter::notShown(const DeliveredNotification& notification, quint64 serial)
{
    const QString& identifier = notification.request.identifier;
    const auto flight = m_inFlight.constFind(identifier);
    if (flight == m_inFlight.cend() || *flight != serial)
        return; // removed or replaced while the call was under way
    m_inFlight.erase(flight);
    // Due again, at the moment it was shown: a server that could not be
    // started, or that went away, must not cost the user the reminder.
    const QDateTime due = notification.date.toUTC();
    const auto pending = m_pending.find(identifier);
    if (pending == m_pending.end())
        m_pending.insert(identifier, Entry{notification.request, due});
    else if (pending->request == notification.request && due < pending->next)
        pending->next = due;
    m_waitingForServer = true;
    markDirty();
}

void DesktopNotificationCenter::onActionInvoked(uint id, const QString& actionKey)
{
    const auto it = m_shown.constFind(id);
    if (it == m_shown.constEnd())
        return;
    const NotificationResponse response{*it, actionKey};
    // A resident notification stays after its button was pressed; once the
    // user has acted there is nothing left for it to say.
    if (staysUntilActedOn(it->request))
        m_bus.asyncCall(QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface,
                                                       QStringLiteral("CloseNotification"))
                        << id);
    if (m_delegate)
        m_delegate->userNotificationCenter(this, response, [] {});
}

void DesktopNotificationCenter::onNotificationClosed(uint id, uint reason)
{
    // Expired from the screen is not gone: servers with a history still
    // offer its buttons there, so it is remembered (within kShownLimit).
    if (reason == kClosedExpired)
        return;
    if (m_shown.remove(id))
        m_shownOrder.removeOne(id);
}

bool DesktopNotificationCenter::staysUntilActedOn(const NotificationRequest& request) const
{
    return std::any_of(m_categories.cbegin(), m_categories.cend(), [&](const NotificationCategory& category) {
        return category.staysUntilActedOn && category.identifier == request.content.categoryIdentifier;
    });
}

void DesktopNotificationCenter::onTimeDateChanged(const QString& interface, const QVariantMap& changed,
                                                  const QStringList& invalidated)
{
    if (interface == QStringLiteral("org.freedesktop.timedate1")
        && (changed.contains(QStringLiteral("Timezone")) || invalidated.contains(QStringLiteral("Timezone"))))
        rearm();
}

void DesktopNotificationCenter::markDirty()
{
    m_dirty = true;
    // Bursts (five weekday requests, a bulk sync) are written once.
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

void DesktopNotificationCenter::flush()
{
    ensureLoaded();
    save();
    m_writer.waitForDone();
}

QFuture<void> DesktopNotificationCenter::written()
{
    ensureLoaded();
    save();
    // The writer runs one job at a time in order: this one ends after every
    // write started before it.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    m_writer.start([promise] { promise->finish(); });
    return future;
}

void DesktopNotificationCenter::save()
{
    m_saveTimer.stop();
    // A file that could not be read whole, and not be kept aside either, is
    // not replaced: this session's requests then live in memory only.
    if (!m_dirty || m_keepFile || !isLoaded())
        return;
    m_dirty = false;
    // The containers are shared, not copied: building and writing 1,000
    // requests as JSON takes tens of milliseconds, which the main thread
    // should not spend.
    m_writer.start([this, path = m_storagePath, zone = m_zoneId, pending = m_pending, categories = m_categories] {
        if (QueueFile::write(path, zone, pending, categories))
            return;
        // Stays dirty: the next change tries again.
        QMetaObject::invokeMethod(this, [this] { m_dirty = true; }, Qt::QueuedConnection);
    });
}

} // namespace kestrin
