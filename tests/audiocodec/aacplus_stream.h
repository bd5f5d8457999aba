// Enhanced aacPlus test streams: the rows' formats, and ADTS frames of the speech fixture from the adapter's
// encoder, as the encoder node would send them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/audiocodec/codec_signal.h"

namespace codectest {

struct AacPlusRow {
    int nSampleRate;
    int nBitRate; // the row's default
    uint8_t nAdtsByte2; // profile LC, the core rate's index, channel configuration 1
};

// Rows 30, 31 and 32.
const std::vector<AacPlusRow>& AacPlusRows();

inline std::string RowName(const AacPlusRow& row) { return "EaacPlus_" + std::to_string(row.nSampleRate); }

// One 20 ms stereo frame in bytes.
inline int AacPlusFrameBytes(int nSampleRate) { return FrameSamples(nSampleRate) * 4; }

// The stereo input of the tests: the speech fixture on both sides, the right at half level.
Pcm AacPlusInput(int nSampleRate);

// The ADTS frames that the adapter's encoder gives for the PCM, 20 ms at a time.
std::vector<std::vector<uint8_t>> AdtsFrames(const Pcm& stereo, int nSampleRate, int nBitRate);

} // namespace codectest
