// The noise-suppression node: what passes untouched, what is suppressed and where, its types and buffer
// requests, and suppression by the real speech-enhancement object.
#include <cmath>

#include "audiodsp/base/dsp_interfaces.h"
#include "nodes/sendchain/speex_ns_ex.h"
#include "tests/nodes/common/fake_dsp.h"
#include "tests/nodes/common/node_chain.h"

namespace {

using namespace nodetest;
using testkit::FakeType;

const FakeType kLink = FakeType::Pcm(48000, 2);

// The fake object answers by negating the samples, so a processed block can be told exactly from
// an untouched one. m_pScript also records the calls and counts how often the object is made and
// released; as the test holds a share of it, it can still be read after the node is gone.
class SpeexNsExTest : public NodeChainTest {
protected:
    // bFailCreate makes the creator fail, which leaves the node without an object to process with.
    CSpeexNsEx* Make(bool bFailCreate = false)
    {
        m_pNs = Own<CSpeexNsEx>(FakeCreator<CFakeVqe>(m_pScript, audiodsp::DSP_VQE, bFailCreate));
        Build(m_pNs, &kLink);
        return m_pNs;
    }
    // The rate and channels of the node's output type offer; 0, 0 without one.
    std::pair<int32_t, int32_t> OfferedFormat()
    {
        CRefHolder<CParStrmType> type;
        if (m_pNs->GetOutputType(0, 0, type.Put()) != RES_OK) return {0, 0};
        PCMFormatRec fmt{};
        type->GetPCMFormat(&fmt);
        return {fmt.nSampleRate, fmt.nChannels};
    }

    std::shared_ptr<DspScript> m_pScript = std::make_shared<DspScript>();
    CSpeexNsEx* m_pNs = nullptr;
};

// Gives the samples expected from a processed block. The argument is taken by value, so the
// caller's block stays intact for further comparisons.
std::vector<int16_t> Negated(std::vector<int16_t> samples)
{
    Negate(samples.data(), static_cast<int>(samples.size()));
    return samples;
}

TEST_F(SpeexNsExTest, SuppressesOnlyTakenBlocksWhileOn)
{
    struct Case {
        const char* pszName;
        bool bOn;
        uint32_t nFlags;
        FakeType type;
        int32_t nResult;
        bool bProcessed;
    };
    // A block is processed only with the switch on, a taken format and neither DBF_EOS nor DBF_ST
    // set. Formats outside the limits, such as 8 channels, 4000 Hz or 96001 Hz, give RES_FAIL
    // whether the switch is on or off, and the block still leaves unchanged.
    const Case cases[] = {
        {"off", false, 0, FakeType::Pcm(48000, 2), RES_OK, false},
        {"off, 8 channels", false, 0, FakeType::Pcm(48000, 8), RES_FAIL, false},
        {"off, 4000 Hz", false, 0, FakeType::Pcm(4000, 1), RES_FAIL, false},
        {"off, 44100 Hz", false, 0, FakeType::Pcm(44100, 2), RES_OK, false},
        {"on", true, DBF_TSO | DBF_STAMP, FakeType::Pcm(48000, 2), RES_OK, true},
        {"on, 16000 Hz mono", true, 0, FakeType::Pcm(16000, 1), RES_OK, true},
        {"on, 8 channels", true, 0, FakeType::Pcm(48000, 8), RES_FAIL, false},
        {"on, 4000 Hz", true, 0, FakeType::Pcm(4000, 1), RES_FAIL, false},
        {"on, 96001 Hz", true, 0, FakeType::Pcm(96001, 1), RES_FAIL, false},
        {"on, end of stream", true, DBF_EOS, FakeType::Pcm(48000, 2), RES_OK, false},
        {"on, new stream type", true, DBF_ST, FakeType::Pcm(48000, 2), RES_OK, false},
    };
    Make();
    // All cases run through one node, so each also shows that the type and switch of the case
    // before do not leak into it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ClearSeen();
        m_pNs->EnableNs(c.bOn);
        Block block;
        // Every case sends the same 960 samples; only the type, the flags and the switch vary. The
        // end-of-stream case therefore carries samples too, and they must pass unprocessed.
        block.samples = Ramp(480, 2);
        block.nFlags = c.nFlags;
        block.type = c.type;
        block.nSeq = 42;
        FeedResult r = Feed(block);
        EXPECT_EQ(r.nInput, c.nResult);
        // One input gives exactly one output even after RES_FAIL. Once empty, this node says
        // RES_NO_MORE_ITEMS, where the voice-activity and echo nodes say RES_NEED_INPUT.
        EXPECT_EQ(r.outputs, (std::vector<int32_t>{RES_OK, RES_NO_MORE_ITEMS}));
        std::vector<SeenBlock> seen = Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].samples, c.bProcessed ? Negated(block.samples) : block.samples);
        EXPECT_EQ(seen[0].nFlags, c.nFlags);
        EXPECT_EQ(seen[0].nSeq, 42);
        EXPECT_EQ(seen[0].nRate, c.type.nRate);
    }
}

