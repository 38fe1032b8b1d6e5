#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrin {

// The one bridge between the forms' pickers, which hold moments, and the
// stored day ("yyyy-MM-dd") and time ("HH:mm") texts. Everything is read in
// the local zone of Clock, so a pinned test zone and the user's zone behave
// alike.
class FormConversions {
public:
    FormConversions() = delete;

    // The moment's day in the local zone, ASCII digits whatever the locale.
    static QString formatDate(const QDateTime& moment);
    // The moment's local hour and minute, zero-padded.
    static QString formatTime(const QDateTime& moment);
    // The start of that local day; absent unless the text is a real day in
    // exactly that pattern.
    static std::optional<QDateTime> parseDate(const QString& text);
    // Today at that hour and minute (seconds 0). The text is split at every
    // ":" with empty pieces dropped, so "9:5" and "09::05" read as 09:05;
    // exactly two whole numbers must remain. An hour or minute outside the
    // clock ("25:00", "10:75") gives absent rather than rolling into another
    // day: the edit form then keeps the stored text as it was.
    static std::optional<QDateTime> parseTime(const QString& text);
    // The time text as it reads on that day (Clock::wallTime): a time the
    // clocks skip that day moves forward by the gap ("02:30" becomes "03:30"
    // on the spring day), any other stays as it is. Absent unless both texts
    // read.
    static std::optional<QString> timeOnDay(const QString& date, const QString& time);
    // One hour later, crossing midnight into the next day (23:30 -> 00:30
    // tomorrow), so an end proposed after a late start is never before it.
    static QDateTime defaultEndTime(const QDateTime& start);
};

} // namespace kestrin
