// The paper theme: every colour in both schemes, the scheme the application
// follows from "appearanceMode" and the desktop palette, the grain that must
// not change between paints, and the ruled line.
#include "app/views/paper/PaperGrain.h"
#include "app/views/paper/PaperRuledLine.h"
#include "app/views/paper/PaperTheme.h"
#include "foundation/Settings.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrin;

namespace {

// Checks the paper look against fixed expected values: colours, fonts, the focus rule, the scheme
// choice, the grain and the ruled line. Colours come from functions of a scheme, so one table of
// cases can hold the function beside its light and dark results. Widgets get their scheme from a
// pin on themselves or a parent, which keeps the desktop palette out of those tests. The grain and
// the line are rendered into images at pixel ratio 2 and compared by pixel. The appearance test
// changes the palette of the whole application and must put it back at its end.
struct ColourCase {
    const char* name;
    std::function<QColor(ColorScheme)> colour;
    // Both values are written as 0xRRGGBB with a zero top byte, so a colour has to be masked
    // before it is compared with them.
    QRgb light;
    QRgb dark;
};

} // namespace

TEST(PaperTheme, ColourTableInBothSchemes)
{
    const ColourCase cases[] = {
        {"background", PaperTheme::background, 0xFAF6F0, 0x2C2824},
        {"headerBackground", PaperTheme::headerBackground, 0xF3EDE4, 0x24201C},
        {"cardBackground", PaperTheme::cardBackground, 0xF7F2EB, 0x332E28},
        {"transcriptionBackground", PaperTheme::transcriptionBackground, 0xEDE7DC, 0x3A342D},
        {"ink", PaperTheme::ink, 0x3D3229, 0xE8DFD2},
        {"inkSecondary", PaperTheme::inkSecondary, 0x7A6E60, 0xA89A89},
        {"inkTertiary", PaperTheme::inkTertiary, 0xA89A89, 0x7A6E60},
        {"ruleLine", PaperTheme::ruleLine, 0xDDD5C9, 0x443D35},
        {"border", PaperTheme::border, 0xC9BFB0, 0x544B40},
        {"eventAccent", PaperTheme::eventAccent, 0x4A6074, 0x7BA3C0},
        {"todoAccent", PaperTheme::todoAccent, 0x5A7A5A, 0x8AB88A},
        {"reminderAccent", PaperTheme::reminderAccent, 0xB87A3D, 0xD4A06A},
        {"intentAccent", PaperTheme::intentAccent, 0x7A5C7A, 0xA88BA8},
        {"cancelAccent", PaperTheme::cancelAccent, 0xA05050, 0xC87878},
        {"completedAccent", PaperTheme::completedAccent, 0x7A9A7A, 0x6A8A6A},
        {"overdueAccent", PaperTheme::overdueAccent, 0xA04040, 0xD07070},
        {"recordingRed", PaperTheme::recordingRed, 0xC05050, 0xE07070},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor light = c.colour(ColorScheme::Light);
        const QColor dark = c.colour(ColorScheme::Dark);
        // QColor::rgb() always reports an opaque top byte, so light paper comes back as 0xFFFAF6F0
        // and the mask leaves 0xFAF6F0. Opacity therefore needs its own checks through alpha().
        EXPECT_EQ(light.rgb() & 0xFFFFFF, c.light);
        EXPECT_EQ(dark.rgb() & 0xFFFFFF, c.dark);
        EXPECT_EQ(light.alpha(), 255);
        EXPECT_EQ(dark.alpha(), 255);
        // QColor equality also looks at the colour model: a colour of the same look kept as HSV
        // would not equal its RGB twin.
        EXPECT_EQ(light.spec(), QColor::Rgb);
    }
    EXPECT_EQ(PaperTheme::panelShadow(ColorScheme::Light).rgb() & 0xFFFFFF, 0u);
    // The tolerance leaves room for alpha rounded to 8 bits: 0.1 becomes 26/255, about 0.102, and
    // 0.3 becomes 77/255, also 0.002 off.
    EXPECT_NEAR(PaperTheme::panelShadow(ColorScheme::Light).alphaF(), 0.1, 0.005);
    EXPECT_NEAR(PaperTheme::panelShadow(ColorScheme::Dark).alphaF(), 0.3, 0.005);

    // Tertiary is the fainter ink against the paper in both schemes.
    for (const ColorScheme s : {ColorScheme::Light, ColorScheme::Dark}) {
        // The distance is absolute because ink is darker than light paper but lighter than dark
        // paper. In light the paper is at 245, tertiary ink near 152 and secondary at 109, so the
        // distances are about 93 and 136. In dark they are about 69 and 112.
        const int paper = PaperTheme::background(s).lightness();
        EXPECT_LT(std::abs(PaperTheme::inkTertiary(s).lightness() - paper),
                  std::abs(PaperTheme::inkSecondary(s).lightness() - paper));
    }
}

