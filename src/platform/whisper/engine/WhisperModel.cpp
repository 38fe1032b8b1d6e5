/*
 * Loads a Whisper model folder, encodes a window of mel frames, and decodes tokens step by step.
 * Loading settles the token ids and the source of the weights, then fills the layer structures
 * with pointers either into the mapped file or into buffers the model owns, so the model must
 * outlive their use. The encoder's output goes to a decoder state, which computes the
 * cross-attention keys and values once and afterwards appends self-attention keys and values with
 * each feed. Matrix products and attention are split over one shared thread pool, with each piece
 * running on a single thread. Products add into their output, so whoever calls the kernels first
 * fills it with the bias, zeros or the residual.
 */
#include "platform/whisper/engine/WhisperModel.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Half.h"
#include "platform/compute/Json.h"
#include "platform/compute/ThreadPool.h"
#include "platform/compute/VectorKernels.h"
#include "platform/whisper/engine/WhisperBuffer.h"
#include "platform/whisper/engine/WhisperGemm.h"
#include "platform/whisper/engine/WhisperHalfCopy.h"

#include <cblas.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace kestrin::engine {
namespace {

// Gives text such as [80, 3] for error messages.
std::string shapeText(const std::vector<int64_t>& shape)
{
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// With the error code argument a path that cannot be examined counts as missing, and the caller
// sees an EngineError rather than a filesystem exception.
void requireFile(const std::filesystem::path& folder, const char* name)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / name, ec))
        throw EngineError("The Whisper model folder " + folder.string() + " has no " + name);
}

// A token id as a model file writes it: a whole number naming a row of the
// vocabulary. The ids index the logits and the embedding, so one outside the
// vocabulary would read or write outside them.
int tokenIdFrom(const Json& value, const std::string& where, const std::string& what, int vocabSize)
{
    const double v = value.isNumber() ? value.number() : -1.0;
    // Written as a negated range test so that NaN is refused as well. With a vocabulary of 51865,
    // 51864 passes while 51865, -1 and 12.5 throw.
    if (!value.isNumber() || !(v >= 0 && v < double(vocabSize)) || v != std::floor(v)) {
        std::string shown = value.isNumber() ? std::to_string(v) : "not a number";
        // Whole numbers are shown without the six decimals of to_string; the bound keeps the cast
        // to a 64-bit integer in range.
        if (value.isNumber() && v == std::floor(v) && std::fabs(v) < 1e15)
            shown = std::to_string(int64_t(v));
        throw EngineError(where + " names a " + what + " token (" + shown + ") outside the model's vocabulary of " +
                          std::to_string(vocabSize));
    }
    return int(v);
}

// Ids come from tokenizer.json first, and generation_config.json then overrides those it names.
// The checks after both steps therefore see the final values.
WhisperTokens readTokens(const std::filesystem::path& folder, const Tokenizer& tokenizer, int vocabSize)
{
    const std::string tokenizerPath = (folder / "tokenizer.json").string();
    // Ids from tokenizer.json: absent ones stay -1, present ones must lie in
    // the vocabulary.
    auto tokenOr = [&](std::initializer_list<const char*> names, const char* what) {
        // Names are tried in order and the first one found wins, which lets two spellings stand
        // for the same token.
        for (const char* name : names)
            if (auto id = tokenizer.tokenId(name)) {
                if (*id < 0 || *id >= vocabSize)
                    throw EngineError(tokenizerPath + " names a " + what + " token (" + std::to_string(*id) +
                                      ") outside the model's vocabulary of " + std::to_string(vocabSize));
                return *id;
            }
        return -1;
    };
    WhisperTokens t;
    t.eot = tokenOr({"<|endoftext|>"}, "end");
    t.sot = tokenOr({"<|startoftranscript|>"}, "start");
    t.translate = tokenOr({"<|translate|>"}, "task");
    t.transcribe = tokenOr({"<|transcribe|>"}, "task");
    t.sotPrev = tokenOr({"<|startofprev|>"}, "previous-text");
    t.sotLm = tokenOr({"<|startoflm|>"}, "start-of-LM");
    t.noSpeech = tokenOr({"<|nospeech|>", "<|nocaptions|>"}, "no-speech");
    t.noTimestamps = tokenOr({"<|notimestamps|>"}, "no-timestamps");

    const std::filesystem::path generationPath = folder / "generation_config.json";
    std::error_code ec;
    if (std::filesystem::exists(generationPath, ec)) {
        const std::string where = generationPath.string();
        const Json json = Json::parseFile(where);
        if (!json.isObject())
            throw EngineError(where + ": not a JSON object");
        // An absent or null key keeps the id found in the tokenizer; a key with any other value
        // must hold a valid id or the load fails.
        auto id = [&](const Json& object, const char* key, const char* what, int fallback) {
            const Json* v = object.find(key);
            return v && !v->isNull() ? tokenIdFrom(*v, where, what, vocabSize) : fallback;
        };
        t.eot = id(json, "eos_token_id", "end", t.eot);
        t.sot = id(json, "decoder_start_token_id", "start", t.sot);
        t.noTimestamps = id(json, "no_timestamps_token_id", "no-timestamps", t.noTimestamps);
        t.sotPrev = id(json, "prev_sot_token_id", "previous-text", t.sotPrev);
        if (const Json* tasks = json.find("task_to_id"); tasks && tasks->isObject()) {
            t.transcribe = id(*tasks, "transcribe", "task", t.transcribe);
            t.translate = id(*tasks, "translate", "task", t.translate);
        }
        if (const Json* langs = json.find("lang_to_id"); langs && langs->isObject())
            for (const auto& [token, value] : langs->members()) {
                std::string code = token;
                // Strips the marks, so <|en|> (6 characters) becomes en. The length test requires
                // at least one character between them; a key without the marks is used as it is.
                if (code.size() > 4 && code.rfind("<|", 0) == 0 && code.compare(code.size() - 2, 2, "|>") == 0)
                    code = code.substr(2, code.size() - 4);
                if (!value.isNumber())
                    throw EngineError(where + ": the language " + token + " has no token id");
                t.languages[code] = tokenIdFrom(value, where, "language", vocabSize);
            }
        for (const auto& [key, list] : {std::pair{"suppress_tokens", &t.suppressTokens}, std::pair{"begin_suppress_tokens", &t.beginSuppressTokens}})
            if (const Json* v = json.find(key); v && v->isArray())
                for (const Json& item : v->array()) {
                    if (!item.isNumber())
                        throw EngineError(where + ": " + key + " holds something other than token ids");
                    list->push_back(tokenIdFrom(item, where, "suppressed", vocabSize));
                }
    }
    // These three are required. The others may stay -1, which means the model has no such token.
    if (t.eot < 0 || t.sot < 0 || t.noTimestamps < 0)
        throw EngineError("The Whisper model in " + folder.string() +
                          " does not name its end, start and no-timestamps tokens");
    // Timestamp tokens follow directly after the no-timestamps token. With that token at 50363 the
    // first is 50364, and the next check makes sure that id exists in the vocabulary.
    t.timestampBegin = t.noTimestamps + 1;
    if (t.timestampBegin >= vocabSize)
        throw EngineError("The Whisper model in " + folder.string() + " leaves no room for timestamps after its no-timestamps token (" +
                          std::to_string(t.noTimestamps) + ") in its vocabulary of " + std::to_string(vocabSize));
    // Without a translate token its id is -1, the condition fails and the language table stays
    // empty.
    if (t.languages.empty() && t.translate > t.sot) {
        // An older folder without a generation config: the language tokens lie
        // between the start token and the task tokens (both checked above).
        for (int id = t.sot + 1; id < t.translate; ++id) {
            const std::string& token = tokenizer.tokenBytes(id);
            if (token.size() > 4 && token.rfind("<|", 0) == 0)
                t.languages[token.substr(2, token.size() - 4)] = id;
        }
    }
    return t;
}

} // namespace

