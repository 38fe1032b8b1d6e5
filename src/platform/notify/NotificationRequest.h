#pragma once

#include "foundation/KestrinError.h"

#include <QDateTime>
#include <QFlags>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <variant>

namespace kestrin {

// What a notification says. `sound` is a sound name from the freedesktop sound
// theme; the default sound is kDefaultNotificationSound, no sound is empty.
struct NotificationContent {
    QString title;
    QString body;
    QString sound;
    QString categoryIdentifier;
    QVariantMap userInfo;

    bool operator==(const NotificationContent&) const = default;
};

inline const QString kDefaultNotificationSound = QStringLiteral("message-new-instant");

// Calendar fields to match; an unset field matches any value. `weekday`
// counts 1 = Sunday to 7 = Saturday. Matching happens in the local zone at
// the moment of evaluation, so a zone change moves the wall-clock match.
struct DateComponents {
    std::optional<int> year;
    std::optional<int> month;
    std::optional<int> day;
    std::optional<int> weekday;
    std::optional<int> hour;
    std::optional<int> minute;

    bool operator==(const DateComponents&) const = default;
};

struct CalendarNotificationTrigger {
    DateComponents dateComponents;
    bool repeats = false;

    // The first moment strictly after `after` (in `after`'s zone) whose
    // wall-clock fields match, seconds zero; none when no such moment exists.
    std::optional<QDateTime> nextTriggerDate(const QDateTime& after) const;
    // The first match from the start of `now`'s minute on: a request added
    // for the minute it is added in is due at once, not next time round.
    std::optional<QDateTime> firstTriggerDate(const QDateTime& now) const;

    bool operator==(const CalendarNotificationTrigger&) const = default;
};

// The longest a time-interval request may wait, in seconds (a hundred
// years): far beyond any use, and far from overflowing a moment.
inline constexpr qint64 kLongestTimeInterval = 100LL * 366 * 24 * 3600;

struct TimeIntervalNotificationTrigger {
    qint64 timeInterval = 0; // seconds, 1 to kLongestTimeInterval
    bool repeats = false;

    bool operator==(const TimeIntervalNotificationTrigger&) const = default;
};

using NotificationTrigger = std::variant<CalendarNotificationTrigger, TimeIntervalNotificationTrigger>;

bool triggerRepeats(const NotificationTrigger& trigger);

struct NotificationRequest {
    QString identifier;
    NotificationContent content;
    NotificationTrigger trigger;

    bool operator==(const NotificationRequest&) const = default;
};

// A button of a category. Destructive actions are shown by desktops that know
// the distinction; the freedesktop protocol has none, so it is kept for them.
struct NotificationAction {
    QString identifier;
    QString title;
    bool destructive = false;

    bool operator==(const NotificationAction&) const = default;
};

struct NotificationCategory {
    QString identifier;
    QList<NotificationAction> actions;
    // Its notifications stay on screen until the user acts on them: servers
    // that expire notifications by default would otherwise take the actions
    // away with them.
    bool staysUntilActedOn = false;

    bool operator==(const NotificationCategory&) const = default;
};

// A request as it was shown.
struct DeliveredNotification {
    QDateTime date;
    NotificationRequest request;
};

// The body of a notification was clicked.
inline const QString kDefaultActionIdentifier = QStringLiteral("default");

struct NotificationResponse {
    DeliveredNotification notification;
    QString actionIdentifier;
};

enum class NotificationPresentationOption { banner = 0x1, sound = 0x2, list = 0x4, badge = 0x8 };
Q_DECLARE_FLAGS(NotificationPresentationOptions, NotificationPresentationOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(NotificationPresentationOptions)

// A request the center refused; description() says why.
class NotificationError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

// The stored form of requests and categories (the pending-requests file).
// Reading gives nothing for anything it cannot take whole: a missing
// identifier, a date field that is not a whole number, an interval that is
// not a number of seconds from 1 to kLongestTimeInterval.
QJsonObject toJson(const NotificationRequest& request);
std::optional<NotificationRequest> requestFromJson(const QJsonObject& object);
QJsonObject toJson(const NotificationCategory& category);
std::optional<NotificationCategory> categoryFromJson(const QJsonObject& object);

} // namespace kestrin
