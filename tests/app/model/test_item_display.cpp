/*
 * Checks the texts and flags that HLVItemDisplay derives from an HLVItem: the relative day, the
 * time or range with its countdown, whether the item is over today, and equality. Two helpers
 * build a display from raw strings and a QDateTime from a local timestamp. The tests of relative
 * texts pass the current moment in as an argument, so each expected string follows from the item
 * and that moment.
 */
#include "app/model/HLVItemDisplay.h"
#include "support/TestEnvironment.h"

#include <QLocale>

#include <gtest/gtest.h>

using kestrin::test::FixedClock;

namespace {

// The type has to be a raw value that fromRawValue() knows, because the result is dereferenced at
// once.
HLVItemDisplay display(const QString& type, std::optional<QString> date, std::optional<QString> time,
                       std::optional<QString> endTime = std::nullopt)
{
    HLVItem item{.type = *fromRawValue<HLVItem::ItemType>(type), .title = QStringLiteral("T"), .date = date,
                 .time = time, .endTime = endTime, .originalInput = QStringLiteral("x")};
    return HLVItemDisplay(item);
}

QDateTime at(const QString& local)
{
    return FixedClock::local(local);
}

class ItemDisplayTest : public ::testing::Test {
protected:
    // The default locale belongs to the whole process. Setting it here keeps expected texts such
    // as "Thu Mar 5" and "5 PM" independent of the machine's language.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    FixedClock clock{QStringLiteral("2026-03-05T12:00:00")}; // a Thursday, New York
};

} // namespace

TEST_F(ItemDisplayTest, RelativeDate)
{
    const QDateTime now = at(QStringLiteral("2026-03-05T12:00:00"));
    // Seen from Thursday the 5th, days two to six ahead (7th to 11th) get a weekday name. The 12th
    // is seven days ahead and again a Thursday, so it gets its date; two days back does too. Today
    // and text that is no date give nothing.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"2026-03-05", std::nullopt},  {"2026-03-06", "Tomorrow"},  {"2026-03-04", "Yesterday"},
        {"2026-03-07", "Saturday"},    {"2026-03-11", "Wednesday"}, {"2026-03-12", "Thu Mar 12"},
        {"2026-03-03", "Tue Mar 3"},   {"tomorrow", std::nullopt},
    };
    for (const auto& [day, expected] : cases)
        EXPECT_EQ(display("todo", day, std::nullopt).relativeDate(now), expected) << day.toStdString();
    EXPECT_FALSE(display("todo", std::nullopt, std::nullopt).relativeDate(now));
}

TEST_F(ItemDisplayTest, TimeRanges)
{
    // Over two months before the item, so no countdown comes in front.
    const QDateTime farAway = at(QStringLiteral("2026-01-01T00:00:00"));
    // AM or PM is written once when both ends share it: 14:00 to 15:30 is "2 - 3:30 PM". 11:30 to
    // 13:00 crosses noon and names both. Full hours lose their ":00".
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"09:00", "10:00", "9 - 10 AM"},   {"09:30", "10:15", "9:30 - 10:15 AM"}, {"14:00", "15:30", "2 - 3:30 PM"},
        {"00:00", "00:30", "12 - 12:30 AM"}, {"12:00", "13:00", "12 - 1 PM"},     {"11:30", "13:00", "11:30 AM - 1 PM"},
        {"23:00", "01:00", "11 PM - 1 AM"},
    };
    for (const auto& [start, end, expected] : cases)
        EXPECT_EQ(display("event", QStringLiteral("2026-03-10"), start, end).relativeTime(farAway), expected) << start.toStdString();
    EXPECT_EQ(display("event", QStringLiteral("2026-03-10"), QStringLiteral("14:00")).relativeTime(farAway), QStringLiteral("2 PM"));
    EXPECT_EQ(display("event", QStringLiteral("2026-03-10"), QStringLiteral("14:00"), QStringLiteral("x")).relativeTime(farAway),
              QStringLiteral("2 PM"));
    // Undated: the start alone, never a range.
    EXPECT_EQ(display("event", std::nullopt, QStringLiteral("14:00"), QStringLiteral("15:00")).relativeTime(farAway),
              QStringLiteral("2 PM"));
}

