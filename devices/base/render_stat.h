// The render statistics record, as GetStat fills it; the engine hands it to the host unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kSilenceHistogramSize = 10;

struct RenderStat {
    int32_t nSampleRate;       // of the input type
    int32_t nChannels;
    int32_t nBitsPerSample;
    int32_t nSilenceCount;     // never counted: 0
    int32_t nBreakCount;       // never counted: 0
    int32_t nDroppedSamples;   // never counted: 0
    int32_t nBreakTime;        // silence written while the speaker plays, 100-ns units, saturating
    int32_t nFullness;         // queued time as a percentage of one second
    int32_t nFramesRendered;   // real frames plus counted silent frames
    int32_t nSilenceRunsEnded; // silence runs that real data ended
    int32_t nSilentFrames;     // silent frames counted
    // Entry k - 1 counts runs of k frames, the last one runs of 10 frames or more.
    int32_t nRunHistogram[kSilenceHistogramSize];
};
static_assert(sizeof(RenderStat) == 84, "21 signed 32-bit words");
static_assert(offsetof(RenderStat, nBreakTime) == 24, "word 7");
static_assert(offsetof(RenderStat, nRunHistogram) == 44, "words 12 to 21");
