// The jitter buffer inside a graph: a push source in front, a pulling node behind, as the product decoder and
// the decoder node are in a speaker's chain.
#include <algorithm>

#include <gtest/gtest.h>

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/jitter/jitter_ex.h"
#include "tests/common/fake_node.h"
#include "tests/common/testkit.h"

namespace {

// Builds the chain of source, jitter buffer and puller anew for each test and links it without
// starting it, so a test that moves data has to call Start first. PushFrame stands in for the
// network side, and m_puller.Pull for the decoder's side.
class JitterGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_topo.Init(), 0);
        // The source offers 0x1006 alone, yet the link settles on the type the jitter input
        // offers, 0x1002. The frames' real type arrives later, on the pushed buffers themselves.
        m_source.out.types = {testkit::FakeType::Audio(0x1006)};
        m_puller.in.modeOffers = {LINK_MODE_PULL};
        m_puller.in.acceptedModes = {LINK_MODE_PULL};
        m_pSrcNode = m_topo.AddNode(&m_source);
        m_pJitterNode = m_topo.AddNode(&m_jitter);
        m_pPullNode = m_topo.AddNode(&m_puller);
        // Linked from the render end backwards, as the product graph links its chains.
        ASSERT_EQ(m_topo.Connect(m_pJitterNode, 0, m_pPullNode, 0, nullptr, 0), 0);
        ASSERT_EQ(m_topo.Connect(m_pSrcNode, 0, m_pJitterNode, 0, nullptr, 0), 0);
        // The fixture keeps its own reference to this type for PushFrame to attach, and TearDown
        // releases it.
        CParStrmType::CreateAudio(&m_pOpus, 0x1006, 16000, 1, 16, STRM_FRAME_DURATION, 18000);
    }
    void TearDown() override
    {
        m_topo.Uninit();
        CRefPtr::Release(&m_pOpus);
    }

    // A frame as the product decoder delivers it from the network thread.
    void PushFrame(int64_t nIndex)
    {
        CParserNotify* pNotify = m_source.GetNotify();
        CDatBuf* pBuf = nullptr;
        ASSERT_EQ(pNotify->GetOutputBuffer(0, &pBuf), 0);
        pBuf->SetLength(40);
        // The media time counts 200000 units per frame, so index 3 gives 600000. The tests
        // recognise a pulled frame by this value.
        pBuf->SetSeqValue(nIndex * 200000);
        pBuf->SetStreamKey(7);
        pBuf->SetFlags(DBF_ST | DBF_STAMP | DBF_TSO);
        pBuf->SetStrmType(m_pOpus);
        pNotify->DeliverOutput(0, pBuf);
        // Delivery does not use up the reference obtained from GetOutputBuffer, so it is given
        // back here.
        pBuf->Release();
    }

    CTopo m_topo; // first: the nodes go before it
    // Declared ahead of m_jitter, so the manual clock is constructed before the jitter buffer and
    // destroyed after it.
    testkit::CManualClockScope m_clock;
    testkit::CFakeNode m_source{"KX Dec", 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD};
    CJitterEx m_jitter;
    testkit::CFakeNode m_puller{"AutoDec", 1, 0, PARSER_FLAG_RENDERER};
    CTopoNode* m_pSrcNode = nullptr;
    CTopoNode* m_pJitterNode = nullptr;
    CTopoNode* m_pPullNode = nullptr;
    CParStrmType* m_pOpus = nullptr;
};

