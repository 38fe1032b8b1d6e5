// The panel's forms from the keyboard alone, on the real panel over the real
// model: Tab to the plus shows where the focus is, Space opens the add form
// with the focus in its title, the forms' controls follow each other in Tab
// order where they stand, Return adds or saves, Escape closes, what is typed
// in a field stays in it; and a form opened near the bottom of the list is
// scrolled into view.
#include "OverlayFixture.h"
#include "app/views/forms/FormButton.h"
#include "app/views/forms/FormTextField.h"
#include "app/views/forms/ItemEditForm.h"
#include "app/views/forms/ManualAddForm.h"
#include "app/views/forms/ScheduleFields.h"
#include "app/views/forms/MomentPicker.h"
#include "app/views/panel/BarIconButton.h"
#include "app/views/panel/HeaderButton.h"
#include "app/views/panel/OverlayHeader.h"
#include "app/views/panel/SettingsGearButton.h"
#include "app/views/panel/VoiceToggleButton.h"
#include "app/views/panel/TextCommandBar.h"
#include "app/views/paper/RowActionButton.h"
#include "app/views/rows/EditableRow.h"
#include "app/views/rows/OpenItemRow.h"
#include "app/views/sections/TodaySection.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrin;
using kestrin::test::makeItem;
using kestrin::test::OverlayViewTest;
using kestrin::test::waitUntil;

namespace {

QWidget* focused()
{
    return QApplication::focusWidget();
}

// The accessible names Tab walks through from the focus, while it stays
// inside `inside`, each once (a picker's sections share their picker's name);
// `after` gets the first widget outside.
QStringList tabWalk(QWidget* inside, QWidget** after)
{
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        QWidget* w = focused();
        if (!w || !inside->isAncestorOf(w)) {
            *after = w;
            return names;
        }
        if (names.isEmpty() || names.last() != w->accessibleName())
            names << w->accessibleName();
    }
    *after = nullptr;
    return names;
}

QStringList todayTitles(const AppViewModel& model)
{
    QStringList titles;
    for (const HLVItemDisplay& item : model.todayItems())
        titles << item.title;
    return titles;
}

// The section's editable rows, top to bottom.
QList<EditableRow*> editableRows(QWidget* section)
{
    QList<EditableRow*> rows = section->findChildren<EditableRow*>();
    std::sort(rows.begin(), rows.end(), [section](EditableRow* a, EditableRow* b) {
        return a->mapTo(section, QPoint()).y() < b->mapTo(section, QPoint()).y();
    });
    return rows;
}

class OverlayKeyboardTest : public OverlayViewTest {
protected:
    // Two events today, the panel shown and active.
    OverlayView& openWithTwoEvents()
    {
        store(makeItem({.title = QStringLiteral("Lunch"), .date = QStringLiteral("2025-07-04"),
                        .time = QStringLiteral("12:00")}));
        store(makeItem({.title = QStringLiteral("Dentist"), .date = QStringLiteral("2025-07-04"),
                        .time = QStringLiteral("16:00")}));
        OverlayView& v = open();
        activate();
        EXPECT_TRUE(waitUntil([&] { return editableRows(v.todaySection()).size() == 2; }));
        return v;
    }
};

