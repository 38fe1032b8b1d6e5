#pragma once

#include <vector>

namespace kestrin::engine::kernels {

// The processor level every kernel of both engines runs at: one portable form
// and forms for AVX2/FMA and AVX-512, chosen once from what the processor
// supports. Ordered: each level includes the ones before it, except that the
// 512-bit levels need not have AVX-VNNI (their kernels never use it).
enum class Level { Portable, Avx2, AvxVnni, Avx512, Avx512Vnni };

bool processorHas(Level level);
Level bestLevel();
Level activeLevel();
// Selects a level for every kernel (tests run each one the processor has);
// one the processor lacks is refused.
bool setLevel(Level level);
std::vector<Level> supportedLevels();
const char* levelName(Level level);

} // namespace kestrin::engine::kernels
