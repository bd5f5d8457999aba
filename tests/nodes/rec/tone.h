// Test signals of the recorder tests and how to find them again in decoded output.
#pragma once

#include <cstdint>
#include <vector>

namespace rectest {

// nFrames of a sine at dFreq Hz with amplitude dAmp, the same on every channel.
std::vector<int16_t> Tone(int nFrames, int nChannels, int nRate, double dFreq, double dAmp);

struct ToneMatch {
    int nLag = -1;              // frames into the decoded output where the reference starts
    double dCorrelation = 0.0;  // normalised correlation at that lag (1: same shape)
    double dEnergyRatio = 0.0;  // decoded energy over reference energy in the window
};

// Slides the first channel of the reference (int16, interleaved) over the first channel of the decoded output
// (float, interleaved) for lags nMinLag..nMaxLag frames, and reports the best match.
ToneMatch FindTone(const std::vector<float>& decoded, int nDecodedChannels, const std::vector<int16_t>& reference,
                   int nRefChannels, int nMinLag, int nMaxLag);

// The normalised correlation of the first channel of decoded with a sine of dFreq Hz over a window, at the best
// phase: near 1 when the window holds that tone, whatever else is mixed in gives less.
double ToneLevel(const std::vector<float>& decoded, int nChannels, int nRate, double dFreq, int nStart, int nFrames);

} // namespace rectest
