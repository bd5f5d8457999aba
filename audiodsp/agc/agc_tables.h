// Constant tables of the gain-control core.
#pragma once

#include <cstdint>

namespace audiodsp {

// Compressor generator: entry k = round(256 * log2(1 + e^k)), Q8.
constexpr int AGC_GENERATOR_SIZE = 128;
extern const uint16_t AGC_GENERATOR_TABLE[AGC_GENERATOR_SIZE];

// Analog boost beyond the device's range: entry k = round(4096 * 10^(k / 62)), Q12, 0 to 10 dB.
constexpr int AGC_ANALOG_GAIN_SIZE = 32;
extern const uint16_t AGC_ANALOG_GAIN_TABLE[AGC_ANALOG_GAIN_SIZE];

// Level-raising curves of the analog rule, indexed by the level class: slopes Q13, offsets Q14. The first pair is
// used when the energy is far below the target, the second when it is just below.
constexpr int AGC_LEVEL_CLASSES = 8;
extern const int32_t AGC_SLOPE1[AGC_LEVEL_CLASSES];
extern const int32_t AGC_OFFSET1[AGC_LEVEL_CLASSES];
extern const int32_t AGC_SLOPE2[AGC_LEVEL_CLASSES];
extern const int32_t AGC_OFFSET2[AGC_LEVEL_CLASSES];

// Class 0 to 7 of a Q14 position in the level range (the upper bound of each class but the last).
int agc_level_class(int32_t nPos);

}  // namespace audiodsp
