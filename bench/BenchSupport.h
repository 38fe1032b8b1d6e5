#pragma once

// Small helpers shared by the benchmarks.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

// A memory figure of this process from /proc/self/status ("VmRSS", "VmHWM"),
// in KiB; `whenMissing` when the field is not there.
inline long statusKiB(const char* field, long whenMissing)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return whenMissing;
}

inline double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Where the benchmarks keep the large models they write once and reuse:
// $XDG_CACHE_HOME/kestrin-bench (~/.cache, or /tmp without a home).
inline std::string benchCacheRoot()
{
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        return std::string(xdg) + "/kestrin-bench";
    if (const char* home = std::getenv("HOME"))
        return std::string(home) + "/.cache/kestrin-bench";
    return "/tmp/kestrin-bench";
}
