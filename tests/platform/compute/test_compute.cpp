#include "platform/compute/EngineError.h"
#include "platform/compute/Half.h"
#include "platform/compute/SafeTensors.h"
#include "platform/compute/ThreadPool.h"
#include "platform/compute/VectorKernels.h"

#include "support/Skips.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kestrin;
using namespace kestrin::engine;

namespace {

// ------------------------------------------------------------ vector kernels

TEST(Kernels, DotAndAxpyAgreeOnOddLengths)
{
    const auto original = kernels::activeLevel();
    for (const int n : {1, 7, 16, 33, 128, 131}) {
        std::vector<float> a(n), b(n), y(n, 1.0f);
        double expected = 0;
        for (int i = 0; i < n; ++i) {
            a[i] = float(i % 7) - 3.0f;
            b[i] = 0.5f * float(i % 5);
            expected += double(a[i]) * b[i];
        }
        for (const auto level : kernels::supportedLevels()) {
            kernels::setLevel(level);
            EXPECT_NEAR(kernels::dot(a.data(), b.data(), n), expected, 1e-4) << kernels::levelName(level) << " n=" << n;
            std::vector<float> yy = y;
            kernels::axpy(yy.data(), 2.0f, b.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_FLOAT_EQ(yy[i], 1.0f + 2.0f * b[i]);
        }
    }
    kernels::setLevel(original);
}

// The cache's half-precision rounding is the same on every level: to nearest,
// ties to even, through subnormals and into infinity, and back exactly.
TEST(Kernels, HalfConversionsAgreeOnEveryLevel)
{
    const std::vector<float> values = {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 65519.0f, 65520.0f, -1e6f, 6.1035156e-05f, 5.9604645e-08f,
                                       2.9802322e-08f, 2.9802326e-08f, 8.940697e-08f, 1.0f + 1.0f / 2048.0f, 1.0f + 3.0f / 2048.0f,
                                       3.14159265f, -123.456f, 1e-10f};
    std::vector<float> x;
    for (int copy = 0; copy < 3; ++copy) // lengths past the vector width, with a tail
        x.insert(x.end(), values.begin(), values.end());
    const auto original = kernels::activeLevel();
    for (const auto level : kernels::supportedLevels()) {
        SCOPED_TRACE(kernels::levelName(level));
        kernels::setLevel(level);
        std::vector<uint16_t> halves(x.size());
        kernels::toHalf(x.data(), int(x.size()), halves.data());
        std::vector<float> back(x.size());
        kernels::fromHalf(halves.data(), int(halves.size()), back.data());
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(halves[i], floatToF16(x[i])) << x[i];
            EXPECT_EQ(std::bit_cast<uint32_t>(back[i]), std::bit_cast<uint32_t>(f16ToFloat(halves[i]))) << x[i];
        }
    }
    kernels::setLevel(original);
    // Spot checks of the rounding itself.
    EXPECT_EQ(floatToF16(1.0f + 1.0f / 2048.0f), 0x3C00); // a tie goes to the even neighbour
    EXPECT_EQ(floatToF16(1.0f + 3.0f / 2048.0f), 0x3C02);
    EXPECT_EQ(floatToF16(65520.0f), 0x7C00);
    EXPECT_EQ(floatToF16(5.9604645e-08f), 0x0001);
}

// Each level's softmax, GELU and shifted exponentials against double
// precision, on lengths around the vector widths. Every level the processor
// has runs here; one it lacks shows as skipped.
class VectorKernelLevel : public ::testing::TestWithParam<kernels::Level> {
protected:
    void SetUp() override
    {
        if (!kernels::processorHas(GetParam()))
            KESTRIN_SKIP_UNSUPPORTED() << "this processor has no " << kernels::levelName(GetParam()) << " level";
        ASSERT_TRUE(kernels::setLevel(GetParam()));
    }
    void TearDown() override { kernels::setLevel(original); }

