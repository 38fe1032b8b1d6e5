// The cards under the current command, over the real application model and
// the scripted language model: what the command card shows for one and for
// several entries, which entries may be edited, its buttons' dimming and
// hiding, editing through the model, discarding, the error card's Dismiss,
// the raw-answer card, and pictures of all of them in both schemes.
#include "AppModelFixture.h"

#include "app/shell/OverlayPanelWindow.h"
#include "app/shell/OverlayWindowManager.h"
#include "app/views/cards/CardLabel.h"
#include "app/views/cards/CardSymbol.h"
#include "app/views/cards/CommandCardSlot.h"
#include "app/views/cards/DetailChip.h"
#include "app/views/cards/ExtractionErrorCard.h"
#include "app/views/cards/IntentCard.h"
#include "app/views/cards/IntentCardRaw.h"
#include "app/views/cards/IntentEditForm.h"
#include "app/views/cards/IntentItemBox.h"
#include "app/views/cards/SetupGuideCard.h"
#include "app/views/forms/FormButton.h"
#include "app/views/forms/FormSwitch.h"
#include "app/views/forms/FormTextField.h"
#include "app/views/forms/MomentPicker.h"
#include "app/views/forms/RecurrencePicker.h"
#include "app/views/forms/ScheduleFields.h"
#include "app/views/panel/JustAddedSection.h"
#include "app/views/panel/OverlayView.h"
#include "app/views/paper/CapsuleButton.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/RowActionButton.h"
#include "support/Screenshots.h"

#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Dentist (stored), a cancel that finds nothing (stores nothing), flowers
// (stored).
const QString kThree = QStringLiteral(
    R"({"items":[{"type":"event","title":"Dentist","date_raw":"tomorrow","time_raw":"2pm"},)"
    R"({"type":"cancel","title":"yoga","target":"yoga"},)"
    R"({"type":"todo","title":"Buy flowers"}]})");
// A bare object instead of an "items" list, so the card gets a single entry. It also gives an end
// time, for the third chip.
const QString kDentist = QStringLiteral(
    R"({"type":"event","title":"Dentist","date_raw":"tomorrow","time_raw":"2pm","end_time_raw":"3:30pm"})");

// The overlay's paper behind the cards.
class Paper : public QWidget {
public:
    // The scheme is pinned on the paper itself and paintEvent reads it back from there, so a
    // picture in one scheme doesn't depend on the desktop's setting.
    explicit Paper(ColorScheme scheme)
    {
        PaperTheme::pinColorScheme(this, scheme);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(10);
    }
    // The cast holds because the constructor installs a QVBoxLayout. Adding a widget also makes it
    // a child of the paper, which then deletes it.
    void add(QWidget* w) { static_cast<QVBoxLayout*>(layout())->addWidget(w); }
    // Call it once, after the cards are added: it appends a stretch, so a widget added later would
    // land below the empty space. The width is set first because wrapped text needs it to know its
    // height; only then can the paper take the height its content asks for.
    void settle(int width = 340)
    {
        static_cast<QVBoxLayout*>(layout())->addStretch(1);
        resize(width, 100);
        layout()->activate();
        resize(width, layout()->totalHeightForWidth(width));
        layout()->activate();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), PaperTheme::background(PaperTheme::colorScheme(this)));
    }
};

// Joins each chip's icon name and text, as in "clock 2 PM", so one list comparison checks the
// icons, the texts and their order.
QStringList chipTexts(const IntentItemBox* box)
{
    QStringList out;
    for (DetailChip* chip : box->chips())
        out << chip->icon() + QLatin1Char(' ') + chip->text();
    return out;
}

class IntentCardsTest : public AppModelTest {
protected:
    // The switch is static and outlives the test, which is why TearDown turns it on again. With it
    // off, tests can check a state right after a change instead of waiting for a fade.
    void SetUp() override
    {
        AppModelTest::SetUp();
        PaperTheme::setAnimationsEnabled(false);
    }
    // The paper goes first, and the cards with it: a slot is built on *model, so it must not
    // outlive what the base fixture takes down. The slot pointer dangles from here on.
    void TearDown() override
    {
        paper.reset();
        PaperTheme::setAnimationsEnabled(true);
        AppModelTest::TearDown();
    }

