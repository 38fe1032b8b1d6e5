/*
 * Finds out which instruction set levels the processor can run and keeps one of them as the active
 * level for the whole process. The active level starts as bestLevel() on first use, and setLevel
 * refuses any level processorHas denies, so activeLevel() only yields levels the processor has.
 * Builds without KESTRIN_X86 know Portable alone.
 */
#include "platform/compute/CpuLevel.h"

#include "platform/compute/CpuTargets.h"

#include <atomic>

#ifdef KESTRIN_X86
#include <cpuid.h>
#endif

namespace kestrin::engine::kernels {

bool processorHas(Level level)
{
#ifdef KESTRIN_X86
    __builtin_cpu_init();
    switch (level) {
    case Level::Portable: return true;
    // The half-precision conversions (F16C) come with every AVX2 processor,
    // but the level says so only when the processor does.
    case Level::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    case Level::AvxVnni: {
        // GCC 12's runtime check does not report AVX-VNNI: ask cpuid (leaf 7,
        // subleaf 1, EAX bit 4).
        unsigned a = 0, b = 0, c = 0, d = 0;
        // The count call returns 0 when the processor has no leaf 7, so `a` is tested only after
        // it was filled.
        return processorHas(Level::Avx2) && __get_cpuid_count(7, 1, &a, &b, &c, &d) && (a & (1u << 4)) != 0;
    }
    case Level::Avx512Vnni:
        if (!__builtin_cpu_supports("avx512vnni"))
            return false;
        // The VNNI level also needs everything Avx512 needs.
        [[fallthrough]];
    case Level::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
            && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }
    return false;
#else
    return level == Level::Portable;
#endif
}

namespace {

std::atomic<Level>& active()
{
    // A function-local static is initialised once, on first use, even when several threads arrive
    // together.
    static std::atomic<Level> level{bestLevel()};
    return level;
}

} // namespace

Level bestLevel()
{
    // Order is preference: plain Avx512 is chosen over AvxVnni where a processor has both.
    if (processorHas(Level::Avx512Vnni))
        return Level::Avx512Vnni;
    if (processorHas(Level::Avx512))
        return Level::Avx512;
    if (processorHas(Level::AvxVnni))
        return Level::AvxVnni;
    if (processorHas(Level::Avx2))
        return Level::Avx2;
    return Level::Portable;
}

Level activeLevel()
{
    // Relaxed is enough because the level is a lone value that publishes no other data.
    return active().load(std::memory_order_relaxed);
}

bool setLevel(Level level)
{
    if (!processorHas(level))
        return false;
    active().store(level);
    return true;
}

std::vector<Level> supportedLevels()
{
    std::vector<Level> out;
    for (Level l : {Level::Portable, Level::Avx2, Level::AvxVnni, Level::Avx512, Level::Avx512Vnni})
        if (processorHas(l))
            out.push_back(l);
    return out;
}

const char* levelName(Level level)
{
    switch (level) {
    case Level::Portable: return "portable";
    case Level::Avx2: return "avx2";
    case Level::AvxVnni: return "avxvnni";
    case Level::Avx512: return "avx512";
    case Level::Avx512Vnni: return "avx512vnni";
    }
    return "?";
}

} // namespace kestrin::engine::kernels
