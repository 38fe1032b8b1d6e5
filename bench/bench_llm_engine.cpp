// The CPU language-model engine on a random model of the real 3B shape
// (28 layers, hidden 3072, MLP 8192, 24 heads, 8 KV heads, head size 128,
// vocabulary 128256, 4-bit, group 64, tied embeddings), measured in one run:
//   memory bandwidth (a STREAM triad over buffers far larger than the caches,
//   and beside it a pure read, the most a decode step's reading can reach),
//   load time from the page cache, prefill tokens/s for a 40-token user turn
//   after the cached system prompt, decode tokens/s against the bandwidth
//   bound (bandwidth / bytes of weights read per token), peak RSS, and the
//   prefill and decode figures again with half the processors kept busy.
// The model (about 1.8 GB) is written once into
// $KESTRIN_BENCH_CACHE or $XDG_CACHE_HOME/kestrin-bench and reused. Its
// tokenizer has the real vocabulary's size, so the load time includes reading it.
#include "platform/llm/engine/LlamaEngine.h"
#include "platform/llm/engine/ModelWriter.h"
#include "platform/compute/ThreadPool.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrin::engine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSystemPromptTokens = 160; // the extraction instructions in the Llama 3 vocabulary
constexpr int kUserTurnTokens = 40;
constexpr int kDecodeTokens = 32;

std::string cacheFolder()
{
    if (const char* dir = std::getenv("KESTRIN_BENCH_CACHE"))
        return dir;
    return benchCacheRoot() + "/llama-3b-shape-q4g64";
}