namespace whisperops {

// Normalises each row to zero mean and unit variance, then applies the learned scale and shift.
// The sums run in double so that rounding does not build up over a long row. Mean and variance are
// complete before the first output is written, so x and y may be the same buffer.
void layerNorm(const float* x, int rows, int d, const WhisperNorm& norm, float* y)
{
    ThreadPool::shared().parallelFor(rows, 16, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            const float* in = x + r * d;
            float* out = y + r * d;
            double mean = 0;
            for (int i = 0; i < d; ++i)
                mean += in[i];
            mean /= d;
            double var = 0;
            for (int i = 0; i < d; ++i)
                var += (in[i] - mean) * (in[i] - mean);
            var /= d;
            // The small term keeps the division finite: a constant row has variance 0, gets a
            // factor of about 316 times a difference of 0, and comes out as the bias alone.
            const float inv = float(1.0 / std::sqrt(var + 1e-5));
            const float m = float(mean);
            for (int i = 0; i < d; ++i)
                out[i] = (in[i] - m) * inv * norm.weight[i] + norm.bias[i];
        }
    });
}

void gelu(float* x, size_t n)
{
    ThreadPool::shared().parallelFor(int64_t(n), 8192, [&](int64_t i0, int64_t i1) { kernels::gelu(x + i0, i1 - i0); });
}

void useSingleThreadedBlas()
{
    // Every product is split over the engine's own pool, each piece a
    // single-threaded BLAS call: two pools of spinning threads would fight
    // over the same cores.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Computes y = x * W^T + bias for n rows, or adds that to y when accumulate is set; each weight
// row produces one output column. There are three paths: up to 4 rows with a half-precision
// weight, one row with a single-precision weight, and tiles for everything else. In each path the
// thread that multiplies a region of y also prepares it first, and regions do not overlap, so no
// locking is needed.
void linear(const float* x, int n, const WhisperLinear& layer, float* y, bool accumulate)
{
    useSingleThreadedBlas();
    ThreadPool& pool = ThreadPool::shared();
    const int out = layer.out;
    const int in = layer.in;
    // Used by the one-row path only. At 0 the BLAS call overwrites y without reading it, so y
    // needs no clearing there; at 1 it adds to the bias or the residual already in y.
    const float beta = layer.bias || accumulate ? 1.0f : 0.0f;
    if (layer.half && n <= 4) {
        // A step's few rows: each weight row is read once for all of them.
        const int64_t grain = std::max<int64_t>(64, (out / (4 * pool.size()) + 15) / 16 * 16);
        pool.parallelFor(out, grain, [&](int64_t r0, int64_t r1) {
            for (int i = 0; i < n; ++i) {
                float* dst = y + size_t(i) * out;
                if (layer.bias && accumulate)
                    for (int64_t r = r0; r < r1; ++r)
                        dst[r] += layer.bias[r];
                else if (layer.bias)
                    std::memcpy(dst + r0, layer.bias + r0, sizeof(float) * size_t(r1 - r0));
                else if (!accumulate)
                    std::fill(dst + r0, dst + r1, 0.0f);
            }
            // The weight pointer and y both move to row r0, while the stride between the n outputs
            // stays the full width.
            whispergemm::gemvHalf(n, x, in, layer.half + size_t(r0) * in, size_t(in), int(r1 - r0), in, y + r0, out);
        });
        return;
    }
    if (n == 1) {
        // Rows of the weight in pieces: the product reads each weight once.
        const int64_t grain = std::max<int64_t>(64, (out / (4 * pool.size()) + 15) / 16 * 16);
        pool.parallelFor(out, grain, [&](int64_t r0, int64_t r1) {
            if (layer.bias && accumulate)
                for (int64_t r = r0; r < r1; ++r)
                    y[r] += layer.bias[r];
            else if (layer.bias)
                std::memcpy(y + r0, layer.bias + r0, sizeof(float) * size_t(r1 - r0));
            cblas_sgemv(CblasRowMajor, CblasNoTrans, int(r1 - r0), in, 1.0f, layer.weight + size_t(r0) * in, in, x, 1, beta,
                        y + r0, 1);
        });
        return;
    }
    // Tiles of rows of x by rows of W, enough of them to keep every thread busy.
    // Row tiles are whole multiples of the kernel's 12-row blocks.
    const int rowTile = n <= 192 ? n : 192;
    const int rowTiles = (n + rowTile - 1) / rowTile;
    int colTile = 256;
    // Column tiles are halved, down to 64, until there are two tiles per thread. For 1500 rows and
    // 1280 outputs there are 8 x 5 = 40 tiles, enough for 16 threads; with 32 threads the width
    // drops to 128 and gives 80.
    while (colTile > 64 && int64_t(rowTiles) * ((out + colTile - 1) / colTile) < 2 * pool.size())
        colTile /= 2;
    const int colTiles = (out + colTile - 1) / colTile;
    pool.parallelFor(int64_t(rowTiles) * colTiles, 1, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            // Tiles are numbered row by row: the quotient picks the row tile and the remainder the
            // column tile.
            const int r0 = int(i / colTiles) * rowTile;
            const int c0 = int(i % colTiles) * colTile;
            const int rows = std::min(rowTile, n - r0);
            const int cols = std::min(colTile, out - c0);
            for (int t = r0; t < r0 + rows; ++t) {
                float* dst = y + size_t(t) * out + c0;
                if (layer.bias && accumulate)
                    for (int j = 0; j < cols; ++j)
                        dst[j] += layer.bias[c0 + j];
                else if (layer.bias)
                    std::memcpy(dst, layer.bias + c0, sizeof(float) * size_t(cols));
                else if (!accumulate)
                    std::fill(dst, dst + cols, 0.0f);
            }
            // A weight is held in one of two forms; weight is read only where half is null.
            if (layer.half)
                whispergemm::gemmAccumulateHalf(rows, cols, in, x + size_t(r0) * in, in, layer.half + size_t(c0) * in, size_t(in),
                                                y + size_t(r0) * out + c0, out);
            else
                whispergemm::gemmAccumulate(rows, cols, in, 1.0f, x + size_t(r0) * in, in, layer.weight + size_t(c0) * in, in,
                                            true, y + size_t(r0) * out + c0, out);
        }
    });
}

} // namespace whisperops

