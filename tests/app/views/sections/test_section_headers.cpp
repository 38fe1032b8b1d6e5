// Section headings: the fixed one ignores the pointer; the collapsible one
// flips its caller's flag once per click anywhere in its highlight (padding
// included, which then never reaches the panel below), by keyboard as well,
// and shows its count as given.
#include "app/views/paper/PaperTheme.h"
#include "app/views/sections/CollapsibleSectionHeader.h"
#include "app/views/sections/SectionHeader.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Fixture for every test here. Animations are switched off through a static PaperTheme setting, so
// states set by clicks and hover can be checked at once, without waiting for a transition.
class HeadersTest : public ::testing::Test {
protected:
    void SetUp() override { PaperTheme::setAnimationsEnabled(false); }
    // Sets the flag back to true whatever it was before SetUp, so tests outside this fixture start
    // with animations on.
    void TearDown() override { PaperTheme::setAnimationsEnabled(true); }
};

// Backdrop for the screenshots: a column of headers on the theme's background, with the colour
// scheme fixed per sheet so light and dark can be drawn in the same run.
class Sheet : public QWidget {
public:
    explicit Sheet(ColorScheme scheme)
    {
        // Pinned on the widget itself; paintEvent reads the scheme back through colorScheme(this),
        // so the fill follows the pin.
        PaperTheme::pinColorScheme(this, scheme);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 6, 14, 10);
        layout->setSpacing(12);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), PaperTheme::background(PaperTheme::colorScheme(this)));
    }
};

} // namespace

TEST_F(HeadersTest, FixedHeaderShowsUpperCaseAndIgnoresThePointer)
{
    SectionHeader header(QStringLiteral("Today"), QStringLiteral("sun.max"), PaperTheme::reminderAccent(ColorScheme::Light));
    EXPECT_EQ(header.displayedTitle(), QStringLiteral("TODAY"));
    EXPECT_EQ(header.title(), QStringLiteral("Today"));
    // With this attribute Qt passes mouse events to whatever lies beneath, which is how the fixed
    // header ignores the pointer.
    EXPECT_TRUE(header.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(header.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(header.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed) << "only as wide as its content";
}

TEST_F(HeadersTest, CollapsibleHeaderTogglesOncePerClick)
{
    CollapsibleSectionHeader header(QStringLiteral("Upcoming Events"), QStringLiteral("calendar"),
                                    PaperTheme::eventAccent(ColorScheme::Light), 0, false);
    // The width is set by hand so that x = 295 below falls in the empty end of the row, past the
    // title and count.
    header.resize(300, header.sizeHint().height());
    header.show();
    QSignalSpy changes(&header, &CollapsibleSectionHeader::expandedChanged);
    EXPECT_EQ(header.displayedTitle(), QStringLiteral("UPCOMING EVENTS"));
    EXPECT_EQ(header.countText(), QStringLiteral("(0)"));
    EXPECT_EQ(header.chevronSymbol(), QStringLiteral("chevron.right"));

    // Three pixels below the top padding, so these first clicks land on the row itself; the
    // padding gets its own clicks further down.
    const int mid = CollapsibleSectionHeader::topPadding + 3;
    QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(20, mid));
    EXPECT_TRUE(header.isExpanded());
    EXPECT_EQ(header.chevronSymbol(), QStringLiteral("chevron.down"));
    // The empty trailing end counts too.
    QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(295, mid));
    EXPECT_FALSE(header.isExpanded());
    // An ASSERT, because the next two lines index into the spy and need both entries. Each entry
    // holds one emission's arguments: true from the opening click, then false from the closing
    // one.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());

    // The padding is highlighted with the rest, and clicks there count.
    QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(20, 2));
    QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(20, header.height() - 2));
    // Two clicks on the row plus one in each padding strip make four emissions, which leaves the
    // header collapsed again.
    EXPECT_EQ(changes.count(), 4);

    // The caller's flag set from outside shows without a report.
    header.setExpanded(true);
    EXPECT_EQ(header.chevronSymbol(), QStringLiteral("chevron.down"));
    // The header was collapsed after four clicks, so setExpanded(true) is a real change and brings
    // the spy from 4 to 5.
    EXPECT_EQ(changes.count(), 5);
    header.setCount(12);
    EXPECT_EQ(header.countText(), QStringLiteral("(12)"));

    // Keyboard: Return and Space toggle.
    QTest::keyClick(&header, Qt::Key_Return);
    // setExpanded(true) left the header open, so Return closes it and Space then opens it again.
    // The keys are sent straight to the widget, so the result doesn't depend on which widget has
    // focus.
    EXPECT_FALSE(header.isExpanded());
    QTest::keyClick(&header, Qt::Key_Space);
    EXPECT_TRUE(header.isExpanded());
    // Tab reaches the header, but a mouse click doesn't move focus to it.
    EXPECT_EQ(header.focusPolicy(), Qt::TabFocus);
    EXPECT_TRUE(header.accessibleName().contains(QStringLiteral("Upcoming Events")));
}

