#pragma once

#include "platform/compute/SafeTensors.h"

#include <cstdint>
#include <cstring>

namespace kestrin::engine {

inline float bf16ToFloat(uint16_t h)
{
    const uint32_t bits = uint32_t(h) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline uint16_t floatToBf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFFu))
        return uint16_t((bits >> 16) | 0x40); // keep NaN a NaN
    bits += 0x7FFFu + ((bits >> 16) & 1u); // round to nearest even
    return uint16_t(bits >> 16);
}

inline float f16ToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400u)) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3FFu;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline uint16_t floatToF16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFFu;
    if (((bits >> 23) & 0xFF) == 0xFF)
        return uint16_t(sign | 0x7C00u | (mantissa ? 0x200u : 0));
    if (exponent >= 0x1F)
        return uint16_t(sign | 0x7C00u);
    if (exponent <= 0) {
        if (exponent < -10)
            return uint16_t(sign);
        mantissa |= 0x800000u;
        const int shift = 14 - exponent;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u)))
            ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = (uint32_t(exponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half;
    return uint16_t(sign | half);
}

// Loads of a value that may sit at any address: safetensors files written
// without header padding leave tensors unaligned, and they are read in place.
template <class T>
inline T loadUnaligned(const void* base, size_t i)
{
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + i * sizeof(T), sizeof(T));
    return v;
}

// Element i of a tensor in one of the floating-point storage types, as float.
inline float loadFloat(const void* data, DType type, size_t i)
{
    switch (type) {
    case DType::F32: return loadUnaligned<float>(data, i);
    case DType::F16: return f16ToFloat(loadUnaligned<uint16_t>(data, i));
    case DType::BF16: return bf16ToFloat(loadUnaligned<uint16_t>(data, i));
    case DType::U32: return float(loadUnaligned<uint32_t>(data, i));
    }
    return 0;
}

// Element i of a tensor whose storage type is known when compiling: the
// kernels' inner loops, instantiated once per scale type.
template <DType T>
inline float floatAt(const void* p, size_t i)
{
    if constexpr (T == DType::BF16)
        return bf16ToFloat(loadUnaligned<uint16_t>(p, i));
    else if constexpr (T == DType::F16)
        return f16ToFloat(loadUnaligned<uint16_t>(p, i));
    else
        return loadUnaligned<float>(p, i);
}

// Calls f.template operator()<T>() with `type` as T (F32 for anything that
// is neither half type).
template <class F>
void withScaleType(DType type, F&& f)
{
    switch (type) {
    case DType::BF16: f.template operator()<DType::BF16>(); break;
    case DType::F16: f.template operator()<DType::F16>(); break;
    default: f.template operator()<DType::F32>(); break;
    }
}

} // namespace kestrin::engine