using namespace whisperops;

// Files are checked and the configuration read before any weights, because the token checks need
// the vocabulary size and the expected tensor shapes come from the configuration. Any missing
// file, tensor or mismatched shape throws, and the partly built model is then freed with its last
// pointer.
std::shared_ptr<WhisperModel> WhisperModel::load(const std::string& folderText)
{
    const std::filesystem::path folder(folderText);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw EngineError("The Whisper model folder " + folderText + " does not exist");
    requireFile(folder, "config.json");
    requireFile(folder, "model.safetensors");
    requireFile(folder, "tokenizer.json");

    std::shared_ptr<WhisperModel> model(new WhisperModel());
    WhisperModel& m = *model;
    m.m_config = WhisperConfig::fromFile((folder / "config.json").string());
    m.m_tokenizer = Tokenizer::fromFile((folder / "tokenizer.json").string());
    m.m_tokens = readTokens(folder, m.m_tokenizer, m.m_config.vocabSize);
    const std::filesystem::path checkpoint = folder / "model.safetensors";
    // A valid copy is preferred and makes opening the original unnecessary. Null covers both a
    // missing copy and one that no longer matches.
    m.m_store = whisperhalf::openCopy(folder, checkpoint);
    if (!m.m_store) {
        // Only the header is read here: the weights' pages come in as they
        // are converted or used.
        std::shared_ptr<TensorStore> source = TensorStore::openFiles({checkpoint.string()}, false);
        if (whisperhalf::needsCopy(*source)) {
            try {
                whisperhalf::writeCopy(folder, checkpoint, *source);
                // Opened through the same checks as at any later load, so what was just written is
                // verified before it is used.
                m.m_store = whisperhalf::openCopy(folder, checkpoint);
            } catch (const EngineError&) {
                // A folder that cannot take the copy (read-only, full) is
                // converted in memory at every load instead.
            }
        }
        if (!m.m_store)
            m.m_store = whisperhalf::needsCopy(*source) ? source : TensorStore::openFiles({checkpoint.string()});
    }

    const WhisperConfig& c = m.m_config;
    const int d = c.dModel;
    // The kernel is treated as a plain matrix: [d, mels, 3] becomes d rows of mels * 3 columns,
    // 240 for 80 mel bands. encode must lay out its unfolded input in the same order, channel
    // first and then tap.
    m.m_conv1 = m.matrix("model.encoder.conv1.weight", {d, c.numMelBins, 3}, d, c.numMelBins * 3);
    m.m_conv1.bias = m.floats("model.encoder.conv1.bias", {d});
    m.m_conv2 = m.matrix("model.encoder.conv2.weight", {d, d, 3}, d, d * 3);
    m.m_conv2.bias = m.floats("model.encoder.conv2.bias", {d});
    if (m.m_store->contains("model.encoder.embed_positions.weight")) {
        m.m_encoderPositions = m.floats("model.encoder.embed_positions.weight", {c.maxSourcePositions, d});
    } else {
        // The fixed sinusoids the encoder was trained with.
        const int half = d / 2;
        // Chosen so that the rate falls geometrically from 1 at i = 0 to 1/10000 at i = half - 1.
        // The first half of each row holds the sines and the second half the cosines of the same
        // angles.
        const double step = std::log(10000.0) / (half - 1);
        m.m_sinusoids.resize(size_t(c.maxSourcePositions) * d);
        for (int p = 0; p < c.maxSourcePositions; ++p)
            for (int i = 0; i < half; ++i) {
                const double angle = p * std::exp(-step * i);
                m.m_sinusoids[size_t(p) * d + i] = float(std::sin(angle));
                m.m_sinusoids[size_t(p) * d + half + i] = float(std::cos(angle));
            }
        // Points into the vector, which must not be resized after this.
        m.m_encoderPositions = m.m_sinusoids.data();
    }
    for (int l = 0; l < c.encoderLayers; ++l) {
        const std::string p = "model.encoder.layers." + std::to_string(l) + ".";
        WhisperEncoderLayer layer;
        layer.attentionNorm = m.norm(p + "self_attn_layer_norm", d);
        layer.attention = m.attention(p + "self_attn", d);
        layer.ffnNorm = m.norm(p + "final_layer_norm", d);
        layer.fc1 = m.linear(p + "fc1", c.encoderFfn, d);
        layer.fc2 = m.linear(p + "fc2", d, c.encoderFfn);
        m.m_encoderLayers.push_back(layer);
    }
    m.m_encoderNorm = m.norm("model.encoder.layer_norm", d);

    m.m_tokenEmbedding = m.matrix("model.decoder.embed_tokens.weight", {c.vocabSize, d}, c.vocabSize, d);
    // Unlike the encoder's positions, these have no computed replacement, so a missing tensor
    // fails the load.
    m.m_decoderPositions = m.floats("model.decoder.embed_positions.weight", {c.maxTargetPositions, d});
    for (int l = 0; l < c.decoderLayers; ++l) {
        const std::string p = "model.decoder.layers." + std::to_string(l) + ".";
        WhisperDecoderLayer layer;
        layer.selfNorm = m.norm(p + "self_attn_layer_norm", d);
        layer.self = m.attention(p + "self_attn", d);
        layer.crossNorm = m.norm(p + "encoder_attn_layer_norm", d);
        layer.cross = m.attention(p + "encoder_attn", d);
        layer.ffnNorm = m.norm(p + "final_layer_norm", d);
        layer.fc1 = m.linear(p + "fc1", c.decoderFfn, d);
        layer.fc2 = m.linear(p + "fc2", d, c.decoderFfn);
        m.m_decoderLayers.push_back(layer);
    }
    m.m_decoderNorm = m.norm("model.decoder.layer_norm", d);
    // One pointer into the mapping is enough to keep the store, since floats and matrix set the
    // flag whenever they hand one out. Dropping the store in that case could leave layers pointing
    // at unmapped memory.
    if (!m.m_usesMap)
        m.m_store.reset(); // every tensor was widened: the file's pages need not stay resident
    return model;
}

