#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::engine {

// A fixed set of worker threads, sized to the machine, that run one parallel
// loop at a time; the calling thread takes part. Loops issued from several
// threads at once are serialised.
class ThreadPool {
public:
    explicit ThreadPool(int threads = 0); // 0: availableProcessors()
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return int(m_workers.size()) + 1; }
    // The threads that take part in loops now (the caller included), at most
    // size(); the others wait aside without polling.
    int team() const { return m_team.load(std::memory_order_relaxed); }
    void setTeam(int threads);
    // The team that fits the processors other processes leave free right
    // now (their runnable threads, from /proc/loadavg): a loop waits for its
    // slowest thread, and a thread that shares its core with a busy process
    // stalls every loop it holds a piece of.
    int teamForLoad() const;
    // The number of threads a loop can count on when `othersRunnable` threads
    // of other processes want a processor out of `processors`: those left
    // free, at least half of them.
    static int teamFor(int poolSize, int processors, int othersRunnable);

    // A team fitted to the load for one pass, the whole pool again after it.
    class FittedTeam {
    public:
        explicit FittedTeam(ThreadPool& pool) : m_pool(pool) { pool.setTeam(pool.teamForLoad()); }
        ~FittedTeam() { m_pool.setTeam(m_pool.size()); }
        FittedTeam(const FittedTeam&) = delete;
        FittedTeam& operator=(const FittedTeam&) = delete;

    private:
        ThreadPool& m_pool;
    };

    // Calls body(begin, end) over [0, count) in pieces of at most `grain`
    // items, spread over the workers; returns when every piece is done.
    void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

    // The pool shared by every model of the process.
    static ThreadPool& shared();

    // The processors this process may run on: those of its CPU affinity
    // mask (taskset, a container's cpuset), fewer when its control group's
    // CPU quota grants less time (docker --cpus, systemd CPUQuota).
    static int availableProcessors();
    // The whole processors a control group's quota grants along the path of
    // `procSelfCgroup` (the text of /proc/self/cgroup) under `cgroupRoot`
    // (normally /sys/fs/cgroup), the tightest of the group and its parents;
    // 0 when none is set. Version 2's cpu.max and version 1's cfs quota are
    // both read.
    static int quotaProcessors(const std::string& cgroupRoot, const std::string& procSelfCgroup);

private:
    void workerLoop(int index);
    void claimAndRun(uint32_t generation);

    std::vector<std::thread> m_workers;
    std::mutex m_callMutex; // one loop at a time
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::condition_variable m_teamGrew; // wakes the workers waiting aside
    std::atomic<int> m_team{1};
    int m_aside = 0; // workers waiting aside
    int m_processors = 1;
    // A loop is handed out without a lock, as a decode step runs hundreds of
    // them back to back: the word holds the loop's generation (high half) and
    // its next unclaimed piece (low half), and a piece is claimed by a
    // compare-and-swap that fails once the generation has moved on. The
    // loop's fields are written between closing the word and opening it.
    std::atomic<uint64_t> m_word{0};
    std::atomic<const std::function<void(int64_t, int64_t)>*> m_body{nullptr};
    std::atomic<int64_t> m_count{0};
    std::atomic<int64_t> m_grain{1};
    std::atomic<int64_t> m_doneItems{0};
    std::atomic<bool> m_callerWaiting{false};
    std::atomic<int> m_sleeping{0}; // changed under m_mutex
    bool m_stop = false;
};

} // namespace kestrin::engine
