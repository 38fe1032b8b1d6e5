// The overlay's item rows as a user meets them: what each kind shows for
// today's, past, overdue, completing and done items, the hover actions with
// the pointer and the keyboard, the todo's completion report, and pictures of
// every kind in both schemes.
#include "AppModelFixture.h"
#include "app/views/forms/FormButton.h"
#include "app/views/forms/ItemEditForm.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/PlainText.h"
#include "app/views/paper/RowActionButton.h"
#include "app/views/rows/AttendeeLabel.h"
#include "app/views/rows/DoneItemRow.h"
#include "app/views/rows/EditableRow.h"
#include "app/views/rows/EventRow.h"
#include "app/views/rows/ItemRow.h"
#include "app/views/rows/TodoRow.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolTip>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrin;
using kestrin::test::FixedClock;
using kestrin::test::waitUntil;

namespace {

QDateTime at(const QString& local)
{
    return FixedClock::local(local);
}

// Default values let a case name only the fields it is about. Designated initializers must follow
// the order of declaration, so moving a field breaks the cases that use it.
struct ItemSpec {
    QString type = QStringLiteral("event");
    QString title = QStringLiteral("Standup");
    std::optional<QString> date;
    std::optional<QString> time;
    std::optional<QString> endTime;
    std::optional<QString> recurrence;
    std::optional<QString> attendee;
    QString status = QStringLiteral("active");
    // Handed to the row as it is. Nothing here works it out from the date.
    bool isOverdue = false;
    bool notification = false;
};

// Type and status are dereferenced without a check, so a spec must use words that fromRawValue
// knows.
HLVItemDisplay makeItem(const ItemSpec& spec)
{
    HLVItem item{.type = *fromRawValue<HLVItem::ItemType>(spec.type), .title = spec.title, .date = spec.date,
                 .time = spec.time, .endTime = spec.endTime, .originalInput = QStringLiteral("x")};
    if (spec.recurrence)
        item.recurrence = fromRawValue<HLVItem::Recurrence>(*spec.recurrence);
    item.attendee = spec.attendee;
    item.status = *fromRawValue<HLVItem::ItemStatus>(spec.status);
    // The identifier stands for a scheduled notification; nothing is scheduled with the system.
    if (spec.notification)
        item.notificationIdentifier = QStringLiteral("hlv-") + item.id;
    return HLVItemDisplay(item, spec.isOverdue);
}

// The event goes straight to the widget and is handled before the call returns, so the new state
// can be checked on the next line. The real pointer does not move, and the widget's children get
// no event.
void hover(QWidget* widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// Paper behind the rows, as the panel lays them out, for pictures.
class Sheet : public QWidget {
public:
    explicit Sheet(ColorScheme scheme)
    {
        // The pin sits on the sheet, and the rows added later find it through their parent.
        PaperTheme::pinColorScheme(this, scheme);
        auto* layout = new QVBoxLayout(this);
        // Side margins of 14 leave 312 of a 340 wide sheet, the width that sized() uses by
        // default.
        layout->setContentsMargins(14, 10, 14, 10);
        layout->setSpacing(6);
    }
    // The cast holds because the constructor installs a QVBoxLayout. Adding a widget also makes
    // the sheet its owner.
    void add(QWidget* w) { static_cast<QVBoxLayout*>(layout())->addWidget(w); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), PaperTheme::background(PaperTheme::colorScheme(this)));
    }
};

class RowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With animations off an opacity takes its end value at once, so tests can compare it
        // exactly. The switch is shared by the whole process, so TearDown turns it on again.
        PaperTheme::setAnimationsEnabled(false);
        // The expected texts are English with a 12-hour clock, whatever the machine's own locale
        // is.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { PaperTheme::setAnimationsEnabled(true); }

    // Thursday 5 March 2026, noon in New York.
    FixedClock clock{QStringLiteral("2026-03-05T12:00:00")};
    // Members are set up in order of declaration, so the fixed clock is in place before this time
    // is made.
    const QDateTime noon = at(QStringLiteral("2026-03-05T12:00:00"));
};

// Gives the row the height it asks for at this width, as a layout would. The answer changes with
// hovering, so call it again after hover().
template <typename Row>
void sized(Row& row, int width = 312)
{
    row.resize(width, row.heightForWidth(width));
}

} // namespace

