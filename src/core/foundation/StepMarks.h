#pragma once

#include <functional>

namespace kestrin {

// Names the moments between two writes of one change (to the item store, the
// calendars or the notification queue), the places a crash can cut a change
// short. Each must leave what the next start can finish; an observer (a test
// that copies the files a crash there would leave) sees each one pass.
// Otherwise marking a step does nothing. Any thread may mark a step: the
// observer is called on that thread, one step at a time.
void markStep(const char* step);

using StepObserver = std::function<void(const char* step)>;
// Replaces the observer; an empty one stops observing. Not while a step may
// be marked on another thread.
void setStepObserver(StepObserver observer);

} // namespace kestrin
