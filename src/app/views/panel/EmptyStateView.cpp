/*
 * Paints a microphone symbol, a headline and a hint, stacked and centred. The hint is put together
 * on request from the hotkey text and whether a hotkey is available, so the two setters only store
 * their value, renew the accessible name and repaint. sizeHint() adds up the same paddings,
 * symbol, gaps and line heights that paintEvent() steps through, so the two must change together.
 */
#include "app/views/panel/EmptyStateView.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kestrin {

EmptyStateView::EmptyStateView(QWidget* parent)
    : QWidget(parent)
{
    // Purely a display: mouse events pass to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnSchemeChange(this);
}

QString EmptyStateView::hint() const
{
    if (!m_hotkeyAvailable)
        return QStringLiteral("Click the mic and speak");
    return QStringLiteral("Hold %1 and speak").arg(m_hotkey);
}

void EmptyStateView::setHotkeyAvailable(bool available)
{
    if (available == m_hotkeyAvailable)
        return;
    m_hotkeyAvailable = available;
    // The accessible name is a stored copy of the texts, so it has to be set again whenever the
    // hint may have changed.
    setAccessibleName(headline() + QStringLiteral(". ") + hint());
    update();
}

void EmptyStateView::setHotkeyText(const QString& hotkey)
{
    if (hotkey == m_hotkey)
        return;
    // Kept even while no hotkey is available, so the hint is right once one is.
    m_hotkey = hotkey;
    setAccessibleName(headline() + QStringLiteral(". ") + hint());
    update();
}

QSize EmptyStateView::sizeHint() const
{
    // With line heights of 18 and 13 this is 64 + 32 + 8 + 18 + 8 + 13 = 143.
    const qreal height = 2 * verticalPadding + symbolSize + spacing + QFontMetricsF(PaperTheme::emptyHeadline()).height()
        + spacing + QFontMetricsF(PaperTheme::tiny()).height();
    return {200, int(std::ceil(height))};
}

QSize EmptyStateView::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void EmptyStateView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    qreal y = verticalPadding;
    SymbolIcon::paint(p, QStringLiteral("mic.circle"), PaperTheme::inkTertiary(scheme),
                      QRectF((width() - symbolSize) / 2.0, y, symbolSize, symbolSize));
    y += symbolSize + spacing;
    const QFontMetricsF headlineMetrics(PaperTheme::emptyHeadline());
    p.setFont(PaperTheme::emptyHeadline());
    p.setPen(PaperTheme::inkSecondary(scheme));
    p.drawText(QRectF(0, y, width(), headlineMetrics.height()), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
               headline());
    y += headlineMetrics.height() + spacing;
    const QFontMetricsF tiny(PaperTheme::tiny());
    p.setFont(PaperTheme::tiny());
    p.setPen(PaperTheme::inkTertiary(scheme));
    // A long hotkey name could make the hint wider than the panel, so it is cut with an ellipsis.
    p.drawText(QRectF(0, y, width(), tiny.height()), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
               tiny.elidedText(hint(), Qt::ElideRight, width()));
}

} // namespace kestrin