TEST_F(RowsTest, EventRowTextsMarksAndDimming)
{
    struct Case {
        const char* name;
        ItemSpec spec;
        // Each case has its own "now", because the overnight event has to be looked at shortly
        // before midnight.
        QDateTime now;
        QStringList symbols;
        QStringList texts;
        // 0.55 marks an item of today that is over; 1.0 is the normal look.
        qreal opacity;
    };
    const QString today = QStringLiteral("2026-03-05");
    // At noon an event from 14:00 to 15:00 is two hours ahead and shares one "PM". One from 9:00
    // to 17:00 still runs and stays undimmed, while one that began at 11:00 without an end counts
    // as over. An end of 00:30 after a start of 23:30 falls on the next day, so at 23:45 that
    // event is running. Yesterday's event keeps full opacity: dimming is for today.
    const Case cases[] = {
        {"later today, counting down", {.date = today, .time = "14:00", .endTime = "15:00"}, noon, {""}, {"in 2h · 2 - 3 PM"}, 1.0},
        {"over today", {.date = today, .time = "09:00", .endTime = "10:00"}, noon, {""}, {"9 - 10 AM"}, 0.55},
        {"running all day", {.date = today, .time = "09:00", .endTime = "17:00"}, noon, {""}, {"9 AM - 5 PM"}, 1.0},
        {"started, no end", {.date = today, .time = "11:00"}, noon, {""}, {"11 AM"}, 0.55},
        {"overnight, running", {.date = today, .time = "23:30", .endTime = "00:30"}, at("2026-03-05T23:45:00"), {""},
         {"11:30 PM - 12:30 AM"}, 1.0},
        {"recurring tomorrow", {.date = "2026-03-06", .time = "14:00", .recurrence = "weekly"}, noon, {"", "repeat"},
         {"2 PM", "Tomorrow"}, 1.0},
        {"yesterday is not dimmed", {.date = "2026-03-04", .time = "09:00"}, noon, {""}, {"9 AM", "Yesterday"}, 1.0},
        {"undated", {}, noon, {""}, {}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventRow row(makeItem(c.spec), c.now);
        sized(row);
        EXPECT_EQ(row.leadingSymbols(), c.symbols);
        EXPECT_EQ(row.relativeTexts(), c.texts);
        EXPECT_DOUBLE_EQ(row.rowOpacity(), c.opacity);
        EXPECT_EQ(row.visibleTitleLines(), QStringList{QStringLiteral("Standup")});
        // No scheme is pinned on this row, so it has to fall back to light.
        EXPECT_EQ(row.titleColor(), PaperTheme::ink(ColorScheme::Light));
    }
}

TEST_F(RowsTest, ReminderRowBellFollowsTheNotification)
{
    const QString today = QStringLiteral("2026-03-05");
    struct Case {
        const char* name;
        ItemSpec spec;
        QStringList symbols;
        qreal opacity;
    };
    // The bell depends on the notification identifier and not on the time: the 15:00 reminder has
    // "bell.fill" with one and "bell.slash" without. The repeat mark comes before the bell.
    const Case cases[] = {
        {"scheduled", {.type = "reminder", .date = today, .time = "15:00", .notification = true}, {"", "bell.fill"}, 1.0},
        {"not scheduled", {.type = "reminder", .date = today, .time = "15:00"}, {"", "bell.slash"}, 1.0},
        {"recurring", {.type = "reminder", .date = today, .time = "15:00", .recurrence = "daily"}, {"", "repeat", "bell.slash"}, 1.0},
        // A reminder's end time never counts: its time alone has passed.
        {"past, end ignored", {.type = "reminder", .date = today, .time = "09:00", .endTime = "13:00"}, {"", "bell.slash"}, 0.55},
        {"another type has no bell", {.type = "event", .date = today, .time = "15:00"}, {""}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row takes a colour function instead of a colour, so it can ask for the accent of
        // whichever scheme applies.
        ItemRow row(makeItem(c.spec), noon, &PaperTheme::reminderAccent);
        sized(row);
        EXPECT_EQ(row.leadingSymbols(), c.symbols);
        EXPECT_DOUBLE_EQ(row.rowOpacity(), c.opacity);
    }
    // A reminder given another type's accent shows that the colour comes from the argument and not
    // from the item's type.
    ItemRow tinted(makeItem({.type = "reminder"}), noon, &PaperTheme::intentAccent);
    EXPECT_EQ(tinted.accentColor(), PaperTheme::intentAccent(ColorScheme::Light));
}

TEST_F(RowsTest, AReminderThatWillNotRingSaysWhyOnHover)
{
    const QString today = QStringLiteral("2026-03-05");
    HLVItemDisplay silent = makeItem({.type = "reminder", .date = today, .time = "09:00"});
    // The note is set on the display item, outside makeItem, because a spec has no field for it.
    silent.notificationNote = QStringLiteral("Will not ring: its time has passed");
    ItemRow row(silent, noon, &PaperTheme::reminderAccent);
    EXPECT_EQ(row.toolTip(), QStringLiteral("Will not ring: its time has passed"));

    // Once it rings after all, the row has nothing to explain.
    HLVItemDisplay ringing = makeItem({.type = "reminder", .date = today, .time = "15:00", .notification = true});
    row.setItem(ringing);
    EXPECT_TRUE(row.toolTip().isEmpty());
    silent.notificationNote = QStringLiteral("Will not ring: notifications are not allowed");
    // Going back to a silent item with another text shows that the tooltip is renewed with each
    // item, not just cleared.
    row.setItem(silent);
    EXPECT_EQ(row.toolTip(), QStringLiteral("Will not ring: notifications are not allowed"));
}

TEST_F(RowsTest, TodoRowOverdueAndPast)
{
    ItemSpec overdue{.type = "todo", .title = "File taxes", .date = "2026-03-04", .time = "09:00", .recurrence = "weekly",
                     .isOverdue = true};
    TodoRow late(makeItem(overdue), noon, {});
    sized(late);
    EXPECT_EQ(late.leadingSymbols(), QStringList{QStringLiteral("circle")}) << "no accent bar, no repeat mark";
    EXPECT_EQ(late.relativeTexts(), (QStringList{QStringLiteral("9 AM"), QStringLiteral("Yesterday")}));
    EXPECT_EQ(late.relativeTextColor(), PaperTheme::overdueAccent(ColorScheme::Light));
    EXPECT_DOUBLE_EQ(late.rowOpacity(), 1.0);

    // Its time has passed too, but the flag is not set: the row trusts the flag for the colour and
    // dims the item as past.
    TodoRow past(makeItem({.type = "todo", .date = "2026-03-05", .time = "09:00"}), noon, {});
    EXPECT_EQ(past.relativeTextColor(), PaperTheme::inkSecondary(ColorScheme::Light));
    EXPECT_DOUBLE_EQ(past.rowOpacity(), 0.55);
    // click() runs the handlers before it returns, so the completing look is there for the next
    // line: 0.5 in place of 0.55.
    past.checkBox()->click();
    EXPECT_DOUBLE_EQ(past.rowOpacity(), 0.5) << "the completing look wins over the dimming";

    TodoRow dark(makeItem(overdue), noon, {});
    // Pinned after the row was built, so the colour must be looked up when asked for and not kept
    // from construction.
    PaperTheme::pinColorScheme(&dark, ColorScheme::Dark);
    EXPECT_EQ(dark.relativeTextColor(), PaperTheme::overdueAccent(ColorScheme::Dark));
}

TEST_F(RowsTest, TodoCompletionIsReportedOnceAfterHalfASecond)
{
    int reports = 0;
    // The callback writes to these locals by reference, so they must live until the report has
    // come.
    QElapsedTimer sinceClick;
    qint64 reportedAfter = -1;
    // Returning true tells the row that the completion held, so it keeps its completing look.
    TodoRow row(makeItem({.type = "todo", .title = "Buy milk"}), noon, [&] {
        ++reports;
        reportedAfter = sinceClick.elapsed();
        return true;
    });
    sized(row);
    row.show();
    // The actions are brought out first, so that the click has something to hide.
    hover(&row, true);
    ASSERT_TRUE(row.actionsShown());

    // Started just before the click, so the measured time includes the row's whole delay.
    sinceClick.start();
    QTest::mouseClick(row.checkBox(), Qt::LeftButton);
    // The look changes at once.
    EXPECT_TRUE(row.isCompleting());
    EXPECT_EQ(row.checkSymbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(row.isTitleStruck());
    EXPECT_EQ(row.titleColor(), PaperTheme::inkSecondary(ColorScheme::Light));
    EXPECT_DOUBLE_EQ(row.rowOpacity(), 0.5);
    // The pointer is still inside the row: completing overrides hovering.
    EXPECT_FALSE(row.actionsShown());
    EXPECT_FALSE(row.editButton()->isEnabled()) << "hidden actions leave the Tab order";
    EXPECT_EQ(row.visibleTitleLines().size(), 1);

    // Extra clicks while it is pending do not report again.
    QTest::mouseClick(row.checkBox(), Qt::LeftButton);
    row.checkBox()->click();
    // Still zero after three clicks: the report never comes from within a click.
    EXPECT_EQ(reports, 0);
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }, 3000));
    // A few milliseconds of slack allow for a timer that fires slightly early.
    EXPECT_GE(reportedAfter, TodoRow::reportDelayMs - 5);
    QTest::qWait(150); // the extra clicks came before the first report
    EXPECT_EQ(reports, 1);
    // Held: the row keeps the look until its list drops it; clicks stay quiet.
    row.checkBox()->click();
    // Longer than the half second a report takes, so a click that had been accepted would show up
    // by now.
    QTest::qWait(600);
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(row.isCompleting());
}

