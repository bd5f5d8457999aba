// The four send-chain nodes in a row with their real DSP objects: one thread pushes blocks through noise
// suppression, the echo stage, voice activity and gain control while another flips all four switches. Every
// block must come out of the voice-activity node once, and every block it does not mark must reach the sink.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "comp/libKXEng/graph/topo.h"
#include "nodes/sendchain/prep_agc.h"
#include "nodes/sendchain/prep_vad.h"
#include "nodes/sendchain/speex_ec.h"
#include "nodes/sendchain/speex_ns_ex.h"
#include "tests/nodes/common/node_chain.h"

namespace {

using namespace nodetest;
using testkit::CFakeNode;
using testkit::FakeType;

class SendChainThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_topo.Init(), 0);
        m_topo.SetEventSink(&m_events);
        // The spy between voice activity and gain control sees what the voice-activity node let out.
        m_spy.fnProcessInput = [this](int32_t, CDatBuf* pBuf) {
            m_spyHeld.Assign(pBuf);
            return RES_OK;
        };
        m_spy.fnProcessOutput = [this](int32_t, CDatBuf* pBuf) {
            if (!m_spyHeld) return RES_NO_MORE_ITEMS;
            pBuf->CopyFrom(m_spyHeld.Get());
            m_spyHeld.Release();
            return RES_OK;
        };
        m_source.out.req = BufferReq{1, 3840, 0};
        std::vector<CParserBase*> chain{&m_source, &m_ns, &m_ec, &m_vad, &m_spy, &m_agc, &m_sink};
        std::vector<CTopoNode*> nodes;
        for (CParserBase* pParser : chain) nodes.push_back(m_topo.AddNode(pParser));
        CRefHolder<CParStrmType> type;
        type.Attach(FakeType::Pcm(48000, 2).Create());
        for (size_t i = 0; i + 1 < nodes.size(); ++i)
            ASSERT_EQ(m_topo.Connect(nodes[i], 0, nodes[i + 1], 0, type.Get(), 0), 0) << i;
        ASSERT_EQ(m_topo.Start(), 0);
    }
    void TearDown() override { m_topo.Uninit(); }

    CTopo m_topo;
    CEventRecorder m_events;
    testkit::CDebugOutputCapture m_log;
    CFakeNode m_source{"source", 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD};
    CSpeexNsEx m_ns;
    CSpeexEC m_ec;
    CPrepVad m_vad;
    CFakeNode m_spy{"spy", 1, 1};
    CRefHolder<CDatBuf> m_spyHeld;
    CPrepAgc m_agc;
    CFakeNode m_sink{"sink", 1, 0, PARSER_FLAG_RENDERER};
};

TEST_F(SendChainThreads, EveryBlockIsAccountedForWhileTheSwitchesFlip)
{
    constexpr int kBlocks = 1000;
    std::atomic<bool> bDone{false};
    std::thread host([&] {
        uint32_t nState = 5;
        while (!bDone.load()) {
            nState = nState * 1664525u + 1013904223u;
            m_ns.EnableNs((nState >> 20) & 1);
            m_vad.EnableVad((nState >> 21) & 1);
            m_vad.EnableOutput(((nState >> 22) & 3) != 0);
            m_agc.EnableAgc((nState >> 24) & 1);
            m_agc.IsAgcEnabled();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const std::vector<int16_t> noise = Noise(1920, 4000, 9);
    CParserNotify* pNotify = m_source.GetNotify();
    CRefHolder<CParStrmType> type;
    type.Attach(FakeType::Pcm(48000, 2).Create());
    for (int i = 0; i < kBlocks; ++i) {
        CRefHolder<CDatBuf> buf;
        ASSERT_EQ(pNotify->GetOutputBuffer(0, buf.Put()), RES_OK);
        uint8_t* pData = nullptr;
        buf->GetData(nullptr, &pData);
        memcpy(pData, noise.data(), 3840);
        buf->SetLength(3840);
        buf->SetFlags(i == 0 ? DBF_ST | DBF_TSO : DBF_TSO);
        buf->SetSeqValue(i + 1);
        buf->SetStrmType(type.Get());
        pNotify->DeliverOutput(0, buf.Get());
    }
    bDone.store(true);
    host.join();

    const std::vector<testkit::FakeBufInfo> out = m_spy.Received();
    ASSERT_EQ(out.size(), static_cast<size_t>(kBlocks));
    std::vector<int64_t> unmarked;
    size_t nMarked = 0;
    for (const testkit::FakeBufInfo& b : out) {
        if ((b.nFlags & DBF_SILENT) != 0) {
            ++nMarked;
            continue;
        }
        unmarked.push_back(b.nFlags == DBF_EOS ? -1 : b.nSeq);
    }
    std::vector<int64_t> delivered;
    for (const testkit::FakeBufInfo& b : m_sink.Received()) delivered.push_back(b.nFlags == DBF_EOS ? -1 : b.nSeq);
    // Nothing here is dropped: every block is 20 ms of its type.
    EXPECT_EQ(delivered, unmarked);
    EXPECT_EQ(unmarked.size() + nMarked, static_cast<size_t>(kBlocks));
    for (const testkit::FakeBufInfo& b : m_sink.Received()) {
        EXPECT_EQ(b.nLength, b.nFlags == DBF_EOS ? 0 : 3840);
    }
    // The switches flipped during the run: both kinds of outcome happened.
    EXPECT_GT(nMarked, 0u);
    EXPECT_GT(delivered.size(), 0u);
}

} // namespace
