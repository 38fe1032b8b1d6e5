/*
 * Builds a warning card from a symbol, a message, a hint and a dismiss button, stacked in one
 * column on a painted background. The card doesn't close itself: a click only calls the handler
 * given at construction, and whoever supplied it decides what happens to the card.
 */
#include "app/views/cards/ExtractionErrorCard.h"

#include "app/views/cards/CardLabel.h"
#include "app/views/cards/CardSymbol.h"
#include "app/views/paper/CapsuleButton.h"
#include "app/views/paper/PaperTheme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrin {

ExtractionErrorCard::ExtractionErrorCard(const QString& message, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
    , m_onDismiss(std::move(onDismiss))
    , m_message(new CardLabel(message, PaperTheme::itemTitle(), &PaperTheme::ink, 0, this))
    , m_hint(new CardLabel(QStringLiteral("Try again or use the + button to add manually."), PaperTheme::tiny(),
                           &PaperTheme::inkSecondary, 0, this))
{
    // CommandCardSlot compares this name with the model's error to tell whether the card is still
    // current, so it must stay the exact message.
    setAccessibleName(message);
    CapsuleButton::Style style;
    style.look = CapsuleButton::Look::Bordered;
    style.font = PaperTheme::tiny();
    style.tint = &PaperTheme::inkTertiary;
    style.horizontalPadding = 8;
    style.verticalPadding = 3;
    m_dismiss = new CapsuleButton(QStringLiteral("Dismiss"), style, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    // The row is created without a parent; addLayout below hands it to the column, which then owns
    // it.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(new CardSymbol(QStringLiteral("exclamationmark.triangle.fill"), PaperTheme::captionPixelSize,
                                  &PaperTheme::reminderAccent, this),
                   0, Qt::AlignVCenter);
    // The stretch gives the message all the width beside the symbol, so it wraps as late as
    // possible.
    row->addWidget(m_message, 1, Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(m_hint);
    column->addWidget(m_dismiss, 0, Qt::AlignLeft);

    connect(m_dismiss, &QAbstractButton::clicked, this, [this] {
        // The handler may end this card; nothing of it is touched afterwards.
        if (m_onDismiss)
            m_onDismiss();
    });
}

void ExtractionErrorCard::paintEvent(QPaintEvent*)
{
    // Only the background is painted here; the labels, symbol and button are child widgets and
    // draw themselves on top of it.
    PaperTheme::paintWarningCard(this, PaperTheme::cardCornerRadius);
}

} // namespace kestrin
