// The gain-control node: which blocks are processed, passed, consumed or dropped with the switch off and on, the
// real gain control through the node, the type slot with its format changes, and the switch itself.
#include <cmath>

#include "audiodsp/base/dsp_interfaces.h"
#include "nodes/sendchain/prep_agc.h"
#include "tests/nodes/common/fake_dsp.h"
#include "tests/nodes/common/node_chain.h"

namespace {

using namespace nodetest;
using testkit::FakeType;

const FakeType kLink = FakeType::Pcm(48000, 2);

class PrepAgcTest : public NodeChainTest {
protected:
    void SetUp() override
    {
        NodeChainTest::SetUp();
        CPrepAgc::ResetFormatLogCountForTest();
    }
    CPrepAgc* Make(bool bReal = false)
    {
        m_pAgc = Own<CPrepAgc>(bReal ? DspCreator{} : FakeCreator<CFakeAgc>(m_pScript, audiodsp::DSP_AGC));
        Build(m_pAgc, &kLink);
        return m_pAgc;
    }
    size_t Calls() const
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        return m_pScript->calls.size();
    }

    std::shared_ptr<DspScript> m_pScript = std::make_shared<DspScript>();
    CPrepAgc* m_pAgc = nullptr;
};

std::vector<int16_t> Negated(std::vector<int16_t> samples)
{
    Negate(samples.data(), static_cast<int>(samples.size()));
    return samples;
}

// A voice-like block: a 220 Hz tone with harmonics of the given amplitude, the same on both channels.
std::vector<int16_t> Voice(int32_t nFrames, int32_t nRate, double fAmplitude, int32_t nPhase)
{
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < nFrames; ++i) {
        const double t = static_cast<double>(nPhase + i) / nRate;
        const double v = fAmplitude * (std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 660 * t));
        samples.push_back(static_cast<int16_t>(v));
        samples.push_back(static_cast<int16_t>(v));
    }
    return samples;
}

TEST_F(PrepAgcTest, OffAndOnDecideWhatIsProcessedPassedOrDropped)
{
    struct Case {
        const char* pszName;
        bool bOn;
        uint32_t nFlags;
        int32_t nFrames; // 960 matches the 20 ms type
        std::vector<int32_t> outputs;
        bool bPassed;
        bool bProcessed;
    };
    const Case cases[] = {
        {"off", false, DBF_TSO, 960, {RES_OK, RES_NEED_INPUT}, true, false},
        {"off, 10 ms", false, DBF_TSO, 480, {RES_OK, RES_NEED_INPUT}, true, false},
        {"off, marked", false, DBF_SILENT, 960, {RES_NEED_INPUT}, false, false},
        {"off, marked, 10 ms", false, DBF_SILENT, 480, {RES_FAIL}, false, false},
        {"off, end of stream", false, DBF_EOS, 960, {RES_OK, RES_NEED_INPUT}, true, false},
        {"off, end of stream, 10 ms", false, DBF_EOS, 480, {RES_OK, RES_NEED_INPUT}, true, false},
        {"on", true, DBF_TSO, 960, {RES_OK, RES_NEED_INPUT}, true, true},
        {"on, 10 ms", true, DBF_TSO, 480, {RES_FAIL}, false, false},
        {"on, marked", true, DBF_SILENT, 960, {RES_NEED_INPUT}, false, true},
        {"on, marked, 10 ms", true, DBF_SILENT, 480, {RES_FAIL}, false, false},
        {"on, end of stream", true, DBF_EOS, 960, {RES_OK, RES_NEED_INPUT}, true, false},
        {"on, end of stream, 10 ms", true, DBF_EOS, 480, {RES_OK, RES_NEED_INPUT}, true, false},
    };
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(m_pAgc->EnableAgc(c.bOn), RES_OK);
        EXPECT_EQ(m_pAgc->IsAgcEnabled(), c.bOn);
        ClearSeen();
        const size_t nCallsBefore = Calls();
        Block block;
        block.samples = Ramp(c.nFrames, 2, 3);
        block.nFlags = c.nFlags;
        block.nSeq = 9;
        FeedResult r = Feed(block);
        EXPECT_EQ(r.nInput, RES_OK);
        EXPECT_EQ(r.outputs, c.outputs);
        EXPECT_EQ(Calls() - nCallsBefore, c.bProcessed ? 1u : 0u);
        std::vector<SeenBlock> seen = Seen();
        ASSERT_EQ(seen.size(), c.bPassed ? 1u : 0u);
        if (!c.bPassed) continue;
        EXPECT_EQ(seen[0].samples, c.bProcessed ? Negated(block.samples) : block.samples);
        EXPECT_EQ(seen[0].nFlags, c.nFlags);
        EXPECT_EQ(seen[0].nSeq, 9);
    }
}

