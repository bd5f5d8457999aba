// The background resampler between a source and a sink: channel conversion, resampling against a direct
// libspeexdsp run, format changes on either side, the bounds of its buffers, and the host's switches.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <speex/speex_resampler.h>

#include "nodes/capmix/resample_prep.h"
#include "tests/nodes/common/node_chain.h"

namespace {

using namespace nodetest;
using testkit::FakeType;

// Fixture for one node under test: a test stores formats with SetTypes or Activate, sends blocks
// with Push or Feed, and compares what Seen returns with its expected samples. Formats given to
// SetTypes have no effect on the node's on/off state; only Activate, or SetActive called by the
// test, switches it on.
class ResamplePrepTest : public NodeChainTest {
protected:
    void SetUp() override
    {
        NodeChainTest::SetUp();
        m_pRes = Own<CResamplePrep>();
        Build(m_pRes, nullptr, false, 131072);
    }

    // Stores the two formats and switches the node on: SetActive's result.
    int32_t Activate(const FakeType& in, const FakeType& out)
    {
        SetTypes(in, out);
        return m_pRes->SetActive(true);
    }
    // Returns void because the fatal gtest assertions need it. A failed ASSERT leaves only this
    // helper, so Activate still goes on to SetActive and its result must be read together with the
    // failure reported here.
    void SetTypes(const FakeType& in, const FakeType& out)
    {
        CRefHolder<CParStrmType> inType;
        inType.Attach(in.Create());
        CRefHolder<CParStrmType> outType;
        outType.Attach(out.Create());
        ASSERT_EQ(m_pRes->SetInputType(0, inType.Get()), RES_OK);
        ASSERT_EQ(m_pRes->SetOutputType(0, outType.Get()), RES_OK);
    }
    // Leaves the sequence number and timestamp at Block's defaults; a test that checks them sets
    // them on the returned block.
    static Block Samples(std::vector<int16_t> samples, const FakeType& type, uint32_t nFlags = 0)
    {
        Block block;
        block.samples = std::move(samples);
        block.type = type;
        block.nFlags = nFlags;
        return block;
    }

