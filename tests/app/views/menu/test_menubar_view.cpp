// The menu window over the real application model and a SQLite file: what it
// lists, what its rows do, and how it looks in light and dark.
#include "AppModelFixture.h"

#include "app/views/menu/MenuBarButton.h"
#include "app/views/menu/MenuBarTodayRow.h"
#include "app/views/menu/MenuBarView.h"
#include "app/views/paper/SymbolIcon.h"
#include "support/DesktopPalettes.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

using namespace kestrin;
using namespace kestrin::test;
using Type = HLVItem::ItemType;

namespace {

// Default date for add(). The tests expect items stored under it to appear in the menu, so it has
// to be the day the model under test counts as today.
const QString today = QStringLiteral("2025-07-04");

class MenuBarViewTest : public AppModelTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The palette belongs to the whole application, so the
        // old one is kept for TearDown(), and a known light one makes the colour checks
        // independent of the desktop running the tests.
        AppModelTest::SetUp();
        savedPalette = QApplication::palette();
        QApplication::setPalette(lightDesktopPalette());
    }
    void TearDown() override
    {
        // The view was built from *model, so it is destroyed before the base class tears down.
        // gtest runs TearDown() even after a failed ASSERT, so the palette is restored on that
        // path too.
        view.reset();
        QApplication::setPalette(savedPalette);
        AppModelTest::TearDown();
    }

    HLVItem add(Type type, const QString& title, std::optional<QString> date = today,
                std::optional<QString> time = std::nullopt, std::optional<QString> endTime = std::nullopt)
    {
        // Moves the clock before each store, so two items added in a row are not stored at the
        // same reading. Tests add their items before open(), which makes the model afterwards.
        Clock::advance(1000);
        return store(HLVItem{.type = type, .title = title, .date = date, .time = time, .endTime = endTime});
    }

    // Makes the model first, since the view takes a reference to it. The exposure check is an
    // EXPECT because gtest's ASSERT macros only work in functions returning void; a timeout is
    // recorded as a failure and the test carries on.
    MenuBarView& open()
    {
        makeModel();
        view = std::make_unique<MenuBarView>(*model);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }

    // Reads the rows afresh on each call, so a test can compare the list before and after a
    // change. Needs open() first, as view is null until then.
    QStringList shownTitles() const
    {
        QStringList out;
        for (MenuBarTodayRow* row : view->visibleTodayRows())
            out << row->display().title;
        return out;
    }
    QStringList commandLabels() const
    {
        QStringList out;
        for (MenuBarButton* row : view->commandRows())
            out << row->label();
        return out;
    }
    // Searches by object name through all descendants. findChild() returns null when nothing
    // matches and the callers dereference the result at once, so the names used here must match
    // those the view sets.
    QWidget* named(const char* name) const { return view->findChild<QWidget*>(QLatin1String(name)); }

    // The colour in the middle of a widget's area, as drawn.
    static QColor colourAt(QWidget& widget, const QPoint& at)
    {
        // The point is in the widget's own coordinates and is used directly as an image pixel, so
        // the two agree at a device pixel ratio of 1. The grab renders child widgets as well.
        return widget.grab().toImage().pixelColor(at);
    }

    QPalette savedPalette;
    // Null until open() fills it; the fixture owns the window and destroys it in TearDown().
    std::unique_ptr<MenuBarView> view;
};

