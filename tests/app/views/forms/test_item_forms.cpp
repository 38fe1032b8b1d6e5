// The item edit form, the manual add form, the recurrence picker and the
// conversions between their pickers and the stored day and time texts: what
// each form opens with, what Save and Add hand over (and what reaches the
// real model through the row's edit host), what the user left alone staying
// as it was stored, keyboard use, and pictures in both schemes.
#include "AppModelFixture.h"
#include "FormsTestSupport.h"
#include "app/views/cards/IntentEditForm.h"
#include "app/views/forms/FormButton.h"
#include "app/views/forms/FormConversions.h"
#include "app/views/forms/FormSwitch.h"
#include "app/views/forms/FormTextField.h"
#include "app/views/forms/ItemEditForm.h"
#include "app/views/forms/ManualAddForm.h"
#include "app/views/forms/MomentPicker.h"
#include "app/views/forms/RecurrencePicker.h"
#include "app/views/forms/ScheduleFields.h"
#include "app/views/forms/TypeChip.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/RowActionButton.h"
#include "app/views/rows/EditableRow.h"
#include "app/views/rows/EventRow.h"
#include "app/views/rows/TodoRow.h"
#include "foundation/Clock.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrin;
using kestrin::test::FixedClock;
using kestrin::test::Sheet;
using kestrin::test::waitUntil;
using Opt = std::optional<QString>;
using EditValues = ItemEditForm::Values;
using AddValues = ManualAddForm::Values;

// Loads stored day and time texts into the edit forms, plays user actions on them, and compares
// what Save or Add hands over with tables of expected texts. Most edit cases start as a Stored,
// pass through display() into a form and come out as EditValues; add forms start from the clock
// and come out as AddValues. The FormsTest fixture holds the shared state, above all a fixed
// clock, which has to be set before a form is built because the form takes its opening moment from
// it. Tests that go on to the real model wait with waitUntil() before they compare what the
// repository holds. Two of them drive the pickers with pointer and keys through play(), and the
// last test renders pictures and checks their layout with expectTidy().
QT_BEGIN_NAMESPACE
// Readable failures.
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of the
// list's type. The two macros open and close that namespace, and expand to nothing when Qt is
// built without one.
QT_END_NAMESPACE

namespace {

// Lets a moment be written as its ISO text without a zone. For time and end picks the tests write
// 4 July throughout, because the clock time is what counts there; the picker may settle on another
// day, as 00:15 after a 23:30 start becomes the 5th.
QDateTime at(const QString& local)
{
    return FixedClock::local(local);
}

// The texts a case starts from. The defaults describe an event called Standup, so a case names
// just what differs. An absent optional means that nothing is stored, which the tests keep apart
// from a stored text the pickers cannot read, such as "25:00".
struct Stored {
    // The cases use designated initializers, which C++20 accepts only in declaration order; moving
    // a field here stops them from compiling.
    QString type = QStringLiteral("event");
    QString title = QStringLiteral("Standup");
    Opt date;
    Opt time;
    Opt endTime;
    Opt recurrence;
};

// Builds the item a row would give to its edit form. The stored day and time go into rawDate and
// rawTime unchanged, so unreadable texts reach the form as they are and their handling can be
// tested.
HLVItemDisplay display(const Stored& s)
{
    HLVItemDisplay d;
    d.id = QStringLiteral("item-1");
    d.type = s.type;
    d.title = s.title;
    d.rawDate = s.date;
    d.rawTime = s.time;
    d.endTime = s.endTime;
    d.recurrence = s.recurrence;
    d.status = QStringLiteral("active");
    return d;
}

// isVisibleTo answers whether the widget would appear if the form were on screen, so rows can be
// checked on forms that are never shown. A null widget counts as not shown, which lets a case
// expect false from a form that has no such control.
bool shown(QWidget* w, QWidget* form)
{
    return w && w->isVisibleTo(form);
}

// What the user does in a form, in order.
enum class Act { DateSwitch, TimeSwitch, EndSwitch, Recurrence };

// Extends the app model fixture with animations switched off and a way to move the clock. The base
// setup runs first and the base teardown last, so the calls made here run while the base fixture
// is up.
class FormsTest : public kestrin::test::AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Set through a static call, so the setting outlasts this fixture object; TearDown turns
        // it back on for whatever test runs next in the process.
        PaperTheme::setAnimationsEnabled(false);
        Settings::instance().setValue(QStringLiteral("syncToCalendar"), false);
    }
    void TearDown() override
    {
        PaperTheme::setAnimationsEnabled(true);
        AppModelTest::TearDown();
    }
    // The fixture's clock is Friday 4 July 2025, 08:00 in New York.
    void setNow(const QString& local)
    {
        // A plain assignment would build the new clock while the old one still lives and destroy
        // the old one last. Resetting first keeps the lifetimes apart, so the old clock's
        // destructor cannot run after the new clock is in place.
        clock.reset();
        clock = std::make_unique<FixedClock>(local);
    }
    // The fixture's day as stored text. setNow() does not change it, so a test that uses both has
    // to stay on 4 July 2025 or write its own day.
    const QString today = QStringLiteral("2025-07-04");
};

// Every visible child of `form` lies inside it and no two visible controls
// overlap: the kind of layout fault pictures show.
void expectTidy(QWidget& form)
{
    QList<QWidget*> controls;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        // A popup such as a menu is a child object of the form but a window of its own, placed on
        // the screen and not inside the form, so it is left out together with hidden widgets.
        if (!w->isVisibleTo(&form) || w->isWindow())
            continue;
        // A widget's position is relative to its direct parent. Mapping to the form gives nested
        // widgets one common set of coordinates, without which neither check below would mean
        // anything.
        const QRect r(w->mapTo(&form, QPoint(0, 0)), w->size());
        EXPECT_TRUE(form.rect().contains(r)) << w->metaObject()->className() << " " << w->accessibleName().toStdString();
        // Labels and containers are checked for lying inside the form but not for overlap, since a
        // container covers its own children by design. The overlap check takes buttons, spin boxes
        // and text fields.
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w)) {
            // The text field inside a spin box lies on top of that spin box, so counting both
            // would report an overlap for each picker.
            if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
                continue;
            controls << w;
        }
    }
    // Starting j after i compares each pair once and no control with itself.
    for (int i = 0; i < controls.size(); ++i) {
        for (int j = i + 1; j < controls.size(); ++j) {
            const QRect a(controls[i]->mapTo(&form, QPoint(0, 0)), controls[i]->size());
            const QRect b(controls[j]->mapTo(&form, QPoint(0, 0)), controls[j]->size());
            // Neighbours that touch do not count as overlapping: QRect covers whole pixels, so a
            // control at x 0 with width 10 ends at pixel 9, and one starting at x 10 does not
            // intersect it.
            EXPECT_FALSE(a.intersects(b)) << controls[i]->accessibleName().toStdString() << " overlaps "
                                          << controls[j]->accessibleName().toStdString();
        }
    }
}

} // namespace

// --- Conversions ----------------------------------------------------------------

TEST_F(FormsTest, ConversionsBetweenMomentsAndStoredTexts)
{
    EXPECT_EQ(FormConversions::formatTime(at("2025-07-04T09:05:00")), "09:05");
    EXPECT_EQ(FormConversions::formatTime(at("2025-07-04T00:00:00")), "00:00");
    // Seconds are cut off and not rounded: 23:59:59 must not become 00:00, which would read as
    // another day.
    EXPECT_EQ(FormConversions::formatTime(at("2025-07-04T23:59:59")), "23:59");
    EXPECT_EQ(FormConversions::formatDate(at("2025-07-04T23:30:00")), "2025-07-04");

    struct TimeCase {
        const char* text;
        // Absent means that the text has to be refused.
        std::optional<QTime> expected;
    };
    // Reading is lenient about one-digit parts, a plus sign and a doubled colon, but not about a
    // leading space, letters, a third part or a missing hour. Stored texts on the accepted side
    // come back in two-digit form after an edit; those on the refused side are kept as they were
    // stored.
    const TimeCase times[] = {
        {"14:00", QTime(14, 0)}, {"9:30", QTime(9, 30)},  {"9:5", QTime(9, 5)}, {"09::30", QTime(9, 30)},
        {"+9:30", QTime(9, 30)}, {"25:00", std::nullopt}, {"10:75", std::nullopt}, {"-1:30", std::nullopt},
        {"12:30:00", std::nullopt}, {":30", std::nullopt}, {" 9:30", std::nullopt}, {"9a30", std::nullopt},
        {"", std::nullopt},      {"noon", std::nullopt},
    };
    for (const TimeCase& c : times) {
        // Adds the text to failures reported inside the loop, which would otherwise not say which
        // case they belong to.
        SCOPED_TRACE(c.text);
        const auto parsed = FormConversions::parseTime(QString::fromUtf8(c.text));
        // Compares presence first and stops on a mismatch, so that *c.expected below is read only
        // when both sides hold a value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            // A stored time has no day, so it is placed on the clock's current day: "9:5" has to
            // give 4 July 2025, 09:05 in New York.
            EXPECT_EQ(parsed->toTimeZone(Clock::timeZone()), QDateTime(Clock::today(), *c.expected, Clock::timeZone()))
                << "today at that time, seconds 0";
            // Formatting may change the text but not the moment: "9:5" goes out as "09:05" and
            // reads back as the same instant.
            EXPECT_EQ(FormConversions::parseTime(FormConversions::formatTime(*parsed)), parsed) << "round trip";
        }
    }

    EXPECT_EQ(FormConversions::parseDate("2025-07-01"), Clock::startOfDay(QDate(2025, 7, 1)));
    // Days are read more strictly than times. "2025-7-1" is refused for its missing zeros although
    // "9:5" passes as a time, and a day the calendar lacks, such as 30 February, is refused and
    // not rolled over into March.
    for (const char* bad : {"", "tomorrow", "2025-02-30", "2025-7-1", "2025-07-01 ", "07/01/2025"})
        EXPECT_FALSE(FormConversions::parseDate(QString::fromUtf8(bad))) << bad;

    const QDateTime late = at("2025-07-04T23:30:00");
    EXPECT_EQ(FormConversions::defaultEndTime(late), at("2025-07-05T00:30:00")) << "the next day, never before the start";
    // Formatting drops the day, so this end reads earlier than its 23:30 start. That is why the
    // forms need a rule for when an earlier end belongs to the next day.
    EXPECT_EQ(FormConversions::formatTime(FormConversions::defaultEndTime(late)), "00:30");
    EXPECT_EQ(FormConversions::formatTime(FormConversions::defaultEndTime(at("2025-07-04T14:00:00"))), "15:00");

    // The same instant is already the 5th in Tokyo: the day is the local one.
    const QDateTime instant = at("2025-07-04T23:30:00");
    clock.reset();
    clock = std::make_unique<FixedClock>(instant, QTimeZone("Asia/Tokyo"));
    // 23:30 in New York in July is 03:30 UTC on the 5th, and nine hours later on the clock, 12:30,
    // in Tokyo. Both conversions have to follow the zone of the current clock and not the zone the
    // moment was made in.
    EXPECT_EQ(FormConversions::formatDate(instant), "2025-07-05");
    EXPECT_EQ(FormConversions::formatTime(instant), "12:30");
}

