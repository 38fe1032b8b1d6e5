/*
 * Paints a rounded box and then lets QLineEdit draw the text, cursor and selection over it. The
 * native frame and focus ring are turned off and the base colour is transparent, so the box stays
 * visible underneath. The palette is brought up to date at the start of a paint.
 */
#include "app/views/forms/FormTextField.h"

#include "app/views/paper/PaperTheme.h"

#include <QPainter>

namespace kestrin {

FormTextField::FormTextField(const QString& placeholder, QWidget* parent)
    : QLineEdit(parent)
    , m_focusColor(PaperTheme::eventAccent(ColorScheme::Light))
{
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setFont(PaperTheme::itemTitle());
    setFrame(false);
    setTextMargins(5, 2, 5, 2);
    setAttribute(Qt::WA_MacShowFocusRect, false);
}

void FormTextField::setFocusColor(const QColor& color)
{
    m_focusColor = color;
    update();
}

void FormTextField::applyScheme()
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // Setting a palette can ask for another paint, so it is done only when the scheme differs from
    // the one last applied.
    if (m_appliedScheme == int(scheme))
        return;
    m_appliedScheme = int(scheme);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, PaperTheme::ink(scheme));
    pal.setColor(QPalette::PlaceholderText, PaperTheme::inkTertiary(scheme));
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Highlight, PaperTheme::eventAccent(scheme));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(pal);
}

void FormTextField::paintEvent(QPaintEvent* event)
{
    applyScheme();
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    {
        // This painter has to end with the block: QLineEdit opens its own on the same widget, and
        // only one may be active at a time.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF field = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setBrush(PaperTheme::background(scheme));
        p.setPen(QPen(hasFocus() ? m_focusColor : PaperTheme::border(scheme), hasFocus() ? 1.2 : 0.5));
        p.drawRoundedRect(field, 4, 4);
    }
    QLineEdit::paintEvent(event);
}

} // namespace kestrin
