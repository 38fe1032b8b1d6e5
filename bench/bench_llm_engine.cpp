// The CPU language-model engine on a random model of the real 3B shape
// (28 layers, hidden 3072, MLP 8192, 24 heads, 8 KV heads, head size 128,
// vocabulary 128256, 4-bit, group 64, tied embeddings), measured in one run:
//   memory bandwidth (a STREAM triad over buffers far larger than the caches,
//   and beside it a pure read, the most a decode step's reading can reach),
//   load time from the page cache, prefill tokens/s for a 40-token user turn
//   after the cached system prompt, decode tokens/s against the bandwidth
//   bound (bandwidth / bytes of weights read per token), peak RSS, and the
//   prefill and decode figures again with half the processors kept busy.
// Beside them, what drafting by prompt lookup promises: the cost of checking
// k guessed tokens in one pass against one decode step (each k measured
// between decode steps, as a ratio), the share of the tokens of realistic
// extraction answers that lookup guesses, and from both the speed-up over the
// table; and one whole extraction answer ("lunch with Sam Friday at noon",
// its tokens forced) with and without drafting, runs alternating. The last
// two need the real Llama 3 vocabulary: $KESTRIN_LLAMA3_TOKENIZER, or the
// tokenizer.json that test_llm_llama3_tokenizer exports into the build folder.
// The model (about 1.8 GB) is written once into
// $KESTRIN_BENCH_CACHE or $XDG_CACHE_HOME/kestrin-bench and reused. Its
// tokenizer has the real vocabulary's size, so the load time includes reading it.
#include "core/intent/IntentExtractor.h"
#include "platform/llm/engine/ChatTemplate.h"
#include "platform/llm/engine/LlamaEngine.h"
#include "platform/llm/engine/ModelWriter.h"
#include "platform/llm/engine/PromptLookup.h"
#include "platform/compute/ThreadPool.h"
#include "platform/compute/Tokenizer.h"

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
#include <numeric>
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

// ------------------------------------------------------------ drafting

struct Exchange {
    const char* command;
    const char* answer;
};

// Commands of the normalizer's tests with the answers they hand it, written
// as the model writes them: compact, keys in the instructions' order. Where
// a test's answer carries a placeholder title or type, the one the command
// calls for.
const Exchange kExchanges[] = {
    {"lunch with Sam Friday at noon", R"({"type":"event","title":"Lunch with Sam","date_raw":"Friday","time_raw":"at noon","attendee":"Sam"})"},
    {"lunch with Sam Friday 3pm", R"({"type":"event","title":"Lunch with Sam","time_raw":"Friday at 3pm"})"},
    {"lunch with Sam friday at noon", R"({"type":"event","title":"Lunch","date_raw":"friday","time_raw":"noon","attendee":"Sam"})"},
    {"Buy milk tomorrow", R"({"type":"todo","title":"Buy milk","date_raw":"tomorrow"})"},
    {"call mom tomorrow at 3pm", R"({"type":"event","title":"Call mom","time_raw":"tomorrow at 3pm"})"},
    {"remind me in 20 minutes about the morning paper", R"({"type":"reminder","title":"Morning paper","time_raw":"in 20 minutes"})"},
    {"meeting in 2 hours", R"({"type":"event","title":"Meeting","time_raw":"in 2 hours"})"},
    {"call for 30 minutes in an hour", R"({"type":"event","title":"Call","date_raw":"in an hour"})"},
    {"dinner at 8pm tonight", R"({"type":"event","title":"Dinner","time_raw":"8pm tonight"})"},
    {"call the bank at 3pm this afternoon", R"({"type":"event","title":"Call the bank","time_raw":"3pm this afternoon"})"},
    {"gym at 7am tomorrow morning", R"({"type":"event","title":"Gym","date_raw":"tomorrow morning","time_raw":"7am"})"},
    {"call mom at 8 tomorrow night", R"({"type":"event","title":"Call mom","time_raw":"8 tomorrow night"})"},
    {"run at 7 tomorrow morning", R"({"type":"event","title":"Run","time_raw":"7 tomorrow morning"})"},
    {"party from 8pm to 10pm tonight", R"({"type":"event","title":"Party","time_raw":"8pm","end_time_raw":"10pm tonight"})"},
    {"movie 9pm to 11:30 pm tomorrow night",
     R"({"type":"event","title":"Movie","time_raw":"9pm tomorrow night","end_time_raw":"11:30 pm tomorrow night"})"},
    {"dinner tonight", R"({"type":"event","title":"Dinner","date_raw":"tonight"})"},
    {"dinner tonight at 8", R"({"type":"event","title":"Dinner","time_raw":"tonight"})"},
    {"call mom at 8 in the evening", R"({"type":"event","title":"Call mom","time_raw":"evening"})"},
    {"dentist at 3pm and dinner tonight", R"({"type":"event","title":"Dentist","date_raw":"tonight"})"},
    {"run tomorrow morning and call at 5pm", R"({"type":"todo","title":"Run","date_raw":"tomorrow morning"})"},
    {"take 2 tonight", R"({"type":"reminder","title":"Take 2","date_raw":"tonight"})"},
    {"dinner around 8 tonight", R"({"type":"event","title":"Dinner","date_raw":"tonight"})"},
    {"dinner 7:30 tomorrow evening", R"({"type":"event","title":"Dinner","date_raw":"tomorrow evening"})"},
    {"call the bank tomorrow afternoon", R"({"type":"todo","title":"Call the bank","date_raw":"tomorrow afternoon"})"},
    {"meeting at 3pm", R"({"type":"event","title":"Meeting","time_raw":"3pm"})"},
    {"meeting at 3pm for ten minutes", R"({"type":"event","title":"Meeting","time_raw":"3pm"})"},
    {"task at 3pm", R"({"type":"todo","title":"Task","time_raw":"3pm"})"},
    {"remind me tomorrow in 2 hours", R"({"type":"reminder","title":"Reminder","date_raw":"tomorrow"})"},
    {"buy milk and call mom at 5pm",
     R"({"items":[{"type":"todo","title":"buy milk"},{"type":"reminder","title":"call mom","time_raw":"5pm"}]})"},
    {"pay rent monthly", R"({"type":"todo","title":"Pay rent"})"},
    {"dentist on friday", R"({"type":"event","title":"Dentist","date_raw":"friday"})"},
    {"remind me to call mom at 5:30pm", R"({"type":"reminder","title":"Call mom","time_raw":"5:30pm"})"},
};

