/*
 * A mutex guards one process-wide observer, which markStep copies and then calls.
 */
#include "foundation/StepMarks.h"

#include <mutex>

namespace kestrin {
namespace {

std::mutex g_mutex;

StepObserver& observer()
{
    static StepObserver instance;
    return instance;
}

} // namespace

void markStep(const char* step)
{
    // The copy runs outside the lock, so an observer may call setStepObserver without deadlock.
    StepObserver current;
    {
        std::lock_guard lock(g_mutex);
        current = observer();
    }
    if (current)
        current(step);
}

void setStepObserver(StepObserver o)
{
    std::lock_guard lock(g_mutex);
    observer() = std::move(o);
}

} // namespace kestrin