TEST_F(ItemDisplayTest, Countdown)
{
    const auto item = display("event", QStringLiteral("2026-03-05"), QStringLiteral("15:00"));
    // Left-over seconds are dropped: at 13:29:30 there are 1h 30m 30s to go, shown as 1h 30m. Six
    // hours exactly still count down, one second more does not, and at the start itself the
    // countdown is gone.
    const std::vector<std::pair<QString, QString>> cases = {
        {"2026-03-05T13:29:30", "in 1h 30m \u00B7 3 PM"}, {"2026-03-05T14:59:30", "in 0m \u00B7 3 PM"},
        {"2026-03-05T09:00:00", "in 6h \u00B7 3 PM"},     {"2026-03-05T08:59:59", "3 PM"},
        {"2026-03-05T15:00:00", "3 PM"},                  {"2026-03-05T16:00:00", "3 PM"},
    };
    for (const auto& [now, expected] : cases)
        EXPECT_EQ(item.relativeTime(at(now)), expected) << now.toStdString();
    // Tomorrow 01:00 seen at 23:00 today: another day, no countdown.
    EXPECT_EQ(display("event", QStringLiteral("2026-03-06"), QStringLiteral("01:00")).relativeTime(at(QStringLiteral("2026-03-05T23:00:00"))),
              QStringLiteral("1 AM"));
}

TEST_F(ItemDisplayTest, IsPastToday)
{
    const auto todo = display("todo", QStringLiteral("2026-03-05"), QStringLiteral("09:00"));
    EXPECT_FALSE(todo.isPastToday(at(QStringLiteral("2026-03-05T09:00:00"))));
    EXPECT_TRUE(todo.isPastToday(at(QStringLiteral("2026-03-05T09:00:01"))));

    const auto event = display("event", QStringLiteral("2026-03-05"), QStringLiteral("09:00"), QStringLiteral("10:00"));
    EXPECT_FALSE(event.isPastToday(at(QStringLiteral("2026-03-05T09:30:00"))));
    EXPECT_TRUE(event.isPastToday(at(QStringLiteral("2026-03-05T10:00:01"))));

    // 23:00 to 01:00 ends on the next day: never over on its own day.
    const auto late = display("event", QStringLiteral("2026-03-05"), QStringLiteral("23:00"), QStringLiteral("01:00"));
    // At 01:30 the clock reads later than the end's 01:00, yet the event has not begun; comparing
    // times of day alone would call it over.
    EXPECT_FALSE(late.isPastToday(at(QStringLiteral("2026-03-05T01:30:00"))));
    EXPECT_FALSE(late.isPastToday(at(QStringLiteral("2026-03-05T23:30:00"))));

    EXPECT_FALSE(display("todo", QStringLiteral("2026-03-04"), QStringLiteral("09:00")).isPastToday(at(QStringLiteral("2026-03-05T12:00:00"))));
    EXPECT_FALSE(display("todo", std::nullopt, QStringLiteral("09:00")).isPastToday(at(QStringLiteral("2026-03-05T12:00:00"))));
}

TEST_F(ItemDisplayTest, RecordFieldsAndEquality)
{
    HLVItem item{.type = HLVItem::ItemType::reminder, .title = QStringLiteral("Call mom"), .date = QStringLiteral("2026-03-05"),
                 .time = QStringLiteral("17:00"), .originalInput = QStringLiteral("x"),
                 .notificationIdentifier = QStringLiteral("hlv-1"), .recurrence = HLVItem::Recurrence::weekly};
    const HLVItemDisplay a(item, true, false);
    EXPECT_EQ(a.type, QStringLiteral("reminder"));
    EXPECT_EQ(a.status, QStringLiteral("active"));
    EXPECT_EQ(a.date, QStringLiteral("Thu Mar 5"));
    EXPECT_EQ(a.time, QStringLiteral("5 PM"));
    EXPECT_EQ(a.recurrence, QStringLiteral("weekly"));
    EXPECT_TRUE(a.notificationScheduled);
    EXPECT_TRUE(a.isOverdue);
    const HLVItemDisplay same(item, true, false);
    EXPECT_EQ(a, same);
    EXPECT_EQ(qHash(a), qHash(same));
    // The display built earlier must hold its own title; if it followed the item, both sides would
    // still be equal.
    item.title = QStringLiteral("Call dad");
    EXPECT_NE(a, HLVItemDisplay(item, true, false));
}