// --- Recurrence picker -----------------------------------------------------------

TEST_F(FormsTest, OnTheDaysTheClocksChangeTimesGoAsThoseDaysReadThem)
{
    // New York: 2:00 becomes 3:00 on 14 March 2027, 2:00 becomes 1:00 on
    // 7 November 2027 (1:30 then comes twice; the first is meant).
    struct Case {
        const char* name;
        Opt date, time, endTime;
        // The texts expected back after loading, with no user action in between.
        Opt savedTime, savedEnd;
    };
    // The hour skipped on 14 March 2027 pushes 02:30 on to 03:30. In the overnight case the stored
    // day is the 13th, but an end of 02:30 after a 23:00 start falls on the 14th, so the end has
    // to follow that day's clock change and not the stored day's. With no day stored, the times
    // come back unchanged.
    const Case cases[] = {
        {"start in the gap", "2027-03-14", "02:30", std::nullopt, "03:30", std::nullopt},
        {"end in the gap", "2027-03-14", "01:30", "02:30", "01:30", "03:30"},
        {"overnight into the gap", "2027-03-13", "23:00", "02:30", "23:00", "03:30"},
        {"twice", "2027-11-07", "01:30", "02:30", "01:30", "02:30"},
        {"an ordinary day", "2027-07-04", "02:30", "03:30", "02:30", "03:30"},
        {"no day", std::nullopt, "02:30", "03:00", "02:30", "03:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleFields fields;
        // The fields are used here without a form around them, so the test itself permits an end,
        // and does so before loading one.
        fields.setEndAllowed(true);
        fields.load({c.date, c.time, c.endTime});
        const ScheduleFields::Texts saved = fields.edited();
        EXPECT_EQ(saved.date, c.date);
        EXPECT_EQ(saved.time, c.savedTime);
        EXPECT_EQ(saved.endTime, c.savedEnd);
    }
    EXPECT_EQ(FormConversions::timeOnDay("2027-03-14", "02:30"), "03:30");
    // The result is in stored form even for a one-digit hour: "2:05" falls in the gap, moves an
    // hour on and comes back as "03:05".
    EXPECT_EQ(FormConversions::timeOnDay("2027-03-14", "2:05"), "03:05");
    EXPECT_EQ(FormConversions::timeOnDay("2027-11-07", "01:30"), "01:30");
    // Either half can make the result absent: here the time is impossible, on the next line the
    // day is.
    EXPECT_FALSE(FormConversions::timeOnDay("2027-03-14", "25:00"));
    EXPECT_FALSE(FormConversions::timeOnDay("2027-02-30", "02:30"));

    // Today being such a day, its times still read.
    setNow("2027-03-14T00:15:00");
    // parseTime places a time on the current day, so with the clock on 14 March 2027 the text
    // 02:30 names a moment that does not exist. It has to move on to 03:30 and not be refused, or
    // a valid stored time would count as unreadable on that one day.
    const auto gap = FormConversions::parseTime("02:30");
    ASSERT_TRUE(gap);
    EXPECT_EQ(FormConversions::formatTime(*gap), "03:30");
}

TEST_F(FormsTest, RecurrencePickerWritesTheStoredWords)
{
    RecurrencePicker picker;
    EXPECT_EQ(picker.selection(), "");
    // A null QString also equals "", so the line above cannot tell the two apart. An empty but
    // non-null text is the picker's way of saying that None is chosen.
    EXPECT_FALSE(picker.selection().isNull());
    EXPECT_EQ(picker.currentLabel(), "None");
    QStringList labels;
    for (QAction* a : picker.menu()->actions())
        labels << a->text();
    EXPECT_EQ(labels, (QStringList{"None", "Daily", "Weekly", "Weekdays", "Monthly"}));

    // In menu order, so that one index picks a word and its label.
    const QStringList words{"", "daily", "weekly", "weekdays", "monthly"};
    // Counting down makes each trigger a real change. Counting up would begin with None, which a
    // new picker already shows, and that step would pass even if triggering did nothing.
    for (int i = 4; i >= 0; --i) {
        picker.menu()->actions()[i]->trigger();
        EXPECT_EQ(picker.selection(), words[i]) << "the word, not the label";
        EXPECT_EQ(picker.currentLabel(), labels[i]);
        EXPECT_TRUE(picker.menu()->actions()[i]->isChecked());
    }
    EXPECT_FALSE(picker.selection().isNull()) << "None writes the empty text back";

    // A stored word outside the list has to survive an edit of something else, so the picker holds
    // it without marking an entry. The first pick from the menu then replaces it.
    picker.setSelection("fortnightly");
    EXPECT_EQ(picker.currentLabel(), "") << "a word the list does not know shows no entry";
    for (QAction* a : picker.menu()->actions())
        EXPECT_FALSE(a->isChecked());
    EXPECT_EQ(picker.selection(), "fortnightly") << "and is kept until the user picks";
    picker.menu()->actions()[2]->trigger();
    EXPECT_EQ(picker.selection(), "weekly");
}

// --- Item edit form --------------------------------------------------------------

TEST_F(FormsTest, EditFormShowsWhatTheTypeAllows)
{
    struct Case {
        const char* name;
        Stored stored;
        // Whether the end switch is expected to be visible; the end itself can be stored while its
        // row is hidden.
        bool endRow;
        bool recurrence;
    };
    const Case cases[] = {
        {"event", {.date = today, .time = "14:00", .endTime = "15:00", .recurrence = "weekly"}, true, true},
        {"event without a start", {.date = today, .endTime = "15:00"}, false, true},
        {"reminder", {.type = "reminder", .date = today, .time = "14:00", .endTime = "15:00"}, false, true},
        {"todo", {.type = "todo", .date = today, .time = "14:00", .recurrence = "daily"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The accent is passed as a function of the colour scheme and not as a fixed colour. The
        // event accent serves all types here because no colour is checked, and the callbacks stay
        // empty because nothing is saved.
        ItemEditForm form(display(c.stored), &PaperTheme::eventAccent, {}, {});
        EXPECT_EQ(form.titleField()->text(), "Standup");
        EXPECT_EQ(form.schedule()->hasDate(), c.stored.date.has_value());
        EXPECT_EQ(form.schedule()->hasTime(), c.stored.time.has_value());
        // Reports the stored end even where the row is hidden: true for the reminder, whose end
        // row the next line expects to be absent. Saving relies on this to hand such an end back.
        EXPECT_EQ(form.schedule()->hasEndTime(), c.stored.endTime.has_value());
        EXPECT_EQ(shown(form.schedule()->endSwitch(), &form), c.endRow);
        EXPECT_EQ(shown(form.recurrencePicker(), &form), c.recurrence);
        // The guard allows for a form without a recurrence picker. Where there is one, a
        // recurrence that is not stored shows as the empty word.
        if (form.recurrencePicker()) {
            EXPECT_EQ(form.recurrencePicker()->selection(), c.stored.recurrence.value_or(""));
        }
    }
}

TEST_F(FormsTest, EditFormSavesWhatTheUserSetAndKeepsWhatTheUserLeft)
{
    struct Case {
        const char* name;
        Stored stored;
        // Played in order before Save is clicked; an empty list saves the form just as it was
        // loaded.
        QList<Act> acts;
        EditValues expected;
    };
    const QString t = today;
    // The expected values turn on who made the change. An end stored without a start comes back as
    // 15:00 because nobody touched it, while switching the start off drops an end of 15:00. A
    // readable but untouched time is rewritten, "9:5" to "09:05"; an unreadable one such as
    // "25:00" comes back letter for letter, even a day that was switched off and on again.
    const Case cases[] = {
        {"unchanged event", {.date = t, .time = "14:00", .endTime = "15:00", .recurrence = "weekly"}, {},
         {"Standup", t, "14:00", "15:00", "weekly"}},
        {"a one-digit stored time comes back in the stored form", {.date = t, .time = "9:5"}, {}, {"Standup", t, "09:05", {}, {}}},
        {"14:00 without an end: the end switch shows 15:00", {.date = t, .time = "14:00"}, {Act::EndSwitch},
         {"Standup", t, "14:00", "15:00", {}}},
        {"14:00 with the end left off", {.date = t, .time = "14:00"}, {}, {"Standup", t, "14:00", {}, {}}},
        {"23:30 without an end: 00:30", {.date = t, .time = "23:30"}, {Act::EndSwitch}, {"Standup", t, "23:30", "00:30", {}}},
        {"the time off takes the end with it", {.date = t, .time = "14:00", .endTime = "15:00"}, {Act::TimeSwitch},
         {"Standup", t, {}, {}, {}}},
        {"the day off keeps the time", {.date = t, .time = "14:00"}, {Act::DateSwitch}, {"Standup", {}, "14:00", {}, {}}},
        {"no day: the switch gives today", {.time = "14:00"}, {Act::DateSwitch}, {"Standup", t, "14:00", {}, {}}},
        {"an overdue day is not moved", {.date = "2025-07-01", .time = "09:00"}, {}, {"Standup", "2025-07-01", "09:00", {}, {}}},
        {"an end before the start is kept", {.date = t, .time = "23:30", .endTime = "00:30"}, {},
         {"Standup", t, "23:30", "00:30", {}}},
        {"None is absent", {.date = t, .recurrence = "daily"}, {Act::Recurrence}, {"Standup", t, {}, {}, {}}},
        // What the user did not touch stays as stored.
        {"an unreadable day and time", {.date = "next week", .time = "25:00"}, {}, {"Standup", "next week", "25:00", {}, {}}},
        {"an unreadable day switched off and on", {.date = "next week"}, {Act::DateSwitch, Act::DateSwitch},
         {"Standup", "next week", {}, {}, {}}},
        {"an unreadable end", {.date = t, .time = "14:00", .endTime = "3pm"}, {}, {"Standup", t, "14:00", "3pm", {}}},
        {"an event's end without a start", {.date = t, .endTime = "15:00"}, {}, {"Standup", t, {}, "15:00", {}}},
        {"a reminder's stored end", {.type = "reminder", .date = t, .time = "14:00", .endTime = "15:00"}, {},
         {"Standup", t, "14:00", "15:00", {}}},
        {"a todo's end and recurrence", {.type = "todo", .date = t, .time = "14:00", .endTime = "14:30", .recurrence = "daily"},
         {}, {"Standup", t, "14:00", "14:30", "daily"}},
        {"an unknown recurrence word", {.date = t, .recurrence = "fortnightly"}, {}, {"Standup", t, {}, {}, "fortnightly"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty until the save callback runs, so a Save that does nothing is told apart from
        // one that hands over empty values. It is declared before the form, as is the counter,
        // because the form's callbacks refer to both.
        std::optional<EditValues> saved;
        int cancels = 0;
        ItemEditForm form(
            display(c.stored), &PaperTheme::eventAccent,
            [&](const QString& title, const Opt& date, const Opt& time, const Opt& end, const Opt& rec) {
                saved = EditValues{title, date, time, end, rec};
            },
            [&] { ++cancels; });
        for (Act act : c.acts) {
            switch (act) {
            case Act::DateSwitch: form.schedule()->dateSwitch()->click(); break;
            case Act::TimeSwitch: form.schedule()->timeSwitch()->click(); break;
            case Act::EndSwitch: form.schedule()->endSwitch()->click(); break;
            // The first entry is None. The picker's empty word for it has to arrive in the saved
            // values as an absent recurrence.
            case Act::Recurrence: form.recurrencePicker()->menu()->actions()[0]->trigger(); break;
            }
        }
        // click() has no effect on a disabled button, so a Save that is wrongly disabled leaves
        // the optional empty and the assertion below ends the test before it is read.
        form.saveButton()->click();
        ASSERT_TRUE(saved);
        // The message spells the values out field by field, with a dash for an absent text, so
        // that a failure can be read.
        EXPECT_EQ(*saved, c.expected) << "got " << saved->title.toStdString() << " " << saved->date.value_or("-").toStdString()
                                      << " " << saved->time.value_or("-").toStdString() << " "
                                      << saved->endTime.value_or("-").toStdString() << " "
                                      << saved->recurrence.value_or("-").toStdString();
        EXPECT_EQ(cancels, 0);
    }
}

TEST_F(FormsTest, EditFormPicksReplaceStoredTextsWithinTheirBounds)
{
    std::optional<EditValues> saved;
    // Shared by the forms below, so each save overwrites the one before. The assertions that
    // follow a save compare with values that differ from the previous block's.
    auto onSave = [&](const QString& title, const Opt& d, const Opt& t, const Opt& e, const Opt& r) {
        saved = EditValues{title, d, t, e, r};
    };
    // The clock stands still at 08:00, so this is also the opening moment of the forms built
    // below.
    const QDateTime opened = Clock::now();

    {
        // Unreadable texts go once the user picks a value in their place.
        ItemEditForm form(display({.date = "next week", .time = "25:00", .endTime = "3pm"}), &PaperTheme::eventAccent, onSave, {});
        EXPECT_EQ(form.schedule()->datePicker()->moment(), opened) << "the picker shows now in their place";
        form.schedule()->datePicker()->pick(at("2025-07-10T00:00:00"));
        // The start is picked before the end because an end is judged against the start shown at
        // that time. Both picks carry 4 July although the chosen day is the 10th: the day comes
        // from the date picker, and these two give just 18:15 and 19:00.
        form.schedule()->timePicker()->pick(at("2025-07-04T18:15:00"));
        form.schedule()->endPicker()->pick(at("2025-07-04T19:00:00"));
        form.saveButton()->click();
        EXPECT_EQ(*saved, (EditValues{"Standup", "2025-07-10", "18:15", "19:00", {}}));
    }
    {
        // Lower bounds hold for picks: no day before today, and an end the
        // user sets earlier in the day than the start is the next day.
        ItemEditForm form(display({.date = "2025-07-01", .time = "23:30", .endTime = "23:45"}), &PaperTheme::eventAccent, onSave, {});
        EXPECT_EQ(form.schedule()->datePicker()->moment(), at("2025-07-01T00:00:00")) << "loaded below the bound, not moved";
        // 30 June lies before today and is pulled up to 4 July. The bound applies to picks alone,
        // so the overdue day loaded above stayed at 1 July until this call.
        form.schedule()->datePicker()->pick(at("2025-06-30T00:00:00"));
        EXPECT_EQ(FormConversions::formatDate(form.schedule()->datePicker()->moment()), today);
        // 00:15 on the 4th lies before the 23:30 start, so the picker moves it to the 5th, 45
        // minutes after the start. The saved text is plain 00:15, without a sign of the extra day.
        form.schedule()->endPicker()->pick(at("2025-07-04T00:15:00"));
        EXPECT_EQ(form.schedule()->endPicker()->moment(), at("2025-07-05T00:15:00"));
        form.saveButton()->click();
        EXPECT_EQ(*saved, (EditValues{"Standup", today, "23:30", "00:15", {}}));
    }
    {
        // An event without a start: the end row appears with its switch off,
        // and turned on it shows an hour after the start (the moment the
        // form opened), never the start itself.
        ItemEditForm form(display({.date = today}), &PaperTheme::eventAccent, onSave, {});
        // Without a start there is nothing an end could follow, so the row stays hidden until the
        // start is switched on.
        EXPECT_FALSE(shown(form.schedule()->endSwitch(), &form));
        form.schedule()->timeSwitch()->click();
        EXPECT_TRUE(shown(form.schedule()->endSwitch(), &form));
        EXPECT_FALSE(form.schedule()->hasEndTime());
        form.schedule()->endSwitch()->click();
        EXPECT_TRUE(shown(form.schedule()->endPicker(), &form));
        // The start took the opening moment, 08:00, so the end proposes 09:00.
        EXPECT_EQ(form.schedule()->endPicker()->moment(), opened.addSecs(3600));
        EXPECT_EQ(form.schedule()->timePicker()->moment(), opened);
    }
    {
        // The arrow keys step the shown hour like any pick.
        ItemEditForm form(display({.date = today, .time = "14:00"}), &PaperTheme::eventAccent, onSave, {});
        MomentPicker* time = form.schedule()->timePicker();
        // Stepping changes the section the cursor is in, so the hour is chosen explicitly to make
        // the key press move 14:00 to 15:00.
        time->setCurrentSection(QDateTimeEdit::HourSection);
        QTest::keyClick(time, Qt::Key_Up);
        EXPECT_TRUE(time->userChanged());
        form.saveButton()->click();
        EXPECT_EQ(saved->time, "15:00");

        // Scrolling past a picker without focus leaves it alone.
        MomentPicker* day = form.schedule()->datePicker();
        // One notch of an ordinary wheel is 120. A plain Qt date field steps on the wheel even
        // without focus, so scrolling a page past the form would change the day unnoticed; the
        // event is sent straight to the picker to show that it does not.
        QWheelEvent wheel(QPointF(5, 5), day->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(day, &wheel);
        EXPECT_FALSE(day->userChanged());
        EXPECT_EQ(FormConversions::formatDate(day->moment()), today);
    }
}

TEST_F(FormsTest, TheCommandCardEditorLoadsAndSavesLikeTheRowForm)
{
    // Both edit forms share one loading and saving: the same stored texts
    // give the same pickers and the same values, in the command card's
    // editor as in a row's form.
    const QDateTime opened = Clock::now();
    struct Case {
        const char* name;
        Stored stored;
        // The moment the end picker is expected to hold, whether or not its row is visible and
        // whether or not an end is stored.
        QDateTime endShown;
    };
    // The end picker takes a readable end as it is. Failing that it takes an hour after a stored
    // start: 14:00 gives 15:00, and the unreadable "25:00" counts as now, 08:00, giving 09:00.
    // With no start stored it holds the opening moment itself.
    const Case cases[] = {
        {"a readable end", {.date = today, .time = "14:00", .endTime = "16:30"}, at("2025-07-04T16:30:00")},
        {"an unreadable end proposes an hour after the start", {.date = today, .time = "14:00", .endTime = "3pm"},
         at("2025-07-04T15:00:00")},
        {"an unreadable start: an hour after now", {.date = today, .time = "25:00"}, opened.addSecs(3600)},
        {"an end stored without a start", {.date = "next week", .endTime = "15:00"}, at("2025-07-04T15:00:00")},
        {"nothing stored", {}, opened},
        {"a todo keeps its end and recurrence", {.type = "todo", .date = today, .endTime = "3pm", .recurrence = "daily"},
         opened},
        {"a long title", {.title = "Pick up the framed prints from the shop on the corner, then the spare keys at Ana's",
                          .date = today},
         opened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemEditForm row(display(c.stored), &PaperTheme::eventAccent, {}, {});
        // The card loads from a ProcessedResult while the row form loads from a display item, so
        // the same stored texts arrive by two routes and have to end in equal values.
        IntentEditForm card(ProcessedResult{.type = c.stored.type, .title = c.stored.title, .date = c.stored.date,
                                            .time = c.stored.time, .endTime = c.stored.endTime,
                                            .recurrence = c.stored.recurrence},
                            {}, {});
        // The casts give the list one element type; a loop over a braced list of two different
        // pointer types would not compile.
        for (ItemFormFrame* form : {static_cast<ItemFormFrame*>(&row), static_cast<ItemFormFrame*>(&card)}) {
            // Setting the text of a QLineEdit leaves the cursor at the end, which scrolls a long
            // title to its tail. The form has to move the cursor back to 0.
            EXPECT_EQ(form->titleField()->cursorPosition(), 0) << "a long title shows from its start";
            EXPECT_EQ(form->schedule()->endPicker()->moment(), c.endShown);
        }
        EXPECT_EQ(card.values(), row.values());
        // Keeps what is shown apart from what is saved: for "3pm" after a 14:00 start the picker
        // proposes 15:00, yet the values still carry "3pm".
        EXPECT_EQ(card.values().endTime, c.stored.endTime) << "what the user left alone goes back as stored";
    }
}

TEST_F(FormsTest, BlankTitlesCannotBeSavedOrAdded)
{
    int saves = 0;
    int adds = 0;
    ItemEditForm edit(display({.date = today}), &PaperTheme::eventAccent,
                      [&](const QString&, const Opt&, const Opt&, const Opt&, const Opt&) { ++saves; }, {});
    ManualAddForm add([&](const QString&, const QString&, const Opt&, const Opt&, const Opt&, const Opt&) { ++adds; }, {});
    EXPECT_TRUE(edit.saveButton()->isEnabled());
    EXPECT_FALSE(add.addButton()->isEnabled()) << "a new form starts with an empty title";
    // Covers a null text, spaces, tabs, line breaks, and the no-break and em spaces. The last one
    // would pass for a title under a check that knew just the ASCII blanks.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t \t"), QStringLiteral("\n\r\n"),
                                 QStringLiteral(" \u00a0\u2003 ")}) {
        SCOPED_TRACE(blank.toStdString());
        edit.titleField()->setText(blank);
        add.titleField()->setText(blank);
        EXPECT_FALSE(edit.saveButton()->isEnabled());
        EXPECT_FALSE(add.addButton()->isEnabled());
        edit.saveButton()->click();
        // A click on a disabled button does nothing, so the clicks alone would not show whether
        // the form itself refuses. Calling save(), and add() below, goes past the button and has
        // to refuse as well.
        edit.save();
        add.addButton()->click();
        add.add();
    }
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(adds, 0);
    // Blanks around a letter do not make a title blank.
    edit.titleField()->setText(" x ");
    add.titleField()->setText(" x ");
    EXPECT_TRUE(edit.saveButton()->isEnabled());
    EXPECT_TRUE(add.addButton()->isEnabled());
}

TEST_F(FormsTest, FormsByKeyboard)
{
    int saves = 0;
    int cancels = 0;
    ItemEditForm form(display({.date = today, .time = "14:00", .endTime = "15:00"}), &PaperTheme::eventAccent,
                      [&](const QString&, const Opt&, const Opt&, const Opt&, const Opt&) { ++saves; }, [&] { ++cancels; });
    form.resize(320, form.sizeHint().height());
    form.show();
    QApplication::setActiveWindow(&form);
    // Without an active window no widget has keyboard focus, and QApplication::focusWidget(),
    // which the loop below dereferences, would be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.titleField()->setFocus();
    // Tab walks every control once, through the sections of each picker.
    QStringList order;
    // Stops at Save so that Tab does not wrap round to the title; the limit of 30 ends the loop if
    // Save is never reached. On the first pass the list is empty, and value(-1) returns an empty
    // string instead of reading out of range.
    for (int i = 0; i < 30 && order.value(order.size() - 1) != "Save"; ++i) {
        const QString name = QApplication::focusWidget()->accessibleName();
        // A picker keeps the focus while Tab moves through its hour, minute and other sections, so
        // repeats of the same name in a row are noted once.
        if (order.isEmpty() || order.last() != name)
            order << name;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"Title", "Date", "Day", "Time", "Start time", "End", "End time", "Repeat", "Cancel", "Save"}));

    // The key goes straight to the switch and does not depend on where the walk above left the
    // focus.
    QTest::keyClick(form.schedule()->endSwitch(), Qt::Key_Space);
    EXPECT_FALSE(form.schedule()->hasEndTime()) << "Space flips a switch";
    QTest::keyClick(form.schedule()->endSwitch(), Qt::Key_Return);
    EXPECT_TRUE(form.schedule()->hasEndTime());
    QTest::keyClick(form.saveButton(), Qt::Key_Return);
    EXPECT_EQ(saves, 1);
    // The cancel callback here merely counts and does not close the form, so Escape can be tried
    // from a picker and again from the title.
    QTest::keyClick(form.schedule()->timePicker(), Qt::Key_Escape);
    QTest::keyClick(form.titleField(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 2) << "Escape cancels from anywhere in the form";
    EXPECT_EQ(saves, 1);

    int adds = 0;
    ManualAddForm add([&](const QString&, const QString&, const Opt&, const Opt&, const Opt&, const Opt&) { ++adds; },
                      [&] { ++cancels; });
    QTest::keyClick(add.chips()[2], Qt::Key_Space);
    EXPECT_EQ(add.itemType(), "reminder");
    QTest::keyClick(add.chips()[1], Qt::Key_Return);
    EXPECT_EQ(add.itemType(), "todo");
    add.titleField()->setText("Milk");
    QTest::keyClick(add.addButton(), Qt::Key_Space);
    // The click above already holds a press and a release. This second release finds the button up
    // and must not add the item again.
    QTest::keyRelease(add.addButton(), Qt::Key_Space);
    EXPECT_EQ(adds, 1);
    QTest::keyClick(add.titleField(), Qt::Key_Escape);
    // The counter is shared with the edit form, which had brought it to 2.
    EXPECT_EQ(cancels, 3);
}

TEST_F(FormsTest, AnEndNeverComesBeforeItsStart)
{
    // The end picker is bounded by the start: an end earlier on the clock is
    // the next day only after an evening start (at most twelve hours on), and
    // the form then says "next day"; an end at the start or any other earlier
    // end becomes an hour after the start, never a day-long event.
    struct Case {
        const char* name;
        QString start;
        QString pickedEnd;
        QString savedEnd;
        // Whether the end is expected to count as the day after, both in the schedule and in the
        // visible label.
        bool nextDay;
    };
    // The distance from start to end on the clock decides. 20:00 to 08:00 is exactly twelve hours
    // and stays overnight; 20:00 to 09:00 is thirteen and becomes 21:00. From 14:00 to 13:00 would
    // be 23 hours, so the end becomes 15:00, and 23:30 to 00:15 is 45 minutes past midnight and
    // stays.
    const Case cases[] = {
        {"later the same day", "14:00", "15:30", "15:30", false},
        {"at the start", "14:00", "14:00", "15:00", false},
        {"an hour before the start", "14:00", "13:00", "15:00", false},
        {"a morning start, an earlier end", "09:00", "08:59", "10:00", false},
        {"past midnight after an evening start", "23:30", "00:15", "00:15", true},
        {"overnight, twelve hours", "20:00", "08:00", "08:00", true},
        {"more than twelve hours on", "20:00", "09:00", "21:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<EditValues> saved;
        ItemEditForm edit(display({.date = today, .time = c.start}), &PaperTheme::eventAccent,
                          [&](const QString& title, const Opt& d, const Opt& t, const Opt& e, const Opt& r) {
                              saved = EditValues{title, d, t, e, r};
                          },
                          {});
        edit.schedule()->endSwitch()->click();
        // The pick is written on 4 July even for overnight cases; moving it to the 5th is the
        // picker's task.
        edit.schedule()->endPicker()->pick(at("2025-07-04T" + c.pickedEnd + ":00"));
        EXPECT_EQ(edit.schedule()->endIsNextDay(), c.nextDay);
        EXPECT_EQ(shown(edit.schedule()->nextDayLabel(), &edit), c.nextDay);
        edit.saveButton()->click();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->time, c.start);
        EXPECT_EQ(saved->endTime, c.savedEnd);

        std::optional<AddValues> added;
        ManualAddForm add([&](const QString& type, const QString& title, const Opt& d, const Opt& t, const Opt& e,
                              const Opt& r) { added = AddValues{type, title, d, t, e, r}; },
                          {});
        add.titleField()->setText("Call");
        add.schedule()->timeSwitch()->click();
        add.schedule()->endSwitch()->click();
        // The start has to be picked first. Until then the form shows its opening time of 08:00,
        // and the 08:00 end of the twelve-hour case would be taken for an end at the start and
        // moved to 09:00.
        add.schedule()->timePicker()->pick(at("2025-07-04T" + c.start + ":00"));
        add.schedule()->endPicker()->pick(at("2025-07-04T" + c.pickedEnd + ":00"));
        EXPECT_EQ(shown(add.schedule()->nextDayLabel(), &add), c.nextDay);
        add.addButton()->click();
        ASSERT_TRUE(added);
        EXPECT_EQ(added->time, c.start);
        EXPECT_EQ(added->endTime, c.savedEnd);
    }

    // A start moved past the end takes the end along to an hour after it;
    // a start that stays before the end leaves the end alone.
    ItemEditForm form(display({.date = today, .time = "14:00", .endTime = "15:00"}), &PaperTheme::eventAccent, {}, {});
    const auto endText = [&] { return FormConversions::formatTime(form.schedule()->endPicker()->moment()); };
    // 16:00 lies past the 15:00 end, so the end moves to 17:00.
    form.schedule()->timePicker()->pick(at("2025-07-04T16:00:00"));
    EXPECT_EQ(endText(), "17:00");
    // Going back to 14:30 leaves the end at 17:00: the end is pushed along when it has to be, but
    // not pulled back.
    form.schedule()->timePicker()->pick(at("2025-07-04T14:30:00"));
    EXPECT_EQ(endText(), "17:00");
    // From 23:30 to 17:00 would be seventeen and a half hours, too long for an overnight end, so
    // the end is set an hour on, to 00:30 of the next day.
    form.schedule()->timePicker()->pick(at("2025-07-04T23:30:00"));
    EXPECT_EQ(endText(), "00:30");
    EXPECT_TRUE(form.schedule()->endIsNextDay());
    EXPECT_EQ(form.values().endTime, "00:30");

    // Stored texts are shown as stored: an overnight event says so, and an
    // end stored before its start is not moved until the user picks.
    ItemEditForm overnight(display({.date = today, .time = "22:00", .endTime = "01:00"}), &PaperTheme::eventAccent, {}, {});
    // The label follows from the stored texts alone, without a pick: 22:00 to 01:00 is three hours
    // across midnight.
    EXPECT_TRUE(shown(overnight.schedule()->nextDayLabel(), &overnight));
    ItemEditForm odd(display({.date = today, .time = "14:00", .endTime = "13:00"}), &PaperTheme::eventAccent, {}, {});
    // As a pick, 13:00 after a 14:00 start would become 15:00. Merely loaded, it has to come back
    // unchanged, or saving a new title would alter the time as well.
    EXPECT_EQ(odd.values().endTime, "13:00");
}

TEST_F(FormsTest, ReturnInTheTitleConfirmsWhenTheButtonWould)
{
    struct Case {
        const char* name;
        QString title;
        // Confirmations expected for one key press, 0 or 1. The form gets two presses, hence the
        // factor 2 below.
        int confirmed;
    };
    const Case cases[] = {{"a title", "Dentist", 1}, {"a blank title", " \t ", 0}, {"no title", "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int saves = 0;
        int adds = 0;
        int cardSaves = 0;
        ItemEditForm edit(display({.date = today}), &PaperTheme::eventAccent,
                          [&](const QString&, const Opt&, const Opt&, const Opt&, const Opt&) { ++saves; }, {});
        ManualAddForm add([&](const QString&, const QString&, const Opt&, const Opt&, const Opt&, const Opt&) { ++adds; }, {});
        // This form's callback takes no values; whoever saves the card reads them from values().
        IntentEditForm card(ProcessedResult{.type = "todo", .title = "Milk"}, [&] { ++cardSaves; }, {});
        for (ItemFormFrame* form : {static_cast<ItemFormFrame*>(&edit), static_cast<ItemFormFrame*>(&add),
                                    static_cast<ItemFormFrame*>(&card)}) {
            form->titleField()->setText(c.title);
            // Return on the main keys and Enter on the number pad are different keys in Qt, so
            // both are pressed.
            QTest::keyClick(form->titleField(), Qt::Key_Return);
            QTest::keyClick(form->titleField(), Qt::Key_Enter);
        }
        EXPECT_EQ(saves, 2 * c.confirmed);
        EXPECT_EQ(adds, 2 * c.confirmed);
        EXPECT_EQ(cardSaves, 2 * c.confirmed);
    }
}

TEST_F(FormsTest, TimesReadLikeTheRowsAndTypedDigitsGoWhereTheyAreClicked)
{
    ItemEditForm form(display({.date = today, .time = "15:00", .endTime = "16:30"}), &PaperTheme::eventAccent, {}, {});
    form.resize(340, form.sizeHint().height());
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    MomentPicker* start = form.schedule()->timePicker();
    MomentPicker* end = form.schedule()->endPicker();
    // With the focus elsewhere the pickers use the short text, which leaves out the minutes of a
    // full hour.
    form.titleField()->setFocus();
    EXPECT_EQ(start->text(), "3 PM");
    EXPECT_EQ(end->text(), "4:30 PM");

    // Where each section lies in the text shown while editing.
    start->setFocus(Qt::TabFocusReason);
    // The cursor positions used below count characters of this longer text, so the test ends here
    // if a focused picker shows anything else.
    ASSERT_EQ(start->text(), "3:00 PM");
    QLineEdit* startEdit = start->findChild<QLineEdit*>();
    // Looks the place up by asking the field, pixel by pixel, where a click would put the cursor,
    // and so needs no knowledge of font or margins.
    const auto pointAt = [&](int position) {
        // The middle of the stretch of the field that puts the cursor there.
        QList<int> xs;
        for (int x = 0; x < startEdit->width(); ++x)
            if (startEdit->cursorPositionAt(QPoint(x, startEdit->height() / 2)) == position)
                xs << x;
        return xs.isEmpty() ? QPoint() : QPoint(xs[xs.size() / 2], startEdit->height() / 2);
    };
    const QPoint hour = pointAt(1);
    // In "3:00 PM" position 1 follows the hour and position 3 lies between the two minute digits.
    const QPoint minute = pointAt(3);
    // The cases start from an unfocused picker. The points were measured in "3:00 PM", but the
    // click arrives while "3 PM" is still shown, so the picker has to find the section the user
    // aimed at.
    form.titleField()->setFocus();

    struct Case {
        const char* name;
        QPoint click;
        const char* keys;
        QString time;
        QString shown;
    };
    // Typing an hour keeps the afternoon: 4 gives 16:00 and 11 gives 23:00. The second digit has
    // to join the first and not replace it.
    const Case cases[] = {
        {"an hour", hour, "4", "16:00", "4 PM"},
        {"two digits of an hour", hour, "11", "23:00", "11 PM"},
        {"minutes", minute, "45", "15:45", "3:45 PM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to 3 PM, so that a case does not build on the digits typed by the one before.
        start->setMoment(at("2025-07-04T15:00:00"));
        QTest::mouseClick(startEdit, Qt::LeftButton, {}, c.click);
        ASSERT_TRUE(start->hasFocus());
        // Lets work that the click has queued run before the first digit arrives.
        QCoreApplication::processEvents();
        // The keys go to whichever widget holds the focus, as from a real keyboard, and not to the
        // inner field that was clicked.
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.keys));
        // Leaving the picker ends the editing: the typed digits are taken over and the text
        // returns to its short form.
        form.titleField()->setFocus();
        EXPECT_TRUE(start->userChanged());
        EXPECT_EQ(FormConversions::formatTime(start->moment()), c.time);
        EXPECT_EQ(start->text(), c.shown);
    }
}

// --- What the user saw is what is stored ------------------------------------------

namespace {

// The middle of the stretch of a picker's field that puts the cursor at
// `position`.
QPoint pointAt(QLineEdit* edit, int position)
{
    QList<int> xs;
    for (int x = 0; x < edit->width(); ++x)
        if (edit->cursorPositionAt(QPoint(x, edit->height() / 2)) == position)
            xs << x;
    // The fallback lies near the left edge. A default QPoint would make mouseClick use the centre
    // of the field instead.
    return xs.isEmpty() ? QPoint(2, edit->height() / 2) : QPoint(xs[xs.size() / 2], edit->height() / 2);
}

// Plays steps on a shown form with the pointer and the keys, as a user
// would: "time" and "end" click their switches, "confirm" clicks Add or
// Save, and "<start|end>.<hour|minute|ampm> <keys>" clicks into that part
// of a picker and types the keys ("Up" and "Down" press the arrows). After
// each confirm, what the end picker shows is noted.
QStringList play(ScheduleFields& schedule, QAbstractButton* confirm, const QStringList& steps)
{
    QStringList endsShown;
    for (const QString& step : steps) {
        SCOPED_TRACE(step.toStdString());
        if (step == "time" || step == "end") {
            QTest::mouseClick(step == "time" ? schedule.timeSwitch() : schedule.endSwitch(), Qt::LeftButton);
            continue;
        }
        if (step == "confirm") {
            // (A row's form goes once the click is over: read it first.)
            QTest::mouseClick(confirm, Qt::LeftButton);
            // The form of the text tells something too: "3:00 PM" is how a picker reads while it
            // is being edited, "3 PM" how it reads afterwards. A confirm that was held back to
            // show a corrected end therefore notes the longer text.
            endsShown << schedule.endPicker()->text();
            continue;
        }
        // "end.hour 7" splits at the first space into the target "end.hour" and the keys "7".
        const QString target = step.section(u' ', 0, 0);
        const QString keys = step.section(u' ', 1);
        MomentPicker* picker = target.startsWith("start") ? schedule.timePicker() : schedule.endPicker();
        QLineEdit* edit = picker->findChild<QLineEdit*>();
        // A picker without focus shows the short text, in which the minutes may be missing. The
        // first click brings up the full text, so the position below can be worked out; a picker
        // already being edited shows it anyway.
        if (!picker->hasFocus()) {
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(2, edit->height() / 2));
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(picker->hasFocus());
        // The full text shows while editing: "h:mm AP".
        const QString text = edit->text();
        // Counting from the separators works for hours of one and two digits. In "3:00 PM" minutes
        // give 3 and the AM/PM part gives 6; in "10:11 PM" they give 4 and 7. Position 1 touches
        // the hour in both.
        const int position = target.endsWith("hour") ? 1
                             : target.endsWith("minute") ? int(text.indexOf(u':')) + 2
                                                         : int(text.lastIndexOf(u' ')) + 2;
        QTest::mouseClick(edit, Qt::LeftButton, {}, pointAt(edit, position));
        QCoreApplication::processEvents();
        if (keys == "Up" || keys == "Down")
            QTest::keyClick(QApplication::focusWidget(), keys == "Up" ? Qt::Key_Up : Qt::Key_Down);
        else
            QTest::keyClicks(QApplication::focusWidget(), keys);
    }
    return endsShown;
}

// The pickers change their text and take over typed digits as the focus moves, so the window has
// to be active. A failed assertion leaves this function alone; the calling test records the
// failure and goes on.
void showActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

} // namespace

TEST_F(FormsTest, WhatThePickersShowIsWhatIsAdded)
{
    // Each sequence runs on a new add form over the real model; what the
    // end picker showed after each click on Add, and what the store then
    // holds, are compared. A click on Add that had to show a corrected value
    // first stores nothing.
    struct Case {
        const char* name;
        QString opened;
        QStringList steps;
        // One entry for each "confirm" in the steps. Two entries mean that the first click was
        // held back to show a corrected end and the second one stored it.
        QStringList endsShown;
        QString time;
        QString endTime;
        QString duration;
    };
    // Opened at 21:11, the end starts at 22:11; typing 7 makes it 7:11 PM, 22 hours on, so the
    // first confirm puts 10:11 PM back. In the evening case the end passes through 1:00 PM before
    // "a" makes it 1 AM, so a value must not be corrected while the user is still typing in the
    // picker.
    const Case cases[] = {
        {"the start raised before End is on: an hour after the new start", "2025-07-04T17:38:00",
         {"time", "start.hour Up", "end", "confirm"}, {"7:38 PM"}, "18:38", "19:38", "1h"},
        {"an end typed two hours before the start is shown corrected first", "2025-07-04T21:11:00",
         {"time", "end", "end.hour 7", "confirm", "confirm"}, {"10:11 PM", "10:11 PM"}, "21:11", "22:11", "1h"},
        {"an end typed at the start is shown corrected first", "2025-07-04T14:00:00",
         {"time", "end", "end.hour 2", "confirm", "confirm"}, {"3:00 PM", "3 PM"}, "14:00", "15:00", "1h"},
        {"a typed end Add commits", "2025-07-04T10:00:00", {"time", "end", "end.minute 45", "confirm"},
         {"11:45 AM"}, "10:00", "11:45", "1h45m"},
        {"a later end in two parts", "2025-07-04T09:00:00", {"time", "end", "end.hour 11", "end.minute 30", "confirm"},
         {"11:30 AM"}, "09:00", "11:30", "2h30m"},
        {"p turns the start to the evening", "2025-07-04T08:00:00", {"time", "start.ampm p", "end", "confirm"},
         {"9 PM"}, "20:00", "21:00", "1h"},
        {"a turns an evening's end into the next morning", "2025-07-04T22:00:00",
         {"time", "end", "end.hour 1", "end.ampm a", "confirm"}, {"1 AM"}, "22:00", "01:00", "3h"},
        {"the start moved onto the end moves the end", "2025-07-04T13:00:00",
         {"time", "end", "start.hour 2", "confirm"}, {"3 PM"}, "14:00", "15:00", "1h"},
    };
    AppViewModel& m = makeModel();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the form is built: the switched-on start shows the opening moment,
        // from which the expected times are worked out.
        setNow(c.opened);
        // The cases share one model and its store, so each needs a title of its own by which its
        // item is found among the earlier ones.
        const QString title = QStringLiteral("Case %1").arg(++n);
        int adds = 0;
        ManualAddForm form(
            [&](const QString& type, const QString& t, const Opt& d, const Opt& tm, const Opt& e, const Opt& r) {
                ++adds;
                m.addItemManually(type, t, d, tm, e, r);
            },
            {});
        form.resize(340, form.heightForWidth(340));
        showActive(form);
        QTest::mouseClick(form.titleField(), Qt::LeftButton);
        QTest::keyClicks(form.titleField(), title);
        EXPECT_EQ(play(*form.schedule(), form.addButton(), c.steps), c.endsShown);
        // Counted over all clicks on Add. A held-back click must not reach the callback, and a
        // second click must not add a second item.
        EXPECT_EQ(adds, 1) << "stored once, on the last click";
        // The item need not be in the store when the click returns, so the test polls for its
        // title first.
        ASSERT_TRUE(waitUntil([&] {
            const auto items = allItems();
            return std::any_of(items.begin(), items.end(), [&](const HLVItem& i) { return i.title == title; });
        }));
        for (const HLVItem& item : allItems()) {
            if (item.title != title)
                continue;
            EXPECT_EQ(item.date, QStringLiteral("2025-07-04"));
            EXPECT_EQ(item.time, c.time);
            EXPECT_EQ(item.endTime, c.endTime);
            EXPECT_EQ(item.duration, c.duration);
        }
    }
}

TEST_F(FormsTest, WhatThePickersShowIsWhatIsSaved)
{
    // The same through a row's edit form over the real model, starting from
    // a stored event of 2 to 3 PM.
    struct Case {
        const char* name;
        QStringList steps;
        QStringList endsShown;
        QString time;
        QString endTime;
        QString duration;
    };
    // Each case starts from 14:00 to 15:00. Typing 3 into the start puts it on the end, which
    // moves to 16:00; typing 1 into the end makes it 1 PM, which is put back to 3 PM. In the last
    // case 4 pushes the end to 17:00, and switching the end off and on has to bring that back.
    const Case cases[] = {
        {"the start moved onto the end moves the end", {"start.hour 3", "confirm"}, {"4 PM"}, "15:00", "16:00", "1h"},
        {"an end typed before the start is shown corrected first", {"end.hour 1", "confirm", "confirm"},
         {"3:00 PM", "3 PM"}, "14:00", "15:00", "1h"},
        {"a typed end Save commits", {"end.minute 20", "confirm"}, {"3:20 PM"}, "14:00", "15:20", "1h20m"},
        {"a in the start", {"start.ampm a", "start.hour 9", "confirm"}, {"3 PM"}, "09:00", "15:00", "6h"},
        {"the end off and on keeps an end that fits", {"start.hour 4", "end", "end", "confirm"}, {"5 PM"}, "16:00",
         "17:00", "1h"},
    };
    AppViewModel& m = makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HLVItem event{.type = HLVItem::ItemType::event, .title = QString::fromUtf8(c.name), .date = today,
                      .time = "14:00", .endTime = "15:00", .duration = "1h"};
        store(event);
        // The model existed before this event was stored and has to load it before the event can
        // be listed.
        m.loadItems();
        HLVItemDisplay shownItem;
        // Events of earlier cases are still in the store and may be listed too, so the item is
        // picked by its id.
        for (const HLVItemDisplay& d : m.todayItems())
            if (d.id == event.id)
                shownItem = d;
        ASSERT_EQ(shownItem.id, event.id);
        EditableRow host(new EventRow(shownItem, Clock::now()), &PaperTheme::eventAccent, &m);
        host.resize(340, 220);
        showActive(host);
        host.row()->editButton()->click();
        ASSERT_TRUE(host.isEditing());
        // Fetched anew in each case, since the form exists just while the row is being edited;
        // after the confirming click the test turns to the host and the store.
        ItemEditForm* form = host.editForm();
        EXPECT_EQ(play(*form->schedule(), form->saveButton(), c.steps), c.endsShown);
        EXPECT_FALSE(host.isEditing());
        // Waits for both times together, because several cases change one of them and leave the
        // other as stored.
        ASSERT_TRUE(waitUntil([&] { return repository().fetchItem(event.id)->time == c.time
                                           && repository().fetchItem(event.id)->endTime == c.endTime; }));
        EXPECT_EQ(repository().fetchItem(event.id)->duration, c.duration);
    }
}

// --- Through the rows and the model ---------------------------------------------------

TEST_F(FormsTest, EditingARowReachesTheModel)
{
    // All three items are stored before the model is made, so no separate load is needed here.
    HLVItem event{.type = HLVItem::ItemType::event, .title = "Standup", .date = today, .time = "14:00",
                  .endTime = "15:00", .duration = "1h"};
    event.recurrence = HLVItem::Recurrence::weekly;
    store(event);
    HLVItem todo{.type = HLVItem::ItemType::todo, .title = "Stretch", .date = today, .time = "09:00", .duration = "30m"};
    store(todo);
    HLVItem odd{.type = HLVItem::ItemType::reminder, .title = "Pills", .date = "someday", .time = "25:00", .endTime = "22:00"};
    store(odd);
    AppViewModel& m = makeModel();

    auto displayOf = [&](const QString& id) {
        for (const auto& list : {m.todayItems(), m.upcomingEvents(), m.upcomingTodos(), m.upcomingReminders()}) {
            for (const HLVItemDisplay& d : list) {
                if (d.id == id)
                    return d;
            }
        }
        // ASSERT cannot be used in a function that returns a value. This records the failure, and
        // the test goes on with an empty item.
        ADD_FAILURE() << "not listed: " << id.toStdString();
        return HLVItemDisplay{};
    };

    // Cancel: the form goes, the row comes back, nothing is stored.
    EditableRow host(new EventRow(displayOf(event.id), Clock::now()), &PaperTheme::eventAccent, &m);
    host.resize(320, 200);
    host.show();
    host.row()->editButton()->click();
    ASSERT_TRUE(host.isEditing());
    EXPECT_FALSE(host.row()->isVisibleTo(&host));
    EXPECT_EQ(host.editForm()->accentColor(), PaperTheme::eventAccent(ColorScheme::Light));
    // Gives Cancel something to throw away; with an unchanged title the check at the end would
    // prove nothing.
    host.editForm()->titleField()->setText("Changed");
    host.editForm()->cancelButton()->click();
    EXPECT_FALSE(host.isEditing());
    EXPECT_TRUE(host.row()->isVisibleTo(&host));
    host.row()->editButton()->click();
    ASSERT_TRUE(host.isEditing());
    QTest::keyClick(host.editForm()->titleField(), Qt::Key_Escape);
    EXPECT_FALSE(host.isEditing()) << "Escape cancels too";
    EXPECT_TRUE(host.row()->isVisibleTo(&host));
    // One turn of the event loop gives a queued write, had either cancel caused one, the chance to
    // arrive before the title is checked.
    QTest::qWait(0);
    EXPECT_EQ(repository().fetchItem(event.id)->title, "Standup");

    // Save: the new values reach the store; the duration follows the end.
    host.row()->editButton()->click();
    ASSERT_TRUE(host.isEditing());
    ItemEditForm* form = host.editForm();
    form->titleField()->setText("Standup moved");
    // Moving the start first matters: the end is judged against the start shown at the time, and
    // 00:30 after the stored 14:00 would be more than twelve hours on.
    form->schedule()->timePicker()->pick(at("2025-07-04T23:30:00"));
    form->schedule()->endPicker()->pick(at("2025-07-04T00:30:00"));
    form->recurrencePicker()->menu()->actions()[0]->trigger();
    form->saveButton()->click();
    EXPECT_FALSE(host.isEditing());
    // The title changed in the same save as the other values, so its arrival is the sign to read
    // the item again.
    ASSERT_TRUE(waitUntil([&] { return repository().fetchItem(event.id)->title == "Standup moved"; }));
    HLVItem stored = *repository().fetchItem(event.id);
    EXPECT_EQ(stored.time, "23:30");
    EXPECT_EQ(stored.endTime, "00:30");
    EXPECT_EQ(stored.duration, "1h") << "an end after midnight is the next day";
    EXPECT_FALSE(stored.recurrence);

    // A todo keeps its length through an edit of its title.
    EditableRow todoHost(new TodoRow(displayOf(todo.id), Clock::now(), {}), &PaperTheme::todoAccent, &m);
    todoHost.row()->editButton()->click();
    ASSERT_TRUE(todoHost.isEditing());
    todoHost.editForm()->titleField()->setText("Stretch well");
    todoHost.editForm()->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return repository().fetchItem(todo.id)->title == "Stretch well"; }));
    stored = *repository().fetchItem(todo.id);
    EXPECT_EQ(stored.duration, "30m");
    EXPECT_EQ(stored.time, "09:00");

    // A reminder with texts the pickers cannot read keeps them and its end.
    EditableRow oddHost(new EventRow(displayOf(odd.id), Clock::now()), &PaperTheme::reminderAccent, &m);
    oddHost.row()->editButton()->click();
    oddHost.editForm()->titleField()->setText("Pills!");
    oddHost.editForm()->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return repository().fetchItem(odd.id)->title == "Pills!"; }));
    stored = *repository().fetchItem(odd.id);
    // Only the title was touched, so the texts that no picker can show arrive in the store letter
    // for letter.
    EXPECT_EQ(stored.date, "someday");
    EXPECT_EQ(stored.time, "25:00");
    EXPECT_EQ(stored.endTime, "22:00");
}

