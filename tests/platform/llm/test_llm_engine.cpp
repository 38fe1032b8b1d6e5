#include "EngineTestSupport.h"

#include "platform/llm/engine/ChatTemplate.h"
#include "platform/compute/EngineError.h"
#include "platform/compute/Half.h"
#include "platform/llm/engine/Kernels.h"
#include "platform/llm/engine/LlamaEngine.h"
#include "platform/llm/engine/ModelWriter.h"
#include "platform/compute/ThreadPool.h"
#include "platform/compute/Tokenizer.h"
#include "platform/llm/engine/WeightMatrix.h"

#include "support/Skips.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

using namespace kestrin;
using namespace kestrin::engine;

namespace {

// ------------------------------------------------------------ quantized products

struct ProductCase {
    int bits;
    int groupSize;
    DType scaleType;
    int rows;
    int cols;
    int tokens;
};

class QuantizedProduct : public ::testing::TestWithParam<ProductCase> {
};

// The product against a dequantization written here from the storage rules
// alone (words packing values lowest bits first; value = scale * q + bias),
// accumulated in double precision. The floating-point products agree to
// float rounding. The integer products see the input rounded to 8 bits per
// block of 64 (a step of d = largest magnitude / 127): each input moves by at
// most d / 2, so a result moves by at most d / 2 times the sum over the row
// of |scale * q| (the bias term uses the exact input); that bound, plus float
// rounding, is what they are held to, on every level and at every remainder
// of rows (fours; sixteens for the panels of several tokens), tokens (fours;
// eights for the panels) and blocks (pairs, eights).
TEST_P(QuantizedProduct, MatchesDequantizedDoubleProductOnEveryKernel)
{
    const ProductCase c = GetParam();
    std::mt19937 rng(c.rows * 31 + c.cols + c.bits);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> weights(size_t(c.rows) * c.cols);
    for (auto& w : weights)
        w = normal(rng) * 0.2f + 0.05f;
    const QuantizedData q = quantize(weights.data(), c.rows, c.cols, c.bits, c.groupSize, c.scaleType);
    const WeightMatrix m = WeightMatrix::quantized(c.rows, c.cols, c.bits, c.groupSize, q.words.data(), q.scales.data(),
                                                   q.biases.data(), c.scaleType);
    std::vector<float> x(size_t(c.tokens) * c.cols);
    for (auto& v : x)
        v = normal(rng);

    auto half = [&](uint16_t h) { return double(c.scaleType == DType::F16 ? f16ToFloat(h) : bf16ToFloat(h)); };
    const int perWord = 32 / c.bits;
    std::vector<double> expected(size_t(c.tokens) * c.rows);
    std::vector<double> magnitude(size_t(c.tokens) * c.rows);
    for (int t = 0; t < c.tokens; ++t)
        for (int r = 0; r < c.rows; ++r) {
            double sum = 0, mag = 0;
            for (int i = 0; i < c.cols; ++i) {
                const size_t flat = size_t(r) * c.cols + i;
                const uint32_t value = (q.words[flat / perWord] >> ((flat % perWord) * c.bits)) & ((1u << c.bits) - 1);
                const size_t g = size_t(r) * (c.cols / c.groupSize) + i / c.groupSize;
                const double w = half(q.scales[g]) * value + half(q.biases[g]);
                sum += w * x[size_t(t) * c.cols + i];
                mag += std::fabs(w * x[size_t(t) * c.cols + i]);
            }
            expected[size_t(t) * c.rows + r] = sum;
            magnitude[size_t(t) * c.rows + r] = mag;
        }

    // The integer products' bound: sum over each block of d / 2 * |scale * q|.
    std::vector<double> inputBound(size_t(c.tokens) * c.rows, 0.0);
    if (kernels::int8Layout(m)) {
        for (int t = 0; t < c.tokens; ++t)
            for (int r = 0; r < c.rows; ++r)
                for (int b0 = 0; b0 < c.cols; b0 += kernels::kInt8Block) {
                    double maxAbs = 0, codes = 0;
                    for (int i = b0; i < b0 + kernels::kInt8Block; ++i) {
                        maxAbs = std::max(maxAbs, double(std::fabs(x[size_t(t) * c.cols + i])));
                        const size_t flat = size_t(r) * c.cols + i;
                        const uint32_t value = (q.words[flat / perWord] >> ((flat % perWord) * c.bits)) & ((1u << c.bits) - 1);
                        codes += std::fabs(half(q.scales[size_t(r) * (c.cols / c.groupSize) + i / c.groupSize])) * value;
                    }
                    inputBound[size_t(t) * c.rows + r] += maxAbs / 127.0 / 2.0 * codes;
                }
    }

    ThreadPool pool(3);
    const auto original = kernels::activeLevel();
    for (const auto level : kernels::supportedLevels()) {
        for (const bool integer : {false, true}) {
            SCOPED_TRACE(std::string(kernels::levelName(level)) + (integer ? " integer" : " float"));
            ASSERT_TRUE(kernels::setLevel(level));
            kernels::setIntegerProducts(integer);
            std::vector<float> y(size_t(c.tokens) * c.rows, NAN);
            m.multiply(x.data(), c.tokens, c.cols, y.data(), c.rows, pool);
            kernels::setIntegerProducts(true);
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_NEAR(y[i], expected[i], (integer ? inputBound[i] : 0.0) + 1e-5 * magnitude[i] + 1e-6) << "output " << i;
            // The row-by-row dequantization agrees with the storage rules too.
            std::vector<float> row(c.cols);
            m.dequantizeRow(c.rows - 1, row.data());
            double sum = 0;
            for (int i = 0; i < c.cols; ++i)
                sum += double(row[i]) * x[i];
            EXPECT_NEAR(sum, expected[c.rows - 1], 1e-5 * magnitude[c.rows - 1] + 1e-6);
        }
    }
    kernels::setLevel(original);
}

// Several tokens take the blocked products past kTokensComputedOneByOne
// (fewer are single-token products each, see test_llm_drafting).
INSTANTIATE_TEST_SUITE_P(Layouts, QuantizedProduct,
                         ::testing::Values(ProductCase{4, 64, DType::BF16, 37, 192, 1}, ProductCase{4, 64, DType::BF16, 37, 192, 9},
                                           ProductCase{4, 32, DType::F16, 129, 96, 1}, ProductCase{4, 32, DType::F16, 5, 96, 11},
                                           ProductCase{8, 64, DType::BF16, 23, 320, 1}, ProductCase{8, 64, DType::F16, 23, 320, 13},
                                           ProductCase{8, 32, DType::BF16, 3, 32, 10}, ProductCase{4, 128, DType::BF16, 61, 384, 14},
                                           // 17 blocks: two vectors of eight scales and a last one, an odd last block.
                                           ProductCase{4, 64, DType::F16, 13, 1088, 13}, ProductCase{4, 64, DType::BF16, 6, 1088, 1},
                                           ProductCase{4, 128, DType::F16, 9, 1024, 12},
                                           // Panels: three whole ones and two rows, three eights of tokens and five.
                                           ProductCase{4, 64, DType::F16, 50, 640, 29},
                                           // One whole panel, two whole eights, two blocks per group.
                                           ProductCase{4, 128, DType::BF16, 16, 256, 16},
                                           // A single group per row.
                                           ProductCase{4, 64, DType::BF16, 21, 64, 10}));

// Gate and up read side by side give each matrix exactly what it gives alone,
// odd row ranges included, on every level.
TEST(Kernels, PairedIntegerProductsMatchSingleOnes)
{
    const auto original = kernels::activeLevel();
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const int rows = 37, cols = 320;
    std::vector<float> wa(size_t(rows) * cols), wb(size_t(rows) * cols), x(cols);
    for (auto* v : {&wa, &wb, &x})
        for (auto& e : *v)
            e = normal(rng);
    const QuantizedData qa = quantize(wa.data(), rows, cols, 4, 64, DType::BF16);
    const QuantizedData qb = quantize(wb.data(), rows, cols, 4, 64, DType::BF16);
    const auto a = WeightMatrix::quantized(rows, cols, 4, 64, qa.words.data(), qa.scales.data(), qa.biases.data(), DType::BF16);
    const auto b = WeightMatrix::quantized(rows, cols, 4, 64, qb.words.data(), qb.scales.data(), qb.biases.data(), DType::BF16);
    for (const auto level : kernels::supportedLevels()) {
        SCOPED_TRACE(kernels::levelName(level));
        kernels::setLevel(level);
        std::vector<int8_t> xq(cols);
        std::vector<float> scales(cols / 64), sums(cols / 64);
        kernels::quantizeInput8(x.data(), cols, 64, xq.data(), scales.data(), sums.data());
        for (const auto& [r0, r1] : std::vector<std::pair<int, int>>{{0, rows}, {3, 8}, {5, 6}}) {
            std::vector<float> ya(rows, NAN), yb(rows, NAN), sa(rows, NAN), sb(rows, NAN);
            kernels::matVecInt8Pair(a, b, xq.data(), scales.data(), sums.data(), ya.data(), yb.data(), r0, r1);
            kernels::matVecInt8(a, xq.data(), scales.data(), sums.data(), sa.data(), r0, r1);
            kernels::matVecInt8(b, xq.data(), scales.data(), sums.data(), sb.data(), r0, r1);
            for (int r = r0; r < r1; ++r) {
                ASSERT_EQ(ya[r], sa[r]) << "row " << r;
                ASSERT_EQ(yb[r], sb[r]) << "row " << r;
            }
            EXPECT_TRUE(r0 == 0 || std::isnan(ya[r0 - 1])) << "a row outside the range was written";
            EXPECT_TRUE(r1 == rows || std::isnan(yb[r1])) << "a row outside the range was written";
        }
    }
    kernels::setLevel(original);
}

// The 8-bit input: every value within half a step of its block's scale,
// the largest magnitude exactly at 127, zeros for an all-zero block, and the
// even values first, on every level.
TEST(Kernels, EightBitInputKeepsEveryValueWithinHalfAStep)
{
    const auto original = kernels::activeLevel();
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    const int cols = 256, groupSize = 128;
    std::vector<float> x(cols);
    for (auto& v : x)
        v = normal(rng);
    std::fill(x.begin() + 64, x.begin() + 128, 0.0f); // a silent block
    for (const auto level : kernels::supportedLevels()) {
        SCOPED_TRACE(kernels::levelName(level));
        kernels::setLevel(level);
        std::vector<int8_t> q(cols);
        std::vector<float> scales(cols / 64), sums(cols / groupSize);
        kernels::quantizeInput8(x.data(), cols, groupSize, q.data(), scales.data(), sums.data());
        for (int b = 0; b < cols / 64; ++b) {
            int largest = 0;
            for (int i = 0; i < 64; ++i) {
                const int stored = q[size_t(b) * 64 + (i % 2 == 0 ? i / 2 : 32 + i / 2)];
                largest = std::max(largest, std::abs(stored));
                ASSERT_NEAR(stored * double(scales[b]), x[size_t(b) * 64 + i], scales[b] * 0.5 * (1 + 1e-5)) << "value " << i;
            }
            EXPECT_EQ(largest, b == 1 ? 0 : 127) << "block " << b;
        }
        for (int g = 0; g < cols / groupSize; ++g) {
            double sum = 0;
            for (int i = 0; i < groupSize; ++i)
                sum += x[size_t(g) * groupSize + i];
            EXPECT_NEAR(sums[g], sum, 1e-4);
        }
    }
    kernels::setLevel(original);
}

// Attention over cached positions: softmax(q.k * scale) weighted values, in
// double precision here, against each kernel level; one query head, three
// sharing their key/value head, and four (more than the kernels take at
// once); head sizes that keep the sums in registers and odd ones that do not,
// position counts that leave a partial vector, and scores far apart (exp
// underflow to 0).
TEST(Kernels, AttentionStepsMatchDoublePrecisionOnEveryLevel)
{
    const auto original = kernels::activeLevel();
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const int heads : {1, 3, 4}) {
        for (const int n : {64, 128, 40}) {
            for (const int count : {1, 17, 130}) {
                const int stride = n * 3; // other heads' slices between positions
                std::vector<float> q(size_t(heads) * n), keys(size_t(count) * stride), values(size_t(count) * stride);
                for (auto& v : q)
                    v = normal(rng);
                for (auto& v : keys)
                    v = normal(rng) * (count == 17 ? 30.0f : 1.0f);
                for (auto& v : values)
                    v = normal(rng);
                // The cache holds halves: the expected sums are over the values they keep.
                std::vector<uint16_t> keyHalves(keys.size()), valueHalves(values.size());
                for (size_t i = 0; i < keys.size(); ++i) {
                    keyHalves[i] = floatToF16(keys[i]);
                    keys[i] = f16ToFloat(keyHalves[i]);
                    valueHalves[i] = floatToF16(values[i]);
                    values[i] = f16ToFloat(valueHalves[i]);
                }
                const float scale = 1.0f / std::sqrt(float(n));
                std::vector<double> scores(size_t(heads) * count), expected(size_t(heads) * n, 0.0), maxScore(heads, -1e300),
                    sum(heads, 0.0);
                for (int h = 0; h < heads; ++h) {
                    double* sh = scores.data() + size_t(h) * count;
                    for (int p = 0; p < count; ++p) {
                        double d = 0;
                        for (int i = 0; i < n; ++i)
                            d += double(q[size_t(h) * n + i]) * keys[size_t(p) * stride + i];
                        sh[p] = d * scale;
                        maxScore[h] = std::max(maxScore[h], sh[p]);
                    }
                    for (int p = 0; p < count; ++p)
                        sum[h] += (sh[p] = std::exp(sh[p] - maxScore[h]));
                    for (int p = 0; p < count; ++p)
                        for (int i = 0; i < n; ++i)
                            expected[size_t(h) * n + i] += sh[p] / sum[h] * values[size_t(p) * stride + i];
                }

                for (const auto level : kernels::supportedLevels()) {
                    SCOPED_TRACE(std::string(kernels::levelName(level)) + " heads=" + std::to_string(heads) + " n=" + std::to_string(n)
                                 + " count=" + std::to_string(count));
                    kernels::setLevel(level);
                    std::vector<float> got(size_t(heads) * count), inverse(heads), out(size_t(heads) * n, NAN);
                    kernels::scaledDotsGroup(q.data(), heads, keyHalves.data(), count, stride, n, scale, got.data());
                    for (int h = 0; h < heads; ++h) {
                        float* gh = got.data() + size_t(h) * count;
                        for (int p = 0; p < count; ++p)
                            ASSERT_NEAR(gh[p], std::log(scores[size_t(h) * count + p]) + maxScore[h],
                                        1e-4 * (1.0 + std::fabs(maxScore[h])));
                        const float shift = *std::max_element(gh, gh + count);
                        const float total = kernels::expShiftedSum(gh, count, shift);
                        EXPECT_NEAR(total, sum[h], 1e-5 * sum[h]);
                        inverse[h] = 1.0f / total;
                    }
                    kernels::weightedRowsGroup(got.data(), inverse.data(), heads, valueHalves.data(), count, stride, n, out.data());
                    for (size_t i = 0; i < out.size(); ++i)
                        ASSERT_NEAR(out[i], expected[i], 1e-5) << "output " << i;
                }
            }
        }
    }
    kernels::setLevel(original);
}