// Returns the named tensor in single precision after checking its exact shape. Aligned F32 data is
// used in place from the mapping; everything else is converted into a buffer kept in m_owned.
// Either way the pointer belongs to the model and callers must not free it.
const float* WhisperModel::floats(const std::string& name, const std::vector<int64_t>& shape)
{
    const Tensor* t = m_store->find(name);
    if (!t)
        throw EngineError("The Whisper weights have no tensor " + name);
    if (t->shape != shape)
        throw EngineError("The Whisper tensor " + name + " has the shape " + shapeText(t->shape) + ", not " + shapeText(shape));
    const size_t n = size_t(t->elements());
    m_weightBytes += n * sizeof(float);
    // Only aligned data can be read through a float pointer, so misaligned F32 takes the copying
    // path below.
    if (t->dtype == DType::F32 && reinterpret_cast<uintptr_t>(t->data) % alignof(float) == 0) {
        m_usesMap = true;
        return static_cast<const float*>(t->data);
    }
    if (t->dtype == DType::U32)
        throw EngineError("The Whisper tensor " + name + " is not stored as floating point");
    std::unique_ptr<float[]> owned(new float[n]);
    float* out = owned.get();
    const void* data = t->data;
    const DType type = t->dtype;
    ThreadPool::shared().parallelFor(int64_t(n), 1 << 16, [&](int64_t i0, int64_t i1) {
        if (type == DType::F16) {
            const auto* h = static_cast<const uint16_t*>(data);
            for (int64_t i = i0; i < i1; ++i)
                out[i] = f16ToFloat(h[i]);
        } else if (type == DType::F32) {
            std::memcpy(out + i0, static_cast<const float*>(data) + i0, sizeof(float) * size_t(i1 - i0));
        } else {
            for (int64_t i = i0; i < i1; ++i)
                out[i] = loadFloat(data, type, size_t(i));
        }
    });
    // Moving the owner does not move the array, so out stays valid, also when the list itself
    // grows later.
    m_owned.push_back(std::move(owned));
    // The source pages are never read again: let them leave this process's
    // resident set now rather than when the whole file is unmapped, so a
    // 16-bit checkpoint never holds both forms at once.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // Start rounded up and end rounded down, so that only pages wholly inside this tensor are
    // dropped.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(t->data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(t->data) + t->bytes) / page * page;
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    return out;
}

