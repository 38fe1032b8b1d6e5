#pragma once

#include "core/models/HLVItem.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Day arithmetic for repeating items. Items keep one stored day ("yyyy-MM-dd")
// that moves forward after each occurrence; these functions compute the moves
// and tell whether a rule puts an occurrence on a day. Day texts are Gregorian
// days; times are read in the local zone (kestrin::Clock::timeZone()).
// Weekdays are numbered 1 = Sunday to 7 = Saturday.
namespace RecurrenceHelper {

// The first occurrence on or after today; nothing without a rule or for an
// unreadable today. An unreadable item day gives today.
std::optional<QString> nextOccurrence(const std::optional<HLVItem::Recurrence>& recurrence, const QString& itemDateStr,
                                      const QString& todayStr);

// The first occurrence on or after tomorrow.
std::optional<QString> nextOccurrenceAfterToday(const std::optional<HLVItem::Recurrence>& recurrence,
                                                const QString& itemDateStr, const QString& todayStr);

// True when the occurrence on the item's day is over: its day lies before
// today, or it is today and its end (else its start) is before now. An end
// earlier than the start lies on the following day.
bool isOccurrencePast(const std::optional<QString>& itemDateStr, const std::optional<QString>& itemTimeStr,
                      const std::optional<QString>& itemEndTimeStr, const QString& todayStr, const QDateTime& now);

// True when the rule puts an occurrence on the tested day.
bool matchesDate(HLVItem::Recurrence recurrence, const std::optional<QString>& itemDateStr, const QString& todayStr);

} // namespace RecurrenceHelper
