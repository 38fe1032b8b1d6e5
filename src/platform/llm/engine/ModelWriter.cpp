/*
 * Writes a complete Llama-style model folder with random weights, and separately packs given
 * floats into quantized groups. writeRandomModel settles the tokenizer first, because the
 * vocabulary size it arrives at goes into config.json and the embedding's shape. The weights
 * follow shard by shard: declareMatrix lists a shard's tensors, then writeMatrix and writeFloats
 * stream their bytes in that same order, since the writer is given bytes without names. Random
 * draws come from generators seeded by the shape, so their sequence also depends on the order of
 * the writes.
 */
#include "platform/llm/engine/ModelWriter.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Half.h"
#include "platform/compute/Json.h"
#include "platform/compute/Tokenizer.h"
#include "platform/compute/Unicode.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <random>

namespace kestrin::engine {

namespace {

// The merges are learnt from this text, so changing it changes the vocabulary and the token ids.
const char* kSampleText =
    "Lunch with Sam on Friday at noon. Remind me to call mom at 5:30pm tomorrow. "
    "Dentist appointment next Tuesday at 10am. Buy milk, eggs and bread. Don't forget the meeting "
    "with the team on Monday. Cancel my 3pm call. Extract intent from this voice command. "
    "Output only compact JSON, no extra whitespace. The quick brown fox jumps over the lazy dog. "
    "{\"type\":\"event\",\"title\":\"Lunch with Sam\",\"date_raw\":\"Friday\",\"time_raw\":\"noon\"}";

// The order fixes the ids: a name's index is added to the special base. The configuration files
// below count on index 0 for the start of text and on 1, 8 and 9 for the stop tokens.
std::vector<std::string> specialNames()
{
    std::vector<std::string> names = {"<|begin_of_text|>", "<|end_of_text|>", "<|reserved_special_token_0|>",
                                      "<|reserved_special_token_1|>", "<|finetune_right_pad_id|>", "<|reserved_special_token_2|>",
                                      "<|start_header_id|>", "<|end_header_id|>", "<|eom_id|>", "<|eot_id|>"};
    return names;
}

// Turns raw bytes into the printable characters tokenizer.json uses for them. Without it, bytes
// that are not valid UTF-8 on their own could not be written as JSON strings.
std::string byteLevel(const std::string& bytes)
{
    // GPT-2's byte-to-character mapping.
    static std::array<char32_t, 256> map = [] {
        std::array<char32_t, 256> m{};
        int extra = 0;
        for (int b = 0; b < 256; ++b) {
            // Printable bytes stand for themselves and the others take 256, 257 and so on in byte
            // order. Space is byte 32 and the 33rd of those, so it becomes 288, U+0120.
            const bool direct = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE);
            m[b] = direct ? char32_t(b) : char32_t(256 + extra++);
        }
        return m;
    }();
    std::string out;
    // char may be signed, so without the cast bytes from 0x80 up would index below the table.
    for (const char c : bytes)
        unicode::appendUtf8(out, map[uint8_t(c)]);
    return out;
}

// A file that failed to open is caught by the same check, since writing to it leaves the stream in
// a failed state.
void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw EngineError("cannot write " + path.string());
}