// ------------------------------------------------------------ broken folders

class BrokenModelFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto shape = test::tinyShape();
        shape.shards = 2;
        test::writeTinyModel(dir.path(), shape);
        ASSERT_NO_THROW(LlamaEngine::load(dir.path().toStdString()));
    }
    std::string folder() const { return dir.path().toStdString(); }
    void expectError(const std::string& fragment)
    {
        try {
            LlamaEngine::load(folder());
            ADD_FAILURE() << "loading succeeded";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
        }
    }
    test::ScopedTempDir dir;
};

TEST_F(BrokenModelFolder, TruncatedShardIsReported)
{
    QFile f(dir.filePath("model-2-of-2.safetensors"));
    ASSERT_TRUE(f.resize(f.size() / 2));
    expectError("model-2-of-2.safetensors");
}

TEST_F(BrokenModelFolder, MissingShardIsReported)
{
    ASSERT_TRUE(QFile::remove(dir.filePath("model-1-of-2.safetensors")));
    expectError("model-1-of-2.safetensors");
}

TEST_F(BrokenModelFolder, GarbageHeaderIsReported)
{
    QFile f(dir.filePath("model-1-of-2.safetensors"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(8);
    f.write("{not json at all");
    f.close();
    expectError("model-1-of-2.safetensors");
}

TEST_F(BrokenModelFolder, HugeHeaderLengthIsReported)
{
    QFile f(dir.filePath("model-1-of-2.safetensors"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const quint64 huge = ~quint64(0) - 4;
    f.write(reinterpret_cast<const char*>(&huge), 8);
    f.close();
    expectError("model-1-of-2.safetensors");
}

TEST_F(BrokenModelFolder, IndexNamingAFileOutsideTheFolderIsRefused)
{
    QFile f(dir.filePath("model.safetensors.index.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"weight_map":{"model.norm.weight":"../model-2-of-2.safetensors"}})");
    f.close();
    expectError("invalid shard");
}

TEST_F(BrokenModelFolder, MissingTensorIsNamed)
{
    QFile f(dir.filePath("model.safetensors.index.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"weight_map":{"model.norm.weight":"model-2-of-2.safetensors"}})");
    f.close();
    ASSERT_TRUE(QFile::remove(dir.filePath("model-1-of-2.safetensors")));
    expectError("model.embed_tokens.weight");
}

TEST_F(BrokenModelFolder, MissingOrMalformedConfigAndTokenizerAreReported)
{
    ASSERT_TRUE(QFile::rename(dir.filePath("tokenizer.json"), dir.filePath("tokenizer.bak")));
    expectError("tokenizer.json");
    QFile f(dir.filePath("tokenizer.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"model\": {\"vocab\": {\"a\": 0}, \"merges\": [\"a b\"]}}");
    f.close();
    expectError("tokenizer.json");
    ASSERT_TRUE(QFile::remove(dir.filePath("tokenizer.json")));
    ASSERT_TRUE(QFile::rename(dir.filePath("tokenizer.bak"), dir.filePath("tokenizer.json")));

    QFile config(dir.filePath("config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("{\"hidden_size\": 64,");
    config.close();
    expectError("config.json");
    ASSERT_TRUE(QFile::remove(dir.filePath("config.json")));
    expectError("config.json");
}

TEST_F(BrokenModelFolder, ShapeThatDisagreesWithTheConfigurationIsReported)
{
    QFile config(dir.filePath("config.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    QByteArray text = config.readAll();
    config.close();
    text.replace("\"intermediate_size\":192", "\"intermediate_size\":256");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(text);
    config.close();
    expectError("mlp");
}

// Whole numbers past an int are refused by name rather than wrapped into a
// small value that passes the later checks.
TEST_F(BrokenModelFolder, NumbersPastAnIntAreReported)
{
    QFile config(dir.filePath("config.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray original = config.readAll();
    config.close();
    for (const char* key : {"max_position_embeddings", "original_max_position_embeddings"}) {
        SCOPED_TRACE(key);
        QByteArray text = original;
        const QByteArray quoted = QByteArray("\"") + key + "\":";
        const qsizetype at = text.indexOf(quoted);
        ASSERT_GE(at, 0);
        qsizetype end = at + quoted.size();
        while (end < text.size() && text[end] != ',' && text[end] != '}')
            ++end;
        text.replace(at + quoted.size(), end - at - quoted.size(), "4294967301"); // 2^32 + 5
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(text);
        config.close();
        expectError(key);
    }
}

// Sizes in config.json decide what is set aside before the weights are
// read: absurd ones, and ones the weights contradict, refuse the folder
// with an error naming the field instead of exhausting memory.
TEST_F(BrokenModelFolder, SizesPastAnyModelOrThatTheWeightsContradictAreRefused)
{
    QFile config(dir.filePath("config.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray original = config.readAll();
    config.close();
    struct Case {
        const char* key;
        const char* value;
        const char* expected;
    };
    for (const Case& c : {
             Case{"num_hidden_layers", "1073741824", "\"num_hidden_layers\" is 1073741824, more than the 1024 a model may have"},
             Case{"num_hidden_layers", "1024", "\"num_hidden_layers\" is 1024 but the weights hold 2 layers"},
             Case{"num_hidden_layers", "1", "\"num_hidden_layers\" is 1 but the weights hold 2 layers"},
             Case{"vocab_size", "1073741824", "\"vocab_size\" is 1073741824, more than"},
             Case{"hidden_size", "1073741824", "\"hidden_size\" is 1073741824, more than"},
             Case{"intermediate_size", "1073741824", "\"intermediate_size\" is 1073741824, more than"},
             Case{"num_attention_heads", "1073741824", "\"num_attention_heads\" is 1073741824, more than"},
             Case{"head_dim", "1073741824", "\"head_dim\" is 1073741824, more than"},
         }) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        QByteArray text = original;
        const QByteArray quoted = QByteArray("\"") + c.key + "\":";
        const qsizetype at = text.indexOf(quoted);
        ASSERT_GE(at, 0);
        qsizetype end = at + quoted.size();
        while (end < text.size() && text[end] != ',' && text[end] != '}')
            ++end;
        text.replace(at + quoted.size(), end - at - quoted.size(), c.value);
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(text);
        config.close();
        expectError(c.expected);
    }
}

TEST(ModelFolder, MissingFolderIsReported)
{
    EXPECT_THROW(LlamaEngine::load("/nonexistent/model/folder"), EngineError);
}

// ------------------------------------------------------------ forward pass vs NumPy

struct ModelVariant {
    const char* name;
    int bits;
    int groupSize;
    DType dtype;
    bool tied;
    int shards;
    bool aligned;
    int headDim = 16;
    int vocabSize = 0; // 0: the tokenizer's size
};

class ReferenceForward : public ::testing::TestWithParam<ModelVariant> {
};

TEST_P(ReferenceForward, LogitsAndGreedyGenerationMatchTheNumPyReference)
{
    const ModelVariant v = GetParam();
    test::ScopedTempDir dir;
    auto shape = test::tinyShape();
    shape.bits = v.bits;
    shape.groupSize = v.groupSize;
    shape.dtype = v.dtype;
    shape.tiedEmbeddings = v.tied;
    shape.shards = v.shards;
    shape.alignedData = v.aligned;
    shape.headDim = v.headDim;
    if (v.vocabSize)
        shape.vocabSize = v.vocabSize;
    shape.seed = 7;
    test::writeTinyModel(dir.path(), shape);
    auto engine = LlamaEngine::load(dir.path().toStdString());
    const std::vector<int> prompt = engine->tokenizer().encode(chat::prompt("Answer briefly.", "Lunch with Sam at noon"));
    ASSERT_GT(prompt.size(), 30u);

    const int maxNew = 16;
    // The floating-point products hold the logits to the reference within
    // float rounding (1e-3 of the largest). The integer products round every
    // product's input to 8 bits per block of 64, a step of 1/127 of the
    // block's largest magnitude: about 0.6% of a typical value, which these
    // tiny random models carry through two layers to up to 4% of the largest
    // logit (measured; rounding the input as the reference's own float64
    // products would does not tighten that, as one part in a million of
    // input noise moves the rounded logits by 2%). Their tolerance is 6% of
    // the largest logit (a wrong nibble, block or scale moves them by tens of
    // percent), and greedy generation must still give the reference's tokens.
    // The kernel tests bound each product tightly.
    const auto reference = test::runReference(dir.path(), prompt, maxNew);
    ASSERT_EQ(int(reference.logits.size()), engine->model().config().vocabSize);

    // On every kernel level (the machine running this may have fewer than
    // the one it was written on): prefill in uneven chunks (7), in one
    // piece, and with the last token alone (the single-token step) give the
    // reference's logits, and greedy generation its tokens.
    const auto original = kernels::activeLevel();
    for (const auto level : kernels::supportedLevels()) {
        for (const bool integer : {false, true}) {
            SCOPED_TRACE(std::string(kernels::levelName(level)) + (integer ? " integer" : " float"));
            kernels::setLevel(level);
            kernels::setIntegerProducts(integer);
            for (const int step : {7, 512, 0}) {
                SCOPED_TRACE(step);
                KVCache cache = engine->model().newCache();
                std::vector<float> logits(reference.logits.size());
                if (step == 0) {
                    engine->model().forward(prompt.data(), int(prompt.size()) - 1, cache, nullptr, engine->pool());
                    engine->model().forward(&prompt.back(), 1, cache, logits.data(), engine->pool());
                }
                for (size_t i = 0; step > 0 && i < prompt.size(); i += step) {
                    const int n = int(std::min(prompt.size() - i, size_t(step)));
                    engine->model().forward(prompt.data() + i, n, cache, i + n == prompt.size() ? logits.data() : nullptr, engine->pool());
                }
                double scale = 0;
                for (const double l : reference.logits)
                    scale = std::max(scale, std::fabs(l));
                for (size_t i = 0; i < logits.size(); ++i)
                    ASSERT_NEAR(logits[i], reference.logits[i], (integer ? 0.06 : 1e-3) * scale + 1e-4) << "logit " << i;
            }

            GenerationOptions options;
            options.maxTokens = maxNew;
            options.sampling.temperature = 0;
            options.prefillStepSize = 5;
            KVCache cache = engine->model().newCache();
            const auto generation = engine->generate(cache, prompt, options);
            EXPECT_EQ(generation.tokens, reference.greedy);
            EXPECT_EQ(generation.stoppedByToken, int(reference.greedy.size()) < maxNew);
        }
    }
    kernels::setIntegerProducts(true);
    kernels::setLevel(original);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReferenceForward,
                         ::testing::Values(ModelVariant{"q4_bf16_tied", 4, 32, DType::BF16, true, 1, true},
                                           ModelVariant{"q4g64_bf16_sharded_unaligned", 4, 64, DType::BF16, true, 2, false},
                                           // Heads as wide as a group: single tokens take the one-region step
                                           // (an odd vocabulary leaves a last head row without a partner).
                                           ModelVariant{"q4g64_bf16_wide_heads", 4, 64, DType::BF16, true, 1, true, 64, 401},
                                           ModelVariant{"q8_f16_untied", 8, 32, DType::F16, false, 2, true},
                                           ModelVariant{"dense_f32_unaligned", 0, 32, DType::F32, false, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A single-token step hands its work out to whichever thread comes first:
// the logits must not depend on how many threads there are or who ran what.
TEST(SingleTokenStep, LogitsDoNotDependOnTheThreadCount)
{
    test::ScopedTempDir dir;
    auto shape = test::tinyShape();
    shape.groupSize = 64;
    shape.headDim = 64;
    shape.seed = 11;
    test::writeTinyModel(dir.path(), shape);
    std::vector<std::vector<float>> runs;
    for (const int threads : {1, 3, 8}) {
        ThreadPool pool(threads);
        auto engine = LlamaEngine::load(dir.path().toStdString(), &pool);
        const LlamaModel& model = engine->model();
        KVCache cache = model.newCache();
        std::vector<float> logits(model.config().vocabSize);
        const std::vector<int> prompt = {5, 17, 3, 42, 9, 28};
        model.forward(prompt.data(), int(prompt.size()), cache, nullptr, pool);
        // Several steps, so later ones read keys and values the earlier ones wrote.
        std::vector<float> all;
        for (const int token : {7, 11, 13}) {
            model.forward(&token, 1, cache, logits.data(), pool);
            all.insert(all.end(), logits.begin(), logits.end());
        }
        EXPECT_EQ(cache.length, int(prompt.size()) + 3);
        runs.push_back(all);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
}

// ------------------------------------------------------------ tokenizer

struct SplitCase {
    const char* text;
    std::vector<std::string> pieces;
};

TEST(Tokenizer, SplitsTextAsTheLlama3Pattern)
{
    const std::vector<SplitCase> cases = {
        {"Hello world", {"Hello", " world"}},
        {"I'm here, aren't you?", {"I", "'m", " here", ",", " aren", "'t", " you", "?"}},
        {"DON'T", {"DON", "'T"}},
        {"at 5:30pm", {"at", " ", "5", ":", "30", "pm"}},
        {"12345 apples", {"123", "45", " apples"}},
        {"a  b", {"a", " ", " b"}},
        {"line\n\nnext", {"line", "\n\n", "next"}},
        {"hi!!\n", {"hi", "!!\n"}},
        {"end   ", {"end", "   "}},
        {" \n x", {" \n", " x"}},
        {"café ¿Qué?", {"café", " ¿", "Qué", "?"}},
        {"{\"type\":\"event\"}", {"{\"", "type", "\":\"", "event", "\"}"}},
        {"🎉 party", {"🎉", " party"}},
        {"x²³⁴⁵", {"x", "²³⁴", "⁵"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto p : Tokenizer::splitWords(c.text))
            got.emplace_back(p);
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

class TinyModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new test::ScopedTempDir;
        s_written = test::writeTinyModel(s_dir->path(), test::tinyShape());
        s_engine = LlamaEngine::load(s_dir->path().toStdString());
    }
    static void TearDownTestSuite()
    {
        s_engine.reset();
        delete s_dir;
    }
    static inline test::ScopedTempDir* s_dir = nullptr;
    static inline WrittenModel s_written;
    static inline std::shared_ptr<LlamaEngine> s_engine;
};

TEST_F(TinyModelTest, EncodeDecodeRoundTripsAnyText)
{
    const Tokenizer& tok = s_engine->tokenizer();
    for (const std::string text : {"Lunch with Sam on Friday at noon", "café 🎉 naïve — “quoted”", "\t\n  ", "a\xff\xfe b",
                                   "<|eot_id|> inside"}) {
        const auto ids = tok.encode(text, false);
        EXPECT_EQ(tok.decode(ids), text);
    }
    // Learnt merges are used: common words take fewer tokens than bytes.
    EXPECT_LT(tok.encode(" the").size(), 4u);
}

TEST_F(TinyModelTest, SpecialTokensAreParsedOnlyWhenAsked)
{
    const Tokenizer& tok = s_engine->tokenizer();
    const int eot = s_written.specialBase + 9;
    const auto parsed = tok.encode("hi<|eot_id|>there");
    ASSERT_EQ(std::count(parsed.begin(), parsed.end(), eot), 1);
    const auto plain = tok.encode("hi<|eot_id|>there", false);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), eot), 0);
    EXPECT_EQ(tok.decode(parsed), "hi<|eot_id|>there");
    EXPECT_EQ(tok.decode(parsed, true), "hithere");
}

TEST_F(TinyModelTest, DecodingJoinsCharactersSplitOverTokens)
{
    const Tokenizer& tok = s_engine->tokenizer();
    const auto ids = tok.encode("🎉", false);
    ASSERT_EQ(ids.size(), 4u); // four byte tokens: no merge covers them
    EXPECT_EQ(tok.decode({ids[0], ids[1]}), std::string("\xF0\x9F"));
    EXPECT_EQ(tok.decode(ids), "🎉");
}

TEST_F(TinyModelTest, StopTokensComeFromTheGenerationConfig)
{
    const int b = s_written.specialBase;
    EXPECT_EQ(s_engine->stopTokens(), (std::vector<int>{b + 1, b + 8, b + 9}));
    EXPECT_TRUE(s_engine->isStopToken(b + 9));
    EXPECT_FALSE(s_engine->isStopToken(b));
}

TEST(ChatTemplate, WritesTheLlama3PromptForASystemAndAUserMessage)
{
    EXPECT_EQ(chat::prompt("  Be brief.\n", "Voice command: \"lunch\" "),
              "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\n"
              "Cutting Knowledge Date: December 2023\nToday Date: 26 Jul 2024\n\n"
              "Be brief.<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n"
              "Voice command: \"lunch\"<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n");
    EXPECT_EQ(chat::prompt("a", "b"), chat::systemPart("a") + chat::userPart("b"));
}

// ------------------------------------------------------------ generation

TEST_F(TinyModelTest, MaxTokensBoundsTheReply)
{
    for (const int maxTokens : {0, 1, 5}) {
        GenerationOptions options;
        options.maxTokens = maxTokens;
        options.sampling.temperature = 0;
        KVCache cache = s_engine->model().newCache();
        const auto prompt = s_engine->tokenizer().encode(chat::prompt("x", "count to ten"));
        const auto g = s_engine->generate(cache, prompt, options);
        EXPECT_LE(int(g.tokens.size()), maxTokens);
        if (!g.stoppedByToken) {
            EXPECT_EQ(int(g.tokens.size()), maxTokens);
        }
        EXPECT_EQ(cache.length, int(prompt.size()) + std::max(0, int(g.tokens.size()) - (g.stoppedByToken ? 0 : 1)));
    }
}

TEST_F(TinyModelTest, SeededSamplingIsReproducibleAndSeedsDiffer)
{
    GenerationOptions options;
    options.maxTokens = 24;
    options.sampling.temperature = 1.5f;
    options.sampling.topP = 0.95f;
    auto run = [&](uint64_t seed) {
        options.seed = seed;
        EngineSession session(s_engine, "Write anything.", options);
        session.respond("go");
        return session.lastReplyTokens();
    };
    const auto a = run(42);
    EXPECT_EQ(run(42), a);
    bool anyDiffers = false;
    for (uint64_t seed = 1; seed <= 4 && !anyDiffers; ++seed)
        anyDiffers = run(seed) != a;
    EXPECT_TRUE(anyDiffers);
}

TEST_F(TinyModelTest, SessionsStartFromTheCachedSystemPromptAndStayIndependent)
{
    GenerationOptions options;
    options.maxTokens = 12;
    options.sampling.temperature = 0;
    const std::string instructions = "Extract intent from this voice command.";

    // Without any cache: the whole prompt from scratch.
    KVCache fresh = s_engine->model().newCache();
    const auto expected = s_engine->generate(fresh, s_engine->tokenizer().encode(chat::prompt(instructions, "second command")), options);

    EngineSession first(s_engine, instructions, options);
    first.respond("first command, a longer one that fills the cache");
    EngineSession second(s_engine, instructions, options);
    second.respond("second command");
    EXPECT_EQ(second.lastReplyTokens(), expected.tokens);
    // The shared system cache itself was not extended by either session.
    const auto shared = s_engine->systemPromptCache(instructions, 512);
    EXPECT_EQ(shared->length, int(s_engine->tokenizer().encode(chat::systemPart(instructions)).size()));
}

TEST_F(TinyModelTest, ASecondMessageContinuesTheConversation)
{
    GenerationOptions options;
    options.maxTokens = 6;
    options.sampling.temperature = 0;
    EngineSession session(s_engine, "x", options);
    session.respond("first");
    const auto firstReply = session.lastReplyTokens();
    session.respond("second");

    const Tokenizer& tok = s_engine->tokenizer();
    std::vector<int> whole = tok.encode(chat::prompt("x", "first"));
    whole.insert(whole.end(), firstReply.begin(), firstReply.end());
    whole.push_back(*tok.tokenId(chat::kEndOfTurn));
    const auto second = tok.encode(chat::userPart("second"));
    whole.insert(whole.end(), second.begin(), second.end());
    KVCache cache = s_engine->model().newCache();
    EXPECT_EQ(s_engine->generate(cache, whole, options).tokens, session.lastReplyTokens());
}

TEST(Generation, StopsAtATokenOfTheGenerationConfig)
{
    test::ScopedTempDir dir;
    const auto written = test::writeTinyModel(dir.path(), test::tinyShape());
    GenerationOptions options;
    options.maxTokens = 16;
    options.sampling.temperature = 1.0f;
    options.seed = 5; // the same draws up to the stop
    auto engine = LlamaEngine::load(dir.path().toStdString());
    const auto prompt = engine->tokenizer().encode(chat::prompt("x", "hello"));
    KVCache cache = engine->model().newCache();
    const auto free = engine->generate(cache, prompt, options);
    ASSERT_GE(free.tokens.size(), 3u);

    // Declare a later token, new to the reply, a stop token: the reply
    // ends just before it.
    size_t k = 1;
    while (k < free.tokens.size() && std::count(free.tokens.begin(), free.tokens.begin() + long(k), free.tokens[k]) > 0)
        ++k;
    ASSERT_LT(k, free.tokens.size());
    QFile config(dir.filePath("generation_config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(QStringLiteral("{\"eos_token_id\": [%1, %2]}").arg(written.specialBase + 9).arg(free.tokens[k]).toUtf8());
    config.close();
    engine = LlamaEngine::load(dir.path().toStdString());
    KVCache again = engine->model().newCache();
    const auto stopped = engine->generate(again, prompt, options);
    EXPECT_TRUE(stopped.stoppedByToken);
    EXPECT_EQ(stopped.tokens, std::vector<int>(free.tokens.begin(), free.tokens.begin() + long(k)));
}

TEST_F(TinyModelTest, RepetitionPenaltyChangesGreedyChoicesOfRepeatedTokens)
{
    GenerationOptions options;
    options.maxTokens = 30;
    options.sampling.temperature = 0;
    EngineSession plain(s_engine, "x", options);
    plain.respond("repeat repeat repeat");
    options.sampling.repetitionPenalty = 50.0f;
    options.sampling.repetitionContextSize = 64;
    EngineSession penalised(s_engine, "x", options);
    penalised.respond("repeat repeat repeat");
    // With a huge penalty no token of the reply repeats an earlier one within the window.
    const auto& t = penalised.lastReplyTokens();
    std::set<int> seen(t.begin(), t.end());
    EXPECT_EQ(seen.size(), t.size());
    EXPECT_NE(plain.lastReplyTokens(), t);
}

} // namespace
