/*
 * Presents the model's latest command as a heading, its transcript and one card in a slot below
 * them. refresh() copies the texts from the model, while refreshCard() decides whether the factory
 * is asked for a card. Both end in refreshVisibility(), which hides what is empty or folded away.
 * Folding goes through setCollapsed(), called by the owner after a click was passed on as
 * toggleRequested().
 */
#include "app/views/panel/JustAddedSection.h"

#include "app/model/AppViewModel.h"
#include "app/views/panel/JustAddedHeader.h"
#include "app/views/panel/TranscriptBox.h"
#include "foundation/Clock.h"

#include <QVBoxLayout>

namespace kestrin {

JustAddedSection::JustAddedSection(AppViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_header(new JustAddedHeader(this))
    , m_transcript(new TranscriptBox(this))
    , m_cardSlot(new QWidget(this))
{
    m_cardSlot->setObjectName(QStringLiteral("commandCardSlot"));
    auto* slotLayout = new QVBoxLayout(m_cardSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(m_header);
    layout->addWidget(m_transcript);
    layout->addWidget(m_cardSlot);
    connect(m_header, &QAbstractButton::clicked, this, &JustAddedSection::toggleRequested);
    refresh();
}

JustAddedSection::~JustAddedSection() = default;

// Both divisions round down: 119 s gives 1 and reads "1m ago", and 7199 s gives 119 minutes and
// reads "1h ago". A future moment yields negative seconds, which the first test catches.
QString JustAddedSection::timeAgo(const QDateTime& moment)
{
    const qint64 seconds = moment.msecsTo(Clock::now()) / 1000;
    if (seconds < 60)
        return QStringLiteral("just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1m ago").arg(minutes);
    return QStringLiteral("%1h ago").arg(minutes / 60);
}

void JustAddedSection::setCollapsed(bool collapsed)
{
    // Without this return, a repeated setCollapsed(false) would replace the card and lose an edit
    // open in it.
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    m_header->setCollapsed(collapsed);
    // The card lives only while the section is open: folding ends it (an
    // open editor closes, its delays stop) and unfolding makes a new one,
    // whose buttons show for another minute.
    if (collapsed) {
        dropCard();
        refreshVisibility();
    } else {
        refreshCard(true);
    }
}

void JustAddedSection::setCardFactory(CardFactory factory)
{
    m_factory = std::move(factory);
    refreshCard(true);
}

void JustAddedSection::refresh()
{
    const auto result = m_model.lastProcessedResult();
    m_header->setTitle(result ? result->title : std::nullopt);
    const auto input = m_model.lastInputTime();
    m_header->setTimeText(input ? timeAgo(*input) : QString());
    m_transcript->setText(m_model.lastTranscription());
    refreshVisibility();
}

void JustAddedSection::refreshCard(bool renew)
{
    if (m_card && !renew)
        return;
    dropCard();
    if (m_factory && !m_collapsed) {
        if (QWidget* card = m_factory(m_model)) {
            m_card = card;
            m_cardSlot->layout()->addWidget(card);
        }
    }
    refreshVisibility();
}

// The card is hidden at once but deleted from the event loop, since the call may come from one of
// its own handlers. Clearing the pointer now lets refreshCard() put in the next card straight
// away.
void JustAddedSection::dropCard()
{
    if (!m_card)
        return;
    m_card->hide();
    m_card->deleteLater();
    m_card = nullptr;
}

void JustAddedSection::refreshVisibility()
{
    m_transcript->setVisible(!m_collapsed && !m_model.lastTranscription().isEmpty());
    m_cardSlot->setVisible(!m_collapsed && m_card);
}

} // namespace kestrin
