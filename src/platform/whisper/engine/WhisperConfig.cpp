/*
 * Turns a JSON file into the set of model sizes, checking each number against its range as it is
 * read and then the relations between them. A rejection made here is an EngineError whose text
 * starts with the path.
 */
#include "platform/whisper/engine/WhisperConfig.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Json.h"

namespace kestrin::engine {
namespace {

// An absent key and an explicit null both take the fallback, and throw without one. The fallback
// is returned without the range check, so a caller's default must already be acceptable.
int sizeField(const Json& json, const std::string& path, const char* key, int low, int high, std::optional<int> fallback = {})
{
    const Json* value = json.find(key);
    if (!value || value->isNull()) {
        if (fallback)
            return *fallback;
        throw EngineError(path + ": the field \"" + key + "\" is missing");
    }
    if (!value->isNumber())
        throw EngineError(path + ": the field \"" + key + "\" is not a number");
    const int64_t v = value->integer();
    // The bounds are tested on the 64-bit value, so the narrowing below cannot change it.
    if (v < low || v > high)
        throw EngineError(path + ": the field \"" + key + "\" has the unsupported value " + std::to_string(v));
    return int(v);
}

} // namespace

WhisperConfig WhisperConfig::fromFile(const std::string& path)
{
    const Json json = Json::parseFile(path);
    if (!json.isObject())
        throw EngineError(path + ": not a JSON object");
    WhisperConfig c;
    c.dModel = sizeField(json, path, "d_model", 1, 16384);
    c.encoderLayers = sizeField(json, path, "encoder_layers", 1, 256);
    c.decoderLayers = sizeField(json, path, "decoder_layers", 1, 256);
    c.encoderHeads = sizeField(json, path, "encoder_attention_heads", 1, 1024);
    c.decoderHeads = sizeField(json, path, "decoder_attention_heads", 1, 1024);
    // d_model must be read before this, as it sets the default: 512 gives 2048, and the largest,
    // 16384, gives 65536, within the limit of 131072.
    c.encoderFfn = sizeField(json, path, "encoder_ffn_dim", 1, 1 << 17, 4 * c.dModel);
    c.decoderFfn = sizeField(json, path, "decoder_ffn_dim", 1, 1 << 17, 4 * c.dModel);
    c.numMelBins = sizeField(json, path, "num_mel_bins", 1, 512, 80);
    c.vocabSize = sizeField(json, path, "vocab_size", 2, 1 << 22);
    // Both bounds are 1500, so a file may omit the field but not change it.
    c.maxSourcePositions = sizeField(json, path, "max_source_positions", 1500, 1500, 1500);
    c.maxTargetPositions = sizeField(json, path, "max_target_positions", 8, 1 << 16, 448);
    if (c.dModel % c.encoderHeads != 0 || c.dModel % c.decoderHeads != 0)
        throw EngineError(path + ": d_model is not a multiple of the number of attention heads");
    if (c.numMelBins != 80 && c.numMelBins != 128)
        throw EngineError(path + ": num_mel_bins must be 80 or 128, not " + std::to_string(c.numMelBins));
    return c;
}

} // namespace kestrin::engine
