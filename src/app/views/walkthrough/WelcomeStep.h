#pragma once

namespace kestrin {

class StepPage;

// The walkthrough's first page: what Kestrin does, in two lines.
void buildWelcomeStep(StepPage& page);

} // namespace kestrin
