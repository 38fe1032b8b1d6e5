#include "platform/compute/CpuLevel.h"

#include "platform/compute/CpuTargets.h"

#include <atomic>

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
    case Level::Avx512Vnni:
        if (!__builtin_cpu_supports("avx512vnni"))
            return false;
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
    static std::atomic<Level> level{bestLevel()};
    return level;
}

} // namespace

Level bestLevel()
{
    if (processorHas(Level::Avx512Vnni))
        return Level::Avx512Vnni;
    if (processorHas(Level::Avx512))
        return Level::Avx512;
    if (processorHas(Level::Avx2))
        return Level::Avx2;
    return Level::Portable;
}

Level activeLevel()
{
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
    for (Level l : {Level::Portable, Level::Avx2, Level::Avx512, Level::Avx512Vnni})
        if (processorHas(l))
            out.push_back(l);
    return out;
}

const char* levelName(Level level)
{
    switch (level) {
    case Level::Portable: return "portable";
    case Level::Avx2: return "avx2";
    case Level::Avx512: return "avx512";
    case Level::Avx512Vnni: return "avx512vnni";
    }
    return "?";
}

} // namespace kestrin::engine::kernels
