#include "app/views/panel/CommandCardFactories.h"

#include "app/model/AppViewModel.h"
#include "app/views/cards/CommandCardSlot.h"
#include "app/views/cards/SetupGuideCard.h"

namespace kestrin {

OverlayView::CardFactories commandCardFactories()
{
    OverlayView::CardFactories factories;
    factories.setupCard = [](AppViewModel& model) -> QWidget* {
        auto* card = new SetupGuideCard(model);
        QObject::connect(card, &SetupGuideCard::openSettingsRequested, card, [card] {
            // The panel the card sits in opens the settings window on the
            // tab where the models are got, and brings it to the front.
            for (QWidget* w = card->parentWidget(); w; w = w->parentWidget()) {
                if (auto* overlay = qobject_cast<OverlayView*>(w)) {
                    emit overlay->modelSettingsRequested();
                    return;
                }
            }
        });
        return card;
    };
    factories.commandCard = [](AppViewModel& model) -> QWidget* {
        if (!model.lastProcessedResult() && !model.lastExtractionError() && !model.lastIntent())
            return nullptr;
        return new CommandCardSlot(model);
    };
    return factories;
}

} // namespace kestrin
