#pragma once

// Small helpers shared by the benchmarks.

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
