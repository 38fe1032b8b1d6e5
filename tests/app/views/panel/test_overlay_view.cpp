// The overlay panel's view over the real application model: a typed
// command on its way to a row, which sections show when and in which order,
// the day groups of upcoming events, the voice button's states, compact mode
// and pinning against the real panel manager, the just-added section's
// automatic collapse, the minute tick, the keyboard, lists brought up to
// date row by row, and pictures of a realistic day in both schemes.
#include "OverlayFixture.h"
#include "app/services/HotkeyManager.h"
#include "app/shell/OverlayPanelWindow.h"
#include "app/shell/OverlayWindowManager.h"
#include "app/views/forms/FormButton.h"
#include "app/views/forms/FormSwitch.h"
#include "app/views/forms/FormTextField.h"
#include "app/views/forms/ManualAddForm.h"
#include "app/views/forms/ScheduleFields.h"
#include "app/views/forms/TypeChip.h"
#include "app/views/panel/BarIconButton.h"
#include "app/views/panel/CompactItemRow.h"
#include "app/views/panel/EmptyStateView.h"
#include "app/views/panel/HeaderButton.h"
#include "app/views/panel/HeaderDateLabel.h"
#include "app/views/panel/JustAddedHeader.h"
#include "app/views/panel/OverlayView.h"
#include "app/views/panel/SettingsGearButton.h"
#include "app/views/panel/TextCommandBar.h"
#include "app/views/panel/TranscriptBox.h"
#include "app/views/panel/VoiceToggleButton.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/rows/EditableRow.h"
#include "app/views/rows/EventRow.h"
#include "app/views/rows/OpenItemRow.h"
#include "app/views/rows/TodoRow.h"
#include "app/views/sections/CollapsibleSectionHeader.h"
#include "app/views/sections/DoneThisWeekSection.h"
#include "app/views/sections/OverlayRowEntry.h"
#include "app/views/sections/SectionHeader.h"
#include "app/views/sections/TodaySection.h"
#include "app/views/sections/UpcomingSection.h"
#include "foundation/Clock.h"
#include "platform/hotkey/GlobalHotkey.h"
#include "support/EveryKeyTaken.h"
#include "support/HotkeyOnFakePortal.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QVariantAnimation>
#include <QFontMetricsF>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrin;
using kestrin::test::FixedClock;
using kestrin::test::waitUntil;
using Look = VoiceToggleButton::Look;
using Part = UpcomingSection::Part;
using kestrin::test::makeItem;
using kestrin::test::OverlayViewTest;
using Spec = kestrin::test::ItemSpec;

namespace {

// Builds a display item straight from makeItem, with nothing stored, so the grouping function can
// be tested on its own. The day goes through as text exactly as given: no day at all or words such
// as "next tuesday" are valid input here. The time is fixed at 10:00, as only the day matters to
// the callers.
HLVItemDisplay eventOn(const std::optional<QString>& day, const QString& title = QStringLiteral("Event"))
{
    return HLVItemDisplay(makeItem({.type = HLVItem::ItemType::event, .title = title, .date = day, .time = QStringLiteral("10:00")}));
}

// Keeps one label per group, in group order and with repeats, so comparing the result with a list
// checks where groups split as well as how they are named.
QStringList labels(const QList<DayGroup>& groups)
{
    QStringList out;
    for (const DayGroup& g : groups)
        out << g.label;
    return out;
}

// Entries whose content is not an editable row drop out without a word. A comparison with the full
// list of titles therefore also shows that each entry held such a row.
QStringList titlesOf(const QList<OverlayRowEntry*>& entries)
{
    QStringList out;
    for (OverlayRowEntry* e : entries) {
        if (auto* editable = qobject_cast<EditableRow*>(e->content()))
            out << editable->row()->item().title;
    }
    return out;
}

// The rows of a section as laid out, top to bottom.
QList<OverlayRowEntry*> entriesIn(QWidget* section)
{
    // Walks the section's own layout instead of searching its children, because the order on
    // screen is what the callers compare. Headers, day labels and spacers fail the cast (a layout
    // item without a widget gives null, which casts to null) and are left out. Rows inside a
    // nested layout would not be found.
    QList<OverlayRowEntry*> out;
    QLayout* layout = section->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* e = qobject_cast<OverlayRowEntry*>(layout->itemAt(i)->widget()))
            out << e;
    return out;
}

// --- Typed command and keyboard ------------------------------------------------

TEST_F(OverlayViewTest, TypedCommandBecomesARowUnderUpcomingEvents)
{
    // The old clock has to go first. A plain assignment would construct the new FixedClock while
    // the old one still lived and destroy the old one last, so the two would overlap.
    clock.reset();
    // From Wednesday 2 July, "friday" is 4 July, two days ahead: far enough to be grouped under
    // its weekday name, where one day less would read "Tomorrow".
    clock = std::make_unique<FixedClock>(QStringLiteral("2025-07-02T08:00:00")); // a Wednesday
    OverlayView& v = open();
    activate();
    loadLLM();
    // The answer is put in place before the command is sent, since Return starts the run. Date and
    // time come as words, so the app itself has to turn "friday" and "noon" into a day before the
    // event can be listed as upcoming.
    reply(QStringLiteral(R"({"type":"event","title":"Lunch with Sam","date_raw":"friday","time_raw":"noon","attendee":"Sam"})"));
    QLineEdit* field = v.commandBar()->field();
    field->setFocus();
    // The outer spaces are deliberate: the transcript checked further down holds the same words
    // without them, and with the capital F as typed.
    QTest::keyClicks(field, QStringLiteral("  lunch with Sam Friday at noon "));
    EXPECT_TRUE(v.commandBar()->sendButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);

    // The field empties and lets go at once; the command runs on its own.
    EXPECT_EQ(field->text(), QString());
    EXPECT_FALSE(field->hasFocus());
    EXPECT_FALSE(v.isJustAddedCollapsed());
    // Two waits because two things follow each other: the model has to list the event, and then
    // the view has to make the header for it. A part without items has no header at all, so null
    // here means "not yet".
    ASSERT_TRUE(waitUntil([&] { return !model->upcomingEvents().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return v.upcomingSection()->header(Part::events) != nullptr; }));

    EXPECT_EQ(v.shownSections(), (QStringList{QStringLiteral("justAdded"), QStringLiteral("upcoming")}));
    EXPECT_EQ(v.justAddedSection()->transcript()->text(), QStringLiteral("lunch with Sam Friday at noon"));
    CollapsibleSectionHeader* events = v.upcomingSection()->header(Part::events);
    EXPECT_EQ(events->title(), QStringLiteral("Upcoming Events"));
    EXPECT_EQ(events->count(), 1);
    EXPECT_FALSE(events->isExpanded());
    // Rows exist only while their part is unfolded, so this click has to come before the rows are
    // read. It goes in as a mouse press on the header itself, which also tests that the header
    // reacts to the pointer.
    QTest::mouseClick(events, Qt::LeftButton, {}, QPoint(20, events->height() - 10));
    ASSERT_TRUE(v.upcomingSection()->isExpanded(Part::events));
    const QList<OverlayRowEntry*> rows = entriesIn(v.upcomingSection());
    EXPECT_EQ(titlesOf(rows), QStringList{QStringLiteral("Lunch with Sam")});
    EXPECT_EQ(v.upcomingSection()->groupLabels(), QStringList{QStringLiteral("Friday")});
}

// One field is taken through four stages that build on each other: blank text, Escape, a busy
// pipeline and a free one. The text set for Escape is the same text that must survive each busy
// state and is finally sent, so the stages cannot be reordered freely.
TEST_F(OverlayViewTest, KeyboardFocusSubmitAndEscape)
{
    OverlayView& v = open();
    activate();
    QLineEdit* field = v.commandBar()->field();
    BarIconButton* send = v.commandBar()->sendButton();

    // Spaces only: nothing to send, Return leaves them where they are.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_FALSE(send->isEnabled());
    // The expected colour is looked up for the scheme the view is really in, so the check holds on
    // a light and on a dark desktop.
    EXPECT_EQ(send->color(), PaperTheme::inkTertiary(PaperTheme::colorScheme(&v)));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("   "));
    EXPECT_TRUE(field->hasFocus());

    // Escape gives the keyboard back and keeps the text.
    field->setText(QStringLiteral("call the bank"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("call the bank"));

    // While a command runs, Return keeps the text and sends nothing: the
    // model would drop it.
    for (const PipelineState& busy : {PipelineState::recording(), PipelineState::extracting(), PipelineState::saving()}) {
        model->setPipelineState(busy);
        // Escape took the focus away just before the loop, so it is given back here; the check
        // after Return then shows that a refused command does not let go of the field, unlike an
        // accepted one.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), QStringLiteral("call the bank")) << busy.statusText().toStdString();
        EXPECT_TRUE(field->hasFocus());
        EXPECT_FALSE(send->isEnabled());
        // The field alone would not prove that nothing was sent. The model's last transcription is
        // still empty, so no command reached it in this state.
        EXPECT_EQ(model->lastTranscription(), QString());
    }
    // Once the pipeline is free the same text goes.
    model->setPipelineState(PipelineState::done(QStringLiteral("Saved todo: x")));
    // A finished command counts as free even while its "Saved" message is still showing: the
    // button is enabled at once, with no wait for the idle state.
    EXPECT_TRUE(send->isEnabled());
    // The answer is supplied only now, after the refused attempts, so none of them could have used
    // it up.
    reply(QStringLiteral(R"({"type":"todo","title":"Call the bank"})"));
    loadLLM();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QString());
    // The match is with the words typed, in lower case, and not with the title "Call the bank"
    // from the answer. It shows that the transcription holds the user's input.
    ASSERT_TRUE(waitUntil([&] { return model->lastTranscription() == QStringLiteral("call the bank"); }));
}

