// The statistics record a jitter buffer fills for the engine's statistics (1092 bytes, 32-bit words at fixed
// offsets; the engine sums and lays them out by offset), and the counters behind it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kJitterLatenessBuckets = 20;
constexpr int kJitterRunBuckets = 10;      // runs of 1 to 10
constexpr int kJitterIntervalBuckets = 10; // 200 ms each
constexpr int kJitterResetReasons = 14;

// Why the jitter buffer started over.
enum class JitterResetReason : int32_t {
    Construction = 0,
    Start = 1,
    Stop = 2,
    StreamKeyChanged = 3,
    FarTooLate = 4,      // a frame more than 10 s late
    BufferingTooLong = 5, // buffering for more than 20 s
    EndOfStream = 6,     // played out, received with nothing buffered, or no resync after a signalled break
    IndexJump = 7,       // a jump or spread of 400 or more, or an occupied slot
    LateRun = 8,         // more than 1 s of late frames in a row
    FarTooEarly = 9,     // more than 400 positions ahead of the read position
    LossBurst = 10,      // 7 of the last 20 positions lost, or concealment limit with a silent renderer
    BreakTooLong = 11,   // a break of 1 s of positions
    NoResync = 12,       // no resync frame before a break was signalled
    SpeakerOff = 13,
};

// The record of GetStat. Words not named here stay 0.
struct JitterStat {
    int32_t nReserved0;
    int32_t nLate;            // 4
    int32_t anReserved8[2];
    int32_t nTrimmed;         // 16
    int32_t anReserved20[2];
    int32_t nConcealed;       // 28: frames concealed, the current run included
    int32_t anReserved32[2];
    int32_t nMeasuredDelay;   // 40, frames
    int32_t nReserved44;
    int32_t anArrivalInterval[kJitterIntervalBuckets]; // 48: ms between arrivals / 200, last bucket open
    int32_t anReserved88[191];
    int32_t nDiscarded;       // 852
    int32_t anReserved856[2];
    int32_t nLost;            // 864, never below 0
    int32_t nReserved868;
    float fLossRatio;         // 872: lost / played positions, 0 when none played
    int32_t nJitterLenMs;     // 876: renderer queue + buffered frames, in ms
    int32_t nReceivedNet;     // 880: received minus buffered frames
    int32_t anConcealRun[kJitterRunBuckets]; // 884
    int32_t nBreakFrames;     // 924
    int32_t nBreakCount;      // 928
    int32_t anBreakRun[kJitterRunBuckets];   // 932
    int32_t nDropEvents;      // 972
    int32_t nLate2;           // 976: late frames again
    int32_t anLateness[kJitterLatenessBuckets]; // 980: positions late / 5 (20 ms frames), last bucket open
    int32_t nResets;          // 1060
    int32_t nTrimmed2;        // 1064: trimmed frames again
    int32_t nSkipped;         // 1068: positions skipped without a frame handed out or concealed
    int32_t nLossBurstResets; // 1072: resets of reason 10
    int32_t nDiscardedNet;    // 1076: discarded frames minus frames dropped by resets
    int32_t nReceivedType1;   // 1080
    int32_t nHandedOutType1;  // 1084
    int32_t nPlayed;          // 1088: played positions
};
static_assert(sizeof(JitterStat) == 1092, "jitter statistics record is 1092 bytes");
static_assert(offsetof(JitterStat, nLate) == 4);
static_assert(offsetof(JitterStat, nTrimmed) == 16);
static_assert(offsetof(JitterStat, nConcealed) == 28);
static_assert(offsetof(JitterStat, nMeasuredDelay) == 40);
static_assert(offsetof(JitterStat, anArrivalInterval) == 48);
static_assert(offsetof(JitterStat, nDiscarded) == 852);
static_assert(offsetof(JitterStat, nLost) == 864);
static_assert(offsetof(JitterStat, fLossRatio) == 872);
static_assert(sizeof(float) == 4);
static_assert(offsetof(JitterStat, nJitterLenMs) == 876);
static_assert(offsetof(JitterStat, nReceivedNet) == 880);
static_assert(offsetof(JitterStat, anConcealRun) == 884);
static_assert(offsetof(JitterStat, nBreakFrames) == 924);
static_assert(offsetof(JitterStat, nBreakCount) == 928);
static_assert(offsetof(JitterStat, anBreakRun) == 932);
static_assert(offsetof(JitterStat, nDropEvents) == 972);
static_assert(offsetof(JitterStat, nLate2) == 976);
static_assert(offsetof(JitterStat, anLateness) == 980);
static_assert(offsetof(JitterStat, nResets) == 1060);
static_assert(offsetof(JitterStat, nTrimmed2) == 1064);
static_assert(offsetof(JitterStat, nSkipped) == 1068);
static_assert(offsetof(JitterStat, nLossBurstResets) == 1072);
static_assert(offsetof(JitterStat, nDiscardedNet) == 1076);
static_assert(offsetof(JitterStat, nReceivedType1) == 1080);
static_assert(offsetof(JitterStat, nHandedOutType1) == 1084);
static_assert(offsetof(JitterStat, nPlayed) == 1088);

// What the jitter buffer counts since its last statistics clear.
struct JitterCounters {
    int32_t nReceived = 0;       // stored frames and late frames not older than the oldest index
    int32_t nDiscarded = 0;      // late, reset drops, trims, dropper releases and quiet skips
    int32_t nDroppedByResets = 0;
    int32_t nLate = 0;
    int32_t nTrimmed = 0;
    int32_t nDropEvents = 0;
    int32_t anLateness[kJitterLatenessBuckets] = {};
    int32_t anConcealRun[kJitterRunBuckets] = {};
    int32_t nBreakFrames = 0;
    int32_t nBreaks = 0;
    int32_t anBreakRun[kJitterRunBuckets] = {};
    int32_t nResets = 0;
    int32_t anResets[kJitterResetReasons] = {};
    int32_t anDropped[kJitterResetReasons] = {}; // frames dropped by each reset reason
    int32_t nPlayed = 0;         // played positions of the closed play-outs
    int32_t nSkipped = 0;
    int32_t anArrivalInterval[kJitterIntervalBuckets] = {};
    int32_t nLostAtReset = 0;
    int32_t nReceivedType1 = 0;
    int32_t nHandedOutType1 = 0;
    int32_t nOutOfOrder = 0;
};
