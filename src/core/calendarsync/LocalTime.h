#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <optional>

// Wall-clock arithmetic in the local zone (kestrin::Clock::timeZone()).
namespace kestrin::localtime {

// The day, when year, month and day name one (years 1 to 9999).
std::optional<QDate> validDate(int year, int month, int day);
// The time, when hour is 0 to 23 and minute 0 to 59.
std::optional<QTime> validTime(int hour, int minute);

// The moment at hour:minute on `day`, read as Clock::wallTime reads it. None
// for an hour or minute out of range.
std::optional<QDateTime> atTimeOfDay(const QDate& day, int hour, int minute);

} // namespace kestrin::localtime