// Gives a matrix in half precision where its values allow it. The shape is the one stored in the
// file, while out and in describe the same elements as a flat matrix, so out * in has to equal the
// element count. Bias is left to the caller.
WhisperLinear WhisperModel::matrix(const std::string& name, const std::vector<int64_t>& shape, int out, int in)
{
    const Tensor* t = m_store->find(name);
    if (!t)
        throw EngineError("The Whisper weights have no tensor " + name);
    if (t->shape != shape)
        throw EngineError("The Whisper tensor " + name + " has the shape " + shapeText(t->shape) + ", not " + shapeText(shape));
    if (t->dtype == DType::U32)
        throw EngineError("The Whisper tensor " + name + " is not stored as floating point");
    WhisperLinear l;
    l.out = out;
    l.in = in;
    const size_t n = size_t(t->elements());
    // The usual case with a half-precision file: no copy is made and the weight stays backed by
    // the mapping.
    if (t->dtype == DType::F16 && reinterpret_cast<uintptr_t>(t->data) % alignof(uint16_t) == 0) {
        m_usesMap = true;
        m_weightBytes += n * sizeof(uint16_t);
        l.half = static_cast<const uint16_t*>(t->data);
        return l;
    }
    // Converted here: a misaligned F16 tensor, or a wider checkpoint in a
    // folder that could not take the half-precision copy. Values beyond
    // half precision's range keep the matrix in single precision.
    std::unique_ptr<uint16_t[]> owned(new uint16_t[n]);
    uint16_t* out16 = owned.get();
    // Threads only ever set this to false, so it does not matter which of them finds a value out
    // of range. The conversion runs on to the end, and its result is thrown away in that case.
    std::atomic<bool> fits{true};
    const void* data = t->data;
    const DType type = t->dtype;
    ThreadPool::shared().parallelFor(int64_t(n), 1 << 16, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            const float v = loadFloat(data, type, size_t(i));
            if (std::isfinite(v) && std::fabs(v) > 65504.0f)
                fits = false;
            out16[i] = floatToF16(v);
        }
    });
    // The half buffer is released on return and floats loads the tensor again from the source.
    // This has to come before the byte count below, since floats adds its own and the matrix would
    // be counted twice.
    if (!fits) {
        l.weight = floats(name, shape);
        return l;
    }
    m_weightBytes += n * sizeof(uint16_t);
    l.half = out16;
    m_ownedHalves.push_back(std::move(owned));
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(t->data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(t->data) + t->bytes) / page * page;
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    return l;
}

// Copies one row of the embedding, widening it if needed. The token is not checked here; feed
// refuses ids outside the vocabulary before it calls this.
void WhisperModel::tokenEmbedding(int token, float* out) const
{
    const WhisperLinear& e = m_tokenEmbedding;
    if (e.half)
        kernels::fromHalf(e.half + size_t(token) * e.in, e.in, out);
    else
        std::memcpy(out, e.weight + size_t(token) * e.in, sizeof(float) * size_t(e.in));
}

WhisperLinear WhisperModel::linear(const std::string& prefix, int out, int in, bool bias)
{
    WhisperLinear l = matrix(prefix + ".weight", {out, in}, out, in);
    if (bias)
        l.bias = floats(prefix + ".bias", {out});
    return l;
}

WhisperNorm WhisperModel::norm(const std::string& prefix, int size)
{
    return WhisperNorm{floats(prefix + ".weight", {size}), floats(prefix + ".bias", {size})};
}

WhisperAttentionWeights WhisperModel::attention(const std::string& prefix, int d)
{
    // Whisper's key projection has no bias tensor, and asking floats for one would fail the load.
    return WhisperAttentionWeights{linear(prefix + ".q_proj", d, d), linear(prefix + ".k_proj", d, d, false),
                                   linear(prefix + ".v_proj", d, d), linear(prefix + ".out_proj", d, d)};
}

namespace {

// out[n x d] = softmax(q k^T / sqrt(hd)) v per head, with keys [m x d]. When
// causal, query i (at absolute position offset + i) sees keys up to it. The
// work is split by head and block of queries, each piece on one thread.
void attend(const float* q, int n, const float* k, const float* v, int m, int d, int heads, bool causal, int offset, float* out)
{
    // With d = 1280 and 20 heads each head has 64 columns and the scale is 1/8. d has to be a
    // multiple of heads, or the last columns of out would not be written.
    const int hd = d / heads;
    const float scale = 1.0f / std::sqrt(float(hd));
    const int block = std::min(n, 128);
    // 1500 queries make 12 blocks, the last holding 92; with 20 heads that is 240 pieces of work.
    const int blocks = (n + block - 1) / block;
    ThreadPool& pool = ThreadPool::shared();
    const int64_t pieces = int64_t(heads) * blocks;
    const size_t perSlot = size_t(block) * m;
    // A slot is one running worker with its own scratch area. More slots than pieces would only
    // reserve unused memory.
    const int slots = int(std::min<int64_t>(pool.size(), pieces));
    // A decoder step's scores are small and stay with each thread; a
    // window's (megabytes) are mapped for this call, so they do not stay
    // resident through the decoding that follows.
    const bool mapped = perSlot * size_t(slots) * sizeof(float) >= (size_t(1) << 20);
    WhisperBuffer window(mapped ? perSlot * size_t(slots) : 0);
    std::atomic<int64_t> next{0};
    pool.parallelFor(slots, 1, [&](int64_t s0, int64_t s1) {
        for (int64_t slot = s0; slot < s1; ++slot) {
            float* scores = nullptr;
            if (mapped) {
                scores = window.data() + size_t(slot) * perSlot;
            } else {
                // Grows to the largest size this thread has needed and is then reused, so later
                // calls of that size do not allocate.
                thread_local std::vector<float> local;
                if (local.size() < perSlot)
                    local.resize(perSlot);
                scores = local.data();
            }
            // Workers draw the next piece from a shared counter until none is left, so a slow
            // thread holds up no fixed share of the work.
            for (int64_t i = next.fetch_add(1); i < pieces; i = next.fetch_add(1)) {
                const int h = int(i / blocks);
                const int q0 = int(i % blocks) * block;
                const int rows = std::min(block, n - q0);
                // The product adds to its output, and the scratch still holds the previous piece's
                // scores.
                std::fill_n(scores, size_t(rows) * m, 0.0f);
                whispergemm::gemmAccumulate(rows, m, hd, scale, q + size_t(q0) * d + h * hd, d, k + h * hd, d, true, scores, m);
                for (int r = 0; r < rows; ++r) {
                    float* row = scores + size_t(r) * m;
                    // With offset 10, the third query of the first block sees min(m, 13) keys. The
                    // product further down runs over all m columns, so the entries past visible
                    // have to come out of the softmax as zero.
                    const int visible = causal ? std::min(m, offset + q0 + r + 1) : m;
                    kernels::softmaxRow(row, visible, m);
                }
                // Clears this head's columns only: other threads may be writing other heads'
                // columns of the same rows at this moment.
                for (int r = 0; r < rows; ++r)
                    std::fill_n(out + size_t(q0 + r) * d + h * hd, hd, 0.0f);
                whispergemm::gemmAccumulate(rows, hd, m, 1.0f, scores, m, v + h * hd, d, false, out + size_t(q0) * d + h * hd, d);
            }
        }
    });
}

} // namespace

