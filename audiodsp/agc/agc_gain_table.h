// The compressor curve of the digital gain control: 32 linear gains (Q16), indexed by the leading zero bits of the
// signal level (squared amplitude), so one index step is about 3 dB of input level.
#pragma once

#include <cstdint>

namespace audiodsp {

constexpr int AGC_GAIN_TABLE_SIZE = 32;

// Largest compression gain (dB) whose curve stays inside the generator table: the curve reads entries up to
// (2 * gain + 1) / 3 + 3.
constexpr int AGC_MAX_COMPRESSION_GAIN = 186;

// Fills pTable for compression gain nCompGain (0 .. AGC_MAX_COMPRESSION_GAIN), target nTarget (dB below full
// scale), the limiter switch and the analog target nAnalogTarget (dB). Returns 0, or -1 for a compression gain
// out of range.
int agc_gain_table(int32_t* pTable, int nCompGain, int nTarget, bool bLimiter, int nAnalogTarget);

// Linear Q16 gain of a gain given in Q14 units of dB / 20 (that is, its log10); saturates at INT32_MAX.
int32_t agc_db20_to_gain(int32_t nLog10Q14);

}  // namespace audiodsp