void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Writes the model in a child process, so its buffers never count in this
// process's peak memory.
void ensureModel(const std::string& folder)
{
    namespace fs = std::filesystem;
    // The marker names the writer's layout: a folder from an older one is rewritten.
    const fs::path marker = fs::path(folder) / ".complete";
    const std::string version = "2";
    {
        std::ifstream in(marker);
        std::string seen;
        if (in >> seen && seen == version)
            return;
    }
    std::fprintf(stderr, "writing a random 3B-shaped model to %s ...\n", folder.c_str());
    const pid_t child = fork();
    if (child == 0) {
        try {
            RandomModelShape shape;
            shape.layers = 28;
            shape.hiddenSize = 3072;
            shape.intermediateSize = 8192;
            shape.heads = 24;
            shape.kvHeads = 8;
            shape.headDim = 128;
            shape.vocabSize = 128256;
            shape.specialBase = 128000;
            shape.bits = 4;
            shape.groupSize = 64;
            shape.tiedEmbeddings = true;
            shape.merges = 128000 - 256; // a tokenizer of the real vocabulary's size
            writeRandomModel(folder, shape);
            std::ofstream(marker) << version << "\n";
            _exit(0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot write the model: %s\n", e.what());
            _exit(1);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("writing the benchmark model failed");
}

struct Figures {
    double bandwidth = 0; // bytes/s
    double loadSeconds = 0;
    double prefillTokensPerSecond = 0;
    double decodeTokensPerSecond = 0; // over all timed steps
    double decodeMedianTokensPerSecond = 0; // median round, from its median step
    double decodeBandwidth = 0; // median of the triads measured beside the decode rounds
    double readBandwidth = 0; // median of the pure reads measured beside the decode rounds
    double decodeOfRead = 0; // median round: bytes per token times its tokens/s, against its read
    double decodeOfBound = 0; // median round
    double bytesPerToken = 0;
    long peakRssKiB = 0;
};

Figures g_figures;
std::shared_ptr<LlamaEngine> g_engine;
std::shared_ptr<const KVCache> g_system;

// The shortest of five timed passes, after one untimed pass that faults the
// pages in.
template <class Pass>
double bestOfFive(Pass&& pass)
{
    pass();
    double best = 1e30;
    for (int r = 0; r < 5; ++r) {
        const auto s0 = Clock::now();
        pass();
        best = std::min(best, seconds(s0, Clock::now()));
    }
    return best;
}

// `count` values of T in 2 MiB pages, as the engine maps the weights. With
// 4 KiB pages the triad's figure moved by a tenth and more from one build
// of this program to the next, and a triad over 2 MiB pages read higher.
template <class T>
struct HugeBuffer {
    static constexpr size_t kPage = size_t(2) << 20;
    explicit HugeBuffer(size_t count, T value)
        : bytes((count * sizeof(T) + kPage - 1) / kPage * kPage), data(static_cast<T*>(std::aligned_alloc(kPage, bytes)))
    {
        if (!data)
            throw std::bad_alloc();
        ::madvise(data, bytes, MADV_HUGEPAGE);
        std::fill(data, data + count, value);
    }
    ~HugeBuffer() { std::free(data); }
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;
    const size_t bytes; // whole pages
    T* const data;
};

// A STREAM triad over three 256 MiB buffers on every thread of the pool: the
// best of five passes, in bytes per second. The buffers are gone on return.
double measureTriad()
{
    const size_t n = size_t(64) << 20;
    HugeBuffer<float> a(n, 0.0f), b(n, 1.0f), c(n, 2.0f);
    ThreadPool& pool = ThreadPool::shared();
    const int64_t pieces = pool.size() * 16;
    auto triad = [&] {
        pool.parallelFor(pieces, 1, [&](int64_t begin, int64_t end) {
            const size_t from = n * size_t(begin) / size_t(pieces);
            const size_t to = n * size_t(end) / size_t(pieces);
            float* __restrict pa = a.data;
            const float* __restrict pb = b.data;
            const float* __restrict pc = c.data;
            // Unrolled: a loop of one vector a turn was bound by issuing its
            // instructions, not by memory, and read a sixth lower or not
            // depending on where the loop fell against a 64-byte line.
#pragma GCC unroll 8
            for (size_t i = from; i < to; ++i)
                pa[i] = pb[i] + 3.0f * pc[i];
        });
    };
    const double best = bestOfFive(triad);
    benchmark::DoNotOptimize(a.data);
    return 3.0 * double(n) * sizeof(float) / best;
}

// A pure read of one 1 GiB buffer, each thread of the pool streaming its own
// contiguous slice, as a decode step streams its weights: the best of five
// passes, in bytes per second. On some machines reads alone stay well under
// the triad's figure; this shows how much of the bound reading can reach.
double measureRead()
{
    const size_t n = size_t(1) << 30;
    HugeBuffer<uint8_t> buffer(n, 1);
    ThreadPool& pool = ThreadPool::shared();
    const int64_t pieces = pool.size();
    std::vector<uint64_t> sums(size_t(pieces) * 8);
    auto read = [&] {
        pool.parallelFor(pieces, 1, [&](int64_t begin, int64_t end) {
            for (int64_t piece = begin; piece < end; ++piece) {
                const size_t from = n * size_t(piece) / size_t(pieces) / 64 * 64;
                const size_t to = n * size_t(piece + 1) / size_t(pieces) / 64 * 64;
                const uint64_t* p = reinterpret_cast<const uint64_t*>(buffer.data + from);
                uint64_t a = 0, b = 0, c = 0, d = 0;
                for (size_t i = 0; i < (to - from) / 8; i += 8) {
                    a ^= p[i] + p[i + 4];
                    b ^= p[i + 1] + p[i + 5];
                    c ^= p[i + 2] + p[i + 6];
                    d ^= p[i + 3] + p[i + 7];
                }
                sums[size_t(piece) * 8] += a ^ b ^ c ^ d;
            }
        });
    };
    const double best = bestOfFive(read);
    benchmark::DoNotOptimize(sums.data());
    return double(n) / best;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void BM_MemoryBandwidthTriad(benchmark::State& state)
{
    for (auto _ : state) {
        const auto t0 = Clock::now();
        g_figures.bandwidth = measureTriad();
        state.SetIterationTime(seconds(t0, Clock::now()));
    }
    state.counters["GB/s"] = g_figures.bandwidth / 1e9;
}

void BM_LoadFromPageCache(benchmark::State& state)
{
    const std::string folder = cacheFolder();
    ensureModel(folder);
    // The files enter the page cache as a first load of the engine brings
    // them in (after a download or a reboot), not as the writer left them:
    // drop them, load once untimed, and time the next load.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
    LlamaEngine::load(folder).reset();
    resetPeakRss();
    for (auto _ : state) {
        g_engine.reset();
        const auto t0 = Clock::now();
        g_engine = LlamaEngine::load(folder);
        const double s = seconds(t0, Clock::now());
        state.SetIterationTime(s);
        g_figures.loadSeconds = s;
    }
    g_figures.bytesPerToken = double(g_engine->model().bytesPerToken());
    state.counters["load_s"] = g_figures.loadSeconds;
    state.counters["weights_GB_per_token"] = g_figures.bytesPerToken / 1e9;
}

std::vector<int> tokens(int count, int salt)
{
    std::vector<int> t(count);
    for (int i = 0; i < count; ++i)
        t[i] = 1000 + (i * 7919 + salt * 104729) % 100000;
    return t;
}

void BM_PrefillUserTurn(benchmark::State& state)
{
    if (!g_engine) {
        state.SkipWithError("no model");
        return;
    }
    const LlamaModel& model = g_engine->model();
    if (!g_system) {
        auto system = std::make_shared<KVCache>(model.newCache());
        const auto prompt = tokens(kSystemPromptTokens, 1);
        model.forward(prompt.data(), int(prompt.size()), *system, nullptr, g_engine->pool());
        g_system = system;
    }
    std::vector<float> logits(model.config().vocabSize);
    const auto turn = tokens(kUserTurnTokens, 2);
    double total = 0;
    int64_t count = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // A session starts from a copy of the cached system prompt.
        KVCache cache = KVCache::copyWithRoom(*g_system, kSystemPromptTokens + kUserTurnTokens + kDecodeTokens + 1);
        model.forward(turn.data(), int(turn.size()), cache, logits.data(), g_engine->pool());
        const double s = seconds(t0, Clock::now());
        state.SetIterationTime(s);
        total += s;
        count += kUserTurnTokens;
    }
    g_figures.prefillTokensPerSecond = double(count) / total;
    state.counters["tok/s"] = g_figures.prefillTokensPerSecond;
}

void BM_Decode(benchmark::State& state)
{
    if (!g_engine || !g_system) {
        state.SkipWithError("no model");
        return;
    }
    const LlamaModel& model = g_engine->model();
    std::vector<float> logits(model.config().vocabSize);
    {
        // Untimed steps first, so the timed ones find the weights' pages and
        // the workers already warm, as in a session that follows another.
        KVCache cache = KVCache::copyWithRoom(*g_system, kSystemPromptTokens + 2 * kDecodeTokens);
        int token = 1000;
        for (int i = 0; i < 2 * kDecodeTokens; ++i)
            model.forward(&token, 1, cache, logits.data(), g_engine->pool());
    }
    // The machine's bandwidth moves with what else runs on it, so every
    // round measures the triad right before its decode steps and compares
    // the two; the figure is the median round. A round's steps are judged by
    // their median: now and then a step waits tens of milliseconds for a core
    // that other work holds, which the mean over all steps (also shown) carries.
    long peak = statusKiB("VmHWM", -1); // loading and prefill
    double total = 0;
    int64_t count = 0;
    std::vector<double> bandwidths, reads, medians, ratios, ofRead;
    for (auto _ : state) {
        const double read = measureRead();
        const double bandwidth = measureTriad();
        resetPeakRss();
        KVCache cache = KVCache::copyWithRoom(*g_system, kSystemPromptTokens + kUserTurnTokens + kDecodeTokens + 1);
        const auto turn = tokens(kUserTurnTokens, 3);
        model.forward(turn.data(), int(turn.size()), cache, logits.data(), g_engine->pool());
        int token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        std::vector<double> steps;
        for (int i = 0; i < kDecodeTokens; ++i) {
            const auto t0 = Clock::now();
            model.forward(&token, 1, cache, logits.data(), g_engine->pool());
            token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
            steps.push_back(seconds(t0, Clock::now()));
        }
        peak = std::max(peak, statusKiB("VmHWM", -1));
        double s = 0;
        for (const double step : steps)
            s += step;
        state.SetIterationTime(s);
        total += s;
        count += kDecodeTokens;
        const double typical = 1.0 / median(steps);
        bandwidths.push_back(bandwidth);
        medians.push_back(typical);
        ratios.push_back(typical / (bandwidth / g_figures.bytesPerToken));
        reads.push_back(read);
        ofRead.push_back(typical * g_figures.bytesPerToken / read);
    }
    g_figures.decodeTokensPerSecond = double(count) / total;
    g_figures.decodeMedianTokensPerSecond = median(medians);
    g_figures.decodeBandwidth = median(bandwidths);
    g_figures.decodeOfBound = median(ratios);
    g_figures.readBandwidth = median(reads);
    g_figures.decodeOfRead = median(ofRead);
    g_figures.peakRssKiB = peak;
    state.counters["tok/s"] = g_figures.decodeTokensPerSecond;
    state.counters["median_tok/s"] = g_figures.decodeMedianTokensPerSecond;
    state.counters["of_bound"] = g_figures.decodeOfBound;
    state.counters["peak_RSS_MB"] = double(g_figures.peakRssKiB) / 1024.0;
}

// The same prefill and decode steps while half the processors this process
// may use are taken by other processes spinning (a user compiling, a video
// call): the pool does not know which cores are busy, and every phase waits
// for its slowest thread.
struct BusyFigures {
    int spinners = 0;
    double prefillTokensPerSecond = 0;
    double decodeMedianTokensPerSecond = 0;
};
BusyFigures g_busy;

void BM_BusyMachine(benchmark::State& state)
{
    if (!g_engine || !g_system) {
        state.SkipWithError("no model");
        return;
    }
    const LlamaModel& model = g_engine->model();
    std::vector<float> logits(model.config().vocabSize);
    g_busy.spinners = std::max(1, ThreadPool::availableProcessors() / 2);
    std::vector<pid_t> spinners;
    for (int i = 0; i < g_busy.spinners; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            volatile uint64_t n = 0;
            for (;;)
                n = n + 1;
        }
        if (pid > 0)
            spinners.push_back(pid);
    }
    std::vector<double> prefill, steps;
    for (auto _ : state) {
        KVCache cache = KVCache::copyWithRoom(*g_system, kSystemPromptTokens + kUserTurnTokens + kDecodeTokens + 1);
        const auto turn = tokens(kUserTurnTokens, 4);
        auto t0 = Clock::now();
        model.forward(turn.data(), int(turn.size()), cache, logits.data(), g_engine->pool());
        prefill.push_back(kUserTurnTokens / seconds(t0, Clock::now()));
        int token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        double total = 0;
        for (int i = 0; i < kDecodeTokens; ++i) {
            t0 = Clock::now();
            model.forward(&token, 1, cache, logits.data(), g_engine->pool());
            token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
            steps.push_back(seconds(t0, Clock::now()));
            total += steps.back();
        }
        state.SetIterationTime(total);
    }
    for (const pid_t pid : spinners) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    g_busy.prefillTokensPerSecond = median(prefill);
    g_busy.decodeMedianTokensPerSecond = 1.0 / median(steps);
    state.counters["prefill_tok/s"] = g_busy.prefillTokensPerSecond;
    state.counters["median_tok/s"] = g_busy.decodeMedianTokensPerSecond;
}

BENCHMARK(BM_MemoryBandwidthTriad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromPageCache)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrefillUserTurn)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyMachine)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double bound = g_figures.bytesPerToken > 0 ? g_figures.decodeBandwidth / g_figures.bytesPerToken : 0;
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    // Other work on the machine takes cores and bandwidth from every figure.
    std::printf("\nthreads %d, load average %s\n", ThreadPool::shared().size(), load.c_str());
    std::printf("memory bandwidth (triad)  %.1f GB/s first, %.1f GB/s beside the decode rounds (median)\n", g_figures.bandwidth / 1e9,
                g_figures.decodeBandwidth / 1e9);
    std::printf("memory read alone         %.1f GB/s beside the decode rounds (median): %.0f%% of the triad\n",
                g_figures.readBandwidth / 1e9, g_figures.decodeBandwidth > 0 ? 100.0 * g_figures.readBandwidth / g_figures.decodeBandwidth : 0.0);
    std::printf("weights read per token    %.3f GB\n", g_figures.bytesPerToken / 1e9);
    std::printf("load from page cache      %.3f s   (target < 2 s)\n", g_figures.loadSeconds);
    std::printf("prefill, 40-token turn    %.1f tok/s (target >= 40)\n", g_figures.prefillTokensPerSecond);
    std::printf("decode, median step       %.2f tok/s, bound %.2f tok/s: %.0f%% (target >= 70%%; median of rounds)\n",
                g_figures.decodeMedianTokensPerSecond, bound, 100.0 * g_figures.decodeOfBound);
    std::printf("decode, weights streamed  %.0f%% of the read alone's rate (median of rounds)\n", 100.0 * g_figures.decodeOfRead);
    std::printf("decode, all steps         %.2f tok/s: %.0f%% of the bound\n", g_figures.decodeTokensPerSecond,
                bound > 0 ? 100.0 * g_figures.decodeTokensPerSecond / bound : 0.0);
    std::printf("peak RSS without the triad %.0f MB (target < 2300 MB)\n", double(g_figures.peakRssKiB) / 1024.0);
    if (g_busy.spinners > 0) {
        const auto share = [](double busy, double quiet) { return quiet > 0 ? 100.0 * busy / quiet : 0.0; };
        std::printf("busy, %d processors spun  prefill %.1f tok/s (%.0f%% of quiet), decode median step %.2f tok/s (%.0f%% of quiet)"
                    " (target >= 50%%)\n",
                    g_busy.spinners, g_busy.prefillTokensPerSecond, share(g_busy.prefillTokensPerSecond, g_figures.prefillTokensPerSecond),
                    g_busy.decodeMedianTokensPerSecond, share(g_busy.decodeMedianTokensPerSecond, g_figures.decodeMedianTokensPerSecond));
    }
    return 0;
}
