/*
 * One atomic flag for the whole process; relaxed order suffices to stop long work, but publishes
 * no other data with it.
 */
#include "foundation/Quitting.h"

#include <atomic>

namespace kestrin {
namespace {

std::atomic<bool> g_quitting{false};

} // namespace

void beginQuitting()
{
    g_quitting.store(true, std::memory_order_relaxed);
}

bool isQuitting()
{
    return g_quitting.load(std::memory_order_relaxed);
}

void stopQuittingForTests()
{
    g_quitting.store(false, std::memory_order_relaxed);
}

} // namespace kestrin
