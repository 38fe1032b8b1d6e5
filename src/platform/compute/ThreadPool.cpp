#include "platform/compute/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sched.h>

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
    m_processors = availableProcessors();
    if (threads <= 0)
        threads = m_processors;
    m_team.store(threads);
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_generationAtomic.fetch_add(1);
    }
    m_wake.notify_all();
    m_teamGrew.notify_all();
    for (auto& t : m_workers)
        t.join();
}

namespace {

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Whole processors of a quota of `quota` microseconds per `period`, rounded
// down (at least one): the workers poll while they wait, and a thread more
// than the quota pays for gets the whole group throttled; 0 when unlimited.
int processorsOf(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return int(std::max<long long>(1, quota / period));
}

// The quota of one group directory, version 2 or 1; 0 when unlimited.
int groupQuota(const std::string& dir)
{
    std::istringstream max(firstLine(dir + "/cpu.max"));
    std::string quota;
    long long period = 0;
    if (max >> quota >> period)
        return quota == "max" ? 0 : processorsOf(std::atoll(quota.c_str()), period);
    const std::string v1 = firstLine(dir + "/cpu.cfs_quota_us");
    if (v1.empty())
        return 0;
    return processorsOf(std::atoll(v1.c_str()), std::atoll(firstLine(dir + "/cpu.cfs_period_us").c_str()));
}

} // namespace

int ThreadPool::quotaProcessors(const std::string& cgroupRoot, const std::string& procSelfCgroup)
{
    // Lines "id:controllers:path": version 2's "0::/path", version 1's
    // "n:cpu,cpuacct:/path" with its hierarchy mounted under a directory
    // named after its controllers.
    int best = 0;
    const auto tighten = [&](int n) {
        if (n > 0 && (best == 0 || n < best))
            best = n;
    };
    std::istringstream lines(procSelfCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        std::string base;
        if (controllers.empty()) {
            base = cgroupRoot;
        } else {
            std::istringstream names(controllers);
            std::string name;
            bool cpu = false;
            while (std::getline(names, name, ','))
                cpu = cpu || name == "cpu";
            if (!cpu)
                continue;
            base = cgroupRoot + "/" + controllers;
        }
        // The group and each parent up to the root: a parent's quota binds
        // its children too. A path that walks upwards is not followed.
        if (path.find("..") != std::string::npos)
            continue;
        if (path == "/")
            path.clear();
        while (true) {
            tighten(groupQuota(base + path));
            if (path.empty())
                break;
            const size_t cut = path.rfind('/');
            path.resize(cut == std::string::npos ? 0 : cut);
        }
    }
    return best;
}

int ThreadPool::availableProcessors()
{
    int count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        count = CPU_COUNT(&set);
    if (count <= 0)
        count = int(std::max(1u, std::thread::hardware_concurrency()));
    std::ifstream self("/proc/self/cgroup");
    std::stringstream text;
    text << self.rdbuf();
    const int quota = quotaProcessors("/sys/fs/cgroup", text.str());
    return quota > 0 ? std::min(count, quota) : count;
}

void ThreadPool::setTeam(int threads)
{
    threads = std::clamp(threads, 1, size());
    std::lock_guard lock(m_mutex);
    const int before = m_team.exchange(threads);
    if (threads > before)
        m_teamGrew.notify_all();
}

int ThreadPool::teamFor(int poolSize, int processors, int othersRunnable)
{
    // Never fewer than half the processors: past that, others' threads
    // already share every core, and a larger team's fair share of them
    // outweighs what its loops lose waiting.
    const int free = std::max((processors + 1) / 2, processors - std::max(0, othersRunnable));
    return std::clamp(free, 1, std::max(1, poolSize));
}

int ThreadPool::teamForLoad() const
{
    // The fourth field of /proc/loadavg: threads runnable now / all threads.
    // This thread and the workers that are polling count among them.
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    int runnable = 0;
    char slash = 0;
    if (!(in >> a >> b >> c >> runnable >> slash) || slash != '/')
        return size();
    int ours = 1;
    {
        std::lock_guard lock(m_mutex);
        ours += int(m_workers.size()) - m_sleeping - m_aside;
    }
    return teamFor(size(), m_processors, runnable - ours);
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

void ThreadPool::workerLoop(int index)
{
    uint64_t seen = 0;
    const auto inTeam = [&] { return index < m_team.load(std::memory_order_relaxed); };
    while (true) {
        if (!inTeam()) {
            // Aside: no polling, no wake-ups from loops, until the team grows.
            std::unique_lock lock(m_mutex);
            ++m_aside;
            m_teamGrew.wait(lock, [&] { return m_stop || inTeam(); });
            --m_aside;
            if (m_stop)
                return;
            continue; // a loop running now is joined below, a finished one skipped
        }
        // Poll briefly, then sleep.
        const auto spinUntil = std::chrono::steady_clock::now() + kSpin;
        int polls = 0;
        while (m_generationAtomic.load(std::memory_order_acquire) == seen) {
            KESTRIN_PAUSE();
            if (++polls % 64 == 0 && (std::chrono::steady_clock::now() > spinUntil || !inTeam()))
                break;
        }
        const std::function<void(int64_t, int64_t)>* body = nullptr;
        int64_t count = 0;
        int64_t grain = 1;
        {
            std::unique_lock lock(m_mutex);
            ++m_sleeping;
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen || !inTeam(); });
            --m_sleeping;
            if (m_stop)
                return;
            if (!inTeam())
                continue;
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
