/*
 * Keeps one observer for the whole process and hands it the steps being marked.
 */
#include "core/foundation/StepMarks.h"

#include <mutex>

namespace kestrin {
namespace {

StepObserver& observer()
{
    // Made on first use, so no start-up order matters.
    static StepObserver instance;
    return instance;
}

} // namespace

void markStep(const char* step)
{
    static std::mutex marking;
    if (!observer())
        return;
    // The lock is held during the call, so an observer must not mark a step itself.
    std::lock_guard lock(marking);
    observer()(step);
}

void setStepObserver(StepObserver o)
{
    observer() = std::move(o);
}

} // namespace kestrin
