// A script of operations on a jitter buffer (pushes, pulls, clock steps, events and the host's calls), its byte
// form (the fuzz target's input and corpus), and a sender-network-renderer model that writes such scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/kxeng/jitter/jitter_driver.h"

namespace jittertest {

struct JitterOp {
    enum Kind : uint8_t {
        kPush,
        kPull,
        kAdvance,
        kEvent,
        kSetDelay,
        kWindow,
        kReset,
        kGetStat,
        kResetStat,
        kResetOld,
        kStart,
        kStop,
        kKinds
    };
    // Push flags.
    static constexpr uint8_t kEos = 0x1;
    static constexpr uint8_t kType1 = 0x2;
    static constexpr uint8_t kHugeSeq = 0x4; // a media time far beyond the 32-bit index range

    Kind eKind = kPull;
    int32_t nA = 0; // push: index; pull: queued ms; advance: ms; event: value; delay: default; window: ms
    int32_t nB = 0; // push: key; pull: silent frames; delay: minimum
    int32_t nC = 0; // push: codec selector; delay: maximum
    int32_t nD = 0; // push: bit rate selector
    int32_t nE = -1; // push: level (-1 none)
    uint8_t nFlags = 0;
};

std::vector<uint8_t> EncodeOps(const std::vector<JitterOp>& ops);
std::vector<JitterOp> DecodeOps(const uint8_t* pData, size_t nSize);

// Applies the ops; the driver records what broke an invariant (CheckState after every op). Ends stopped.
void ExecuteOps(CJitterDriver* pDriver, const std::vector<JitterOp>& ops,
                const std::function<void(int64_t)>& fnAdvanceMs);

// A sender of 20 ms frames in talk spurts through a network with heavy-tailed jitter, reordering, duplicates,
// loss bursts, stalls of seconds (released as a flood), media-time jumps both ways and key changes, a renderer
// pulling every 20 ms, and a host that now and then sets delays, reads or clears statistics and resets.
std::vector<JitterOp> MakeNetworkScript(uint32_t nSeed, int32_t nSeconds);

} // namespace jittertest
