#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <optional>
#include <variant>

namespace kestrin::sqlite {

// One SQL value as bound to a statement: NULL, INTEGER, REAL or TEXT.
using DatabaseValue = std::variant<std::nullptr_t, qint64, double, QString>;

// Moments are stored as UTC text "yyyy-MM-dd HH:mm:ss.SSS", so that comparing
// two stored moments as text is comparing them in time.
QString formatMoment(const QDateTime& moment);
// Reads the stored form back (also accepted: without milliseconds, without
// seconds). The result is in UTC; nothing for any other text.
std::optional<QDateTime> parseMoment(QStringView text);
std::optional<QDateTime> parseMoment(QByteArrayView utf8);

inline DatabaseValue toDatabaseValue(const QString& text) { return text; }
inline DatabaseValue toDatabaseValue(const QDateTime& moment) { return formatMoment(moment); }
inline DatabaseValue toDatabaseValue(double number) { return number; }
inline DatabaseValue toDatabaseValue(qint64 number) { return number; }
template <typename T> DatabaseValue toDatabaseValue(const std::optional<T>& value)
{
    if (!value)
        return nullptr;
    return toDatabaseValue(*value);
}

// A readable rendering for error messages.
QString describe(const DatabaseValue& value);

} // namespace kestrin::sqlite
