#pragma once

#include "platform/compute/SafeTensors.h"
#include "platform/compute/Tokenizer.h"
#include "platform/whisper/engine/WhisperBuffer.h"
#include "platform/whisper/engine/WhisperConfig.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrin::engine {

// A linear layer y = W x + b with W [out x in] row-major, held in IEEE half
// precision (`half`) or, when its values exceed that range, as float
// (`weight`): exactly one of the two is set.
struct WhisperLinear {
    const float* weight = nullptr;
    const uint16_t* half = nullptr;
    const float* bias = nullptr; // absent for the attention keys
    int out = 0;
    int in = 0;
};

struct WhisperNorm {
    const float* weight = nullptr;
    const float* bias = nullptr;
};

struct WhisperAttentionWeights {
    WhisperLinear q, k, v, o;
};

struct WhisperEncoderLayer {
    WhisperNorm attentionNorm;
    WhisperAttentionWeights attention;
    WhisperNorm ffnNorm;
    WhisperLinear fc1, fc2;
};

struct WhisperDecoderLayer {
    WhisperNorm selfNorm;
    WhisperAttentionWeights self;
    WhisperNorm crossNorm;
    WhisperAttentionWeights cross;
    WhisperNorm ffnNorm;
    WhisperLinear fc1, fc2;
};

// A Whisper checkpoint in the model hub's layout: config.json,
// model.safetensors (F32, F16 or BF16), tokenizer.json and, when present,
// generation_config.json. The weight matrices are held in half precision:
// an F16 checkpoint's in place in the mapped file, a wider one's from the
// converted copy kept beside it (made at the first load, see
// WhisperHalfCopy.h), or converted in memory when the folder cannot take the
// copy. Biases, norms and position tables are float. Immutable after load,
// so one model serves any number of transcriptions one at a time per decoder
// state.
class WhisperModel {
public:
    // Throws EngineError naming the file and the problem.
    static std::shared_ptr<WhisperModel> load(const std::string& folder);

    const WhisperConfig& config() const { return m_config; }
    const WhisperTokens& tokens() const { return m_tokens; }
    const Tokenizer& tokenizer() const { return m_tokenizer; }
    int encoderPositions() const { return m_config.maxSourcePositions; }
    // Bytes of the weights as the engine holds them.
    size_t weightBytes() const { return m_weightBytes; }

    // Encoder output [1500 x dModel] of one 30 s window of mel frames,
    // row-major [melBins x 3000].
    std::vector<float> encode(const float* mel) const;

    // Decoder pieces used by WhisperDecoderState.
    // Row `token` of the token embedding, as float.
    void tokenEmbedding(int token, float* out) const;
    // The token embedding as the output projection [vocab x d].
    const WhisperLinear& outputProjection() const { return m_tokenEmbedding; }
    const float* positionEmbedding() const { return m_decoderPositions; }
    const std::vector<WhisperDecoderLayer>& decoderLayers() const { return m_decoderLayers; }
    const WhisperNorm& decoderNorm() const { return m_decoderNorm; }

private:
    WhisperModel() = default;
    const float* floats(const std::string& name, const std::vector<int64_t>& shape);
    // A weight matrix, in half precision unless its values do not fit.
    WhisperLinear matrix(const std::string& name, const std::vector<int64_t>& shape, int out, int in);
    WhisperLinear linear(const std::string& prefix, int out, int in, bool bias = true);
    WhisperNorm norm(const std::string& prefix, int size);
    WhisperAttentionWeights attention(const std::string& prefix, int d);

    WhisperConfig m_config;
    WhisperTokens m_tokens;
    Tokenizer m_tokenizer;
    std::shared_ptr<TensorStore> m_store;
    std::vector<std::unique_ptr<float[]>> m_owned; // widened or realigned tensors
    std::vector<std::unique_ptr<uint16_t[]>> m_ownedHalves; // converted in memory
    size_t m_weightBytes = 0;
    bool m_usesMap = false; // some tensor is used in place in the mapped file

    WhisperLinear m_conv1; // [d x mel x 3] as [d x 3 mel]
    WhisperLinear m_conv2; // [d x d x 3] as [d x 3 d]
    const float* m_encoderPositions = nullptr; // [1500 x d]
    std::vector<float> m_sinusoids;            // when the checkpoint leaves them out
    std::vector<WhisperEncoderLayer> m_encoderLayers;
    WhisperNorm m_encoderNorm;

    WhisperLinear m_tokenEmbedding;            // [vocab x d], also the output projection
    const float* m_decoderPositions = nullptr; // [448 x d]
    std::vector<WhisperDecoderLayer> m_decoderLayers;
    WhisperNorm m_decoderNorm;
};

// The decoder over one encoded window: cross-attention keys and values are
// computed once, self-attention keys and values are cached per position.
class WhisperDecoderState {
public:
    WhisperDecoderState(const WhisperModel& model, const float* encoderOutput);

    int length() const { return m_length; }
    // Forgets the positions from `length` on (a retry keeps its prompt).
    void truncate(int length);

    // Feeds tokens at the next positions. Returns the logits [n x vocab] of
    // every fed position when allLogits, else of the last one only.
    std::vector<float> feed(const std::vector<int>& tokens, bool allLogits = false);
    // The same, with the logits of the listed positions (indices into
    // `tokens`) only, in that order: the output projection is the largest
    // product of a step, so positions nobody reads are left out.
    std::vector<float> feed(const std::vector<int>& tokens, const std::vector<int>& logitPositions);

private:
    const WhisperModel& m_model;
    int m_d;
    int m_heads;
    int m_context;
    int m_encoderPositions;
    int m_length = 0;
    // Keys and values in half precision, the bytes every step's attention
    // reads. Per layer, keys then values, each [heads x 1500 x d / heads]:
    // a head's attention reads one contiguous stretch.
    WhisperBuffer m_cross;
    uint16_t* crossKeys(size_t layer)
    {
        return reinterpret_cast<uint16_t*>(m_cross.data()) + 2 * layer * size_t(m_encoderPositions) * m_d;
    }
    uint16_t* crossValues(size_t layer) { return crossKeys(layer) + size_t(m_encoderPositions) * m_d; }
    std::vector<std::vector<uint16_t>> m_selfK, m_selfV; // per layer [context x d]
};

namespace whisperops {
// Shared numeric steps, exposed for the tests.
void layerNorm(const float* x, int rows, int d, const WhisperNorm& norm, float* y);
void gelu(float* x, size_t n);
// Makes BLAS calls single-threaded: the engine splits products over its own pool.
void useSingleThreadedBlas();
// y[n x out] = x[n x in] W^T + b, or y += x W^T + b when accumulate.
void linear(const float* x, int n, const WhisperLinear& layer, float* y, bool accumulate = false);
} // namespace whisperops

} // namespace kestrin::engine