TEST_F(RowsTest, FailedCompletionRestoresTheRow)
{
    int reports = 0;
    // Captured by reference, so the same callback fails the first time and succeeds after the flag
    // is turned.
    bool holds = false;
    // 18:00 is still ahead at noon, so the restored row returns to full opacity and not to the
    // dimmed look of a past item.
    TodoRow row(makeItem({.type = "todo", .title = "Call mum", .date = "2026-03-05", .time = "18:00"}), noon, [&] {
        ++reports;
        return holds;
    });
    sized(row);
    QSignalSpy failed(&row, &TodoRow::completionFailed);
    row.checkBox()->click();
    // Waits for the signal and not for the report, because the callback is counted before the row
    // learns that it failed.
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }, 3000));
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(row.isCompleting());
    EXPECT_EQ(row.checkSymbol(), QStringLiteral("circle"));
    EXPECT_FALSE(row.isTitleStruck());
    EXPECT_EQ(row.titleColor(), PaperTheme::ink(ColorScheme::Light));
    EXPECT_DOUBLE_EQ(row.rowOpacity(), 1.0);
    EXPECT_TRUE(row.editButton()->isEnabled());

    // The user can try again, and this time it holds.
    holds = true;
    row.checkBox()->click();
    ASSERT_TRUE(waitUntil([&] { return reports == 2; }, 3000));
    EXPECT_TRUE(row.isCompleting());
    // The second try must not add a failure to the first one.
    EXPECT_EQ(failed.count(), 1);
}

TEST_F(RowsTest, CompletionReportOutlivesTheRow)
{
    int reports = 0;
    // The callback captures the test's locals and not the row. It runs after the row is gone, so
    // the pending report must neither be cancelled with the row nor touch it.
    auto row = std::make_unique<TodoRow>(makeItem({.type = "todo"}), noon, [&] {
        ++reports;
        return false; // a failure with no row left to restore
    });
    row->checkBox()->click();
    // Destroyed straight after the click, while the report is still waiting for its delay.
    row.reset();
    ASSERT_TRUE(waitUntil([&] { return reports == 1; }, 3000));
}

