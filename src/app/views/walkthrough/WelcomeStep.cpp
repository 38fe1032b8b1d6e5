/*
 * Fills the welcome page through StepPage with a symbol in the brown tint, a one-line title and a
 * wrapped paragraph, appended in the order they appear from top to bottom.
 */
#include "app/views/walkthrough/WelcomeStep.h"

#include "app/views/walkthrough/StepPage.h"

namespace kestrin {

namespace style = onboardingstyle;

void buildWelcomeStep(StepPage& page)
{
    page.addIcon(QStringLiteral("note.text"), style::tint(style::Tint::brown, page.palette()));
    page.addTitle(QStringLiteral("Speak. Organize. Done."));
    page.addBody(QStringLiteral("Hold a hotkey, say what's on your mind, and let the app create calendar events, "
                                "todos, and reminders \u2014 all locally on your computer."));
}

} // namespace kestrin