// A parent that counts the presses that reach it (the panel drags on them).
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    // Qt hands a mouse press to the parent when the child ignores it, so the counter rises only
    // for presses the header let through.
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

TEST_F(HeadersTest, APressInTheHighlightStaysWithTheHeader)
{
    PressCounter parent;
    // Owned by the parent, which deletes it when the test ends.
    auto* header = new CollapsibleSectionHeader(QStringLiteral("Upcoming Todos"), QStringLiteral("circle"),
                                                PaperTheme::todoAccent(ColorScheme::Light), 2, false, &parent);
    header->resize(300, header->sizeHint().height());
    parent.resize(300, header->height() + 20);
    parent.show();
    // The highlight depends on hovering, so an enter event is sent by hand instead of moving the
    // real pointer.
    QEnterEvent enter(QPointF(20, 2), QPointF(20, 2), QPointF(20, 2));
    QApplication::sendEvent(header, &enter);
    QImage image(header->size(), QImage::Format_ARGB32_Premultiplied);
    // Samples the top edge, the middle of the top padding, the middle of the row and the bottom
    // edge.
    for (const int y : {1, CollapsibleSectionHeader::topPadding / 2, header->height() / 2, header->height() - 2}) {
        SCOPED_TRACE(y);
        // Cleared on each pass; otherwise pixels from the previous render could satisfy the alpha
        // check.
        image.fill(Qt::transparent);
        // Empty render flags leave out the window background and child widgets, so any opaque
        // pixel comes from the header's own painting.
        header->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        ASSERT_GT(image.pixelColor(150, y).alpha(), 0) << "highlighted there";
        // The state carries over from one pass to the next, so each click is compared with the
        // state just before it and not with a fixed value.
        const bool before = header->isExpanded();
        // Press and release are sent separately so that the parent's count can be checked in
        // between.
        QTest::mousePress(header, Qt::LeftButton, {}, QPoint(150, y));
        EXPECT_EQ(parent.presses, 0) << "the press went on to the panel";
        QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(150, y));
        EXPECT_NE(header->isExpanded(), before);
    }
}