    CResamplePrep* m_pRes = nullptr;
};

// The value 100 * f + c + 1 names its frame and channel, so a misplaced sample shows where it came
// from: frame 2, channel 1 is 202. Keep the frame count small, as values past 32767 no longer fit
// the cast.
std::vector<int16_t> Frames(int32_t nFrames, int32_t nChannels)
{
    std::vector<int16_t> v;
    for (int32_t f = 0; f < nFrames; ++f)
        for (int32_t c = 0; c < nChannels; ++c) v.push_back(static_cast<int16_t>(100 * f + c + 1));
    return v;
}

TEST_F(ResamplePrepTest, ConvertsTheChannelCount)
{
    struct Case {
        const char* pszName;
        FakeType in;
        FakeType out;
        std::vector<int16_t> input;
        std::vector<int16_t> expected;
    };
    // In "stereo to mono shifts" the pair is added first and then shifted right by one: (3 + 4) >>
    // 1 is 3, and (-1 + 0) >> 1 is -1 where a division by two would give 0. The pair of -32768
    // needs a sum wider than 16 bits to come back as -32768. An empty expected list marks the case
    // that is compared in a loop further down.
    const Case cases[] = {
        {"equal formats copy", FakeType::Pcm(48000, 2), FakeType::Pcm(48000, 2), Noise(1920, 30000),
         Noise(1920, 30000)},
        {"mono to stereo duplicates", FakeType::Pcm(48000, 1), FakeType::Pcm(48000, 2), {1, -2, 3},
         {1, 1, -2, -2, 3, 3}},
        {"stereo to mono shifts", FakeType::Pcm(48000, 2), FakeType::Pcm(48000, 1), {-1, 0, 3, 4, -32768, -32768},
         {-1, 3, -32768}},
        {"six channels keep the first two", FakeType::Pcm(48000, 6), FakeType::Pcm(48000, 2), Frames(3, 6),
         {1, 2, 101, 102, 201, 202}},
        {"six channels to mono", FakeType::Pcm(48000, 6), FakeType::Pcm(48000, 1), Frames(2, 6), {1, 101}},
        // 150 ms at six channels: the 100 ms channel buffer takes the first 4800 frames.
        {"six channels cut to 100 ms", FakeType::Pcm(48000, 6), FakeType::Pcm(48000, 2), Noise(7200 * 6, 9000),
         {}},
    };
    int64_t nSeq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The node is still active from the previous case, so from the second case on this also
        // shows that switching on again takes over the newly stored formats.
        ASSERT_EQ(Activate(c.in, c.out), RES_OK);
        ClearSeen();
        Block block = Samples(c.input, c.in, DBF_TSO | DBF_STAMP);
        // A different number and stamp in each case (1 and 7, then 2 and 14) make a value left
        // over from the case before visible.
        block.nSeq = ++nSeq;
        block.nTimestamp = nSeq * 7;
        ASSERT_EQ(Push(block), RES_OK);
        const std::vector<SeenBlock> seen = Seen();
        ASSERT_EQ(seen.size(), 1u);
        if (!c.expected.empty()) {
            EXPECT_EQ(seen[0].samples, c.expected);
        } else {
            // 150 ms at 48000 Hz is 7200 frames in; 4800 frames of two samples come out and the
            // last 2400 are dropped. Input steps by six samples per frame and output by two.
            // ASSERT stops at the first difference instead of reporting thousands.
            ASSERT_EQ(seen[0].samples.size(), 4800u * 2);
            for (size_t f = 0; f < 4800; ++f) {
                ASSERT_EQ(seen[0].samples[2 * f], c.input[6 * f]) << f;
                ASSERT_EQ(seen[0].samples[2 * f + 1], c.input[6 * f + 1]) << f;
            }
        }
        // Flags, sequence number and timestamp pass through unchanged, while rate and channel
        // count are those of the output format.
        EXPECT_EQ(seen[0].nFlags, block.nFlags);
        EXPECT_EQ(seen[0].nSeq, block.nSeq);
        EXPECT_EQ(seen[0].nTimestamp, block.nTimestamp);
        EXPECT_EQ(seen[0].nRate, c.out.nRate);
        EXPECT_EQ(seen[0].nChannels, c.out.nChannels);
    }
}

TEST_F(ResamplePrepTest, InactiveDropsEverything)
{
    SetTypes(FakeType::Pcm(48000, 2), FakeType::Pcm(48000, 2));
    const Block block = Samples(Noise(1920, 1000), FakeType::Pcm(48000, 2));
    // The first round feeds a node that was never switched on, the second one that was switched on
    // and off again; both must drop the block.
    for (int nRound = 0; nRound < 2; ++nRound) {
        const FeedResult fed = Feed(block);
        // A drop is no error for the sender: the input side answers RES_OK and only the output
        // side shows that there is nothing to deliver.
        EXPECT_EQ(fed.nInput, RES_OK);
        EXPECT_EQ(fed.outputs, std::vector<int32_t>{RES_NEED_INPUT});
        EXPECT_TRUE(Seen().empty());
        ASSERT_EQ(m_pRes->SetActive(true), RES_OK);
        ASSERT_EQ(m_pRes->SetActive(false), RES_OK);
        EXPECT_FALSE(m_pRes->IsActive());
    }
    ASSERT_EQ(m_pRes->SetActive(true), RES_OK);
    EXPECT_EQ(m_pRes->StopParser(), RES_OK); // the graph's stop pass switches it off as well
    EXPECT_EQ(Feed(block).outputs, std::vector<int32_t>{RES_NEED_INPUT});
    // Empty buffers are dropped even while active.
    ASSERT_EQ(m_pRes->SetActive(true), RES_OK);
    EXPECT_EQ(Feed(Samples({}, FakeType::Pcm(48000, 2))).outputs, std::vector<int32_t>{RES_NEED_INPUT});
}