// With gain control on, the node's output is what a bare gain control makes of the same blocks, also across a
// change of rate, which goes through FlushStrmType.
TEST_F(PrepAgcTest, RealGainControlMatchesTheBareObject)
{
    Make(true);
    ASSERT_EQ(m_pAgc->EnableAgc(true), RES_OK);
    audiodsp::IDsp* pDsp = nullptr;
    ASSERT_EQ(audiodsp::CreateDsp(audiodsp::DSP_AGC, &pDsp), 0);
    std::unique_ptr<audiodsp::IDsp, DspReleaser> pOwner(pDsp);
    auto* pDirect = dynamic_cast<audiodsp::IAgc*>(pDsp);
    ASSERT_NE(pDirect, nullptr);

    struct Run {
        int32_t nRate;
        int32_t nBlocks;
    };
    int32_t nPhase = 0;
    size_t nSeen = 0;
    bool bChanged = false;
    for (const Run& run : {Run{48000, 20}, Run{16000, 20}}) {
        SCOPED_TRACE(run.nRate);
        const int32_t nFrames = run.nRate / 50;
        for (int32_t b = 0; b < run.nBlocks; ++b, nPhase += nFrames) {
            Block block;
            block.type = FakeType::Pcm(run.nRate, 2);
            block.samples = Voice(nFrames, run.nRate, 600 + 40 * b, nPhase);
            ASSERT_EQ(Push(block), RES_OK);
            std::vector<int16_t> expected = block.samples;
            ASSERT_EQ(pDirect->ProcessInPlace(expected.data(), run.nRate, 2, nFrames), 0);
            std::vector<SeenBlock> seen = Seen();
            ASSERT_EQ(seen.size(), ++nSeen);
            ASSERT_EQ(seen.back().nLength, nFrames * 4);
            ASSERT_EQ(seen.back().samples, expected) << "block " << b;
            bChanged |= expected != block.samples;
        }
        CRefHolder<CParStrmType> type;
        ASSERT_EQ(m_pAgc->GetOutputType(0, 0, type.Put()), RES_OK);
        EXPECT_EQ(type->PCMFormat()->nSampleRate, run.nRate);
    }
    EXPECT_TRUE(bChanged);
}

TEST_F(PrepAgcTest, ProcessingNeverTouchesUpstreamMemory)
{
    Make();
    ASSERT_EQ(m_pAgc->EnableAgc(true), RES_OK);
    for (uint32_t nFlags : {0u, static_cast<uint32_t>(DBF_SILENT)}) {
        SCOPED_TRACE(nFlags);
        Block block;
        block.samples = Ramp(960, 2, 11);
        block.nFlags = nFlags;
        CRefHolder<CDatBuf> upstream;
        Push(block, 0, &upstream);
        int32_t nLen = 0;
        uint8_t* pData = nullptr;
        upstream->GetData(&nLen, &pData);
        ASSERT_EQ(nLen, 3840);
        EXPECT_EQ(std::vector<int16_t>(reinterpret_cast<int16_t*>(pData), reinterpret_cast<int16_t*>(pData) + 1920),
                  block.samples);
    }
    EXPECT_EQ(Calls(), 2u);
}

