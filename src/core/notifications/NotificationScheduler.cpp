/*
 * Turns reminders into notification requests and keeps the center's pending requests in line with
 * the items. requestsFor is the one place that derives an item's requests, so scheduling,
 * checking, cancelling and reconciling compare against the same result. Adding needs a present
 * server and a granted permission, while looking up and removing pending requests need neither.
 * Identifiers are built from the item's id, which lets a pending request be traced back to its
 * item. The center is chosen on first use and then shared by all methods.
 */
#include "core/notifications/NotificationScheduler.h"

#include "foundation/Clock.h"
#include "foundation/Logging.h"
#include "platform/permissions/PermissionStore.h"

#include <QCoroFuture>
#include <QDate>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <utility>

namespace kestrin {
namespace {

// A whole decimal integer with an optional sign, nothing else.
std::optional<int> decimal(const QString& text)
{
    // toInt ignores surrounding spaces, so " 9 " would pass without the trim check.
    if (text.isEmpty() || text.trimmed() != text)
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Either piece can be empty by itself, and its default then applies alone: "ab:30" has no hour but
// keeps minute 30, giving 09:30.
struct TimePieces {
    std::optional<int> hour;
    std::optional<int> minute;
};

TimePieces timePieces(const std::optional<QString>& text)
{
    if (!text)
        return {};
    // Exactly two non-empty pieces are needed, so "9:" and "09:30:00" both count as no time.
    const QStringList pieces = text->split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return {};
    // One piece off the clock discards both: "10:75" loses its hour too and ends up at the default
    // 09:00, not 10:00.
    const TimePieces time{decimal(pieces[0]), decimal(pieces[1])};
    // A time off the clock ("25:70") is no time at all: the default applies.
    if ((time.hour && (*time.hour < 0 || *time.hour > 23)) || (time.minute && (*time.minute < 0 || *time.minute > 59)))
        return {};
    return time;
}

// usable tells a refused text from one with an unreadable piece: "2025-xx-05" stays usable with an
// empty month.
struct DayPieces {
    bool usable = false;
    std::optional<int> year;
    std::optional<int> month;
    std::optional<int> day;
};

// "yyyy-MM-dd" read piece by piece. Unusable when a piece is off the calendar
// (month 13, day 32) or the three together name no real day (2025-02-30).
DayPieces dayPieces(const QString& text)
{
    const QStringList pieces = text.split(u'-', Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return {};
    DayPieces day{true, decimal(pieces[0]), decimal(pieces[1]), decimal(pieces[2])};
    if ((day.month && (*day.month < 1 || *day.month > 12)) || (day.day && (*day.day < 1 || *day.day > 31)))
        return {};
    // A real date can be checked only when all three pieces were read; otherwise the range checks
    // above are all there is.
    if (day.year && day.month && day.day && !QDate(*day.year, *day.month, *day.day).isValid())
        return {};
    return day;
}

// 1 = Sunday ... 7 = Saturday.
int weekdayNumber(const QDate& day)
{
    // Monday, 1 in Qt, becomes 2 and Friday 6, the range the weekday requests run through.
    return day.dayOfWeek() % 7 + 1;
}

// Only a full grant maps to authorized, the one status under which requests are added.
NotificationAuthorizationStatus statusOf(PermissionState state)
{
    switch (state) {
    case PermissionState::notDetermined: return NotificationAuthorizationStatus::notDetermined;
    case PermissionState::restricted:
    case PermissionState::denied: return NotificationAuthorizationStatus::denied;
    case PermissionState::granted: return NotificationAuthorizationStatus::authorized;
    // A partial grant: like a provisional one, it does not allow alerts.
    case PermissionState::writeOnly: return NotificationAuthorizationStatus::provisional;
    }
    return NotificationAuthorizationStatus::notDetermined;
}

// itemIdOfRequest expects this same prefix, so a change here must be made there as well, and
// requests already pending would no longer be recognized.
QString baseIdentifier(const QString& itemId)
{
    return QStringLiteral("hlv-") + itemId;
}

} // namespace

// With both pointers null, the shared center and the shared permission store are looked up when
// first needed.
NotificationScheduler::NotificationScheduler(QObject* parent)
    : NotificationScheduler(nullptr, nullptr, parent)
{
}

NotificationScheduler::NotificationScheduler(DesktopNotificationCenter* center, PermissionStore* permissions,
                                             QObject* parent)
    : QObject(parent)
    , m_givenCenter(center)
    , m_permissions(permissions)
{
}

NotificationScheduler::~NotificationScheduler()
{
    // The center may never have been chosen, or another delegate may have taken over since; only
    // this object's own registration is withdrawn.
    if (m_center && m_center->delegate() == this)
        m_center->setDelegate(nullptr);
}

// Gives the center whether or not a server is present, for work on pending requests. Use center()
// where a notification must be able to appear.
DesktopNotificationCenter* NotificationScheduler::ownCenter()
{
    if (!m_center) {
        m_center = m_givenCenter ? m_givenCenter : &DesktopNotificationCenter::current();
        // Connected only when the center is chosen, so repeated calls don't stack up connections.
        connect(m_center, &DesktopNotificationCenter::serverAppeared, this, [this] {
            // The flag is cleared before the signal goes out. However many schedules were refused,
            // one signal follows, and a refusal during its handlers can set the flag anew.
            if (std::exchange(m_refusedWithoutServer, false))
                emit notificationServerAppeared();
        });
    }
    return m_center;
}

// Availability is asked on each call and not remembered, so the answer follows a server that comes
// or goes.
DesktopNotificationCenter* NotificationScheduler::center()
{
    DesktopNotificationCenter* candidate = ownCenter();
    return candidate->isAvailable() ? candidate : nullptr;
}

PermissionStore& NotificationScheduler::permissions()
{
    return m_permissions ? *m_permissions : PermissionStore::instance();
}

QCoro::Task<bool> NotificationScheduler::requestAccess()
{
    // Without a server the user is not asked at all.
    if (!center())
        co_return false;
    try {
        const PermissionState state = co_await permissions().request(Permission::notifications);
        // A partial grant counts as a refusal.
        co_return state == PermissionState::granted;
    } catch (const KestrinError& error) {
        printLine(QStringLiteral("Notification access error: ") + error.description());
    }
    co_return false;
}

QCoro::Task<NotificationAuthorizationStatus> NotificationScheduler::authorizationStatus()
{
    // Without a server the stored permission is not consulted, so even a granted one reads as
    // notDetermined.
    if (!center())
        co_return NotificationAuthorizationStatus::notDetermined;
    co_return statusOf(permissions().state(Permission::notifications));
}

// The item's id travels in userInfo, where the callback for a pressed button reads it to tell
// which item is meant.
NotificationContent NotificationScheduler::content(const HLVItem& item) const
{
    return NotificationContent{
        QStringLiteral("Reminder"),
        item.title,
        kDefaultNotificationSound,
        categoryIdentifier,
        QVariantMap{{QStringLiteral("itemId"), item.id}},
    };
}

// Schedules nothing itself. An empty result means the item can't be given a trigger. For an item
// without a day the result can depend on the current date, so it may differ from one day to the
// next.
std::vector<NotificationRequest> NotificationScheduler::requestsFor(const HLVItem& item) const
{
    const QString base = baseIdentifier(item.id);
    std::vector<NotificationRequest> requests;
    if (item.recurrence == HLVItem::Recurrence::weekdays) {
        // A trigger holds a single weekday, so Monday (2) to Friday (6) take one repeating request
        // each. Item 42 gets hlv-42-wd2 to hlv-42-wd6 and no request under the plain hlv-42.
        for (int weekday = 2; weekday <= 6; ++weekday) {
            DateComponents components;
            components.weekday = weekday;
            components.hour = timeHour(item.time).value_or(9);
            components.minute = timeMinute(item.time).value_or(0);
            requests.push_back(NotificationRequest{base + QStringLiteral("-wd") + QString::number(weekday),
                                                   content(item), CalendarNotificationTrigger{components, true}});
        }
        return requests;
    }
    if (const std::optional<CalendarNotificationTrigger> trigger = buildTrigger(item))
        requests.push_back(NotificationRequest{base, content(item), *trigger});
    return requests;
}

// The item is taken by value because the coroutine suspends before using it, and a reference could
// outlive the caller's object.
QCoro::Task<std::optional<QString>> NotificationScheduler::schedule(HLVItem item)
{
    if (!center()) {
        printLine(QStringLiteral("Notifications unavailable (no notification server)"));
        // Remembered so that notificationServerAppeared is emitted once a server turns up.
        m_refusedWithoutServer = true;
        co_return std::nullopt;
    }
    const NotificationAuthorizationStatus status = co_await authorizationStatus();
    if (status != NotificationAuthorizationStatus::authorized)
        co_return std::nullopt;
    QPointer<DesktopNotificationCenter> target = m_center;
    const bool weekdays = item.recurrence == HLVItem::Recurrence::weekdays;
    int added = 0;
    for (const NotificationRequest& request : requestsFor(item)) {
        try {
            target->add(request);
            // A request that fails doesn't stop the rest; four out of five weekdays still count as
            // scheduled.
            ++added;
        } catch (const NotificationError& error) {
            printLine((weekdays ? QStringLiteral("Failed to schedule weekday notification: ")
                                : QStringLiteral("Failed to schedule notification: "))
                      + error.description());
        }
    }
    // The base identifier stands for the five weekday requests; it is worth
    // storing only when at least one of them will be shown.
    if (added == 0)
        co_return std::nullopt;
    // The identifier is handed out only after this wait completes.
    co_await target->written();
    co_return baseIdentifier(item.id);
}

bool NotificationScheduler::isScheduled(const HLVItem& item)
{
    const std::vector<NotificationRequest> wanted = requestsFor(item);
    // all_of is true for an empty range, so an item without any trigger would otherwise pass as
    // scheduled.
    if (wanted.empty())
        return false;
    const QList<NotificationRequest> pending = ownCenter()->pendingNotificationRequests();
    // Whole requests are compared, not just identifiers, and every one must be pending: a weekday
    // item with four of its five is not scheduled.
    return std::all_of(wanted.cbegin(), wanted.cend(),
                       [&pending](const NotificationRequest& request) { return pending.contains(request); });
}

void NotificationScheduler::cancelAllBut(const HLVItem& item)
{
    // Starts from every identifier the item could have and spares those it needs now. After a
    // change from weekdays to daily, the five -wd requests go and the base one stays. A snoozed
    // copy goes too, because requestsFor doesn't produce one.
    QStringList unwanted = identifiersToCancel(baseIdentifier(item.id));
    for (const NotificationRequest& request : requestsFor(item))
        unwanted.removeAll(request.identifier);
    ownCenter()->removePendingNotificationRequests(unwanted);
}

// The five requests of a weekday item collapse into one id, and an item with only a snoozed
// request is included.
QSet<QString> NotificationScheduler::pendingItemIds()
{
    QSet<QString> ids;
    for (const NotificationRequest& request : ownCenter()->pendingNotificationRequests())
        if (const QString id = itemIdOfRequest(request.identifier); !id.isEmpty())
            ids.insert(id);
    return ids;
}

bool NotificationScheduler::timeHasPassed(const HLVItem& item) const
{
    const std::vector<NotificationRequest> requests = requestsFor(item);
    // Only a one-shot can have passed. Weekday items have five requests, items without a trigger
    // none, and a repeating request always has another turn.
    if (requests.size() != 1 || triggerRepeats(requests.front().trigger))
        return false;
    const auto* trigger = std::get_if<CalendarNotificationTrigger>(&requests.front().trigger);
    return trigger && !trigger->firstTriggerDate(Clock::now());
}

QString NotificationScheduler::itemIdOfRequest(const QString& identifier)
{
    // The lazy group leaves a known suffix to the optional part: hlv-42-wd3 gives 42. An unknown
    // ending stays in the id, so hlv-42-wd9 gives 42-wd9.
    static const QRegularExpression form(QStringLiteral("^hlv-(.+?)(-wd[2-6]|-snooze)?$"));
    const QRegularExpressionMatch match = form.match(identifier);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Compares the pending requests with what the items call for, adds what is missing or changed,
// then removes what is left over, and returns the number of changes. Both arguments are copies, so
// they survive the suspensions.
QCoro::Task<int> NotificationScheduler::reconcile(std::vector<HLVItem> items, QSet<QString> goneItemIds)
{
    // The center could be destroyed while the status is awaited; the guarded pointer then turns
    // null and the check below ends the work.
    QPointer<DesktopNotificationCenter> target = ownCenter();
    // Without permission only the additions are held back; stale requests are still removed.
    bool mayAdd = false;
    if (center()) {
        const NotificationAuthorizationStatus status = co_await authorizationStatus();
        mayAdd = status == NotificationAuthorizationStatus::authorized;
    }
    if (!target)
        co_return 0;

    // The pointers lead into the coroutine's own items, which must not be resized or reordered
    // while this map is in use.
    QHash<QString, const HLVItem*> byId;
    for (const HLVItem& item : items)
        byId.insert(item.id, &item);
    // A snapshot taken before any change. Requests whose identifiers have another form are left
    // out and so never touched.
    QHash<QString, QList<NotificationRequest>> pendingByItem;
    for (const NotificationRequest& request : target->pendingNotificationRequests()) {
        const QString itemId = itemIdOfRequest(request.identifier);
        if (!itemId.isEmpty())
            pendingByItem[itemId].append(request);
    }

    int changes = 0;
    QStringList stale;
    for (auto it = pendingByItem.cbegin(); it != pendingByItem.cend(); ++it) {
        const HLVItem* item = byId.value(it.key());
        const bool activeReminder = item && item->status == HLVItem::ItemStatus::active
            && item->type == HLVItem::ItemType::reminder;
        // An item missing from the list is no proof that it was deleted, so its requests stay
        // unless its id is among the gone ones. Items that are known but done, or no longer
        // reminders, lose all theirs, snoozed ones included.
        if (activeReminder || (!item && !goneItemIds.contains(it.key())))
            continue;
        for (const NotificationRequest& request : *it)
            stale << request.identifier;
    }

    const QDateTime now = Clock::now();
    for (const HLVItem& item : items) {
        // An active reminder without a stored identifier is passed over entirely: nothing is
        // added, and what is pending for it stays.
        if (item.status != HLVItem::ItemStatus::active || item.type != HLVItem::ItemType::reminder
            || !item.notificationIdentifier)
            continue;
        const std::vector<NotificationRequest> wanted = requestsFor(item);
        QHash<QString, NotificationRequest> pending;
        // Snoozed requests are kept out of the comparison; requestsFor doesn't list them, so they
        // would be removed as leftovers below.
        for (const NotificationRequest& request : pendingByItem.value(item.id))
            if (!request.identifier.endsWith(QLatin1String("-snooze")))
                pending.insert(request.identifier, request);
        for (const NotificationRequest& request : wanted) {
            const auto found = pending.constFind(request.identifier);
            if (found != pending.cend()) {
                // Compared before the erase, which invalidates the iterator. The entry is erased
                // even when it differs, because its identifier is still wanted; what remains in
                // the map afterwards is surplus.
                const bool same = *found == request;
                pending.erase(found);
                if (same)
                    continue;
            } else if (!triggerRepeats(request.trigger)) {
                // A one-shot that is not pending may have been shown already:
                // it comes back only when its moment is still to come and is
                // its own (a reminder without a day is due on the day it was
                // scheduled, which is not known here).
                const auto* trigger = std::get_if<CalendarNotificationTrigger>(&request.trigger);
                if (!item.date || !trigger || !trigger->nextTriggerDate(now))
                    continue;
            }
            // Tested only after the erase above, so that without permission an outdated request
            // stays pending instead of being removed with no replacement.
            if (!mayAdd)
                continue;
            try {
                target->add(request);
                ++changes;
            } catch (const NotificationError& error) {
                printLine(QStringLiteral("Failed to schedule notification: ") + error.description());
            }
        }
        // Whatever no wanted request claimed is surplus, such as the -wd requests of an item that
        // is now daily.
        for (auto left = pending.cbegin(); left != pending.cend(); ++left)
            stale << left.key();
    }
    if (!stale.isEmpty()) {
        target->removePendingNotificationRequests(stale);
        changes += int(stale.size());
    }
    // Nothing is awaited when nothing changed.
    if (changes > 0)
        co_await target->written();
    co_return changes;
}

// The components that are set decide how often the trigger matches: hour and minute alone mean
// daily, an added weekday weekly, an added day of the month monthly. An empty result means no
// notification.
std::optional<CalendarNotificationTrigger> NotificationScheduler::buildTrigger(const HLVItem& item) const
{
    DateComponents components;
    components.hour = timeHour(item.time).value_or(9);
    components.minute = timeMinute(item.time).value_or(0);
    const QDate today = Clock::today();

    if (!item.recurrence) {
        if (item.date) {
            const DayPieces day = dayPieces(*item.date);
            // dayPieces also refuses texts that don't have three pieces. Those go on with year,
            // month and day unset, so their trigger carries only the time, while 2025-02-30 stops
            // here.
            if (!day.usable && item.date->split(u'-', Qt::SkipEmptyParts).size() == 3)
                return std::nullopt; // off the calendar: never a trigger
            components.year = day.year;
            components.month = day.month;
            components.day = day.day;
        } else {
            // The current day is written into the trigger, which ties a reminder without a day to
            // the day this runs.
            components.year = today.year();
            components.month = today.month();
            components.day = today.day();
        }
        return CalendarNotificationTrigger{components, false};
    }
    switch (*item.recurrence) {
    case HLVItem::Recurrence::daily:
        return CalendarNotificationTrigger{components, true};
    case HLVItem::Recurrence::weekly: {
        // Without a day the week starts today, as a one-shot's day does; a
        // day that cannot be read gives no trigger rather than a daily one.
        if (!item.date) {
            components.weekday = weekdayNumber(today);
        } else if (const auto weekday = weekdayFromDate(*item.date)) {
            components.weekday = weekday;
        } else {
            return std::nullopt;
        }
        return CalendarNotificationTrigger{components, true};
    }
    case HLVItem::Recurrence::weekdays:
        // requestsFor builds the weekday requests itself before it would call this, as one trigger
        // can't cover five days.
        return std::nullopt;
    case HLVItem::Recurrence::monthly: {
        if (!item.date) {
            components.day = today.day();
        } else {
            const DayPieces day = dayPieces(*item.date);
            // Only the day of the month is used, yet a date off the calendar is refused as a
            // whole. An unreadable month does no harm: "2025-xx-15" gives day 15.
            if (!day.usable || !day.day)
                return std::nullopt;
            components.day = day.day;
        }
        return CalendarNotificationTrigger{components, true};
    }
    }
    return std::nullopt;
}

std::optional<int> NotificationScheduler::timeHour(const std::optional<QString>& text)
{
    // Empty for a missing or unreadable time; the caller supplies the default, 9 for the hour and
    // 0 for the minute.
    return timePieces(text).hour;
}

std::optional<int> NotificationScheduler::timeMinute(const std::optional<QString>& text)
{
    return timePieces(text).minute;
}

std::optional<int> NotificationScheduler::weekdayFromDate(const QString& text)
{
    // The whole date must parse here, since a weekday can't be told from single pieces.
    // 2025-06-10, a Tuesday, gives 3.
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    return weekdayNumber(day);
}

} // namespace kestrin