// Expects mel as one row of frames per band, 2 * maxSourcePositions frames long, and returns one
// vector of d values per source position. Shorter audio has to be padded by the caller, because
// the full window is always read.
std::vector<float> WhisperModel::encode(const float* mel) const
{
    const WhisperConfig& c = m_config;
    const int d = c.dModel;
    // The second convolution has stride 2 and halves the count, for example 3000 frames to 1500
    // positions.
    const int frames = 2 * c.maxSourcePositions;
    const int T = c.maxSourcePositions;
    const int mels = c.numMelBins;

    // conv1 (kernel 3, padding 1) as one product over the unfolded input,
    // with columns ordered (channel, tap) like the weight.
    WhisperBuffer cols(size_t(frames) * mels * 3);
    ThreadPool::shared().parallelFor(frames, 64, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            float* row = cols.data() + size_t(t) * mels * 3;
            for (int ch = 0; ch < mels; ++ch)
                for (int tap = 0; tap < 3; ++tap) {
                    // Tap 0 is the frame before t, tap 1 is t itself and tap 2 the one after. At
                    // the first frame tap 0 falls on -1 and becomes zero, which is the padding of
                    // 1.
                    const int64_t src = t + tap - 1;
                    row[ch * 3 + tap] = (src >= 0 && src < frames) ? mel[size_t(ch) * frames + src] : 0.0f;
                }
        }
    });
    WhisperBuffer h1(size_t(frames) * d);
    whisperops::linear(cols.data(), frames, m_conv1, h1.data());
    gelu(h1.data(), h1.size());

    // conv2 (kernel 3, stride 2, padding 1).
    cols = WhisperBuffer(size_t(T) * d * 3); // zero-filled: the padding taps stay zero
    ThreadPool::shared().parallelFor(T, 16, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            float* row = cols.data() + size_t(t) * d * 3;
            for (int tap = 0; tap < 3; ++tap) {
                // Output t is centred on input 2t: t = 0 reads frames -1, 0 and 1, and with 3000
                // frames t = 1499 reads 2997 to 2999.
                const int64_t src = 2 * t + tap - 1;
                if (src < 0 || src >= frames)
                    continue;
                const float* in = h1.data() + size_t(src) * d;
                for (int ch = 0; ch < d; ++ch)
                    row[ch * 3 + tap] = in[ch];
            }
        }
    });
    WhisperBuffer x(size_t(T) * d);
    whisperops::linear(cols.data(), T, m_conv2, x.data());
    // Neither buffer is read again, and giving both up here keeps them from adding to the memory
    // of the layers.
    h1.release();
    cols.release();
    // Pieces may be cut in the middle of a row, since both steps work value by value and the
    // positions have the same [T x d] layout as x.
    ThreadPool::shared().parallelFor(int64_t(x.size()), 1 << 15, [&](int64_t i0, int64_t i1) {
        kernels::gelu(x.data() + i0, i1 - i0);
        for (int64_t i = i0; i < i1; ++i)
            x[size_t(i)] += m_encoderPositions[i];
    });

    // One scratch buffer holds the queries, keys, values and attention output,
    // then the feed-forward activations: they are never needed at once.
    WhisperBuffer h(size_t(T) * d);
    // Room for whichever is larger, four [T x d] blocks or one [T x encoderFfn] block.
    WhisperBuffer scratch(size_t(T) * std::max(4 * d, c.encoderFfn));
    float* q = scratch.data();
    float* k = q + size_t(T) * d;
    float* v = k + size_t(T) * d;
    float* a = v + size_t(T) * d;
    float* ffn = scratch.data();
    const size_t ffnSize = size_t(T) * c.encoderFfn;
    // Each half of a layer reads a normalised copy in h and adds its result to x, so x carries the
    // residual through all layers. The steps must keep this order because the feed-forward
    // activations overwrite q, k, v and a, which the attention has finished with by then.
    for (const WhisperEncoderLayer& layer : m_encoderLayers) {
        layerNorm(x.data(), T, d, layer.attentionNorm, h.data());
        whisperops::linear(h.data(), T, layer.attention.q, q);
        whisperops::linear(h.data(), T, layer.attention.k, k);
        whisperops::linear(h.data(), T, layer.attention.v, v);
        attend(q, T, k, v, T, d, c.encoderHeads, false, 0, a);
        whisperops::linear(a, T, layer.attention.o, x.data(), true); // the residual added in place
        layerNorm(x.data(), T, d, layer.ffnNorm, h.data());
        whisperops::linear(h.data(), T, layer.fc1, ffn);
        gelu(ffn, ffnSize);
        whisperops::linear(ffn, T, layer.fc2, x.data(), true);
    }
    scratch.release();
    std::vector<float> out(size_t(T) * d);
    layerNorm(x.data(), T, d, m_encoderNorm, out.data());
    return out;
}