TEST_F(RowsTest, HoverShowsActionsAndThreeTitleLines)
{
    // Long enough to overflow even three lines, so both the resting and the hovered title are cut
    // or wrapped.
    const QString title = QStringLiteral(
        "Bring the signed lease, two passport photos and the deposit receipt to the letting agent before noon on Friday");
    EventRow row(makeItem({.title = title, .date = "2026-03-06", .time = "14:00", .endTime = "15:30"}), noon);
    sized(row);
    row.show();
    QSignalSpy edits(&row, &OpenItemRow::editRequested);
    QSignalSpy deletes(&row, &OpenItemRow::deleteRequested);

    const QStringList one = row.visibleTitleLines();
    ASSERT_EQ(one.size(), 1);
    EXPECT_TRUE(one[0].endsWith(QChar(0x2026))) << one[0].toStdString();
    EXPECT_EQ(row.relativeTexts(), (QStringList{QStringLiteral("2 - 3:30 PM"), QStringLiteral("Tomorrow")}));
    EXPECT_FALSE(row.actionsShown());
    // Hidden actions are drawn at opacity 0, so the button can be asked for its opacity even now.
    EXPECT_DOUBLE_EQ(PaperTheme::inheritedOpacity(row.editButton()), 0.0);
    // Kept to prove at the end that leaving the row brings back exactly this height.
    const int collapsed = row.heightForWidth(row.width());

    hover(&row, true);
    EXPECT_TRUE(row.isHovering());
    EXPECT_TRUE(row.actionsShown());
    EXPECT_DOUBLE_EQ(PaperTheme::inheritedOpacity(row.editButton()), 1.0);
    const int expanded = row.heightForWidth(row.width());
    // No layout holds this row, so it has to be resized by hand to the taller height.
    sized(row);
    const QStringList three = row.visibleTitleLines();
    EXPECT_EQ(three.size(), 3);
    EXPECT_GT(expanded, collapsed);
    // The actions sit between the title and the relative texts, inside the
    // row: the time keeps its place and nothing covers it.
    const QRect actions(row.editButton()->parentWidget()->geometry());
    EXPECT_EQ(actions.width(), 46);
    EXPECT_TRUE(row.rect().contains(actions));
    // QRect::right() is the last pixel inside the box, hence strictly less than the start of the
    // time.
    EXPECT_LT(actions.right(), row.relativeTextsRect().left());
    EXPECT_LE(row.titleRight(), actions.left());

    QTest::mouseClick(row.editButton(), Qt::LeftButton);
    QTest::mouseClick(row.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(deletes.count(), 1);
    // The first argument of each signal is the id of the item, which tells the receiver which row
    // was meant.
    EXPECT_EQ(edits.at(0).at(0).toString(), row.item().id);
    EXPECT_EQ(deletes.at(0).at(0).toString(), row.item().id);

    hover(&row, false);
    EXPECT_FALSE(row.actionsShown());
    EXPECT_DOUBLE_EQ(PaperTheme::inheritedOpacity(row.editButton()), 0.0);
    EXPECT_EQ(row.visibleTitleLines().size(), 1);
    EXPECT_EQ(row.heightForWidth(row.width()), collapsed);
}

TEST_F(RowsTest, HoveredTitlesWrapBetweenWordsAndTheActionsLeaveTheTimeAlone)
{
    // Rows whose relative texts leave the title little room, hovered: each
    // line starts at a word and, unless it ends in an ellipsis, holds whole
    // words only; the actions cover neither the time nor the title.
    struct Case {
        const char* name;
        ItemSpec spec;
        int width;
    };
    const Case cases[] = {
        {"a long word beside a long time", {.title = "Standup with the platform team", .date = "2026-03-05", .time = "12:45",
                                            .endTime = "13:30"}, 240},
        {"a word longer than the line", {.title = "Supercalifragilistic espialidocious", .date = "2026-03-06",
                                         .time = "10:00"}, 220},
        {"many short words", {.title = "Bring the signed lease and two photos to the agent", .date = "2026-03-09",
                              .time = "11:30", .endTime = "13:00"}, 300},
        {"a past row", {.title = "Morning standup with everyone", .date = "2026-03-05", .time = "09:00",
                        .endTime = "09:30"}, 260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The title split at spaces is the list of whole words that every line is checked against.
        const QStringList words = c.spec.title.split(u' ');
        EventRow row(makeItem(c.spec), noon);
        sized(row, c.width);
        row.show();
        hover(&row, true);
        // Sized a second time because hovering changes the height the row asks for.
        sized(row, c.width);
        ASSERT_TRUE(row.actionsShown());
        const QStringList lines = row.visibleTitleLines();
        for (const QString& line : lines) {
            SCOPED_TRACE(line.toStdString());
            const bool elided = line.endsWith(QChar(0x2026));
            // The ellipsis is one character and is taken off before splitting, so it does not
            // stick to the last word.
            QStringList tokens = (elided ? line.chopped(1) : line).split(u' ', Qt::SkipEmptyParts);
            // A line that held nothing but an ellipsis has no words to check.
            if (tokens.isEmpty())
                continue;
            // A line normally starts with a whole word. The exception is one word too long for its
            // line: cut to "Supercali…" it leaves the single token "Supercali", which is not in
            // the list.
            EXPECT_TRUE(words.contains(tokens.first()) || (elided && tokens.size() == 1)) << "starts mid-word";
            // The cut may fall inside the last word, so that word is not required to be whole.
            if (elided)
                tokens.removeLast();
            for (const QString& token : tokens)
                EXPECT_TRUE(words.contains(token)) << "broken word: " << token.toStdString();
        }
        const QRect actions(row.editButton()->parentWidget()->geometry());
        EXPECT_FALSE(QRectF(actions).intersects(row.relativeTextsRect())) << "the actions cover the time";
        EXPECT_LE(row.titleRight(), actions.left());

        // The actions' paper is solid, also on a row dimmed as past: drawn
        // over red, the gap between the two buttons shows the paper only.
        QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        // DrawChildren alone leaves out the row's window background, so red stays wherever nothing
        // solid is painted.
        row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // One padding and one button's side from the left is the first pixel after the first
        // button. A translucent box would let the red through there.
        const QPoint gap = actions.topLeft() + QPoint(OpenItemRow::actionsPadding + RowActionButton::side, 1);
        EXPECT_EQ(image.pixelColor(gap), PaperTheme::background(ColorScheme::Light))
            << "opacity " << PaperTheme::inheritedOpacity(&row);
    }
}

TEST_F(RowsTest, HoveredTitlesStayInsideTheList)
{
    // Rows in a scrolled list, as the panel shows them: a hovered title takes
    // up to three lines where the list has room under the row, and fewer at
    // its bottom edge, never a line the edge cuts off. What the lines leave
    // out is in the tooltip.
    const QString title = QStringLiteral(
        "Bring the signed lease, two passport photos and the deposit receipt to the letting agent before noon on Friday");
    QScrollArea list;
    list.setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, and without a horizontal bar the rows stay
    // 312 wide.
    list.setWidgetResizable(true);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QList<EventRow*> rows;
    for (int i = 0; i < 4; ++i) {
        rows << new EventRow(makeItem({.title = title, .date = "2026-03-06", .time = "14:00"}), noon);
        column->addWidget(rows.last());
    }
    // The stretch takes the spare height, so the rows keep the height they ask for and the room
    // ends up below the last one.
    column->addStretch(1);
    list.setWidget(content);
    // Measured at rest. The four rows hold equal texts, so one height serves for all.
    const int rowHeight = rows[0]->heightForWidth(312);
    // Rounded up, so that "one line of room" is never a fraction short of a line.
    const int lineHeight = int(std::ceil(QFontMetricsF(PaperTheme::itemTitle()).height()));
    struct Case {
        const char* name;
        int room; // below the last row, in title lines
        int lastRowLines;
    };
    // The last row has its own line plus the room: 0 gives one line and 1 gives two. With room for
    // 3 more it could show four, but three is the limit.
    const Case cases[] = {{"no room", 0, 1}, {"room for a second line", 1, 2}, {"room for more", 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.resize(312, 4 * rowHeight + c.room * lineHeight);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        // The row can only judge the space under it once the list is shown and laid out.
        QApplication::processEvents();
        // QRect::bottom() is the last pixel inside, so adding 1 gives the edge. The rows must fill
        // exactly four heights, or the room below would not be what the case says.
        ASSERT_EQ(rows[3]->geometry().bottom() + 1, rowHeight * 4);

        hover(rows[3], true);
        // Lays the rows out again now, with the height the hovered one asks for.
        content->layout()->activate();
        EXPECT_EQ(rows[3]->visibleTitleLines().size(), c.lastRowLines);
        // Maps the row's lower edge into the viewport, using the height it asks for and not the
        // one it happens to have.
        EXPECT_LE(rows[3]->mapTo(list.viewport(), QPoint(0, rows[3]->heightForWidth(rows[3]->width()))).y(),
                  list.viewport()->height())
            << "the hovered row ends inside the list";
        EXPECT_TRUE(rows[3]->visibleTitleLines().last().endsWith(QChar(0x2026)));
        // One case is enough for the pictures. The pin stays on the list afterwards, which is
        // harmless because the later checks read texts and geometry, not colours.
        if (c.room == 1) {
            for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
                PaperTheme::pinColorScheme(&list, scheme);
                QPalette paper = content->palette();
                // The content widget fills itself from its palette, so it is given the paper
                // colour for the picture.
                paper.setColor(QPalette::Window, PaperTheme::background(scheme));
                content->setPalette(paper);
                EXPECT_TRUE(kestrin::test::saveScreenshots(
                    list, scheme == ColorScheme::Light ? "rows_hovered_at_list_end_light" : "rows_hovered_at_list_end_dark"));
            }
        }
        hover(rows[3], false);
        EXPECT_EQ(rows[3]->visibleTitleLines().size(), 1);

        hover(rows[0], true);
        // The first row has space under it in every case, since the rows below can move down.
        EXPECT_EQ(rows[0]->visibleTitleLines().size(), 3) << "a row with room below it";
        hover(rows[0], false);
        // Puts the rows back to their resting heights before the next case resizes the list.
        content->layout()->activate();
    }

    // The whole title is in the tooltip.
    QHelpEvent help(QEvent::ToolTip, QPoint(40, 6), rows[1]->mapToGlobal(QPoint(40, 6)));
    QApplication::sendEvent(rows[1], &help);
    ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }));
    // Looks for the title inside the text instead of comparing the whole, so the tooltip may wrap
    // it in something else.
    EXPECT_TRUE(QToolTip::text().contains(title));
    QToolTip::hideText();
    // The old tooltip has to be gone, or the last check of this test would find it still visible.
    ASSERT_TRUE(waitUntil([] { return !QToolTip::isVisible(); }));
    // Short enough to be shown whole, so no tooltip is due. The title goes on top of the column.
    auto* shortRow = new EventRow(makeItem({.title = "Tea <b>now</b>", .date = "2026-03-06"}), noon);
    column->insertWidget(0, shortRow);
    content->layout()->activate();
    QHelpEvent shortHelp(QEvent::ToolTip, QPoint(40, 6), shortRow->mapToGlobal(QPoint(40, 6)));
    QApplication::sendEvent(shortRow, &shortHelp);
    QApplication::processEvents();
    EXPECT_FALSE(QToolTip::isVisible()) << "a title shown whole needs no tooltip";
}

