// The statistics records the engine hands the host: the call report of GetCallStat and GetCallStatAndRestart,
// the per-speaker jitter figures of GetStat and speaker 0's render record of GetRenderStat. Plain 32-bit words at
// fixed offsets.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t SP_ENG_CALL_STAT_SIZE = 88;
constexpr int32_t SP_ENG_STAT_SIZE = 2264;
// Entries of each per-speaker array of SP_ENG_STAT; the engine fills one per speaker it reports.
constexpr int32_t SP_ENG_STAT_MAX_SPEAKERS = 8;

// The call report. GetCallStat reports the totals since the engine was initialised, GetCallStatAndRestart
// those of the last closed active period (a period of 5 s or less does not count). The figures are added when a
// period closes at Stop. A speaker's jitter words stay 0 until its stream has brought a minute of frames.
struct SP_ENG_CALL_STAT {
    uint32_t nElapsedMs;       // 0: time since the engine was initialised
    uint32_t nActiveMs;        // 4: total active time / length of the last period
    int32_t nActivePeriods;    // 8: counted periods / 1
    int32_t nFailedStarts;     // 12: failed starts / whether the last start failed
    int32_t anJitterHead[5];   // 16: jitter-record words 0 to 4 (late frames at 1, trimmed frames at 4)
    int32_t anJitterConceal[4]; // 36: jitter-record words 6 to 9 (concealed frames at 7)
    int32_t nJitterWord11;     // 52
    int32_t nArrivalShort;     // 56: arrival intervals below 1 s (histogram entries 0 to 4)
    int32_t nArrivalMid;       // 60: entries 5 to 7
    int32_t nArrivalLong;      // 64: entries 8 and 9
    int32_t anChTime[4];       // 68: entry k, ms with k + 1 speakers' streams active (entry 3: four or more)
    int32_t nReserved;         // 84: 0
};
static_assert(sizeof(SP_ENG_CALL_STAT) == SP_ENG_CALL_STAT_SIZE, "call report size");
static_assert(offsetof(SP_ENG_CALL_STAT, nActivePeriods) == 8, "active periods at word 2");
static_assert(offsetof(SP_ENG_CALL_STAT, anJitterHead) == 16, "jitter words at word 4");
static_assert(offsetof(SP_ENG_CALL_STAT, anJitterConceal) == 36, "concealment words at word 9");
static_assert(offsetof(SP_ENG_CALL_STAT, nJitterWord11) == 52, "word 13");
static_assert(offsetof(SP_ENG_CALL_STAT, nArrivalShort) == 56, "arrival sums at word 14");
static_assert(offsetof(SP_ENG_CALL_STAT, anChTime) == 68, "occupancy times at word 17");
static_assert(offsetof(SP_ENG_CALL_STAT, nReserved) == 84, "word 21");

