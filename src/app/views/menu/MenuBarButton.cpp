/*
 * Draws and runs one command row without QAbstractButton, so hover, press and focus are tracked by
 * hand. The event handlers change those states and ask for a repaint where the look depends on
 * them. Mouse and keyboard both end in trigger, which calls the stored action. Painting works
 * inwards from both edges: icon at the left, shortcut at the right, and the label elided into what
 * remains.
 */
#include "app/views/menu/MenuBarButton.h"

#include "app/views/menu/MenuBarStyle.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrin {

namespace {
constexpr int paddingV = 4;
constexpr int paddingH = 6;
constexpr int spacing = 6;
constexpr int iconFrame = 16;
constexpr int iconSide = 14;
constexpr qreal cornerRadius = 4;
// The menu's content width: its 280 points less 12 on either side.
constexpr int contentWidth = 256;
} // namespace

MenuBarButton::MenuBarButton(const QString& label, const QString& icon, std::optional<QString> shortcut,
                             std::function<void()> action, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_icon(icon)
    , m_shortcut(std::move(shortcut))
    , m_action(std::move(action))
{
    setObjectName(QStringLiteral("menuBarButton"));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
}

void MenuBarButton::setLabelAndIcon(const QString& label, const QString& icon)
{
    // The caller may repeat the same values at every model announcement, so unchanged ones cost no
    // repaint. New ones need no new layout either, because sizeHint doesn't depend on the label.
    if (label == m_label && icon == m_icon)
        return;
    m_label = label;
    m_icon = icon;
    setAccessibleName(label);
    update();
}

void MenuBarButton::trigger()
{
    // Calling an empty std::function would throw, so a row without an action does nothing.
    if (m_action)
        m_action();
}

QSize MenuBarButton::sizeHint() const
{
    const QFontMetrics body(font());
    // The taller of text and icon frame sets the height: text 17 high gives 4 + 17 + 4 = 25, while
    // text 14 high still gives 24.
    return {contentWidth, paddingV + std::max(body.height(), iconFrame) + paddingV};
}

void MenuBarButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF whole = QRectF(rect());
    if (m_hovering || hasFocus()) {
        QPainterPath shape;
        shape.addRoundedRect(whole, cornerRadius, cornerRadius);
        p.fillPath(shape, menubar::hoverWash(pal));
        // Focus shares the hover wash, so the ring tells the two apart while the pointer is
        // elsewhere. The half pixel inset keeps the 1 wide pen inside the widget.
        if (hasFocus() && !m_hovering) {
            QColor ring = pal.color(QPalette::Highlight);
            ring.setAlphaF(0.6f);
            p.setPen(QPen(ring, 1));
            p.drawRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        }
    }

    const QRect inner = rect().adjusted(paddingH, paddingV, -paddingH, -paddingV);
    // The 14 wide icon is centred in its 16 wide frame, so it starts at x = 7. In a row 25 high
    // the inner pixels run from 4 to 20 with centre 12; adding 0.5 gives the true middle, and the
    // icon spans 5.5 to 19.5.
    const QRectF iconRect(inner.left() + (iconFrame - iconSide) / 2.0, inner.center().y() + 0.5 - iconSide / 2.0,
                          iconSide, iconSide);
    menubar::paintSymbol(p, m_icon, menubar::secondaryText(pal), iconRect);

    // QRect::right() is the last pixel inside, so 1 is added to get the edge. In a row 256 wide
    // that is 250; a shortcut 40 wide takes 210 to 250 and leaves the label 28 to 204.
    int right = inner.right() + 1;
    if (m_shortcut) {
        const QFont callout = menubar::calloutFont(font());
        const QFontMetrics fm(callout);
        const int w = fm.horizontalAdvance(*m_shortcut);
        p.setFont(callout);
        p.setPen(menubar::secondaryText(pal));
        p.drawText(QRect(right - w, inner.top(), w, inner.height()), Qt::AlignVCenter | Qt::AlignRight, *m_shortcut);
        right -= w + spacing;
    }
    const int left = inner.left() + iconFrame + spacing;
    p.setFont(font());
    p.setPen(pal.color(QPalette::WindowText));
    // A row too narrow for its parts gives the label no width rather than a negative one.
    const QRect labelRect(left, inner.top(), std::max(0, right - left), inner.height());
    p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(m_label, Qt::ElideRight, labelRect.width()));
}

void MenuBarButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QWidget::enterEvent(event);
}

void MenuBarButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    // Leaving also drops the press, so a release that comes later runs nothing.
    m_pressed = false;
    update();
    QWidget::leaveEvent(event);
}

void MenuBarButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MenuBarButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        event->accept();
        // The row runs only if the button is let go over it, so dragging off cancels. The action
        // comes last, after the press is cleared and the event accepted.
        if (rect().contains(event->position().toPoint()))
            trigger();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MenuBarButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        trigger();
        return;
    default:
        // Other keys are passed up to the parent, which is how Up and Down reach MenuBarView and
        // move the focus.
        QWidget::keyPressEvent(event);
    }
}

void MenuBarButton::focusInEvent(QFocusEvent* event)
{
    // The wash and ring depend on hasFocus, so each focus change needs a repaint.
    update();
    QWidget::focusInEvent(event);
}

void MenuBarButton::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

} // namespace kestrin