    // Scores from -30 to 30, in a repeatable but unordered pattern.
    static std::vector<float> scores(int n, float spread)
    {
        std::vector<float> x(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            x[size_t(i)] = spread * (float((i * 37) % 101) / 50.0f - 1.0f);
        return x;
    }

    const kernels::Level original = kernels::activeLevel();
};

TEST_P(VectorKernelLevel, SoftmaxOfTheVisiblePartMatchesDoublePrecision)
{
    struct Case {
        int visible;
        int size;
        float spread;
    };
    for (const Case& c : {Case{1, 1, 1}, Case{5, 9, 3}, Case{16, 16, 30}, Case{17, 40, 10}, Case{100, 100, 0}, Case{1500, 1500, 30},
                          Case{333, 448, 8}}) {
        SCOPED_TRACE(std::to_string(c.visible) + " of " + std::to_string(c.size));
        std::vector<float> row = scores(c.size, c.spread);
        const std::vector<float> x = row;
        kernels::softmaxRow(row.data(), c.visible, c.size);
        // The shifted scores as the kernel forms them (in single precision),
        // then everything after in double.
        float mx = -INFINITY;
        for (int i = 0; i < c.visible; ++i)
            mx = std::max(mx, x[size_t(i)]);
        double sum = 0;
        for (int i = 0; i < c.visible; ++i)
            sum += std::exp(double(x[size_t(i)] - mx));
        for (int i = 0; i < c.size; ++i) {
            const double expected = i < c.visible ? std::exp(double(x[size_t(i)] - mx)) / sum : 0.0;
            ASSERT_NEAR(row[size_t(i)], expected, 1e-9 + 1e-6 * expected) << "at " << i;
        }
    }
}

TEST_P(VectorKernelLevel, GeluMatchesTheErfFormInDoublePrecision)
{
    for (const int n : {1, 15, 16, 33, 1000}) {
        std::vector<float> x = scores(n, 12);
        x[0] = 0.0f;
        const std::vector<float> in = x;
        kernels::gelu(x.data(), n);
        for (int i = 0; i < n; ++i) {
            const double v = in[size_t(i)];
            const double expected = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
            ASSERT_NEAR(x[size_t(i)], expected, 1e-6 * std::max(1.0, std::abs(v))) << "gelu(" << v << "), n=" << n;
        }
    }
}

TEST_P(VectorKernelLevel, ShiftedExponentialsAndTheirSumMatchDoublePrecision)
{
    for (const int n : {1, 7, 16, 31, 500}) {
        std::vector<float> v = scores(n, 40);
        const std::vector<float> in = v;
        const float shift = *std::max_element(in.begin(), in.end());
        const float sum = kernels::expShiftedSum(v.data(), n, shift);
        double expectedSum = 0;
        for (int i = 0; i < n; ++i) {
            const double expected = std::exp(double(in[size_t(i)] - shift));
            expectedSum += expected;
            ASSERT_NEAR(v[size_t(i)], expected, 1e-30 + 1e-6 * expected) << "at " << i << ", n=" << n;
        }
        EXPECT_NEAR(sum, expectedSum, 1e-6 * expectedSum);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, VectorKernelLevel,
                         ::testing::Values(kernels::Level::Portable, kernels::Level::Avx2, kernels::Level::AvxVnni,
                                           kernels::Level::Avx512, kernels::Level::Avx512Vnni),
                         [](const auto& info) { return std::string(kernels::levelName(info.param)); });

// ------------------------------------------------------------ model files

// A safetensors file whose one tensor claims `shape` and spans `bytes` bytes.
// The element count of each bad shape, times four bytes, wraps round to the
// bytes given, so only a checked product tells it from a real tensor.
TEST(TensorFile, ShapesWhoseElementCountOverflowsAreRefused)
{
    struct Case {
        const char* name;
        const char* shape;
        int bytes;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"a real tensor", "[2, 2]", 16, true},
        {"an empty tensor", "[0, 3]", 0, true},
        {"2^64 elements, wrapping to none", "[4294967296, 4294967296]", 0, false},
        {"2^62 + 4 elements, wrapping to 16 bytes", "[4, 1048577, 1099510579201]", 16, false},
        {"a zero beside dimensions whose product overflows", "[0, 4294967296, 4294967296]", 0, false},
        {"a negative dimension", "[-4, -1]", 16, false},
        {"a fractional dimension", "[2.5, 1.6]", 16, false},
    };
    test::ScopedTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath("model.safetensors").toStdString();
        const std::string header = std::string(R"({"w":{"dtype":"F32","shape":)") + c.shape + R"(,"data_offsets":[0,)" +
                                   std::to_string(c.bytes) + "]}}";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const uint64_t size = header.size();
        out.write(reinterpret_cast<const char*>(&size), 8);
        out << header << std::string(size_t(c.bytes), '\0');
        out.close();
        if (c.loads) {
            const auto store = TensorStore::openFiles({path});
            EXPECT_EQ(size_t(store->get("w").elements()) * 4, size_t(c.bytes));
            continue;
        }
        try {
            TensorStore::openFiles({path});
            ADD_FAILURE() << "a tensor with the shape " << c.shape << " was accepted";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("tensor w"), std::string::npos) << e.what();
        }
    }
}

// ------------------------------------------------------------ thread pool

// Under a narrower affinity mask (as taskset -c 0-3 gives) the pool has one
// thread per processor of the mask, and every one of them takes part.
TEST(ThreadPool, SizesItselfFromTheAffinityMask)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    const int all = CPU_COUNT(&original);
    if (all < 2)
        KESTRIN_SKIP_UNSUPPORTED() << "one processor leaves no narrower mask";
    for (const int wanted : {1, (all + 1) / 2}) {
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
            if (CPU_ISSET(cpu, &original)) {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof(narrow), &narrow), 0);
        EXPECT_EQ(ThreadPool::availableProcessors(), wanted);
        {
            ThreadPool pool;
            EXPECT_EQ(pool.size(), wanted);
            std::atomic<int64_t> sum{0};
            pool.parallelFor(1000, 7, [&](int64_t begin, int64_t end) {
                for (int64_t i = begin; i < end; ++i)
                    sum += i;
            });
            EXPECT_EQ(sum.load(), 999 * 1000 / 2);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
    }
    EXPECT_EQ(ThreadPool::availableProcessors(), all);
}

