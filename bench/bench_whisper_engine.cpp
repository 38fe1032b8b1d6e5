// The CPU Whisper engine on random models of the real base and
// large-v3-turbo shapes (F32 checkpoints, held in half precision),
// transcribing a 5-second command: one encoder window plus at most 30 decoded
// tokens, the language detected as the application leaves it unset. Reported
// per shape: wall time, real-time factor, one decoder step's time, the
// encoder's time and GFLOP/s against this machine's
// single-precision peak measured in the same run (an FMA loop on every
// hardware thread; an sgemm is shown beside it), and peak resident memory
// against the weights (also net of what the process held before loading).
// Models are written once into $KESTRIN_BENCH_CACHE or
// $XDG_CACHE_HOME/kestrin-bench (base about 0.3 GB, turbo about 3.2 GB).
#include "platform/whisper/engine/AudioFrontEnd.h"
#include "platform/whisper/engine/WhisperModel.h"
#include "platform/whisper/engine/WhisperModelWriter.h"
#include "platform/whisper/engine/WhisperTranscriber.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace kestrin::engine;
using Clock = std::chrono::steady_clock;

namespace {

std::string cacheFolder(const std::string& shape)
{
    if (const char* dir = std::getenv("KESTRIN_BENCH_CACHE"))
        return std::string(dir) + "/whisper-" + shape;
    return benchCacheRoot() + "/whisper-" + shape + "-f32";
}

// The model folder, written by a child process so that its buffers never
// count towards this process's peak memory.
std::string ensureModel(const std::string& shape)
{
    const std::string folder = cacheFolder(shape);
    if (std::filesystem::exists(folder + "/model.safetensors"))
        return folder;
    const pid_t child = fork();
    if (child == 0) {
        try {
            const std::string partial = folder + ".partial";
            std::filesystem::remove_all(partial);
            writeRandomWhisperModel(partial, whisperShape(shape));
            std::filesystem::remove_all(folder);
            std::filesystem::rename(partial, folder);
            _exit(0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot write the %s model: %s\n", shape.c_str(), e.what());
            _exit(1);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return folder;
}

void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Twelve independent chains of fused multiply-adds, each in its own
// register: enough to fill both FMA pipes whatever their latency.
#define KESTRIN_FMA_CHAINS(TYPE, SET1, FMA, ADD, STORE, LANES)                                                          \
    TYPE a0 = SET1(0.1f), a1 = SET1(0.2f), a2 = SET1(0.3f), a3 = SET1(0.4f), a4 = SET1(0.5f), a5 = SET1(0.6f);         \
    TYPE a6 = SET1(0.7f), a7 = SET1(0.8f), a8 = SET1(0.9f), a9 = SET1(1.0f), a10 = SET1(1.1f), a11 = SET1(1.2f);      \
    const TYPE x = SET1(0.999f), y = SET1(1e-4f);                                                                      \
    for (long it = 0; it < iterations; ++it) {                                                                         \
        a0 = FMA(a0, x, y), a1 = FMA(a1, x, y), a2 = FMA(a2, x, y), a3 = FMA(a3, x, y);                                \
        a4 = FMA(a4, x, y), a5 = FMA(a5, x, y), a6 = FMA(a6, x, y), a7 = FMA(a7, x, y);                                \
        a8 = FMA(a8, x, y), a9 = FMA(a9, x, y), a10 = FMA(a10, x, y), a11 = FMA(a11, x, y);                            \
    }                                                                                                                  \
    TYPE s = ADD(ADD(ADD(a0, a1), ADD(a2, a3)), ADD(ADD(a4, a5), ADD(a6, a7)));                                        \
    s = ADD(s, ADD(ADD(a8, a9), ADD(a10, a11)));                                                                       \
    float out[LANES];                                                                                                  \
    STORE(out, s);                                                                                                     \
    return out[0];

__attribute__((target("avx512f"))) double fmaLoop512(long iterations)
{
    KESTRIN_FMA_CHAINS(__m512, _mm512_set1_ps, _mm512_fmadd_ps, _mm512_add_ps, _mm512_storeu_ps, 16)
}

__attribute__((target("avx2,fma"))) double fmaLoop256(long iterations)
{
    KESTRIN_FMA_CHAINS(__m256, _mm256_set1_ps, _mm256_fmadd_ps, _mm256_add_ps, _mm256_storeu_ps, 8)
}

// Single-precision peak of all hardware threads: independent FMA chains.
double measuredPeakGflops()
{
    const bool wide = __builtin_cpu_supports("avx512f");
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    const long iterations = 10'000'000;
    const double flopsPerIteration = 12.0 * (wide ? 16 : 8) * 2;
    double best = 0;
    for (int run = 0; run < 3; ++run) { // the best of three: other work on the machine only lowers it
        std::atomic<double> sink{0};
        const auto t0 = Clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                const double r = wide ? fmaLoop512(iterations) : fmaLoop256(iterations);
                double expected = sink.load();
                while (!sink.compare_exchange_weak(expected, expected + r)) {
                }
            });
        for (auto& th : pool)
            th.join();
        const double elapsed = seconds(t0, Clock::now());
        benchmark::DoNotOptimize(sink.load());
        best = std::max(best, flopsPerIteration * double(iterations) * threads / elapsed / 1e9);
    }
    return best;
}

double sgemmGflops()
{
    const int n = 2048;
    std::vector<float> a(size_t(n) * n, 0.5f), b(size_t(n) * n, 0.25f), c(size_t(n) * n);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
        best = std::min(best, seconds(t0, Clock::now()));
    }
    return 2.0 * n * n * double(n) / best / 1e9;
}

double encoderFlops(const WhisperConfig& c)
{
    const double T = c.maxSourcePositions, d = c.dModel, frames = 2 * T;
    double f = 2 * frames * d * c.numMelBins * 3 + 2 * T * d * d * 3;
    f += c.encoderLayers * (2 * T * d * d * 4 + 2 * 2 * T * d * c.encoderFfn + 2 * 2 * T * T * d);
    return f;
}

// A spoken-command-like signal: voiced harmonics with a moving pitch and noise.
std::vector<float> command(double secondsLong)
{
    std::vector<float> x(size_t(secondsLong * whisperaudio::kSampleRate));
    uint32_t state = 12345;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / whisperaudio::kSampleRate;
        const double pitch = 120 + 30 * std::sin(2 * M_PI * 0.8 * t);
        double v = 0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2 * M_PI * pitch * h * t) / h;
        state = state * 1664525u + 1013904223u;
        x[i] = float(0.15 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) + 0.02 * (double(state >> 8) / double(1 << 24) - 0.5));
    }
    return x;
}