    // The model after one typed command, and a slot showing its card.
    CommandCardSlot& command(const QString& json, const QString& text)
    {
        makeModel();
        loadLLM();
        // The answer has to be queued before the text is typed, since typing is what makes the
        // model ask for it. The slot comes last and so starts from a finished command.
        reply(json);
        type(text);
        return showSlot();
    }
    // The paper owns the slot. A second call replaces the paper, which deletes the earlier slot,
    // so references from a former call end there.
    CommandCardSlot& showSlot(ColorScheme scheme = ColorScheme::Light)
    {
        paper = std::make_unique<Paper>(scheme);
        slot = new CommandCardSlot(*model, paper.get());
        paper->add(slot);
        paper->settle();
        paper->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(paper.get()));
        return *slot;
    }
    // Asks whether the widget or a parent below the window is hidden, whether or not the window
    // itself is on screen. A null pointer counts as not shown, so a missing pencil and a hidden
    // one give the same answer.
    static bool shown(const QWidget* w) { return w && w->isVisibleTo(w->window()); }
    // The condition never holds, so the wait runs to its limit and pending events get handled
    // meanwhile.
    static void settle() { waitUntil([] { return false; }, 30); }

    // Declared in the fixture so that the window and its cards live until TearDown, not just until
    // the helper returns.
    std::unique_ptr<Paper> paper;
    CommandCardSlot* slot = nullptr;
};

} // namespace

TEST(IntentCardText, DatesTimesAndTypesReadAsTheCardShowsThem)
{
    // Text that reads as hour and minute is turned to the 12-hour form, a zero minute is dropped
    // and a short one padded: "9:5" gives 9:05 AM. The range isn't checked, so 25 less 12 gives
    // "13 PM". An hour too large for an integer, an inner space, a seconds part or plain words
    // leave the text as it came.
    const struct {
        QString in, out;
    } times[] = {{"14:00", "2 PM"}, {"14:05", "2:05 PM"}, {"9:5", "9:05 AM"}, {"00:30", "12:30 AM"}, {"12:00", "12 PM"},
                 {"25:00", "13 PM"}, {"10:75", "10:75 AM"}, {"7pm", "7pm"}, {"09:30:00", "09:30:00"}, {"+9:00", "9 AM"},
                 {"9 :00", "9 :00"}, {"99999999999999999999:00", "99999999999999999999:00"}};
    for (const auto& c : times)
        EXPECT_EQ(IntentCard::displayTime(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(IntentCard::displayDate("2025-03-04"), "Tue Mar 4");
    EXPECT_EQ(IntentCard::displayDate("next Friday"), "next Friday");
    // February has no 30th, so this is no date, and the text comes back unchanged just like "next
    // Friday" above.
    EXPECT_EQ(IntentCard::displayDate("2025-02-30"), "2025-02-30");
    EXPECT_EQ(IntentCard::typeLabel(std::nullopt), "Unknown");
    EXPECT_EQ(IntentCard::typeLabel(QStringLiteral("event")), "Event");
    // The rest of each word is lowered as well as its first letter raised.
    EXPECT_EQ(IntentCard::capitalized("weekDAYS"), "Weekdays");
    EXPECT_EQ(IntentCard::capitalized("two words"), "Two Words");
    EXPECT_EQ(IntentCard::intentIcon(QStringLiteral("todo")), "checklist");
    // The type is matched with its case: "Event" isn't "event" and gets the icon for an unknown
    // type.
    EXPECT_EQ(IntentCard::intentIcon(QStringLiteral("Event")), "questionmark.circle");
    EXPECT_EQ(IntentCard::intentColor(QStringLiteral("cancel"), ColorScheme::Dark), PaperTheme::cancelAccent(ColorScheme::Dark));
    EXPECT_EQ(IntentCard::intentColor(std::nullopt, ColorScheme::Light), PaperTheme::inkSecondary(ColorScheme::Light));
}

TEST_F(IntentCardsTest, ASingleStoredEventShowsItsDetailsAndTheTwoButtons)
{
    CommandCardSlot& s = command(kDentist, QStringLiteral("dentist tomorrow from 2 to 3:30"));
    ASSERT_EQ(s.kind(), CommandCardSlot::Kind::Command);
    IntentCard* card = s.intentCard();
    // The boxes stand in the order of the entries, so an index here is also the entry's index for
    // the id lookup and for editing.
    const auto boxes = card->itemBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->typeLabel()->text(), "Event");
    EXPECT_EQ(boxes[0]->typeSymbol()->name(), "calendar");
    EXPECT_EQ(boxes[0]->typeLabel()->currentColor(), PaperTheme::eventAccent(ColorScheme::Light));
    ASSERT_TRUE(boxes[0]->titleLabel());
    EXPECT_EQ(boxes[0]->titleLabel()->text(), "Dentist");
    // Only the first three chips are compared, so others may follow them. "Tomorrow" is Sat Jul 5
    // because the tests run on a fixed clock, and the end reads "to 3:30 PM" to set it apart from
    // the start.
    EXPECT_EQ(chipTexts(boxes[0]).mid(0, 3), (QStringList{"calendar Sat Jul 5", "clock 2 PM", "clock.arrow.circlepath to 3:30 PM"}));
    // Chips keep the secondary ink whatever the type.
    EXPECT_EQ(boxes[0]->chips()[0]->label()->currentColor(), PaperTheme::inkSecondary(ColorScheme::Light));
    // One entry: no pencil, but Edit and Discard.
    EXPECT_FALSE(boxes[0]->pencil());
    EXPECT_TRUE(shown(card->buttonRow()));
    EXPECT_TRUE(shown(card->editButton()) && shown(card->discardButton()));
    // These are the delays a card uses when none are passed: ten seconds to dim and a minute to
    // hide. The test checks that both timers run rather than waiting for them.
    EXPECT_EQ(card->dimTimer().interval(), 10000);
    EXPECT_EQ(card->hideTimer().interval(), 60000);
    EXPECT_TRUE(card->dimTimer().isActive() && card->hideTimer().isActive());
}

TEST_F(IntentCardsTest, AnEntryThatStoredNothingKeepsEveryOtherEntrysOwnId)
{
    CommandCardSlot& s = command(kThree, QStringLiteral("dentist tomorrow at 2, cancel yoga and buy flowers"));
    // Three entries but two ids: the list holds stored items only, so a position in it isn't an
    // entry's position.
    const QStringList ids = model->lastSavedItemIds();
    ASSERT_EQ(ids.size(), 2);
    IntentCard* card = s.intentCard();
    ASSERT_TRUE(card);
    auto boxes = card->itemBoxes();
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(boxes[1]->typeLabel()->text(), "Cancel");
    EXPECT_EQ(boxes[1]->typeSymbol()->name(), "xmark.circle");
    EXPECT_TRUE(chipTexts(boxes[1]).contains("xmark.circle yoga"));
    // Pencils only where an item was stored.
    EXPECT_TRUE(boxes[0]->pencil());
    EXPECT_FALSE(boxes[1]->pencil());
    EXPECT_TRUE(boxes[2]->pencil());
    // Entry 2 must give ids[1]. Taking the entry's index as the index into ids would hand the
    // flowers' id to the cancel and run past the end for the flowers.
    EXPECT_EQ(card->savedIdForEntry(0), ids[0]);
    EXPECT_EQ(card->savedIdForEntry(1), std::nullopt);
    EXPECT_EQ(card->savedIdForEntry(2), ids[1]);

    // Editing the third entry changes the flowers, never the dentist.
    boxes[2]->pencil()->click();
    ASSERT_TRUE(card->isEditing());
    EXPECT_EQ(card->editingItemIndex(), 2);
    // While an editor is open the row of Edit and Discard makes way for it; it is back once the
    // save has gone through.
    EXPECT_FALSE(shown(card->buttonRow()));
    IntentEditForm* form = card->editForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->titleField()->text(), "Buy flowers");
    EXPECT_FALSE(form->recurrencePicker()); // a todo
    form->titleField()->setText(QStringLiteral("Buy roses"));
    form->saveButton()->click();
    EXPECT_FALSE(card->isEditing());
    // Read from the repository, not from the card, so this proves the right stored item changed
    // and its neighbour didn't.
    EXPECT_EQ(repository().fetchItem(ids[1])->title, "Buy roses");
    EXPECT_EQ(repository().fetchItem(ids[0])->title, "Dentist");
    // The card follows the model's patched result, in place.
    ASSERT_EQ(s.intentCard(), card);
    ASSERT_TRUE(waitUntil([&] { return card->itemBoxes().size() == 3; }));
    // The list is fetched again, since the box pointers taken before the save may belong to boxes
    // the update has replaced.
    boxes = card->itemBoxes();
    EXPECT_EQ(boxes[2]->titleLabel()->text(), "Buy roses");
    EXPECT_EQ(boxes[1]->titleLabel()->text(), "yoga");
    EXPECT_EQ(boxes[0]->titleLabel()->text(), "Dentist");
    EXPECT_TRUE(shown(card->buttonRow()));

    // Edit opens the first entry that has an item.
    card->editButton()->click();
    EXPECT_EQ(card->editingItemIndex(), 0);
    // Leaves the editor without saving.
    card->cancelEdit();
    EXPECT_FALSE(card->isEditing());
}

