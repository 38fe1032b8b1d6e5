#pragma once

#include "app/views/panel/OverlayView.h"

namespace kestrin {

// The overlay panel's cards as the panel asks for them: the model setup
// card (its "Open Settings" goes where the panel's own settings button
// goes) and, under the current command, the slot that shows the command,
// error or raw-answer card.
OverlayView::CardFactories commandCardFactories();

} // namespace kestrin
