/*
 * Paints one finished item as a single line: a mark at the left, the title, and the day at the
 * right edge. The item and the current time are the only inputs, and the day text is derived from
 * both, so either setter works it out again before the repaint. The painting uses the same public
 * getters that report what is shown, so the two agree. The mark's width decides where the title
 * starts and, with the day's width, how much of it fits.
 */
#include "app/views/rows/DoneItemRow.h"
#include "app/views/paper/PlainText.h"

#include "app/views/paper/SymbolIcon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrin {

DoneItemRow::DoneItemRow(const HLVItemDisplay& item, const QDateTime& now, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_now(now)
    , m_day(item.relativeDate(now))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Assistive tools get the capped title too, but with its line breaks and without the cut to
    // the row's width.
    setAccessibleName(laidOutPrefix(item.title));
    repaintOnSchemeChange(this);
}

void DoneItemRow::setItem(const HLVItemDisplay& item)
{
    if (item == m_item)
        return;
    m_item = item;
    // Must follow the assignment above, since the day is asked of the new item.
    m_day = m_item.relativeDate(m_now);
    setAccessibleName(laidOutPrefix(item.title));
    update();
}

void DoneItemRow::setNow(const QDateTime& now)
{
    if (now == m_now)
        return;
    m_now = now;
    m_day = m_item.relativeDate(m_now);
    update();
}

// An empty result is what selects the accent bar: markWidth() and paintEvent() both test for it,
// so the space kept and the mark drawn stay in step.
QString DoneItemRow::markSymbol() const
{
    return m_item.type == QLatin1String("todo") ? QStringLiteral("checkmark.circle.fill") : QString();
}

QColor DoneItemRow::markColor() const
{
    const ColorScheme s = PaperTheme::colorScheme(this);
    QColor colour;
    qreal alpha;
    if (m_item.type == QLatin1String("todo")) {
        colour = PaperTheme::completedAccent(s);
        alpha = 0.5;
    } else {
        colour = m_item.type == QLatin1String("event")      ? PaperTheme::eventAccent(s)
                 : m_item.type == QLatin1String("reminder") ? PaperTheme::reminderAccent(s)
                                                             : PaperTheme::inkTertiary(s);
        alpha = 0.3;
    }
    colour.setAlphaF(float(alpha));
    return colour;
}

bool DoneItemRow::isCompleted() const
{
    return m_item.status == QLatin1String("completed");
}

qreal DoneItemRow::markWidth() const
{
    return markSymbol().isEmpty() ? PaperTheme::accentBarWidth : checkSize;
}

qreal DoneItemRow::titleWidthAvailable(int width) const
{
    qreal dayWidth = 0;
    if (const auto day = relativeDay())
        dayWidth = QFontMetricsF(PaperTheme::tiny()).horizontalAdvance(*day) + spacing;
    // Mark, gap, title, gap, a spacer of no fixed length, the day.
    return std::max<qreal>(0, width - markWidth() - spacing - spacing - dayWidth);
}

QString DoneItemRow::visibleTitle() const
{
    // Cut before anything else, so that the replacing and measuring below work on a bounded
    // length. Line breaks become spaces because the row has one line.
    QString flat = laidOutPrefix(m_item.title);
    flat.replace(u'\n', u' ').replace(u'\r', u' ');
    return QFontMetricsF(PaperTheme::itemTitle()).elidedText(flat, Qt::ElideRight, titleWidthAvailable(width()));
}

QSize DoneItemRow::sizeHint() const
{
    const qreal line = std::max({qreal(checkSize), PaperTheme::accentBarHeight, QFontMetricsF(PaperTheme::itemTitle()).height()});
    // The tallest of check mark, bar and title sets the height: 18.4 rounds up to 19, plus 2 * 3
    // of padding makes 25.
    return {320, int(std::ceil(line)) + 2 * verticalPadding};
}

QSize DoneItemRow::minimumSizeHint() const
{
    // The width may shrink to nothing, as the title is shortened to fit, but the height is held.
    return {0, sizeHint().height()};
}

void DoneItemRow::paintEvent(QPaintEvent*)
{
    const ColorScheme s = PaperTheme::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal alpha = opacity * PaperTheme::inheritedOpacity(this);
    p.setOpacity(alpha);
    // Mark, title and day are all centred on this band: in a row 25 high it runs from 3 to 22,
    // with its centre at 12.5.
    const QRectF line(0, verticalPadding, width(), height() - 2 * verticalPadding);
    const qreal centreY = line.center().y();

    if (markSymbol().isEmpty()) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(0, centreY - PaperTheme::accentBarHeight / 2, PaperTheme::accentBarWidth,
                                  PaperTheme::accentBarHeight),
                           PaperTheme::accentBarRadius, PaperTheme::accentBarRadius);
        p.fillPath(bar, markColor());
    } else {
        SymbolIcon::paint(p, markSymbol(), markColor(), QRectF(0, centreY - checkSize / 2.0, checkSize, checkSize));
    }

    // From here the fade travels in the pen colours, so the painter's own opacity goes back to
    // full and is not applied a second time.
    p.setOpacity(1.0);
    const qreal titleX = markWidth() + spacing;
    QFont font = PaperTheme::itemTitle();
    // Striking out does not change how wide the letters run, so visibleTitle() can measure with
    // the plain title font.
    font.setStrikeOut(isCompleted());
    p.setFont(font);
    p.setPen(PaperTheme::faded(PaperTheme::inkSecondary(s), alpha));
    p.drawText(QRectF(titleX, line.top(), titleWidthAvailable(width()), line.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, visibleTitle());

    if (const auto day = relativeDay()) {
        p.setFont(PaperTheme::tiny());
        p.setPen(PaperTheme::faded(PaperTheme::inkTertiary(s), alpha));
        // Aligned right across the whole line; titleWidthAvailable() has already taken the day's
        // width and a gap off the title's room.
        p.drawText(line, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, *day);
    }
}

} // namespace kestrin