TEST_F(IntentCardsTest, ButtonsDimThenGoOnTheirTimersAndTheTimersEndWithTheCard)
{
    makeModel();
    loadLLM();
    reply(kThree);
    type(QStringLiteral("dentist tomorrow at 2, cancel yoga and buy flowers"));
    // The card is made directly, not through a slot, because that is how short delays can be
    // passed in: 40 ms to dim and 160 ms to hide.
    paper = std::make_unique<Paper>(ColorScheme::Light);
    int discards = 0;
    auto* card = new IntentCard(*model->lastProcessedResult(), model->lastSavedItemIds(), model->lastSavedItemEntries(),
                                [&] { ++discards; }, {}, paper.get(), IntentCard::FadeDelays{40, 160});
    // Before any event is handled: the delays run from the card's making,
    // and a loaded machine may take longer than the first to show it.
    EXPECT_FALSE(card->buttonsDimmed());
    EXPECT_DOUBLE_EQ(card->buttonRowOpacity(), 1.0);
    paper->add(card);
    paper->settle();
    paper->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(paper.get()));

    ASSERT_TRUE(waitUntil([&] { return card->buttonsDimmed(); }));
    EXPECT_DOUBLE_EQ(card->buttonRowOpacity(), IntentCard::dimmedOpacity);
    // Dimmed is not gone: the buttons still count as shown until the second delay ends.
    EXPECT_TRUE(card->showButtons());
    // The pencils keep their full strength while the row is dimmed.
    EXPECT_DOUBLE_EQ(PaperTheme::inheritedOpacity(card->itemBoxes()[0]->pencil()), 1.0);
    // An editor open when the buttons go stays open.
    card->startEditing(0);
    ASSERT_TRUE(waitUntil([&] { return !card->showButtons(); }));
    EXPECT_TRUE(card->isEditing());
    // Closing an editor normally brings the row back, but the hide delay has passed by now, so the
    // row and the pencils stay away.
    card->cancelEdit();
    EXPECT_FALSE(shown(card->buttonRow()));
    for (IntentItemBox* box : card->itemBoxes())
        EXPECT_FALSE(shown(box->pencil()));

    // New ids bring everything back with fresh delays.
    card->setSavedItems(model->lastSavedItemIds(), model->lastSavedItemEntries());
    // The ids are the same as before, so the fresh round comes from the call itself and not from a
    // difference in the values.
    EXPECT_TRUE(card->showButtons());
    EXPECT_FALSE(card->buttonsDimmed());
    EXPECT_TRUE(shown(card->buttonRow()));
    EXPECT_TRUE(shown(card->itemBoxes()[0]->pencil()));

    // A card removed with its delays pending leaves nothing behind to fire.
    QPointer<IntentCard> gone(card);
    // Deleting a child directly is fine in Qt: it leaves its parent's list, so the paper won't
    // delete it again. The QPointer turns null at that moment.
    delete card;
    EXPECT_FALSE(gone);
    // 250 is well past the 160 of the longer delay, so a timer that had survived the card would
    // have fired by now.
    waitUntil([] { return false; }, 250);
    // Neither the hiding of the buttons nor the end of the card counts as a discard; that callback
    // is for the button.
    EXPECT_EQ(discards, 0);
}

