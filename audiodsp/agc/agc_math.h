// Small fixed-point helpers shared by the gain-control core.
#pragma once

#include <cstdint>

namespace audiodsp {

// Leading zero bits of a 32-bit value; 32 for 0.
inline int agc_clz32(uint32_t nX)
{
    return nX == 0 ? 32 : __builtin_clz(nX);
}

inline int16_t agc_sat16(int64_t nX)
{
    return nX > 32767 ? int16_t(32767) : nX < -32768 ? int16_t(-32768) : int16_t(nX);
}

// Integer square root (floor).
inline uint32_t agc_isqrt(uint64_t nX)
{
    uint64_t nRoot = 0;
    uint64_t nBit = uint64_t(1) << 62;
    while (nBit > nX)
        nBit >>= 2;
    while (nBit != 0) {
        if (nX >= nRoot + nBit) {
            nX -= nRoot + nBit;
            nRoot = (nRoot >> 1) + nBit;
        } else {
            nRoot >>= 1;
        }
        nBit >>= 2;
    }
    return uint32_t(nRoot);
}

}  // namespace audiodsp