namespace {

// The decoder's attention over half-precision keys and values: queries
// [n x d], split by head and query over the pool. Head h's key at position j
// is at k + h * headStride + j * positionStride, its value likewise in v.
void attendCached(const float* q, int n, const uint16_t* k, const uint16_t* v, int m, int d, int heads, bool causal, int offset,
                  size_t headStride, size_t positionStride, float* out)
{
    // Hidden positions are never read here, whereas attend computes all scores and masks them
    // afterwards.
    const int hd = d / heads;
    const float scale = 1.0f / std::sqrt(float(hd));
    ThreadPool::shared().parallelFor(int64_t(heads) * n, 1, [&](int64_t i0, int64_t i1) {
        thread_local std::vector<float> scores;
        if (scores.size() < size_t(m))
            scores.resize(size_t(m));
        for (int64_t i = i0; i < i1; ++i) {
            // Heads vary fastest, then queries. Each index writes its own hd values of out, so the
            // pieces need no coordination.
            const int h = int(i % heads);
            const int r = int(i / heads);
            const int visible = causal ? std::min(m, offset + r + 1) : m;
            whispergemm::attendHalf(q + size_t(r) * d + size_t(h) * hd, hd, k + size_t(h) * headStride, v + size_t(h) * headStride,
                                    positionStride, visible, scale, scores.data(), out + size_t(r) * d + size_t(h) * hd);
        }
    });
}

void toHalfParallel(const float* x, size_t n, uint16_t* out)
{
    ThreadPool::shared().parallelFor(int64_t(n), 1 << 15, [&](int64_t i0, int64_t i1) {
        kernels::toHalf(x + i0, int(i1 - i0), out + i0);
    });
}

// [m x d] rows to half precision as [heads x m x d / heads].
void toHalfByHead(const float* x, int m, int d, int heads, uint16_t* out)
{
    // All positions of one head end up next to each other, which lets cross-attention read a
    // head's keys as one block. With m = 1500 and hd = 64, head 1 at position 2 starts at (1500 +
    // 2) * 64 = 96128.
    const int hd = d / heads;
    ThreadPool::shared().parallelFor(m, 64, [&](int64_t j0, int64_t j1) {
        for (int64_t j = j0; j < j1; ++j)
            for (int h = 0; h < heads; ++h)
                kernels::toHalf(x + size_t(j) * d + size_t(h) * hd, hd, out + (size_t(h) * m + size_t(j)) * hd);
    });
}

// Rows [r0, r1) of a single input's product, bias included.
void productRows(const WhisperLinear& w, const float* x, int64_t r0, int64_t r1, float* y)
{
    if (w.bias)
        std::memcpy(y + r0, w.bias + r0, sizeof(float) * size_t(r1 - r0));
    else
        std::fill(y + r0, y + r1, 0.0f);
    // The output stride is 0 because a single input never steps to a second row. The BLAS call
    // relies on its thread count having been set already, which the state's constructor does
    // through linear.
    if (w.half)
        whispergemm::gemvHalf(1, x, w.in, w.half + size_t(r0) * w.in, size_t(w.in), int(r1 - r0), w.in, y + r0, 0);
    else
        cblas_sgemv(CblasRowMajor, CblasNoTrans, int(r1 - r0), w.in, 1.0f, w.weight + size_t(r0) * w.in, w.in, x, 1, 1.0f, y + r0, 1);
}

} // namespace

// Prepares everything that depends on the encoder output, so that feed never needs it again.
// m_cross is counted in floats but holds half-precision values, two to a float, which is why the
// count of keys and values is divided by two: 4 layers, 1500 positions and d = 384 make 4608000
// values in 2304000 floats.
WhisperDecoderState::WhisperDecoderState(const WhisperModel& model, const float* encoderOutput)
    : m_model(model)
    , m_d(model.config().dModel)
    , m_heads(model.config().decoderHeads)
    , m_context(model.config().maxTargetPositions)
    , m_encoderPositions(model.encoderPositions())
    , m_cross((2 * model.decoderLayers().size() * size_t(model.encoderPositions()) * size_t(model.config().dModel) + 1) / 2)
{
    const auto& layers = model.decoderLayers();
    m_selfK.resize(layers.size());
    m_selfV.resize(layers.size());
    const size_t count = size_t(m_encoderPositions) * m_d;
    // One single-precision buffer serves all layers; each result is narrowed into m_cross before
    // the next product overwrites it.
    WhisperBuffer wide(count);
    for (size_t l = 0; l < layers.size(); ++l) {
        whisperops::linear(encoderOutput, m_encoderPositions, layers[l].cross.k, wide.data());
        toHalfByHead(wide.data(), m_encoderPositions, m_d, m_heads, crossKeys(l));
        whisperops::linear(encoderOutput, m_encoderPositions, layers[l].cross.v, wide.data());
        toHalfByHead(wide.data(), m_encoderPositions, m_d, m_heads, crossValues(l));
    }
}

// Can only shorten: from length 10, truncate(4) gives 4, truncate(50) keeps 10 and a negative
// value gives 0. The cached rows past the new length stay in place and are overwritten by the next
// feed.
void WhisperDecoderState::truncate(int length)
{
    m_length = std::clamp(length, 0, m_length);
}

std::vector<float> WhisperDecoderState::feed(const std::vector<int>& tokens, bool allLogits)
{
    std::vector<int> positions;
    // Either every position or just the last one. With no tokens the start is -1, which the clamp
    // below turns into 0, and the call then ends in the error for empty input.
    for (int i = allLogits ? 0 : int(tokens.size()) - 1; i < int(tokens.size()); ++i)
        positions.push_back(std::max(i, 0));
    return feed(tokens, positions);
}

