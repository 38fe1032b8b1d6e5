/*
 * Draws a capsule button whose look slides between unselected and selected with one transition
 * value, t. setSelected aims the transition, and paintEvent reads it once and mixes fill, outline
 * and text from that number, so the three stay in step. A click changes no selection here: whoever
 * listens for it calls setSelected.
 */
#include "app/views/forms/TypeChip.h"

#include "app/views/paper/PaperTheme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace kestrin {

namespace {

// Blends channel by channel, alpha included: t = 0 gives from, 1 gives to, and 0.25 moves a
// channel from 0.2 to 0.6 up to 0.3.
QColor mix(const QColor& from, const QColor& to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

} // namespace

TypeChip::TypeChip(const QString& typeWord, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , m_typeWord(typeWord)
    , m_accent(PaperTheme::eventAccent(ColorScheme::Light))
    , m_fill(new PaperTransition(this, 150, QEasingCurve::InOutQuad))
{
    setText(label);
    setAccessibleName(label);
    setFont(PaperTheme::detail());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TypeChip::setSelected(bool selected)
{
    // A repeated call leaves a running fade alone.
    if (m_selected == selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    m_fill->setTarget(selected);
    update();
}

void TypeChip::setAccent(const QColor& color)
{
    if (m_accent == color)
        return;
    m_accent = color;
    update();
}

QSize TypeChip::sizeHint() const
{
    // Rounding up keeps fractional text widths from being clipped: 40.3 becomes 41, plus 20 of
    // padding and the 2 that paintEvent insets, so 63.
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 20 + 2, int(std::ceil(metrics.height())) + 8 + 2};
}

void TypeChip::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    // Space goes this way, since QAbstractButton already turns it into a click.
    QAbstractButton::keyPressEvent(event);
}

void TypeChip::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    const qreal t = m_fill->value();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = capsule.height() / 2.0;

    p.setBrush(PaperTheme::faded(mix(PaperTheme::cardBackground(scheme), m_accent, t), opacity));
    // The outline fades as the fill arrives: at t = 0.25 it keeps three quarters of its alpha.
    if (t < 1.0) {
        QColor outline = PaperTheme::ruleLine(scheme);
        outline.setAlphaF(outline.alphaF() * (1.0 - t));
        p.setPen(QPen(PaperTheme::faded(outline, opacity), 0.5));
    } else {
        p.setPen(Qt::NoPen);
    }
    p.drawRoundedRect(capsule, radius, radius);

    if (hasFocus()) {
        // The ring sits 0.4 outside the capsule and its pen reaches 0.6 further, which just uses
        // up the 1 unit inset. A selected chip takes ink, as an accent ring would merge with its
        // fill.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(PaperTheme::faded(m_selected ? PaperTheme::ink(scheme) : m_accent, 0.7 * opacity), 1.2));
        p.drawRoundedRect(capsule.adjusted(-0.4, -0.4, 0.4, 0.4), radius + 0.4, radius + 0.4);
    }

    p.setFont(font());
    p.setPen(PaperTheme::faded(mix(PaperTheme::inkSecondary(scheme), QColor(Qt::white), t), opacity));
    p.drawText(capsule, Qt::AlignCenter, text());
}

} // namespace kestrin
