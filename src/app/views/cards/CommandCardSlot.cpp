/*
 * Mirrors the application model as at most one card. Four model signals lead to refresh, which
 * reads the model's state afresh and then updates, keeps or replaces the card. m_card is the
 * widget in the layout and m_kind tells which of the typed pointers it came from; refresh and
 * clear have to keep the two in step.
 */
#include "app/views/cards/CommandCardSlot.h"

#include "app/model/AppViewModel.h"
#include "app/views/cards/ExtractionErrorCard.h"
#include "app/views/cards/IntentCard.h"
#include "app/views/cards/IntentCardRaw.h"

#include <QVBoxLayout>

namespace kestrin {

CommandCardSlot::CommandCardSlot(AppViewModel& viewModel, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    connect(&viewModel, &AppViewModel::lastProcessedResultChanged, this, [this] { refresh(false); });
    // Only this signal passes true: new ids bring the card's buttons back and restart their fade,
    // while a changed result must leave both alone.
    connect(&viewModel, &AppViewModel::lastSavedItemIdsChanged, this, [this] { refresh(true); });
    connect(&viewModel, &AppViewModel::lastExtractionErrorChanged, this, [this] { refresh(false); });
    connect(&viewModel, &AppViewModel::lastIntentChanged, this, [this] { refresh(false); });
    refresh(false);
}

// The kind is checked because a cleared card lives on until the event loop deletes it, and its
// QPointer stays set until then. The other two accessors do the same.
IntentCard* CommandCardSlot::intentCard() const
{
    return m_kind == Kind::Command ? m_intent.data() : nullptr;
}

ExtractionErrorCard* CommandCardSlot::errorCard() const
{
    return m_kind == Kind::Error ? m_error.data() : nullptr;
}

IntentCardRaw* CommandCardSlot::rawCard() const
{
    return m_kind == Kind::Raw ? m_raw.data() : nullptr;
}

void CommandCardSlot::clear()
{
    if (m_card) {
        layout()->removeWidget(m_card);
        // Deletion waits for the event loop, so the old card is hidden at once to keep it from
        // showing beside its successor.
        m_card->hide();
        // Later: this runs inside the card's own button handlers.
        m_card->deleteLater();
        m_card = nullptr;
    }
    m_kind = Kind::None;
}

void CommandCardSlot::refresh(bool idsChanged)
{
    AppViewModel& model = m_viewModel;
    const auto result = model.lastProcessedResult();
    const auto error = model.lastExtractionError();
    const auto intent = model.lastIntent();

    if (result) {
        // Updating the shown card in place keeps an open edit form and the running fade timers
        // when only the result changed.
        if (m_kind == Kind::Command && m_intent) {
            if (idsChanged)
                m_intent->setSavedItems(model.lastSavedItemIds(), model.lastSavedItemEntries());
            else
                m_intent->setResult(*result);
            return;
        }
        clear();
        // The handlers hold a guarded pointer, so a click after the model has been destroyed does
        // nothing.
        QPointer<AppViewModel> owner(&model);
        m_intent = new IntentCard(
            *result, model.lastSavedItemIds(), model.lastSavedItemEntries(),
            [owner] {
                if (owner)
                    owner->discardLastItems();
            },
            [owner](const QString& id, const QString& title, const std::optional<QString>& date,
                    const std::optional<QString>& time, const std::optional<QString>& endTime,
                    const std::optional<QString>& recurrence) {
                if (owner)
                    owner->updateItem(id, title, date, time, endTime, recurrence);
            },
            this);
        m_card = m_intent;
        m_kind = Kind::Command;
    } else if (error) {
        // The error card stores its message as its accessible name, so an equal name means the
        // same error is already on show and needs no rebuild.
        if (m_kind == Kind::Error && m_error && m_error->accessibleName() == *error)
            return;
        clear();
        QPointer<AppViewModel> owner(&model);
        m_error = new ExtractionErrorCard(*error, [owner] {
            if (!owner)
                return;
            owner->setLastExtractionError(std::nullopt);
            owner->setLastTranscription(QString());
            owner->setLastInputTime(std::nullopt);
        }, this);
        m_card = m_error;
        m_kind = Kind::Error;
    } else if (intent) {
        // The raw card has no update path: it is built anew at each refresh that reaches this
        // branch.
        clear();
        m_raw = new IntentCardRaw(*intent, this);
        m_card = m_raw;
        m_kind = Kind::Raw;
    } else {
        clear();
    }
    if (m_card) {
        layout()->addWidget(m_card);
        m_card->show();
    }
    // Without a parent, setVisible(true) would open the slot as a window of its own.
    if (parentWidget())
        setVisible(m_card != nullptr);
    updateGeometry();
}

} // namespace kestrin