TEST_F(OverlayKeyboardTest, TheAddFormWorksFromTheKeyboardAlone)
{
    OverlayView& v = openWithTwoEvents();
    TextCommandBar* bar = v.commandBar();
    BarIconButton* plus = bar->plusButton();

    // Tab from the command field (send waits for text) reaches the plus,
    // which shows that it has the focus.
    bar->field()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return bar->field()->hasFocus(); }));
    const QRect ring = plus->geometry().adjusted(-TextCommandBar::focusRingGap, -TextCommandBar::focusRingGap,
                                                 TextCommandBar::focusRingGap, TextCommandBar::focusRingGap);
    const QImage unmarked = bar->grab(ring).toImage();
    QTest::keyClick(bar->field(), Qt::Key_Tab);
    ASSERT_EQ(focused(), plus);
    EXPECT_NE(bar->grab(ring).toImage(), unmarked) << "no focus ring around the plus";
    picturesInBothSchemes(v, QStringLiteral("overlay_plus_focus"));

    // Space opens the form with the focus in its title, where a typed space
    // is a space.
    QTest::keyClick(plus, Qt::Key_Space);
    ASSERT_TRUE(v.isManualAddOpen());
    ManualAddForm* form = v.manualAddForm();
    ASSERT_TRUE(waitUntil([&] { return focused() == form->titleField(); }));
    QTest::keyClicks(focused(), QStringLiteral("Water the plants"));
    ASSERT_TRUE(v.isManualAddOpen()) << "a typed space closed the form";
    EXPECT_EQ(form->titleField()->text(), QStringLiteral("Water the plants"));

    // From the plus, Tab walks the form's controls in order before anything
    // of the lists, and goes on to the first row after the form's last.
    plus->setFocus(Qt::TabFocusReason);
    QWidget* after = nullptr;
    EXPECT_EQ(tabWalk(form, &after), (QStringList{"Event", "Todo", "Reminder", "Title", "Date", "Day", "Time",
                                                  "Repeat", "Cancel", "Add"}));
    const QList<EditableRow*> rows = editableRows(v.todaySection());
    ASSERT_TRUE(after);
    // The list itself takes the focus on the way, for its arrow keys.
    if (after == v.scrollArea()) {
        QTest::keyClick(after, Qt::Key_Tab);
        after = focused();
    }
    EXPECT_TRUE(rows.first()->isAncestorOf(after)) << after->metaObject()->className();

    // Return in the title adds; the keyboard goes back to the plus.
    form->titleField()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->titleField(), Qt::Key_Return);
    EXPECT_FALSE(v.isManualAddOpen());
    EXPECT_EQ(focused(), plus);
    ASSERT_TRUE(waitUntil([&] { return todayTitles(*model).contains(QStringLiteral("Water the plants")); }));

    // Return in another field that leaves the key alone adds as well.
    QTest::keyClick(plus, Qt::Key_Space);
    form = v.manualAddForm();
    ASSERT_TRUE(form);
    QTest::keyClicks(form->titleField(), QStringLiteral("Pick up parcel"));
    QTest::keyClick(form->schedule()->datePicker(), Qt::Key_Return);
    EXPECT_FALSE(v.isManualAddOpen());
    ASSERT_TRUE(waitUntil([&] { return todayTitles(*model).contains(QStringLiteral("Pick up parcel")); }));

    // Escape closes the form and adds nothing.
    const int before = int(model->todayItems().size());
    QTest::keyClick(plus, Qt::Key_Space);
    form = v.manualAddForm();
    ASSERT_TRUE(form);
    ASSERT_TRUE(waitUntil([&] { return focused() == form->titleField(); }));
    QTest::keyClicks(focused(), QStringLiteral("Call mom"));
    QTest::keyClick(focused(), Qt::Key_Escape);
    EXPECT_FALSE(v.isManualAddOpen());
    EXPECT_EQ(focused(), plus);
    settle();
    EXPECT_EQ(int(model->todayItems().size()), before);
}