// Each case sends the same text into a different failure, waits for the error, expects the text
// back in the field and then waits for idle. After the loop come the two exceptions: text typed in
// the meantime is not overwritten, and a command that succeeds leaves the field empty.
TEST_F(OverlayViewTest, ATypedCommandThatAddsNothingComesBackToTheField)
{
    OverlayView& v = open();
    activate();
    QLineEdit* field = v.commandBar()->field();
    // Sending lets go of the field, so each call first takes the focus again. The text is set in
    // one go, replacing whatever an earlier command brought back.
    const auto send = [&](const QString& text) {
        field->setFocus();
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    };

    // An empty error means that the voice button's text is not compared for that case; the other
    // checks still apply.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString error;
    };
    // The order matters. The first case takes the language model off the disk, the second puts it
    // back and loads it before making the extraction fail, and the third relies on the model still
    // being loaded, as it only supplies an answer.
    const QList<Case> cases{
        {"no language model", [&] { setLLMOnDisk(false); }, "Error: Language model not available"},
        {"a failed extraction", [&] { setLLMOnDisk(true); loadLLM(); runtime->queueFailure("broken"); }, "Error: Add failed"},
        {"a cancel that finds nothing", [&] { reply(R"({"type":"cancel","target":"dentist","title":"Dentist"})"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        send(QStringLiteral("cancel the dentist"));
        ASSERT_TRUE(waitForState(PipelineState::Case::error));
        if (!c.error.isEmpty()) {
            EXPECT_EQ(v.voiceButton()->text(), c.error);
        }
        EXPECT_EQ(field->text(), QStringLiteral("cancel the dentist"));
        EXPECT_TRUE(allItems().empty());
        // The error gives way to idle by itself. Waiting for that keeps the next case's wait for
        // an error from being met by this one, and lets the next command start on a free pipeline.
        ASSERT_TRUE(waitForState(PipelineState::Case::idle));
        field->clear();
    }

    // What the user typed while the command ran is theirs: it stays.
    runtime->holdResponses(true);
    runtime->queueFailure("broken");
    send(QStringLiteral("call the bank"));
    // One waiting response proves that the request has reached the runtime and is held there, so
    // the typing that follows really happens during the run.
    ASSERT_TRUE(waitUntil([&] { return runtime->waitingResponses() == 1; }));
    QTest::keyClicks(field, QStringLiteral("buy milk"));
    runtime->holdResponses(false);
    ASSERT_TRUE(waitForState(PipelineState::Case::error));
    // The failed "call the bank" would normally come back, as in the cases above. Since the field
    // is no longer empty it stays away, and "buy milk" is neither replaced nor added to.
    EXPECT_EQ(field->text(), QStringLiteral("buy milk"));

    // A command that adds its item does not come back.
    ASSERT_TRUE(waitForState(PipelineState::Case::idle));
    reply(R"({"type":"todo","title":"Buy milk"})");
    field->clear();
    send(QStringLiteral("buy milk"));
    ASSERT_TRUE(waitForState(PipelineState::Case::done));
    EXPECT_EQ(field->text(), QString());
}

// The same failing command runs at two widths. The narrowest panel must cut the capsule's text; at
// the default width either outcome is accepted, as long as the line under the header shows exactly
// when the capsule is cut.
TEST_F(OverlayViewTest, AnErrorTheCapsuleCannotHoldIsShownInFull)
{
    setLLMOnDisk(false);
    OverlayView& v = open();
    QLabel* line = v.headerErrorLine();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isHidden());
    for (const int width : {OverlayWindowManager::defaultWidth, OverlayWindowManager::minWidth}) {
        SCOPED_TRACE(width);
        panel()->resize(width, 480);
        settle();
        // waitFor keeps the event loop running until the coroutine has finished, so the error
        // state can be asserted on the next line without polling.
        QCoro::waitFor(model->processTextInput(QStringLiteral("call the bank")));
        ASSERT_EQ(model->pipelineState(), PipelineState::error(QStringLiteral("Language model not available")));
        settle();
        const QString full = QStringLiteral("Error: Language model not available");
        if (width == OverlayWindowManager::minWidth) {
            EXPECT_TRUE(v.voiceButton()->isTextCut()) << "the narrowest panel cannot hold it";
        }
        // Either the capsule holds the whole text or the line under the
        // header does: never only a cut one.
        if (v.voiceButton()->isTextCut()) {
            EXPECT_FALSE(line->isHidden());
            EXPECT_EQ(line->text(), full);
            // Being visible is not enough. The line must be at least as wide as the word
            // "available", so that word need not be broken, and as high as its wrapped text needs
            // at that width, so no line of it is clipped.
            EXPECT_GE(line->width(), QFontMetrics(line->font()).horizontalAdvance(QStringLiteral("available")));
            EXPECT_GE(line->height(), line->heightForWidth(line->width()));
        } else {
            EXPECT_TRUE(line->isHidden());
        }
        EXPECT_TRUE(test::saveScreenshots(v, QStringLiteral("overlay_error_%1").arg(width)));
        // Gone with the error, three seconds later.
        ASSERT_TRUE(waitForState(PipelineState::Case::idle));
        settle();
        EXPECT_TRUE(line->isHidden());
    }
}

// The placeholder has to change twice, when loading starts and when it ends. Loading can already
// be over when loadLLMModel returns, so the text in between is checked only if the loading state
// is really seen.
TEST_F(OverlayViewTest, PlaceholderFollowsTheLanguageModel)
{
    OverlayView& v = open();
    EXPECT_EQ(v.commandBar()->field()->placeholderText(), QStringLiteral("Add an item..."));
    model->loadLLMModel();
    if (model->isLLMLoading()) {
        EXPECT_EQ(v.commandBar()->field()->placeholderText(), QStringLiteral("Loading model..."));
    }
    ASSERT_TRUE(waitUntil([&] { return model->isLLMReady(); }));
    EXPECT_TRUE(waitUntil([&] { return v.commandBar()->field()->placeholderText() == QStringLiteral("Add an item..."); }));
}

// --- Sections ------------------------------------------------------------------

TEST_F(OverlayViewTest, SectionsShowByTheirConditionsInOrder)
{
    // The flags are filled in by position: today, upcoming, done, command, modelsMissing. The list
    // of expected sections is compared in order, so each case fixes their sequence as well as
    // their presence.
    struct Case {
        const char* name;
        bool today = false;
        bool upcoming = false;
        bool done = false;
        bool command = false;
        bool modelsMissing = false;
        QStringList expected;
    };
    // Two cases show what counts as content. Done items alone still leave the "empty" section in
    // place under them, while a command without any item is enough to take it away.
    const QList<Case> cases{
        {"nothing", false, false, false, false, false, {"empty"}},
        {"only done items", false, false, true, false, false, {"doneThisWeek", "empty"}},
        {"a command and no items", false, false, false, true, false, {"justAdded"}},
        {"everything", true, true, true, true, false, {"justAdded", "today", "upcoming", "doneThisWeek"}},
        {"upcoming only", false, true, false, false, false, {"upcoming"}},
        {"models missing", true, false, false, false, true, {"setup", "today"}},
    };
    QStringList stored;
    auto keep = [&](const HLVItem& item) { stored << store(item).id; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager goes before the model because its view was made over that model. With the
        // model gone too, open() makes a fresh one, so no list or last command is carried over
        // from the case before.
        manager.reset();
        model.reset();
        // The store outlives the model and has to be emptied by hand. The ids were collected by
        // keep() for this, so only the items of the previous case are removed.
        for (const QString& id : std::as_const(stored))
            repository().deleteItem(id);
        stored.clear();
        // Decided before open() makes the new model, so the model finds the disk in this state
        // from its start.
        setLLMOnDisk(!c.modelsMissing);
        if (c.today)
            keep(makeItem({.type = HLVItem::ItemType::todo, .title = QStringLiteral("Water plants"), .date = QStringLiteral("2025-07-04")}));
        if (c.upcoming)
            keep(makeItem({.title = QStringLiteral("Dentist"), .date = QStringLiteral("2025-07-08"), .time = QStringLiteral("09:00")}));
        // The item has no date. What places it in this week is its completion time, which makeItem
        // sets to one hour before the current clock for a completed item.
        if (c.done)
            keep(makeItem({.type = HLVItem::ItemType::todo, .title = QStringLiteral("Taxes"), .status = HLVItem::ItemStatus::completed}));
        OverlayView& v = open();
        if (c.command)
            model->setLastTranscription(QStringLiteral("remind me"));
        EXPECT_EQ(v.shownSections(), c.expected);
    }
}

// A rule separates a row from the one above it, so the first row must have none. Deleting the
// first row tests that this is worked out again for the rows that stay and not just when a row is
// made.
TEST_F(OverlayViewTest, TodayRowsAreRuledApartAndTheirActionsReachTheModel)
{
    store(makeItem({.type = HLVItem::ItemType::todo, .title = QStringLiteral("Buy milk"), .date = QStringLiteral("2025-07-04")}));
    store(makeItem({.title = QStringLiteral("Standup"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("09:30")}));
    store(makeItem({.type = HLVItem::ItemType::reminder, .title = QStringLiteral("Call mom"), .date = QStringLiteral("2025-07-04"),
                    .time = QStringLiteral("17:00")}));
    OverlayView& v = open();
    QList<OverlayRowEntry*> rows = entriesIn(v.todaySection());
    ASSERT_EQ(titlesOf(rows), (QStringList{QStringLiteral("Buy milk"), QStringLiteral("Standup"), QStringLiteral("Call mom")}));
    EXPECT_FALSE(rows[0]->hasRule());
    EXPECT_TRUE(rows[1]->hasRule());
    EXPECT_TRUE(rows[2]->hasRule());
    EXPECT_EQ(v.todaySection()->header()->title(), QStringLiteral("Today"));
    EXPECT_EQ(v.todaySection()->header()->icon(), QStringLiteral("sun.max"));

    // Delete the first: the second becomes first, without a rule.
    auto* first = qobject_cast<EditableRow*>(rows[0]->content());
    // The signal is emitted directly, without a click on the delete button, so the test covers the
    // way from the row to the model and does not depend on where the button sits.
    emit first->row()->deleteRequested(first->row()->item().id);
    ASSERT_TRUE(waitUntil([&] { return model->todayItems().size() == 2; }));
    // The entries are read again because the old list still holds the pointer to the deleted row's
    // entry, which must not be used any more.
    rows = entriesIn(v.todaySection());
    ASSERT_EQ(titlesOf(rows), (QStringList{QStringLiteral("Standup"), QStringLiteral("Call mom")}));
    EXPECT_FALSE(rows[0]->hasRule());
}

// Folded parts have to show their counts although none of their rows exist yet, so a count taken
// from the rows would read 0 here. The test unfolds each part, and folds one again, to see that
// rows come and go while the count stays.
TEST_F(OverlayViewTest, UpcomingAndDoneStartFoldedAndShowTheirCounts)
{
    store(makeItem({.title = QStringLiteral("Dentist"), .date = QStringLiteral("2025-07-08"), .time = QStringLiteral("09:00")}));
    store(makeItem({.title = QStringLiteral("Review"), .date = QStringLiteral("2025-07-08"), .time = QStringLiteral("14:00")}));
    store(makeItem({.type = HLVItem::ItemType::reminder, .title = QStringLiteral("Rent"), .date = QStringLiteral("2025-07-10")}));
    store(makeItem({.type = HLVItem::ItemType::todo, .title = QStringLiteral("Taxes"), .status = HLVItem::ItemStatus::completed}));
    store(makeItem({.type = HLVItem::ItemType::todo, .title = QStringLiteral("Gym"), .status = HLVItem::ItemStatus::completed}));
    OverlayView& v = open();
    UpcomingSection* up = v.upcomingSection();
    ASSERT_TRUE(up->header(Part::events));
    EXPECT_EQ(up->header(Part::events)->count(), 2);
    EXPECT_EQ(up->header(Part::todos), nullptr);
    ASSERT_TRUE(up->header(Part::reminders));
    EXPECT_EQ(up->rows(Part::events).size(), 0); // folded: no rows made
    up->header(Part::events)->click();
    const QList<OverlayRowEntry*> rows = entriesIn(up);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0]->hasRule());
    EXPECT_TRUE(rows[1]->hasRule());
    // Both events fall on 8 July, a Tuesday four days ahead, so they share one label. The second
    // event's rule shows that rows of one group are ruled apart too.
    EXPECT_EQ(up->groupLabels(), QStringList{QStringLiteral("Tuesday")});

    DoneThisWeekSection* done = v.doneThisWeekSection();
    EXPECT_EQ(done->header()->count(), 2);
    EXPECT_EQ(entriesIn(done).size(), 0);
    done->header()->click();
    EXPECT_EQ(entriesIn(done).size(), 2);
    done->header()->click();
    // Folding takes the rows out of the section's layout again, while the count in the header
    // stays at 2.
    EXPECT_EQ(entriesIn(done).size(), 0);
    EXPECT_EQ(done->header()->count(), 2);
}

