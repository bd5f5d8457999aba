// The capture mixer between a microphone source (input 0) and a background source (input 1), with sinks on
// outputs 0 and 1 that record what reached them, including which memory block each buffer shares. The
// process clock is manual and starts at 0 ms, so that output 0 waits for the microphone until a test moves
// the clock past 1000 ms.
#pragma once

#include <mutex>
#include <vector>

#include "nodes/capmix/capture_mix.h"
#include "tests/nodes/common/node_chain.h"

namespace capmixtest {

constexpr int32_t kFrameMs = 20;
constexpr int64_t kUnitsPerMs = 10000;

// What reached a sink, and the memory block it shares.
struct OutBlock : nodetest::SeenBlock {
    const CDatBlk* pBlk = nullptr; // identity only
};

// A block of nFrames frames of 48 kHz stereo (or the given format) all of value nValue, stamped at nMs.
inline nodetest::Block Constant(int16_t nValue, int64_t nMs, int32_t nFrames = 960,
                                testkit::FakeType type = testkit::FakeType::Pcm(48000, 2))
{
    nodetest::Block block;
    block.samples.assign(static_cast<size_t>(nFrames * type.nChannels), nValue);
    block.nTimestamp = nMs * kUnitsPerMs;
    block.nFlags = DBF_TSO | DBF_STAMP;
    block.type = type;
    return block;
}

inline CParStrmType* NewType(int32_t nRate, int32_t nChannels, int32_t nBits = 16)
{
    testkit::FakeType type = testkit::FakeType::Pcm(nRate, nChannels);
    type.nBits = nBits;
    return type.Create();
}

class CaptureMixChain : public nodetest::NodeChainTest {
protected:
    void SetUp() override
    {
        NodeChainTest::SetUp();
        m_pMix = Own<CCaptureMix>();
        ASSERT_EQ(m_pMix->SetOutputCount(2), RES_OK);
        const testkit::FakeType link = testkit::FakeType::Pcm(48000, 2);
        Build(m_pMix, &link, true, 8192, false);
        m_pSink1 = Own<testkit::CFakeNode>("sink1", 1, 0, PARSER_FLAG_RENDERER);
        CRefHolder<CParStrmType> type;
        type.Attach(link.Create());
        ASSERT_EQ(m_topo.Connect(m_pNode, 1, m_topo.AddNode(m_pSink1), 0, type.Get(), 0), 0);
        auto fnSeen = m_pSink->fnProcessInput;
        m_pSink->fnProcessInput = [this, fnSeen](int32_t nPin, CDatBuf* pBuf) {
            Record(0, pBuf);
            return fnSeen(nPin, pBuf);
        };
        m_pSink1->fnProcessInput = [this](int32_t, CDatBuf* pBuf) {
            Record(1, pBuf);
            return RES_OK;
        };
        ASSERT_EQ(m_topo.Start(), 0);
    }

    std::vector<OutBlock> Out(int nSink) const
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        return m_out[nSink];
    }
    void ClearOut()
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        m_out[0].clear();
        m_out[1].clear();
    }
    static const CDatBlk* BlockOf(const CDatBuf* pBuf)
    {
        CRefHolder<CDatBlk> blk;
        pBuf->GetDatBlk(blk.Put(), nullptr, nullptr);
        return blk.Get();
    }

    testkit::CManualClockScope m_clock{0};
    CCaptureMix* m_pMix = nullptr;
    testkit::CFakeNode* m_pSink1 = nullptr;

private:
    void Record(int nSink, CDatBuf* pBuf)
    {
        OutBlock out;
        static_cast<nodetest::SeenBlock&>(out) = nodetest::SeenOf(pBuf);
        out.pBlk = BlockOf(pBuf);
        std::lock_guard<std::mutex> lock(m_outMutex);
        m_out[nSink].push_back(std::move(out));
    }

    mutable std::mutex m_outMutex;
    std::vector<OutBlock> m_out[2];
};

} // namespace capmixtest