TEST_F(ResamplePrepTest, RefusesFormatsItCannotConvert)
{
    struct Case {
        const char* pszName;
        FakeType in;
        FakeType out;
    };
    FakeType eightBit = FakeType::Pcm(48000, 2);
    eightBit.nBits = 8;
    const Case cases[] = {
        {"no input channels", FakeType::Pcm(48000, 0), FakeType::Pcm(48000, 2)},
        {"nine input channels", FakeType::Pcm(44100, 9), FakeType::Pcm(48000, 2)},
        {"three output channels", FakeType::Pcm(48000, 2), FakeType::Pcm(48000, 3)},
        {"no output channels", FakeType::Pcm(44100, 2), FakeType::Pcm(48000, 0)},
        {"input rate 0", FakeType::Pcm(0, 2), FakeType::Pcm(48000, 2)},
        {"output rate -1", FakeType::Pcm(48000, 2), FakeType::Pcm(-1, 2)},
        {"8-bit input", eightBit, FakeType::Pcm(48000, 2)},
        {"8-bit output", FakeType::Pcm(48000, 2), eightBit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Activate(c.in, c.out), RES_FAIL);
        EXPECT_FALSE(m_pRes->IsActive());
        // A refused activation leaves the node in the same dropping state as one that was never
        // switched on.
        EXPECT_EQ(Feed(Samples(Noise(1920, 1000), c.in)).outputs, std::vector<int32_t>{RES_NEED_INPUT});
    }
    // The accepted ends of the ranges: with the refusals above, inputs run from 1 to 8 channels
    // and outputs from 1 to 2.
    EXPECT_EQ(Activate(FakeType::Pcm(44100, 8), FakeType::Pcm(48000, 1)), RES_OK);
    // Clearing the type is accepted here; the lack of one is reported only when the node is
    // switched on.
    ASSERT_EQ(m_pRes->SetInputType(0, nullptr), RES_OK);
    EXPECT_EQ(m_pRes->SetActive(true), RES_FAIL); // no input type
}

