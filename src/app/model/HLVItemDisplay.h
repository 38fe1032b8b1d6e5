#pragma once

#include "core/models/HLVItem.h"

#include <QDateTime>
#include <QString>

#include <optional>

// An item as the lists show it. The fields are fixed when the lists are
// built; the relative texts are computed on every call from the stored day
// and time and the moment passed in, so a view redrawn each minute stays
// current without a rebuild. It never reads the clock itself.
struct HLVItemDisplay {
    QString id;
    QString type;
    QString title;
    std::optional<QString> date;
    std::optional<QString> time;
    std::optional<QString> endTime;
    std::optional<QString> attendee;
    QString status;
    std::optional<QString> rawDate;
    std::optional<QString> rawTime;
    bool isOverdue = false;
    bool isEvergreen = false;
    bool notificationScheduled = false;
    // Why a reminder without a notification will not ring, for its row to
    // say; set by the model, which knows what stands in the way.
    std::optional<QString> notificationNote;
    std::optional<QString> recurrence;
    // The day ("yyyy-MM-dd") this listing stands for when it is not the
    // stored one: today's occurrence of a repeating item listed under Today
    // whose stored day has moved on (or not yet caught up). The relative
    // texts and the dimming read it; the stored day (rawDate) stays what an
    // edit starts from.
    std::optional<QString> occurrenceDate;

    HLVItemDisplay() = default;
    explicit HLVItemDisplay(const HLVItem& item, bool isOverdue = false, bool isEvergreen = false);
    // The same record, taking over the item's texts.
    explicit HLVItemDisplay(HLVItem&& item, bool isOverdue = false, bool isEvergreen = false);

    // "Tomorrow", "Yesterday", a weekday name for 2 to 6 days ahead, the
    // display day otherwise; absent for today.
    std::optional<QString> relativeDate(const QDateTime& now) const;
    // The time or time range, with a countdown ("in 1h 30m · 2 - 3 PM") for
    // a start later today within six hours.
    std::optional<QString> relativeTime(const QDateTime& now) const;
    // Today's item whose time (an event's end, when it has one) has passed.
    bool isPastToday(const QDateTime& now) const;

    bool operator==(const HLVItemDisplay&) const = default;

    // The day the relative texts are read against: the occurrence's, else
    // the stored one.
    const std::optional<QString>& shownDate() const { return occurrenceDate ? occurrenceDate : rawDate; }

private:
    std::optional<QString> formatTimeRange() const;
};

size_t qHash(const HLVItemDisplay& display, size_t seed = 0);