TEST_F(RowsTest, HoverActionsGoWhenThePointerLeaves)
{
    // Focus put into a row by the window or by code does not keep its
    // actions out once the pointer has left; focus the keyboard brought does.
    struct Case {
        const char* name;
        Qt::FocusReason reason;
        // True for the reasons that count as keyboard focus, false for the others.
        bool staysAfterLeaving;
    };
    const Case cases[] = {
        {"the window hands its first control the focus", Qt::ActiveWindowFocusReason, false},
        {"focus set by code", Qt::OtherFocusReason, false},
        {"focus from a click", Qt::MouseFocusReason, false},
        {"Tab", Qt::TabFocusReason, true},
        {"Shift+Tab", Qt::BacktabFocusReason, true},
    };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* todo = new TodoRow(makeItem({.type = "todo", .title = "Water plants"}), noon, {});
    auto* editable = new EditableRow(new EventRow(makeItem({.title = "Lunch", .date = "2026-03-05", .time = "13:00"}), noon),
                                     &PaperTheme::eventAccent, nullptr);
    layout->addWidget(todo);
    layout->addWidget(editable);
    window.resize(320, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    // Widgets gain focus only in an active window, so the focus checks mean nothing until this
    // holds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the focus off the check box. Setting focus on a widget that already has it does
        // nothing, and the new reason would never arrive.
        window.setFocus();
        hover(todo, true);
        todo->checkBox()->setFocus(c.reason);
        ASSERT_TRUE(waitUntil([&] { return todo->checkBox()->hasFocus(); }));
        // The pointer is inside, so the actions show for every reason. The difference appears
        // after it leaves.
        EXPECT_TRUE(todo->actionsShown());
        hover(todo, false);
        EXPECT_EQ(todo->actionsShown(), c.staysAfterLeaving);
    }

    // Closing an edit form puts the focus back on its row; the pointer that
    // clicked Cancel is elsewhere by then.
    OpenItemRow* row = editable->row();
    hover(row, true);
    QTest::mouseClick(row->editButton(), Qt::LeftButton);
    ASSERT_TRUE(editable->isEditing());
    // The row is left while its form is open, so the focus coming back is the only thing that
    // could bring the actions out.
    hover(row, false);
    QTest::mouseClick(editable->editForm()->cancelButton(), Qt::LeftButton);
    // Waits for the form to close and the row to be shown again, as either may come a little later
    // than the click.
    ASSERT_TRUE(waitUntil([&] { return !editable->isEditing() && row->isVisible(); }));
    EXPECT_FALSE(row->isHovering());
    EXPECT_FALSE(row->actionsShown());
}