TEST_F(ResamplePrepTest, NewInputTypeReconfiguresAtTheFlaggedBuffer)
{
    ASSERT_EQ(Activate(FakeType::Pcm(48000, 2), FakeType::Pcm(48000, 2)), RES_OK);
    ASSERT_EQ(Push(Samples({5, 6, 7, 8}, FakeType::Pcm(48000, 2))), RES_OK);
    // DBF_ST marks the buffer from which the new type counts. Three samples are three mono frames,
    // each doubled for the stereo output; read as stereo they would not even be whole frames.
    ASSERT_EQ(Push(Samples({1, 2, 3}, FakeType::Pcm(48000, 1), DBF_ST)), RES_OK);
    // No flag this time: the mono setup stays in force, and the single log line checked below
    // shows that the node was reconfigured once, not per buffer.
    ASSERT_EQ(Push(Samples({4, 5}, FakeType::Pcm(48000, 1))), RES_OK);
    const std::vector<SeenBlock> seen = Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].samples, (std::vector<int16_t>{5, 6, 7, 8}));
    EXPECT_EQ(seen[1].samples, (std::vector<int16_t>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(seen[2].samples, (std::vector<int16_t>{4, 4, 5, 5}));
    EXPECT_EQ(CountOf(Log(), "[Info][CResamplePrep][ProcessInput] format changed nIdx = 0\n"), 1u);
}

TEST_F(ResamplePrepTest, NewOutputFormatReconfiguresBeforeTheNextBuffer)
{
    CRefHolder<CParStrmType> stereo;
    stereo.Attach(FakeType::Pcm(48000, 2).Create());
    CRefHolder<CParStrmType> mono;
    mono.Attach(FakeType::Pcm(48000, 1).Create());
    EXPECT_EQ(m_pRes->SetOutputType(0, nullptr), RES_OK);
    // With no output type stored there is nothing to compare against. The call still returns
    // RES_OK, so the log line is the only sign of the failure, which is why this test counts log
    // lines.
    EXPECT_EQ(m_pRes->ResetOutputFormat(0, stereo.Get()), RES_OK);
    EXPECT_EQ(CountOf(Log(), "[Info][CResamplePrep][ResetOutputFormat] Error\n"), 1u);

    ASSERT_EQ(Activate(FakeType::Pcm(48000, 2), FakeType::Pcm(48000, 2)), RES_OK);
    EXPECT_EQ(m_pRes->ResetOutputFormat(0, nullptr), RES_OK);
    EXPECT_EQ(CountOf(Log(), "[Info][CResamplePrep][ResetOutputFormat] Error\n"), 2u);
    EXPECT_EQ(m_pRes->ResetOutputFormat(0, stereo.Get()), RES_OK);
    EXPECT_EQ(CountOf(Log(), "[CResamplePrep]"), 2u); // the same format logs nothing
    // This call only announces the change; the node is set up again when the next buffer arrives,
    // so the mono result shows from the next Push on.
    EXPECT_EQ(m_pRes->ResetOutputFormat(0, mono.Get()), RES_OK);
    EXPECT_EQ(CountOf(Log(), "[Info][CResamplePrep][ResetOutputFormat]: Format Change: 48000 -- 1\n"), 1u);
    ASSERT_EQ(Push(Samples({-1, 0, 3, 4}, FakeType::Pcm(48000, 2))), RES_OK);
    ASSERT_EQ(Push(Samples({9, 11}, FakeType::Pcm(48000, 2))), RES_OK);
    const std::vector<SeenBlock> seen = Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].samples, (std::vector<int16_t>{-1, 3}));
    EXPECT_EQ(seen[0].nChannels, 1);
    // (9 + 11) >> 1 is 10. Halving each sample before adding would give 4 + 5 = 9, so this pair
    // pins the order of the two steps.
    EXPECT_EQ(seen[1].samples, (std::vector<int16_t>{10}));
    EXPECT_EQ(CountOf(Log(), "[Info][CResamplePrep]: Out Format Change, Reinitialize Resample\n"), 1u);

    // A restart that cannot set up logs its failure and drops the buffers until a format that works.
    CRefHolder<CParStrmType> wide;
    wide.Attach(FakeType::Pcm(48000, 3).Create());
    // Three output channels are accepted here although the node cannot produce them; the refusal
    // comes with the next buffer, and Push still returns RES_OK.
    EXPECT_EQ(m_pRes->ResetOutputFormat(0, wide.Get()), RES_OK);
    ClearSeen();
    ASSERT_EQ(Push(Samples({1, 2}, FakeType::Pcm(48000, 2))), RES_OK);
    EXPECT_TRUE(Seen().empty());
    EXPECT_EQ(CountOf(Log(), "[Error][CResamplePrep]: Out Format Change, Restart Failed\n"), 1u);
    EXPECT_EQ(m_pRes->ResetOutputFormat(0, stereo.Get()), RES_OK);
    ASSERT_EQ(Push(Samples({1, 2}, FakeType::Pcm(48000, 2))), RES_OK);
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].samples, (std::vector<int16_t>{1, 2}));
}

TEST_F(ResamplePrepTest, StereoLongerThan100MsIsCut)
{
    // 120 ms of 44100 Hz stereo: the de-interleave buffers hold 100 ms (4410 frames, 8820 bytes per channel).
    ASSERT_EQ(Activate(FakeType::Pcm(44100, 2), FakeType::Pcm(48000, 2)), RES_OK);
    // 5292 frames are 120 ms at 44100 Hz. Each channel keeps 4410 of them, at two bytes a sample
    // the 8820 bytes in the log line.
    ASSERT_EQ(Push(Samples(Noise(5292 * 2, 8000), FakeType::Pcm(44100, 2))), RES_OK);
    EXPECT_EQ(CountOf(Log(), "[INFO] Resample: DeInterleave Channels, Buffer Length: [8820], Data Length: [8820]\n"),
              1u);
    const std::vector<SeenBlock> seen = Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GT(seen[0].samples.size(), 0u);
    // The 4410 frames kept give at most 4410 * 160 / 147 = 4800 frames at 48000 Hz. The test sets
    // bounds and not an exact length.
    EXPECT_LE(seen[0].samples.size(), 4800u * 2);
}

