/*
 * Wraps a row's widget and draws a separating line above it on demand, making room for the line
 * through the layout's top margin.
 */
#include "app/views/sections/OverlayRowEntry.h"

#include "app/views/paper/PaperTheme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

OverlayRowEntry::OverlayRowEntry(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
}

void OverlayRowEntry::setRule(bool rule)
{
    if (rule == m_rule)
        return;
    m_rule = rule;
    // With a rule the content starts 1 + 12 = 13 px down, without one at 0.
    layout()->setContentsMargins(0, rule ? 1 + ruleSpacing : 0, 0, 0);
    // The rule lies in the top pixel row, so that strip is all this repaints.
    update(0, 0, width(), 1);
}

void OverlayRowEntry::paintEvent(QPaintEvent*)
{
    if (!m_rule)
        return;
    QPainter p(this);
    p.fillRect(QRectF(ruleInset, 0, width() - ruleInset, PaperTheme::ruleLineHeight),
               PaperTheme::ruleLine(PaperTheme::colorScheme(this)));
}

} // namespace kestrin