TEST_F(OverlayViewTest, GroupLabelsForDaysUpToSixtyAhead)
{
    // Friday 4 July 2025 in New York; weeks start on Sunday in en_US.
    const QDateTime now = Clock::now();
    const QDate today = Clock::today();
    // The table holds the edges of each band. Two to six days ahead give the weekday, 7 to 13
    // "Next Week", and from 14 the week's Sunday: day 14 is Friday 18 July, so "Week of Jul 13",
    // and day 16 is Sunday 20 July, which starts a new week. Day 28 is 1 August, still "Week of
    // Jul 27"; from day 29 the month is named. Day 58 is 31 August and day 59 is 1 September.
    const QList<QPair<int, QString>> table{
        {0, "Today"},          {1, "Tomorrow"},        {2, "Sunday"},          {6, "Thursday"},
        {7, "Next Week"},      {13, "Next Week"},      {14, "Week of Jul 13"}, {15, "Week of Jul 13"},
        {16, "Week of Jul 20"}, {28, "Week of Jul 27"}, {29, "August"},         {58, "August"},
        {59, "September"},     {60, "September"},
    };
    for (const auto& [days, label] : table) {
        const QString day = today.addDays(days).toString(Qt::ISODate);
        // One event at a time goes in, so a wrong label cannot be hidden by the grouping of its
        // neighbours.
        EXPECT_EQ(labels(groupUpcomingEventsByDay({eventOn(day)}, now)), QStringList{label}) << days;
    }

    // Every day from 0 to 60 in order: each label makes exactly one group.
    HLVItemDisplayList all;
    // Each event carries its distance in days as its title, so a failing group can be traced back
    // to its days.
    for (int d = 0; d <= 60; ++d)
        all << eventOn(today.addDays(d).toString(Qt::ISODate), QString::number(d));
    const QList<DayGroup> groups = groupUpcomingEventsByDay(all, now);
    QStringList seen = labels(groups);
    // If a label came back after another one had started, removing the duplicates would make this
    // list shorter than the list of groups. Equal sizes mean that each label names one unbroken
    // run of days.
    seen.removeDuplicates();
    EXPECT_EQ(seen.size(), groups.size());
    int count = 0;
    for (const DayGroup& g : groups)
        count += int(g.items.size());
    // Days 0 to 60 are 61 events, so this shows that grouping loses none and puts none into two
    // groups.
    EXPECT_EQ(count, 61);

    // An empty list gives no groups, not one empty group. In the mixed list that follows, the
    // unreadable day and the missing one sit side by side and share a single "No Date" group. The
    // two events of 6 July are not brought together across it, because only neighbours are merged.
    EXPECT_TRUE(groupUpcomingEventsByDay({}, now).isEmpty());
    // An unreadable day stands alone and splits its neighbours.
    EXPECT_EQ(labels(groupUpcomingEventsByDay({eventOn(QStringLiteral("2025-07-06")), eventOn(QStringLiteral("next tuesday")),
                                               eventOn(std::nullopt), eventOn(QStringLiteral("2025-07-06"))},
                                              now)),
              (QStringList{QStringLiteral("Sunday"), QStringLiteral("No Date"), QStringLiteral("Sunday")}));
}

// The year is added only when the month lies in another year than the current day. Without it,
// events a year apart would stand under the same name.
TEST_F(OverlayViewTest, MonthsOfAnotherYearCarryTheYear)
{
    // The moment is handed to the grouping as an argument, so the fixture's clock in July plays no
    // part here.
    const QDateTime now = FixedClock::local(QStringLiteral("2025-11-20T09:00:00"));
    // From 20 November these days lie 35, 56 and 400 days ahead, each past the range that is named
    // by weeks. December 2025 is in the current year and stays bare, while January and December
    // 2026 carry the year.
    const QList<DayGroup> groups = groupUpcomingEventsByDay(
        {eventOn(QStringLiteral("2025-12-25")), eventOn(QStringLiteral("2026-01-15")), eventOn(QStringLiteral("2026-12-25"))}, now);
    EXPECT_EQ(labels(groups),
              (QStringList{QStringLiteral("December"), QStringLiteral("January 2026"), QStringLiteral("December 2026")}));
    // Neighbours of the same month in two years stay apart.
    EXPECT_EQ(labels(groupUpcomingEventsByDay({eventOn(QStringLiteral("2025-12-30")), eventOn(QStringLiteral("2026-12-01"))}, now)).size(), 2);
}

// --- Voice button ----------------------------------------------------------------

TEST_F(OverlayViewTest, VoiceButtonStates)
{
    // The button's look comes from three inputs: the pipeline's state, the chosen engine and the
    // state of the whisper model. The table varies them together and checks everything the button
    // shows for each combination.
    OverlayView& v = open();
    VoiceToggleButton* voice = v.voiceButton();
    // The text expected at rest is asked from the hotkey manager, so the table does not depend on
    // which key is set.
    const QString hotkey = HotkeyManager::shared().displayString();
    ModelManager& mm = model->modelManager();
    struct Case {
        const char* name;
        PipelineState state;
        STTEngine engine;
        ModelLifecycleState whisper;
        Look look;
        QString symbol;
        QString text;
        bool spinner;
        bool enabled;
    };
    const auto ready = ModelLifecycleState::ready();
    // The first case shows that a missing whisper model is of no interest while the system
    // recognizer is chosen. The next four change the whisper state with the pipeline idle; a
    // missing model and a failed one both end in "Setup needed". The button stays enabled in all
    // idle states and while recording, and is disabled in the working, done and error ones.
    const QList<Case> cases{
        {"idle, system recognizer", PipelineState::idle(), STTEngine::apple, ModelLifecycleState::notDownloaded(), Look::ready, "mic", hotkey, false, true},
        {"idle, whisper loading", PipelineState::idle(), STTEngine::whisperBase, ModelLifecycleState::loading(), Look::loadingModel, "", "Loading model...", true, true},
        {"idle, whisper downloading", PipelineState::idle(), STTEngine::whisperTurbo, ModelLifecycleState::downloading(0.4), Look::downloading, "", "Downloading...", true, true},
        {"idle, whisper missing", PipelineState::idle(), STTEngine::whisperBase, ModelLifecycleState::notDownloaded(), Look::setupNeeded, "arrow.down.circle", "Setup needed", false, true},
        {"idle, whisper failed", PipelineState::idle(), STTEngine::whisperBase, ModelLifecycleState::error("x"), Look::setupNeeded, "arrow.down.circle", "Setup needed", false, true},
        {"recording", PipelineState::recording(), STTEngine::apple, ready, Look::recording, "", "Recording...", false, true},
        {"transcribing", PipelineState::transcribing(), STTEngine::apple, ready, Look::busy, "", "Transcribing...", true, false},
        {"extracting", PipelineState::extracting(), STTEngine::apple, ready, Look::busy, "", "Understanding...", true, false},
        {"saving", PipelineState::saving(), STTEngine::apple, ready, Look::busy, "", "Saving...", true, false},
        {"done", PipelineState::done("Saved event: Lunch"), STTEngine::apple, ready, Look::done, "checkmark", "Saved event: Lunch", false, false},
        {"error", PipelineState::error("No speech"), STTEngine::apple, ready, Look::error, "exclamationmark.triangle", "Error: No speech", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three inputs are set afresh for each case, so nothing is left over from the one
        // before. The checks follow without a turn of the event loop, so the button has to take up
        // the changes at once.
        mm.setSelectedSTTEngine(c.engine);
        mm.setWhisperState(c.whisper);
        model->setPipelineState(c.state);
        EXPECT_EQ(voice->look(), c.look);
        EXPECT_EQ(voice->symbol(), c.symbol);
        EXPECT_EQ(voice->text(), c.text);
        EXPECT_EQ(voice->showsSpinner(), c.spinner);
        EXPECT_EQ(voice->isEnabled(), c.enabled);
        // The fixture has turned animations off, yet a recording still counts as pulsing. What is
        // tested here is the state; the moving halo has a test of its own.
        EXPECT_EQ(voice->isPulsing(), c.state.kind() == PipelineState::Case::recording);
    }
    mm.setSelectedSTTEngine(STTEngine::apple);
    model->setPipelineState(PipelineState::idle());
}

TEST_F(OverlayViewTest, VoiceButtonRecordsAndPulsesOnlyWhileRecording)
{
    OverlayView& v = open();
    // Turned on only after open(), for this test alone. TearDown switches animations on in any
    // case, so nothing has to be put back.
    PaperTheme::setAnimationsEnabled(true);
    VoiceToggleButton* voice = v.voiceButton();
    EXPECT_FALSE(voice->isPulsing());
    voice->click();
    ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::recording);
    EXPECT_TRUE(voice->isPulsing());
    // The halo swells from 1.0 towards 1.6 and back.
    ASSERT_TRUE(waitUntil([&] { return voice->pulseScale() > 1.2; }));
    // An empty transcription is put in place before the second click, so that stopping the
    // recording has a result to work with and no command follows from it.
    systemSpeech->results.push_back(STTResult{QString(), 0.9f});
    voice->click();
    // Which state comes next is left open: only the end of the recording is certain right after
    // the click. The pulse has to stop with it, and its scale must be back at 1.0 at once.
    EXPECT_NE(model->pipelineState().kind(), PipelineState::Case::recording);
    EXPECT_FALSE(voice->isPulsing());
    EXPECT_EQ(voice->pulseScale(), 1.0);
    // Lets the first recording run out, so that its late end cannot change the state under the
    // second one set below.
    waitUntil([&] { return model->pipelineState().kind() == PipelineState::Case::idle; });
    // A second recording starts a new pulse from 1.0.
    model->setPipelineState(PipelineState::recording());
    EXPECT_TRUE(voice->isPulsing());
    EXPECT_EQ(voice->pulseScale(), 1.0);
    model->setPipelineState(PipelineState::idle());
    EXPECT_FALSE(voice->isPulsing());
}

// --- Header: compact, pin, hide, hotkey ------------------------------------------

TEST_F(OverlayViewTest, CompactModeWritesTheSettingAndResizesThePanel)
{
    // Four items are stored but the compact list holds three. The reminder on 30 July is the last
    // in time and is the one left out.
    store(makeItem({.title = QStringLiteral("Standup"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("09:30")}));
    store(makeItem({.title = QStringLiteral("Dentist"), .date = QStringLiteral("2025-07-05"), .time = QStringLiteral("11:00")}));
    store(makeItem({.type = HLVItem::ItemType::todo, .title = QStringLiteral("Plan trip"), .date = QStringLiteral("2025-07-09")}));
    store(makeItem({.type = HLVItem::ItemType::reminder, .title = QStringLiteral("Rent"), .date = QStringLiteral("2025-07-30")}));
    OverlayView& v = open();
    EXPECT_FALSE(v.isCompact());
    EXPECT_EQ(v.compactButton()->icon(), QStringLiteral("rectangle.compress.vertical"));
    EXPECT_EQ(v.compactButton()->help(), QStringLiteral("Compact"));
    EXPECT_FALSE(v.settingsGear()->isHidden());
    // Kept for the way back: leaving compact mode has to restore this height.
    const int fullHeight = panel()->height();
    EXPECT_EQ(fullHeight, OverlayWindowManager::defaultHeight);

    // The click has to change the view, the stored setting and the panel's height together. All of
    // it is checked without waiting, so none of it may be put off to a later turn of the event
    // loop.
    QTest::mouseClick(v.compactButton(), Qt::LeftButton);
    EXPECT_TRUE(v.isCompact());
    EXPECT_EQ(Settings::instance().value(QStringLiteral("compactOverlay")), QVariant(true));
    EXPECT_EQ(panel()->height(), OverlayWindowManager::compactHeight);
    EXPECT_EQ(v.compactButton()->icon(), QStringLiteral("rectangle.expand.vertical"));
    EXPECT_EQ(v.compactButton()->help(), QStringLiteral("Expand"));
    EXPECT_TRUE(v.settingsGear()->isHidden());
    EXPECT_TRUE(v.scrollArea()->isHidden());
    EXPECT_TRUE(v.shownSections().isEmpty());
    // The next three, in the model's order, with their relative texts.
    const QList<CompactItemRow*> rows = v.compactRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->item().title, QStringLiteral("Standup"));
    // The fixture's clock stands at 08:00, so 09:30 is 1h 30m away. Today's event joins both forms
    // in one text, while tomorrow's gives its time and its day as two, with "11 AM" leaving out
    // the minutes as they are zero.
    EXPECT_EQ(rows[0]->trailingTexts(), QStringList{QStringLiteral("in 1h 30m \u00B7 9:30 AM")});
    EXPECT_EQ(rows[1]->trailingTexts(), (QStringList{QStringLiteral("11 AM"), QStringLiteral("Tomorrow")}));
    EXPECT_EQ(rows[2]->item().title, QStringLiteral("Plan trip"));
    // 9 July is five days ahead and has no time, so the weekday is all there is to show.
    EXPECT_EQ(rows[2]->trailingTexts(), QStringList{QStringLiteral("Wednesday")});
    EXPECT_EQ(CompactItemRow::accentColor(QStringLiteral("todo"), ColorScheme::Light), PaperTheme::todoAccent(ColorScheme::Light));
    // "cancel" has no colour of its own and falls back to the reminder's.
    EXPECT_EQ(CompactItemRow::accentColor(QStringLiteral("cancel"), ColorScheme::Light), PaperTheme::reminderAccent(ColorScheme::Light));
    EXPECT_TRUE(v.nothingUpcomingLabel()->isHidden());

    // Another writer of the setting switches the view and the panel too.
    Settings::instance().setValue(QStringLiteral("compactOverlay"), false);
    // Nothing was clicked this time: the view and the panel both follow the setting itself. That
    // makes the setting the one place that decides the mode.
    EXPECT_FALSE(v.isCompact());
    EXPECT_EQ(panel()->height(), fullHeight);
    EXPECT_FALSE(v.settingsGear()->isHidden());
}

