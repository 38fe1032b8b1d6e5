#include "platform/whisper/engine/WhisperModel.h"

#include "platform/llm/engine/EngineError.h"
#include "platform/llm/engine/Half.h"
#include "platform/llm/engine/Json.h"
#include "platform/llm/engine/ThreadPool.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace kestrin::engine {
namespace {

std::string shapeText(const std::vector<int64_t>& shape)
{
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

void requireFile(const std::filesystem::path& folder, const char* name)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / name, ec))
        throw EngineError("The Whisper model folder " + folder.string() + " has no " + name);
}

int tokenOr(const Tokenizer& tokenizer, std::initializer_list<const char*> names, int fallback)
{
    for (const char* name : names)
        if (auto id = tokenizer.tokenId(name))
            return *id;
    return fallback;
}

WhisperTokens readTokens(const std::filesystem::path& folder, const Tokenizer& tokenizer, int vocabSize)
{
    WhisperTokens t;
    t.eot = tokenOr(tokenizer, {"<|endoftext|>"}, -1);
    t.sot = tokenOr(tokenizer, {"<|startoftranscript|>"}, -1);
    t.translate = tokenOr(tokenizer, {"<|translate|>"}, -1);
    t.transcribe = tokenOr(tokenizer, {"<|transcribe|>"}, -1);
    t.sotPrev = tokenOr(tokenizer, {"<|startofprev|>"}, -1);
    t.sotLm = tokenOr(tokenizer, {"<|startoflm|>"}, -1);
    t.noSpeech = tokenOr(tokenizer, {"<|nospeech|>", "<|nocaptions|>"}, -1);
    t.noTimestamps = tokenOr(tokenizer, {"<|notimestamps|>"}, -1);

    const std::filesystem::path generationPath = folder / "generation_config.json";
    std::error_code ec;
    if (std::filesystem::exists(generationPath, ec)) {
        const std::string where = generationPath.string();
        const Json json = Json::parseFile(where);
        if (!json.isObject())
            throw EngineError(where + ": not a JSON object");
        auto id = [&](const char* key, int fallback) {
            const Json* v = json.find(key);
            return v && v->isNumber() ? int(v->integer()) : fallback;
        };
        t.eot = id("eos_token_id", t.eot);
        t.sot = id("decoder_start_token_id", t.sot);
        t.noTimestamps = id("no_timestamps_token_id", t.noTimestamps);
        t.sotPrev = id("prev_sot_token_id", t.sotPrev);
        if (const Json* tasks = json.find("task_to_id"); tasks && tasks->isObject()) {
            t.transcribe = int(tasks->integerOr("transcribe", t.transcribe));
            t.translate = int(tasks->integerOr("translate", t.translate));
        }
        if (const Json* langs = json.find("lang_to_id"); langs && langs->isObject())
            for (const auto& [token, value] : langs->members()) {
                std::string code = token;
                if (code.size() > 4 && code.rfind("<|", 0) == 0 && code.compare(code.size() - 2, 2, "|>") == 0)
                    code = code.substr(2, code.size() - 4);
                if (!value.isNumber())
                    throw EngineError(where + ": the language " + token + " has no token id");
                t.languages[code] = int(value.integer());
            }
        for (const auto& [key, list] : {std::pair{"suppress_tokens", &t.suppressTokens}, std::pair{"begin_suppress_tokens", &t.beginSuppressTokens}})
            if (const Json* v = json.find(key); v && v->isArray())
                for (const Json& item : v->array()) {
                    if (!item.isNumber())
                        throw EngineError(where + ": " + key + " holds something other than token ids");
                    list->push_back(int(item.integer()));
                }
    }
    if (t.languages.empty() && t.sot >= 0 && t.translate > t.sot) {
        // An older folder without a generation config: the language tokens lie
        // between the start token and the task tokens.
        for (int id = t.sot + 1; id < t.translate; ++id) {
            const std::string& token = tokenizer.tokenBytes(id);
            if (token.size() > 4 && token.rfind("<|", 0) == 0)
                t.languages[token.substr(2, token.size() - 4)] = id;
        }
    }
    if (t.eot < 0 || t.sot < 0 || t.noTimestamps < 0)
        throw EngineError("The Whisper model in " + folder.string() +
                          " does not name its end, start and no-timestamps tokens");
    t.timestampBegin = t.noTimestamps + 1;
    auto check = [&](int id, const char* what) {
        if (id >= vocabSize)
            throw EngineError("The Whisper model in " + folder.string() + " names a " + what + " token (" +
                              std::to_string(id) + ") outside its vocabulary of " + std::to_string(vocabSize));
    };
    check(t.eot, "end");
    check(t.sot, "start");
    check(t.timestampBegin, "timestamp");
    check(t.transcribe, "task");
    check(t.translate, "task");
    check(t.noSpeech, "no-speech");
    for (const auto& [code, id] : t.languages)
        check(id, "language");
    auto dropOutside = [&](std::vector<int>& list) {
        std::erase_if(list, [&](int id) { return id < 0 || id >= vocabSize; });
    };
    dropOutside(t.suppressTokens);
    dropOutside(t.beginSuppressTokens);
    return t;
}

} // namespace