TEST(PaperTheme, HexColourIgnoresHighBits)
{
    const QColor c = PaperTheme::fromHex(0xFAF6F0);
    EXPECT_EQ(c.red(), 250);
    EXPECT_EQ(c.green(), 246);
    EXPECT_EQ(c.blue(), 240);
    // The argument has a zero top byte. Were that byte read as alpha, the colour would come out
    // fully transparent here.
    EXPECT_EQ(c.alpha(), 255);
    EXPECT_EQ(PaperTheme::fromHex(0xFFFAF6F0u), c);
    EXPECT_NEAR(PaperTheme::fromHex(0x123456, 0.25).alphaF(), 0.25, 0.005);
}

TEST(PaperTheme, FontsAndMetrics)
{
    EXPECT_EQ(PaperTheme::itemTitle().pixelSize(), PaperTheme::calloutPixelSize);
    EXPECT_EQ(PaperTheme::tiny().pixelSize(), PaperTheme::caption2PixelSize);
    EXPECT_EQ(PaperTheme::dateHeader().pixelSize(), 14);
    EXPECT_EQ(PaperTheme::dateHeader().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(PaperTheme::sectionHeader().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(PaperTheme::sectionHeader().weight(), QFont::DemiBold);
    EXPECT_EQ(PaperTheme::emptyHeadline().family(), QStringLiteral("DejaVu Serif"));
    // Titles of items must not share the serif face of the three header fonts above.
    EXPECT_NE(PaperTheme::itemTitle().family(), QStringLiteral("DejaVu Serif"));
    // Made once and shared.
    EXPECT_EQ(&PaperTheme::itemTitle(), &PaperTheme::itemTitle());
    EXPECT_DOUBLE_EQ(PaperTheme::accentBarWidth, 2.5);
    EXPECT_DOUBLE_EQ(PaperTheme::accentBarHeight, 18);
    EXPECT_DOUBLE_EQ(PaperTheme::ruleLineHeight, 0.5);
}

TEST(PaperTheme, OnlyKeyboardFocusIsMarked)
{
    const std::pair<Qt::FocusReason, bool> cases[] = {
        {Qt::TabFocusReason, true},           {Qt::BacktabFocusReason, true},
        {Qt::ShortcutFocusReason, true},      {Qt::MouseFocusReason, false},
        {Qt::ActiveWindowFocusReason, false}, {Qt::PopupFocusReason, false},
        {Qt::MenuBarFocusReason, false},      {Qt::OtherFocusReason, false},
    };
    // The enum is printed as a number, since the loop has no name to put in a trace.
    for (const auto& [reason, marked] : cases)
        EXPECT_EQ(PaperTheme::isKeyboardFocus(reason), marked) << "reason " << int(reason);
}

TEST(PaperAppearance, FollowsTheSettingAndTheDesktopPalette)
{
    test::ScopedTempDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.json")));
    // The palette belongs to the whole process, so the original is kept and restored on the last
    // line. The checks in between are EXPECTs, which let the test run on to that line even when
    // one fails.
    const QPalette original = QApplication::palette();
    QPalette lightPalette = original;
    // The two palettes differ from each other in the Window role alone, so that role has to decide
    // the scheme.
    lightPalette.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    QPalette darkPalette = original;
    darkPalette.setColor(QPalette::Window, QColor(0x2A, 0x2A, 0x2A));

    // Set before the appearance object exists, so that its first scheme is light on every desktop.
    QApplication::setPalette(lightPalette);
    PaperAppearance appearance(settings);
    // The spy is attached after construction, so it counts changes and not the initial scheme.
    QSignalSpy spy(&appearance, &PaperAppearance::colorSchemeChanged);
    EXPECT_EQ(appearance.mode(), QStringLiteral("system"));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::Light);

    // "system" follows a palette change as it happens.
    QApplication::setPalette(darkPalette);
    // No event loop turn lies between the palette change and this check: the scheme must follow at
    // once.
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::Dark);
    EXPECT_EQ(spy.count(), 1);

    settings.setValue(QStringLiteral("appearanceMode"), QStringLiteral("light"));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::Light);
    // An explicit mode ignores the palette.
    QApplication::setPalette(lightPalette);
    QApplication::setPalette(darkPalette);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::Light);

    settings.setValue(QStringLiteral("appearanceMode"), QStringLiteral("dark"));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::Dark);
    QApplication::setPalette(lightPalette);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::Dark);

    // An unknown word means "system"; so does removing the key.
    settings.setValue(QStringLiteral("appearanceMode"), QStringLiteral("sepia"));
    // The palette was left light while the mode was "dark", so falling back to "system" shows as a
    // change to light.
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::Light);
    // Going back to dark first gives the removal something to change. From light, a removal that
    // did nothing would look the same.
    settings.setValue(QStringLiteral("appearanceMode"), QStringLiteral("dark"));
    settings.remove(QStringLiteral("appearanceMode"));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::Light);
    // One signal per real change: dark palette, "light", "dark", "sepia", "dark", removal. The
    // three palette changes made under an explicit mode add none.
    EXPECT_EQ(spy.count(), 6);

    QApplication::setPalette(original);
}

