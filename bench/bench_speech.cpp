// On-device transcription speed of the system speech backend: a spoken
// five-second command (made by espeak-ng and padded with silence by sox, as a
// microphone would record it: 44.1 kHz stereo) read, mixed down, resampled and
// decoded. "rtf" is seconds of work per second of audio; below 0.3 is the goal.
#include "platform/speech/PocketSphinxEngine.h"

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

constexpr double kSeconds = 5.0;

int run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString makeCommand(const QTemporaryDir& dir)
{
    const QString spoken = dir.filePath(QStringLiteral("spoken.wav"));
    const QString command = dir.filePath(QStringLiteral("command.wav"));
    if (run(QStringLiteral("espeak-ng"),
                          {QStringLiteral("-s"), QStringLiteral("150"), QStringLiteral("-w"), spoken,
                           QStringLiteral("lunch with Sam on Friday at noon and remind me to call mom at five")})
        != 0)
        return {};
    // Exactly five seconds: cut or padded with trailing silence.
    if (run(QStringLiteral("sox"), {spoken, QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                                  QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), command,
                                                  QStringLiteral("pad"), QStringLiteral("0"), QString::number(kSeconds),
                                                  QStringLiteral("trim"), QStringLiteral("0"), QString::number(kSeconds)})
        != 0)
        return {};
    return command;
}

void BM_TranscribeFiveSecondCommand(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString wav = makeCommand(dir);
    if (wav.isEmpty()) {
        state.SkipWithError("espeak-ng or sox failed");
        return;
    }
    const auto engine = kestrin::PocketSphinxEngine::forLocale(QLocale::c());
    if (!engine || !engine->isAvailable()) {
        state.SkipWithError("the PocketSphinx US English model is not installed");
        return;
    }
    std::atomic<bool> cancelled{false};
    // The first use loads the model; the pipeline keeps the decoder afterwards.
    engine->recognizeFile(wav, cancelled);

    for (auto _ : state) {
        const kestrin::Recognition result = engine->recognizeFile(wav, cancelled);
        benchmark::DoNotOptimize(result);
    }
    state.counters["rtf"] = benchmark::Counter(kSeconds * double(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TranscribeFiveSecondCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ModelLoadAndFirstTranscription(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString wav = makeCommand(dir);
    if (wav.isEmpty()) {
        state.SkipWithError("espeak-ng or sox failed");
        return;
    }
    std::atomic<bool> cancelled{false};
    for (auto _ : state) {
        // A fresh engine: what the first command after start-up pays.
        kestrin::PocketSphinxEngine engine(kestrin::PocketSphinxEngine::ModelFiles::usEnglish());
        benchmark::DoNotOptimize(engine.recognizeFile(wav, cancelled));
    }
}
BENCHMARK(BM_ModelLoadAndFirstTranscription)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