namespace whisperops {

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
            const float inv = float(1.0 / std::sqrt(var + 1e-5));
            const float m = float(mean);
            for (int i = 0; i < d; ++i)
                out[i] = (in[i] - m) * inv * norm.weight[i] + norm.bias[i];
        }
    });
}

void gelu(float* x, size_t n)
{
    ThreadPool::shared().parallelFor(int64_t(n), 8192, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i)
            x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
    });
}

void linear(const float* x, int n, const WhisperLinear& layer, float* y)
{
    if (layer.bias)
        for (int t = 0; t < n; ++t)
            std::memcpy(y + size_t(t) * layer.out, layer.bias, sizeof(float) * layer.out);
    const float beta = layer.bias ? 1.0f : 0.0f;
    if (n == 1)
        cblas_sgemv(CblasRowMajor, CblasNoTrans, layer.out, layer.in, 1.0f, layer.weight, layer.in, x, 1, beta, y, 1);
    else
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, layer.out, layer.in, 1.0f, x, layer.in, layer.weight,
                    layer.in, beta, y, layer.out);
}

} // namespace whisperops

using namespace whisperops;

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
    m.m_store = TensorStore::openFiles({(folder / "model.safetensors").string()});

    const WhisperConfig& c = m.m_config;
    const int d = c.dModel;
    m.m_conv1Weight = m.floats("model.encoder.conv1.weight", {d, c.numMelBins, 3});
    m.m_conv1Bias = m.floats("model.encoder.conv1.bias", {d});
    m.m_conv2Weight = m.floats("model.encoder.conv2.weight", {d, d, 3});
    m.m_conv2Bias = m.floats("model.encoder.conv2.bias", {d});
    if (m.m_store->contains("model.encoder.embed_positions.weight")) {
        m.m_encoderPositions = m.floats("model.encoder.embed_positions.weight", {c.maxSourcePositions, d});
    } else {
        // The fixed sinusoids the encoder was trained with.
        const int half = d / 2;
        const double step = std::log(10000.0) / (half - 1);
        m.m_sinusoids.resize(size_t(c.maxSourcePositions) * d);
        for (int p = 0; p < c.maxSourcePositions; ++p)
            for (int i = 0; i < half; ++i) {
                const double angle = p * std::exp(-step * i);
                m.m_sinusoids[size_t(p) * d + i] = float(std::sin(angle));
                m.m_sinusoids[size_t(p) * d + half + i] = float(std::cos(angle));
            }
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

    m.m_tokenEmbedding = m.floats("model.decoder.embed_tokens.weight", {c.vocabSize, d});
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
    return model;
}

const float* WhisperModel::floats(const std::string& name, const std::vector<int64_t>& shape)
{
    const Tensor* t = m_store->find(name);
    if (!t)
        throw EngineError("The Whisper weights have no tensor " + name);
    if (t->shape != shape)
        throw EngineError("The Whisper tensor " + name + " has the shape " + shapeText(t->shape) + ", not " + shapeText(shape));
    const size_t n = size_t(t->elements());
    m_weightBytes += n * sizeof(float);
    if (t->dtype == DType::F32 && reinterpret_cast<uintptr_t>(t->data) % alignof(float) == 0)
        return static_cast<const float*>(t->data);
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
    m_owned.push_back(std::move(owned));
    return out;
}

WhisperLinear WhisperModel::linear(const std::string& prefix, int out, int in, bool bias)
{
    WhisperLinear l;
    l.out = out;
    l.in = in;
    l.weight = floats(prefix + ".weight", {out, in});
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
    return WhisperAttentionWeights{linear(prefix + ".q_proj", d, d), linear(prefix + ".k_proj", d, d, false),
                                   linear(prefix + ".v_proj", d, d), linear(prefix + ".out_proj", d, d)};
}

