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
    void workerLoop();
    void runPieces(const std::function<void(int64_t, int64_t)>& body, int64_t count, int64_t grain);

    std::vector<std::thread> m_workers;
    std::mutex m_callMutex; // one loop at a time
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    uint64_t m_generation = 0;
    std::atomic<uint64_t> m_generationAtomic{0}; // polled without the lock
    int m_sleeping = 0;
    std::atomic<int> m_active{0}; // workers inside the current loop
    bool m_stop = false;
    const std::function<void(int64_t, int64_t)>* m_body = nullptr;
    int64_t m_count = 0;
    int64_t m_grain = 1;
    std::atomic<int64_t> m_next{0};
};

} // namespace kestrin::engine