constexpr int kMaxDraft = kTokensComputedOneByOne - 1;

std::string realTokenizerPath()
{
    if (const char* path = std::getenv("KESTRIN_LLAMA3_TOKENIZER"))
        return path;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path().parent_path() / "llm-test-cache" / "llama3-tokenizer.json").string();
}

// The real vocabulary, when it can be found; null otherwise.
const Tokenizer* realTokenizer()
{
    static const std::unique_ptr<Tokenizer> tokenizer = []() -> std::unique_ptr<Tokenizer> {
        const std::string path = realTokenizerPath();
        if (!std::filesystem::exists(path))
            return nullptr;
        return std::make_unique<Tokenizer>(Tokenizer::fromFile(path));
    }();
    return tokenizer.get();
}

const char* const kNoTokenizer =
    "no Llama 3 tokenizer: run test_llm_llama3_tokenizer or set KESTRIN_LLAMA3_TOKENIZER";

// One request in real token ids: the instructions' part, the user turn, and
// the answer the model gives, ending with the end-of-turn token it stops on.
struct RequestTokens {
    std::vector<int> system;
    std::vector<int> user;
    std::vector<int> answer;
};

RequestTokens requestTokens(const Tokenizer& tokenizer, const Exchange& exchange)
{
    RequestTokens r;
    r.system = tokenizer.encode(chat::systemPart(::IntentExtractor::systemPrompt().toStdString()));
    r.user = tokenizer.encode(chat::userPart(::IntentExtractor::userMessage(QString::fromUtf8(exchange.command)).toStdString()));
    r.answer = tokenizer.encode(exchange.answer, false);
    r.answer.push_back(*tokenizer.tokenId(chat::kEndOfTurn));
    return r;
}

// verifyRatio[k]: the time of one pass checking k guesses over one decode step.
std::vector<double> g_verifyRatio;
std::vector<double> g_verifyMs;

