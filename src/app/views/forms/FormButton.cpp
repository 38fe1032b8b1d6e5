/*
 * Paints a push button by hand and leaves press, release and click handling to QAbstractButton.
 * The label and font set in the constructor are read back by both the size hint and the painting.
 * The colour scheme and inherited opacity are looked up at every paint, while the tint is kept and
 * starts as the light event accent until the owner sets another.
 */
#include "app/views/forms/FormButton.h"

#include "app/views/paper/PaperTheme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace kestrin {

FormButton::FormButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(style)
    , m_tint(PaperTheme::eventAccent(ColorScheme::Light))
{
    setText(text);
    setAccessibleName(text);
    setFont(PaperTheme::detail());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FormButton::setTint(const QColor& color)
{
    if (m_tint == color)
        return;
    m_tint = color;
    update();
}

QSize FormButton::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    // Rounding up keeps a fraction of a pixel from cutting the label: a text 30.2 wide gives 31 +
    // 20 + 2 = 53. The last 2 make up for the one-pixel inset on each side in paintEvent.
    return {int(std::ceil(textWidth)) + 2 * horizontalPadding + 2, height};
}

void FormButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        setFocusPolicy(isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
    QAbstractButton::changeEvent(event);
}

void FormButton::keyPressEvent(QKeyEvent* event)
{
    // The key stops here even while disabled. Passed on from a focused Cancel, Return would reach
    // the form, whose key handler clicks the confirm button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void FormButton::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal opacity = PaperTheme::inheritedOpacity(this) * (isEnabled() ? 1.0 : 0.45);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);

    QColor fill;
    QColor outline;
    QColor textColor;
    if (m_style == Style::Prominent) {
        fill = isDown() ? m_tint.darker(115) : m_tint;
        outline = Qt::transparent;
        textColor = Qt::white;
    } else {
        fill = PaperTheme::background(scheme);
        if (isDown())
            fill = scheme == ColorScheme::Dark ? fill.lighter(130) : fill.darker(106);
        outline = PaperTheme::border(scheme);
        textColor = PaperTheme::ink(scheme);
    }
    p.setPen(outline.alpha() ? QPen(PaperTheme::faded(outline, opacity), 0.5) : Qt::NoPen);
    p.setBrush(PaperTheme::faded(fill, opacity));
    p.drawRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius, cornerRadius);

    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        // A ring in the tint would vanish against the prominent fill, which is the tint itself, so
        // that style takes ink.
        const QColor ring = m_style == Style::Prominent ? PaperTheme::ink(scheme) : m_tint;
        p.setPen(QPen(PaperTheme::faded(ring, 0.7 * opacity), 1.2));
        p.drawRoundedRect(frame.adjusted(-0.4, -0.4, 0.4, 0.4), cornerRadius + 0.5, cornerRadius + 0.5);
    }

    p.setFont(font());
    p.setPen(PaperTheme::faded(textColor, opacity));
    p.drawText(frame, Qt::AlignCenter, text());
}

} // namespace kestrin