// The numbers are derived from the raw engine output, whose sequence the C++ standard fixes; the
// standard distributions may differ from one library to another.
struct Rng {
    std::mt19937_64 engine;
    explicit Rng(uint64_t seed) : engine(seed) {}
    // Keeps the top 53 bits and scales by 2^-53, which a double holds exactly, so the result lies
    // in [0, 1).
    double uniform() { return double(engine() >> 11) * (1.0 / 9007199254740992.0); }
    // Box-Muller transform, taking two draws per call. The floor on u1 keeps the logarithm finite
    // and limits the result to about 7.4 either way.
    double normal()
    {
        const double u1 = std::max(uniform(), 1e-12);
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
};

// Every type but F16 is taken as BF16, so F32 has to be dealt with before the call, as writeFloats
// does.
uint16_t toHalf(float v, DType type)
{
    return type == DType::F16 ? floatToF16(v) : floatToBf16(v);
}

// Appends the entries of one linear layer to the declaration list.
void declareMatrix(std::vector<SafeTensorsWriter::Entry>& entries, const std::string& prefix, int rows, int cols,
                   const RandomModelShape& shape)
{
    // Zero bits means plain floats: one tensor instead of three.
    if (shape.bits == 0) {
        entries.push_back({prefix + ".weight", shape.dtype, {rows, cols}});
        return;
    }
    // Codes are packed into 32-bit words along the row: 2048 columns at 4 bits take 256 words, and
    // with groups of 64 the row has 32 scales and 32 biases.
    entries.push_back({prefix + ".weight", DType::U32, {rows, int64_t(cols) * shape.bits / 32}});
    entries.push_back({prefix + ".scales", shape.dtype, {rows, cols / shape.groupSize}});
    entries.push_back({prefix + ".biases", shape.dtype, {rows, cols / shape.groupSize}});
}

void writeFloats(SafeTensorsWriter& writer, const std::vector<float>& values, DType type)
{
    if (type == DType::F32) {
        writer.write(values.data(), values.size() * 4);
        return;
    }
    std::vector<uint16_t> half(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        half[i] = toHalf(values[i], type);
    writer.write(half.data(), half.size() * 2);
}

// Random packed words with scales and biases that give values of standard
// deviation about `sigma` centred on zero.
void writeMatrix(SafeTensorsWriter& writer, int rows, int cols, double sigma, const RandomModelShape& shape, Rng& rng)
{
    // The branches mirror declareMatrix: the same tensors in the same order and with the same byte
    // counts.
    if (shape.bits == 0) {
        std::vector<float> values(size_t(rows) * cols);
        for (auto& v : values)
            v = float(rng.normal() * sigma);
        writeFloats(writer, values, shape.dtype);
        return;
    }
    // Equals the declared size only if each row fills whole words, so cols x bits must be a
    // multiple of 32.
    const size_t words = size_t(rows) * cols * shape.bits / 32;
    std::vector<uint32_t> packed(words);
    // Random bits make every code equally likely, which the scale below relies on.
    for (auto& w : packed)
        w = uint32_t(rng.engine());
    writer.write(packed.data(), packed.size() * 4);
    const size_t groups = size_t(rows) * (cols / shape.groupSize);
    const double levels = double((1 << shape.bits) - 1);
    std::vector<float> scales(groups), biases(groups);
    for (size_t g = 0; g < groups; ++g) {
        // Evenly spread codes over n levels deviate by about n / sqrt(12) steps, hence a step of
        // sigma x sqrt(12) / n. At 4 bits and sigma 1 that is 3.464 / 16 = 0.217, varied by up to
        // a fifth from group to group.
        const double s = sigma * std::sqrt(12.0) / (levels + 1) * (0.8 + 0.4 * rng.uniform());
        scales[g] = float(s);
        // Puts the middle code at zero: with a step of 0.217, codes 0 to 15 run from about -1.62
        // to 1.62. The random term then shifts each group a little.
        biases[g] = float(-s * levels / 2 + 0.1 * sigma * rng.normal());
    }
    writeFloats(writer, scales, shape.dtype);
    writeFloats(writer, biases, shape.dtype);
}

// Byte-pair merges learnt from the sample text, as (left, right) byte strings.
std::vector<std::pair<std::string, std::string>> learnMerges(int count)
{
    // Each distinct word is kept once with its count, so a merge is applied once however often the
    // word occurs.
    std::map<std::string, int> wordCounts;
    for (const auto w : Tokenizer::splitWords(kSampleText))
        ++wordCounts[std::string(w)];
    std::vector<std::pair<std::vector<std::string>, int>> words;
    for (const auto& [w, n] : wordCounts) {
        std::vector<std::string> symbols;
        for (const char c : w)
            symbols.emplace_back(1, c);
        words.emplace_back(std::move(symbols), n);
    }
    std::vector<std::pair<std::string, std::string>> merges;
    while (int(merges.size()) < count) {
        // Pairs are counted afresh each round, because the last merge changed the neighbours of
        // the symbols it joined.
        std::map<std::pair<std::string, std::string>, int> pairs;
        for (const auto& [symbols, n] : words)
            for (size_t i = 0; i + 1 < symbols.size(); ++i)
                pairs[{symbols[i], symbols[i + 1]}] += n;
        // Every word is down to a single symbol, so the caller may get fewer merges than it asked
        // for.
        if (pairs.empty())
            break;
        // max_element returns the first of equal counts and the map is sorted, so ties go to the
        // smallest pair and the result is repeatable.
        auto best = std::max_element(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto pair = best->first;
        merges.push_back(pair);
        for (auto& [symbols, n] : words)
            for (size_t i = 0; i + 1 < symbols.size();) {
                if (symbols[i] == pair.first && symbols[i + 1] == pair.second) {
                    symbols[i] += symbols[i + 1];
                    symbols.erase(symbols.begin() + long(i) + 1);
                } else {
                    ++i;
                }
            }
    }
    return merges;
}

} // namespace

// Creates the folder if needed and overwrites files of the same names. Returns the special base
// and vocabulary size actually used, which the shape may leave at zero to be worked out here.
WrittenModel writeRandomModel(const std::string& folderPath, const RandomModelShape& shape)
{
    namespace fs = std::filesystem;
    const fs::path folder(folderPath);
    fs::create_directories(folder);

    // Tokenizer: the 256 bytes under shuffled ids, the learnt merges, then the
    // Llama 3 special tokens. Beyond what the sample text teaches, merges of
    // random pairs give a vocabulary of realistic size.
    auto merges = learnMerges(shape.merges);
    if (int(merges.size()) < shape.merges) {
        // Holds every token string so far, so that a random merge cannot produce one the
        // vocabulary already has.
        std::set<std::string> known;
        std::vector<std::string> tokens;
        for (int b = 0; b < 256; ++b)
            tokens.emplace_back(1, char(b));
        for (const auto& [l, r] : merges)
            tokens.push_back(l + r);
        known.insert(tokens.begin(), tokens.end());
        // A generator of its own, so the number of rejected picks here does not shift the weights'
        // random sequence.
        Rng pick(shape.seed ^ 0x5eed);
        while (int(merges.size()) < shape.merges) {
            const std::string& l = tokens[pick.engine() % tokens.size()];
            const std::string& r = tokens[pick.engine() % tokens.size()];
            // The length is tested first, so a string that is too long is not recorded as known.
            if (l.size() + r.size() > 12 || !known.insert(l + r).second)
                continue;
            // l and r refer into tokens, so they are copied to merges before the push_back that
            // may move that storage.
            merges.emplace_back(l, r);
            tokens.push_back(l + r);
        }
    }
    std::vector<int> byteIds(256);
    // 167 is odd, so this is a permutation of 0 to 255: byte 0 gets 13, byte 1 gets 180, byte 2
    // gets 91. Code that takes a byte's value for its id will not work with this tokenizer.
    for (int b = 0; b < 256; ++b)
        byteIds[b] = (b * 167 + 13) % 256;
    std::vector<std::pair<std::string, int>> vocab;
    for (int b = 0; b < 256; ++b)
        vocab.emplace_back(byteLevel(std::string(1, char(b))), byteIds[b]);
    // Ids follow the order of the merges, starting right after the bytes.
    int nextId = 256;
    for (const auto& [l, r] : merges)
        vocab.emplace_back(byteLevel(l + r), nextId++);
    WrittenModel written;
    // Without a given base the special tokens follow the last merge: 1000 merges put them at 1256.
    // A higher base leaves ids between that stand for no token.
    written.specialBase = shape.specialBase > 0 ? shape.specialBase : nextId;
    if (written.specialBase < nextId)
        throw EngineError("special tokens would overlap the vocabulary");
    const auto specials = specialNames();
    // By default just large enough for the last special token; a larger size gives embedding rows
    // without a token.
    written.vocabSize = shape.vocabSize > 0 ? shape.vocabSize : written.specialBase + int(specials.size());
    if (written.vocabSize < written.specialBase + int(specials.size()))
        throw EngineError("the vocabulary is too small for the special tokens");

    std::string tok = "{\"version\":\"1.0\",\"truncation\":null,\"padding\":null,\"added_tokens\":[";
    for (size_t i = 0; i < specials.size(); ++i)
        tok += std::string(i ? "," : "") + "{\"id\":" + std::to_string(written.specialBase + int(i)) + ",\"content\":" + Json::quote(specials[i])
            + ",\"single_word\":false,\"lstrip\":false,\"rstrip\":false,\"normalized\":false,\"special\":true}";
    tok += "],\"normalizer\":null,\"pre_tokenizer\":{\"type\":\"Sequence\",\"pretokenizers\":[{\"type\":\"Split\",\"pattern\":{\"Regex\":"
        + Json::quote("(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+")
        + "},\"behavior\":\"Isolated\",\"invert\":false},{\"type\":\"ByteLevel\",\"add_prefix_space\":false,\"trim_offsets\":true,\"use_regex\":false}]},"
          "\"post_processor\":null,\"decoder\":{\"type\":\"ByteLevel\"},\"model\":{\"type\":\"BPE\",\"dropout\":null,\"unk_token\":null,"
          "\"ignore_merges\":true,\"byte_fallback\":false,\"vocab\":{";
    for (size_t i = 0; i < vocab.size(); ++i)
        tok += std::string(i ? "," : "") + Json::quote(vocab[i].first) + ":" + std::to_string(vocab[i].second);
    tok += "},\"merges\":[";
    // A plain space can separate the halves because byteLevel never yields one; a space inside a
    // token is written as U+0120.
    for (size_t i = 0; i < merges.size(); ++i)
        tok += std::string(i ? "," : "") + Json::quote(byteLevel(merges[i].first) + " " + byteLevel(merges[i].second));
    tok += "]}}";
    writeText(folder / "tokenizer.json", tok);

    const int sb = written.specialBase;
    // The offsets 1, 8 and 9 are positions in specialNames: end of text, end of message and end of
    // turn.
    writeText(folder / "generation_config.json",
              "{\"bos_token_id\":" + std::to_string(sb) + ",\"do_sample\":true,\"eos_token_id\":[" + std::to_string(sb + 1) + ","
                  + std::to_string(sb + 8) + "," + std::to_string(sb + 9) + "],\"temperature\":0.6,\"top_p\":0.9}");

    const char* dtypeText = shape.dtype == DType::F16 ? "float16" : shape.dtype == DType::F32 ? "float32" : "bfloat16";
    std::string config = "{\"architectures\":[\"LlamaForCausalLM\"],\"model_type\":\"llama\",\"attention_bias\":false,\"mlp_bias\":false,"
        "\"hidden_act\":\"silu\",\"hidden_size\":" + std::to_string(shape.hiddenSize)
        + ",\"intermediate_size\":" + std::to_string(shape.intermediateSize) + ",\"num_hidden_layers\":" + std::to_string(shape.layers)
        + ",\"num_attention_heads\":" + std::to_string(shape.heads) + ",\"num_key_value_heads\":" + std::to_string(shape.kvHeads)
        + ",\"head_dim\":" + std::to_string(shape.headDim) + ",\"vocab_size\":" + std::to_string(written.vocabSize)
        + ",\"max_position_embeddings\":131072,\"rms_norm_eps\":1e-05,\"rope_theta\":" + std::to_string(shape.ropeTheta)
        + ",\"tie_word_embeddings\":" + (shape.tiedEmbeddings ? "true" : "false") + ",\"torch_dtype\":\"" + dtypeText + "\""
        + ",\"bos_token_id\":" + std::to_string(sb) + ",\"eos_token_id\":[" + std::to_string(sb + 1) + "," + std::to_string(sb + 8) + ","
        + std::to_string(sb + 9) + "]";
    if (shape.llama3RopeScaling)
        config += ",\"rope_scaling\":{\"factor\":32.0,\"high_freq_factor\":4.0,\"low_freq_factor\":1.0,"
                  "\"original_max_position_embeddings\":" + std::to_string(shape.ropeOriginalContext) + ",\"rope_type\":\"llama3\"}";
    // Must state the bits and group size the matrices are packed with; for plain floats the block
    // is left out.
    if (shape.bits)
        config += ",\"quantization\":{\"group_size\":" + std::to_string(shape.groupSize) + ",\"bits\":" + std::to_string(shape.bits) + "}";
    config += "}";
    writeText(folder / "config.json", config);

    // Weights, in shards of whole layers.
    Rng rng(shape.seed);
    const int qDim = shape.heads * shape.headDim;
    const int kvDim = shape.kvHeads * shape.headDim;
    // At least one shard and no more than there are layers, so with several shards none is without
    // a layer.
    const int shards = std::max(1, std::min(shape.shards, shape.layers));
    std::string index = "{\"metadata\":{\"total_size\":0},\"weight_map\":{";
    bool firstIndex = true;
    for (int shard = 0; shard < shards; ++shard) {
        // Each shard ends where the next begins: 10 layers in 3 shards split into 0-2, 3-5 and
        // 6-9.
        const int l0 = shape.layers * shard / shards;
        const int l1 = shape.layers * (shard + 1) / shards;
        std::vector<SafeTensorsWriter::Entry> entries;
        const bool first = shard == 0;
        const bool last = shard == shards - 1;
        // From here to the model norm the declarations set the order for the writes further down;
        // a change to one needs the same change in the other. With a single shard both first and
        // last hold.
        if (first)
            declareMatrix(entries, "model.embed_tokens", written.vocabSize, shape.hiddenSize, shape);
        for (int l = l0; l < l1; ++l) {
            const std::string p = "model.layers." + std::to_string(l) + ".";
            entries.push_back({p + "input_layernorm.weight", shape.dtype, {shape.hiddenSize}});
            declareMatrix(entries, p + "mlp.down_proj", shape.hiddenSize, shape.intermediateSize, shape);
            declareMatrix(entries, p + "mlp.gate_proj", shape.intermediateSize, shape.hiddenSize, shape);
            declareMatrix(entries, p + "mlp.up_proj", shape.intermediateSize, shape.hiddenSize, shape);
            entries.push_back({p + "post_attention_layernorm.weight", shape.dtype, {shape.hiddenSize}});
            declareMatrix(entries, p + "self_attn.k_proj", kvDim, shape.hiddenSize, shape);
            declareMatrix(entries, p + "self_attn.o_proj", shape.hiddenSize, qDim, shape);
            declareMatrix(entries, p + "self_attn.q_proj", qDim, shape.hiddenSize, shape);
            declareMatrix(entries, p + "self_attn.v_proj", kvDim, shape.hiddenSize, shape);
        }
        if (last) {
            if (!shape.tiedEmbeddings)
                declareMatrix(entries, "lm_head", written.vocabSize, shape.hiddenSize, shape);
            entries.push_back({"model.norm.weight", shape.dtype, {shape.hiddenSize}});
        }
        const std::string fileName = shards == 1 ? "model.safetensors"
                                                 : "model-" + std::to_string(shard + 1) + "-of-" + std::to_string(shards) + ".safetensors";
        for (const auto& e : entries) {
            index += std::string(firstIndex ? "" : ",") + Json::quote(e.name) + ":" + Json::quote(fileName);
            firstIndex = false;
        }
        // The writer needs the complete list up front, as a safetensors file begins with a header
        // giving every tensor's place.
        SafeTensorsWriter writer((folder / fileName).string(), entries, shape.alignedData);
        // Norm weights scatter around 1, so they scale the activations only mildly.
        auto norm = [&] {
            std::vector<float> w(shape.hiddenSize);
            for (auto& v : w)
                v = float(1.0 + 0.1 * rng.normal());
            writeFloats(writer, w, shape.dtype);
        };
        if (first)
            writeMatrix(writer, written.vocabSize, shape.hiddenSize, 2.0 / std::sqrt(shape.hiddenSize), shape, rng);
        for (int l = l0; l < l1; ++l) {
            norm();
            // In the order declared: down, gate and up, then after the second norm k, o, q and v.
            // A deviation of 1 / sqrt(cols) keeps a product's output about as large as its input,
            // so values neither blow up nor fade through the layers.
            writeMatrix(writer, shape.hiddenSize, shape.intermediateSize, 1.0 / std::sqrt(shape.intermediateSize), shape, rng);
            writeMatrix(writer, shape.intermediateSize, shape.hiddenSize, 1.0 / std::sqrt(shape.hiddenSize), shape, rng);
            writeMatrix(writer, shape.intermediateSize, shape.hiddenSize, 1.0 / std::sqrt(shape.hiddenSize), shape, rng);
            norm();
            writeMatrix(writer, kvDim, shape.hiddenSize, 1.0 / std::sqrt(shape.hiddenSize), shape, rng);
            writeMatrix(writer, shape.hiddenSize, qDim, 1.0 / std::sqrt(qDim), shape, rng);
            writeMatrix(writer, qDim, shape.hiddenSize, 1.0 / std::sqrt(shape.hiddenSize), shape, rng);
            writeMatrix(writer, kvDim, shape.hiddenSize, 1.0 / std::sqrt(shape.hiddenSize), shape, rng);
        }
        if (last) {
            if (!shape.tiedEmbeddings)
                writeMatrix(writer, written.vocabSize, shape.hiddenSize, 1.0 / std::sqrt(shape.hiddenSize), shape, rng);
            norm();
        }
        writer.finish();
    }
    index += "}}";
    // A single file needs no index.
    if (shards > 1)
        writeText(folder / "model.safetensors.index.json", index);
    return written;
}

// Packs each run of groupSize values in a row as codes with a scale and a bias of their own, where
// a value is about code x scale + bias. The bias is the group's minimum and the scale its range
// over the highest code: at 4 bits a group from -1 to 2 has a step of 0.2, so 0.4 gets code 7.
QuantizedData quantize(const float* values, int rows, int cols, int bits, int groupSize, DType type)
{
    // The last condition makes every row end on a word boundary, so no word is shared by two rows.
    if ((bits != 4 && bits != 8) || cols % groupSize != 0 || cols * bits % 32 != 0)
        throw EngineError("unsupported quantization layout");
    QuantizedData out;
    const int perWord = 32 / bits;
    const int groups = cols / groupSize;
    const int levels = (1 << bits) - 1;
    // Starts at zero because the codes are merged in with OR.
    out.words.assign(size_t(rows) * cols / perWord, 0);
    out.scales.resize(size_t(rows) * groups);
    out.biases.resize(size_t(rows) * groups);
    for (int r = 0; r < rows; ++r)
        for (int g = 0; g < groups; ++g) {
            const float* v = values + size_t(r) * cols + size_t(g) * groupSize;
            const float lo = *std::min_element(v, v + groupSize);
            const float hi = *std::max_element(v, v + groupSize);
            const uint16_t sh = toHalf(std::max(hi - lo, 1e-8f) / float(levels), type);
            const uint16_t bh = toHalf(lo, type);
            out.scales[size_t(r) * groups + g] = sh;
            out.biases[size_t(r) * groups + g] = bh;
            // Codes are computed from the scale and bias as stored, after rounding to half
            // precision, so that they fit what a reader will multiply by.
            const float s = type == DType::F16 ? f16ToFloat(sh) : bf16ToFloat(sh);
            const float b = type == DType::F16 ? f16ToFloat(bh) : bf16ToFloat(bh);
            for (int j = 0; j < groupSize; ++j) {
                // Rounding of the scale and bias can push a value at the group's edge past the
                // last code, which would spill into its neighbour's bits.
                const int q = std::clamp(int(std::lround((v[j] - b) / s)), 0, levels);
                const size_t i = size_t(r) * cols + size_t(g) * groupSize + j;
                // The first value takes the lowest bits: at 4 bits, value 10 goes to word 1,
                // shifted by 8.
                out.words[i / perWord] |= uint32_t(q) << ((i % perWord) * bits);
            }
        }
    return out;
}

} // namespace kestrin::engine