// 44100 -> 48000 stereo with a tone on the left only, in 20 ms blocks over one second: the right stays silent,
// the left is exactly what one quality-10 libspeexdsp resampler makes of the same left samples, and the length
// is 160/147 of the input within one block.
TEST_F(ResamplePrepTest, ResamplesEachChannelAsLibspeexdspDoes)
{
    ASSERT_EQ(Activate(FakeType::Pcm(44100, 2), FakeType::Pcm(48000, 2)), RES_OK);
    int nErr = 0;
    // One state serves all 50 blocks, because the filter carries history from block to block; a
    // new state per block would restart it and break the comparison with the node.
    SpeexResamplerState* pRef = speex_resampler_init(1, 44100, 48000, 10, &nErr);
    ASSERT_NE(pRef, nullptr);
    constexpr int32_t kBlockFrames = 882;
    std::vector<int16_t> expectedLeft;
    size_t nInFrames = 0;
    for (int nBlock = 0; nBlock < 50; ++nBlock) {
        std::vector<int16_t> left(kBlockFrames);
        std::vector<int16_t> interleaved;
        for (int32_t i = 0; i < kBlockFrames; ++i) {
            // Time runs on from the frames already sent, so the tone has no phase jump at a block
            // border.
            const double t = static_cast<double>(nInFrames + i) / 44100;
            left[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * t));
            interleaved.push_back(left[i]);
            interleaved.push_back(0);
        }
        nInFrames += kBlockFrames;
        std::vector<int16_t> out(48000 * 2 / 10); // the node's room: 200 ms of one channel
        // Both counts go in as limits and come back as the samples consumed and written, so they
        // must be set anew for each block, and only the first nOut samples of out are valid.
        spx_uint32_t nIn = kBlockFrames;
        spx_uint32_t nOut = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_int(pRef, 0, left.data(), &nIn, out.data(), &nOut);
        expectedLeft.insert(expectedLeft.end(), out.begin(), out.begin() + nOut);
        ASSERT_EQ(Push(Samples(interleaved, FakeType::Pcm(44100, 2))), RES_OK);
    }
    speex_resampler_destroy(pRef);

    std::vector<int16_t> gotLeft;
    for (const SeenBlock& s : Seen()) {
        // An even count is needed before the loop reads pairs at i and i + 1.
        ASSERT_EQ(s.samples.size() % 2, 0u);
        for (size_t i = 0; i < s.samples.size(); i += 2) {
            gotLeft.push_back(s.samples[i]);
            ASSERT_EQ(s.samples[i + 1], 0) << "right channel, frame " << gotLeft.size();
        }
    }
    EXPECT_EQ(gotLeft, expectedLeft);
    const double dExpected = static_cast<double>(nInFrames) * 160 / 147;
    // 50 blocks of 882 frames are 44100 in, so 48000 are expected; the tolerance of 960 frames is
    // one 20 ms block at the output rate.
    EXPECT_NEAR(static_cast<double>(gotLeft.size()), dExpected, 960);
}