TEST_F(JitterGraphTest, LinksPushInPullOutWithItsTypesAndBuffers)
{
    EXPECT_STREQ(m_jitter.GetName(), "JitterEx");
    EXPECT_EQ(m_source.OutputMode(0), LINK_MODE_PUSH);
    EXPECT_EQ(m_puller.InputMode(0), LINK_MODE_PULL);
    // The output offers its Speex-family type in 8000 Hz mono until the input has one, and the input then
    // offers the output's format.
    ASSERT_NE(m_puller.InputType(0), nullptr);
    EXPECT_EQ(m_puller.InputType(0)->GetSubType(), 0x1002);
    ASSERT_NE(m_source.OutputType(0), nullptr);
    EXPECT_EQ(m_source.OutputType(0)->GetSubType(), 0x1002);
    PCMFormatRec fmt{};
    m_source.OutputType(0)->GetPCMFormat(&fmt);
    EXPECT_EQ(fmt.nSampleRate, 8000);
    EXPECT_EQ(fmt.nChannels, 1);
    for (int32_t nPin : {0}) {
        BufferReq req{};
        EXPECT_EQ(m_jitter.GetInputBufferReq(nPin, &req), 0);
        EXPECT_EQ(req.nCount, 1);
        EXPECT_EQ(req.nBytes, 512);
        EXPECT_EQ(req.nFlags, 0u);
        EXPECT_EQ(m_jitter.GetOutputBufferReq(nPin, &req), 0);
        EXPECT_EQ(req.nBytes, 512);
    }
    BufferReq req{};
    // Pin 0 is the only pin on either side, so index 1 is an invalid argument.
    EXPECT_EQ(m_jitter.GetInputBufferReq(1, &req), RES_INVALIDARG);
    int32_t nMode = 0;
    EXPECT_EQ(m_jitter.EnumInputMode(0, 1, &nMode), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_jitter.EnumOutputMode(0, 0, &nMode), 0);
    EXPECT_EQ(nMode, LINK_MODE_PULL);
    // Frames leave only when the puller asks for them, so the output refuses push mode.
    EXPECT_EQ(m_jitter.SetOutputMode(0, LINK_MODE_PUSH), RES_FAIL);
}

TEST_F(JitterGraphTest, NoDataReachesThePullerThenFramesFlow)
{
    ASSERT_EQ(m_topo.Start(), 0);
    testkit::FakeBufInfo info;
    EXPECT_EQ(m_puller.Pull(0, DBF_TSO, &info), RES_NO_MORE_ITEMS);
    EXPECT_TRUE(info.nFlags & DBF_NODATA);
    for (int64_t i = 1; i <= 3; ++i) PushFrame(i);
    // The manual clock stands still unless stepped. After this step the three frames come out on
    // three successive pulls.
    m_clock.AdvanceMs(3001);
    for (int64_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(m_puller.Pull(0, DBF_TSO, &info), 0);
        EXPECT_EQ(info.nSeq, i * 200000);
        EXPECT_EQ(info.nLength, 40);
        EXPECT_EQ(info.nSubType, 0x1006);
        EXPECT_EQ((info.nFlags & DBF_FIRST) != 0, i == 1);
    }
    // Once the stream has begun, an empty buffer answers differently from the first pull above:
    // the call succeeds and DBF_LOST alone marks a frame to conceal, with neither DBF_NODATA nor
    // RES_NO_MORE_ITEMS.
    EXPECT_EQ(m_puller.Pull(0, DBF_TSO, &info), 0);
    EXPECT_EQ(info.nFlags, DBF_LOST);
    // The decoder's event 2 is answered here and goes no further.
    EXPECT_EQ(m_pPullNode->SendEventUpstream(0, 2, 1, 0), 0);
    EXPECT_FALSE(m_jitter.GetSnapshot().bOutputWanted);
    // The source records the calls it receives, so a forwarded event would show up as an OnEvent
    // entry.
    const std::vector<std::string> calls = m_source.Calls();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                             [](const std::string& s) { return s.find("OnEvent") != std::string::npos; }));
    // Pushed while output is not wanted and with index 4 missing. Whatever happens to it on
    // arrival, Stop must leave nothing buffered.
    PushFrame(5);
    EXPECT_EQ(m_topo.Stop(), 0);
    EXPECT_EQ(m_jitter.GetSnapshot().nBuffered, 0);
}

TEST_F(JitterGraphTest, RefusesBadInputAndNullRequests)
{
    ASSERT_EQ(m_topo.Start(), 0);
    EXPECT_EQ(m_jitter.ProcessInput(0, nullptr), RES_INVALIDARG);
    CDatBuf* pBuf = nullptr;
    // A real buffer is needed here, so that the refusal below can only come from the pin index and
    // not from a null argument.
    ASSERT_TRUE(CDatBuf::Create(&pBuf));
    EXPECT_EQ(m_jitter.ProcessInput(1, pBuf), RES_INVALIDARG);
    pBuf->Release();
    // A null request is answered like an empty buffer, not with the RES_INVALIDARG that a null
    // input gets.
    EXPECT_EQ(m_jitter.ProcessOutput(0, nullptr), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_topo.Stop(), 0);
}

} // namespace
