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

namespace {
constexpr uint32_t kClosed = 0xFFFFFFFFu;
uint32_t generationOf(uint64_t word) { return uint32_t(word >> 32); }
uint32_t pieceOf(uint64_t word) { return uint32_t(word); }
uint64_t wordOf(uint32_t generation, uint32_t piece) { return (uint64_t(generation) << 32) | piece; }
} // namespace

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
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

// Claims and runs pieces of loop `generation` until none is left, or until
// another loop has begun.
void ThreadPool::claimAndRun(uint32_t generation)
{
    // The fields are read after the word that opened the loop (acquire), and
    // a claim only succeeds while that word's generation holds, so fields of
    // a later loop are never used: its fields are written after the word is
    // closed (release), and reading them (acquire) makes the claim see that.
    uint64_t word = m_word.load(std::memory_order_acquire);
    if (generationOf(word) != generation || pieceOf(word) == kClosed)
        return;
    const auto* body = m_body.load(std::memory_order_acquire);
    const int64_t count = m_count.load(std::memory_order_acquire);
    const int64_t grain = m_grain.load(std::memory_order_acquire);
    const uint32_t pieces = uint32_t((count + grain - 1) / grain);
    while (generationOf(word) == generation && pieceOf(word) < pieces) {
        if (!m_word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const int64_t begin = int64_t(pieceOf(word)) * grain;
        const int64_t end = std::min(count, begin + grain);
        (*body)(begin, end);
        if (m_doneItems.fetch_add(end - begin) + (end - begin) == count && m_callerWaiting.load()) {
            std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
        word = m_word.load(std::memory_order_acquire);
    }
}

void ThreadPool::workerLoop(int index)
{
    // Not the word's generation now: a loop may have begun before this
    // thread first ran, and it is this thread's to join.
    uint32_t seen = 0;
    const auto inTeam = [&] { return index < m_team.load(std::memory_order_relaxed); };
    const auto moved = [&] {
        const uint64_t word = m_word.load();
        return generationOf(word) != seen && pieceOf(word) != kClosed;
    };
    while (true) {
        if (!inTeam()) {
            // Aside: no polling, no wake-ups from loops, until the team grows.
            std::unique_lock lock(m_mutex);
            ++m_aside;
            m_teamGrew.wait(lock, [&] { return m_stop || inTeam(); });
            --m_aside;
            if (m_stop)
                return;
            seen = generationOf(m_word.load()) - 1; // a loop running now is joined below
            continue;
        }
        // Poll briefly, then sleep.
        const auto spinUntil = std::chrono::steady_clock::now() + kSpin;
        int polls = 0;
        while (!moved()) {
            KESTRIN_PAUSE();
            if (++polls % 64 == 0 && (std::chrono::steady_clock::now() > spinUntil || !inTeam()))
                break;
        }
        if (!moved()) {
            std::unique_lock lock(m_mutex);
            m_sleeping.fetch_add(1);
            m_wake.wait(lock, [&] { return m_stop || moved() || !inTeam(); });
            m_sleeping.fetch_sub(1);
            if (m_stop)
                return;
            if (!moved())
                continue;
        }
        // A team narrowed before this loop began is seen here: the word that
        // opened the loop was published after it.
        if (!inTeam())
            continue;
        // The next loop may have closed the word since: its generation counts
        // as seen only once it is open, or its pieces would be passed by.
        const uint64_t word = m_word.load();
        if (pieceOf(word) == kClosed)
            continue;
        seen = generationOf(word);
        claimAndRun(seen);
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
    // Pieces are numbered in the word's low half.
    grain = std::max<int64_t>(grain, (count + kClosed - 2) / (kClosed - 1));
    std::lock_guard call(m_callMutex);
    const uint32_t generation = generationOf(m_word.load(std::memory_order_relaxed)) + 1;
    m_word.store(wordOf(generation, kClosed));
    m_body.store(&body, std::memory_order_release);
    m_count.store(count, std::memory_order_release);
    m_grain.store(grain, std::memory_order_release);
    m_doneItems.store(0, std::memory_order_relaxed);
    m_word.store(wordOf(generation, 0));
    // Either a worker going to sleep sees the new word, or this sees it
    // counted among the sleepers (both sequentially consistent).
    if (m_sleeping.load() > 0) {
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    claimAndRun(generation);
    // The pieces still running are short: poll for them rather than sleep,
    // since on a busy machine a sleeping caller may wait long to run again.
    const auto spinUntil = std::chrono::steady_clock::now() + kSpin * 10;
    int polls = 0;
    while (m_doneItems.load(std::memory_order_acquire) != count) {
        KESTRIN_PAUSE();
        if (++polls % 64 == 0 && std::chrono::steady_clock::now() > spinUntil)
            break;
    }
    if (m_doneItems.load(std::memory_order_acquire) != count) {
        std::unique_lock lock(m_mutex);
        m_callerWaiting.store(true);
        m_done.wait(lock, [&] { return m_doneItems.load() == count; });
        m_callerWaiting.store(false);
    }
}

} // namespace kestrin::engine