TEST_F(MenuBarViewTest, EmptyDayShowsOnlyTheHeaderAndCommands)
{
    open();
    EXPECT_TRUE(view->visibleTodayRows().isEmpty());
    EXPECT_TRUE(named("menuBarTodayHeading")->isHidden());
    // One divider under the header and one above "Quit": nothing else.
    int dividers = 0;
    // The dividers share one object name, and findChildren() returns hidden ones as well, so only
    // those not hidden are counted.
    for (QWidget* w : view->findChildren<QWidget*>(QStringLiteral("menuBarDivider")))
        dividers += w->isHidden() ? 0 : 1;
    EXPECT_EQ(dividers, 2);
    EXPECT_EQ(commandLabels(),
              (QStringList{"Show Overlay", "Reset Overlay Position", "Settings...", "Quit"}));
    const auto rows = view->commandRows();
    EXPECT_EQ(rows[0]->icon(), "eye");
    EXPECT_EQ(rows[1]->icon(), "arrow.uturn.backward");
    EXPECT_EQ(rows[2]->icon(), "gear");
    EXPECT_EQ(rows[3]->icon(), "power");
    EXPECT_FALSE(rows[0]->shortcut());
    EXPECT_FALSE(rows[1]->shortcut());
    EXPECT_EQ(rows[2]->shortcut(), "Ctrl+,");
    EXPECT_EQ(rows[3]->shortcut(), "Ctrl+Q");
    EXPECT_EQ(view->width(), 280);
    // Opened, the window holds the focus itself; Down enters the rows.
    EXPECT_EQ(QApplication::focusWidget(), view.get());
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), rows[0]);
    // Rows hold their icons as plain names, so a matching name does not prove that a drawing
    // exists. The list also covers symbols this empty view does not show, such as "eye.slash".
    for (const char* symbol : {"note.text", "circle", "eye", "eye.slash", "arrow.uturn.backward", "gear", "power"})
        EXPECT_TRUE(SymbolIcon::exists(QLatin1String(symbol))) << symbol;
}

TEST_F(MenuBarViewTest, ShowsTheFirstEightOfTodayInTheListsOrder)
{
    // Twelve events from 08:00 to 19:00. The hour is padded to two digits, so i = 0 gives "08:00"
    // and i = 11 gives "19:00".
    for (int i = 0; i < 12; ++i)
        add(Type::event, QStringLiteral("event %1").arg(i), today, QStringLiteral("%1:00").arg(8 + i, 2, 10, QChar('0')));
    open();
    ASSERT_EQ(model->todayItems().size(), 12);
    // The expected titles come from the model itself, so this checks that the view keeps the
    // model's order and cuts it at eight, leaving four out.
    EXPECT_EQ(shownTitles(), titles(model->todayItems()).mid(0, 8));
    EXPECT_FALSE(named("menuBarTodayHeading")->isHidden());
    const int tallWithEight = view->height();

    // Fewer items: the window shrinks with the list.
    for (const QString& id : ids(model->todayItems()).mid(0, 10))
        model->deleteItem(id);
    // Deleting the first ten of twelve leaves two that were beyond the limit before. The test does
    // not run the event loop in between, so the rows must already be up to date here.
    EXPECT_EQ(shownTitles(), (QStringList{"event 10", "event 11"}));
    EXPECT_LT(view->height(), tallWithEight);
    EXPECT_EQ(view->height(), view->sizeHint().height());
}