// The speakers' jitter figures: six header words summed over the speakers, then arrays with entry i for
// speaker i. A speaker's figures stay 0 until its stream has brought a minute of frames.
struct SP_ENG_STAT {
    int32_t nSumHead;       // 0: jitter-record words 0 to 5 (late and trimmed frames)
    int32_t nSumLost;       // 4
    int32_t nSumLateTrim;   // 8: late and trimmed frames (words 0, 1 and 4)
    int32_t nSumWord214;    // 12
    int32_t nSumDiscarded;  // 16
    int32_t nSpeakers;      // 20: speakers reported
    int32_t anDelay[SP_ENG_STAT_MAX_SPEAKERS];          // 24: measured delay, frames
    int32_t anWord217[SP_ENG_STAT_MAX_SPEAKERS];        // 56
    float afLossRatio[SP_ENG_STAT_MAX_SPEAKERS];        // 88
    int32_t anJitterLenMs[SP_ENG_STAT_MAX_SPEAKERS];    // 120
    int32_t anReceivedNet[SP_ENG_STAT_MAX_SPEAKERS];    // 152: received minus buffered frames
    int32_t anPlayed[SP_ENG_STAT_MAX_SPEAKERS];         // 184: played positions
    int32_t anConcealed[SP_ENG_STAT_MAX_SPEAKERS];      // 216: concealed frames
    int32_t anConcealRuns[SP_ENG_STAT_MAX_SPEAKERS];    // 248: concealment runs (the engine's record only)
    int32_t aanConcealRun[SP_ENG_STAT_MAX_SPEAKERS][10]; // 280: concealment runs of 1 to 10 frames
    int32_t anBreakFrames[SP_ENG_STAT_MAX_SPEAKERS];    // 600
    int32_t anBreakCount[SP_ENG_STAT_MAX_SPEAKERS];     // 632
    int32_t aanBreakRun[SP_ENG_STAT_MAX_SPEAKERS][10];  // 664
    int32_t anDiscarded[SP_ENG_STAT_MAX_SPEAKERS];      // 984
    int32_t anDropEvents[SP_ENG_STAT_MAX_SPEAKERS];     // 1016
    uint8_t abReserved[320];                             // 1048: never written
    int32_t anLate[SP_ENG_STAT_MAX_SPEAKERS];           // 1368
    int32_t aanLateness[SP_ENG_STAT_MAX_SPEAKERS][20];  // 1400: lateness histogram
    int32_t anResets[SP_ENG_STAT_MAX_SPEAKERS];         // 2040
    int32_t anTrimmed[SP_ENG_STAT_MAX_SPEAKERS];        // 2072
    int32_t anSkipped[SP_ENG_STAT_MAX_SPEAKERS];        // 2104
    int32_t anLossBurstResets[SP_ENG_STAT_MAX_SPEAKERS]; // 2136
    int32_t anDiscardedNet[SP_ENG_STAT_MAX_SPEAKERS];   // 2168: discarded minus reset drops
    int32_t anReceivedType1[SP_ENG_STAT_MAX_SPEAKERS];  // 2200
    int32_t anHandedOutType1[SP_ENG_STAT_MAX_SPEAKERS]; // 2232
};
static_assert(sizeof(SP_ENG_STAT) == SP_ENG_STAT_SIZE, "statistics record size");
static_assert(offsetof(SP_ENG_STAT, nSpeakers) == 20, "speaker count at 20");
static_assert(offsetof(SP_ENG_STAT, anDelay) == 24, "delays at 24");
static_assert(offsetof(SP_ENG_STAT, anWord217) == 56, "at 56");
static_assert(offsetof(SP_ENG_STAT, afLossRatio) == 88, "loss ratios at 88");
static_assert(offsetof(SP_ENG_STAT, anJitterLenMs) == 120, "jitter lengths at 120");
static_assert(offsetof(SP_ENG_STAT, anReceivedNet) == 152, "at 152");
static_assert(offsetof(SP_ENG_STAT, anPlayed) == 184, "at 184");
static_assert(offsetof(SP_ENG_STAT, anConcealed) == 216, "at 216");
static_assert(offsetof(SP_ENG_STAT, anConcealRuns) == 248, "at 248");
static_assert(offsetof(SP_ENG_STAT, aanConcealRun) == 280, "at 280");
static_assert(offsetof(SP_ENG_STAT, anBreakFrames) == 600, "at 600");
static_assert(offsetof(SP_ENG_STAT, anBreakCount) == 632, "at 632");
static_assert(offsetof(SP_ENG_STAT, aanBreakRun) == 664, "at 664");
static_assert(offsetof(SP_ENG_STAT, anDiscarded) == 984, "at 984");
static_assert(offsetof(SP_ENG_STAT, anDropEvents) == 1016, "at 1016");
static_assert(offsetof(SP_ENG_STAT, abReserved) == 1048, "at 1048");
static_assert(offsetof(SP_ENG_STAT, anLate) == 1368, "at 1368");
static_assert(offsetof(SP_ENG_STAT, aanLateness) == 1400, "at 1400");
static_assert(offsetof(SP_ENG_STAT, anResets) == 2040, "at 2040");
static_assert(offsetof(SP_ENG_STAT, anTrimmed) == 2072, "at 2072");
static_assert(offsetof(SP_ENG_STAT, anSkipped) == 2104, "at 2104");
static_assert(offsetof(SP_ENG_STAT, anLossBurstResets) == 2136, "at 2136");
static_assert(offsetof(SP_ENG_STAT, anDiscardedNet) == 2168, "at 2168");
static_assert(offsetof(SP_ENG_STAT, anReceivedType1) == 2200, "at 2200");
static_assert(offsetof(SP_ENG_STAT, anHandedOutType1) == 2232, "at 2232");

constexpr int32_t kSilenceHistogramSize = 10;

// Speaker 0's render record, as GetRenderStat fills it: 21 signed 32-bit words.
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