// Checking k guesses is one forward pass of k + 1 tokens with every row's
// logits. Each round measures every k between decode steps at the same
// position, so a ratio compares neighbours in time; the figure is the median
// round's.
void BM_VerifyCost(benchmark::State& state)
{
    if (!g_engine || !g_system) {
        state.SkipWithError("no model");
        return;
    }
    const LlamaModel& model = g_engine->model();
    const int vocab = model.config().vocabSize;
    std::vector<float> logits(size_t(kMaxDraft + 1) * vocab);
    KVCache cache = KVCache::copyWithRoom(*g_system, kSystemPromptTokens + kUserTurnTokens + 2 * kMaxDraft + 2);
    const auto turn = tokens(kUserTurnTokens, 4);
    model.forward(turn.data(), int(turn.size()), cache, logits.data(), g_engine->pool());
    const int base = cache.length;
    const auto batch = tokens(kMaxDraft + 1, 5);
    const auto pass = [&](int k) {
        const auto t0 = Clock::now();
        model.forward(batch.data(), k + 1, cache, logits.data(), g_engine->pool(), k + 1);
        const double s = seconds(t0, Clock::now());
        cache.truncate(base);
        return s;
    };
    for (int k = 0; k <= kMaxDraft; ++k)
        pass(k); // warm
    std::vector<std::vector<double>> ratios(kMaxDraft + 1), times(kMaxDraft + 1);
    for (auto _ : state) {
        double total = 0;
        for (int k = 1; k <= kMaxDraft; ++k) {
            std::vector<double> one, many;
            for (int i = 0; i < 3; ++i) {
                one.push_back(pass(0));
                many.push_back(pass(k));
            }
            ratios[k].push_back(median(many) / median(one));
            times[k].push_back(median(many));
            times[0].push_back(median(one));
            total += std::accumulate(one.begin(), one.end(), 0.0) + std::accumulate(many.begin(), many.end(), 0.0);
        }
        state.SetIterationTime(total);
    }
    g_verifyRatio.assign(kMaxDraft + 1, 1.0);
    g_verifyMs.assign(kMaxDraft + 1, 0.0);
    g_verifyMs[0] = 1e3 * median(times[0]);
    for (int k = 1; k <= kMaxDraft; ++k) {
        g_verifyRatio[k] = median(ratios[k]);
        g_verifyMs[k] = 1e3 * median(times[k]);
        state.counters["k" + std::to_string(k)] = g_verifyRatio[k];
    }
}

// How prompt lookup fares on the table at one most guesses per pass, with the
// model taken to say each answer's tokens (its most likely ones): a guess
// stands when it is the answer's next token.
struct LookupOutcome {
    int tokens = 0;   // decode tokens: all but the first, which the prompt's pass gives
    int guessed = 0;  // of those, the ones a standing guess gave
    int passes = 0;
    double cost = 0;  // in decode steps, from the measured check costs
};

LookupOutcome simulateLookup(const Tokenizer& tokenizer, int maxDraft, int minMatch, const std::vector<double>& ratio)
{
    LookupOutcome o;
    for (const Exchange& exchange : kExchanges) {
        const RequestTokens r = requestTokens(tokenizer, exchange);
        std::vector<int> seen = r.system;
        seen.insert(seen.end(), r.user.begin(), r.user.end());
        seen.push_back(r.answer[0]);
        const int n = int(r.answer.size());
        o.tokens += n - 1;
        for (int i = 1; i < n;) {
            const auto drafts = lookupDraft(seen, maxDraft, minMatch);
            int stood = 0;
            while (stood < int(drafts.size()) && i + stood < n && drafts[size_t(stood)] == r.answer[size_t(i + stood)])
                ++stood;
            const int gained = std::min(stood + 1, n - i);
            seen.insert(seen.end(), r.answer.begin() + i, r.answer.begin() + i + gained);
            o.guessed += std::min(stood, n - i);
            i += gained;
            ++o.passes;
            o.cost += drafts.empty() ? 1.0 : ratio[drafts.size()];
        }
    }
    return o;
}

// Guessing only after a longer match guesses less and wastes fewer checks.
constexpr int kMinMatches[] = {1, 2, 3};

struct LookupFigures {
    bool measured = false;
    int answers = 0;
    std::vector<std::vector<LookupOutcome>> byDraft; // [most guesses per pass][kMinMatches index]
};
LookupFigures g_lookup;

void BM_PromptLookupOnRealisticAnswers(benchmark::State& state)
{
    const Tokenizer* tokenizer = realTokenizer();
    if (!tokenizer) {
        state.SkipWithError(kNoTokenizer);
        return;
    }
    std::vector<double> ratio = g_verifyRatio;
    ratio.resize(kMaxDraft + 1, 1.0);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        g_lookup.byDraft.assign(kMaxDraft + 1, std::vector<LookupOutcome>(std::size(kMinMatches)));
        for (int k = 1; k <= kMaxDraft; ++k)
            for (size_t m = 0; m < std::size(kMinMatches); ++m)
                g_lookup.byDraft[size_t(k)][m] = simulateLookup(*tokenizer, k, kMinMatches[m], ratio);
        state.SetIterationTime(seconds(t0, Clock::now()));
    }
    g_lookup.measured = true;
    g_lookup.answers = int(std::size(kExchanges));
    const LookupOutcome& all = g_lookup.byDraft[kMaxDraft][0];
    state.counters["guessed_share"] = double(all.guessed) / all.tokens;
}

