#include "app/views/paper/PaperGrain.h"

#include <QPaintEvent>
#include <QPainter>

namespace kestrin {

namespace {

// SplitMix64: small, fast and fully determined by its seed, which is all the
// grain needs (a fresh generator on every paint gives the same dots).
class SeededRNG {
public:
    explicit SeededRNG(std::uint64_t seed)
        : m_state(seed)
    {
    }

    std::uint64_t next()
    {
        m_state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // [low, high): the top 53 bits as a fraction of 2^53.
    double uniformOpen(double low, double high)
    {
        const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
        const double value = low + (high - low) * unit;
        return value < high ? value : low; // rounding may reach `high`
    }

    // [low, high]: the top 53 bits as a fraction of 2^53 - 1.
    double uniformClosed(double low, double high)
    {
        const double unit = static_cast<double>(next() >> 11) / static_cast<double>((1ULL << 53) - 1);
        return low + (high - low) * unit;
    }

private:
    std::uint64_t m_state;
};

} // namespace

PaperGrain::PaperGrain(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    repaintOnSchemeChange(this);
}

std::vector<PaperGrain::Dot> PaperGrain::dots(const QSizeF& size)
{
    std::vector<Dot> result;
    // An empty range has no uniform draw: an empty canvas has no grain.
    if (!(size.width() > 0) || !(size.height() > 0))
        return result;
    result.reserve(dotCount);
    SeededRNG rng(seed);
    for (int i = 0; i < dotCount; ++i) {
        const double x = rng.uniformOpen(0, size.width());
        const double y = rng.uniformOpen(0, size.height());
        const double d = rng.uniformClosed(0.5, 1.5);
        result.push_back({QRectF(x, y, d, d)});
    }
    return result;
}

QColor PaperGrain::dotColor(ColorScheme scheme)
{
    return scheme == ColorScheme::Light ? PaperTheme::fromHex(0x000000, 0.025) : PaperTheme::fromHex(0xFFFFFF, 0.015);
}

void PaperGrain::paint(QPainter& painter, const QRectF& rect, ColorScheme scheme)
{
    const std::vector<Dot> all = dots(rect.size());
    if (all.empty())
        return;
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor(scheme));
    for (const Dot& dot : all)
        painter.drawEllipse(dot.rect.translated(rect.topLeft()));
    painter.restore();
}

void PaperGrain::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), PaperTheme::colorScheme(this));
}

} // namespace kestrin
