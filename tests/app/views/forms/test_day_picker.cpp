// The forms' day field as the user meets it: the calendar it opens with a
// click or the keyboard, the arrows stepping each part of the day and
// carrying into the next, typed days taken whole or refused, and pictures of
// the calendar in both schemes.
#include "FormsTestSupport.h"
#include "app/views/forms/DayCalendarPopup.h"
#include "app/views/forms/FormButton.h"
#include "app/views/forms/FormConversions.h"
#include "app/views/forms/FormTextField.h"
#include "app/views/forms/ManualAddForm.h"
#include "app/views/forms/MomentPicker.h"
#include "app/views/forms/ScheduleFields.h"
#include "app/views/paper/PaperTheme.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QLineEdit>
#include <QPainter>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>

using namespace kestrin;
using kestrin::test::FixedClock;
using kestrin::test::Sheet;
using kestrin::test::waitUntil;
using Opt = std::optional<QString>;


namespace {

class DayPickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PaperTheme::setAnimationsEnabled(false);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        form.titleField()->setText(QStringLiteral("Dentist"));
        form.resize(340, form.heightForWidth(340));
    }
    void TearDown() override { PaperTheme::setAnimationsEnabled(true); }

    void showActive()
    {
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    MomentPicker* day() const { return form.schedule()->datePicker(); }
    QString shownDay() const { return FormConversions::formatDate(day()->moment()); }
    void setDay(const QString& isoDay) { day()->setMoment(FixedClock::local(isoDay + "T09:30:00")); }
    DayCalendarPopup* waitForCalendar() const
    {
        if (!waitUntil([&] { return day()->calendarPopup() && day()->calendarPopup()->isVisible(); }))
            return nullptr;
        return day()->calendarPopup();
    }

    // Friday 4 July 2025, 08:00 in New York: no day before it may be picked.
    FixedClock clock{QStringLiteral("2025-07-04T08:00:00")};
    std::optional<ManualAddForm::Values> added;
    ManualAddForm form{[this](const QString& type, const QString& title, const Opt& d, const Opt& t, const Opt& e,
                              const Opt& r) { added = ManualAddForm::Values{type, title, d, t, e, r}; },
                       {}};
};

} // namespace

TEST_F(DayPickerTest, StepsCarryIntoTheNextPart)
{
    // Up and Down step the part of the day the cursor is in; a day past
    // the month's end is the next month's first, a month past December the
    // next year's January, and a month or year step keeps the day where the
    // month has it.
    // The parts in the order the field shows them and Tab walks them.
    enum Part { Weekday, Month, Day, Year };
    struct Case {
        const char* name;
        QString from;
        Part part;
        int steps;
        QString to;
    };
    const Case cases[] = {
        {"a day past the year's end", "2025-12-31", Day, 1, "2026-01-01"},
        {"a day before the year's start", "2026-01-01", Day, -1, "2025-12-31"},
        {"a day past a month's end", "2025-07-31", Day, 1, "2025-08-01"},
        {"a day before a month's start", "2025-08-01", Day, -1, "2025-07-31"},
        {"onto a leap day", "2028-02-28", Day, 1, "2028-02-29"},
        {"past a leap day", "2028-02-29", Day, 1, "2028-03-01"},
        {"back onto a leap day", "2028-03-01", Day, -1, "2028-02-29"},
        {"no leap day in a common year", "2027-02-28", Day, 1, "2027-03-01"},
        {"the weekday past Sunday", "2025-07-06", Weekday, 1, "2025-07-07"},
        {"the weekday before Monday", "2025-07-14", Weekday, -2, "2025-07-12"},
        {"the weekday past a year's end", "2025-12-30", Weekday, 3, "2026-01-02"},
        {"a month past December", "2025-12-15", Month, 1, "2026-01-15"},
        {"a month before January", "2026-01-15", Month, -1, "2025-12-15"},
        {"a month from the 31st", "2026-01-31", Month, 1, "2026-02-28"},
        {"a month from the 31st in a leap year", "2028-01-31", Month, 1, "2028-02-29"},
        {"three months", "2025-07-04", Month, 3, "2025-10-04"},
        {"a year from a leap day", "2028-02-29", Year, 1, "2029-02-28"},
        {"a year back", "2027-03-14", Year, -1, "2026-03-14"},
        {"no day before today", "2025-07-04", Day, -1, "2025-07-04"},
        {"no month before today's", "2025-08-01", Month, -1, "2025-07-04"},
    };
    const QDateTimeEdit::Section sections[] = {QDateTimeEdit::DaySection, QDateTimeEdit::MonthSection,
                                               QDateTimeEdit::DaySection, QDateTimeEdit::YearSection};
    showActive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDay(c.from);
        form.titleField()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form.titleField(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(day()->hasFocus());
        for (int i = 0; i < c.part; ++i)
            QTest::keyClick(day(), Qt::Key_Tab);
        ASSERT_TRUE(day()->hasFocus());
        for (int i = 0; i < std::abs(c.steps); ++i)
            QTest::keyClick(day(), c.steps > 0 ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_EQ(shownDay(), c.to);
        EXPECT_EQ(day()->text(), QLocale().toString(QDate::fromString(c.to, Qt::ISODate), "ddd, MMM d, yyyy"))
            << "the field shows the day it keeps";
        EXPECT_EQ(day()->currentSection(), sections[c.part]) << "the next key steps the same part";
        EXPECT_EQ(FormConversions::formatTime(day()->moment()), "09:30") << "only the day changes";
    }
    day()->setMoment(FixedClock::local("2025-07-10T09:30:00"));
    form.addButton()->click();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->date, "2025-07-10");
}

