/*
 * Draws the fate of a whole call up front from its seed, then replays it. The constructor splits
 * the packets into lost frame indexes and arrivals sorted by time; Feed walks the arrivals with a
 * cursor that only moves forward, so each packet is pushed once.
 */
#include "tests/kxeng/jitter/loss_feed.h"

#include <algorithm>
#include <random>

namespace jittertest {

CLossFeed::CLossFeed(CJitterDriver* pDriver, const LossCall& call) : m_pDriver(pDriver), m_call(call)
{
    std::mt19937 rng(call.nSeed);
    const int64_t nEnd = call.nFirstIndex + call.nFrames;
    for (int64_t nFirst = call.nFirstIndex; nFirst < nEnd; nFirst += call.nFramesPerPacket) {
        const bool bLost = static_cast<int32_t>(rng() % 100) < call.nLossPercent;
        // Drawn for lost packets too, so changing only the loss share leaves the other draws in
        // step.
        const int64_t nExtra = call.nJitterMs > 0 ? rng() % (call.nJitterMs + 1) : 0;
        for (int32_t k = 0; bLost && k < call.nFramesPerPacket; ++k) m_lost.push_back(nFirst + k);
        // With nFirst 1000, 3 frames and 30 ms, arrival is 1002 * 20 + 30 = 20070 ms plus the
        // extra.
        if (!bLost) m_arrivals.push_back({(nFirst + call.nFramesPerPacket - 1) * 20 + call.nNetworkMs + nExtra, nFirst});
    }
    std::sort(m_arrivals.begin(), m_arrivals.end());
}

void CLossFeed::Feed(int64_t nNowMs)
{
    for (; m_nNext < m_arrivals.size() && m_arrivals[m_nNext].nAtMs <= nNowMs; ++m_nNext) {
        for (int32_t k = 0; k < m_call.nFramesPerPacket; ++k) {
            FrameArgs frame;
            frame.nIndex = m_arrivals[m_nNext].nFirst + k;
            frame.nBitRate = m_call.nBitRate;
            m_pDriver->Push(frame);
        }
    }
}

} // namespace jittertest
