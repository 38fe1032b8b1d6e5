/*
 * Shows a short text with an optional symbol before it, both in the colour of one tone. The
 * setters store what to show, then ask for a new layout and a repaint. sizeHint() and paintEvent()
 * each work out the font, symbol side and gap for themselves, so a change to one must be made in
 * the other or the text no longer fits.
 */
#include "app/views/settings/StatusBadge.h"

#include "app/views/settings/SettingsStyle.h"

#include <QEvent>
#include <QPainter>

namespace kestrin {

namespace {
constexpr int symbolGap = 4;
}

StatusBadge::StatusBadge(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusBadge::set(const QString& text, const QString& symbol, Tone tone)
{
    // A caller may repeat the same values freely: no layout or repaint follows.
    if (text == m_text && symbol == m_symbol && tone == m_tone)
        return;
    m_text = text;
    m_symbol = symbol;
    m_tone = tone;
    updateGeometry();
    update();
}

void StatusBadge::setTextStyle(SettingsLabel::Style style)
{
    m_style = style;
    updateGeometry();
    update();
}

QFont StatusBadge::textFont() const
{
    switch (m_style) {
    case SettingsLabel::Style::body: return font();
    case SettingsLabel::Style::callout: return settingsstyle::calloutFont(font());
    case SettingsLabel::Style::caption: return settingsstyle::captionFont(font());
    case SettingsLabel::Style::caption2: return settingsstyle::caption2Font(font());
    }
    return font();
}

int StatusBadge::symbolSide() const
{
    // Follows the text's font, so the symbol grows with it: an ascent of 11 gives a side of 12.
    return QFontMetrics(textFont()).ascent() + 1;
}

QColor StatusBadge::color() const
{
    return SettingsLabel::toneColor(m_tone, palette());
}

QSize StatusBadge::sizeHint() const
{
    const QFontMetrics fm(textFont());
    // With text 40 wide and a symbol side of 12, the width is 40 + 1 + 12 + 4 = 57.
    int w = fm.horizontalAdvance(m_text) + 1;
    if (!m_symbol.isEmpty())
        w += symbolSide() + symbolGap;
    return {w, std::max(fm.height(), symbolSide())};
}

void StatusBadge::changeEvent(QEvent* event)
{
    // A palette change alters colours only, so it needs a repaint but no new layout.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        update();
    QWidget::changeEvent(event);
}

void StatusBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = color();
    int x = 0;
    if (!m_symbol.isEmpty()) {
        const int side = symbolSide();
        settingsstyle::paintSymbol(p, m_symbol, c, QRectF(0, (height() - side) / 2.0, side, side));
        x = side + symbolGap;
    }
    p.setFont(textFont());
    p.setPen(c);
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

} // namespace kestrin
