#include "app/views/paper/PaperRuledLine.h"

#include "app/views/paper/PaperTheme.h"

#include <QPainter>

namespace kestrin {

PaperRuledLine::PaperRuledLine(QWidget* parent)
    : QWidget(parent)
{
    // A widget is whole pixels high; the rule fills the top half pixel of one.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnSchemeChange(this);
}

QSize PaperRuledLine::sizeHint() const
{
    return {0, 1};
}

QSize PaperRuledLine::minimumSizeHint() const
{
    return {0, 1};
}

void PaperRuledLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), PaperTheme::ruleLineHeight), PaperTheme::ruleLine(PaperTheme::colorScheme(this)));
}

} // namespace kestrin
