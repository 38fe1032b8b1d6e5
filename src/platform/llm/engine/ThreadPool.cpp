/*
 * Splits an index range into pieces that the calling thread and a fixed set of workers claim from
 * a shared counter. `parallelFor` publishes the loop under the mutex, bumps the generation to wake
 * the workers, runs pieces itself and then waits until no worker is active. The body is only
 * borrowed, so it must stay alive until that wait ends.
 */
#include "platform/llm/engine/ThreadPool.h"

#include <algorithm>

namespace kestrin::engine {

ThreadPool::ThreadPool(int threads)
{
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // Counting starts at 1 because the caller works too: 8 threads means 7 workers.
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_workers)
        t.join();
}

ThreadPool& ThreadPool::shared()
{
    static ThreadPool pool;
    return pool;
}

void ThreadPool::runPieces()
{
    const auto& body = *m_body;
    while (true) {
        // Each claim is unique; a count of 10 with grain 4 gives [0, 4), [4, 8) and [8, 10).
        const int64_t begin = m_next.fetch_add(m_grain, std::memory_order_relaxed);
        if (begin >= m_count)
            break;
        body(begin, std::min(m_count, begin + m_grain));
    }
}

void ThreadPool::workerLoop()
{
    uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            if (!m_body)
                continue; // that loop has already finished
            // Registered under the lock that showed a live body, so `parallelFor` cannot return
            // before this worker is done.
            m_active.fetch_add(1, std::memory_order_relaxed);
        }
        runPieces();
        {
            std::lock_guard lock(m_mutex);
            if (m_active.fetch_sub(1) == 1)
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
    // The loop fields hold one loop at a time, so concurrent callers take turns.
    std::lock_guard call(m_callMutex);
    {
        std::lock_guard lock(m_mutex);
        m_body = &body;
        m_count = count;
        m_grain = grain;
        m_next.store(0, std::memory_order_relaxed);
        ++m_generation;
    }
    m_wake.notify_all();
    runPieces();
    std::unique_lock lock(m_mutex);
    // Workers that woke late find no piece left and leave at once; wait for
    // those still running a piece before the body goes out of scope.
    m_done.wait(lock, [&] { return m_active.load() == 0 && m_next.load() >= m_count; });
    // Cleared while still holding the lock, so a worker waking later sees null and goes back to
    // waiting.
    m_body = nullptr;
}

} // namespace kestrin::engine