TEST_F(IntentCardsTest, ReopeningTheSectionGivesTheButtonsAnotherRound)
{
    // Folding the section ends its card, whatever its buttons had come to;
    // unfolding it makes a new card whose buttons show, undimmed, for
    // another round of delays. An editor open at the fold closes.
    makeModel();
    loadLLM();
    reply(kThree);
    type(QStringLiteral("dentist tomorrow at 2, cancel yoga and buy flowers"));
    paper = std::make_unique<Paper>(ColorScheme::Light);
    auto* section = new JustAddedSection(*model, paper.get());
    // The factory writes the newest card here through a reference, so this must outlive the
    // section's use of the factory. Between a fold and the next unfold it turns null by itself.
    QPointer<IntentCard> card;
    section->setCardFactory([&card](AppViewModel& m) -> QWidget* {
        // Made without a parent: the section that asked for the card puts it in its own layout.
        card = new IntentCard(*m.lastProcessedResult(), m.lastSavedItemIds(), m.lastSavedItemEntries(), {}, {}, nullptr,
                              IntentCard::FadeDelays{40, 160});
        return card;
    });
    paper->add(section);
    paper->settle();
    paper->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(paper.get()));

    enum class FoldedWhen { fresh, dimmed, gone, editing };
    // Each round starts with the card that the round before it unfolded, still at the start of its
    // delays, so the four cases need no reset between them.
    for (FoldedWhen when : {FoldedWhen::fresh, FoldedWhen::dimmed, FoldedWhen::gone, FoldedWhen::editing}) {
        SCOPED_TRACE(int(when));
        ASSERT_TRUE(card);
        if (when == FoldedWhen::dimmed) {
            ASSERT_TRUE(waitUntil([&] { return card->buttonsDimmed(); }));
        }
        if (when == FoldedWhen::gone) {
            ASSERT_TRUE(waitUntil([&] { return !card->showButtons(); }));
        }
        if (when == FoldedWhen::editing)
            card->startEditing(0);
        // A second pointer to the same card, because unfolding makes the factory overwrite the
        // first one.
        QPointer<IntentCard> folded(card);
        // This matters in the editing round, where it follows the open editor to see that it dies
        // with its card.
        QPointer<IntentEditForm> editor(card->editForm());
        section->setCollapsed(true);
        EXPECT_EQ(section->card(), nullptr);
        ASSERT_TRUE(waitUntil([&] {
            // Qt puts off deleteLater until control is back in a suitable event loop, which a
            // waiting test may not reach. Sending those events by hand lets the old card really
            // go.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !folded && !editor;
        })) << "the card, its editor and its delays end";

        section->setCollapsed(false);
        // Unfolding calls the factory before it returns, so the new card can be checked without a
        // wait.
        ASSERT_TRUE(card);
        EXPECT_TRUE(card->showButtons());
        EXPECT_FALSE(card->buttonsDimmed());
        EXPECT_FALSE(card->isEditing());
        EXPECT_TRUE(shown(card->buttonRow()));
        EXPECT_TRUE(shown(card->itemBoxes()[0]->pencil()));
        EXPECT_TRUE(card->dimTimer().isActive());
        EXPECT_TRUE(card->hideTimer().isActive());
    }
    // The new round ends like the first.
    ASSERT_TRUE(waitUntil([&] { return card->buttonsDimmed(); }));
    ASSERT_TRUE(waitUntil([&] { return !card->showButtons(); }));
}