// --- Manual add form --------------------------------------------------------------

TEST_F(FormsTest, AddFormDefaults)
{
    ManualAddForm form({}, {});
    EXPECT_EQ(form.itemType(), "event");
    QStringList labels;
    // An asterisk marks the selected chip, so one comparison covers the labels, their order and
    // the selection.
    for (TypeChip* chip : form.chips())
        labels << chip->text() + (chip->isSelected() ? "*" : "");
    EXPECT_EQ(labels, (QStringList{"Event*", "Todo", "Reminder"}));
    EXPECT_EQ(form.titleField()->text(), "");
    EXPECT_EQ(form.titleField()->placeholderText(), "Title");
    EXPECT_FALSE(form.addButton()->isEnabled());
    // A new form has its day switched on and set to today, while the time is off. The end switch
    // stays hidden until there is a start.
    EXPECT_TRUE(form.schedule()->hasDate());
    EXPECT_TRUE(shown(form.schedule()->datePicker(), &form));
    EXPECT_EQ(FormConversions::formatDate(form.schedule()->datePicker()->moment()), today);
    EXPECT_FALSE(form.schedule()->hasTime());
    EXPECT_FALSE(shown(form.schedule()->timePicker(), &form));
    EXPECT_FALSE(shown(form.schedule()->endSwitch(), &form));
    EXPECT_EQ(form.recurrencePicker()->currentLabel(), "None");
    EXPECT_EQ(form.addButton()->tint(), PaperTheme::eventAccent(ColorScheme::Light));
}

