/*
 * Sets a symbol and a wrapping label side by side, the label taking the spare width. Both children
 * receive the inkSecondary function itself instead of a finished colour, so each resolves its tint
 * for the current scheme whenever it paints.
 */
#include "app/views/cards/DetailChip.h"

#include "app/views/cards/CardLabel.h"
#include "app/views/cards/CardSymbol.h"
#include "app/views/paper/PaperTheme.h"

#include <QHBoxLayout>

namespace kestrin {

DetailChip::DetailChip(const QString& icon, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_text(text)
    , m_symbol(new CardSymbol(icon, PaperTheme::caption2PixelSize, &PaperTheme::inkSecondary, this))
    , m_label(new CardLabel(text, PaperTheme::detail(), &PaperTheme::inkSecondary, 0, this))
{
    setAccessibleName(text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 1, Qt::AlignVCenter);
}

} // namespace kestrin