namespace {

void softmaxRows(float* s, int rows, int cols, int ld, const std::function<int(int)>& limit)
{
    ThreadPool::shared().parallelFor(rows, 8, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            float* row = s + r * ld;
            const int n = limit ? limit(int(r)) : cols;
            float mx = -INFINITY;
            for (int i = 0; i < n; ++i)
                mx = std::max(mx, row[i]);
            float sum = 0;
            for (int i = 0; i < n; ++i) {
                row[i] = std::exp(row[i] - mx);
                sum += row[i];
            }
            const float inv = 1.0f / sum;
            for (int i = 0; i < n; ++i)
                row[i] *= inv;
            for (int i = n; i < cols; ++i)
                row[i] = 0;
        }
    });
}

// out[n x d] = softmax(q k^T / sqrt(hd)) v per head, with keys [m x d]. When
// causal, query i (at absolute position offset + i) sees keys up to it.
void attend(const float* q, int n, const float* k, const float* v, int m, int d, int heads, bool causal, int offset,
            float* out, std::vector<float>& scores)
{
    const int hd = d / heads;
    const float scale = 1.0f / std::sqrt(float(hd));
    scores.resize(size_t(n) * m);
    for (int h = 0; h < heads; ++h) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, m, hd, scale, q + h * hd, d, k + h * hd, d, 0.0f,
                    scores.data(), m);
        softmaxRows(scores.data(), n, m, m, causal ? std::function<int(int)>([&](int i) { return offset + i + 1; }) : nullptr);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, hd, m, 1.0f, scores.data(), m, v + h * hd, d, 0.0f,
                    out + h * hd, d);
    }
}

} // namespace

std::vector<float> WhisperModel::encode(const float* mel) const
{
    const WhisperConfig& c = m_config;
    const int d = c.dModel;
    const int frames = 2 * c.maxSourcePositions;
    const int T = c.maxSourcePositions;
    const int mels = c.numMelBins;

    // conv1 (kernel 3, padding 1) as one product over the unfolded input,
    // with columns ordered (channel, tap) like the weight.
    std::vector<float> cols(size_t(frames) * mels * 3);
    ThreadPool::shared().parallelFor(frames, 64, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            float* row = cols.data() + size_t(t) * mels * 3;
            for (int ch = 0; ch < mels; ++ch)
                for (int tap = 0; tap < 3; ++tap) {
                    const int64_t src = t + tap - 1;
                    row[ch * 3 + tap] = (src >= 0 && src < frames) ? mel[size_t(ch) * frames + src] : 0.0f;
                }
        }
    });
    std::vector<float> h1(size_t(frames) * d);
    whisperops::linear(cols.data(), frames, WhisperLinear{m_conv1Weight, m_conv1Bias, d, mels * 3}, h1.data());
    gelu(h1.data(), h1.size());

    // conv2 (kernel 3, stride 2, padding 1).
    cols.assign(size_t(T) * d * 3, 0.0f);
    ThreadPool::shared().parallelFor(T, 16, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            float* row = cols.data() + size_t(t) * d * 3;
            for (int tap = 0; tap < 3; ++tap) {
                const int64_t src = 2 * t + tap - 1;
                if (src < 0 || src >= frames)
                    continue;
                const float* in = h1.data() + size_t(src) * d;
                for (int ch = 0; ch < d; ++ch)
                    row[ch * 3 + tap] = in[ch];
            }
        }
    });
    std::vector<float> x(size_t(T) * d);
    whisperops::linear(cols.data(), T, WhisperLinear{m_conv2Weight, m_conv2Bias, d, d * 3}, x.data());
    gelu(x.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += m_encoderPositions[i];
    std::vector<float>().swap(cols);
    std::vector<float>().swap(h1);

    std::vector<float> h(size_t(T) * d), q(size_t(T) * d), k(size_t(T) * d), v(size_t(T) * d), a(size_t(T) * d);
    std::vector<float> ffn(size_t(T) * c.encoderFfn);
    std::vector<float> scores;
    for (const WhisperEncoderLayer& layer : m_encoderLayers) {
        layerNorm(x.data(), T, d, layer.attentionNorm, h.data());
        whisperops::linear(h.data(), T, layer.attention.q, q.data());
        whisperops::linear(h.data(), T, layer.attention.k, k.data());
        whisperops::linear(h.data(), T, layer.attention.v, v.data());
        attend(q.data(), T, k.data(), v.data(), T, d, c.encoderHeads, false, 0, a.data(), scores);
        whisperops::linear(a.data(), T, layer.attention.o, h.data());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += h[i];
        layerNorm(x.data(), T, d, layer.ffnNorm, h.data());
        whisperops::linear(h.data(), T, layer.fc1, ffn.data());
        gelu(ffn.data(), ffn.size());
        whisperops::linear(ffn.data(), T, layer.fc2, h.data());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += h[i];
    }
    layerNorm(x.data(), T, d, m_encoderNorm, h.data());
    return h;
}

