#include "core/foundation/StepMarks.h"

namespace kestrin {
namespace {

StepObserver& observer()
{
    static StepObserver instance;
    return instance;
}

} // namespace

void markStep(const char* step)
{
    if (observer())
        observer()(step);
}

void setStepObserver(StepObserver o)
{
    observer() = std::move(o);
}

} // namespace kestrin