TEST_F(FormsTest, AddFormValues)
{
    struct Case {
        const char* name;
        QString opened;
        QString type;
        QString title;
        QList<Act> acts;
        // Empty leaves the picker alone; any other word is set before the switches are played.
        QString recurrence;
        AddValues expected;
    };
    const QString t = today;
    const Case cases[] = {
        {"untouched", "2025-07-04T08:00:00", "event", " Lunch ", {}, "", {"event", " Lunch ", t, {}, {}, {}}},
        {"opened at 14:05, time and end on", "2025-07-04T14:05:00", "event", "Call", {Act::TimeSwitch, Act::EndSwitch}, "",
         {"event", "Call", t, "14:05", "15:05", {}}},
        {"opened at 23:30", "2025-07-04T23:30:00", "event", "Late", {Act::TimeSwitch, Act::EndSwitch}, "weekly",
         {"event", "Late", t, "23:30", "00:30", "weekly"}},
        {"no date, a time", "2025-07-04T08:00:00", "event", "x", {Act::DateSwitch, Act::TimeSwitch}, "",
         {"event", "x", {}, "08:00", {}, {}}},
        {"end left on under a time turned off", "2025-07-04T08:00:00", "event", "x",
         {Act::TimeSwitch, Act::EndSwitch, Act::TimeSwitch}, "", {"event", "x", t, {}, {}, {}}},
        {"todo keeps a recurrence chosen before", "2025-07-04T08:00:00", "todo", "x", {Act::TimeSwitch, Act::EndSwitch},
         "daily", {"todo", "x", t, "08:00", {}, "daily"}},
        {"reminder", "2025-07-04T08:00:00", "reminder", "x", {Act::TimeSwitch, Act::EndSwitch}, "monthly",
         {"reminder", "x", t, "08:00", {}, "monthly"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setNow(c.opened);
        std::optional<AddValues> added;
        ManualAddForm form(
            [&](const QString& type, const QString& title, const Opt& d, const Opt& tm, const Opt& e, const Opt& r) {
                added = AddValues{type, title, d, tm, e, r};
            },
            {});
        form.titleField()->setText(c.title);
        if (!c.recurrence.isEmpty())
            form.recurrencePicker()->setSelection(c.recurrence);
        // The switches are played while the form is still an event, the one type with an end row.
        for (Act act : c.acts) {
            if (act == Act::DateSwitch)
                form.schedule()->dateSwitch()->click();
            if (act == Act::TimeSwitch)
                form.schedule()->timeSwitch()->click();
            if (act == Act::EndSwitch)
                form.schedule()->endSwitch()->click();
        }
        for (TypeChip* chip : form.chips()) {
            if (chip->typeWord() == c.type)
                chip->click();
        }
        form.addButton()->click();
        ASSERT_TRUE(added);
        EXPECT_EQ(*added, c.expected) << added->time.value_or("-").toStdString() << " "
                                      << added->endTime.value_or("-").toStdString();
    }
}

TEST_F(FormsTest, AddFormTypeSwitchesLooksAndRows)
{
    ManualAddForm form({}, {});
    form.schedule()->timeSwitch()->click();
    form.schedule()->endSwitch()->click();
    form.recurrencePicker()->setSelection("weekly");
    // The form opened at 08:00 with its end at 09:00. A start of 08:30 still lies before that, so
    // the end stays.
    form.schedule()->timePicker()->pick(at("2025-07-04T08:30:00"));
    EXPECT_EQ(FormConversions::formatTime(form.schedule()->endPicker()->moment()), "09:00")
        << "a later start before the end does not move the end";

    form.chips()[1]->click();
    EXPECT_EQ(form.itemType(), "todo");
    EXPECT_FALSE(shown(form.schedule()->endSwitch(), &form));
    // Hidden but not cleared: "weekly" is expected again once the type returns to event.
    EXPECT_FALSE(shown(form.recurrencePicker(), &form));
    EXPECT_EQ(form.addButton()->tint(), PaperTheme::todoAccent(ColorScheme::Light));
    EXPECT_TRUE(form.chips()[1]->isSelected());
    EXPECT_FALSE(form.chips()[0]->isSelected());
    // Chips behave as a choice of one, so a second click must not switch the chosen one off and
    // leave the form without a type.
    form.chips()[1]->click();
    EXPECT_EQ(form.itemType(), "todo") << "the selected chip leaves the type";

    form.chips()[0]->click();
    EXPECT_TRUE(shown(form.schedule()->endPicker(), &form)) << "the end row comes back as it was";
    EXPECT_EQ(form.recurrencePicker()->selection(), "weekly");

    PaperTheme::pinColorScheme(&form, ColorScheme::Dark);
    // Changing the type after the scheme is pinned shows that the button's colour is taken anew
    // for both the new type and the dark scheme.
    form.chips()[2]->click();
    EXPECT_EQ(form.accentColor(), PaperTheme::reminderAccent(ColorScheme::Dark));
    EXPECT_EQ(form.addButton()->tint(), PaperTheme::reminderAccent(ColorScheme::Dark));
}

TEST_F(FormsTest, AddedItemsReachTheModel)
{
    setNow("2025-07-04T23:30:00");
    AppViewModel& m = makeModel();
    bool closed = false;
    ManualAddForm form(
        [&](const QString& type, const QString& title, const Opt& d, const Opt& t, const Opt& e, const Opt& r) {
            m.addItemManually(type, title, d, t, e, r);
            closed = true;
        },
        [&] { closed = true; });
    form.titleField()->setText(" Night shift ");
    form.schedule()->timeSwitch()->click();
    form.schedule()->endSwitch()->click();
    form.addButton()->click();
    ASSERT_TRUE(closed);
    // Counts on a store that is empty at the start, so the one item has to be the one just added.
    ASSERT_TRUE(waitUntil([&] { return allItems().size() == 1; }));
    const HLVItem item = allItems().front();
    EXPECT_EQ(item.type, HLVItem::ItemType::event);
    // The form hands the title over with its blanks, so they are removed on the way from the
    // callback to the store.
    EXPECT_EQ(item.title, "Night shift");
    EXPECT_EQ(item.date, today);
    EXPECT_EQ(item.time, "23:30");
    EXPECT_EQ(item.endTime, "00:30");
    // Taken as plain clock times, 00:30 minus 23:30 would be minus 23 hours; the end has to count
    // as the next day.
    EXPECT_EQ(item.duration, "1h") << "not a negative length";
    EXPECT_EQ(item.originalInput, "[manual]");
}

// --- Pictures ------------------------------------------------------------------------

TEST_F(FormsTest, PicturesInBothSchemes)
{
    setNow("2025-07-04T14:05:00");
    for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        const QString suffix = scheme == ColorScheme::Light ? "_light" : "_dark";
        {
            auto* form = new ItemEditForm(display({.title = "Quarterly planning with the whole design team", .date = today,
                                                   .time = "14:00", .endTime = "15:30", .recurrence = "weekdays"}),
                                          &PaperTheme::eventAccent, {}, {});
            Sheet sheet(form, scheme);
            sheet.resize(340, sheet.heightForWidth(340));
            // The sheet has not been shown, so its layout is still pending. Activating it now
            // gives the children their places before the picture is taken and before expectTidy()
            // measures them.
            sheet.layout()->activate();
            EXPECT_TRUE(kestrin::test::saveScreenshots(sheet, "edit_form_event" + suffix));
            expectTidy(*form);
            // The picture of the form needs no window on the screen, but the menu opens as a popup
            // over its button, so the sheet is shown for this step.
            sheet.show();
            form->recurrencePicker()->click();
            QMenu* menu = form->recurrencePicker()->menu();
            // Waits until the popup is really up, and ends the test if it does not appear, before
            // its picture is taken.
            ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
            EXPECT_TRUE(kestrin::test::saveScreenshots(*menu, "recurrence_menu" + suffix));
            menu->hide();
        }
        {
            // An evening that runs past midnight says where its end lies.
            auto* form = new ItemEditForm(display({.title = "Fireworks by the river", .date = today, .time = "21:30",
                                                   .endTime = "00:30"}),
                                          &PaperTheme::eventAccent, {}, {});
            Sheet sheet(form, scheme);
            sheet.resize(340, sheet.heightForWidth(340));
            sheet.layout()->activate();
            EXPECT_TRUE(kestrin::test::saveScreenshots(sheet, "edit_form_overnight" + suffix));
            expectTidy(*form);
        }
        {
            auto* form = new ItemEditForm(display({.type = "todo", .title = "Buy milk", .time = "9:5"}),
                                          &PaperTheme::todoAccent, {}, {});
            Sheet sheet(form, scheme);
            sheet.resize(340, sheet.heightForWidth(340));
            sheet.layout()->activate();
            EXPECT_TRUE(kestrin::test::saveScreenshots(sheet, "edit_form_todo" + suffix));
            expectTidy(*form);
        }
        {
            auto* form = new ManualAddForm({}, {});
            form->titleField()->setText("Dentist");
            // Opened at 14:05, the form shows a start of 2:05 PM and an end of 3:05 PM.
            form->schedule()->timeSwitch()->click();
            form->schedule()->endSwitch()->click();
            Sheet sheet(form, scheme);
            sheet.resize(340, sheet.heightForWidth(340));
            sheet.layout()->activate();
            EXPECT_TRUE(kestrin::test::saveScreenshots(sheet, "add_form" + suffix));
            expectTidy(*form);
            // Turning the form into a reminder takes the end row away, and clearing the title
            // brings back its placeholder and disables Add.
            form->chips()[2]->click();
            form->titleField()->clear();
            // With a row fewer the sheet needs another height, so it is measured and laid out
            // again before the second picture.
            sheet.resize(340, sheet.heightForWidth(340));
            sheet.layout()->activate();
            EXPECT_TRUE(kestrin::test::saveScreenshots(sheet, "add_form_reminder" + suffix));
            expectTidy(*form);
        }
    }
}
