/*
 * Paints a push button in one of three kinds, with an optional symbol before the text, and leaves
 * clicks and keys to QAbstractButton. The setters store the look and ask for a repaint, plus a new
 * layout where the size depends on it. sizeHint() and paintEvent() both measure with textFont()
 * and the same symbol and gap rules, so a change to one must be made in the other.
 */
#include "app/views/settings/SettingsButton.h"

#include "app/views/settings/SettingsStyle.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrin {

namespace {
constexpr int paddingH = 8;
constexpr int paddingV = 3;
constexpr int symbolGap = 4;
constexpr qreal radius = 5;
} // namespace

SettingsButton::SettingsButton(const QString& text, Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void SettingsButton::setTone(Tone tone)
{
    // A tone changes only the colour, so unlike the symbol and the text style it needs no new
    // layout.
    m_tone = tone;
    update();
}

void SettingsButton::setTextStyle(Style style)
{
    m_style = style;
    updateGeometry();
    update();
}

QFont SettingsButton::textFont() const
{
    switch (m_style) {
    case Style::body: return font();
    case Style::callout: return settingsstyle::calloutFont(font());
    case Style::caption: return settingsstyle::captionFont(font());
    case Style::caption2: return settingsstyle::caption2Font(font());
    }
    return font();
}

QColor SettingsButton::foreground() const
{
    const QPalette& pal = palette();
    // Disabled comes first because a disabled prominent button loses its accent fill, which the
    // highlighted text colour is meant to sit on. The tone has no effect on a prominent button.
    if (!isEnabled())
        return settingsstyle::tertiaryText(pal);
    if (m_kind == Kind::prominent)
        return pal.color(QPalette::HighlightedText);
    return SettingsLabel::toneColor(m_tone, pal);
}

QSize SettingsButton::sizeHint() const
{
    const QFontMetrics fm(textFont());
    // The symbol is a square as high as the font's ascent, and the gap counts only when there is
    // text too. A bordered button with text 50 wide and ascent 12 gets 50 + 16 + 16 + 1 = 83.
    const int symbol = m_symbol.isEmpty() ? 0 : fm.ascent() + (text().isEmpty() ? 0 : symbolGap);
    const int pad = m_kind == Kind::plain ? 2 : paddingH;
    return {fm.horizontalAdvance(text()) + symbol + 2 * pad + 1, fm.height() + 2 * paddingV};
}

void SettingsButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    // Colours are looked up at each paint, so a repaint is enough here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void SettingsButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SettingsButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SettingsButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    if (m_kind == Kind::prominent) {
        QColor fill = settingsstyle::accent(pal);
        if (!isEnabled())
            fill = settingsstyle::quaternaryFill(pal);
        else if (isDown())
            fill = fill.darker(115);
        p.fillPath(path, fill);
    } else if (m_kind == Kind::bordered) {
        QColor fill = settingsstyle::quaternaryFill(pal);
        // The fill moves away from the background in either theme: lighter on dark, darker on
        // light.
        if (isDown() || m_hovered)
            fill = settingsstyle::isDark(pal) ? fill.lighter(125) : fill.darker(108);
        p.fillPath(path, fill);
        p.setPen(QPen(settingsstyle::groupOutline(pal), 1));
        p.drawPath(path);
    }
    if (hasFocus()) {
        p.setPen(QPen(settingsstyle::accent(pal), 1.5));
        // Without a brush, drawPath() strokes the focus ring only and leaves the fill below it
        // visible.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    const QFont f = textFont();
    const QFontMetrics fm(f);
    const QColor color = foreground();
    const int symbol = m_symbol.isEmpty() ? 0 : fm.ascent();
    const int gap = symbol && !text().isEmpty() ? symbolGap : 0;
    const int contentWidth = symbol + gap + fm.horizontalAdvance(text());
    // Centres symbol, gap and text as one block: in the 83 wide example the content is 66, so x
    // starts at 8.5.
    qreal x = (width() - contentWidth) / 2.0;
    if (symbol) {
        settingsstyle::paintSymbol(p, m_symbol, color, QRectF(x, (height() - symbol) / 2.0, symbol, symbol));
        x += symbol + gap;
    }
    p.setFont(f);
    p.setPen(color);
    // The text is left-aligned because x already holds the centred start, moved past the symbol if
    // there is one.
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (m_kind == Kind::plain && m_hovered && isEnabled() && !text().isEmpty()) {
        // Places the line just under the text's baseline: height 22 and ascent 12 give 18.5. As x
        // is past the symbol, only the text is underlined.
        const qreal underline = (height() + fm.ascent()) / 2.0 + 1.5;
        p.setPen(QPen(color, 1));
        p.drawLine(QPointF(x, underline), QPointF(x + fm.horizontalAdvance(text()), underline));
    }
}

} // namespace kestrin