// One whole extraction answer on the 3B shape: the user turn after the cached
// instructions, then the answer's tokens forced (each pass computes the
// logits; the next token is the answer's), one token a pass or with the
// lookup's guesses checked in batches. Runs alternate between the two.
struct WholeAnswer {
    bool measured = false;
    int answerTokens = 0;
    int systemTokens = 0;
    int userTokens = 0;
    double systemPrefillMs = 0;
    double prefillMs[2] = {0, 0};
    double decodeMs[2] = {0, 0};
    double totalMs[2] = {0, 0};
    double totalRatio = 0; // with drafting over without, median of neighbouring pairs
    int passes[2] = {0, 0};
    int draftTokens = 0;
};
WholeAnswer g_whole;

struct AnswerRun {
    double prefill = 0;
    double decode = 0;
    int passes = 0;
};

AnswerRun forcedAnswer(const RequestTokens& r, const KVCache& system, int maxDraft)
{
    const LlamaModel& model = g_engine->model();
    const int vocab = model.config().vocabSize;
    std::vector<float> logits(size_t(maxDraft + 1) * vocab);
    const int n = int(r.answer.size());
    AnswerRun run;
    const auto t0 = Clock::now();
    KVCache cache = KVCache::copyWithRoom(system, system.length + int(r.user.size()) + n + maxDraft + 1);
    model.forward(r.user.data(), int(r.user.size()), cache, logits.data(), g_engine->pool());
    benchmark::DoNotOptimize(std::max_element(logits.begin(), logits.begin() + vocab));
    const auto t1 = Clock::now();
    std::vector<int> seen = r.system;
    seen.insert(seen.end(), r.user.begin(), r.user.end());
    seen.push_back(r.answer[0]);
    std::vector<int> batch;
    for (int i = 1; i < n;) {
        const auto drafts = maxDraft > 0 ? lookupDraft(seen, maxDraft) : std::vector<int>{};
        batch.assign(1, r.answer[size_t(i - 1)]);
        batch.insert(batch.end(), drafts.begin(), drafts.end());
        const int base = cache.length;
        const int rows = int(batch.size());
        model.forward(batch.data(), rows, cache, logits.data(), g_engine->pool(), rows);
        // Every row is looked at, as the acceptance rule does.
        for (int row = 0; row < rows; ++row)
            benchmark::DoNotOptimize(std::max_element(logits.begin() + size_t(row) * vocab, logits.begin() + size_t(row + 1) * vocab));
        int stood = 0;
        while (stood < int(drafts.size()) && i + stood < n && drafts[size_t(stood)] == r.answer[size_t(i + stood)])
            ++stood;
        const int gained = std::min(stood + 1, n - i);
        cache.truncate(base + 1 + std::min(stood, gained - 1));
        seen.insert(seen.end(), r.answer.begin() + i, r.answer.begin() + i + gained);
        i += gained;
        ++run.passes;
    }
    const auto t2 = Clock::now();
    run.prefill = seconds(t0, t1);
    run.decode = seconds(t1, t2);
    return run;
}

void BM_WholeAnswer(benchmark::State& state)
{
    const Tokenizer* tokenizer = realTokenizer();
    if (!tokenizer) {
        state.SkipWithError(kNoTokenizer);
        return;
    }
    if (!g_engine) {
        state.SkipWithError("no model");
        return;
    }
    const LlamaModel& model = g_engine->model();
    const RequestTokens r = requestTokens(*tokenizer, kExchanges[0]);
    // The instructions' cache, as the engine computes it once per model load.
    KVCache system = model.newCache();
    const auto s0 = Clock::now();
    model.forward(r.system.data(), int(r.system.size()), system, nullptr, g_engine->pool());
    g_whole.systemPrefillMs = 1e3 * seconds(s0, Clock::now());
    // Drafting as the table found best, when it ran.
    int draft = kMaxDraft;
    if (g_lookup.measured) {
        double best = 0;
        for (int k = 1; k <= kMaxDraft; ++k) {
            const LookupOutcome& o = g_lookup.byDraft[size_t(k)][0];
            if (o.tokens / o.cost > best) {
                best = o.tokens / o.cost;
                draft = k;
            }
        }
    }
    forcedAnswer(r, system, 0);
    forcedAnswer(r, system, draft);
    std::vector<double> prefill[2], decode[2], total[2], ratios;
    for (auto _ : state) {
        double spent = 0;
        double pair[2] = {0, 0};
        // Alternate which goes first, so neither always follows the other.
        for (int j = 0; j < 2; ++j) {
            const int which = (int(ratios.size()) + j) % 2;
            const AnswerRun run = forcedAnswer(r, system, which ? draft : 0);
            prefill[which].push_back(run.prefill);
            decode[which].push_back(run.decode);
            total[which].push_back(run.prefill + run.decode);
            pair[which] = run.prefill + run.decode;
            g_whole.passes[which] = run.passes;
            spent += run.prefill + run.decode;
        }
        ratios.push_back(pair[1] / pair[0]);
        state.SetIterationTime(spent);
    }
    g_whole.measured = true;
    g_whole.draftTokens = draft;
    g_whole.answerTokens = int(r.answer.size());
    g_whole.systemTokens = int(r.system.size());
    g_whole.userTokens = int(r.user.size());
    for (int which = 0; which < 2; ++which) {
        g_whole.prefillMs[which] = 1e3 * median(prefill[which]);
        g_whole.decodeMs[which] = 1e3 * median(decode[which]);
        g_whole.totalMs[which] = 1e3 * median(total[which]);
    }
    g_whole.totalRatio = median(ratios);
    state.counters["total_ms_plain"] = g_whole.totalMs[0];
    state.counters["total_ms_drafting"] = g_whole.totalMs[1];
}

