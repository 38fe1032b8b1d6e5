/*
 * Shows one item at a time and can be refilled through setDisplay, so the same widget serves
 * different items over its life. The item's type decides the mark, the focus policy and whether
 * input counts. Painting and hit testing both start from markRect, so the clickable area follows
 * the drawn circle. Completing only emits completeRequested with the item's id; the row doesn't
 * alter the item itself.
 */
#include "app/views/menu/MenuBarTodayRow.h"
#include "app/views/paper/PlainText.h"

#include "app/views/menu/MenuBarStyle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace kestrin {

namespace {
constexpr int spacing = 6;
constexpr int dotSide = 6;
constexpr int contentWidth = 256;
} // namespace

MenuBarTodayRow::MenuBarTodayRow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("menuBarTodayRow"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void MenuBarTodayRow::setDisplay(const HLVItemDisplay& display)
{
    m_display = display;
    // A press begun on the previous item must not complete the new one when the button is
    // released.
    m_pressed = false;
    setFocusPolicy(isTodo() ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    const QString title = laidOutPrefix(display.title);
    // A screen reader hears the time before the title, such as "09:30 Standup", or the title alone
    // when there is no time.
    setAccessibleName(display.time ? *display.time + QLatin1Char(' ') + title : title);
    update();
}

int MenuBarTodayRow::markSide() const
{
    // The circle symbol is set in the caption font: as tall as its capitals
    // and a little more.
    return QFontMetrics(menubar::captionFont(font())).height();
}

QRect MenuBarTodayRow::markRect() const
{
    const int side = isTodo() ? markSide() : dotSide;
    // The mark is centred vertically: a dot of 6 in a row 16 high starts at y = 5.
    return QRect(0, (height() - side) / 2, side, side);
}

// For a circle 13 wide the area runs from x = -3 to 15, while the text starts at 19.
QRect MenuBarTodayRow::markHitRect() const
{
    // The row is short: a few points round the circle forgive an imprecise
    // click without reaching the title.
    return markRect().adjusted(-3, -3, 3, 3);
}

QSize MenuBarTodayRow::sizeHint() const
{
    // The height covers both text styles whether or not there is a time, so refilling a row
    // doesn't change its size hint.
    const int text = std::max(QFontMetrics(menubar::calloutFont(font())).height(),
                              QFontMetrics(menubar::captionFont(font())).height());
    return {contentWidth, std::max(text, markSide())};
}

void MenuBarTodayRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRect mark = markRect();
    if (isTodo()) {
        // Reached with the keyboard: the row is washed as a command row is
        // under the pointer, and Space completes it.
        if (hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(menubar::hoverWash(pal));
            p.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        menubar::paintSymbol(p, QStringLiteral("circle"), menubar::tint(menubar::Tint::green, pal), QRectF(mark));
    } else {
        const QColor fill = menubar::tint(
            m_display.type == QLatin1String("event") ? menubar::Tint::blue : menubar::Tint::orange, pal);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(mark));
    }

    // right() is the last pixel inside the mark, hence the 1. Text starts at 12 after a dot and at
    // 19 after a circle 13 wide.
    int x = mark.right() + 1 + spacing;
    const int right = width();
    if (m_display.time) {
        const QFont caption = menubar::captionFont(font());
        const QFontMetrics fm(caption);
        const QString text = fm.elidedText(*m_display.time, Qt::ElideRight, std::max(0, right - x));
        // Measured after eliding, so the title follows the text really drawn. Without a time, x
        // stays put and the title moves up to the mark.
        const int w = fm.horizontalAdvance(text);
        p.setFont(caption);
        p.setPen(menubar::secondaryText(pal));
        p.drawText(QRect(x, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        x += w + spacing;
    }
    const QFont callout = menubar::calloutFont(font());
    const QFontMetrics fm(callout);
    p.setFont(callout);
    p.setPen(pal.color(QPalette::WindowText));
    const int w = std::max(0, right - x);
    p.drawText(QRect(x, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(laidOutPrefix(m_display.title), Qt::ElideRight, w));
}

void MenuBarTodayRow::mousePressEvent(QMouseEvent* event)
{
    if (isTodo() && event->button() == Qt::LeftButton && markHitRect().contains(event->position().toPoint())) {
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MenuBarTodayRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressed && event->button() == Qt::LeftButton) {
        m_pressed = false;
        event->accept();
        // Both press and release must fall on the mark, so sliding off it cancels. The press is
        // cleared before the signal, since its listener may refill this very row.
        if (markHitRect().contains(event->position().toPoint()))
            emit completeRequested(m_display.id);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MenuBarTodayRow::keyPressEvent(QKeyEvent* event)
{
    if (isTodo()) {
        switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            emit completeRequested(m_display.id);
            return;
        default:
            break;
        }
    }
    // The remaining keys go on to the parent, so Up and Down still move between rows.
    QWidget::keyPressEvent(event);
}

} // namespace kestrin
