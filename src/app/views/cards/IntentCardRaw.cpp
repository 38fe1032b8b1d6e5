/*
 * Builds its child widgets once, from its own copy of one LLMOutput: a header row, then a row of
 * chips if the answer has a day or time phrase. No method changes the answer afterwards, so a
 * different answer needs a new widget. Painting adds only the rounded background behind the
 * children, in the colours of the scheme looked up at that paint.
 */
#include "app/views/cards/IntentCardRaw.h"

#include "app/views/cards/CardLabel.h"
#include "app/views/cards/DetailChip.h"
#include "app/views/cards/IntentCard.h"
#include "app/views/paper/PaperTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

IntentCardRaw::IntentCardRaw(const LLMOutput& intent, QWidget* parent)
    : QWidget(parent)
    , m_intent(intent)
    , m_typeLabel(new CardLabel(IntentCard::typeLabel(intent.type), PaperTheme::typeLabel(), &PaperTheme::inkSecondary, 1,
                                this))
{
    setAccessibleName(QStringLiteral("Answer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_typeLabel, 0, Qt::AlignVCenter);
    // The dash and the title come as a pair: without a title neither is made and m_title stays
    // null, so callers of titleLabel() must test it. Either branch puts one stretching element in
    // the row, which takes the spare width.
    if (intent.title) {
        header->addWidget(new CardLabel(QStringLiteral("\u2014"), PaperTheme::detail(), &PaperTheme::inkTertiary, 1, this),
                          0, Qt::AlignVCenter);
        m_title = new CardLabel(*intent.title, PaperTheme::itemTitle(), &PaperTheme::ink, 2, this);
        header->addWidget(m_title, 1, Qt::AlignVCenter);
    } else {
        header->addStretch(1);
    }
    column->addLayout(header);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(12);
    if (intent.dateRaw)
        m_chips << new DetailChip(QStringLiteral("calendar"), *intent.dateRaw, this);
    if (intent.timeRaw)
        m_chips << new DetailChip(QStringLiteral("clock"), *intent.timeRaw, this);
    for (DetailChip* chip : m_chips)
        chips->addWidget(chip, 0, Qt::AlignVCenter);
    // Until addLayout hands this row to the column it has no parent to delete it, so the branch
    // that does not add it must free it.
    if (m_chips.isEmpty()) {
        delete chips;
    } else {
        chips->addStretch(1);
        column->addLayout(chips);
    }
}

void IntentCardRaw::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(PaperTheme::faded(PaperTheme::cardBackground(scheme), PaperTheme::inheritedOpacity(this)));
    p.drawRoundedRect(QRectF(rect()), PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
}

} // namespace kestrin
