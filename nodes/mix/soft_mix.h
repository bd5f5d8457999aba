#pragma once
// The soft mix of two 16-bit samples, shared by the capture mixer, the mixer node and the call recorder.

#include <cstddef>
#include <cstdint>

// Adds a and b and takes away their product over full scale (added back when both are negative), so the sum
// bends towards full scale instead of clipping. Symmetric, and 0 with x gives x. For every pair of 16-bit
// inputs the result stays within -32768..32767: no clipping step is needed.
inline int16_t SoftMix16(int16_t a, int16_t b)
{
    const int32_t nProduct = static_cast<int32_t>(a) * static_cast<int32_t>(b) / 32767;
    const int32_t nSum = static_cast<int32_t>(a) + static_cast<int32_t>(b);
    return static_cast<int16_t>(a < 0 && b < 0 ? nSum + nProduct : nSum - nProduct);
}

// Mixes nCount samples of pSrc into pDst in place.
inline void SoftMix16(int16_t* pDst, const int16_t* pSrc, size_t nCount)
{
    for (size_t i = 0; i < nCount; ++i) pDst[i] = SoftMix16(pDst[i], pSrc[i]);
}
