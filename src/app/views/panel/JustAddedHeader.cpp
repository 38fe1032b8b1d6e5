/*
 * Paints the section's heading as one clickable line, laid out by hand from both ends. The
 * chevron, mark and fixed title are placed from the left, the time from the right, and the
 * command's title gets the space between, cut to fit. The setters store what the owner gives and
 * repaint only on a change; a click does not fold anything here, since the state changes only
 * through setCollapsed().
 */
#include "app/views/panel/JustAddedHeader.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrin {

namespace {
const QString kTitle = QStringLiteral("Just added");
}

JustAddedHeader::JustAddedHeader(QWidget* parent)
    : QAbstractButton(parent)
    , m_hover(new PaperTransition(this, 100))
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(kTitle);
    repaintOnSchemeChange(this);
}

QFont JustAddedHeader::titleFont()
{
    QFont font = PaperTheme::sectionHeader();
    // Measuring and drawing both take the font from here, so the wider spacing is counted in the
    // title's width.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

void JustAddedHeader::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    update();
}

void JustAddedHeader::setTitle(const std::optional<QString>& title)
{
    if (title == m_title)
        return;
    m_title = title;
    update();
}

std::optional<QString> JustAddedHeader::shownTitle() const
{
    // The title is stored while unfolded as well but held back until the section folds; an empty
    // one counts as none, so no lone dash appears.
    if (!m_collapsed || !m_title || m_title->isEmpty())
        return std::nullopt;
    return QStringLiteral("\u2014 ") + *m_title;
}

void JustAddedHeader::setTimeText(const QString& text)
{
    if (text == m_timeText)
        return;
    m_timeText = text;
    update();
}

QString JustAddedHeader::chevronSymbol() const
{
    return m_collapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down");
}

void JustAddedHeader::enterEvent(QEnterEvent* event)
{
    // The flag changes at once for isHovering(), while the transition moves the painted background
    // towards its target.
    m_hovering = true;
    m_hover->setTarget(true);
    QAbstractButton::enterEvent(event);
}

void JustAddedHeader::leaveEvent(QEvent* event)
{
    m_hovering = false;
    m_hover->setTarget(false);
    QAbstractButton::leaveEvent(event);
}

QSize JustAddedHeader::sizeHint() const
{
    const QFontMetricsF fm(titleFont());
    // The tallest of the title, the detail text and the mark sets the line, so folding does not
    // change the height.
    const qreal line = std::max<qreal>({fm.height(), QFontMetricsF(PaperTheme::detail()).height(), qreal(markSize)});
    // Only the fixed parts are counted: 10 + 4 + 11 + 4 = 29 plus the title. The time and the
    // command's title make do with whatever width is left.
    const qreal width = chevronWidth + spacing + markSize + spacing + fm.horizontalAdvance(kTitle.toUpper());
    return {int(std::ceil(width)), topPadding + int(std::ceil(line)) + bottomPadding};
}

QSize JustAddedHeader::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void JustAddedHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    if (m_hover->value() > 0) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        p.fillPath(shape, PaperTheme::faded(PaperTheme::ruleLine(scheme), 0.3 * m_hover->value()));
    }
    // The paddings differ, so contents are centred on the line between them and not on the widget:
    // at a height of 31 the middle is 10 + 15 / 2 = 17.5.
    const QRectF line(0, topPadding, width(), height() - topPadding - bottomPadding);
    const qreal midY = line.center().y();
    const QColor accent = PaperTheme::intentAccent(scheme);
    qreal x = 0;
    SymbolIcon::paint(p, chevronSymbol(), accent,
                      QRectF(x + (chevronWidth - chevronSize) / 2.0, midY - chevronSize / 2.0, chevronSize, chevronSize));
    x += chevronWidth + spacing;
    SymbolIcon::paint(p, QStringLiteral("plus.circle.fill"), accent, QRectF(x, midY - markSize / 2.0, markSize, markSize));
    x += markSize + spacing;

    const QFontMetricsF titleMetrics(titleFont());
    const QString title = kTitle.toUpper();
    p.setFont(titleFont());
    p.setPen(PaperTheme::inkSecondary(scheme));
    const qreal titleWidth = titleMetrics.horizontalAdvance(title);
    p.drawText(QRectF(x, line.top(), titleWidth + 2, line.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               title);
    x += titleWidth + spacing;

    qreal right = width();
    if (!m_timeText.isEmpty()) {
        const QFontMetricsF tiny(PaperTheme::tiny());
        const qreal w = tiny.horizontalAdvance(m_timeText);
        p.setFont(PaperTheme::tiny());
        p.setPen(PaperTheme::inkTertiary(scheme));
        p.drawText(QRectF(right - w - 1, line.top(), w + 1, line.height()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   m_timeText);
        // Moves the limit left past the time, so the command's title cannot run into it. At 300 px
        // wide with a 40 px time, it becomes 256.
        right -= w + spacing;
    }
    if (const auto shown = shownTitle()) {
        const QFontMetricsF detail(PaperTheme::detail());
        p.setFont(PaperTheme::detail());
        p.setPen(PaperTheme::inkTertiary(scheme));
        // In a narrow panel the time may already reach past x; the width is then held at 0 instead
        // of going negative.
        const qreal available = std::max<qreal>(0, right - x);
        p.drawText(QRectF(x, line.top(), available, line.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   detail.elidedText(*shown, Qt::ElideRight, available));
    }
}

} // namespace kestrin