TEST_F(PrepAgcTest, FormatChangesAndTheNotNewFormatLineAcrossNodes)
{
    Make();
    ASSERT_EQ(m_pAgc->EnableAgc(true), RES_OK);
    CPrepAgc other(FakeCreator<CFakeAgc>(m_pScript, audiodsp::DSP_AGC));
    CRefHolder<CParStrmType> link;
    link.Attach(kLink.Create());
    CRefHolder<CParStrmType> wide;
    wide.Attach(FakeType::Pcm(16000, 2).Create());
    EXPECT_EQ(other.FlushStrmType(0, link.Get()), RES_FAIL);
    EXPECT_EQ(CountOf(Log(), "[Info][CPrepAgc][FlushStrmType]: No format had been set\n"), 1u);
    EXPECT_EQ(other.SetInputType(0, link.Get()), RES_OK);
    EXPECT_EQ(other.FlushStrmType(1, link.Get()), RES_NO_MORE_ITEMS);

    Block block;
    block.samples = Ramp(960, 2);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Feed(block).nInput, RES_OK);
        EXPECT_EQ(other.FlushStrmType(0, link.Get()), RES_OK);
    }
    EXPECT_EQ(CountOf(Log(), "[Info][CPrepAgc][FlushStrmType]: Not new Format\n"), 10u);

    EXPECT_EQ(other.FlushStrmType(0, wide.Get()), RES_OK);
    CRefHolder<CParStrmType> type;
    ASSERT_EQ(other.GetInputType(0, 0, type.Put()), RES_OK);
    EXPECT_EQ(type->PCMFormat()->nSampleRate, 16000);
    // SetInputType keeps the slot's format; only FlushStrmType changes it.
    EXPECT_EQ(other.SetInputType(0, link.Get()), RES_FAIL);
    EXPECT_EQ(other.SetInputType(0, wide.Get()), RES_OK);
}

