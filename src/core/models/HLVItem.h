#pragma once

#include "foundation/Clock.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

// One stored item: an event, todo or reminder that a command produced (or that
// the user added through a form), with what the command said, what the
// normalizer made of it, where it was synced to, and its lifecycle.
//
// Build one with designated initializers in field order; id, status, createdAt
// and updatedAt default to a new upper-case UUID, active and now:
//   HLVItem item{.type = HLVItem::ItemType::todo, .title = "Buy milk", .originalInput = "..."};
struct HLVItem {
    enum class ItemType { event, todo, reminder, cancel };
    enum class ItemStatus { active, completed, cancelled };
    enum class Recurrence { daily, weekly, weekdays, monthly };

    // Column names, one per field, in field order.
    enum class Columns {
        id, type, title, date, time, endTime, duration, dateRaw, timeRaw, attendee, target,
        originalInput, transcriptionConfidence, ekEventIdentifier, ekReminderIdentifier,
        notificationIdentifier, recurrence, status, completedAt, createdAt, updatedAt
    };

    QString id = newIdentifier();
    ItemType type = ItemType::event;
    QString title;
    std::optional<QString> date;
    std::optional<QString> time;
    std::optional<QString> endTime;
    std::optional<QString> duration;
    std::optional<QString> dateRaw;
    std::optional<QString> timeRaw;
    std::optional<QString> attendee;
    std::optional<QString> target;
    QString originalInput;
    std::optional<double> transcriptionConfidence;
    std::optional<QString> ekEventIdentifier;
    std::optional<QString> ekReminderIdentifier;
    std::optional<QString> notificationIdentifier;
    std::optional<Recurrence> recurrence;
    ItemStatus status = ItemStatus::active;
    std::optional<QDateTime> completedAt;
    QDateTime createdAt = kestrin::Clock::now();
    QDateTime updatedAt = kestrin::Clock::now();

    static inline const QString databaseTableName = QStringLiteral("hlv_items");

    // The day as "EEE MMM d" in the user's locale, for list rows.
    std::optional<QString> displayDate() const;
    // The time in 12-hour form ("9:05 AM", "12 PM"), for list rows.
    std::optional<QString> displayTime() const;

    bool operator==(const HLVItem&) const = default;

    // A new random UUID in upper-case standard text form (36 characters).
    static QString newIdentifier();
};

// Raw-value conversions of the stored vocabularies: exact, case-sensitive.
QString rawValue(HLVItem::ItemType value);
QString rawValue(HLVItem::ItemStatus value);
QString rawValue(HLVItem::Recurrence value);
QString rawValue(HLVItem::Columns value);

template <typename E> std::optional<E> fromRawValue(const QString& text);
template <> std::optional<HLVItem::ItemType> fromRawValue<HLVItem::ItemType>(const QString& text);
template <> std::optional<HLVItem::ItemStatus> fromRawValue<HLVItem::ItemStatus>(const QString& text);
template <> std::optional<HLVItem::Recurrence> fromRawValue<HLVItem::Recurrence>(const QString& text);
template <> std::optional<HLVItem::Columns> fromRawValue<HLVItem::Columns>(const QString& text);

template <typename E> constexpr auto allCases();
template <> constexpr auto allCases<HLVItem::ItemType>()
{
    using T = HLVItem::ItemType;
    return std::array{T::event, T::todo, T::reminder, T::cancel};
}
template <> constexpr auto allCases<HLVItem::ItemStatus>()
{
    using S = HLVItem::ItemStatus;
    return std::array{S::active, S::completed, S::cancelled};
}
template <> constexpr auto allCases<HLVItem::Recurrence>()
{
    using R = HLVItem::Recurrence;
    return std::array{R::daily, R::weekly, R::weekdays, R::monthly};
}
template <> constexpr auto allCases<HLVItem::Columns>()
{
    using C = HLVItem::Columns;
    return std::array{C::id, C::type, C::title, C::date, C::time, C::endTime, C::duration, C::dateRaw,
                      C::timeRaw, C::attendee, C::target, C::originalInput, C::transcriptionConfidence,
                      C::ekEventIdentifier, C::ekReminderIdentifier, C::notificationIdentifier,
                      C::recurrence, C::status, C::completedAt, C::createdAt, C::updatedAt};
}

size_t qHash(const HLVItem& item, size_t seed = 0);