// Runs the new tokens through the decoder behind the m_length tokens already cached, and returns
// one row of vocabulary logits for each entry of logitPositions, in that order. Positions count
// within this call's tokens. All arguments are checked before anything is changed, so a refused
// call leaves the state usable.
std::vector<float> WhisperDecoderState::feed(const std::vector<int>& tokens, const std::vector<int>& logitPositions)
{
    const int n = int(tokens.size());
    const int d = m_d;
    const int vocab = m_model.config().vocabSize;
    if (n == 0)
        throw EngineError("No tokens to decode");
    if (m_length + n > m_context)
        throw EngineError("The decoder context of " + std::to_string(m_context) + " tokens is full");
    for (int t : tokens)
        if (t < 0 || t >= vocab)
            throw EngineError("Token " + std::to_string(t) + " is outside the vocabulary");
    for (int p : logitPositions)
        if (p < 0 || p >= n)
            throw EngineError("Logits asked for position " + std::to_string(p) + " of " + std::to_string(n) + " fed tokens");

    // The cache grows with the text rather than holding the whole context.
    if (m_selfK.front().size() < size_t(m_length + n) * d) {
        // Doubling plus 16 keeps reallocations rare: the first short feed makes room for 16
        // positions, the 17th token raises it to 48, and growth stops at the context length.
        // Resizing keeps the rows already cached.
        const size_t size = std::min<size_t>(m_context, std::max<size_t>(size_t(m_length + n), 2 * (m_selfK.front().size() / d) + 16)) * d;
        for (size_t l = 0; l < m_selfK.size(); ++l) {
            m_selfK[l].resize(size);
            m_selfV[l].resize(size);
        }
    }
    std::vector<float> x(size_t(n) * d);
    for (int i = 0; i < n; ++i) {
        float* row = x.data() + size_t(i) * d;
        m_model.tokenEmbedding(tokens[i], row);
        // Positions continue from the cached length; after 10 tokens the first new one uses row
        // 10.
        const float* p = m_model.positionEmbedding() + size_t(m_length + i) * d;
        for (int j = 0; j < d; ++j)
            row[j] += p[j];
    }
    std::vector<float> h(size_t(n) * d), q(size_t(n) * d), a(size_t(n) * d), k(size_t(n) * d), v(size_t(n) * d);
    const auto& layers = m_model.decoderLayers();
    for (size_t l = 0; l < layers.size(); ++l) {
        const WhisperDecoderLayer& layer = layers[l];
        layerNorm(x.data(), n, d, layer.selfNorm, h.data());
        // New rows go directly behind the cached ones. The pointers are taken after the resize
        // above, which may have moved the storage.
        uint16_t* kCache = m_selfK[l].data() + size_t(m_length) * d;
        uint16_t* vCache = m_selfV[l].data() + size_t(m_length) * d;
        if (n == 1) {
            // One parallel loop for the three products of a single token,
            // the new key and value stored in half precision as they come.
            const WhisperLinear* parts[3] = {&layer.self.q, &layer.self.k, &layer.self.v};
            float* outs[3] = {q.data(), k.data(), v.data()};
            uint16_t* caches[3] = {nullptr, kCache, vCache};
            ThreadPool& pool = ThreadPool::shared();
            // Rows of the three products are counted as one range of 3 * d. With d = 1280 and 8
            // threads a piece has 120 rows, rounded up to 128.
            const int64_t grain = std::max<int64_t>(64, (3 * d / (4 * pool.size()) + 15) / 16 * 16);
            pool.parallelFor(3 * int64_t(d), grain, [&](int64_t r0, int64_t r1) {
                // A piece may cross from one product into the next. With d = 1280, rows 1200 to
                // 1400 are handled as rows 1200 to 1280 of the queries and then rows 0 to 120 of
                // the keys.
                while (r0 < r1) {
                    const int part = int(r0 / d);
                    const int64_t local0 = r0 - int64_t(part) * d;
                    const int64_t local1 = std::min<int64_t>(d, r1 - int64_t(part) * d);
                    productRows(*parts[part], h.data(), local0, local1, outs[part]);
                    // The query has no cache entry: it is used for this step only.
                    if (caches[part])
                        kernels::toHalf(outs[part] + local0, int(local1 - local0), caches[part] + local0);
                    r0 = int64_t(part) * d + local1;
                }
            });
        } else {
            whisperops::linear(h.data(), n, layer.self.q, q.data());
            whisperops::linear(h.data(), n, layer.self.k, k.data());
            whisperops::linear(h.data(), n, layer.self.v, v.data());
            toHalfParallel(k.data(), size_t(n) * d, kCache);
            toHalfParallel(v.data(), size_t(n) * d, vCache);
        }
        // The new keys and values must be in the cache by now, since each token also attends to
        // itself. With 10 cached and 3 fed tokens the queries see 11, 12 and 13 positions. The
        // self cache stores whole rows of d, so heads are d / heads apart and positions d apart.
        attendCached(q.data(), n, m_selfK[l].data(), m_selfV[l].data(), m_length + n, d, m_heads, true, m_length, size_t(d / m_heads),
                     size_t(d), a.data());
        whisperops::linear(a.data(), n, layer.self.o, x.data(), true);

        layerNorm(x.data(), n, d, layer.crossNorm, h.data());
        whisperops::linear(h.data(), n, layer.cross.q, q.data());
        // The cross cache is grouped by head instead, so here a head spans all encoder positions
        // and consecutive positions are only d / heads apart. Every encoder position is visible to
        // every token.
        attendCached(q.data(), n, crossKeys(l), crossValues(l), m_encoderPositions, d, m_heads, false, 0,
                     size_t(m_encoderPositions) * size_t(d / m_heads), size_t(d / m_heads), a.data());
        whisperops::linear(a.data(), n, layer.cross.o, x.data(), true);

        layerNorm(x.data(), n, d, layer.ffnNorm, h.data());
        std::vector<float> f(size_t(n) * layer.fc1.out);
        whisperops::linear(h.data(), n, layer.fc1, f.data());
        gelu(f.data(), f.size());
        whisperops::linear(f.data(), n, layer.fc2, x.data(), true);
    }
    // Moved on only after the last layer, because every layer uses the old length as its write
    // position and causal offset. If something throws earlier, the length is unchanged and the
    // rows written so far are overwritten later.
    m_length += n;

    const int rows = int(logitPositions.size());
    // Only the requested rows go through the final norm and the product with the whole vocabulary,
    // which for a long prompt saves work on rows nobody reads.
    std::vector<float> picked(size_t(rows) * d);
    for (int r = 0; r < rows; ++r)
        std::memcpy(picked.data() + size_t(r) * d, x.data() + size_t(logitPositions[r]) * d, sizeof(float) * size_t(d));
    std::vector<float> normed(size_t(rows) * d);
    layerNorm(picked.data(), rows, d, m_model.decoderNorm(), normed.data());
    std::vector<float> logits(size_t(rows) * vocab);
    whisperops::linear(normed.data(), rows, m_model.outputProjection(), logits.data());
    return logits;
}

} // namespace kestrin::engine
