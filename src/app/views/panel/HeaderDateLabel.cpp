/*
 * Shows today's date in the longest form that fits. candidates() lists the forms from longest to
 * shortest, and the other methods depend on that order: sizeHint() asks for the first,
 * minimumSizeHint() for the last, and shownText() picks the first that fits at paint time. A
 * resize therefore needs no recalculation of the texts.
 */
#include "app/views/panel/HeaderDateLabel.h"

#include "app/views/paper/PaperTheme.h"
#include "foundation/Clock.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>

#include <cmath>

namespace kestrin {

HeaderDateLabel::HeaderDateLabel(QWidget* parent)
    : QWidget(parent)
    , m_texts(candidates())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnSchemeChange(this);
}

QStringList HeaderDateLabel::candidates()
{
    const QDate today = Clock::today();
    const QLocale locale;
    // The locale supplies the day and month names, while the order of the parts is fixed by the
    // patterns.
    return {locale.toString(today, QStringLiteral("dddd, MMM d")), locale.toString(today, QStringLiteral("ddd, MMM d")),
            locale.toString(today, QStringLiteral("ddd"))};
}

void HeaderDateLabel::refresh()
{
    QStringList texts = candidates();
    if (texts == m_texts)
        return;
    m_texts = std::move(texts);
    // The new day's name may be wider or narrower, so the layout has to ask for the size hints
    // again.
    updateGeometry();
    update();
}

QString HeaderDateLabel::shownText() const
{
    // Hidden on purpose by its owner, not merely waiting to be shown.
    if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide))
        return {};
    const QFontMetricsF fm(PaperTheme::dateHeader());
    // With texts of 120, 80 and 25 px, a width of 90 gives the second.
    for (const QString& text : m_texts)
        if (fm.horizontalAdvance(text) <= width())
            return text;
    return m_texts.value(m_texts.size() - 1);
}

QSize HeaderDateLabel::sizeHint() const
{
    const QFontMetricsF fm(PaperTheme::dateHeader());
    // Rounding down would leave the label a fraction too narrow for its own full text, and
    // shownText() would then choose the shorter form.
    return {int(std::ceil(fm.horizontalAdvance(m_texts.value(0)))), int(std::ceil(fm.height()))};
}

QSize HeaderDateLabel::minimumSizeHint() const
{
    const QFontMetricsF fm(PaperTheme::dateHeader());
    return {int(std::ceil(fm.horizontalAdvance(m_texts.value(m_texts.size() - 1)))), int(std::ceil(fm.height()))};
}

void HeaderDateLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(PaperTheme::dateHeader());
    p.setPen(PaperTheme::ink(PaperTheme::colorScheme(this)));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace kestrin
