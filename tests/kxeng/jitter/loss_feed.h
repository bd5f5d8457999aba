// A seeded call for loss tests: frame i is taken at 20 i ms, packets of a few frames leave when their last frame
// is taken, a share of them is lost and the rest arrive after the network delay plus a seeded extra delay (so
// they can reorder). The feed pushes each packet's frames into a driven jitter buffer once it has arrived.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/kxeng/jitter/jitter_driver.h"

namespace jittertest {

struct LossCall {
    int64_t nFirstIndex = 1000;
    int64_t nFrames = 1500;
    int32_t nFramesPerPacket = 1;
    int32_t nLossPercent = 5;
    int32_t nJitterMs = 0;
    int64_t nNetworkMs = 30;
    int32_t nBitRate = 18000;
    uint32_t nSeed = 7;
};

class CLossFeed {
public:
    CLossFeed(CJitterDriver* pDriver, const LossCall& call);
    // Pushes every frame that has arrived by nNowMs.
    void Feed(int64_t nNowMs);
    const std::vector<int64_t>& Lost() const { return m_lost; }

private:
    struct Arrival {
        int64_t nAtMs;
        int64_t nFirst;
        bool operator<(const Arrival& o) const { return nAtMs != o.nAtMs ? nAtMs < o.nAtMs : nFirst < o.nFirst; }
    };

    CJitterDriver* m_pDriver;
    LossCall m_call;
    std::vector<int64_t> m_lost;
    std::vector<Arrival> m_arrivals;
    size_t m_nNext = 0;
};

} // namespace jittertest