TEST_F(OverlayViewTest, CompactWithNothingUpcoming)
{
    // Written before open(), so the panel has to come up compact by reading the setting, a
    // different path from switching while it is shown.
    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    OverlayView& v = open();
    EXPECT_TRUE(v.isCompact());
    EXPECT_EQ(panel()->height(), OverlayWindowManager::compactHeight);
    EXPECT_FALSE(v.nothingUpcomingLabel()->isHidden());
    EXPECT_TRUE(v.compactRows().isEmpty());
}

// Pinning is a setting while hiding is a state of the model. The test checks that each button
// changes its own and leaves the other alone.
TEST_F(OverlayViewTest, PinAndHideButtons)
{
    OverlayView& v = open();
    // With nothing stored the panel starts pinned. The help text names what a click would do, not
    // the present state, so it changes together with the icon.
    EXPECT_TRUE(v.isPinned());
    EXPECT_EQ(v.pinButton()->icon(), QStringLiteral("pin.fill"));
    EXPECT_EQ(v.pinButton()->help(), QStringLiteral("Unpin (allow behind other windows)"));
    QTest::mouseClick(v.pinButton(), Qt::LeftButton);
    EXPECT_FALSE(v.isPinned());
    EXPECT_EQ(Settings::instance().value(QStringLiteral("overlayPinned")), QVariant(false));
    EXPECT_EQ(v.pinButton()->icon(), QStringLiteral("pin.slash"));
    EXPECT_EQ(v.pinButton()->help(), QStringLiteral("Pin to front"));

    // The spy starts after the pin click, so the notices it counts come from hiding the panel.
    QSignalSpy notices(model.get(), &AppViewModel::objectWillChange);
    ASSERT_TRUE(panel()->isVisible());
    QTest::mouseClick(v.hideButton(), Qt::LeftButton);
    EXPECT_FALSE(panel()->isVisible());
    // The panel's visibility and the model's flag must agree. If the button only hid the window,
    // the model would still take the overlay for shown.
    EXPECT_FALSE(model->showOverlay());
    EXPECT_GE(notices.count(), 1);
    EXPECT_EQ(Settings::instance().value(QStringLiteral("overlayPinned")), QVariant(false));
    // The compact setting was never touched, so its key must not exist. A default value written
    // along the way would be found here.
    EXPECT_FALSE(Settings::instance().contains(QStringLiteral("compactOverlay")));
}

// The key is named in three places: the hide button's help, the hint of the empty list and the
// voice button. All of them have to follow one call to setHotkeyText.
TEST_F(OverlayViewTest, HintsNameTheCurrentHotkey)
{
    OverlayView& v = open();
    const QString standard = HotkeyManager::shared().displayString();
    EXPECT_EQ(standard, QStringLiteral("Alt+Space"));
    EXPECT_EQ(v.hotkeyText(), standard);
    EXPECT_EQ(v.hideButton()->help(), QStringLiteral("Hide overlay (%1 to show)").arg(standard));
    EXPECT_EQ(v.emptyState()->hint(), QStringLiteral("Hold %1 and speak").arg(standard));

    v.setHotkeyText(QStringLiteral("Ctrl+F1"));
    EXPECT_EQ(v.hideButton()->help(), QStringLiteral("Hide overlay (Ctrl+F1 to show)"));
    EXPECT_EQ(v.emptyState()->hint(), QStringLiteral("Hold Ctrl+F1 and speak"));
    EXPECT_EQ(v.voiceButton()->text(), QStringLiteral("Ctrl+F1"));
}

// A desktop that gives no global key at all (no X11, no portal).
class NoGlobalHotkey : public GlobalHotkey {
public:
    QString name() const override { return QStringLiteral("portal"); }
    // The reason goes out as a signal from inside the call, before the refusal is returned, so
    // whoever called grab hears of it while still waiting for the result.
    Grab grab(const KeyCombination&, const QString&) override
    {
        emit unavailable(QStringLiteral("no desktop portal on the session bus"));
        return Grab::refused;
    }
    void ungrab() override {}
    bool canGrab(const KeyCombination&) override { return false; }
    bool isHeld() const override { return false; }
};