void transcribeCommand(benchmark::State& state, const std::string& shape)
{
    static const double peak = measuredPeakGflops();
    static const double sgemm = sgemmGflops();
    const std::string folder = ensureModel(shape);
    if (folder.empty()) {
        state.SkipWithError("the model could not be written");
        return;
    }
    resetPeakRss();
    // What the process held before the model: code and data of the linked
    // libraries, not the engine's.
    const double baselineBytes = double(statusKiB("VmRSS", 0)) * 1024.0;
    const auto loadStart = Clock::now();
    auto model = WhisperModel::load(folder);
    const double loadSeconds = seconds(loadStart, Clock::now());
    const std::vector<float> audio = command(5.0);

    WhisperDecodeOptions options; // language detected, as the application asks
    options.sampleLength = 30;
    options.compressionRatioThreshold = options.logProbThreshold = options.firstTokenLogProbThreshold = std::nullopt;
    options.noSpeechThreshold = std::nullopt; // random weights: keep to one decoding per window

    // The encoder alone, on the same window.
    std::vector<float> padded(audio.size() + whisperaudio::kWindowSamples, 0.0f);
    std::copy(audio.begin(), audio.end(), padded.begin());
    int frames = 0;
    const std::vector<float> mel = whisperaudio::MelSpectrogram(model->config().numMelBins).compute(padded.data(), padded.size(), frames);
    const std::vector<float> window = WhisperTranscriber::melWindow(mel, model->config().numMelBins, frames, 0, frames - 3000);
    model->encode(window.data()); // warm the weights into memory
    double encoderSeconds = 1e9;
    for (int r = 0; r < 2; ++r) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(model->encode(window.data()));
        encoderSeconds = std::min(encoderSeconds, seconds(t0, Clock::now()));
    }

    // One decoder step (the per-token cost the peers compare), the median of
    // 24 steps after the prompt, each feeding one token at the next position.
    double stepMs = 0;
    {
        const std::vector<float> encoded = model->encode(window.data());
        WhisperDecoderState decoder(*model, encoded.data());
        const WhisperTokens& t = model->tokens();
        decoder.feed({t.sot, t.transcribe, t.noTimestamps});
        std::vector<double> steps;
        for (int i = 0; i < 24; ++i) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(decoder.feed({300 + i}));
            steps.push_back(seconds(t0, Clock::now()) * 1e3);
        }
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        stepMs = steps[steps.size() / 2];
    }

    double total = 0;
    int tokens = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        WhisperTranscriber transcriber(model);
        const WhisperTranscript t = transcriber.transcribe(audio, options);
        const double s = seconds(t0, Clock::now());
        state.SetIterationTime(s);
        total += s;
        tokens = 0;
        for (const auto& seg : t.segments)
            tokens += int(seg.tokens.size());
    }
    const double perRun = total / double(state.iterations());
    const double rssBytes = double(statusKiB("VmHWM", 0)) * 1024.0;
    const double gflops = encoderFlops(model->config()) / encoderSeconds / 1e9;
    state.counters["seconds"] = perRun;
    state.counters["rtf"] = perRun / 5.0;
    state.counters["tokens"] = tokens;
    state.counters["load_s"] = loadSeconds;
    state.counters["encoder_s"] = encoderSeconds;
    state.counters["decoder_step_ms"] = stepMs;
    state.counters["encoder_GFLOPs"] = gflops;
    state.counters["peak_GFLOPs"] = peak;
    state.counters["sgemm_GFLOPs"] = sgemm;
    state.counters["encoder_of_peak"] = gflops / peak;
    state.counters["weights_MB"] = double(model->weightBytes()) / 1e6;
    state.counters["peak_rss_MB"] = rssBytes / 1e6;
    state.counters["rss_over_weights"] = rssBytes / double(model->weightBytes());
    state.counters["engine_rss_MB"] = (rssBytes - baselineBytes) / 1e6;
    state.counters["engine_rss_over_weights"] = (rssBytes - baselineBytes) / double(model->weightBytes());
}

} // namespace

BENCHMARK_CAPTURE(transcribeCommand, base, std::string("base"))->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcribeCommand, large_v3_turbo, std::string("large-v3-turbo"))->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
