#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::engine {

// The sizes of a Whisper checkpoint, from its config.json.
struct WhisperConfig {
    int dModel = 0;
    int encoderLayers = 0;
    int decoderLayers = 0;
    int encoderHeads = 0;
    int decoderHeads = 0;
    int encoderFfn = 0;
    int decoderFfn = 0;
    int numMelBins = 80;
    int vocabSize = 0;
    int maxSourcePositions = 1500; // encoder positions: 30 s at 20 ms each
    int maxTargetPositions = 448;  // decoder context in tokens

    // Throws EngineError naming the file and the field when a size is missing
    // or out of range.
    static WhisperConfig fromFile(const std::string& path);
};

// The special tokens and suppression lists, from generation_config.json with
// the tokenizer filling in what an older file leaves out.
struct WhisperTokens {
    int eot = -1;           // <|endoftext|>
    int sot = -1;           // <|startoftranscript|>, the decoder's first token
    int translate = -1;
    int transcribe = -1;
    int sotPrev = -1;
    int sotLm = -1;
    int noSpeech = -1;
    int noTimestamps = -1;
    int timestampBegin = -1; // <|0.00|>; timestamps run to the vocabulary's end
    std::map<std::string, int> languages; // "en" -> id of <|en|>
    std::vector<int> suppressTokens;
    std::vector<int> beginSuppressTokens;

    bool isMultilingual() const { return !languages.empty(); }
};

} // namespace kestrin::engine
