/*
 * Converts between moments and the stored day and time texts, with Clock supplying the zone, today
 * and the start of a day. Reading checks the shape of the text first and builds a date or time
 * only from what passes, and a failure at any step comes back as an empty optional. Putting a time
 * on a day chains the pieces: read both texts, place the time on that day, then write the result
 * out again.
 */
#include "app/views/forms/FormConversions.h"

#include "foundation/Clock.h"

#include <QLocale>
#include <QStringList>

namespace kestrin {

namespace {

std::optional<int> wholeNumber(const QString& text)
{
    // Digits with an optional sign and nothing else: QString::toInt would
    // also take surrounding blanks.
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    // Comparing with '0' to '9' admits ASCII digits only; QChar::isDigit would also take the
    // digits of other scripts.
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // The shape is right by now, so what can still fail is the range: "99999999999" does not fit
    // an int and gives absent.
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Hour and minute on the clock: the text split at every ":" with empty
// pieces dropped, exactly two whole numbers within the clock's range.
std::optional<QTime> clockTime(const QString& text)
{
    const QStringList pieces = text.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto hour = wholeNumber(pieces[0]);
    const auto minute = wholeNumber(pieces[1]);
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59)
        return std::nullopt;
    return QTime(*hour, *minute);
}

} // namespace

QString FormConversions::formatDate(const QDateTime& moment)
{
    // The zone is changed before the date is taken, as the day depends on it: 23:30 UTC is already
    // the next day two hours further east.
    return moment.toTimeZone(Clock::timeZone()).date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString FormConversions::formatTime(const QDateTime& moment)
{
    const QTime time = moment.toTimeZone(Clock::timeZone()).time();
    return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> FormConversions::parseDate(const QString& text)
{
    // Fixed widths: QDate's own parser would accept "2026-3-5".
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    for (qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    // The digits may still name no real day: "2026-02-30" passes the checks above and comes out
    // invalid here.
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    return Clock::startOfDay(day);
}

std::optional<QDateTime> FormConversions::parseTime(const QString& text)
{
    const std::optional<QTime> time = clockTime(text);
    if (!time)
        return std::nullopt;
    const QDateTime moment = Clock::wallTime(Clock::today(), *time);
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

std::optional<QString> FormConversions::timeOnDay(const QString& date, const QString& time)
{
    const std::optional<QDateTime> day = parseDate(date);
    const std::optional<QTime> clock = clockTime(time);
    if (!day || !clock)
        return std::nullopt;
    const QDateTime moment = Clock::wallTime(Clock::toLocal(*day).date(), *clock);
    if (!moment.isValid())
        return std::nullopt;
    return formatTime(moment);
}

QDateTime FormConversions::defaultEndTime(const QDateTime& start)
{
    // This adds 3600 elapsed seconds, not one to the hour: in a zone whose clocks jump from 02:00
    // to 03:00, 01:30 becomes 03:30. An invalid start is handed back as it came.
    const QDateTime end = start.addSecs(3600);
    return end.isValid() ? end : start;
}

} // namespace kestrin