TEST_F(IntentCardsTest, WithAnimationsTheRowFadesOutBeforeItGoes)
{
    // Undoes what SetUp switched off, because the fade itself is under test. It has to come before
    // the card is made and its first delay runs.
    PaperTheme::setAnimationsEnabled(true);
    makeModel();
    paper = std::make_unique<Paper>(ColorScheme::Light);
    // Nothing is stored here: a made-up id is enough for the buttons to appear. The long second
    // delay leaves the dimming time to finish before the hiding starts.
    auto* card = new IntentCard(ProcessedResult{.type = QStringLiteral("todo"), .title = QStringLiteral("Milk")},
                                {QStringLiteral("id-1")}, {}, {}, {}, paper.get(), IntentCard::FadeDelays{20, 700});
    paper->add(card);
    paper->settle();
    paper->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(paper.get()));
    // Dimming eases down to 0.4.
    ASSERT_TRUE(waitUntil([&] { return card->buttonsDimmed(); }));
    // buttonsDimmed turns true when the fade begins, so the opacity has to be awaited on its own.
    ASSERT_TRUE(waitUntil([&] { return qFuzzyCompare(card->buttonRowOpacity(), IntentCard::dimmedOpacity); }));
    // Gone: the buttons stop answering at once, the row fades, then hides.
    ASSERT_TRUE(waitUntil([&] { return !card->showButtons(); }));
    // Checked before the row is hidden: during the fade the button is still visible, and a click
    // on it must do nothing.
    EXPECT_FALSE(card->discardButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !shown(card->buttonRow()); }));
    EXPECT_DOUBLE_EQ(card->buttonRowOpacity(), 0.0);
}

TEST_F(IntentCardsTest, TheEditorKeepsWhatTheUserLeftAloneAndRefusesABlankTitle)
{
    makeModel();
    // "next friday" and "25:00" are stored as plain text that the pickers can't turn into a day or
    // a time, which is the case the editor must not damage.
    const HLVItem stored = store(HLVItem{.type = HLVItem::ItemType::event, .title = QStringLiteral("Gig"),
                                         .date = QStringLiteral("next friday"), .time = QStringLiteral("25:00"),
                                         .originalInput = QStringLiteral("gig")});
    // This name hides the fixture's shown() helper for the rest of the test, so the helper can't
    // be called here.
    const ProcessedResult shown{.type = QStringLiteral("event"), .title = QStringLiteral("Gig"),
                                .date = QStringLiteral("next friday"), .time = QStringLiteral("25:00")};
    QList<QStringList> updates;
    paper = std::make_unique<Paper>(ColorScheme::Light);
    auto* card = new IntentCard(shown, {stored.id}, {0}, {},
                                [&](const QString& id, const QString& title, const std::optional<QString>& date,
                                    const std::optional<QString>& time, const std::optional<QString>& end,
                                    const std::optional<QString>& recurrence) {
                                    // Records what the card sends before passing it on to the
                                    // model. A "-" marks a value that wasn't given, which keeps it
                                    // apart from an empty string.
                                    updates << QStringList{title, date.value_or("-"), time.value_or("-"), end.value_or("-"),
                                                           recurrence.value_or("-")};
                                    model->updateItem(id, title, date, time, end, recurrence);
                                },
                                paper.get());
    paper->add(card);
    paper->settle();
    paper->show();

    card->startEditing(0);
    IntentEditForm* form = card->editForm();
    ASSERT_TRUE(form);
    // Both count as set although they can't be read; otherwise a save would drop them.
    EXPECT_TRUE(form->schedule()->hasDate());
    EXPECT_TRUE(form->schedule()->hasTime());
    // A blank title cannot be saved: nothing is sent and the editor stays.
    form->titleField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(form->saveButton()->isEnabled());
    // Called directly, because a click on a disabled button does nothing. The card has to refuse
    // the blank title by itself.
    card->saveEdit();
    EXPECT_TRUE(card->isEditing());
    EXPECT_TRUE(updates.isEmpty());

    // Only the title changed: the unreadable day and time go back as stored.
    form->titleField()->setText(QStringLiteral("Gig at the Roxy"));
    form->saveButton()->click();
    // One update in all, so the refused save sent nothing late either.
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0], (QStringList{"Gig at the Roxy", "next friday", "25:00", "-", "-"}));
    const HLVItem after = *repository().fetchItem(stored.id);
    EXPECT_EQ(after.title, "Gig at the Roxy");
    EXPECT_EQ(after.date, "next friday");
    EXPECT_EQ(after.time, "25:00");
}