TEST(PaperTheme, PinnedSchemeReachesChildren)
{
    QWidget outer;
    // Declared after its parent so that it is destroyed first. In the other order the parent would
    // delete a child that lives on the stack.
    QWidget inner(&outer);
    PaperTheme::pinColorScheme(&outer, ColorScheme::Dark);
    // The inner widget has no pin of its own here, so the answer has to come from its parent.
    EXPECT_EQ(PaperTheme::colorScheme(&inner), ColorScheme::Dark);
    PaperTheme::pinColorScheme(&inner, ColorScheme::Light);
    EXPECT_EQ(PaperTheme::colorScheme(&inner), ColorScheme::Light);
    // An empty optional takes the widget's own pin away, and the parent's counts again. It does
    // not pin the application's scheme.
    PaperTheme::pinColorScheme(&inner, std::nullopt);
    EXPECT_EQ(PaperTheme::colorScheme(&inner), ColorScheme::Dark);
}

TEST(PaperGrain, SameDotsOnEveryPaintWithinTheCanvas)
{
    const QSizeF size(340, 480);
    const auto first = PaperGrain::dots(size);
    // An ASSERT, because the checks on single dots below would pass on an empty list.
    ASSERT_EQ(first.size(), size_t(PaperGrain::dotCount));
    EXPECT_EQ(PaperGrain::dots(size), first);
    for (const auto& dot : first) {
        EXPECT_GE(dot.rect.x(), 0);
        // The bounds are for the top left corner of a dot. Its size, at most 1.5, is not added.
        EXPECT_LT(dot.rect.x(), size.width());
        EXPECT_GE(dot.rect.y(), 0);
        EXPECT_LT(dot.rect.y(), size.height());
        EXPECT_GE(dot.rect.width(), 0.5);
        EXPECT_LE(dot.rect.width(), 1.5);
        EXPECT_EQ(dot.rect.width(), dot.rect.height());
    }
    // The dots spread over the canvas rather than bunching in a corner.
    int right = 0, bottom = 0;
    for (const auto& dot : first) {
        // Each comparison adds 0 or 1, so the sums count the dots in the right half and in the
        // lower half.
        right += dot.rect.x() > size.width() / 2;
        bottom += dot.rect.y() > size.height() / 2;
    }
    // These limits are fixed numbers tied to PaperGrain::dotCount: with 150 dots or fewer they
    // could not be met.
    EXPECT_GT(right, 150);
    EXPECT_GT(bottom, 150);
    // A canvas without area gives an empty list instead of dots with no place to go.
    EXPECT_TRUE(PaperGrain::dots(QSizeF(0, 100)).empty());
    EXPECT_TRUE(PaperGrain::dots(QSizeF(100, 0)).empty());

    // Two paints of the widget give the same pixels, in both schemes.
    PaperGrain grain;
    grain.resize(200, 120);
    for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        PaperTheme::pinColorScheme(&grain, scheme);
        auto paint = [&] {
            // The 200 by 120 widget needs 400 by 240 device pixels at ratio 2. A new QImage holds
            // undefined pixels, so it is filled before it is drawn on; otherwise two paints could
            // differ by chance.
            QImage image(grain.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(PaperTheme::background(scheme));
            grain.render(&image);
            return image;
        };
        const QImage once = paint();
        EXPECT_EQ(paint(), once);
        QImage plain(once.size(), once.format());
        plain.fill(PaperTheme::background(scheme));
        // Two blank images would be equal as well, so the grain must also differ from bare paper.
        EXPECT_NE(once, plain) << "the grain drew nothing";
    }
    // The grain lies over other widgets, and clicks have to reach those below it.
    EXPECT_TRUE(grain.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(PaperRuledLine, HalfPixelAcrossItsContainer)
{
    QWidget box;
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent: adding it to the layout hands it to the box, which deletes it.
    auto* line = new PaperRuledLine;
    layout->addWidget(line);
    layout->addStretch();
    box.resize(240, 20);
    PaperTheme::pinColorScheme(&box, ColorScheme::Light);
    box.show();
    // Runs the layout now, so the sizes below can be read without waiting for events.
    layout->activate();
    EXPECT_EQ(line->width(), 240);
    // Widget sizes are whole pixels, so the widget is 1 high although the rule drawn in it is 0.5.
    EXPECT_EQ(line->height(), 1);

    QImage image(QSize(240, 2) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    // Empty render flags leave out the window background, which is drawn by default. With it the
    // row under the rule would not stay transparent.
    line->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    // At 2x the half pixel is one whole device row of the rule colour.
    EXPECT_EQ(QColor(image.pixel(100, 0)).rgb() & 0xFFFFFF, PaperTheme::ruleLine(ColorScheme::Light).rgb() & 0xFFFFFF);
    // Device row 1 is the lower half of the same logical pixel, which the rule must not touch.
    EXPECT_EQ(qAlpha(image.pixel(100, 1)), 0);
}

TEST(PaperTheme, Pictures)
{
    // The paper with its grain and two rules, as the panel lays them, in
    // both schemes; the texts show the inks against the paper.
    class Paper : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            // Read at each paint, so the pin set on the widget after construction takes effect.
            const ColorScheme s = PaperTheme::colorScheme(this);
            p.fillRect(rect(), PaperTheme::background(s));
            p.setFont(PaperTheme::dateHeader());
            p.setPen(PaperTheme::ink(s));
            // The point is the text's baseline, so the header stands above the rule at y 34.
            p.drawText(QPointF(14, 24), QStringLiteral("Thursday, March 5"));
            p.setFont(PaperTheme::itemTitle());
            p.drawText(QPointF(14, 52), QStringLiteral("Ink on paper"));
            p.setPen(PaperTheme::inkSecondary(s));
            p.drawText(QPointF(14, 72), QStringLiteral("Secondary ink"));
            p.setPen(PaperTheme::inkTertiary(s));
            p.setFont(PaperTheme::tiny());
            p.drawText(QPointF(14, 90), QStringLiteral("Tertiary ink, tiny"));
            p.setFont(PaperTheme::emptyHeadline());
            p.setPen(PaperTheme::inkSecondary(s));
            p.drawText(QPointF(14, 120), QStringLiteral("Nothing planned"));
        }
    };
    for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        Paper paper;
        PaperTheme::pinColorScheme(&paper, scheme);
        paper.resize(340, 140);
        auto* top = new PaperRuledLine(&paper);
        top->setGeometry(0, 34, 340, 1);
        auto* middle = new PaperRuledLine(&paper);
        // 14 on the left plus 312 leaves 14 on the right of the 340 wide paper, in line with the
        // texts.
        middle->setGeometry(14, 100, 312, 1);
        // Created last, so it is stacked above both rules and its dots fall on them too.
        auto* grain = new PaperGrain(&paper);
        grain->setGeometry(paper.rect());
        paper.show();
        EXPECT_TRUE(kestrin::test::saveScreenshots(
            paper, scheme == ColorScheme::Light ? QStringLiteral("paper_light") : QStringLiteral("paper_dark")));
    }
}