TEST_F(DayPickerTest, TypedDaysAreTakenWholeOrRefused)
{
    // Typing replaces the shown day; the text is read whole when the user
    // moves on. A day it names is taken; anything else is refused with a
    // message and the day stays as it was.
    struct Case {
        const char* typed;
        std::optional<QString> taken;
    };
    const Case cases[] = {
        {"Sun, Mar 14, 2027", "2027-03-14"},
        {"Mar 14, 2027", "2027-03-14"},
        {"sunday march 14 2027", "2027-03-14"},
        {"14 Mar 2027", "2027-03-14"},
        {"2027-03-14", "2027-03-14"},
        {"  Jul 4, 2025 ", "2025-07-04"},
        {"Sat, Mar 14, 2027", std::nullopt}, // the 14th is a Sunday
        {"Feb 30, 2027", std::nullopt},
        {"Mar 14", std::nullopt},
        {"2027-3-14", std::nullopt},
        {"3/14/2027", std::nullopt},
        {"tomorrow", std::nullopt},
        {"Mar 14, 2027 noon", std::nullopt},
        {"Sun, Mar 14, 1420", std::nullopt},
        {"Jul 3, 2025", std::nullopt}, // yesterday
    };
    showActive();
    for (const bool byReturn : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.typed) + (byReturn ? " and Return" : " and Tab"));
            setDay("2025-07-10");
            added.reset();
            day()->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(day(), QString::fromUtf8(c.typed));
            QTest::keyClick(day(), byReturn ? Qt::Key_Return : Qt::Key_Tab);
            // Return in a field adds, as in any other field of the form, but
            // only a day taken whole: a refused one stays to be mended.
            EXPECT_EQ(added.has_value(), byReturn && c.taken.has_value());
            if (added && c.taken) {
                EXPECT_EQ(added->date, *c.taken);
            }
            EXPECT_EQ(shownDay(), c.taken.value_or("2025-07-10"));
            EXPECT_EQ(day()->text(), QLocale().toString(day()->moment().date(), "ddd, MMM d, yyyy"));
            EXPECT_EQ(day()->refusal().isEmpty(), c.taken.has_value()) << day()->refusal().toStdString();
            EXPECT_EQ(day()->userChanged(), c.taken.has_value());
            if (byReturn) {
                EXPECT_TRUE(day()->hasFocus()) << "Return keeps the field";
            }
        }
    }
    {
        // A pasted day is read whole like a typed one.
        setDay("2025-07-10");
        day()->setFocus(Qt::TabFocusReason);
        QApplication::clipboard()->setText("Sun, Mar 14, 2027");
        QTest::keySequence(day(), QKeySequence::Paste);
        QTest::keyClick(day(), Qt::Key_Return);
        EXPECT_EQ(shownDay(), "2027-03-14");
        QApplication::clipboard()->setText("Sun, Mar 14, 2027 and the rest of a long letter pasted by mistake into the day");
        QTest::keySequence(day(), QKeySequence::Paste);
        QTest::keyClick(day(), Qt::Key_Return);
        EXPECT_EQ(shownDay(), "2027-03-14") << "too long to be a day";
        EXPECT_EQ(day()->text(), "Sun, Mar 14, 2027");
    }
    {
        // The refusals say what is wrong.
        setDay("2025-07-10");
        day()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(day(), "Sat, Mar 14, 2027");
        QTest::keyClick(day(), Qt::Key_Return);
        EXPECT_EQ(day()->refusal(), "Mar 14, 2027 is a Sunday, not a Saturday.");
        QTest::keyClicks(day(), "Jul 3, 2025");
        QTest::keyClick(day(), Qt::Key_Return);
        EXPECT_EQ(day()->refusal(), "Jul 3, 2025 has passed: pick today or a later day.");
        QTest::keyClicks(day(), "<b>soon</b>");
        QTest::keyClick(day(), Qt::Key_Return);
        EXPECT_EQ(day()->refusal(), "“<b>soon</b>” is not a day. Type one like “Thu, Jul 10, 2025”, or pick it from the calendar.");
    }
    {
        // A text refused by the click on Add stores nothing on that click:
        // the field shows the day that would go, and the next click adds it.
        setDay("2025-07-10");
        added.reset();
        day()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(day(), "Mar 40, 2027");
        QTest::mouseClick(form.addButton(), Qt::LeftButton);
        EXPECT_FALSE(added);
        EXPECT_EQ(day()->text(), "Thu, Jul 10, 2025");
        QTest::mouseClick(form.addButton(), Qt::LeftButton);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->date, "2025-07-10");

        // A typed day the click on Add reads goes at once.
        added.reset();
        day()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(day(), "Sun, Mar 14, 2027");
        QTest::mouseClick(form.addButton(), Qt::LeftButton);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->date, "2027-03-14");
    }
}