TEST_F(PrepAgcTest, ASecondInputBeforeOutputDropsTheHeldBlock)
{
    Make();
    ASSERT_EQ(m_pAgc->EnableAgc(false), RES_OK);
    CRefHolder<CDatBuf> first;
    CRefHolder<CDatBuf> second;
    ASSERT_EQ(m_pNode->GetOutputBuffer(0, first.Put()), RES_OK);
    ASSERT_EQ(m_pNode->GetOutputBuffer(0, second.Put()), RES_OK);
    EXPECT_EQ(m_pAgc->ProcessInput(0, first.Get()), RES_OK);
    EXPECT_EQ(m_pAgc->ProcessInput(0, second.Get()), RES_FAIL);
    CRefHolder<CDatBuf> out;
    ASSERT_EQ(m_pNode->GetOutputBuffer(0, out.Put()), RES_OK);
    EXPECT_EQ(m_pAgc->ProcessOutput(0, out.Get()), RES_NEED_INPUT);
    EXPECT_EQ(m_pAgc->ProcessOutput(1, out.Get()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_pAgc->ProcessInput(1, first.Get()), RES_NO_MORE_ITEMS);
}

TEST_F(PrepAgcTest, WithGainControlOnABlockNeedsAStreamType)
{
    Make();
    ASSERT_EQ(m_pAgc->EnableAgc(true), RES_OK);
    Block block;
    block.samples = Ramp(960, 2);
    block.bHasType = false;
    FeedResult r = Feed(block);
    EXPECT_EQ(r.nInput, RES_INVALIDARG);
    EXPECT_EQ(r.outputs, std::vector<int32_t>{RES_NEED_INPUT});
    EXPECT_TRUE(Seen().empty());
}

// A format change to frames larger than the node's buffers cannot be held: refused, nothing leaves.
TEST_F(PrepAgcTest, AFrameLargerThanTheNodesBuffersIsRefused)
{
    Make();
    ASSERT_EQ(m_pAgc->EnableAgc(true), RES_OK);
    Block block;
    block.type = FakeType::Pcm(48000, 6);
    block.samples = Ramp(320, 6);
    FeedResult r = Feed(block);
    EXPECT_EQ(r.nInput, RES_FAIL);
    EXPECT_EQ(r.outputs, std::vector<int32_t>{RES_NEED_INPUT});
    EXPECT_TRUE(Seen().empty());
    EXPECT_EQ(Calls(), 0u);
}

TEST_F(PrepAgcTest, TheSwitchReadsTheObjectBack)
{
    auto pInert = std::make_shared<DspScript>();
    pInert->bInert = true;
    CPrepAgc inert(FakeCreator<CFakeAgc>(pInert, audiodsp::DSP_AGC));
    EXPECT_EQ(inert.EnableAgc(true), RES_FAIL);
    EXPECT_EQ(inert.EnableAgc(false), RES_OK);
    EXPECT_FALSE(inert.IsAgcEnabled());

    CPrepAgc none(FakeCreator<CFakeAgc>(m_pScript, audiodsp::DSP_AGC, true));
    EXPECT_EQ(none.EnableAgc(false), RES_FAIL);
    EXPECT_FALSE(none.IsAgcEnabled());

    CPrepAgc made(FakeCreator<CFakeAgc>(m_pScript, audiodsp::DSP_AGC));
    EXPECT_TRUE(made.IsAgcEnabled());
    EXPECT_EQ(made.EnableAgc(false), RES_OK);
    EXPECT_FALSE(made.IsAgcEnabled());
}

TEST_F(PrepAgcTest, TypeSlotModesAndBufferRequests)
{
    CPrepAgc agc(FakeCreator<CFakeAgc>(m_pScript, audiodsp::DSP_AGC));
    CRefHolder<CParStrmType> type;
    BufferReq req{};
    EXPECT_EQ(agc.GetInputType(0, 0, type.Put()), RES_INVALIDARG);
    EXPECT_EQ(agc.GetInputBufferReq(0, &req), RES_FAIL);
    EXPECT_EQ(agc.GetOutputBufferReq(1, &req), RES_INVALIDARG);
    CRefHolder<CParStrmType> link;
    link.Attach(kLink.Create());
    CRefHolder<CParStrmType> mono;
    mono.Attach(FakeType::Pcm(48000, 1).Create());
    EXPECT_EQ(agc.SetInputType(1, link.Get()), RES_INVALIDARG);
    EXPECT_EQ(agc.SetInputType(0, nullptr), RES_INVALIDARG);
    EXPECT_EQ(agc.SetOutputType(0, link.Get()), RES_OK);
    EXPECT_EQ(agc.SetInputType(0, link.Get()), RES_OK);
    EXPECT_EQ(agc.SetInputType(0, mono.Get()), RES_FAIL);
    ASSERT_EQ(agc.GetOutputType(0, 0, type.Put()), RES_OK);
    EXPECT_EQ(type->PCMFormat()->nChannels, 2);
    EXPECT_EQ(agc.GetOutputType(0, 1, type.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(agc.GetOutputType(1, 0, type.Put()), RES_INVALIDARG);
    for (auto fnReq : {&CPrepAgc::GetInputBufferReq, &CPrepAgc::GetOutputBufferReq}) {
        ASSERT_EQ((agc.*fnReq)(0, &req), RES_OK);
        EXPECT_EQ((std::array<int32_t, 3>{req.nCount, req.nBytes, static_cast<int32_t>(req.nFlags)}),
                  (std::array<int32_t, 3>{1, 3840, 0}));
    }
    int32_t nMode = 0;
    EXPECT_EQ(agc.EnumInputMode(0, 0, &nMode), RES_OK);
    EXPECT_EQ(nMode, LINK_MODE_PUSH);
    EXPECT_EQ(agc.EnumOutputMode(0, 1, &nMode), RES_NO_MORE_ITEMS);
    EXPECT_EQ(agc.EnumInputMode(1, 0, &nMode), RES_INVALIDARG);
    EXPECT_EQ(agc.EnumOutputMode(0, 0, nullptr), RES_INVALIDARG);
    EXPECT_EQ(agc.SetInputMode(0, LINK_MODE_PULL), RES_FAIL);
    EXPECT_EQ(agc.SetOutputMode(0, LINK_MODE_PUSH), RES_OK);
    EXPECT_EQ(agc.SetOutputMode(2, LINK_MODE_PUSH), RES_INVALIDARG);
}

} // namespace