// The same prefill and decode steps while half the processors this process
// may use are taken by other processes spinning (a user compiling, a video
// call): every phase waits for its slowest thread, so each pass runs on as
// many threads as the spinners leave processors free.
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
BENCHMARK(BM_VerifyCost)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PromptLookupOnRealisticAnswers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeAnswer)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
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
    if (!g_verifyRatio.empty()) {
        std::printf("\nchecking k guesses in one pass, against one decode step (%.1f ms; median of rounds):\n", g_verifyMs[0]);
        for (int k = 1; k < int(g_verifyRatio.size()); ++k)
            std::printf("  k=%d  %.1f ms  %.2fx\n", k, g_verifyMs[k], g_verifyRatio[k]);
    }
    if (g_lookup.measured) {
        std::printf("\nprompt lookup on %d realistic extraction answers (real Llama 3 tokens, greedy):\n", g_lookup.answers);
        std::printf("  guessed share, passes per token and speed-up from the check costs above, by the shortest match guessed from\n");
        std::printf("  most guesses");
        for (const int m : kMinMatches)
            std::printf("   match >= %d: share passes speed-up", m);
        std::printf("\n");
        for (int k = 1; k < int(g_lookup.byDraft.size()); ++k) {
            std::printf("  %-12d", k);
            for (const LookupOutcome& o : g_lookup.byDraft[size_t(k)])
                std::printf("               %5.1f%%  %.2f   %.2fx", 100.0 * o.guessed / o.tokens, double(o.passes) / o.tokens, o.tokens / o.cost);
            std::printf("\n");
        }
        const LookupOutcome& o = g_lookup.byDraft.back()[0];
        std::printf("  with checks for free, at most %.2fx\n", double(o.tokens) / o.passes);
    }
    if (g_whole.measured) {
        std::printf("\nwhole answer, \"%s\": %d instruction tokens (cached once: %.0f ms), %d user tokens, %d answer tokens\n",
                    kExchanges[0].command, g_whole.systemTokens, g_whole.systemPrefillMs, g_whole.userTokens, g_whole.answerTokens);
        for (int which = 0; which < 2; ++which)
            std::printf("  %-22s prefill %6.0f ms  decode %6.0f ms  total %6.0f ms  (%d passes)\n",
                        which ? ("drafting, k<=" + std::to_string(g_whole.draftTokens)).c_str() : "one token a pass", g_whole.prefillMs[which],
                        g_whole.decodeMs[which], g_whole.totalMs[which], g_whole.passes[which]);
        std::printf("  drafting / plain, total: %.2f (median of alternating pairs)\n", g_whole.totalRatio);
    }
    if (g_busy.spinners > 0) {
        const auto share = [](double busy, double quiet) { return quiet > 0 ? 100.0 * busy / quiet : 0.0; };
        std::printf("busy, %d processors spun  prefill %.1f tok/s (%.0f%% of quiet), decode median step %.2f tok/s (%.0f%% of quiet)"
                    " (target >= 50%%)\n",
                    g_busy.spinners, g_busy.prefillTokensPerSecond, share(g_busy.prefillTokensPerSecond, g_figures.prefillTokensPerSecond),
                    g_busy.decodeMedianTokensPerSecond, share(g_busy.decodeMedianTokensPerSecond, g_figures.decodeMedianTokensPerSecond));
    }
    return 0;
}
