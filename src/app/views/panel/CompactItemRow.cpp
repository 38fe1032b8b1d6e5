/*
 * Paints one item as an accent bar, a title cut to fit, and the relative time and day against the
 * right edge. refreshTexts() works out the trailing texts whenever the item or the time changes,
 * and painting only reads them. The trailing texts take their width first and the title gets what
 * is left, so visibleTitle() and paintEvent() must subtract the same paddings and gaps.
 */
#include "app/views/panel/CompactItemRow.h"
#include "app/views/paper/PlainText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrin {

CompactItemRow::CompactItemRow(const HLVItemDisplay& item, const QDateTime& now, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_now(now)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnSchemeChange(this);
    refreshTexts();
}

void CompactItemRow::setItem(const HLVItemDisplay& item)
{
    // The list passes every item again on each update, so an unchanged one must not cause a
    // repaint.
    if (item == m_item)
        return;
    m_item = item;
    refreshTexts();
}

void CompactItemRow::setNow(const QDateTime& now)
{
    if (now == m_now)
        return;
    m_now = now;
    refreshTexts();
}

void CompactItemRow::refreshTexts()
{
    QStringList texts;
    // Either text may be absent, so the list holds none, one or two entries, with the time before
    // the day.
    if (auto time = m_item.relativeTime(m_now))
        texts << *time;
    if (auto day = m_item.relativeDate(m_now))
        texts << *day;
    setAccessibleName(laidOutPrefix(m_item.title));
    m_trailing = texts;
    update();
}

QColor CompactItemRow::accentColor(const QString& type, ColorScheme scheme)
{
    if (type == QLatin1String("event"))
        return PaperTheme::eventAccent(scheme);
    if (type == QLatin1String("todo"))
        return PaperTheme::todoAccent(scheme);
    return PaperTheme::reminderAccent(scheme);
}

QStringList CompactItemRow::trailingTexts() const
{
    return m_trailing;
}

qreal CompactItemRow::trailingWidth() const
{
    // Without this the gap count below would be -1 and the width negative.
    if (m_trailing.isEmpty())
        return 0;
    const QFontMetricsF fm(PaperTheme::tiny());
    qreal width = textSpacing * (m_trailing.size() - 1);
    for (const QString& text : m_trailing)
        width += fm.horizontalAdvance(text);
    return width;
}

QString CompactItemRow::visibleTitle() const
{
    // Two outer paddings, the bar, and one gap on each side of the title. The second gap is kept
    // even when no trailing text follows.
    const qreal available = width() - 2 * horizontalPadding - PaperTheme::accentBarWidth - 2 * spacing - trailingWidth();
    return QFontMetricsF(PaperTheme::itemTitle()).elidedText(laidOutPrefix(m_item.title), Qt::ElideRight, std::max<qreal>(0, available));
}

QSize CompactItemRow::sizeHint() const
{
    const qreal line = std::max<qreal>(PaperTheme::accentBarHeight, QFontMetricsF(PaperTheme::itemTitle()).height());
    // Rounded up so that a fractional line height is not cut: a 17.2 px line gives 18 + 2 * 4 =
    // 26.
    return {200, int(std::ceil(line)) + 2 * verticalPadding};
}

QSize CompactItemRow::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void CompactItemRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal midY = height() / 2.0;
    qreal x = horizontalPadding;
    QPainterPath bar;
    bar.addRoundedRect(QRectF(x, midY - PaperTheme::accentBarHeight / 2, PaperTheme::accentBarWidth, PaperTheme::accentBarHeight),
                       PaperTheme::accentBarRadius, PaperTheme::accentBarRadius);
    p.fillPath(bar, accentColor(m_item.type, scheme));
    x += PaperTheme::accentBarWidth + spacing;

    const qreal right = width() - horizontalPadding;
    p.setFont(PaperTheme::tiny());
    p.setPen(PaperTheme::inkSecondary(scheme));
    const QFontMetricsF tiny(PaperTheme::tiny());
    // Starts far enough left for the last text to end at the padding. In a 300 px row with texts
    // of 30 and 20 px, right is 288 and the texts start at 234 and 268.
    qreal tx = right - trailingWidth();
    for (const QString& text : m_trailing) {
        const qreal w = tiny.horizontalAdvance(text);
        // The spare pixel keeps rounding from clipping the last glyph; the step below leaves it
        // out, so the gaps stay exact.
        p.drawText(QRectF(tx, 0, w + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        tx += w + textSpacing;
    }

    p.setFont(PaperTheme::itemTitle());
    p.setPen(PaperTheme::ink(scheme));
    p.drawText(QRectF(x, 0, std::max<qreal>(0, right - trailingWidth() - spacing - x), height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, visibleTitle());
}

} // namespace kestrin
