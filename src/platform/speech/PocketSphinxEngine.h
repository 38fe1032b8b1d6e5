#pragma once

#include "platform/speech/SpeechRecognitionEngine.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrin {

struct PcmAudio;

// PocketSphinx with a continuous-speech model. Decoders are expensive to make
// (the language model is tens of megabytes), so idle ones are kept for reuse;
// each recognition holds one decoder alone.
//
// Confidence of a word: PocketSphinx's posterior probability of that word in
// the recognition lattice (ps_seg_prob, a log value in the decoder's log base,
// turned into a probability with logmath_exp and kept within 0 to 1). Fillers
// (silence, breath and noise marks, sentence bounds) are not words and have no
// confidence.
class PocketSphinxEngine : public SpeechRecognitionEngine {
public:
    struct ModelFiles {
        QString acousticModel; // folder
        QString languageModel;
        QString dictionary;

        // Debian's pocketsphinx-en-us.
        static ModelFiles usEnglish();
    };

    explicit PocketSphinxEngine(ModelFiles files);
    ~PocketSphinxEngine() override;

    // The process's engine for a locale, or none when no model serves its
    // language. English (and the untranslated "C" locale) use the US English model.
    static std::shared_ptr<PocketSphinxEngine> forLocale(const QLocale& locale);

    bool isAvailable() const override;
    Recognition recognizeFile(const QString& path, const std::atomic<bool>& cancelled) override;
    // 16 kHz mono samples.
    Recognition recognize(const std::vector<std::int16_t>& samples, const std::atomic<bool>& cancelled);

    static constexpr int kSampleRate = 16000;

private:
    struct Decoder;
    std::unique_ptr<Decoder> takeDecoder();
    void returnDecoder(std::unique_ptr<Decoder> decoder);

    ModelFiles m_files;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Decoder>> m_idle;
};

// Mixes the channels down to one and converts the rate to 16 kHz.
std::vector<std::int16_t> toMono16k(const PcmAudio& audio);

} // namespace kestrin