TEST_F(MenuBarViewTest, MarksAndTimesFollowTheItemsType)
{
    add(Type::todo, QStringLiteral("Water plants"));
    add(Type::event, QStringLiteral("Dentist"), today, QStringLiteral("14:00"));
    add(Type::reminder, QStringLiteral("Call mom"), today, QStringLiteral("17:05"));
    open();
    ASSERT_EQ(shownTitles(), (QStringList{"Water plants", "Dentist", "Call mom"}));
    const auto rows = view->visibleTodayRows();
    EXPECT_TRUE(rows[0]->isTodo());
    EXPECT_FALSE(rows[0]->display().time);
    // Minutes are dropped on the full hour: "14:00" reads "2 PM", while "17:05" keeps them as
    // "5:05 PM".
    EXPECT_EQ(rows[1]->display().time, "2 PM");
    EXPECT_EQ(rows[2]->display().time, "5:05 PM");
    // The dots as drawn: blue for the event, orange for the reminder.
    const QColor eventDot = colourAt(*rows[1], rows[1]->markRect().center());
    const QColor reminderDot = colourAt(*rows[2], rows[2]->markRect().center());
    // Channels run from 0 to 255; wide limits tell the two hues apart without fixing an exact
    // shade.
    EXPECT_GT(eventDot.blue(), 200);
    EXPECT_LT(eventDot.red(), 80);
    EXPECT_GT(reminderDot.red(), 200);
    EXPECT_LT(reminderDot.blue(), 80);
    // Only the todo's row takes focus (its circle is a control).
    EXPECT_EQ(rows[0]->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(rows[1]->focusPolicy(), Qt::NoFocus);
}

TEST_F(MenuBarViewTest, OneClickOnTheCircleCompletesTheTodo)
{
    for (int i = 0; i < 9; ++i)
        add(Type::todo, QStringLiteral("todo %1").arg(i), today, QStringLiteral("%1:00").arg(9 + i, 2, 10, QChar('0')));
    open();
    ASSERT_EQ(shownTitles().size(), 8);
    MenuBarTodayRow* first = view->visibleTodayRows().first();
    // Copied before the click, so the lookup afterwards does not depend on what the row shows once
    // the list has changed.
    const QString id = first->display().id;

    // A click on the title does nothing; a click on the circle completes.
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() - 10, first->height() / 2));
    EXPECT_EQ(shownTitles().first(), "todo 0");
    QTest::mouseClick(first, Qt::LeftButton, {}, first->markRect().center());

    // Read from the repository, which proves the completion was stored and not merely drawn.
    EXPECT_EQ(repository().fetchItem(id)->status, HLVItem::ItemStatus::completed);
    QStringList expected;
    for (int i = 1; i < 9; ++i)
        expected << QStringLiteral("todo %1").arg(i);
    EXPECT_EQ(shownTitles(), expected); // the ninth moved up into the eight

    // From the keyboard: Space on the focused todo row completes it too.
    MenuBarTodayRow* next = view->visibleTodayRows().first();
    const QString nextId = next->display().id;
    next->setFocus();
    QTest::keyClick(next, Qt::Key_Space);
    EXPECT_EQ(repository().fetchItem(nextId)->status, HLVItem::ItemStatus::completed);
    // Nine less two completed leaves seven, under the limit of eight, so nothing is left to move
    // up.
    EXPECT_EQ(shownTitles().size(), 7);
}

TEST_F(MenuBarViewTest, CommandRowsWorkThePanelAndAskForSettingsAndQuit)
{
    // Set before open(), so the first row starts out offering to hide the panel.
    overlay.visible = true;
    open();
    MenuBarButton* overlayRow = view->commandRows()[0];
    EXPECT_EQ(overlayRow->label(), "Hide Overlay");
    EXPECT_EQ(overlayRow->icon(), "eye.slash");

    // Anywhere in the row counts, the stretch beside the caption too.
    QTest::mouseClick(overlayRow, Qt::LeftButton, {}, QPoint(overlayRow->width() - 20, overlayRow->height() / 2));
    EXPECT_EQ(overlay.calls, QStringList{"toggle"});
    EXPECT_EQ(overlayRow->label(), "Show Overlay");
    EXPECT_EQ(overlayRow->icon(), "eye");

    QTest::mouseClick(view->commandRows()[1], Qt::LeftButton);
    EXPECT_EQ(overlay.calls, (QStringList{"toggle", "resetPosition"}));

    QSignalSpy settings(view.get(), &MenuBarView::settingsRequested);
    QSignalSpy quit(view.get(), &MenuBarView::quitRequested);
    QTest::mouseClick(view->commandRows()[2], Qt::LeftButton);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(quit.count(), 0);
    // Keyboard alone: Down walks to "Quit", Return runs it.
    view->commandRows()[2]->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), view->commandRows()[3]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The spies count from their creation: one quit from Return, and still the single settings
    // request from the click.
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(settings.count(), 1);

    // A press that leaves the row before its release runs nothing.
    MenuBarButton* quitRow = view->commandRows()[3];
    QTest::mousePress(quitRow, Qt::LeftButton);
    // The release goes to the same widget but at a point beyond its right edge and above its top,
    // so the count stays at the one from Return.
    QTest::mouseRelease(quitRow, Qt::LeftButton, {}, QPoint(quitRow->width() + 30, -30));
    EXPECT_EQ(quit.count(), 1);

    // The panel shown behind the window's back (a recording shows it): the
    // row reads it again when the window opens.
    view->hide();
    overlay.visible = true;
    view->show();
    EXPECT_EQ(overlayRow->label(), "Hide Overlay");
}

