#include "core/storage/sqlite/DatabaseValue.h"

#include <QTimeZone>

namespace kestrin::sqlite {
namespace {

// Moments are parsed and formatted by hand: rows are decoded by the thousand,
// and the general date-time parser and formatter cost microseconds per call.
template <typename Text> char16_t at(Text text, qsizetype i)
{
    if constexpr (std::is_same_v<Text, QStringView>)
        return text[i].unicode();
    else
        return char16_t(uchar(text[i]));
}

// Days between 1970-01-01 and a day of the proleptic Gregorian calendar (the
// calendar QDate uses), and back: H. Hinnant's civil-day algorithms.
constexpr qint64 daysFromCivil(int year, int month, int day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDay {
    int year;
    int month;
    int day;
};

constexpr CivilDay civilFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shifted = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month = int(shifted < 10 ? shifted + 3 : shifted - 9);
    return {int(yearOfEra + era * 400 + (month <= 2)), month, day};
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2000, 3, 1) == 11017);
static_assert(daysFromCivil(1, 1, 1) == -719162);
static_assert(civilFromDays(-719162).year == 1 && civilFromDays(-719162).month == 1 && civilFromDays(-719162).day == 1);
static_assert(civilFromDays(2932896).year == 9999 && civilFromDays(2932896).month == 12 && civilFromDays(2932896).day == 31);

constexpr bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int daysInMonth(int year, int month)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

constexpr qint64 kMsecsPerDay = 86'400'000;

void putDigits(char16_t*& out, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
    out += count;
}

template <typename Text> std::optional<QDateTime> parse(Text text)
{
    // The stored form "yyyy-MM-dd HH:mm:ss.SSS", or the same cut after the
    // minutes or the seconds. Read straight through; any fault is noted and
    // the text refused at the end.
    const qsizetype size = text.size();
    if (size != 23 && size != 19 && size != 16)
        return std::nullopt;
    bool bad = false;
    const auto digit = [&](qsizetype i) {
        const unsigned value = unsigned(at(text, i)) - u'0';
        bad |= value > 9;
        return int(value);
    };
    const auto number = [&](qsizetype from, int count) {
        int value = 0;
        for (int i = 0; i < count; ++i)
            value = value * 10 + digit(from + i);
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    bad |= at(text, 4) != u'-' || at(text, 7) != u'-' || at(text, 10) != u' ' || at(text, 13) != u':';
    int second = 0;
    int msec = 0;
    if (size >= 19) {
        second = number(17, 2);
        bad |= at(text, 16) != u':';
    }
    if (size == 23) {
        msec = number(20, 3);
        bad |= at(text, 19) != u'.';
    }
    if (bad)
        return std::nullopt;
    // Exactly the days and times QDate and QTime accept (there is no year 0).
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;
    // From the count since the epoch: going through QDate and QTime costs
    // several times as much.
    const qint64 msecs =
        daysFromCivil(year, month, day) * kMsecsPerDay + ((qint64(hour) * 60 + minute) * 60 + second) * 1000 + msec;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace

QString formatMoment(const QDateTime& moment)
{
    if (moment.isValid()) {
        const qint64 msecs = moment.toMSecsSinceEpoch();
        const qint64 days = msecs >= 0 ? msecs / kMsecsPerDay : -((-msecs + kMsecsPerDay - 1) / kMsecsPerDay);
        const CivilDay d = civilFromDays(days);
        if (d.year >= 1 && d.year <= 9999) {
            int inDay = int(msecs - days * kMsecsPerDay);
            QString text(23, Qt::Uninitialized);
            char16_t* out = reinterpret_cast<char16_t*>(text.data());
            putDigits(out, d.year, 4);
            *out++ = u'-';
            putDigits(out, d.month, 2);
            *out++ = u'-';
            putDigits(out, d.day, 2);
            *out++ = u' ';
            putDigits(out, inDay / 3'600'000, 2);
            inDay %= 3'600'000;
            *out++ = u':';
            putDigits(out, inDay / 60'000, 2);
            inDay %= 60'000;
            *out++ = u':';
            putDigits(out, inDay / 1000, 2);
            *out++ = u'.';
            putDigits(out, inDay % 1000, 3);
            return text;
        }
    }
    // Invalid moments and years outside four digits: Qt's own rendering, as
    // before; such text does not read back as a moment.
    const QDateTime utc = moment.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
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