// The team a loop counts on: the processors that other processes' runnable
// threads leave free, never fewer than half of them, at most the pool.
TEST(ThreadPool, FitsItsTeamToTheProcessorsLeftFree)
{
    struct Case {
        int pool, processors, others, team;
    };
    for (const Case& c : {Case{8, 8, 0, 8}, Case{8, 8, 4, 4}, Case{8, 8, 3, 5}, Case{8, 8, 8, 4}, Case{8, 8, 20, 4},
                          Case{7, 7, 5, 4}, Case{4, 8, 2, 4}, Case{8, 8, -3, 8}, Case{1, 8, 0, 1}, Case{1, 1, 3, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.pool << " threads, " << c.processors << " processors, " << c.others << " others");
        EXPECT_EQ(ThreadPool::teamFor(c.pool, c.processors, c.others), c.team);
    }
}

// Loops handed out back to back, each with a body of its own that dies when
// the loop returns, from two callers at once and across team changes: every
// index is run exactly once, by the loop it belongs to. A worker that takes a
// piece of a finished loop, or an index twice, shows up as a wrong count.
TEST(ThreadPool, BackToBackLoopsRunEveryIndexOnceInTheirOwnLoop)
{
    ThreadPool pool(4);
    std::atomic<int> wrong{0};
    const auto caller = [&](int seed) {
        for (int loop = 0; loop < 3000; ++loop) {
            const int64_t count = 1 + (loop * 7 + seed) % 97;
            const int64_t grain = 1 + (loop + seed) % 5;
            std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
            pool.parallelFor(count, grain, [&hits](int64_t begin, int64_t end) {
                for (int64_t i = begin; i < end; ++i)
                    ++hits[size_t(i)];
            });
            for (const auto& h : hits)
                if (h.load() != 1)
                    ++wrong;
            if (seed == 0 && loop % 500 == 0)
                pool.setTeam(1 + loop / 500 % 4);
        }
    };
    std::thread other(caller, 1);
    caller(0);
    other.join();
    pool.setTeam(pool.size());
    EXPECT_EQ(wrong.load(), 0);
}

// A narrower team runs every piece of a loop on its threads alone; the
// workers set aside take no piece, and all take part again once it grows.
TEST(ThreadPool, NarrowerTeamRunsEveryPieceOnItsThreads)
{
    ThreadPool pool(4);
    for (const int team : {1, 2, 4}) {
        SCOPED_TRACE(team);
        pool.setTeam(team);
        EXPECT_EQ(pool.team(), team);
        std::mutex mutex;
        std::condition_variable joined;
        std::set<std::thread::id> threads;
        std::atomic<int64_t> sum{0};
        // Each piece waits until the whole team has joined, so that a worker
        // outside it would find pieces left to take.
        pool.parallelFor(64, 1, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                sum += i;
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            joined.notify_all();
            joined.wait_for(lock, std::chrono::seconds(2), [&] { return int(threads.size()) >= team; });
        });
        EXPECT_EQ(sum.load(), 63 * 64 / 2);
        EXPECT_LE(int(threads.size()), team);
        if (team == 1) {
            EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
        }
    }
    {
        const ThreadPool::FittedTeam fitted(pool);
        EXPECT_GE(pool.team(), 1);
        EXPECT_LE(pool.team(), pool.size());
    }
    EXPECT_EQ(pool.team(), pool.size());
}

// Control group quotas, version 2 (cpu.max) and version 1 (cfs quota and
// period), in a tree written here: the tightest of the group and its parents
// binds, rounded down to whole processors, at least one.
TEST(ThreadPool, ReadsTheControlGroupQuota)
{
    test::ScopedTempDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const auto write = [&](const std::string& relative, const std::string& text) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text << "\n";
    };
    write("cpu.max", "max 100000");
    write("user/cpu.max", "max 100000");
    write("user/app/cpu.max", "400000 100000");
    write("tight/cpu.max", "150000 100000");
    write("tight/inner/cpu.max", "max 100000");
    write("small/cpu.max", "20000 100000");
    write("cpu,cpuacct/cpu.cfs_quota_us", "-1");
    write("cpu,cpuacct/cpu.cfs_period_us", "100000");
    write("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "300000");
    write("cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000");
    write("cpu,cpuacct/docker/cpu.cfs_quota_us", "-1");
    write("cpu,cpuacct/docker/cpu.cfs_period_us", "100000");
    struct Case {
        const char* cgroup;
        int processors;
    };
    for (const Case& c : {Case{"0::/", 0}, Case{"0::/user/app", 4}, Case{"0::/tight/inner", 1}, Case{"0::/small", 1},
                          Case{"0::/missing/deeper", 0}, Case{"0::/user/app/../../tight", 0},
                          Case{"12:memory:/x\n4:cpu,cpuacct:/docker/abc\n0::/user", 3},
                          Case{"4:cpu,cpuacct:/docker\n0::/user/app", 4}, Case{"1:name=systemd:/tight", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(ThreadPool::quotaProcessors(root.string(), c.cgroup), c.processors);
    }
}

} // namespace
