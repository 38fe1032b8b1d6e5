#pragma once

#include <functional>

namespace kestrin {

// Names the moments between two writes of one change (to the item store, the
// calendars or the notification queue), the places a crash can cut a change
// short. Each must leave what the next start can finish; an observer (a test
// that copies the files a crash there would leave) sees each one pass.
// Otherwise marking a step does nothing. Any thread: a change whose writes
// wait on a worker marks its steps there, and the observer runs there.
void markStep(const char* step);

using StepObserver = std::function<void(const char* step)>;
// Replaces the observer; an empty one stops observing.
void setStepObserver(StepObserver observer);

} // namespace kestrin