TEST_F(SpeexNsExTest, NewStreamTypeIsInstalledAndTheNextBlockProcessedAtIt)
{
    Make();
    m_pNs->EnableNs(true);
    EXPECT_EQ(OfferedFormat(), std::make_pair(48000, 2));
    Block st;
    st.samples = Ramp(320, 1);
    st.nFlags = DBF_ST;
    st.type = FakeType::Pcm(16000, 1);
    EXPECT_EQ(Feed(st).nInput, RES_OK);
    // The block that brings a new type only installs it; the object sees nothing until the next
    // block.
    EXPECT_TRUE(m_pScript->calls.empty());
    EXPECT_EQ(OfferedFormat(), std::make_pair(16000, 1));
    BufferReq req{};
    ASSERT_EQ(m_pNs->GetInputBufferReq(0, &req), RES_OK);
    // The request follows the installed type: 320 frames * 1 channel * 2 bytes = 640.
    EXPECT_EQ(req.nBytes, 640);

    // The copy keeps samples and type and drops only DBF_ST, so the flag alone decides that this
    // block is processed.
    Block next = st;
    next.nFlags = 0;
    EXPECT_EQ(Feed(next).nInput, RES_OK);
    EXPECT_EQ(m_pScript->calls, std::vector<int>{320});
    ASSERT_EQ(Seen().size(), 2u);
    EXPECT_EQ(Seen()[0].samples, st.samples);
    EXPECT_EQ(Seen()[1].samples, Negated(next.samples));
}

// Suppression works in place: it must never reach the memory that the upstream stage handed on (other stages
// may share it), and a block too long for the node's own buffer passes unprocessed.
TEST_F(SpeexNsExTest, SuppressionNeverTouchesUpstreamMemory)
{
    Make();
    m_pNs->EnableNs(true);
    Block block;
    block.samples = Ramp(960, 2, 100);
    // Keeping the pushed buffer lets the test read the upstream memory after the node has worked
    // on the block.
    CRefHolder<CDatBuf> upstream;
    EXPECT_EQ(Push(block, 0, &upstream), RES_OK);
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    upstream->GetData(&nLen, &pData);
    // This has to be an ASSERT: the next check reads 1920 samples through the raw pointer, which
    // is only in range when the buffer holds 3840 bytes.
    ASSERT_EQ(nLen, 3840);
    EXPECT_EQ(std::vector<int16_t>(reinterpret_cast<int16_t*>(pData), reinterpret_cast<int16_t*>(pData) + 1920),
              block.samples);
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].samples, Negated(block.samples));

    Block tooLong;
    // 1920 stereo frames are 7680 bytes, twice the 3840 the node asks for at 48000 Hz stereo.
    tooLong.samples = Ramp(1920, 2);
    FeedResult r = Feed(tooLong);
    EXPECT_EQ(r.nInput, RES_FAIL);
    ASSERT_EQ(Seen().size(), 2u);
    EXPECT_EQ(Seen()[1].samples, tooLong.samples);
    // Still the single call from the first block: the long one never reached the object.
    EXPECT_EQ(m_pScript->calls.size(), 1u);
}

TEST_F(SpeexNsExTest, ThrowingObjectIsLoggedAndTheBlockStillLeaves)
{
    Make();
    m_pNs->EnableNs(true);
    m_pScript->bThrow = true;
    Block block;
    block.samples = Ramp(960, 2);
    // The exception stays inside the node: the input result is RES_OK, and the log line is the
    // only sign that the block was not processed.
    EXPECT_EQ(Feed(block).nInput, RES_OK);
    EXPECT_EQ(CountOf(Log(), "[ERROR] CSpeexNsEx -- Process data exception!\n"), 1u);
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].samples, block.samples);
}