TEST_F(RowsTest, EveryActionIsReachableByKeyboard)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* todo = new TodoRow(makeItem({.type = "todo", .title = "Water plants"}), noon, {});
    auto* event = new EventRow(makeItem({.title = "Lunch", .date = "2026-03-05", .time = "13:00"}), noon);
    layout->addWidget(todo);
    layout->addWidget(event);
    window.resize(320, 120);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    EXPECT_EQ(todo->checkBox()->accessibleName(), QStringLiteral("Mark Done"));
    EXPECT_EQ(todo->editButton()->accessibleName(), QStringLiteral("Edit"));
    EXPECT_EQ(todo->deleteButton()->accessibleName(), QStringLiteral("Delete"));

    // Tab walks check box, edit, delete, then the next row's actions. (The
    // window handed the check box its focus when it came up: that focus is
    // taken back first, so that Tab brings it.)
    todo->checkBox()->clearFocus();
    todo->checkBox()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return todo->checkBox()->hasFocus(); }));
    // No pointer event was sent in this test: the keyboard focus alone makes the row count as
    // hovered.
    EXPECT_TRUE(todo->isHovering()) << "focus inside the row shows its actions";
    // The key goes to whichever widget has the focus, as a real one would, so a wrong stop also
    // misleads the next step.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), todo->editButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), todo->deleteButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // An event has no check box, so its first stop is the edit button. The move also ends the
    // hovered state of the row it left.
    EXPECT_EQ(QApplication::focusWidget(), event->editButton());
    EXPECT_FALSE(todo->isHovering());
    EXPECT_TRUE(event->isHovering());

    QSignalSpy edits(event, &OpenItemRow::editRequested);
    QSignalSpy deletes(event, &OpenItemRow::deleteRequested);
    // Return and Space must both work. Qt's buttons take Space by default, but not Return on every
    // platform.
    QTest::keyClick(event->editButton(), Qt::Key_Return);
    QTest::keyClick(event->deleteButton(), Qt::Key_Space);
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(deletes.count(), 1);

    int reports = 0;
    // The comma expression counts the call and then returns true, so the completion holds.
    auto* counted = new TodoRow(makeItem({.type = "todo"}), noon, [&] { return ++reports, true; });
    layout->addWidget(counted);
    QTest::keyClick(counted->checkBox(), Qt::Key_Space);
    EXPECT_TRUE(counted->isCompleting());
    ASSERT_TRUE(waitUntil([&] { return reports == 1; }, 3000));
}

TEST_F(RowsTest, AttendeeLine)
{
    struct Case {
        QString name;
        bool shown;
    };
    // A placeholder is matched as a whole, without regard to case and to spaces or tabs around it:
    // "  ME  " is hidden, "me and Tom" and "Imogen" are shown. A trailing newline is not stripped,
    // so "me" followed by one counts as a name.
    const Case cases[] = {
        {"Me", false},        {"I", false},         {"NULL", false},       {"None", false},   {"N/A", false},
        {"  ME  ", false},    {"me\t", false},      {"nil ", false},       {"myself", false}, {"me\n", true},
        {"me and Tom", true}, {"Imogen", true},     {"Nilsson", true},     {" Ada ", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttendeeLabel::isRelevant(c.name), c.shown) << c.name.toStdString();

    // The attendee is present but an empty string, and no label is made for it.
    EventRow none(makeItem({.attendee = QString()}), noon);
    EXPECT_EQ(none.attendeeLabel(), nullptr);
    EventRow placeholder(makeItem({.attendee = "me"}), noon);
    ASSERT_NE(placeholder.attendeeLabel(), nullptr);
    // A placeholder does get a label, but one of height 0, so the row is as tall as one without an
    // attendee.
    EXPECT_EQ(placeholder.attendeeLabel()->sizeHint().height(), 0);
    EXPECT_EQ(placeholder.heightForWidth(300), none.heightForWidth(300));

    EventRow named(makeItem({.attendee = " Ada Lovelace-Byron of the Analytical Engine Society "}), noon);
    // Narrow enough that the long name has to be cut.
    sized(named, 160);
    ASSERT_NE(named.attendeeLabel(), nullptr);
    EXPECT_GT(named.heightForWidth(300), none.heightForWidth(300));
    const QString shown = named.attendeeLabel()->visibleText();
    // The leading space stays: trimming serves the placeholder test and does not change what is
    // drawn.
    EXPECT_TRUE(shown.startsWith(QStringLiteral(" Ada"))) << "drawn as stored";
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << "cut to one line";
}

TEST_F(RowsTest, DoneItemRows)
{
    struct Case {
        const char* name;
        ItemSpec spec;
        QString symbol;
        QColor mark;
        bool struck;
        std::optional<QString> day;
    };
    // Fades the colour through the same kind of alpha setting, because the comparison below is
    // exact and not within a tolerance.
    auto faded = [](QColor c, qreal a) {
        c.setAlphaF(float(a));
        return c;
    };
    const ColorScheme L = ColorScheme::Light;
    const Case cases[] = {
        {"completed todo", {.type = "todo", .date = "2026-03-04", .status = "completed"}, "checkmark.circle.fill",
         faded(PaperTheme::completedAccent(L), 0.5), true, "Yesterday"},
        {"active todo still gets the check", {.type = "todo", .status = "active"}, "checkmark.circle.fill",
         faded(PaperTheme::completedAccent(L), 0.5), false, std::nullopt},
        {"completed event", {.type = "event", .date = "2026-03-05", .status = "completed"}, "",
         faded(PaperTheme::eventAccent(L), 0.3), true, std::nullopt},
        {"past event never completed", {.type = "event", .date = "2026-03-02"}, "", faded(PaperTheme::eventAccent(L), 0.3),
         false, "Mon Mar 2"},
        {"completed reminder ahead", {.type = "reminder", .date = "2026-03-07", .status = "completed"}, "",
         faded(PaperTheme::reminderAccent(L), 0.3), true, "Saturday"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoneItemRow row(makeItem(c.spec), noon);
        EXPECT_EQ(row.markSymbol(), c.symbol);
        EXPECT_EQ(row.markColor(), c.mark);
        EXPECT_EQ(row.isCompleted(), c.struck);
        EXPECT_EQ(row.relativeDay(), c.day);
        // Done rows offer no actions, so pointer events pass through them.
        EXPECT_TRUE(row.testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    // Eighty letters without a space cannot wrap at a word, so the title has to be cut.
    DoneItemRow longTitle(makeItem({.title = QString(80, u'w'), .status = "completed"}), noon);
    longTitle.resize(200, longTitle.sizeHint().height());
    EXPECT_TRUE(longTitle.visibleTitle().endsWith(QChar(0x2026)));
}

namespace {

class RowsOnModelTest : public kestrin::test::AppModelTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the animation switch is changed
        // only while it is in place.
        AppModelTest::SetUp();
        PaperTheme::setAnimationsEnabled(false);
    }
    void TearDown() override
    {
        PaperTheme::setAnimationsEnabled(true);
        AppModelTest::TearDown();
    }
};

} // namespace

TEST_F(RowsOnModelTest, ModelCompletionLeavesTheListsOrRestores)
{
    HLVItem todo{.type = HLVItem::ItemType::todo, .title = QStringLiteral("taxes"), .date = QStringLiteral("2025-07-04")};
    store(todo);
    AppViewModel& m = makeModel();
    ASSERT_EQ(ids(m.todayItems()), QStringList{todo.id});

    // The callback works on the model through the item's id. The fixture's model is still there
    // when the delayed report arrives.
    TodoRow row(m.todayItems().first(), Clock::now(), TodoRow::modelCompletion(m, todo.id));
    QSignalSpy failed(&row, &TodoRow::completionFailed);
    row.checkBox()->click();
    ASSERT_TRUE(waitUntil([&] { return m.todayItems().isEmpty(); }, 3000));
    EXPECT_EQ(ids(m.doneThisWeek()), QStringList{todo.id});
    // Success does not restore the row: it keeps the completing look although its item has left
    // today's list.
    EXPECT_TRUE(row.isCompleting());
    EXPECT_EQ(failed.count(), 0);

}

TEST_F(RowsOnModelTest, CompletionWithoutAStoreRestoresTheRow)
{
    // Has to be set before makeModel(), which then yields a model without a repository.
    databaseFails = true;
    AppViewModel& m = makeModel();
    ASSERT_FALSE(m.hasRepository());
    // Made by hand, because a model without a store has no item to offer.
    const HLVItemDisplay shown = makeItem({.type = "todo", .title = "gym"});
    TodoRow row(shown, Clock::now(), TodoRow::modelCompletion(m, shown.id));
    QSignalSpy failed(&row, &TodoRow::completionFailed);
    row.checkBox()->click();
    // The look changes before the outcome is known. The failure takes it back after the delay.
    EXPECT_TRUE(row.isCompleting());
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }, 3000));
    EXPECT_FALSE(row.isCompleting());
    EXPECT_EQ(row.checkSymbol(), QStringLiteral("circle"));
}

