// The bundled symbols: each one renders, takes the colour it is painted in,
// and is drawn at the screen's pixel ratio rather than scaled up.
#include "app/views/SymbolIcon.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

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