TEST_F(MenuBarViewTest, HoverWashesCommandRowsOnly)
{
    add(Type::event, QStringLiteral("Standup"), today, QStringLiteral("09:30"));
    open();
    MenuBarButton* reset = view->commandRows()[1];
    // Near the top right corner, clear of the icon and caption, so the sampled pixel is plain
    // background.
    const QPoint blank(reset->width() - 4, 2);
    const QColor before = colourAt(*view, reset->mapTo(view.get(), blank));
    // Sent directly to the widget, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(10, 5), QPointF(10, 5), QPointF(10, 5));
    QApplication::sendEvent(reset, &enter);
    EXPECT_TRUE(reset->isHovering());
    const QColor during = colourAt(*view, reset->mapTo(view.get(), blank));
    // The accent laid over the background at a tenth.
    const QColor accent = view->palette().color(QPalette::Highlight);
    // For example, a background channel of 255 under an accent channel of 0 gives 255 + (0 - 255)
    // * 0.1 = 229.5; the tolerance of 2 absorbs rounding.
    const auto washed = [&](int b, int a) { return b + (a - b) * 0.1; };
    EXPECT_NEAR(during.red(), washed(before.red(), accent.red()), 2);
    EXPECT_NEAR(during.green(), washed(before.green(), accent.green()), 2);
    EXPECT_NEAR(during.blue(), washed(before.blue(), accent.blue()), 2);
    // Needed beside the tolerances above, which an unchanged pixel could pass if accent and
    // background were close.
    EXPECT_NE(before, during);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(reset, &leave);
    EXPECT_FALSE(reset->isHovering());
    EXPECT_EQ(colourAt(*view, reset->mapTo(view.get(), blank)), before);

    // Today rows never tint.
    MenuBarTodayRow* row = view->visibleTodayRows().first();
    const QPoint end(row->width() - 2, row->height() / 2);
    const QColor rowBefore = colourAt(*view, row->mapTo(view.get(), end));
    QApplication::sendEvent(row, &enter);
    EXPECT_EQ(colourAt(*view, row->mapTo(view.get(), end)), rowBefore);
}

TEST_F(MenuBarViewTest, Screenshots)
{
    add(Type::todo, QStringLiteral("Buy oat milk"));
    // A title long enough to show how a row in the 280 wide window copes with more text than fits.
    add(Type::todo, QStringLiteral("Send the quarterly report to Dana before the review meeting"), today,
        QStringLiteral("08:30"));
    add(Type::event, QStringLiteral("Lunch with Sam"), today, QStringLiteral("12:00"), QStringLiteral("13:00"));
    add(Type::event, QStringLiteral("Dentist"), today, QStringLiteral("14:00"));
    add(Type::reminder, QStringLiteral("Call mom"), today, QStringLiteral("17:05"));
    overlay.visible = true;
    open();
    EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("menubar_light")));
    QApplication::setPalette(darkDesktopPalette());
    // The application's palette reaches its widgets through posted events.
    ASSERT_TRUE(waitUntil([&] { return view->palette().color(QPalette::Window).lightness() < 128; }));
    // Taken only after the window's own palette has turned dark, judged by the middle of the 0 to
    // 255 lightness scale; an earlier grab could still show light colours.
    EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("menubar_dark")));
    // Hovered row, for the eye.
    QEnterEvent enter(QPointF(10, 5), QPointF(10, 5), QPointF(10, 5));
    QApplication::sendEvent(view->commandRows()[2], &enter);
    EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("menubar_dark_hover")));

    // An empty day.
    for (const QString& id : ids(model->todayItems()))
        model->deleteItem(id);
    EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("menubar_empty_dark")));
}

} // namespace
