#include "core/storage/sqlite/DatabaseValue.h"

#include <QTimeZone>

namespace kestrin::sqlite {
namespace {

// Parsing by hand: rows are decoded by the thousand, and the general format
// parser costs microseconds per call.
template <typename Text> char16_t at(Text text, qsizetype i)
{
    if constexpr (std::is_same_v<Text, QStringView>)
        return text[i].unicode();
    else
        return char16_t(uchar(text[i]));
}

template <typename Text> bool digits(Text text, qsizetype at, qsizetype count, int& out)
{
    if (at + count > text.size())
        return false;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = ::kestrin::sqlite::at(text, i);
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    out = value;
    return true;
}

template <typename Text> bool is(Text text, qsizetype i, char16_t c)
{
    return i < text.size() && at(text, i) == c;
}

} // namespace

QString formatMoment(const QDateTime& moment)
{
    const QDateTime utc = moment.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

template <typename Text> std::optional<QDateTime> parse(Text text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    if (!digits(text, 0, 4, year) || !is(text, 4, u'-') || !digits(text, 5, 2, month) || !is(text, 7, u'-')
        || !digits(text, 8, 2, day) || !is(text, 10, u' ') || !digits(text, 11, 2, hour) || !is(text, 13, u':')
        || !digits(text, 14, 2, minute))
        return std::nullopt;
    qsizetype end = 16;
    if (is(text, 16, u':')) {
        if (!digits(text, 17, 2, second))
            return std::nullopt;
        end = 19;
        if (is(text, 19, u'.')) {
            if (!digits(text, 20, 3, msec))
                return std::nullopt;
            end = 23;
        }
    }
    if (end != text.size())
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

std::optional<QDateTime> parseMoment(QStringView text)
{
    return parse(text);
}

std::optional<QDateTime> parseMoment(QByteArrayView utf8)
{
    return parse(utf8);
}

QString describe(const DatabaseValue& value)
{
    return std::visit(
        [](const auto& v) -> QString {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>)
                return QStringLiteral("NULL");
            else if constexpr (std::is_same_v<V, QString>)
                return u'"' + v + u'"';
            else
                return QString::number(v);
        },
        value);
}

} // namespace kestrin::sqlite
