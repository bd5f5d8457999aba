// Conversion of the hook process's samples to 16-bit PCM.
#pragma once

#include <cstdint>

// Converts nBytes of samples of nBits (32 float, 24, 16, 8 unsigned) from pIn to 16-bit PCM at pOut, which holds
// at least HookConvertedBytes(nBits, nBytes) bytes; returns the bytes written (0 for another depth). Floats are
// clamped (NaN gives 0); partial samples at the end are left out.
int32_t HookConvertTo16(int32_t nBits, const uint8_t* pIn, uint32_t nBytes, uint8_t* pOut);
// The bytes HookConvertTo16 writes.
uint32_t HookConvertedBytes(int32_t nBits, uint32_t nBytes);