TEST_F(IntentCardsTest, AnEndPickedBeforeTheStartIsTheNextDay)
{
    makeModel();
    // The stored item has no recurrence, while the result the card shows below is weekly. That
    // tells later where the saved value came from.
    const HLVItem stored = store(HLVItem{.type = HLVItem::ItemType::event, .title = QStringLiteral("Late show"),
                                         .date = QStringLiteral("2025-07-05"), .time = QStringLiteral("23:00"),
                                         .originalInput = QStringLiteral("late show")});
    const ProcessedResult shown{.type = QStringLiteral("event"), .title = QStringLiteral("Late show"),
                                .date = QStringLiteral("2025-07-05"), .time = QStringLiteral("23:00"),
                                .recurrence = QStringLiteral("weekly")};
    paper = std::make_unique<Paper>(ColorScheme::Light);
    auto* card = new IntentCard(
        shown, {stored.id}, {}, {},
        [&](const QString& id, const QString& title, const std::optional<QString>& date, const std::optional<QString>& time,
            const std::optional<QString>& end, const std::optional<QString>& recurrence) {
            model->updateItem(id, title, date, time, end, recurrence);
        },
        paper.get());
    paper->add(card);
    paper->settle();
    paper->show();
    card->startEditing(0);
    IntentEditForm* form = card->editForm();
    ASSERT_TRUE(form);
    // No end yet: the proposal is an hour after the start, past midnight.
    EXPECT_FALSE(form->schedule()->hasEndTime());
    // 23:00 plus an hour is 00:00. The picker holds that time on the event's own date, July 5 and
    // not July 6, since an end is kept as a time of day.
    EXPECT_EQ(form->schedule()->endPicker()->moment(), FixedClock::local("2025-07-05T00:00:00"));
    ASSERT_TRUE(form->recurrencePicker());
    EXPECT_EQ(form->recurrencePicker()->selection(), "weekly");
    // The end has to be switched on first; until then the picker's time is just a proposal.
    form->schedule()->endSwitch()->click();
    // The picked moment lies a day before the event, on July 4, yet only its time of day is taken:
    // "01:00".
    form->schedule()->endPicker()->pick(FixedClock::local("2025-07-04T01:00:00"));
    EXPECT_EQ(form->values().endTime, "01:00");
    form->saveButton()->click();
    const HLVItem after = *repository().fetchItem(stored.id);
    EXPECT_EQ(after.time, "23:00");
    EXPECT_EQ(after.endTime, "01:00");
    // An end earlier than the start means the following day: one hour from 23:00 to midnight and
    // one more to 01:00 make 2h.
    EXPECT_EQ(after.duration, "2h");
    // The stored item had none, so weekly came from the card through the editor, untouched by the
    // user.
    EXPECT_EQ(after.recurrence, HLVItem::Recurrence::weekly);
}

TEST_F(IntentCardsTest, DiscardRemovesTheStoredItemsAndTheCard)
{
    CommandCardSlot& s = command(kThree, QStringLiteral("dentist tomorrow at 2, cancel yoga and buy flowers"));
    // Two, not three: the cancel found nothing and stored nothing.
    ASSERT_EQ(allItems().size(), 2u);
    QPointer<IntentCard> card(s.intentCard());
    card->discardButton()->click();
    // The items go once their calendar entries are gone, on a worker.
    EXPECT_TRUE(waitUntil([this] { return allItems().empty(); }));
    EXPECT_FALSE(model->lastProcessedResult());
    EXPECT_TRUE(model->lastSavedItemIds().isEmpty());
    EXPECT_EQ(model->lastTranscription(), QString());
    EXPECT_EQ(s.kind(), CommandCardSlot::Kind::None);
    // The slot gives the card up with a deferred delete, which has to be sent by hand before the
    // pointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(card);
    EXPECT_FALSE(s.isVisibleTo(paper.get()));
}