WhisperDecoderState::WhisperDecoderState(const WhisperModel& model, const float* encoderOutput)
    : m_model(model)
    , m_d(model.config().dModel)
    , m_heads(model.config().decoderHeads)
    , m_context(model.config().maxTargetPositions)
    , m_encoderPositions(model.encoderPositions())
{
    const auto& layers = model.decoderLayers();
    m_crossK.resize(layers.size());
    m_crossV.resize(layers.size());
    m_selfK.resize(layers.size());
    m_selfV.resize(layers.size());
    for (size_t l = 0; l < layers.size(); ++l) {
        m_crossK[l].resize(size_t(m_encoderPositions) * m_d);
        m_crossV[l].resize(size_t(m_encoderPositions) * m_d);
        whisperops::linear(encoderOutput, m_encoderPositions, layers[l].cross.k, m_crossK[l].data());
        whisperops::linear(encoderOutput, m_encoderPositions, layers[l].cross.v, m_crossV[l].data());
        m_selfK[l].resize(size_t(m_context) * m_d);
        m_selfV[l].resize(size_t(m_context) * m_d);
    }
}

void WhisperDecoderState::truncate(int length)
{
    m_length = std::clamp(length, 0, m_length);
}

std::vector<float> WhisperDecoderState::feed(const std::vector<int>& tokens, bool allLogits)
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

    std::vector<float> x(size_t(n) * d);
    for (int i = 0; i < n; ++i) {
        const float* e = m_model.tokenEmbedding() + size_t(tokens[i]) * d;
        const float* p = m_model.positionEmbedding() + size_t(m_length + i) * d;
        for (int j = 0; j < d; ++j)
            x[size_t(i) * d + j] = e[j] + p[j];
    }
    std::vector<float> h(size_t(n) * d), q(size_t(n) * d), a(size_t(n) * d);
    std::vector<float> scores;
    const auto& layers = m_model.decoderLayers();
    for (size_t l = 0; l < layers.size(); ++l) {
        const WhisperDecoderLayer& layer = layers[l];
        layerNorm(x.data(), n, d, layer.selfNorm, h.data());
        whisperops::linear(h.data(), n, layer.self.q, q.data());
        float* k = m_selfK[l].data() + size_t(m_length) * d;
        float* v = m_selfV[l].data() + size_t(m_length) * d;
        whisperops::linear(h.data(), n, layer.self.k, k);
        whisperops::linear(h.data(), n, layer.self.v, v);
        attend(q.data(), n, m_selfK[l].data(), m_selfV[l].data(), m_length + n, d, m_heads, true, m_length, a.data(), scores);
        whisperops::linear(a.data(), n, layer.self.o, h.data());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += h[i];

        layerNorm(x.data(), n, d, layer.crossNorm, h.data());
        whisperops::linear(h.data(), n, layer.cross.q, q.data());
        attend(q.data(), n, m_crossK[l].data(), m_crossV[l].data(), m_encoderPositions, d, m_heads, false, 0, a.data(), scores);
        whisperops::linear(a.data(), n, layer.cross.o, h.data());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += h[i];

        layerNorm(x.data(), n, d, layer.ffnNorm, h.data());
        std::vector<float> f(size_t(n) * layer.fc1.out);
        whisperops::linear(h.data(), n, layer.fc1, f.data());
        gelu(f.data(), f.size());
        whisperops::linear(f.data(), n, layer.fc2, h.data());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += h[i];
    }
    m_length += n;

    const int rows = allLogits ? n : 1;
    const float* last = x.data() + size_t(n - rows) * d;
    layerNorm(last, rows, d, m_model.decoderNorm(), h.data());
    std::vector<float> logits(size_t(rows) * vocab);
    whisperops::linear(h.data(), rows, WhisperLinear{m_model.tokenEmbedding(), nullptr, vocab, d}, logits.data());
    return logits;
}

} // namespace kestrin::engine
