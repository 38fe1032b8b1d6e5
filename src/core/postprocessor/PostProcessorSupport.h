#pragma once

// Helpers shared by the normalizer's source files; not part of its interface.

#include <QDate>
#include <QRegularExpression>
#include <QString>

#include <optional>
#include <utility>

namespace kestrin::postprocessing {

// Compiles and JIT-optimizes a pattern once, with Unicode definitions of \b,
// \w, \d and \s. Callers keep the result in a static so that no pattern is
// compiled per call.
QRegularExpression compile(const QString& pattern, bool caseInsensitive = false);

// Removes spaces (category Zs) and tabs from both ends; line breaks stay.
QString trim(const QString& text);

// "%02d:%02d".
QString formatTime(qint64 hour, qint64 minute);

// The compact duration text of a minute count: "45m", "1h", "1h30m".
QString compactMinutes(qint64 minutes);

// A text of ASCII digits only, read as an integer; nothing for anything else
// or for a value too long to be a sensible count.
std::optional<qint64> readDigits(const QString& text);

// "HH:mm"-like text split at ":" with empty pieces dropped: exactly two
// integers, or nothing.
std::optional<std::pair<qint64, qint64>> splitTime(const QString& time);

// A "yyyy-MM-dd" day text as a calendar day, or nothing.
std::optional<QDate> parseDayText(const QString& text);

// Every piece that a count word reads as is below this; larger digit runs read
// as this value, so arithmetic on them cannot overflow and callers can refuse them.
inline constexpr qint64 kCountLimit = 1'000'000'000;

} // namespace kestrin::postprocessing