TEST_F(IntentCardsTest, DismissClearsTheErrorTheTranscriptAndTheInputTime)
{
    makeModel();
    loadLLM();
    // Queued in place of an answer, and before the typing that uses it up.
    runtime->queueFailure(QStringLiteral("the model stopped"));
    type(QStringLiteral("buy milk"));
    // Made after the failure, so the slot must pick up the state the model already has and not
    // just later changes.
    CommandCardSlot& s = showSlot();
    ASSERT_EQ(s.kind(), CommandCardSlot::Kind::Error);
    ExtractionErrorCard* card = s.errorCard();
    // The card words the failure in its own way: the runtime's "the model stopped" isn't shown to
    // the user.
    EXPECT_EQ(card->messageLabel()->text(), "Couldn't understand the command");
    EXPECT_EQ(card->hintLabel()->text(), "Try again or use the + button to add manually.");
    // The transcript and the input time stay while the error is up, so it is the Dismiss click
    // that clears them.
    EXPECT_EQ(model->lastTranscription(), "buy milk");
    EXPECT_TRUE(model->lastInputTime());
    card->dismissButton()->click();
    EXPECT_FALSE(model->lastExtractionError());
    EXPECT_EQ(model->lastTranscription(), QString());
    EXPECT_FALSE(model->lastInputTime());
    EXPECT_EQ(s.kind(), CommandCardSlot::Kind::None);

    // A result wins over an error that is still set.
    model->setLastExtractionError(QStringLiteral("Couldn't understand the command"));
    // The slot follows the model's setter at once, with no wait. The error stays set while the
    // next line adds a result, so both are present for the last check.
    EXPECT_EQ(s.kind(), CommandCardSlot::Kind::Error);
    model->setLastProcessedResult(ProcessedResult{.type = QStringLiteral("todo"), .title = QStringLiteral("Milk")});
    EXPECT_EQ(s.kind(), CommandCardSlot::Kind::Command);
}

TEST_F(IntentCardsTest, TheRawAnswerShowsItsPhrasesAsGiven)
{
    makeModel();
    CommandCardSlot& s = showSlot();
    EXPECT_EQ(s.kind(), CommandCardSlot::Kind::None);
    // A missing title means no title label at all, not an empty one. The last case has its content
    // in a nested list, which the raw card doesn't unpack, so it reads like an empty answer.
    const struct {
        LLMOutput intent;
        QString header;
        std::optional<QString> title;
        QStringList chips;
    } cases[] = {
        {LLMOutput{}, "Unknown", std::nullopt, {}},
        {LLMOutput{.title = QStringLiteral("Call Ana")}, "Unknown", QStringLiteral("Call Ana"), {}},
        {LLMOutput{.type = QStringLiteral("reminder"), .title = QStringLiteral("Bins"), .dateRaw = QStringLiteral("next tues"),
                   .timeRaw = QStringLiteral("7ish")},
         "Reminder", QStringLiteral("Bins"), {"calendar next tues", "clock 7ish"}},
        {LLMOutput{.timeRaw = QStringLiteral("noon")}, "Unknown", std::nullopt, {"clock noon"}},
        {LLMOutput{.items = std::vector<LLMOutput>{LLMOutput{.type = QStringLiteral("todo"), .title = QStringLiteral("x")}}},
         "Unknown", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        model->setLastIntent(c.intent);
        // Raw comes up because the model has neither a result nor an error in this test.
        ASSERT_EQ(s.kind(), CommandCardSlot::Kind::Raw);
        IntentCardRaw* card = s.rawCard();
        EXPECT_EQ(card->typeLabel()->text(), c.header);
        // A null label becomes nullopt, so the comparison can tell it from a label with empty
        // text.
        EXPECT_EQ(card->titleLabel() ? std::optional<QString>(card->titleLabel()->text()) : std::nullopt, c.title);
        QStringList chips;
        for (DetailChip* chip : card->chips())
            chips << chip->icon() + QLatin1Char(' ') + chip->text();
        EXPECT_EQ(chips, c.chips);
    }
    // A long title stops after two lines.
    model->setLastIntent(LLMOutput{.type = QStringLiteral("event"),
                                   .title = QStringLiteral("Pick up the framed prints from the shop on the corner, then drop "
                                                           "the spare keys at Ana's and remember the umbrella she lent us")});
    // The new card needs a layout pass before its label is asked about lines.
    paper->layout()->activate();
    EXPECT_EQ(s.rawCard()->titleLabel()->visibleLines(200).size(), 2);
    // The last line ends in an ellipsis, which shows that the text was cut and didn't just happen
    // to fit.
    EXPECT_TRUE(s.rawCard()->titleLabel()->visibleLines(200).last().endsWith(QChar(0x2026)));
    model->setLastIntent(std::nullopt);
    EXPECT_EQ(s.kind(), CommandCardSlot::Kind::None);
}

TEST_F(IntentCardsTest, PicturesInLightAndDark)
{
    makeModel();
    loadLLM();
    reply(kThree);
    type(QStringLiteral("dentist tomorrow at 2, cancel yoga and buy flowers"));
    // Copies, because the second command below replaces the model's result, ids and entries.
    const auto three = *model->lastProcessedResult();
    const QStringList threeIds = model->lastSavedItemIds();
    const QList<int> threeEntries = model->lastSavedItemEntries();
    reply(kDentist);
    type(QStringLiteral("dentist tomorrow from 2 to 3:30"));
    const auto single = *model->lastProcessedResult();
    const QStringList singleIds = model->lastSavedItemIds();

    for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        // The sheet lives for one round of the loop and takes its cards with it, so the next
        // scheme starts from new ones.
        Paper sheet(scheme);
        sheet.add(new IntentCard(single, singleIds, {}, {}, {}, &sheet));
        // The entries are passed along with the ids because the cancel has no id; without them the
        // card couldn't tell that the second id is the third entry's.
        auto* editing = new IntentCard(three, threeIds, threeEntries, {}, {}, &sheet);
        sheet.add(editing);
        sheet.add(new IntentCard(ProcessedResult{.type = QStringLiteral("reminder"),
                                                 .title = QStringLiteral("Water the plants on the balcony and the ones in "
                                                                         "the hall before the trip"),
                                                 .date = QStringLiteral("2025-07-07"), .time = QStringLiteral("18:30"),
                                                 .attendee = QStringLiteral("Ana"), .recurrence = QStringLiteral("weekdays")},
                                 {}, {}, {}, {}, &sheet));
        sheet.add(new ExtractionErrorCard(QStringLiteral("Couldn't understand the command"), {}, &sheet));
        sheet.add(new IntentCardRaw(LLMOutput{.type = QStringLiteral("event"), .title = QStringLiteral("Lunch with Sam"),
                                              .dateRaw = QStringLiteral("friday"), .timeRaw = QStringLiteral("noonish")},
                                    &sheet));
        sheet.settle();
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        editing->startEditing(2);
        // The editor opened above makes its card taller after settle() measured the sheet, so the
        // height is taken again or the picture would be squeezed.
        sheet.resize(340, sheet.layout()->totalHeightForWidth(340));
        sheet.layout()->activate();
        const QString name = scheme == ColorScheme::Light ? QStringLiteral("intent_cards_light") : QStringLiteral("intent_cards_dark");
        EXPECT_TRUE(saveScreenshots(sheet, name));
        // Nothing reaches past the paper's margins.
        for (QWidget* w : sheet.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A hidden child has no meaningful place in the layout, so its geometry is skipped.
            if (w->isVisible()) {
                // The limit is 328. QRect's right() is left plus width less one, so a card that
                // fills the column ends at 327.
                EXPECT_LE(w->geometry().right(), 340 - 12) << w->metaObject()->className();
            }
        }
    }
}