TEST_F(SpeexNsExTest, WithoutObjectBlocksPassAndStartStillSucceeds)
{
    m_pNs = Own<CSpeexNsEx>(FakeCreator<CFakeVqe>(m_pScript, audiodsp::DSP_VQE, true));
    // The last argument leaves the chain unstarted, so the start without an object can be checked
    // here. The second StartParser call shows that starting again succeeds as well.
    Build(m_pNs, &kLink, false, 8192, false);
    EXPECT_EQ(m_topo.Start(), RES_OK);
    EXPECT_EQ(m_pNs->StartParser(), RES_OK);
    m_pNs->EnableNs(true);
    Block block;
    block.samples = Ramp(960, 2);
    EXPECT_EQ(Feed(block).nInput, RES_OK);
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].samples, block.samples);
}

TEST_F(SpeexNsExTest, TheObjectIsMadeOnceAcrossStartsAndReleasedWithTheNode)
{
    Make();
    EXPECT_EQ(m_topo.Stop(), RES_OK);
    EXPECT_EQ(m_topo.Start(), RES_OK);
    // Stop keeps the object and the second start reuses it; it is released only when the node
    // itself is destroyed.
    EXPECT_EQ(m_pScript->nCreated, 1);
    m_topo.Uninit();
    // Clearing m_parsers destroys the node, after the topology that used it is down. m_pNs must
    // not be used from here on.
    m_parsers.clear();
    EXPECT_EQ(m_pScript->nReleased, 1);
}