TEST_F(DayPickerTest, TheCalendarOpensByClickAndByKeyboard)
{
    showActive();
    setDay("2025-07-04");

    // A click anywhere on the day opens the calendar on it, the weekday
    // included; Escape closes it and leaves the day alone.
    QLineEdit* edit = day()->findChild<QLineEdit*>();
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(4, edit->height() / 2));
    DayCalendarPopup* popup = waitForCalendar();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->calendar()->selectedDate(), QDate(2025, 7, 4));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !popup->isVisible(); }));
    EXPECT_EQ(shownDay(), "2025-07-04");
    EXPECT_FALSE(day()->userChanged());
    EXPECT_TRUE(day()->hasFocus()) << "the keyboard returns to the field";

    // Three months ahead in four keys: PageDown moves by a month, Return picks.
    struct Opener {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Opener& o : {Opener{"Alt+Down", Qt::Key_Down, Qt::AltModifier}, Opener{"F4", Qt::Key_F4, {}}}) {
        SCOPED_TRACE(o.name);
        setDay("2025-07-04");
        day()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(day(), o.key, o.modifiers);
        popup = waitForCalendar();
        ASSERT_TRUE(popup);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !popup->isVisible(); }));
        EXPECT_EQ(shownDay(), "2025-10-04");
        EXPECT_EQ(day()->text(), "Sat, Oct 4, 2025");
        EXPECT_TRUE(day()->userChanged());
        EXPECT_TRUE(day()->hasFocus());
    }

    // The arrows move by a day or a week, and never before today.
    setDay("2025-07-04");
    day()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(day(), Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE((popup = waitForCalendar()));
    for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Down, Qt::Key_Right})
        QTest::keyClick(QApplication::focusWidget(), key);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !popup->isVisible(); }));
    EXPECT_EQ(shownDay(), "2025-07-12");

    // A click on a day picks it.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() / 2, edit->height() / 2));
    ASSERT_TRUE((popup = waitForCalendar()));
    auto* grid = popup->calendar()->findChild<QTableView*>();
    ASSERT_TRUE(grid);
    QModelIndex twentieth;
    for (int row = 1; row < grid->model()->rowCount(); ++row)
        for (int column = 0; column < grid->model()->columnCount(); ++column)
            if (grid->model()->index(row, column).data().toInt() == 20)
                twentieth = grid->model()->index(row, column);
    ASSERT_TRUE(twentieth.isValid());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(twentieth).center());
    ASSERT_TRUE(waitUntil([&] { return !popup->isVisible(); }));
    EXPECT_EQ(shownDay(), "2025-07-20");
    form.addButton()->click();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->date, "2025-07-20");
}

TEST_F(DayPickerTest, PicturesOfTheCalendar)
{
    for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        const QString suffix = scheme == ColorScheme::Light ? "_light" : "_dark";
        auto* add = new ManualAddForm({}, {});
        add->schedule()->datePicker()->setMoment(FixedClock::local("2025-07-10T09:30:00"));
        Sheet sheet(add, scheme);
        sheet.resize(340, sheet.heightForWidth(340));
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        MomentPicker* picker = add->schedule()->datePicker();
        picker->openCalendar();
        ASSERT_TRUE(waitUntil([&] { return picker->calendarPopup() && picker->calendarPopup()->isVisible(); }));
        DayCalendarPopup* popup = picker->calendarPopup();
        EXPECT_GE(popup->geometry().top(), picker->mapToGlobal(QPoint(0, picker->height())).y())
            << "under the field";
        EXPECT_TRUE(kestrin::test::saveScreenshots(*popup, "day_calendar" + suffix));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !popup->isVisible(); }));
    }
}