TEST_F(IntentCardsTest, ThePanelShowsTheCommandsCardAndTheModelsCard)
{
    makeModel();
    OverlayWindowManager manager(Settings::instance());
    manager.setup(*model);
    // Neither cast is checked, so this test relies on the manager making exactly these two types.
    auto* panel = static_cast<OverlayPanelWindow*>(manager.panel());
    auto& view = *static_cast<OverlayView*>(panel->contentView());
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));

    // Models not ready: the setup card, whose button asks for the settings'
    // Models tab.
    model->modelManager().setLlmState(ModelLifecycleState::notDownloaded());
    EXPECT_TRUE(view.setupCardSlot()->isVisibleTo(panel));
    auto* setup = view.setupCardSlot()->findChild<SetupGuideCard*>();
    ASSERT_TRUE(setup);
    // One spy on the view and one on the manager: a click must travel from the card through both,
    // and exactly once.
    QSignalSpy models(&view, &OverlayView::modelSettingsRequested);
    QSignalSpy fromPanel(&manager, &OverlayWindowManager::modelSettingsRequested);
    setup->settingsButton()->click();
    EXPECT_EQ(models.count(), 1);
    EXPECT_EQ(fromPanel.count(), 1);

    // A command: its card under the transcript, with the model's ids.
    loadLLM();
    reply(kThree);
    type(QStringLiteral("dentist tomorrow at 2, cancel yoga and buy flowers"));
    // The cast gives null if the section holds another kind of card, and the assertion stops
    // there. The local name hides the fixture's slot, which this test leaves unset.
    auto* slot = qobject_cast<CommandCardSlot*>(view.justAddedSection()->card());
    ASSERT_TRUE(slot);
    ASSERT_EQ(slot->kind(), CommandCardSlot::Kind::Command);
    EXPECT_EQ(slot->intentCard()->itemBoxes().size(), 3);
    // The third entry has the second id, as the cancel between them stored nothing. value(1) gives
    // an empty string on a short list, so a missing id fails the test instead of crashing it.
    EXPECT_EQ(slot->intentCard()->savedIdForEntry(2), model->lastSavedItemIds().value(1));
    // Lets the panel finish its pending layout and painting before the picture is taken.
    settle();
    EXPECT_TRUE(saveScreenshots(*panel, QStringLiteral("overlay_with_command_card")));

    slot->intentCard()->discardButton()->click();
    // The card is gone as soon as the click returns, while the stored items follow later; hence a
    // plain check here and a wait for the items.
    EXPECT_EQ(slot->kind(), CommandCardSlot::Kind::None);
    EXPECT_TRUE(waitUntil([this] { return allItems().empty(); }));
}
