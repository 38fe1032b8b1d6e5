#include "platform/compute/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTRIN_PAUSE() _mm_pause()
#else
#define KESTRIN_PAUSE() ((void)0)
#endif

namespace kestrin::engine {

namespace {
// A decode step runs a few hundred short loops back to back: workers poll for
// the next one this long before going to sleep on the condition variable.
constexpr auto kSpin = std::chrono::microseconds(100);
} // namespace

ThreadPool::ThreadPool(int threads)
{
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_generationAtomic.fetch_add(1);
    }
    m_wake.notify_all();
    for (auto& t : m_workers)
        t.join();
}

ThreadPool& ThreadPool::shared()
{
    // KESTRIN_LLM_THREADS caps the pool on a machine shared with other work.
    static ThreadPool pool([] {
        const char* env = std::getenv("KESTRIN_LLM_THREADS");
        return env ? std::atoi(env) : 0;
    }());
    return pool;
}

void ThreadPool::runPieces(const std::function<void(int64_t, int64_t)>& body, int64_t count, int64_t grain)
{
    while (true) {
        const int64_t begin = m_next.fetch_add(grain, std::memory_order_relaxed);
        if (begin >= count)
            break;
        body(begin, std::min(count, begin + grain));
    }
}

void ThreadPool::workerLoop()
{
    uint64_t seen = 0;
    while (true) {
        // Poll briefly, then sleep.
        const auto spinUntil = std::chrono::steady_clock::now() + kSpin;
        int polls = 0;
        while (m_generationAtomic.load(std::memory_order_acquire) == seen) {
            KESTRIN_PAUSE();
            if (++polls % 64 == 0 && std::chrono::steady_clock::now() > spinUntil)
                break;
        }
        const std::function<void(int64_t, int64_t)>* body = nullptr;
        int64_t count = 0;
        int64_t grain = 1;
        {
            std::unique_lock lock(m_mutex);
            ++m_sleeping;
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            --m_sleeping;
            if (m_stop)
                return;
            seen = m_generation;
            if (!m_body)
                continue; // that loop has already finished
            body = m_body;
            count = m_count;
            grain = m_grain;
            ++m_active;
        }
        runPieces(*body, count, grain);
        if (m_active.fetch_sub(1) == 1) {
            std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}

void ThreadPool::parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body)
{
    if (count <= 0)
        return;
    grain = std::max<int64_t>(1, grain);
    if (m_workers.empty() || count <= grain) {
        body(0, count);
        return;
    }
    std::lock_guard call(m_callMutex);
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_body = &body;
        m_count = count;
        m_grain = grain;
        m_next.store(0, std::memory_order_relaxed);
        ++m_generation;
        m_generationAtomic.store(m_generation, std::memory_order_release);
        wake = m_sleeping > 0;
    }
    if (wake)
        m_wake.notify_all();
    runPieces(body, count, grain);
    // The pieces still running are short: poll for them rather than sleep,
    // since on a busy machine a sleeping caller may wait long to run again.
    const auto spinUntil = std::chrono::steady_clock::now() + kSpin * 10;
    int polls = 0;
    while (m_active.load(std::memory_order_acquire) != 0) {
        KESTRIN_PAUSE();
        if (++polls % 64 == 0 && std::chrono::steady_clock::now() > spinUntil)
            break;
    }
    std::unique_lock lock(m_mutex);
    // Workers that arrive late find no piece left and leave at once; wait for
    // those still running a piece before the body goes out of scope.
    m_done.wait(lock, [&] { return m_active.load() == 0; });
    m_body = nullptr;
}

} // namespace kestrin::engine
