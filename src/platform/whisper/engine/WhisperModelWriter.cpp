/*
 * Builds a synthetic Whisper checkpoint folder: a tokenizer, a config, an optional generation
 * config and a safetensors file of seeded random weights. Token ids are assigned first, and the
 * same ids then go into the JSON files, the size of the embedding matrix and the returned
 * description, so they all agree. The tensors are planned as a list before any data exists, then
 * filled and written one at a time in that order from a single generator, which makes the output
 * depend on the shape and seed alone. One mode shapes the last decoder norm and one embedding row
 * so that the decoder favours the no-speech token whatever the audio.
 */
#include "platform/whisper/engine/WhisperModelWriter.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Half.h"
#include "platform/compute/Json.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace kestrin::engine {
namespace {

// A language's index here is its offset from the first language id, so order matters: 99 languages
// stop before "yue" and 100 include it.
const char* const kLanguageCodes[] = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id", "hi", "fi", "vi",
    "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk",
    "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo",
    "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// GPT-2's byte-to-character mapping, as UTF-8.
std::string byteToken(int b)
{
    // Printable bytes that stand for themselves. The other 68 (controls, space, 127 to 160, and
    // 173) are moved to code points from 256 up.
    auto direct = [](int v) { return (v >= '!' && v <= '~') || (v >= 0xA1 && v <= 0xAC) || (v >= 0xAE && v <= 0xFF); };
    int cp = b;
    if (!direct(b)) {
        int extra = 0;
        // Counts the remapped bytes below b, so they take consecutive code points in byte order.
        // Space (32) has 32 before it and becomes 288, written as the bytes C4 A0.
        for (int v = 0; v < b; ++v)
            if (!direct(v))
                ++extra;
        cp = 256 + extra;
    }
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else {
        // Two bytes are enough: the highest code point is 323, for byte 173, well under the 0x800
        // limit of the two-byte form.
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// Small xorshift generator with its own fixed arithmetic, so a seed gives the same sequence on
// every standard library.
struct Random {
    uint64_t state;
    // Xorshift can't leave an all-zero state; the added 1 gives seed 0 a state of 1. The
    // multiplication spreads neighbouring seeds far apart.
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Uniform in [-1, 1).
    float uniform() { return float(int64_t(next() >> 11) - (int64_t(1) << 52)) / float(int64_t(1) << 52); }
};

// Replaces the whole file, in binary mode so that newlines aren't translated.
void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out write errors that the destructor would swallow. A failed open is
    // caught too, since the stream is already in a failed state.
    if (!out.flush())
        throw EngineError("Cannot write " + path.string());
}

} // namespace

// Gives the dimensions of a named size and throws EngineError for other names. Fields not set here
// keep the defaults of WhisperRandomShape. Both sizes come to 64 values per attention head: 512 /
// 8 and 1280 / 20.
WhisperRandomShape whisperShape(const std::string& name)
{
    WhisperRandomShape s;
    s.ordinaryTokens = 50257;
    if (name == "base") {
        s.dModel = 512;
        s.encoderLayers = s.decoderLayers = 6;
        s.encoderHeads = s.decoderHeads = 8;
        s.melBins = 80;
        s.languages = 99;
    } else if (name == "large-v3-turbo") {
        s.dModel = 1280;
        s.encoderLayers = 32;
        s.decoderLayers = 4;
        s.encoderHeads = s.decoderHeads = 20;
        s.melBins = 128;
        s.languages = 100;
    } else {
        throw EngineError("No Whisper shape named " + name);
    }
    return s;
}

// Creates the folder if needed, writes the JSON files and then the weights, and returns the token
// ids, vocabulary size and parameter count. Failures surface as exceptions, which can leave the
// files written so far in place.
WhisperWrittenModel writeRandomWhisperModel(const std::string& folderText, const WhisperRandomShape& shape)
{
    const std::filesystem::path folder(folderText);
    std::filesystem::create_directories(folder);
    // Suppressed symbols and the byte vocabulary below both rely on ids 0 to 255 being the raw
    // bytes.
    if (shape.ordinaryTokens < 256)
        throw EngineError("A Whisper model needs at least the 256 byte tokens");
    const int d = shape.dModel;
    // An unset feed-forward width means four times the model width, such as 2048 for 512.
    const int ffn = shape.ffn > 0 ? shape.ffn : 4 * d;

    WhisperWrittenModel written;
    WhisperTokens& t = written.tokens;
    // Special ids follow the ordinary tokens without gaps, and their order is part of the layout.
    // With 50257 ordinary tokens and 99 languages: eot 50257, sot 50258, languages 50259 to 50357,
    // translate 50358, noTimestamps 50363, timestamps from 50364.
    int next = shape.ordinaryTokens;
    t.eot = next++;
    t.sot = next++;
    std::vector<std::string> codes;
    for (int i = 0; i < shape.languages; ++i) {
        std::string code = "x";
        // Past the end of the table a made-up code such as "x100" keeps the names unique.
        if (i < int(std::size(kLanguageCodes)))
            code = kLanguageCodes[i];
        else
            code += std::to_string(i);
        codes.push_back(code);
        t.languages[codes.back()] = next++;
    }
    t.translate = next++;
    t.transcribe = next++;
    t.sotLm = next++;
    t.sotPrev = next++;
    t.noSpeech = next++;
    t.noTimestamps = next++;
    t.timestampBegin = next;
    // Timestamps run from 0.00 to 30.00 in steps of 0.02 with both ends included, hence 1501. In
    // the example above the vocabulary is 50364 + 1501 = 51865.
    const int vocab = next + 1501;
    written.vocabSize = vocab;
    // Each symbol is a single byte, and byte tokens have the byte value as id, so the character
    // code serves as token id: the double quote is 34.
    for (const char* symbol : {"\"", "#", "(", ")", "*", "+", "/", ":", ";", "<", "=", ">", "@", "[", "\\", "]", "^", "_", "`", "{", "|", "}", "~"})
        t.suppressTokens.push_back(int(uint8_t(symbol[0])));
    t.beginSuppressTokens = {' ', t.eot};

    // tokenizer.json: byte tokens, then plain ASCII words; no merges are needed
    // to decode.
    {
        std::string json = "{\"version\":\"1.0\",\"added_tokens\":[";
        // Filled in ascending id order. The list is used twice, for added_tokens and for the
        // model's vocabulary, so the two can't disagree.
        std::vector<std::pair<int, std::string>> added;
        added.emplace_back(t.eot, "<|endoftext|>");
        added.emplace_back(t.sot, "<|startoftranscript|>");
        for (const std::string& code : codes)
            added.emplace_back(t.languages[code], "<|" + code + "|>");
        added.emplace_back(t.translate, "<|translate|>");
        added.emplace_back(t.transcribe, "<|transcribe|>");
        added.emplace_back(t.sotLm, "<|startoflm|>");
        added.emplace_back(t.sotPrev, "<|startofprev|>");
        added.emplace_back(t.noSpeech, "<|nospeech|>");
        added.emplace_back(t.noTimestamps, "<|notimestamps|>");
        for (int i = 0; i <= 1500; ++i) {
            char buf[32];
            // Integer arithmetic avoids rounding in the text: i = 75 gives 1 and 50, so
            // "<|1.50|>", and i = 1500 gives "<|30.00|>".
            std::snprintf(buf, sizeof buf, "<|%d.%02d|>", i / 50, (i % 50) * 2);
            added.emplace_back(t.timestampBegin + i, buf);
        }
        for (size_t i = 0; i < added.size(); ++i)
            json += std::string(i ? "," : "") + "{\"id\":" + std::to_string(added[i].first) + ",\"content\":" +
                    Json::quote(added[i].second) + ",\"single_word\":false,\"lstrip\":false,\"rstrip\":false,\"normalized\":false,\"special\":true}";
        json += "],\"normalizer\":null,\"pre_tokenizer\":{\"type\":\"ByteLevel\",\"add_prefix_space\":false,\"trim_offsets\":true},"
                "\"decoder\":{\"type\":\"ByteLevel\"},\"model\":{\"type\":\"BPE\",\"vocab\":{";
        for (int id = 0; id < shape.ordinaryTokens; ++id) {
            std::string token;
            if (id < 256) {
                token = byteToken(id);
            } else {
                // Words with a leading space, like most of a real vocabulary.
                token = byteToken(' ');
                int v = id - 256;
                // Base-26 digits, lowest first; do-while gives id 256 (v = 0) its letter "a". Id
                // 282 has v = 26 and becomes "ab", then the id is appended: " ab282". The number
                // makes every word distinct and shows in decoded text which id produced it.
                do {
                    token += char('a' + v % 26);
                    v /= 26;
                } while (v > 0);
                token += std::to_string(id);
            }
            if (id)
                json += ',';
            json += Json::quote(token);
            json += ':';
            json += std::to_string(id);
        }
        // The leading comma needs no test, as at least 256 ordinary entries come before.
        for (const auto& [id, content] : added)
            json += "," + Json::quote(content) + ":" + std::to_string(id);
        json += "},\"merges\":[]}}";
        writeText(folder / "tokenizer.json", json);
    }

    writeText(folder / "config.json",
              "{\"model_type\":\"whisper\",\"architectures\":[\"WhisperForConditionalGeneration\"],\"d_model\":" + std::to_string(d) +
                  ",\"encoder_layers\":" + std::to_string(shape.encoderLayers) + ",\"decoder_layers\":" + std::to_string(shape.decoderLayers) +
                  ",\"encoder_attention_heads\":" + std::to_string(shape.encoderHeads) +
                  ",\"decoder_attention_heads\":" + std::to_string(shape.decoderHeads) + ",\"encoder_ffn_dim\":" + std::to_string(ffn) +
                  ",\"decoder_ffn_dim\":" + std::to_string(ffn) + ",\"num_mel_bins\":" + std::to_string(shape.melBins) +
                  ",\"vocab_size\":" + std::to_string(vocab) + ",\"max_source_positions\":1500,\"max_target_positions\":" +
                  std::to_string(shape.maxTargetPositions) + ",\"activation_function\":\"gelu\",\"scale_embedding\":false,"
                  "\"torch_dtype\":\"" + std::string(shape.dtype == DType::F32 ? "float32" : "float16") + "\"}\n");

    // Optional, so that a checkpoint without generation_config.json can be produced as well. The
    // ids are those already in the tokenizer.
    if (shape.generationConfig) {
        auto list = [](const std::vector<int>& ids) {
            std::string s = "[";
            for (size_t i = 0; i < ids.size(); ++i)
            {
                if (i)
                    s += ',';
                s += std::to_string(ids[i]);
            }
            return s + "]";
        };
        std::string langs = "{";
        for (size_t i = 0; i < codes.size(); ++i)
            langs += std::string(i ? "," : "") + Json::quote("<|" + codes[i] + "|>") + ":" + std::to_string(t.languages[codes[i]]);
        langs += "}";
        writeText(folder / "generation_config.json",
                  "{\"decoder_start_token_id\":" + std::to_string(t.sot) + ",\"eos_token_id\":" + std::to_string(t.eot) +
                      ",\"pad_token_id\":" + std::to_string(t.eot) + ",\"no_timestamps_token_id\":" + std::to_string(t.noTimestamps) +
                      ",\"prev_sot_token_id\":" + std::to_string(t.sotPrev) + ",\"is_multilingual\":true,\"max_length\":" +
                      std::to_string(shape.maxTargetPositions) + ",\"lang_to_id\":" + langs + ",\"task_to_id\":{\"transcribe\":" +
                      std::to_string(t.transcribe) + ",\"translate\":" + std::to_string(t.translate) + "},\"suppress_tokens\":" +
                      list(t.suppressTokens) + ",\"begin_suppress_tokens\":" + list(t.beginSuppressTokens) + "}\n");
    }

    // The tensors, in a fixed order, each filled as it is written.
    enum class Fill { Linear, Bias, NormWeight, NormBias, Embedding, Sinusoids, Positions, Zero };
    // Name, dimensions and fill rule of one tensor. fanIn is read for Linear fills only; the rest
    // keep 1.
    struct TensorPlan {
        std::string name;
        std::vector<int64_t> shape;
        Fill fill;
        int fanIn = 1;
    };
    // The order decides which random numbers a tensor receives, so inserting or moving an entry
    // changes the values of those after it.
    std::vector<TensorPlan> tensors;
    // The weight is stored [out x in], so the number of inputs per output is `in`.
    auto addLinear = [&](const std::string& p, int out, int in, bool bias = true) {
        tensors.push_back({p + ".weight", {out, in}, Fill::Linear, in});
        if (bias)
            tensors.push_back({p + ".bias", {out}, Fill::Bias});
    };
    // Only the decoder's last norm passes decoderFinal. With forceNoSpeech its weight is zero,
    // which cancels the normalised input and leaves the bias as output.
    auto addNorm = [&](const std::string& p, bool decoderFinal = false) {
        tensors.push_back({p + ".weight", {d}, decoderFinal && shape.forceNoSpeech ? Fill::Zero : Fill::NormWeight});
        tensors.push_back({p + ".bias", {d}, Fill::NormBias});
    };
    auto addAttention = [&](const std::string& p) {
        addLinear(p + ".q_proj", d, d);
        // Attention keys have no bias, matching the bias-free keys of WhisperLinear.
        addLinear(p + ".k_proj", d, d, false);
        addLinear(p + ".v_proj", d, d);
        addLinear(p + ".out_proj", d, d);
    };
    // A convolution output sums over all input channels and the 3 kernel positions, so its fan-in
    // is the product: 240 for 80 mel bins.
    tensors.push_back({"model.encoder.conv1.weight", {d, shape.melBins, 3}, Fill::Linear, shape.melBins * 3});
    tensors.push_back({"model.encoder.conv1.bias", {d}, Fill::Bias});
    tensors.push_back({"model.encoder.conv2.weight", {d, d, 3}, Fill::Linear, d * 3});
    tensors.push_back({"model.encoder.conv2.bias", {d}, Fill::Bias});
    tensors.push_back({"model.encoder.embed_positions.weight", {1500, d}, Fill::Sinusoids});
    for (int l = 0; l < shape.encoderLayers; ++l) {
        const std::string p = "model.encoder.layers." + std::to_string(l) + ".";
        addAttention(p + "self_attn");
        addNorm(p + "self_attn_layer_norm");
        addLinear(p + "fc1", ffn, d);
        addLinear(p + "fc2", d, ffn);
        addNorm(p + "final_layer_norm");
    }
    addNorm("model.encoder.layer_norm");
    // No separate output projection is written, because the token embedding doubles as one.
    tensors.push_back({"model.decoder.embed_tokens.weight", {vocab, d}, Fill::Embedding});
    tensors.push_back({"model.decoder.embed_positions.weight", {shape.maxTargetPositions, d}, Fill::Positions});
    for (int l = 0; l < shape.decoderLayers; ++l) {
        const std::string p = "model.decoder.layers." + std::to_string(l) + ".";
        addAttention(p + "self_attn");
        addNorm(p + "self_attn_layer_norm");
        addAttention(p + "encoder_attn");
        addNorm(p + "encoder_attn_layer_norm");
        addLinear(p + "fc1", ffn, d);
        addLinear(p + "fc2", d, ffn);
        addNorm(p + "final_layer_norm");
    }
    addNorm("model.decoder.layer_norm", true);

    // The writer gets every name, type and shape up front; the data must then follow in this same
    // order.
    std::vector<SafeTensorsWriter::Entry> entries;
    for (const TensorPlan& s : tensors)
        entries.push_back({s.name, shape.dtype, s.shape});
    // Written under a temporary name, so an interrupted run doesn't leave a half-written
    // model.safetensors.
    SafeTensorsWriter writer((folder / "model.safetensors.partial").string(), entries);
    Random random(shape.seed);
    // With forceNoSpeech the decoder's final norm outputs a fixed vector,
    // and the no-speech token's embedding points along it.
    std::vector<float> direction(d);
    {
        // A separate generator keeps these draws out of the main sequence, so they don't shift the
        // other tensors' values.
        Random other(shape.seed + 7777);
        for (float& v : direction)
            v = other.uniform();
    }
    // Both buffers are reused across tensors. Resizing keeps old contents, so a fill has to
    // overwrite all n values.
    std::vector<float> values;
    std::vector<uint16_t> halves;
    for (const TensorPlan& s : tensors) {
        size_t n = 1;
        for (int64_t dim : s.shape)
            n *= size_t(dim);
        written.parameters += n;
        values.resize(n);
        switch (s.fill) {
        case Fill::Linear: {
            // A uniform value in [-a, a] has variance a * a / 3, here 1 / fanIn, and summing fanIn
            // such products brings it back to 1. For 512 inputs a is about 0.077.
            const float a = std::sqrt(3.0f / float(s.fanIn)); // unit variance out of unit variance in
            for (float& v : values)
                v = a * random.uniform();
            break;
        }
        case Fill::Bias:
            for (float& v : values)
                v = 0.1f * random.uniform();
            break;
        case Fill::NormWeight:
            for (float& v : values)
                v = 1.0f + 0.2f * random.uniform();
            break;
        case Fill::NormBias:
            for (float& v : values)
                v = 0.1f * random.uniform();
            // Replaces the random bias with the fixed vector, which has the d elements this tensor
            // needs.
            if (shape.forceNoSpeech && s.name == "model.decoder.layer_norm.bias")
                values = direction;
            break;
        case Fill::Embedding:
            for (float& v : values)
                v = 0.5f * random.uniform();
            if (shape.forceNoSpeech) {
                double norm2 = 0;
                for (float v : direction)
                    norm2 += double(v) * v;
                // Scaling by 20 / |direction|^2 makes the row's product with the decoder output,
                // which is direction itself, equal 20 up to rounding. The row is overwritten after
                // the full random fill, so later tensors still get the same numbers.
                for (int i = 0; i < d; ++i)
                    values[size_t(t.noSpeech) * d + i] = float(20.0 * direction[i] / norm2);
            }
            break;
        case Fill::Positions:
            for (float& v : values)
                v = 0.2f * random.uniform();
            break;
        case Fill::Sinusoids: {
            const int half = d / 2;
            // Wavelengths grow geometrically: column 0 has angle p and the last one p / 10000.
            // Sines fill the first half of a row and cosines the second. This needs an even d of
            // at least 4, because of the halving and the division by half - 1.
            const double step = std::log(10000.0) / (half - 1);
            for (int p = 0; p < 1500; ++p)
                for (int i = 0; i < half; ++i) {
                    const double angle = p * std::exp(-step * i);
                    values[size_t(p) * d + i] = float(std::sin(angle));
                    values[size_t(p) * d + half + i] = float(std::cos(angle));
                }
            break;
        }
        case Fill::Zero:
            std::fill(values.begin(), values.end(), 0.0f);
            break;
        }
        // Values are always generated as float and narrowed only here, so the same seed gives the
        // same model in each type, apart from rounding.
        if (shape.dtype == DType::F32) {
            writer.write(values.data(), n * sizeof(float));
        } else {
            halves.resize(n);
            for (size_t i = 0; i < n; ++i)
                halves[i] = shape.dtype == DType::F16 ? floatToF16(values[i]) : floatToBf16(values[i]);
            writer.write(halves.data(), n * sizeof(uint16_t));
        }
    }
    // The file must be completed before it takes its final name.
    writer.finish();
    std::filesystem::rename(folder / "model.safetensors.partial", folder / "model.safetensors");
    return written;
}

} // namespace kestrin::engine