TEST_F(OverlayViewTest, WithoutAHotkeyOnThisDesktopThePanelSaysSoAndOffersNone)
{
    // The panel is opened while the hotkey still works, so it has to follow the change live. A
    // second panel made later covers the other way, learning of it at construction.
    OverlayView& v = open();
    EXPECT_TRUE(v.isHotkeyAvailable());
    EXPECT_TRUE(v.hotkeyNotice()->isHidden());
    HotkeyManager& hotkeys = HotkeyManager::shared();
    // The hotkey manager is one shared object for the whole process. What is installed here stays
    // until it is replaced, which is why the test ends by taking it out again.
    hotkeys.setPlatformHotkey(std::make_unique<NoGlobalHotkey>());
    // Collects what setup prints to standard output. Fetching the captured text ends the capture,
    // and the text itself is dropped, so the test's own output stays readable.
    testing::internal::CaptureStdout();
    hotkeys.setup({}, {});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(hotkeys.isAvailable());

    EXPECT_FALSE(v.isHotkeyAvailable());
    // Nothing offers the key any more...
    EXPECT_EQ(v.voiceButton()->text(), QStringLiteral("No hotkey"));
    EXPECT_EQ(v.hideButton()->help(), QStringLiteral("Hide overlay"));
    EXPECT_EQ(v.emptyState()->hint(), QStringLiteral("Click the mic and speak"));
    // ...and the list says how to record from the keyboard instead.
    EXPECT_FALSE(v.hotkeyNotice()->isHidden());
    // The notice in the list and the tooltip of the voice button are held to the same two parts:
    // why there is no key, and the command to use instead. The tooltip matters where the list is
    // out of sight.
    for (const QString& text : {v.hotkeyNotice()->text(), v.voiceButton()->toolTip()}) {
        EXPECT_TRUE(text.contains(QStringLiteral("not available on this desktop"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("kestrin --toggle-recording"))) << text.toStdString();
    }
    settle();
    EXPECT_TRUE(test::saveScreenshots(*panel(), QStringLiteral("overlay_no_hotkey")));

    // A panel made afterwards knows it from the start.
    OverlayView later(*model, *manager, Settings::instance());
    EXPECT_FALSE(later.isHotkeyAvailable());
    EXPECT_EQ(later.voiceButton()->text(), QStringLiteral("No hotkey"));

    // Taking out the platform hotkey gives the panel its usual key again, which the checks below
    // confirm, and leaves the shared manager in order for the tests that follow.
    hotkeys.teardown();
    hotkeys.setPlatformHotkey(nullptr);
    EXPECT_TRUE(v.isHotkeyAvailable());
    EXPECT_EQ(v.voiceButton()->text(), QStringLiteral("Alt+Space"));
    EXPECT_TRUE(v.hotkeyNotice()->isHidden());
}

// A key that is taken differs from a desktop without global keys: the user can do something about
// it. The button and the hint read the same in both cases, but the notice names the key and points
// to the settings instead of a command.
TEST_F(OverlayViewTest, AHotkeyAnotherProgramHoldsIsNotOfferedAndTheListSaysWhatToDo)
{
    OverlayView& v = open();
    HotkeyManager& hotkeys = HotkeyManager::shared();
    test::setUpWithEveryKeyTaken();
    ASSERT_TRUE(hotkeys.isTaken());

    EXPECT_FALSE(v.isHotkeyAvailable());
    EXPECT_EQ(v.voiceButton()->text(), QStringLiteral("No hotkey"));
    EXPECT_EQ(v.emptyState()->hint(), QStringLiteral("Click the mic and speak"));
    EXPECT_FALSE(v.hotkeyNotice()->isHidden());
    const QString notice =
        QStringLiteral("Alt+Space is taken by another program. Choose another hotkey in Settings > General.");
    EXPECT_EQ(v.hotkeyNotice()->text(), notice);
    EXPECT_EQ(v.voiceButton()->toolTip(), notice);
    settle();
    EXPECT_TRUE(test::saveScreenshots(*panel(), QStringLiteral("overlay_hotkey_taken")));

    // The shared manager is restored here as well; the notice has to disappear by itself once the
    // key is available again.
    hotkeys.teardown();
    hotkeys.setPlatformHotkey(nullptr);
    EXPECT_TRUE(v.isHotkeyAvailable());
    EXPECT_TRUE(v.hotkeyNotice()->isHidden());
}

// On the portal the desktop picks the key: the panel names the one it bound,
// says where to assign one when it bound none, and follows its changes.
TEST_F(OverlayViewTest, ThePanelNamesTheKeyTheDesktopBound)
{
    OverlayView& v = open();
    // A local object, so it is gone when the test body ends, before TearDown takes down the panel
    // that follows it.
    test::HotkeyOnFakePortal desktop(test::FakeGlobalShortcutsPortal::Desktop::plasma, QStringLiteral("Meta+Space"));
    ASSERT_TRUE(desktop.started());
    // The desktop's answer comes over the bus some time later, so the panel has to be waited for.
    // Once the key's name is there, the other texts are expected to agree without a further wait.
    ASSERT_TRUE(waitUntil([&] { return v.hotkeyText() == u"Meta+Space"; }));
    EXPECT_EQ(v.voiceButton()->text(), QStringLiteral("Meta+Space"));
    EXPECT_EQ(v.emptyState()->hint(), QStringLiteral("Hold Meta+Space and speak"));
    EXPECT_EQ(v.hideButton()->help(), QStringLiteral("Hide overlay (Meta+Space to show)"));
    EXPECT_TRUE(v.hotkeyNotice()->isHidden());

    // The user takes the key away in the desktop's settings.
    desktop.portal.changeShortcuts(std::nullopt);
    // No key from the desktop means that the hotkey is unavailable, not that it has an empty name.
    // The texts turn to "No hotkey" and the notice tells where to assign one.
    ASSERT_TRUE(waitUntil([&] { return !v.isHotkeyAvailable(); }));
    EXPECT_EQ(v.voiceButton()->text(), QStringLiteral("No hotkey"));
    EXPECT_EQ(v.emptyState()->hint(), QStringLiteral("Click the mic and speak"));
    EXPECT_EQ(v.hideButton()->help(), QStringLiteral("Hide overlay"));
    EXPECT_FALSE(v.hotkeyNotice()->isHidden());
    EXPECT_EQ(v.hotkeyNotice()->text(), HotkeyManager::unassignedNotice());
    EXPECT_EQ(v.voiceButton()->toolTip(), HotkeyManager::unassignedNotice());
    settle();
    // At the panel's default width every line of the notice shows.
    EXPECT_GE(v.hotkeyNotice()->height(), v.hotkeyNotice()->heightForWidth(v.hotkeyNotice()->width()));
    EXPECT_TRUE(test::saveScreenshots(*panel(), QStringLiteral("overlay_hotkey_unassigned")));

    // ...and assigns another.
    desktop.portal.changeShortcuts(QStringLiteral("Ctrl+Alt+K"));
    ASSERT_TRUE(waitUntil([&] { return v.isHotkeyAvailable(); }));
    EXPECT_EQ(v.voiceButton()->text(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(v.emptyState()->hint(), QStringLiteral("Hold Ctrl+Alt+K and speak"));
    EXPECT_TRUE(v.hotkeyNotice()->isHidden());
    // The desktop's words are shown as written, markup or not.
    desktop.portal.changeShortcuts(QStringLiteral("<b>Ctrl</b>+K"));
    ASSERT_TRUE(waitUntil([&] { return v.hotkeyText() == u"<b>Ctrl</b>+K"; }));
    EXPECT_EQ(v.hideButton()->help(), QStringLiteral("Hide overlay (<b>Ctrl</b>+K to show)"));
    // Qt shows a tooltip that looks like markup as rich text, so the tags would vanish and the key
    // would read wrong. The tooltip therefore carries them escaped, while help() keeps the plain
    // words.
    EXPECT_TRUE(v.hideButton()->toolTip().contains(u"&lt;b&gt;Ctrl&lt;/b&gt;")) << v.hideButton()->toolTip().toStdString();
}

// The candidates run from the longest form to the shortest, and the label takes one that fits.
// Each is a complete text, so the date is shortened without being cut.
TEST_F(OverlayViewTest, HeaderDateFitsItsWidth)
{
    OverlayView& v = open();
    const QStringList texts = HeaderDateLabel::candidates();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Friday, Jul 4"), QStringLiteral("Fri, Jul 4"), QStringLiteral("Fri")}));
    EXPECT_EQ(v.dateLabel()->shownText(), texts[0]);
    panel()->resize(OverlayWindowManager::minWidth, panel()->height());
    settle();
    // Which shorter form is chosen depends on the font's width, so the test only rules out the
    // longest one.
    EXPECT_NE(v.dateLabel()->shownText(), texts[0]);
    // Resized behind the layout's back to a width where no form fits. The shortest one is then
    // still shown instead of nothing.
    v.dateLabel()->resize(5, v.dateLabel()->height());
    EXPECT_EQ(v.dateLabel()->shownText(), texts[2]);
}

// --- Just added --------------------------------------------------------------------

TEST_F(OverlayViewTest, JustAddedCollapsesThreeHundredSecondsAfterTheLastInput)
{
    {
        // The inner block limits this reference on purpose. The second open() replaces the manager
        // and the view with it, and a reference to the first view would then dangle.
        OverlayView& v = open();
        EXPECT_EQ(v.collapseTimer()->interval(), 300'000);
        EXPECT_FALSE(v.collapseTimer()->isActive());
        model->setLastInputTime(Clock::now());
        EXPECT_TRUE(v.collapseTimer()->isActive());
        // A second command re-arms the whole delay.
        v.collapseTimer()->stop();
        // The timer was stopped by hand, so only the new input can have started it. This input
        // time lies 200 seconds ahead, yet nearly the whole 300 seconds must remain: the delay
        // runs from the change, not from the time given. The margin of one second is for a slow
        // machine.
        model->setLastInputTime(Clock::now().addSecs(200));
        EXPECT_TRUE(v.collapseTimer()->isActive());
        EXPECT_GT(v.collapseTimer()->remainingTime(), 299'000);
    }

    // The real delay is five minutes, so the rest of the test runs on a view with 150 ms; the
    // other timings keep their defaults.
    OverlayView::Timing fast;
    fast.justAddedCollapse = std::chrono::milliseconds(150);
    OverlayView& v = open(fast);
    model->setLastTranscription(QStringLiteral("dentist tuesday at nine"));
    model->setLastInputTime(Clock::now());
    EXPECT_FALSE(v.isJustAddedCollapsed());
    ASSERT_TRUE(waitUntil([&] { return v.isJustAddedCollapsed(); }));
    EXPECT_TRUE(v.justAddedSection()->transcript()->isHidden());
    EXPECT_EQ(v.justAddedSection()->header()->chevronSymbol(), QStringLiteral("chevron.right"));

    // The header opens it again, and it stays open until the next input.
    v.justAddedSection()->header()->click();
    // Opening by hand does not start the timer again, otherwise the section would close while the
    // user is reading it.
    EXPECT_FALSE(v.isJustAddedCollapsed());
    EXPECT_FALSE(v.collapseTimer()->isActive());
    // Clearing the input time counts as a change as well.
    v.justAddedSection()->header()->click();
    // The click before has closed the section once more, so this shows both effects of a changed
    // input time: the section opens and the delay starts.
    model->setLastInputTime(std::nullopt);
    EXPECT_FALSE(v.isJustAddedCollapsed());
    EXPECT_TRUE(v.collapseTimer()->isActive());
    ASSERT_TRUE(waitUntil([&] { return v.isJustAddedCollapsed(); }));

    // A command arriving in compact mode opens and schedules all the same.
    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    // The section is out of sight in compact mode, but its state is kept up all the same, so it is
    // right when the user goes back to the full view.
    model->setLastInputTime(Clock::now());
    EXPECT_FALSE(v.isJustAddedCollapsed());
    EXPECT_TRUE(v.collapseTimer()->isActive());
}

// --- Motion -------------------------------------------------------------------

TEST_F(OverlayViewTest, ChangesOfHeightTakeTheirTimeAndNoneWhileAnimationsAreOff)
{
    store(makeItem({.title = QStringLiteral("Dentist"), .date = QStringLiteral("2025-07-08"), .time = QStringLiteral("09:00")}));
    store(makeItem({.title = QStringLiteral("Review"), .date = QStringLiteral("2025-07-08"), .time = QStringLiteral("14:00")}));
    store(makeItem({.type = HLVItem::ItemType::todo, .title = QStringLiteral("Taxes"), .status = HLVItem::ItemStatus::completed}));
    store(makeItem({.title = QStringLiteral("Quarterly planning review with the whole design team and the people from sales"),
                    .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("16:00")}));
    OverlayView::Timing fast;
    fast.justAddedCollapse = std::chrono::milliseconds(100);
    OverlayView& v = open(fast);
    model->setLastTranscription(QStringLiteral("dentist tuesday at nine"));
    model->setLastInputTime(Clock::now());
    // settle takes 30 ms, well inside the 100 ms delay. Stopping the timer then keeps the section
    // open until the case that starts it again on purpose.
    settle();
    v.collapseTimer()->stop();

    // Looks the row up afresh on each call, so no case holds a pointer from before an earlier
    // change. Null means that the section has no row.
    auto firstRow = [&](QWidget* section) -> EditableRow* {
        const QList<OverlayRowEntry*> entries = entriesIn(section);
        return entries.isEmpty() ? nullptr : qobject_cast<EditableRow*>(entries.first()->content());
    };
    struct Case {
        const char* change;
        std::function<QWidget*()> run; // does it, returns the widget whose height moves
        int milliseconds; // 0: never animated
        QEasingCurve::Type curve;
    };
    // The cases run in this order and each starts where the last one ended: folding needs the
    // unfolded part, the click needs the section closed by its timer, and the row can only come
    // back after it became a form.
    const Case cases[] = {
        {"unfolding a section", [&]() -> QWidget* { v.upcomingSection()->header(Part::events)->click(); return v.upcomingSection(); },
         UpcomingSection::foldMs, QEasingCurve::InOutQuad},
        {"folding it", [&]() -> QWidget* { v.upcomingSection()->header(Part::events)->click(); return v.upcomingSection(); },
         UpcomingSection::foldMs, QEasingCurve::InOutQuad},
        {"unfolding done this week", [&]() -> QWidget* { v.doneThisWeekSection()->header()->click(); return v.doneThisWeekSection(); },
         DoneThisWeekSection::foldMs, QEasingCurve::InOutQuad},
        {"the just-added section closing by itself", [&]() -> QWidget* {
             // Waits only until the section counts as collapsed. That state changes first and the
             // height follows, so the animation can still be caught under way when this returns.
             v.collapseTimer()->start();
             waitUntil([&] { return v.isJustAddedCollapsed(); });
             return v.justAddedSection();
         },
         OverlayView::justAddedAutoCollapseMs, QEasingCurve::OutQuad},
        {"a click opening the just-added section", [&]() -> QWidget* { v.justAddedSection()->header()->click(); return v.justAddedSection(); },
         OverlayView::justAddedToggleMs, QEasingCurve::InOutQuad},
        {"a row turning into its form", [&]() -> QWidget* {
             EditableRow* row = firstRow(v.todaySection());
             row->startEditing();
             return row;
         },
         EditableRow::editorSwapMs, QEasingCurve::InOutQuad},
        {"the form turning back into its row, at once", [&]() -> QWidget* {
             EditableRow* row = firstRow(v.todaySection());
             // Going back to the row is never animated, which the 0 below states; the loop then
             // expects the same as with animations off.
             row->stopEditing();
             return row;
         },
         0, QEasingCurve::InOutQuad},
        {"a long title growing to its hover lines", [&]() -> QWidget* {
             OpenItemRow* row = firstRow(v.todaySection())->row();
             // The pointer is not really moved. The row gets the event that an arriving pointer
             // would cause, so the result does not depend on where the mouse happens to be.
             QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
             QApplication::sendEvent(row, &enter);
             return row;
         },
         OpenItemRow::titleLineChangeMs, QEasingCurve::InOutQuad},
        {"and back to one line", [&]() -> QWidget* {
             OpenItemRow* row = firstRow(v.todaySection())->row();
             // The keyboard on the row would keep it open as the pointer does.
             if (QWidget* focus = QApplication::focusWidget())
                 focus->clearFocus();
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(row, &leave);
             return row;
         },
         OpenItemRow::titleLineChangeMs, QEasingCurve::InOutQuad},
    };
    // Both passes run the same changes. The animated one comes first and has to be undone at its
    // end, so that the second pass starts from the same state.
    for (bool animated : {true, false}) {
        PaperTheme::setAnimationsEnabled(animated);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.change) + (animated ? " (animated)" : " (animations off)"));
            QWidget* widget = c.run();
            ASSERT_NE(widget, nullptr);
            // Read right after the change, before the event loop turns again, so an animation is
            // found while it is still running.
            const QVariantAnimation* change = PaperTheme::heightChange(widget);
            if (!animated || c.milliseconds == 0) {
                EXPECT_EQ(change, nullptr);
                // A change made at once must leave no limit on the height behind. QWIDGETSIZE_MAX
                // is Qt's value for "no maximum".
                EXPECT_EQ(widget->maximumHeight(), QWIDGETSIZE_MAX);
                continue;
            }
            ASSERT_NE(change, nullptr);
            EXPECT_EQ(change->duration(), c.milliseconds);
            EXPECT_EQ(change->easingCurve().type(), c.curve);
            const int from = change->startValue().toInt();
            const int to = change->endValue().toInt();
            EXPECT_NE(from, to);
            // Under way, the height lies between the two ends.
            EXPECT_LE(widget->maximumHeight(), std::max(from, to));
            EXPECT_GE(widget->maximumHeight(), std::min(from, to));
            ASSERT_TRUE(waitUntil([&] { return PaperTheme::heightChange(widget) == nullptr; }, 2000));
            // The limit has to be lifted at the end, or the widget could not grow later, for
            // example when a row is added to it.
            EXPECT_EQ(widget->maximumHeight(), QWIDGETSIZE_MAX);
            settle();
            // The height the layout gives without the limit must be the one the animation ended
            // on. A difference would show as a jump in its last moment.
            EXPECT_EQ(widget->height(), to);
        }
        // Back to the starting state for the run without animations.
        if (animated) {
            // Done this week was only unfolded, so one click folds it again. The just-added
            // section was closed and reopened in the pass, and the two clicks leave it open as
            // before. The other changes were undone by their own cases.
            v.doneThisWeekSection()->header()->click();
            v.justAddedSection()->header()->click();
            v.justAddedSection()->header()->click();
            settle();
        }
    }
}

// The veil is a widget laid over the list that fades away after the switch. The first click is
// made with animations off and must not show it; the second runs the whole fade.
TEST_F(OverlayViewTest, TheCompactSwitchFadesTheNewListInOnlyWhileAnimationsAreOn)
{
    store(makeItem({.title = QStringLiteral("Standup"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("09:30")}));
    OverlayView& v = open();
    ASSERT_NE(v.compactSwitchVeil(), nullptr);
    QTest::mouseClick(v.compactButton(), Qt::LeftButton);
    EXPECT_TRUE(v.isCompact());
    EXPECT_TRUE(v.compactSwitchVeil()->isHidden());

    PaperTheme::setAnimationsEnabled(true);
    // Measures real time, which the fixture's fixed clock cannot do. Within this test the name
    // hides the fixture's member of the same name.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(v.compactButton(), Qt::LeftButton);
    EXPECT_FALSE(v.isCompact()) << "the state changes at once";
    EXPECT_FALSE(v.compactSwitchVeil()->isHidden());
    // It covers the list below the command bar, not the header.
    EXPECT_EQ(v.compactSwitchVeil()->geometry().bottom(), v.rect().bottom());
    EXPECT_GE(v.compactSwitchVeil()->y(), v.commandBar()->geometry().bottom());
    // Clicks pass through the veil, so the list under it can be used while it is still fading.
    EXPECT_TRUE(v.compactSwitchVeil()->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(waitUntil([&] { return v.compactSwitchVeil()->isHidden(); }, 2000));
    // The fade must really take its time. The 20 ms taken off allow for timers that fire a little
    // early.
    EXPECT_GE(clock.elapsed(), OverlayView::compactSwitchMs - 20);
}

TEST_F(OverlayViewTest, JustAddedHeaderTextsAndTimeAgo)
{
    const QDateTime now = Clock::now();
    // The values sit on the edges. Up to 59 seconds is "just now", and after that the units are
    // rounded down: 3599 seconds are 59 full minutes, 7199 one full hour. There is no unit above
    // the hour, so 90000 seconds read as 25h. A time in the future, here by 5 seconds, counts as
    // just now.
    const QList<QPair<qint64, QString>> table{{59, "just now"}, {60, "1m ago"},   {3599, "59m ago"}, {3600, "1h ago"},
                                              {7199, "1h ago"}, {90000, "25h ago"}, {-5, "just now"}};
    for (const auto& [seconds, text] : table)
        EXPECT_EQ(JustAddedSection::timeAgo(now.addSecs(-seconds)), text) << seconds;

    OverlayView& v = open();
    ProcessedResult result;
    result.title = QStringLiteral("Dentist");
    model->setLastProcessedResult(result);
    model->setLastInputTime(now.addSecs(-120));
    JustAddedHeader* header = v.justAddedSection()->header();
    EXPECT_EQ(header->timeText(), QStringLiteral("2m ago"));
    // The title stands in the header only while the section is closed. Open, the section speaks
    // for itself; after the toggle the header has to say what is inside.
    EXPECT_FALSE(header->shownTitle());
    v.toggleJustAdded();
    EXPECT_EQ(header->shownTitle(), QStringLiteral("\u2014 Dentist"));
    // No transcript: no box, only the card's place.
    EXPECT_TRUE(v.justAddedSection()->transcript()->isHidden());
}

TEST_F(OverlayViewTest, CommandCardComesFromTheFactory)
{
    OverlayView& v = open();
    int made = 0;
    // The factory may answer null, which means no card. The counter goes up only when a card is
    // really made, so it counts cards and not calls.
    v.setCardFactories({.setupCard = {}, .commandCard = [&](AppViewModel& m) -> QWidget* {
                            if (!m.lastExtractionError() && !m.lastProcessedResult())
                                return nullptr;
                            ++made;
                            return new QWidget;
                        }});
    EXPECT_EQ(v.justAddedSection()->card(), nullptr);
    model->setLastInputTime(Clock::now());
    // A new input time alone makes no card, as there is neither an error nor a result yet. The
    // card comes as soon as one of them is there.
    EXPECT_EQ(v.justAddedSection()->card(), nullptr);
    model->setLastExtractionError(QStringLiteral("Couldn't understand the command"));
    ASSERT_NE(v.justAddedSection()->card(), nullptr);
    EXPECT_EQ(v.justAddedSection()->card()->parentWidget()->objectName(), QStringLiteral("commandCardSlot"));
    EXPECT_EQ(v.shownSections(), QStringList{QStringLiteral("justAdded")});
    // The card follows the same command itself: it is kept.
    model->setLastProcessedResult(ProcessedResult{});
    // The count is still 1 although the result arrived after the error: one command has one card,
    // and replacing it would lose whatever state the card had.
    EXPECT_EQ(made, 1);
    // A new command asks again; with nothing to show there is no card.
    model->setLastExtractionError(std::nullopt);
    model->setLastProcessedResult(std::nullopt);
    model->setLastInputTime(std::nullopt);
    EXPECT_EQ(v.justAddedSection()->card(), nullptr);
}

// --- Time ------------------------------------------------------------------------

TEST_F(OverlayViewTest, MinuteTickRefreshesRelativeTexts)
{
    // With the clock at 08:00 the event is 1h 30m away. Texts like this depend on the present
    // moment, so they grow old without any change to the item, and the minute tick is what renews
    // them.
    store(makeItem({.title = QStringLiteral("Standup"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("09:30")}));
    OverlayView& v = open();
    EXPECT_EQ(v.minuteTimer()->interval(), 60'000);
    EXPECT_TRUE(v.minuteTimer()->isActive());
    // Fetches the row anew on each call, as a tick may have replaced it. It needs at least one row
    // in the section: value(0) of an empty list is null and is used without a check.
    auto row = [&] { return qobject_cast<EditableRow*>(entriesIn(v.todaySection()).value(0)->content())->row(); };
    EXPECT_EQ(row()->relativeTexts(), QStringList{QStringLiteral("in 1h 30m \u00B7 9:30 AM")});

    // 31 minutes on it is 08:31, which leaves 59 minutes. The clock alone changes nothing on
    // screen; tickMinute is called directly, so the test need not wait a real minute.
    Clock::advance(31 * 60 * 1000);
    EXPECT_EQ(row()->relativeTexts(), QStringList{QStringLiteral("in 1h 30m \u00B7 9:30 AM")}); // until the tick
    v.tickMinute();
    EXPECT_EQ(row()->relativeTexts(), QStringList{QStringLiteral("in 59m \u00B7 9:30 AM")});

    // Evening: the heading's sun becomes a moon.
    Clock::advance(std::chrono::milliseconds(std::chrono::hours(10)).count());
    v.tickMinute();
    EXPECT_EQ(v.todaySection()->header()->icon(), QStringLiteral("moon.stars"));
    EXPECT_EQ(TodaySection::iconForHour(17), QStringLiteral("sun.max"));
    EXPECT_EQ(TodaySection::iconForHour(5), QStringLiteral("moon.stars"));
    EXPECT_EQ(TodaySection::iconForHour(6), QStringLiteral("sun.max"));

    // Hidden, the panel does not tick.
    panel()->hide();
    EXPECT_FALSE(v.minuteTimer()->isActive());
}

// An end earlier than its start belongs to the next day. If the end were read on the event's own
// day, the night shift would count as over 22 hours before it begins.
TEST_F(OverlayViewTest, AnOvernightEventIsNotOverAtOneInTheMorning)
{
    clock.reset();
    // At 01:30 both end times read 01:00, half an hour ago. Only the start tells the two events
    // apart: 00:30 is past, so that call has ended, while 23:00 is still to come and its 01:00
    // lies on 5 July.
    clock = std::make_unique<FixedClock>(QStringLiteral("2025-07-04T01:30:00"));
    store(makeItem({.title = QStringLiteral("Night shift"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("23:00"),
                    .endTime = QStringLiteral("01:00")}));
    store(makeItem({.title = QStringLiteral("Early call"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("00:30"),
                    .endTime = QStringLiteral("01:00")}));
    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    OverlayView& v = open();
    QStringList next;
    for (CompactItemRow* r : v.compactRows())
        next << r->item().title;
    // The compact list leaves out what is over, so a wrong end would make the night shift vanish
    // from it.
    EXPECT_EQ(next, QStringList{QStringLiteral("Night shift")});

    Settings::instance().setValue(QStringLiteral("compactOverlay"), false);
    for (OverlayRowEntry* e : entriesIn(v.todaySection())) {
        OpenItemRow* row = qobject_cast<EditableRow*>(e->content())->row();
        const bool over = row->item().title == QStringLiteral("Early call");
        // The full list keeps events that are over but draws them fainter, so the same decision is
        // checked here through the row's opacity.
        EXPECT_EQ(row->rowOpacity() < 1.0, over) << row->item().title.toStdString();
    }
}

// --- Updates row by row -------------------------------------------------------------

TEST_F(OverlayViewTest, AddingOrCompletingAnItemRebuildsOnlyThatRow)
{
    for (int i = 0; i < 8; ++i)
        store(makeItem({.type = HLVItem::ItemType::todo, .title = QStringLiteral("Todo %1").arg(i), .date = QStringLiteral("2025-07-04")}));
    OverlayView& v = open();
    // A reference to the section's live list, so its size and its count of built rows move on with
    // each update and need not be fetched again.
    const SectionRowList& rows = v.todaySection()->rows();
    ASSERT_EQ(rows.size(), 8);
    // Rows built so far. Later checks compare with this number, since building the first eight is
    // expected and only additional work matters.
    const int built = rows.rowsBuilt();
    const QList<OverlayRowEntry*> before = entriesIn(v.todaySection());

    const QString first = model->todayItems().value(0).id;
    model->completeItem(first);
    ASSERT_TRUE(waitUntil([&] { return rows.size() == 7; }));
    // Seven rows could also be the result of building the list anew. The unchanged count and the
    // same entry widgets as before show that the others were left alone, which keeps an open form
    // or the focus in them alive.
    EXPECT_EQ(rows.rowsBuilt(), built);
    const QList<OverlayRowEntry*> after = entriesIn(v.todaySection());
    for (OverlayRowEntry* e : after)
        EXPECT_TRUE(before.contains(e));
    // The first row was the one completed, so the next one moves up. It has to lose its rule
    // without being rebuilt.
    EXPECT_FALSE(after.value(0)->hasRule());
    EXPECT_EQ(v.doneThisWeekSection()->header()->count(), 1);

    model->addItemManually(QStringLiteral("todo"), QStringLiteral("New one"), QStringLiteral("2025-07-04"), std::nullopt,
                           std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return rows.size() == 8; }));
    // One new item costs one new row, whatever the length of the list.
    EXPECT_EQ(rows.rowsBuilt(), built + 1);
}

TEST_F(OverlayViewTest, ManualAddFormOpensFromThePlusAndAddsThroughTheModel)
{
    // The plus both opens and closes the form, and its icon and colour show which of the two comes
    // next. The form is then filled and submitted through its own methods, as the keyboard and
    // mouse paths have tests of their own.
    OverlayView& v = open();
    BarIconButton* plus = v.commandBar()->plusButton();
    EXPECT_EQ(plus->icon(), QStringLiteral("plus.circle"));
    EXPECT_EQ(plus->toolTip(), QStringLiteral("Add item manually"));
    QTest::mouseClick(plus, Qt::LeftButton);
    ASSERT_TRUE(v.isManualAddOpen());
    EXPECT_EQ(plus->icon(), QStringLiteral("xmark.circle.fill"));
    EXPECT_EQ(plus->color(), PaperTheme::cancelAccent(PaperTheme::colorScheme(&v)));
    QTest::mouseClick(plus, Qt::LeftButton);
    EXPECT_FALSE(v.isManualAddOpen());
    EXPECT_EQ(plus->icon(), QStringLiteral("plus.circle"));

    QTest::mouseClick(plus, Qt::LeftButton);
    ManualAddForm* form = v.manualAddForm();
    ASSERT_TRUE(form);
    form->setItemType(QStringLiteral("todo"));
    form->titleField()->setText(QStringLiteral("Pick up parcel"));
    form->add();
    // Closed at once, before the item is stored.
    EXPECT_FALSE(v.isManualAddOpen());
    ASSERT_TRUE(waitUntil([&] { return !model->todayItems().isEmpty(); }));
    EXPECT_EQ(model->todayItems().value(0).title, QStringLiteral("Pick up parcel"));
}

TEST_F(OverlayViewTest, InCompactModeTheManualAddFormGetsRoomOfItsOwn)
{
    store(makeItem({.title = QStringLiteral("Standup"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("11:30")}));
    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    OverlayView& v = open();
    ASSERT_EQ(panel()->height(), OverlayWindowManager::compactHeight);
    // Remembered to see that the panel grows and shrinks at its lower edge only. If the top moved,
    // the plus would slip away from under the pointer.
    const int top = panel()->geometry().top();
    QTest::mouseClick(v.commandBar()->plusButton(), Qt::LeftButton);
    ManualAddForm* form = v.manualAddForm();
    ASSERT_TRUE(form);
    settle();

    // The panel grows (from its top edge) until the whole form fits, Add
    // included; the next items keep their place under it.
    EXPECT_GT(panel()->height(), OverlayWindowManager::compactHeight);
    EXPECT_EQ(panel()->geometry().top(), top);
    // The form's place is turned into the panel's coordinates first; its own geometry is relative
    // to its parent and could not be compared with the panel.
    const QRect formRect(form->mapTo(panel(), QPoint(0, 0)), form->size());
    EXPECT_TRUE(panel()->rect().contains(formRect)) << formRect.y() << "+" << formRect.height();
    EXPECT_GE(form->height(), form->minimumSizeHint().height());
    FormButton* add = form->addButton();
    // FormButton has a constant named height which hides QWidget's function of that name, so the
    // function needs its full name here.
    EXPECT_GE(add->QWidget::height(), FormButton::height);
    EXPECT_TRUE(panel()->rect().contains(QRect(add->mapTo(panel(), QPoint(0, 0)), add->size())));
    ASSERT_EQ(v.compactRows().size(), 1);
    EXPECT_GT(v.compactRows()[0]->height(), 0);
    EXPECT_TRUE(test::saveScreenshots(*panel(), QStringLiteral("overlay_compact_manual_add")));

    form->setItemType(QStringLiteral("todo"));
    form->titleField()->setText(QStringLiteral("Water the plants"));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_FALSE(v.isManualAddOpen());
    ASSERT_TRUE(waitUntil([&] { return model->todayItems().size() == 2; }));
    // Closed, the panel is compact again; the grown height was never saved.
    EXPECT_EQ(panel()->height(), OverlayWindowManager::compactHeight);
    EXPECT_EQ(panel()->geometry().top(), top);
    // (A size the user chose is saved once it has stood for a while.)
    EXPECT_FALSE(waitUntil([] { return Settings::instance().contains(QStringLiteral("overlayWidth")); },
                           OverlayPanelWindow::resizeSettleMs + 200));
    EXPECT_FALSE(Settings::instance().contains(QStringLiteral("overlayHeight")));

    // Opened in compact mode and then expanded, the form stays and the full
    // panel takes its stored height.
    QTest::mouseClick(v.commandBar()->plusButton(), Qt::LeftButton);
    EXPECT_GT(panel()->height(), OverlayWindowManager::compactHeight);
    QTest::mouseClick(v.compactButton(), Qt::LeftButton);
    // Nothing was saved along the way, so the stored height is still the default one. If the grown
    // height had been stored, the expanded panel would open with it.
    EXPECT_EQ(panel()->height(), OverlayWindowManager::defaultHeight);
    EXPECT_TRUE(v.isManualAddOpen());
}

// Whether `part` lies whole inside the panel.
::testing::AssertionResult wholeInside(QWidget* panel, QWidget* part)
{
    // Checked first, because null has no geometry and a hidden part's size means nothing. isHidden
    // only tells whether the part itself was hidden, not whether a parent is.
    if (!part || part->isHidden())
        return ::testing::AssertionFailure() << "not shown";
    // mapTo needs the panel to be an ancestor of the part, so this works only for widgets inside
    // that panel.
    const QRect rect(part->mapTo(panel, QPoint(0, 0)), part->size());
    if (!panel->rect().contains(rect))
        return ::testing::AssertionFailure() << rect.y() << "+" << rect.height() << " outside " << panel->height();
    // Lying inside is not enough, as a layout short of room can squeeze a widget. A part whose
    // text wraps is measured by the height it needs at its present width, any other by its size
    // hint.
    const int needed = part->hasHeightForWidth() ? part->heightForWidth(part->width()) : part->sizeHint().height();
    if (part->height() < needed)
        return ::testing::AssertionFailure() << "crushed: " << part->height() << " of " << needed;
    return ::testing::AssertionSuccess();
}

TEST_F(OverlayViewTest, CompactModeShowsTheSetupCardTheFirstItemAndTheFormWhole)
{
    // A user without the language model, with a reminder due this morning.
    setLLMOnDisk(false);
    // At 08:00 the reminder is half an hour away and comes before the 09:30 event, so it must be
    // the first compact row and is the one that has to stay visible.
    store(makeItem({.type = HLVItem::ItemType::reminder, .title = QStringLiteral("Take the pills"),
                    .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("08:30")}));
    store(makeItem({.title = QStringLiteral("Standup"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("09:30")}));
    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    OverlayView& v = open();
    settle();
    ASSERT_FALSE(model->modelsReady());
    const int top = panel()->geometry().top();
    QWidget* card = v.setupCardSlot();
    ASSERT_FALSE(v.compactRows().isEmpty());

    // Each pass ends with the form closed, so the second scheme starts from the same panel as the
    // first and repeats the whole sequence.
    for (const char* mode : {"light", "dark"}) {
        SCOPED_TRACE(mode);
        Settings::instance().setValue(QStringLiteral("appearanceMode"), QString::fromLatin1(mode));
        settle();
        EXPECT_GT(panel()->height(), OverlayWindowManager::compactHeight);
        // With the setup card showing, the fixed compact height is too little, so the panel takes
        // the height its content asks for. Both checks are needed: the first shows that it grew,
        // the second that it grew by the right amount.
        EXPECT_EQ(panel()->height(), v.compactContentHeight());
        EXPECT_TRUE(wholeInside(panel(), card));
        EXPECT_TRUE(wholeInside(panel(), v.compactRows().first())) << "the due reminder";
        EXPECT_EQ(v.compactRows().first()->item().title, QStringLiteral("Take the pills"));
        EXPECT_TRUE(test::saveScreenshots(*panel(), QStringLiteral("overlay_compact_setup_%1").arg(QLatin1String(mode))));

        QTest::mouseClick(v.commandBar()->plusButton(), Qt::LeftButton);
        ASSERT_TRUE(v.isManualAddOpen());
        settle();
        EXPECT_TRUE(wholeInside(panel(), v.manualAddForm()));
        EXPECT_TRUE(wholeInside(panel(), v.manualAddForm()->addButton()));
        // Opening the form must not be paid for by the others: the card and the first row are
        // checked again, since a layout short of room would take it from them.
        EXPECT_TRUE(wholeInside(panel(), card));
        EXPECT_TRUE(wholeInside(panel(), v.compactRows().first()));
        EXPECT_EQ(panel()->geometry().top(), top) << "it grows from its top edge";
        // Its time and end rows on, the form takes more room, and gets it.
        const int closedRows = panel()->height();
        QTest::mouseClick(v.manualAddForm()->schedule()->timeSwitch(), Qt::LeftButton);
        QTest::mouseClick(v.manualAddForm()->schedule()->endSwitch(), Qt::LeftButton);
        settle();
        EXPECT_GT(panel()->height(), closedRows);
        EXPECT_TRUE(wholeInside(panel(), v.manualAddForm()));
        EXPECT_TRUE(wholeInside(panel(), v.manualAddForm()->schedule()));
        EXPECT_TRUE(wholeInside(panel(), card));
        EXPECT_TRUE(wholeInside(panel(), v.compactRows().first()));
        EXPECT_TRUE(test::saveScreenshots(*panel(), QStringLiteral("overlay_compact_setup_form_%1").arg(QLatin1String(mode))));
        QTest::mouseClick(v.commandBar()->plusButton(), Qt::LeftButton);
        settle();
        // After closing, the panel returns to what the card and the rows need, which is still more
        // than the compact height as the card is there.
        EXPECT_EQ(panel()->height(), v.compactContentHeight());
    }
    Settings::instance().setValue(QStringLiteral("appearanceMode"), QStringLiteral("system"));

    // Without the card the panel keeps its compact height; with the card
    // back it grows again.
    const int withCard = panel()->height();
    // The file has to be on the disk before the state is changed, so that the model finds both in
    // agreement when it works out whether everything is ready.
    setLLMOnDisk(true);
    model->modelManager().setLlmState(ModelLifecycleState::downloaded());
    ASSERT_TRUE(waitUntil([&] { return model->modelsReady(); }));
    settle();
    EXPECT_TRUE(card->isHidden());
    EXPECT_EQ(panel()->height(), OverlayWindowManager::compactHeight);
    EXPECT_LT(panel()->height(), withCard);
    EXPECT_TRUE(wholeInside(panel(), v.compactRows().first()));
}

// When a focused widget is hidden, Qt may pass the focus on to another one, and the header's
// buttons would then light up without the user having gone there. Each way of closing the form
// takes its own path, so all four are tried.
TEST_F(OverlayViewTest, AClosedFormLeavesNoFocusHighlightInTheHeader)
{
    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    OverlayView& v = open();
    activate();
    for (const char* closing : {"add", "cancel", "escape", "plus"}) {
        SCOPED_TRACE(closing);
        QTest::mouseClick(v.commandBar()->plusButton(), Qt::LeftButton);
        ManualAddForm* form = v.manualAddForm();
        ASSERT_TRUE(form);
        settle();
        // The click and the typing put the focus inside the form first. Without that, closing it
        // would have no focus to hand on and the test would pass for nothing.
        QTest::mouseClick(form->titleField(), Qt::LeftButton);
        QTest::keyClicks(form->titleField(), QStringLiteral("Water the plants"));
        if (QLatin1String(closing) == QLatin1String("add"))
            QTest::mouseClick(form->addButton(), Qt::LeftButton);
        else if (QLatin1String(closing) == QLatin1String("cancel"))
            QTest::mouseClick(form->cancelButton(), Qt::LeftButton);
        else if (QLatin1String(closing) == QLatin1String("escape"))
            QTest::keyClick(form->titleField(), Qt::Key_Escape);
        else
            QTest::mouseClick(v.commandBar()->plusButton(), Qt::LeftButton);
        ASSERT_FALSE(v.isManualAddOpen());
        settle();
        for (HeaderButton* button : {v.compactButton(), v.pinButton(), v.hideButton()}) {
            EXPECT_FALSE(button->hasFocus()) << button->help().toStdString();
            // Hover is checked as well as focus: the panel changes its size as the form closes,
            // and a button must not be left looking as if the pointer were on it.
            EXPECT_FALSE(button->isHovering()) << button->help().toStdString();
        }
    }
}

TEST_F(OverlayViewTest, WhileAStatusShowsTheDateGivesWay)
{
    clock.reset();
    // A Wednesday in September gives a long date, "Wednesday, Sep 24", so it competes harder for
    // the room than the fixture's usual "Friday, Jul 4".
    clock = std::make_unique<FixedClock>(QStringLiteral("2025-09-24T08:00:00")); // a Wednesday
    setLLMOnDisk(false);
    OverlayView& v = open();
    // Read after the clock was changed, as the candidates are made for the current day.
    const QStringList dates = HeaderDateLabel::candidates();
    const QString full = QStringLiteral("Error: Language model not available");
    // The width in between catches a layout that works at both ends only. Just the default width
    // promises the whole status; at the other two it may be cut.
    for (const int width : {OverlayWindowManager::defaultWidth, 300, OverlayWindowManager::minWidth}) {
        SCOPED_TRACE(width);
        panel()->resize(width, 480);
        settle();
        QCoro::waitFor(model->processTextInput(QStringLiteral("call the bank")));
        ASSERT_EQ(v.voiceButton()->text(), full);
        settle();
        // At the default width the status reads whole; the date takes one
        // of its whole forms beside it, or steps aside.
        if (width == OverlayWindowManager::defaultWidth) {
            EXPECT_FALSE(v.voiceButton()->isTextCut());
            EXPECT_EQ(v.voiceButton()->shownText(), full);
        }
        const QString date = v.dateLabel()->shownText();
        // An empty text means that the date stepped aside. Anything else must be one of its
        // complete forms, so a date with its end cut off fails here.
        EXPECT_TRUE(date.isEmpty() || dates.contains(date)) << date.toStdString();
        // Side by side, inside the header.
        if (!date.isEmpty()) {
            EXPECT_LE(QFontMetricsF(PaperTheme::dateHeader()).horizontalAdvance(date), v.dateLabel()->width());
            EXPECT_LE(v.dateLabel()->geometry().right(), v.voiceButton()->geometry().left());
        }
        EXPECT_LE(v.voiceButton()->geometry().right(), v.voiceButton()->parentWidget()->width());
        // Cut short, its whole text is a pointer's rest away.
        if (v.voiceButton()->isTextCut()) {
            // The tooltip appears only when it has something to add. It begins with the full
            // status, since more text may follow it, and it is empty while the capsule already
            // shows everything.
            EXPECT_TRUE(v.voiceButton()->shownToolTip().startsWith(full));
        } else {
            EXPECT_EQ(v.voiceButton()->shownToolTip(), QString());
        }
        EXPECT_TRUE(test::saveScreenshots(*panel(), QStringLiteral("overlay_status_date_%1").arg(width)));
        // The error leaves by itself after a while. The next width has to begin at rest, or it
        // would measure the status of this one.
        ASSERT_TRUE(waitForState(PipelineState::Case::idle));
        settle();
        // Back at rest, the date comes back.
        EXPECT_FALSE(v.dateLabel()->shownText().isEmpty());
    }
}

// --- Pictures ----------------------------------------------------------------------

TEST_F(OverlayViewTest, PicturesOfARealisticDay)
{
    using T = HLVItem::ItemType;
    clock.reset();
    clock = std::make_unique<FixedClock>(QStringLiteral("2025-07-04T10:40:00"));
    store(makeItem({.type = T::todo, .title = QStringLiteral("Send the quarterly report"), .date = QStringLiteral("2025-07-02")}));
    store(makeItem({.type = T::todo, .title = QStringLiteral("Buy milk"), .date = QStringLiteral("2025-07-04")}));
    store(makeItem({.type = T::todo, .title = QStringLiteral("Book flights to Lisbon")}));
    store(makeItem({.title = QStringLiteral("Standup"), .date = QStringLiteral("2025-07-03"), .time = QStringLiteral("09:15"),
                    .endTime = QStringLiteral("09:30"), .recurrence = HLVItem::Recurrence::weekdays}));
    store(makeItem({.title = QStringLiteral("Lunch with Sam"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("12:00"),
                    .endTime = QStringLiteral("13:00"), .attendee = QStringLiteral("Sam")}));
    store(makeItem({.title = QStringLiteral("Fireworks by the river"), .date = QStringLiteral("2025-07-04"),
                    .time = QStringLiteral("21:30"), .endTime = QStringLiteral("00:30")}));
    store(makeItem({.type = T::reminder, .title = QStringLiteral("Call mom"), .date = QStringLiteral("2025-07-04"),
                    .time = QStringLiteral("17:00")}));
    store(makeItem({.title = QStringLiteral("Dentist"), .date = QStringLiteral("2025-07-08"), .time = QStringLiteral("09:00")}));
    store(makeItem({.title = QStringLiteral("Team offsite"), .date = QStringLiteral("2025-07-15"), .time = QStringLiteral("10:00")}));
    store(makeItem({.title = QStringLiteral("Anniversary dinner"), .date = QStringLiteral("2025-08-20"), .time = QStringLiteral("19:30")}));
    store(makeItem({.type = T::todo, .title = QStringLiteral("Renew passport"), .date = QStringLiteral("2025-07-10")}));
    store(makeItem({.type = T::reminder, .title = QStringLiteral("Pay rent"), .date = QStringLiteral("2025-07-31"),
                    .time = QStringLiteral("09:00")}));
    store(makeItem({.type = T::todo, .title = QStringLiteral("File expenses"), .status = HLVItem::ItemStatus::completed}));
    OverlayView& v = open();
    // Seven of the stored items are undated or dated no later than 4 July. Waiting for at least
    // six keeps the pictures from being taken of a half-filled list.
    ASSERT_TRUE(waitUntil([&] { return model->todayItems().size() >= 6; }));
    model->setLastTranscription(QStringLiteral("lunch with Sam today at noon"));
    // 240 seconds ago reads as "4m ago" in the section's header. The collapse delay starts with
    // this call, so the section stays open while the pictures are taken.
    model->setLastInputTime(Clock::now().addSecs(-240));
    // Both parts start folded and make their rows only when opened, so without this the pictures
    // would show bare headers.
    v.upcomingSection()->setExpanded(Part::events, true);
    v.doneThisWeekSection()->setExpanded(true);
    panel()->resize(OverlayWindowManager::defaultWidth, 720);

    for (const char* mode : {"light", "dark"}) {
        Settings::instance().setValue(QStringLiteral("appearanceMode"), QString::fromLatin1(mode));
        settle();
        // The first pass ends in compact mode, so the second has to leave it and set the size
        // again. Otherwise the dark picture would have a different height from the light one.
        Settings::instance().setValue(QStringLiteral("compactOverlay"), false);
        panel()->resize(OverlayWindowManager::defaultWidth, 720);
        settle();
        EXPECT_TRUE(test::saveScreenshots(v, QStringLiteral("overlay_full_%1").arg(QLatin1String(mode))));
        Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
        settle();
        EXPECT_TRUE(test::saveScreenshots(v, QStringLiteral("overlay_compact_%1").arg(QLatin1String(mode))));
    }
    // The settings object is shared, so the mode and the scheme are put back once the pictures are
    // taken.
    Settings::instance().setValue(QStringLiteral("compactOverlay"), false);
    Settings::instance().setValue(QStringLiteral("appearanceMode"), QStringLiteral("system"));
}

TEST_F(OverlayViewTest, TheNarrowestPanelFitsItsFormsAndHeaders)
{
    using T = HLVItem::ItemType;
    store(makeItem({.type = T::reminder, .title = QStringLiteral("Renew the car insurance before the discount ends"),
                    .date = QStringLiteral("2025-07-09"), .time = QStringLiteral("09:00")}));
    store(makeItem({.title = QStringLiteral("Dentist"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("15:00"),
                    .endTime = QStringLiteral("16:00")}));
    OverlayView& v = open();
    // The reminder's header exists only once the item is listed, and setExpanded below is meant
    // for a part that is there.
    ASSERT_TRUE(waitUntil([&] { return v.upcomingSection()->header(Part::reminders) != nullptr; }));
    v.upcomingSection()->setExpanded(Part::reminders, true);
    v.toggleManualAdd();
    ASSERT_TRUE(v.isManualAddOpen());
    ManualAddForm* form = v.manualAddForm();
    // Both switches are turned on to get the form with its time and end rows, the fullest one to
    // fit into the narrowest panel.
    form->schedule()->timeSwitch()->click();
    form->schedule()->endSwitch()->click();
    panel()->resize(OverlayWindowManager::minWidth, 720);
    settle();
    // The form's minimum width counts in the layout, so a form that needs more than minWidth would
    // keep the panel wider and show up here first.
    EXPECT_EQ(panel()->width(), OverlayWindowManager::minWidth);
    // The panel can be made no narrower than what the form needs.
    EXPECT_GE(form->width(), form->minimumSizeHint().width());
    EXPECT_GE(form->chips()[2]->width(), form->chips()[2]->sizeHint().width()) << "no chip is squeezed";
    // The form and the headers end inside the panel's list, the count shown.
    const QRect inPanel(form->mapTo(&v, QPoint(0, 0)), form->size());
    // QRect::right() is the last column inside the rectangle, left + width - 1, so width() - 1 is
    // the furthest it may reach.
    EXPECT_LE(inPanel.right(), v.width() - 1) << "the add form is " << form->width() << " wide";
    // Looks at each visible widget at any depth, since a control can stick out of the form
    // although the form itself fits. Widgets that are windows of their own, such as popups, are
    // not bound by the form's edges and are skipped.
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (w->isVisibleTo(form) && !w->isWindow()) {
            const QRect r(w->mapTo(form, QPoint(0, 0)), w->size());
            EXPECT_TRUE(form->rect().contains(r)) << w->metaObject()->className() << " " << w->accessibleName().toStdString();
        }
    }
    CollapsibleSectionHeader* reminders = v.upcomingSection()->header(Part::reminders);
    EXPECT_LE(QRect(reminders->mapTo(&v, QPoint(0, 0)), reminders->size()).right(), v.width() - 1);
    // The title may be shortened but has to say so: it is either complete or ends in an ellipsis.
    // Text clipped at the edge without a sign would fail.
    EXPECT_TRUE(reminders->shownTitle().endsWith(QChar(0x2026)) || reminders->shownTitle() == reminders->displayedTitle());
    picturesInBothSchemes(v, QStringLiteral("overlay_narrow"));
}

TEST(TranscriptBoxLines, AWordLongerThanTheLineBreaksInside)
{
    // Words still break between them; only a word longer than the line
    // (a pasted link) breaks inside, so no text runs past the box.
    TranscriptBox box;
    // A single word of nearly a hundred characters without a space, too long for one line at any
    // width used here, so breaking between words cannot help.
    const QString link = QStringLiteral("https://example.org/shared/calendars/") + QString(60, QLatin1Char('x'));
    const int width = 220;
    const int lineHeight = int(std::ceil(QFontMetricsF(PaperTheme::transcription()).height()));
    box.setText(QStringLiteral("lunch with Sam"));
    // The height of one line with everything the box adds around it. Taking it off later leaves
    // only what the extra lines need.
    const int oneLine = box.heightForWidth(width);
    box.setText(QStringLiteral("see ") + link);
    const int withLink = box.heightForWidth(width);
    const qreal linkWidth = QFontMetricsF(PaperTheme::transcription()).horizontalAdvance(link);
    // The padding is taken from both sides, so the link has 220 minus twice the padding per line.
    // Rounding up counts its last, partly filled line.
    const int linesNeeded = int(std::ceil(linkWidth / (width - 2 * TranscriptBox::padding)));
    // The reckoning is that "see " keeps the first line and the link adds its own lines under it,
    // so the growth should be linesNeeded lines. Half a line is allowed for rounding, as
    // lineHeight was rounded up, but a whole missing line fails.
    EXPECT_GE(withLink - oneLine, linesNeeded * lineHeight - lineHeight / 2) << "the link's rest is on further lines";
    // The box was never in a layout, so it gets the height it asked for by hand before its picture
    // is taken.
    box.resize(width, withLink);
    EXPECT_TRUE(test::saveScreenshots(box, QStringLiteral("transcript_long_link")));
}

TEST_F(OverlayViewTest, PictureOfTheEmptyPanel)
{
    OverlayView& v = open();
    settle();
    // Nothing is stored and no command was given, so only the empty state may show. This is
    // checked first to be sure the pictures are of the right thing.
    EXPECT_EQ(v.shownSections(), QStringList{QStringLiteral("empty")});
    picturesInBothSchemes(v, QStringLiteral("overlay_empty"));
}

TEST_F(OverlayViewTest, TheGearAsksTheShellForSettings)
{
    OverlayView& v = open();
    ASSERT_NE(v.settingsGear(), nullptr);
    // The view does not open the settings itself. Its signal is passed on by the panel manager, so
    // there is one spy at each step; a count of exactly 1 shows that the request arrives and is
    // not doubled on the way.
    QSignalSpy fromView(&v, &OverlayView::settingsRequested);
    QSignalSpy fromPanel(manager.get(), &OverlayWindowManager::settingsRequested);
    QTest::mouseClick(v.settingsGear(), Qt::LeftButton);
    EXPECT_EQ(fromView.count(), 1);
    EXPECT_EQ(fromPanel.count(), 1);
}

} // namespace