TEST_F(ResamplePrepTest, ModesAndRequirementsAnswerForPinZeroOnly)
{
    int32_t nMode = 0;
    EXPECT_EQ(m_pRes->EnumInputMode(1, 0, &nMode), RES_INVALIDARG);
    EXPECT_EQ(m_pRes->EnumOutputMode(0, 0, nullptr), RES_INVALIDARG);
    EXPECT_EQ(m_pRes->SetInputMode(1, LINK_MODE_PUSH), RES_INVALIDARG);
    EXPECT_EQ(m_pRes->SetOutputMode(1, LINK_MODE_PUSH), RES_INVALIDARG);
    EXPECT_EQ(m_pRes->EnumOutputMode(0, 7, &nMode), RES_OK);
    EXPECT_EQ(nMode, LINK_MODE_PUSH); // linked in push mode
    // In pull mode switching on sets nothing up.
    EXPECT_EQ(m_pRes->SetOutputMode(0, LINK_MODE_PULL), RES_OK);
    // The mode was set on the output side and is read back on the input side: both pins share one
    // mode, and the index argument does not change the answer.
    EXPECT_EQ(m_pRes->EnumInputMode(0, 3, &nMode), RES_OK);
    EXPECT_EQ(nMode, LINK_MODE_PULL);
    // Nine input channels are refused in push mode, so RES_OK from SetActive shows that pull mode
    // skips the setup.
    SetTypes(FakeType::Pcm(48000, 9), FakeType::Pcm(48000, 2));
    EXPECT_EQ(m_pRes->SetActive(true), RES_OK);
    EXPECT_EQ(m_pRes->SetActive(false), RES_OK);
    EXPECT_EQ(m_pRes->SetOutputMode(0, LINK_MODE_PUSH), RES_OK);

    BufferReq req{};
    EXPECT_EQ(m_pRes->GetInputBufferReq(1, &req), RES_INVALIDARG);
    EXPECT_EQ(m_pRes->GetOutputBufferReq(1, &req), RES_INVALIDARG);
    SetTypes(FakeType::Pcm(44100, 2), FakeType::Pcm(48000, 1));
    ASSERT_EQ(m_pRes->GetInputBufferReq(0, &req), RES_OK);
    // The sizes are 20 ms of each side's own format: 882 frames * 2 channels * 2 bytes = 3528 in,
    // and 960 * 1 * 2 = 1920 out.
    EXPECT_EQ(req.nBytes, 3528);
    ASSERT_EQ(m_pRes->GetOutputBufferReq(0, &req), RES_OK);
    EXPECT_EQ(req.nBytes, 1920);
    ASSERT_EQ(m_pRes->SetOutputType(0, nullptr), RES_OK);
    EXPECT_EQ(m_pRes->GetOutputBufferReq(0, &req), RES_FAIL);
    CRefHolder<CParStrmType> type;
    EXPECT_EQ(m_pRes->GetInputType(0, 0, type.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_pRes->GetOutputType(0, 0, type.Put()), RES_NO_MORE_ITEMS);
    CRefHolder<CDatBuf> out;
    ASSERT_TRUE(CDatBuf::Create(out.Put()));
    EXPECT_EQ(m_pRes->ProcessOutput(1, out.Get()), RES_INVALIDARG);
    EXPECT_EQ(m_pRes->ProcessOutput(0, out.Get()), RES_NEED_INPUT);
}

// The host switches the node and its output format while the source's thread pushes 44100 Hz stereo: every
// buffer that comes out is whole frames of the format it carries.
TEST_F(ResamplePrepTest, HostSwitchesWhileTheSourcePushes)
{
    SetTypes(FakeType::Pcm(44100, 2), FakeType::Pcm(48000, 2));
    std::atomic<bool> bDone{false};
    std::thread host([&] {
        CRefHolder<CParStrmType> outs[2];
        outs[0].Attach(FakeType::Pcm(48000, 2).Create());
        outs[1].Attach(FakeType::Pcm(16000, 1).Create());
        uint32_t nState = 11;
        while (!bDone.load()) {
            // A fixed start value makes the sequence of choices the same in each run, though not
            // its timing against the pushes. Unsigned overflow wraps by definition. Bit 20 picks
            // the action, bit 21 on or off, bit 22 the format; the low bits of such a generator
            // repeat too quickly to use.
            nState = nState * 1664525u + 1013904223u;
            if ((nState >> 20) & 1)
                m_pRes->SetActive((nState >> 21) & 1);
            else
                m_pRes->ResetOutputFormat(0, outs[(nState >> 22) & 1].Get());
            std::this_thread::sleep_for(std::chrono::microseconds(150));
        }
    });
    const Block block = Samples(Noise(882 * 2, 8000), FakeType::Pcm(44100, 2));
    for (int i = 0; i < 800; ++i) {
        // RES_OK is required whatever the host is doing, since a buffer dropped while the node is
        // off is not an error.
        ASSERT_EQ(Push(block), RES_OK);
        if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    bDone.store(true);
    host.join();
    // How many blocks arrive depends on thread timing, so only the shape of each is checked. The
    // limit is 100 ms in the format the block carries: 9600 samples for 48000 Hz stereo, 1600 for
    // 16000 Hz mono.
    for (const SeenBlock& s : Seen()) {
        ASSERT_TRUE(s.nChannels == 1 || s.nChannels == 2);
        EXPECT_EQ(s.samples.size() % static_cast<size_t>(s.nChannels), 0u);
        EXPECT_LE(s.samples.size(), static_cast<size_t>(s.nRate / 10 * s.nChannels));
    }
}

} // namespace