TEST_F(SpeexNsExTest, TypesAndBufferRequests)
{
    CSpeexNsEx ns;
    BufferReq req{};
    EXPECT_EQ(ns.GetInputBufferReq(0, &req), RES_FAIL);
    EXPECT_EQ(ns.GetOutputBufferReq(0, &req), RES_FAIL);
    CRefHolder<CParStrmType> type;
    EXPECT_EQ(ns.GetInputType(0, 0, type.Put()), RES_NO_MORE_ITEMS);
    // Without a type this node offers none and says RES_NO_MORE_ITEMS, where CSpeexEC says
    // RES_FAIL.
    EXPECT_EQ(ns.GetOutputType(0, 0, type.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(ns.GetOutputType(1, 0, type.Put()), RES_INVALIDARG);
    EXPECT_FALSE(ns.IsNsEnabled());

    struct Case {
        const char* pszName;
        FakeType type;
        int32_t nPin;
        int32_t nResult;
    };
    FakeType eightBit = FakeType::Pcm(48000, 2);
    eightBit.nBits = 8;
    // The order matters, as all cases share one node. Pin 1 is refused until pin 0 has a type and
    // must then match its rate but not its channels: 48000 Hz mono is taken beside 48000 Hz
    // stereo, 16000 Hz is not.
    const Case cases[] = {
        {"pin 1 before any type", kLink, 1, RES_FAIL},
        {"not PCM", FakeType::Audio(0x1004), 0, RES_FAIL},
        {"8 bits", eightBit, 0, RES_FAIL},
        {"48000 Hz stereo", kLink, 0, RES_OK},
        {"pin 1, same rate", FakeType::Pcm(48000, 1), 1, RES_OK},
        {"pin 1, other rate", FakeType::Pcm(16000, 2), 1, RES_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRefHolder<CParStrmType> offered;
        offered.Attach(c.type.Create());
        EXPECT_EQ(ns.SetInputType(c.nPin, offered.Get()), c.nResult);
    }
    // Still 3840 bytes: neither the refused types nor the mono type on pin 1 replaced the stereo
    // type of pin 0.
    ASSERT_EQ(ns.GetInputBufferReq(0, &req), RES_OK);
    EXPECT_EQ((std::array<int32_t, 3>{req.nCount, req.nBytes, static_cast<int32_t>(req.nFlags)}),
              (std::array<int32_t, 3>{1, 3840, 0}));
    ASSERT_EQ(ns.GetInputBufferReq(1, &req), RES_OK);
    EXPECT_EQ(req.nCount, 5);
    ASSERT_EQ(ns.GetOutputBufferReq(0, &req), RES_OK);
    EXPECT_EQ((std::array<int32_t, 2>{req.nCount, req.nBytes}), (std::array<int32_t, 2>{1, 3840}));
    ASSERT_EQ(ns.GetOutputType(0, 0, type.Put()), RES_OK);
    EXPECT_EQ(type->PCMFormat()->nSampleRate, 48000);
    EXPECT_EQ(ns.GetOutputType(0, 1, type.Put()), RES_NO_MORE_ITEMS);
    // A null type clears pin 0, and the requests fail again as on a new node.
    EXPECT_EQ(ns.SetInputType(0, nullptr), RES_OK);
    EXPECT_EQ(ns.GetInputBufferReq(0, &req), RES_FAIL);
}

// Mean square of every nStep-th sample from nFirst on; 0 and 2 pick the left channel of
// interleaved stereo. For 3, 0, 4, 0 that is (9 + 16) / 2 = 12.5. With no samples in range the
// result is 0 rather than a division by zero.
double Power(const std::vector<int16_t>& samples, size_t nFirst, size_t nStep)
{
    double fSum = 0;
    size_t n = 0;
    for (size_t i = nFirst; i < samples.size(); i += nStep, ++n) fSum += static_cast<double>(samples[i]) * samples[i];
    return n != 0 ? fSum / n : 0;
}

// With the real object: the node's output is what the object makes of the same blocks, the silent right channel
// stays silent and the noise on the left is pushed down within about a second.
TEST_F(SpeexNsExTest, RealObjectSuppressesStereoNoise)
{
    m_pNs = Own<CSpeexNsEx>();
    Build(m_pNs, &kLink);
    m_pNs->EnableNs(true);
    audiodsp::IDsp* pDsp = nullptr;
    ASSERT_EQ(audiodsp::CreateDsp(audiodsp::DSP_VQE, &pDsp), 0);
    // The owner takes the object before the cast is checked, so it is released even if the ASSERT
    // below leaves the test.
    std::unique_ptr<audiodsp::IDsp, DspReleaser> pOwner(pDsp);
    auto* pDirect = dynamic_cast<audiodsp::IVqe*>(pDsp);
    ASSERT_NE(pDirect, nullptr);

    // 60 blocks of 20 ms are 1.2 s; the last ten, from 1.0 s on, are measured after the
    // suppression has had time to settle.
    constexpr int kBlocks = 60;
    const std::vector<int16_t> noise = Noise(960 * kBlocks, 3000, 7);
    double fInPower = 0;
    double fOutPowerLate = 0;
    for (int b = 0; b < kBlocks; ++b) {
        Block block;
        block.samples.assign(1920, 0);
        for (int i = 0; i < 960; ++i) block.samples[2 * i] = noise[b * 960 + i];
        ASSERT_EQ(Push(block), RES_OK);
        std::vector<int16_t> expected = block.samples;
        // The second object gets a copy of each block in the same order as the node's own, since
        // the result depends on the blocks before. The length is in samples over both channels,
        // 1920, not in frames.
        ASSERT_EQ(pDirect->ProcessInPlace(expected.data(), 48000, 2, 1920), 0);
        const SeenBlock seen = Seen().back();
        ASSERT_EQ(seen.samples, expected) << "block " << b;
        // The right channel went in as zeros; a deviation of 1 is allowed for rounding.
        for (int i = 0; i < 960; ++i) ASSERT_LE(std::abs(seen.samples[2 * i + 1]), 1);
        fInPower += Power(block.samples, 0, 2);
        if (b >= kBlocks - 10) fOutPowerLate += Power(seen.samples, 0, 2);
    }
    fInPower /= kBlocks;
    fOutPowerLate /= 10;
    // A quarter of the input power is a reduction of about 6 dB.
    EXPECT_LT(fOutPowerLate, 0.25 * fInPower);
}

TEST_F(SpeexNsExTest, RealObjectLeaves44100HzUnprocessed)
{
    m_pNs = Own<CSpeexNsEx>();
    Build(m_pNs, &kLink);
    m_pNs->EnableNs(true);
    Block block;
    block.type = FakeType::Pcm(44100, 2);
    // 1764 samples are 882 stereo frames, 20 ms at 44100 Hz. The rate is accepted with RES_OK, so
    // only the unchanged samples show that nothing was suppressed although the switch is on.
    block.samples = Noise(1764, 2000);
    EXPECT_EQ(Feed(block).nInput, RES_OK);
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].samples, block.samples);
}

} // namespace