TEST_F(HeadersTest, NarrowHeadersElideTheTitleAndKeepTheCount)
{
    // One title and count at a given header width, and whether the title must be cut there. The
    // same title appears at 300, 220 and 120 pixels to cover both outcomes.
    struct Case {
        QString title;
        int count;
        int width;
        bool elided;
    };
    const Case cases[] = {
        {"Upcoming Reminders", 3, 300, false}, {"Upcoming Reminders", 3, 220, false}, {"Upcoming Reminders", 12, 120, true},
        {"Upcoming Events", 128, 100, true},   {"Done this week", 7, 60, true},       {"Upcoming Todos", 0, 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.title + QLatin1Char(' ') + QString::number(c.width)).toStdString());
        CollapsibleSectionHeader header(c.title, QStringLiteral("bell"), PaperTheme::reminderAccent(ColorScheme::Light), c.count, false);
        header.resize(c.width, header.sizeHint().height());
        // The header is never shown here, so shownTitle() has to work from the width given by
        // resize(). It returns the title as drawn, while displayedTitle() is the full upper-case
        // text.
        const QString shown = header.shownTitle();
        // U+2026 is the ellipsis character that marks a shortened title.
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.elided) << shown.toStdString();
        if (!c.elided) {
            EXPECT_EQ(shown, header.displayedTitle());
        }
        // The count follows the drawn title and ends inside the header.
        const qreal titleEnd = CollapsibleSectionHeader::chevronWidth + CollapsibleSectionHeader::iconSize
                               + 2 * CollapsibleSectionHeader::spacing
                               + QFontMetricsF(SectionHeader::titleFont()).horizontalAdvance(shown);
        const qreal countEnd = titleEnd + CollapsibleSectionHeader::spacing
                               + QFontMetricsF(PaperTheme::tiny()).horizontalAdvance(header.countText());
        // Text widths are fractional, so half a pixel of overrun is allowed.
        EXPECT_LE(countEnd, c.width + 0.5);
    }
}

TEST_F(HeadersTest, HoverHighlight)
{
    CollapsibleSectionHeader header(QStringLiteral("Done this week"), QStringLiteral("checkmark.circle"),
                                    PaperTheme::completedAccent(ColorScheme::Light), 3, false);
    header.resize(280, header.sizeHint().height());
    // Renders afresh on each call, so every check sees the hover state of that moment. The pixel
    // is halfway along the 280-wide header and 3 pixels from the top, away from the title and
    // count.
    auto corner = [&] {
        QImage image(header.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        header.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image.pixelColor(140, 3);
    };
    EXPECT_EQ(corner().alpha(), 0);
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(&header, &enter);
    EXPECT_TRUE(header.isHovering());
    EXPECT_GT(corner().alpha(), 0) << "the highlight covers the padding too";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&header, &leave);
    EXPECT_FALSE(header.isHovering());
    EXPECT_EQ(corner().alpha(), 0);
}

TEST_F(HeadersTest, Pictures)
{
    for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        Sheet sheet(scheme);
        // The cast holds because Sheet's constructor installs a QVBoxLayout.
        auto* layout = static_cast<QVBoxLayout*>(sheet.layout());
        // Adding a widget to the layout makes the sheet its parent, so the headers are deleted
        // with the sheet at the end of each pass.
        layout->addWidget(new SectionHeader(QStringLiteral("Today"), QStringLiteral("circle"), PaperTheme::reminderAccent(scheme)));
        layout->addWidget(new CollapsibleSectionHeader(QStringLiteral("Upcoming Events"), QStringLiteral("repeat"),
                                                       PaperTheme::eventAccent(scheme), 4, true));
        auto* hovered = new CollapsibleSectionHeader(QStringLiteral("Upcoming Todos"), QStringLiteral("circle"),
                                                     PaperTheme::todoAccent(scheme), 0, false);
        layout->addWidget(hovered);
        layout->addWidget(new CollapsibleSectionHeader(QStringLiteral("Done this week"), QStringLiteral("checkmark.circle.fill"),
                                                       PaperTheme::completedAccent(scheme), 17, false));
        // The height is asked for after all four headers are in, so it covers every row.
        sheet.resize(340, sheet.sizeHint().height());
        sheet.show();
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        // Hovers one header only, so the picture shows the highlight next to plain rows.
        QApplication::sendEvent(hovered, &enter);
        // The file name follows the scheme, which keeps the dark pass from replacing the light
        // picture.
        EXPECT_TRUE(kestrin::test::saveScreenshots(
            sheet, scheme == ColorScheme::Light ? QStringLiteral("headers_light") : QStringLiteral("headers_dark")));
    }
}
