#pragma once

#include "platform/compute/SafeTensors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::engine {

class ThreadPool;

// A linear layer's weight [rows = outputs, cols = inputs], either quantized as
// MLX stores it (uint32 words packing 32/bits values along the input dimension,
// lowest bits first; one scale and one bias per group of inputs; value =
// scale * q + bias) or dense in F32/F16/BF16. It points into the mapped file.
class WeightMatrix {
public:
    WeightMatrix() = default;
    // Reads <prefix>.weight (and .scales/.biases when quantized). bits and
    // groupSize are those the configuration announces; the tensor shapes
    // must agree with them.
    static WeightMatrix load(const TensorStore& store, const std::string& prefix, int bits, int groupSize);
    // A quantized matrix over raw arrays (tests and tools).
    static WeightMatrix quantized(int rows, int cols, int bits, int groupSize, const uint32_t* weight,
                                  const void* scales, const void* biases, DType scaleType);
    static WeightMatrix dense(int rows, int cols, const void* data, DType type);

    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    int bits() const { return m_bits; } // 0 when dense
    int groupSize() const { return m_groupSize; }
    bool isQuantized() const { return m_bits != 0; }
    bool isValid() const { return m_rows > 0; }
    // Bytes read from memory for one product with a single vector.
    size_t bytesPerProduct() const;

    // One row, dequantized, in natural order.
    void dequantizeRow(int row, float* out) const;

    // y[t][r] = sum_i W[r][i] * x[t][i] for t < tokens. x and y are row-major
    // with leading dimensions ldx and ldy. One token uses the product that
    // reads each weight once; several use blocked products.
    void multiply(const float* x, int tokens, int ldx, float* y, int ldy, ThreadPool& pool) const;

    // The element accessors the kernels use.
    const uint32_t* words() const { return m_words; }
    const void* scales() const { return m_scales; }
    const void* biases() const { return m_biases; }
    DType scaleType() const { return m_scaleType; }
    const void* denseData() const { return m_dense; }
    int wordsPerRow() const { return m_cols * m_bits / 32; }
    int groupsPerRow() const { return m_groupSize ? m_cols / m_groupSize : 0; }
    float scale(int row, int group) const;
    float bias(int row, int group) const;

private:
    int m_rows = 0;
    int m_cols = 0;
    int m_bits = 0;
    int m_groupSize = 0;
    const uint32_t* m_words = nullptr;
    const void* m_scales = nullptr;
    const void* m_biases = nullptr;
    DType m_scaleType = DType::BF16;
    const void* m_dense = nullptr;
    DType m_denseType = DType::F32;
};

// Several products that share one input and run as one parallel loop, so a
// decode step waits for the workers once per group, not once per matrix.
struct ProductTarget {
    const WeightMatrix* matrix;
    float* out;
    int ldy;
};
// Up to this many tokens, each token's product is computed exactly as a
// single token's (the weights still read once); more use blocked products.
constexpr int kTokensComputedOneByOne = 8;
void multiplyShared(const std::vector<ProductTarget>& targets, const float* x, int tokens, int ldx, ThreadPool& pool);

} // namespace kestrin::engine