TEST_F(RowsTest, Pictures)
{
    const QString today = QStringLiteral("2026-03-05");
    for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        Sheet sheet(scheme);
        sheet.add(new EventRow(makeItem({.title = "Design review", .date = today, .time = "14:00", .endTime = "15:00",
                                         .attendee = "Priya"}),
                               noon));
        sheet.add(new EventRow(makeItem({.title = "Standup", .date = today, .time = "09:00", .endTime = "09:15",
                                         .recurrence = "weekdays"}),
                               noon));
        sheet.add(new EventRow(makeItem({.title = "Flight to Lisbon with a long title that has to be cut short somewhere",
                                         .date = "2026-03-06", .time = "07:45"}),
                               noon));
        auto* hovered = new EventRow(
            makeItem({.title = "Bring the signed lease, two passport photos and the deposit receipt to the letting agent "
                               "before noon on Friday, or the flat goes to the next applicant",
                      .date = "2026-03-09", .time = "11:30", .endTime = "13:00"}),
            noon);
        sheet.add(hovered);
        auto* pastHovered = new EventRow(makeItem({.title = "Morning standup with the platform team", .date = today,
                                                   .time = "09:30", .endTime = "09:45"}),
                                         noon);
        sheet.add(pastHovered);
        sheet.add(new ItemRow(makeItem({.type = "reminder", .title = "Take the bins out", .date = today, .time = "19:00",
                                        .notification = true}),
                              noon, &PaperTheme::reminderAccent));
        sheet.add(new ItemRow(makeItem({.type = "reminder", .title = "Pay rent", .recurrence = "monthly"}), noon,
                              &PaperTheme::reminderAccent));
        sheet.add(new TodoRow(makeItem({.type = "todo", .title = "File taxes", .date = "2026-03-04", .time = "17:00",
                                        .isOverdue = true}),
                              noon, {}));
        // The handler returns true, so the row would keep its completing look even if the report
        // came before the picture.
        auto* completing = new TodoRow(makeItem({.type = "todo", .title = "Buy milk", .attendee = "me"}), noon, [] { return true; });
        sheet.add(completing);
        sheet.add(new TodoRow(makeItem({.type = "todo", .title = "Stretch", .date = today, .time = "08:00"}), noon, {}));
        sheet.add(new DoneItemRow(makeItem({.type = "todo", .title = "Renew passport", .date = "2026-03-04", .status = "completed"}),
                                  noon));
        sheet.add(new DoneItemRow(makeItem({.type = "event", .title = "Dentist", .date = "2026-03-02"}), noon));
        sheet.add(new DoneItemRow(makeItem({.type = "reminder", .title = "Call the bank about the card that never arrived in the post",
                                            .date = today, .status = "completed"}),
                                  noon));
        sheet.resize(340, sheet.sizeHint().height());
        sheet.show();
        // Hovered after the sheet is shown, so the pictures hold resting and hovered rows
        // together.
        hover(hovered, true);
        hover(pastHovered, true);
        completing->checkBox()->click();
        // The hovered rows have grown, so the sheet is sized again. heightForWidth() is -1 when a
        // layout does not depend on the width, and the size hint serves then.
        sheet.resize(340, sheet.heightForWidth(340) > 0 ? sheet.heightForWidth(340) : sheet.sizeHint().height());
        sheet.layout()->activate();
        const QString name = scheme == ColorScheme::Light ? QStringLiteral("rows_light") : QStringLiteral("rows_dark");
        EXPECT_TRUE(kestrin::test::saveScreenshots(sheet, name));
        // Nothing in a row reaches past the sheet's margins.
        for (auto* row : sheet.findChildren<OpenItemRow*>()) {
            // 326 is where the right margin begins on the 340 wide sheet.
            EXPECT_LE(row->geometry().right(), 340 - 14);
            // Direct children only, because a deeper child's geometry is relative to its own
            // parent and cannot be compared with the row's rectangle.
            for (auto* child : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // A hidden child may still have a geometry from an earlier layout, so it is
                // skipped.
                if (child->isVisible()) {
                    EXPECT_TRUE(row->rect().contains(child->geometry())) << row->item().title.toStdString();
                }
            }
        }
    }
}