TEST_F(OverlayKeyboardTest, TheEditFormWorksFromTheKeyboardAlone)
{
    OverlayView& v = openWithTwoEvents();
    QList<EditableRow*> rows = editableRows(v.todaySection());
    ASSERT_EQ(rows.size(), 2);
    QPointer<EditableRow> lunch = rows[0];
    RowActionButton* edit = lunch->row()->editButton();
    edit->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(lunch->isEditing());
    ItemEditForm* form = lunch->editForm();

    // The focus is in the title, where typed text and spaces go.
    ASSERT_TRUE(waitUntil([&] { return focused() == form->titleField(); }));
    QTest::keyClick(focused(), Qt::Key_End);
    QTest::keyClicks(focused(), QStringLiteral(" with Sam"));
    EXPECT_EQ(form->titleField()->text(), QStringLiteral("Lunch with Sam"));
    ASSERT_TRUE(lunch->isEditing());

    // Tab walks the form, then goes on to the next row, where the form
    // stands; Shift+Tab from the title leaves it for what comes before.
    QWidget* after = nullptr;
    EXPECT_EQ(tabWalk(form, &after), (QStringList{"Date", "Day", "Time", "Start time", "End", "Repeat", "Cancel", "Save"}));
    ASSERT_TRUE(after);
    EXPECT_TRUE(rows[1]->isAncestorOf(after)) << after->metaObject()->className();
    form->titleField()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->titleField(), Qt::Key_Backtab);
    ASSERT_TRUE(focused());
    EXPECT_FALSE(form->isAncestorOf(focused()));
    EXPECT_FALSE(rows[1]->isAncestorOf(focused())) << "Shift+Tab went forward";

    // Return saves what was typed.
    QTest::keyClick(form->titleField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return todayTitles(*model).contains(QStringLiteral("Lunch with Sam")); }));

    // Escape closes without saving.
    rows = editableRows(v.todaySection());
    QPointer<EditableRow> dentist = rows.value(1);
    ASSERT_TRUE(dentist);
    dentist->row()->editButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dentist->row()->editButton(), Qt::Key_Space);
    ASSERT_TRUE(dentist->isEditing());
    ASSERT_TRUE(waitUntil([&] { return focused() == dentist->editForm()->titleField(); }));
    QTest::keyClicks(focused(), QStringLiteral(" appointment"));
    QTest::keyClick(focused(), Qt::Key_Escape);
    EXPECT_FALSE(dentist->isEditing());
    settle();
    EXPECT_TRUE(todayTitles(*model).contains(QStringLiteral("Dentist")));
    EXPECT_FALSE(todayTitles(*model).contains(QStringLiteral("Dentist appointment")));
}

TEST_F(OverlayKeyboardTest, ButtonsReachedByTabWearAFocusRing)
{
    OverlayView& v = openWithTwoEvents();
    const QList<QPair<const char*, QAbstractButton*>> buttons{
        {"compact", v.compactButton()},
        {"voice", v.voiceButton()},
        {"row edit", editableRows(v.todaySection()).first()->row()->editButton()},
        {"settings", v.settingsGear()},
    };
    for (const auto& [name, button] : buttons) {
        SCOPED_TRACE(name);
        // The panel hands its first button the focus when it comes up.
        button->clearFocus();
        const QImage rest = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return button->hasFocus(); }));
        const QImage ringed = button->grab().toImage();
        button->clearFocus();
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(button, &enter);
        const QImage hovered = button->grab().toImage();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        EXPECT_NE(ringed, rest) << "focus does not show";
        EXPECT_NE(ringed, hovered) << "the keyboard's focus looks like the pointer's hover";
    }
    v.compactButton()->setFocus(Qt::TabFocusReason);
    picturesInBothSchemes(v, QStringLiteral("overlay_header_focus"));
}

TEST_F(OverlayKeyboardTest, AnEditFormOpenedNearTheBottomIsScrolledIntoView)
{
    for (int hour = 9; hour <= 20; ++hour) {
        store(makeItem({.title = QStringLiteral("Meeting %1").arg(hour), .date = QStringLiteral("2025-07-04"),
                        .time = QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'))}));
    }
    OverlayView& v = open();
    panel()->resize(OverlayWindowManager::defaultWidth, OverlayWindowManager::defaultHeight);
    ASSERT_TRUE(waitUntil([&] { return editableRows(v.todaySection()).size() >= 10; }));
    settle();
    QScrollArea* scroll = v.scrollArea();
    QWidget* viewport = scroll->viewport();
    auto shown = [viewport](QWidget* w) {
        return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint()), w->size()));
    };
    // The last row whose bottom shows at the foot of the list.
    EditableRow* low = nullptr;
    for (EditableRow* row : editableRows(v.todaySection())) {
        if (shown(row))
            low = row;
    }
    ASSERT_TRUE(low);
    low->startEditing();
    ItemEditForm* form = low->editForm();
    ASSERT_TRUE(form);
    // Laid out at its full height, and shown whole.
    EXPECT_TRUE(waitUntil([&] { return form->height() >= form->sizeHint().height() && shown(form); }))
        << "the form stays below the visible part";
    EXPECT_TRUE(shown(form->saveButton()));
    EXPECT_TRUE(test::saveScreenshots(v, QStringLiteral("overlay_edit_form_scrolled")));
}

} // namespace
