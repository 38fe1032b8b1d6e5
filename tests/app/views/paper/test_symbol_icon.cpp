// The bundled symbols: each one renders, takes the colour it is painted in,
// and is drawn at the screen's pixel ratio rather than scaled up.
#include "app/views/paper/SymbolIcon.h"
#include "support/Screenshots.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using kestrin::SymbolIcon;

namespace {

QStringList bundledNames()
{
    QStringList names;
    for (const QString& file : QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}))
        names << file.chopped(4);
    return names;
}

// Share of pixels that are not transparent.
double coverage(const QImage& image)
{
    qsizetype inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return double(inked) / double(image.width() * image.height());
}

} // namespace

TEST(SymbolIcon, EveryBundledSymbolRendersTintedAtBothRatios)
{
    const QStringList names = bundledNames();
    ASSERT_FALSE(names.isEmpty());
    const QColor tint(200, 40, 90);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(SymbolIcon::exists(name));
        const QPixmap one = SymbolIcon::pixmap(name, tint, 16, 1.0);
        const QPixmap two = SymbolIcon::pixmap(name, tint, 16, 2.0);
        ASSERT_EQ(one.size(), QSize(16, 16));
        ASSERT_EQ(two.size(), QSize(32, 32));
        EXPECT_DOUBLE_EQ(two.devicePixelRatio(), 2.0);
        const QImage image = two.toImage();
        const double inked = coverage(image);
        EXPECT_GT(inked, 0.02) << "nearly empty";
        EXPECT_LT(inked, 0.98) << "a filled square, not a symbol";
        // Every inked pixel carries the tint, whatever colour the file drew in.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                if (c.alpha() == 255) {
                    ASSERT_EQ(c.rgb(), tint.rgb()) << x << "," << y;
                }
            }
    }
}

TEST(SymbolIcon, UnknownNameDrawsNothing)
{
    EXPECT_FALSE(SymbolIcon::exists(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(SymbolIcon::pixmap(QStringLiteral("no.such.symbol"), Qt::black, 16, 1.0).isNull());
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    SymbolIcon::paint(p, QStringLiteral("no.such.symbol"), Qt::black, QRectF(0, 0, 20, 20));
    p.end();
    EXPECT_EQ(coverage(canvas), 0.0);
}

TEST(SymbolIcon, OpposingSymbolsStayApartAtTheHeaderButtonsSize)
{
    // At 12 px thin arrow tips are a pixel or two: two symbols for opposite
    // actions must differ in their larger shapes too.
    struct Pair {
        const char* one;
        const char* other;
    };
    const Pair pairs[] = {{"rectangle.compress.vertical", "rectangle.expand.vertical"}};
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(std::string(pair.one) + " / " + pair.other);
        for (qreal ratio : {1.0, 2.0}) {
            const QImage a = SymbolIcon::pixmap(QString::fromLatin1(pair.one), Qt::black, 12, ratio).toImage();
            const QImage b = SymbolIcon::pixmap(QString::fromLatin1(pair.other), Qt::black, 12, ratio).toImage();
            ASSERT_EQ(a.size(), b.size());
            qint64 ink = 0, apart = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    const int first = qAlpha(a.pixel(x, y));
                    const int second = qAlpha(b.pixel(x, y));
                    ink += std::max(first, second);
                    apart += std::abs(first - second);
                }
            // More than a third of the ink belongs to one of the two only.
            EXPECT_GT(double(apart) / double(ink), 0.35) << "ratio " << ratio;
        }
    }
    // The pairs as a header button draws them, at 1x and 2x on paper.
    QImage strip(QSize(40 * int(std::size(pairs)), 60), QImage::Format_ARGB32_Premultiplied);
    strip.fill(QColor(0xFAF6F0));
    QPainter p(&strip);
    for (int i = 0; i < int(std::size(pairs)); ++i) {
        p.drawPixmap(40 * i + 4, 4, SymbolIcon::pixmap(QString::fromLatin1(pairs[i].one), QColor(0x7A6E60), 12, 1.0));
        p.drawPixmap(40 * i + 22, 4, SymbolIcon::pixmap(QString::fromLatin1(pairs[i].other), QColor(0x7A6E60), 12, 1.0));
        QPixmap one = SymbolIcon::pixmap(QString::fromLatin1(pairs[i].one), QColor(0x7A6E60), 12, 2.0);
        QPixmap other = SymbolIcon::pixmap(QString::fromLatin1(pairs[i].other), QColor(0x7A6E60), 12, 2.0);
        one.setDevicePixelRatio(1.0);
        other.setDevicePixelRatio(1.0);
        p.drawPixmap(40 * i + 4, 24, one);
        p.drawPixmap(40 * i + 4 + 16, 24, other);
    }
    p.end();
    EXPECT_TRUE(strip.save(QDir(kestrin::test::screensDir()).filePath(QStringLiteral("symbol_opposing_pairs_12px.png"))));
}