TEST_F(RowsTest, HoverStateIsImmediateWhileTheActionsFade)
{
    // The fixture turned animations off. This test needs the fade itself.
    PaperTheme::setAnimationsEnabled(true);
    EventRow row(makeItem({.title = "Lunch", .date = "2026-03-05", .time = "13:00"}), noon);
    sized(row);
    row.show();
    hover(&row, true);
    // The state is there at once; only the look takes its 0.15 s.
    EXPECT_TRUE(row.actionsShown());
    // The event loop has not run since the hover, so the fade cannot have finished.
    EXPECT_LT(PaperTheme::inheritedOpacity(row.editButton()), 1.0);
    ASSERT_TRUE(waitUntil([&] { return PaperTheme::inheritedOpacity(row.editButton()) == 1.0; }, 2000));
    // A shown window puts the keyboard focus on its first control, which
    // keeps the actions out as well; the pointer alone is under test here.
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
    hover(&row, false);
    EXPECT_FALSE(row.actionsShown());
    // The fade out has to end at exactly 0, not merely close to it.
    ASSERT_TRUE(waitUntil([&] { return PaperTheme::inheritedOpacity(row.editButton()) == 0.0; }, 2000));
}

// A title of megabytes (pasted, or another program's entry) is laid out from
// a bounded prefix only: the row is built at once, its lines end in an
// ellipsis, and the title stays clear of the time.
TEST_F(RowsTest, AHugeTitleIsLaidOutFromItsStartAndLeavesTheTimeAlone)
{
    // 25 characters repeated 400,000 times make a title of ten million characters.
    const QString huge = QStringLiteral("Quarterly planning notes ").repeated(400'000); // 10 MB
    for (const bool hovering : {false, true}) {
        SCOPED_TRACE(hovering ? "hovering" : "resting");
        EventRow row(makeItem({.title = huge, .date = "2026-03-05", .time = "14:00", .endTime = "15:00"}), noon);
        // The same times with a one-letter title give a row whose time cannot be overdrawn, to
        // compare with.
        EventRow plain(makeItem({.title = QStringLiteral("Q"), .date = "2026-03-05", .time = "14:00",
                                 .endTime = "15:00"}),
                       noon);
        for (EventRow* r : {&row, &plain}) {
            sized(*r);
            r->show();
            hover(r, hovering);
            // Both rows go through the same steps and are sized again after hovering, so they
            // differ in their title alone.
            sized(*r);
        }
        const QStringList lines = row.visibleTitleLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.size(), hovering ? OpenItemRow::expandedTitleLines : OpenItemRow::collapsedTitleLines);
        // The lines together stay within the limit, which shows that the layout never took in the
        // whole title.
        EXPECT_LE(lines.join(QString()).size(), kLaidOutTextLimit);
        EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
        // A single line ends in the ellipsis, which is chopped off before comparing. With three
        // lines the ellipsis is on the last one, so the first is compared as it stands.
        EXPECT_TRUE(huge.startsWith(lines.first().chopped(lines.size() == 1 ? 1 : 0).trimmed()));
        // The accessible name is bounded as well, so a screen reader is not handed the whole text.
        EXPECT_LE(row.accessibleName().size(), kLaidOutTextLimit);

        // Where the time is drawn, the row looks as it does with a short
        // title (taller while hovering, as the title takes three lines).
        const QRect time = row.relativeTextsRect().toAlignedRect();
        // An empty rectangle would make the picture comparison below pass without comparing
        // anything.
        ASSERT_FALSE(time.isEmpty());
        QImage drawn(row.size(), QImage::Format_ARGB32_Premultiplied);
        QImage expected(plain.size(), QImage::Format_ARGB32_Premultiplied);
        row.render(&drawn);
        plain.render(&expected);
        // Hovered, the two rows have different heights and the time may sit elsewhere, so each
        // picture is cut at its own row's rectangle.
        const QRect plainTime = plain.relativeTextsRect().toAlignedRect();
        ASSERT_EQ(plainTime.size(), time.size());
        EXPECT_EQ(drawn.copy(time), expected.copy(plainTime)) << "the title is drawn over the time";
    }

    Sheet sheet(ColorScheme::Light);
    sheet.add(new EventRow(makeItem({.title = huge, .date = "2026-03-05", .time = "14:00", .endTime = "15:00"}), noon));
    sheet.add(new DoneItemRow(makeItem({.type = "todo", .title = huge, .date = "2026-03-04", .status = "completed"}),
                              noon));
    for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        // The sheet was built light. Pinning it again lets the same rows serve for both pictures.
        PaperTheme::pinColorScheme(&sheet, scheme);
        sheet.resize(340, sheet.sizeHint().height());
        sheet.show();
        sheet.layout()->activate();
        EXPECT_TRUE(kestrin::test::saveScreenshots(
            sheet, scheme == ColorScheme::Light ? QStringLiteral("rows_huge_title_light") : QStringLiteral("rows_huge_title_dark")));
    }
}
