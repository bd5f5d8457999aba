// The PCM converter driven directly: rate and channel conversion with its time base, re-framing, the end of a
// stream, format changes in the stream and the types it takes.
#include <gtest/gtest.h>

#include <algorithm>

#include "nodes/conv/pcm_conv.h"
#include "tests/common/testkit.h"
#include "tests/nodes/common/node_chain.h"
#include "tests/nodes/conv/conv_rig.h"

namespace {

using namespace convtest;

// One ProcessOutput result copied out of its buffer, so it can still be checked after the buffer
// is released.
struct OutBlock {
    int32_t nLength = 0;
    uint32_t nFlags = 0;
    int64_t nSeq = 0;
    int32_t nTypeRate = 0; // of an attached type, 0 without
    std::vector<int16_t> samples;
};

// googletest builds a new fixture for each test, so converter state does not pass from one test to
// the next. Within a test it does, which is why the loops below call StopParser before Start sets
// the next pair of formats.
class PCMConvTest : public ::testing::Test {
protected:
    // Sets both types, then both modes, then starts the parser. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    void Start(int32_t nInRate, int32_t nInCh, int32_t nOutRate, int32_t nOutCh, int32_t nOutMode = LINK_MODE_PUSH)
    {
        ASSERT_EQ(m_conv.SetInputType(0, Pcm(nInRate, nInCh).Get()), 0);
        ASSERT_EQ(m_conv.SetOutputType(0, Pcm(nOutRate, nOutCh).Get()), 0);
        m_conv.SetInputMode(0, nOutMode);
        ASSERT_EQ(m_conv.SetOutputMode(0, nOutMode), 0);
        ASSERT_EQ(m_conv.StartParser(), 0);
    }
    // Returns the ProcessInput result unchecked, so the same helper serves accepted and refused
    // blocks. Without pType the block brings no format change and is read in the current input
    // format.
    int32_t Feed(const std::vector<int16_t>& samples, uint32_t nFlags = DBF_TSO, int64_t nSeq = 0,
                 CParStrmType* pType = nullptr)
    {
        CRefHolder<CDatBuf> buf = MakeBuf(samples, nFlags, nSeq, pType);
        return m_conv.ProcessInput(0, buf.Get());
    }
    // Every block the converter gives now; the last result is left in m_nLastOutput.
    std::vector<OutBlock> Drain()
    {
        std::vector<OutBlock> blocks;
        for (;;) {
            // A new buffer for each call, so flags, type or samples of an earlier block cannot be
            // mistaken for this one's.
            CRefHolder<CDatBuf> buf = FreshBuf(CPCMConv::kRefBytes);
            buf->SetFlags(0x10000); // a pull request's own flags, kept unless the output is pushed
            m_nLastOutput = m_conv.ProcessOutput(0, buf.Get());
            // The usual way out: RES_NEED_INPUT once less than a full block waits. Callers check
            // the code through m_nLastOutput, since the returned list does not show why it ended.
            if (m_nLastOutput != 0) return blocks;
            OutBlock block;
            block.nLength = buf->GetLength();
            block.nFlags = buf->GetFlags();
            block.nSeq = buf->GetSeqValue();
            CRefHolder<CParStrmType> type;
            // The holder stays empty when the block carries no type, and nTypeRate then keeps its
            // 0.
            buf->GetStrmType(type.Put());
            if (type) {
                PCMFormatRec fmt{};
                type->GetPCMFormat(&fmt);
                block.nTypeRate = fmt.nSampleRate;
            }
            block.samples = SamplesOf(buf.Get());
            blocks.push_back(std::move(block));
            // Reading nFlags after the move is fine: moving the struct hands over the vector's
            // storage but only copies the integers. On this path m_nLastOutput is 0, not
            // RES_NEED_INPUT.
            if (block.nFlags == DBF_EOS) return blocks;
        }
    }
    static std::vector<int16_t> Joined(const std::vector<OutBlock>& blocks)
    {
        std::vector<int16_t> all;
        for (const OutBlock& b : blocks) all.insert(all.end(), b.samples.begin(), b.samples.end());
        return all;
    }

    CPCMConv m_conv;
    int32_t m_nLastOutput = 0;
};

TEST_F(PCMConvTest, Mono16000ToStereo48000KeepsTheToneAndTheTimeBase)
{
    Start(16000, 1, 48000, 2);
    // 60 ms per input block: three output blocks each, so the time base both follows the input and advances.
    const std::vector<int16_t> tone = Sine(960 * 17, 1, 440.0, 16000, 10000.0);
    std::vector<OutBlock> blocks;
    const int64_t nStart = 50000000;
    for (int i = 0; i < 17; ++i) {
        std::vector<int16_t> piece(tone.begin() + 960 * i, tone.begin() + 960 * (i + 1));
        // The time base counts 10000 per millisecond, so each 60 ms input block is 600000 later
        // than the one before.
        ASSERT_EQ(Feed(piece, DBF_TSO, nStart + 600000LL * i), 0);
        std::vector<OutBlock> got = Drain();
        EXPECT_EQ(m_nLastOutput, RES_NEED_INPUT);
        blocks.insert(blocks.end(), got.begin(), got.end());
    }
    // 17 input blocks times three. Draining after each Feed gives exactly three blocks, so no
    // samples stay behind between inputs.
    ASSERT_EQ(blocks.size(), 51u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        // 20 ms of 48000 Hz stereo: 960 frames * 2 channels * 2 bytes = 3840.
        EXPECT_EQ(blocks[i].nLength, 3840);
        EXPECT_EQ(blocks[i].nFlags, DBF_TSO);
        // Block 4, for example, is the second one from input 1: nStart + 600000 + 200000, the same
        // as nStart + 4 * 200000.
        EXPECT_EQ(blocks[i].nSeq, nStart + 200000LL * static_cast<int64_t>(i));
    }
    const std::vector<int16_t> out = Joined(blocks);
    EXPECT_EQ(Channel(out, 2, 0), Channel(out, 2, 1));
    // The filter delays the tone by about 128 input samples; past that, the 48000 Hz tone matches.
    const std::vector<int16_t> ideal = Sine(48000, 1, 440.0, 48000, 10000.0);
    const std::vector<int16_t> left = Channel(out, 2, 0);
    // The delay of 128 input samples is 384 samples at 48000 Hz, so dropping 2000 leaves out the
    // whole start-up part.
    std::vector<int16_t> settled(left.begin() + 2000, left.end());
    EXPECT_GT(BestCorrelation(settled, ideal, 20000, 200), 0.999);
}

TEST_F(PCMConvTest, EndOfStreamPadsOrEnds)
{
    struct Case {
        int32_t nWaitingBytes;
        bool bPadded;
    };
    // A remainder is padded to a full block or dropped, depending on its size. 3000 and 5840 -
    // 3840 = 2000 bytes are padded, 1919 are dropped; half a block is 1920 bytes.
    for (const Case& c : {Case{3000, true}, Case{1919, false}, Case{3840 + 2000, true}}) {
        SCOPED_TRACE(c.nWaitingBytes);
        // On the first pass nothing has been started yet, so StopParser has to accept an idle
        // converter too.
        m_conv.StopParser();
        Start(48000, 2, 48000, 2);
        // The byte count is halved to samples, rounding down: 1919 asks for 959 samples, which
        // ends in the middle of a stereo frame.
        const std::vector<int16_t> data = nodetest::Noise(static_cast<size_t>(c.nWaitingBytes) / 2, 8000);
        ASSERT_EQ(Feed(data), 0);
        std::vector<OutBlock> blocks = Drain();
        EXPECT_EQ(m_nLastOutput, RES_NEED_INPUT);
        // An empty block is accepted here because it carries DBF_EOS; without that flag
        // ProcessInput refuses it.
        ASSERT_EQ(Feed({}, DBF_EOS), 0);
        std::vector<OutBlock> tail = Drain();
        blocks.insert(blocks.end(), tail.begin(), tail.end());
        ASSERT_FALSE(blocks.empty());
        const OutBlock& last = blocks.back();
        // The end comes as a block of its own, with no data and no flag but DBF_EOS, after any
        // padded block.
        EXPECT_EQ(last.nFlags, DBF_EOS);
        EXPECT_EQ(last.nLength, 0);
        blocks.pop_back();
        const size_t nFull = static_cast<size_t>(c.nWaitingBytes) / 3840;
        // Expected counts are 0 + 1 for 3000 bytes, 0 + 0 for 1919 and 1 + 1 for 5840.
        ASSERT_EQ(blocks.size(), nFull + (c.bPadded ? 1 : 0));
        for (const OutBlock& b : blocks) {
            EXPECT_EQ(b.nLength, 3840);
            EXPECT_EQ(b.nFlags, DBF_TSO);
        }
        if (c.bPadded) {
            // The waiting samples (whole frames), then silence.
            std::vector<int16_t> expected(data.begin(), data.begin() + (data.size() / 2 * 2));
            // 1920 is a block's size in samples, not bytes. For 3000 bytes, 1500 samples are
            // followed by 420 zeros.
            expected.resize(blocks.size() * 1920, 0);
            EXPECT_EQ(Joined(blocks), expected);
        }
        // The stream is over: nothing waits any more.
        Drain();
        // The Drain that met the DBF_EOS block stopped with result 0, so it takes one more call to
        // see that the converter asks for input again.
        EXPECT_EQ(m_nLastOutput, RES_NEED_INPUT);
    }
}

TEST_F(PCMConvTest, EqualFormatsAreReframedUnchanged)
{
    struct Case {
        int32_t nRate;
        int32_t nChannels;
    };
    for (const Case& c : {Case{48000, 2}, Case{16000, 1}, Case{8000, 2}}) {
        SCOPED_TRACE(c.nRate);
        m_conv.StopParser();
        Start(c.nRate, c.nChannels, c.nRate, c.nChannels);
        // 7 ms does not divide the 20 ms output block, so blocks have to be put together across
        // input borders. At 48000 Hz stereo a piece is 48 * 7 * 2 = 672 samples.
        const size_t nPiece = static_cast<size_t>(c.nRate / 1000 * 7 * c.nChannels); // 7 ms
        const std::vector<int16_t> data = nodetest::Noise(nPiece * 20, 12000, 7);
        std::vector<OutBlock> blocks;
        for (size_t i = 0; i < 20; ++i) {
            ASSERT_EQ(Feed(std::vector<int16_t>(data.begin() + nPiece * i, data.begin() + nPiece * (i + 1))), 0);
            std::vector<OutBlock> got = Drain();
            blocks.insert(blocks.end(), got.begin(), got.end());
        }
        // 20 pieces of 7 ms are 140 ms, exactly seven blocks. Nothing is left waiting, so the
        // joined output can be compared with the whole input.
        ASSERT_EQ(blocks.size(), 7u);
        for (const OutBlock& b : blocks) EXPECT_EQ(b.nLength, c.nRate / 50 * c.nChannels * 2);
        EXPECT_EQ(Joined(blocks), data);
    }
}

TEST_F(PCMConvTest, StreamFormatChanges)
{
    testkit::CDebugOutputCapture log;
    Start(48000, 2, 48000, 2);
    const std::vector<int16_t> data = nodetest::Noise(1920 * 2, 9000, 3);

    // 6 channels or 8 bits: refused, data dropped, the configuration kept.
    EXPECT_EQ(Feed(data, DBF_ST | DBF_TSO, 0, Pcm(48000, 6).Get()), RES_FAIL);
    EXPECT_EQ(Feed(data, DBF_ST | DBF_TSO, 0, Pcm(48000, 2, 8).Get()), RES_FAIL);
    EXPECT_TRUE(Drain().empty());
    ASSERT_EQ(Feed(std::vector<int16_t>(data.begin(), data.begin() + 1920)), 0);
    std::vector<OutBlock> blocks = Drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].samples, std::vector<int16_t>(data.begin(), data.begin() + 1920));

    // 44100 Hz: no filter fits, so the samples pass as they are.
    ASSERT_EQ(Feed(data, DBF_ST | DBF_TSO, 0, Pcm(44100, 2).Get()), 0);
    blocks = Drain();
    // The input is 7680 bytes, two blocks of 3840, so equality also shows that nothing was held
    // back after the change.
    EXPECT_EQ(Joined(blocks), data);
    // Three typed blocks have been fed so far, and the two refused ones are logged as well. The
    // log keeps growing, so this count has to be taken before the next typed Feed.
    EXPECT_EQ(nodetest::CountOf(log.Joined(), "[Info][CPCMConv][ProcessInput] Format changed\n"), 3u);

    // A new output format is announced on the next full block.
    m_conv.SetPendingOutputFormat(16000, 1, STRM_FRAME_DURATION);
    ASSERT_EQ(Feed(data, DBF_ST | DBF_TSO, 0, Pcm(48000, 2).Get()), 0);
    blocks = Drain();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].nLength, 640);
    EXPECT_EQ(blocks[0].nFlags, DBF_TSO | DBF_ST);
    EXPECT_EQ(blocks[0].nTypeRate, 16000);
    EXPECT_EQ(nodetest::CountOf(log.Joined(), "[Info][CPCMConv][ProcessOutput] Format changed 2!\n"), 1u);
}

TEST_F(PCMConvTest, PulledBlocksKeepTheirFlags)
{
    Start(16000, 2, 8000, 1, LINK_MODE_PULL);
    ASSERT_EQ(Feed(nodetest::Noise(640 * 3, 5000)), 0);
    std::vector<OutBlock> blocks = Drain();
    ASSERT_FALSE(blocks.empty());
    for (const OutBlock& b : blocks) {
        EXPECT_EQ(b.nLength, 320);
        // Unlike push mode, where the flags become DBF_TSO, a pulled buffer keeps the value Drain
        // put in, and the input's DBF_TSO is not added.
        EXPECT_EQ(b.nFlags, 0x10000u);
    }
}

TEST_F(PCMConvTest, TypesRequestsAndBadInput)
{
    // Types are listed by rate, stereo at even indexes and mono at odd ones. Each type offered for
    // the input must also be accepted for the output.
    const int32_t rates[] = {48000, 48000, 16000, 16000, 8000, 8000};
    for (int32_t i = 0; i < 6; ++i) {
        CRefHolder<CParStrmType> type;
        ASSERT_EQ(m_conv.GetInputType(0, i, type.Put()), 0);
        PCMFormatRec fmt{};
        type->GetPCMFormat(&fmt);
        EXPECT_EQ(fmt.nSampleRate, rates[i]);
        EXPECT_EQ(fmt.nChannels, i % 2 == 0 ? 2 : 1);
        EXPECT_EQ(type->GetDuration(), STRM_FRAME_DURATION);
        EXPECT_EQ(m_conv.SetOutputType(0, type.Get()), 0);
    }
    CRefHolder<CParStrmType> type;
    // Index 6 is one past the last type; callers walk the list until this code comes back.
    EXPECT_EQ(m_conv.GetOutputType(0, 6, type.Put()), RES_NO_MORE_ITEMS);
    // Stricter than a change inside the stream: 44100 Hz is refused here, while a typed block with
    // that rate is accepted.
    EXPECT_EQ(m_conv.SetInputType(0, Pcm(44100, 2).Get()), RES_FAIL);
    EXPECT_EQ(m_conv.SetInputType(0, Pcm(48000, 2, 8).Get()), RES_FAIL);
    EXPECT_EQ(m_conv.SetInputType(0, nullptr), 0);
    BufferReq req{};
    ASSERT_EQ(m_conv.GetInputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nBytes, 19200);
    EXPECT_EQ(m_conv.GetOutputBufferReq(1, &req), RES_INVALIDARG);

    // Sets both types again, which is needed after the null input type above.
    Start(16000, 1, 48000, 2);
    EXPECT_EQ(m_conv.ProcessInput(0, nullptr), RES_NULLPOINTER);
    EXPECT_EQ(Feed({}), RES_NULLPOINTER);
    // More than the input buffer holds: the rest is dropped, nothing overruns.
    EXPECT_EQ(Feed(nodetest::Noise(30000, 5000)), 0);
    EXPECT_FALSE(Drain().empty());
}

} // namespace

namespace {

class PCMConvChainTest : public nodetest::NodeChainTest {};

TEST_F(PCMConvChainTest, LinkedInAPushChainItReframesBlocks)
{
    const testkit::FakeType link = testkit::FakeType::Pcm(16000, 1);
    CPCMConv* pConv = Own<CPCMConv>();
    Build(pConv, &link);
    // 16 samples per millisecond * 7 = 112.
    const std::vector<int16_t> data = nodetest::Noise(112 * 10, 7000, 5); // ten blocks of 7 ms
    for (int i = 0; i < 10; ++i) {
        nodetest::Block block;
        block.samples.assign(data.begin() + 112 * i, data.begin() + 112 * (i + 1));
        block.type = link;
        block.nFlags = DBF_TSO;
        block.nSeq = 70000LL * i;
        ASSERT_EQ(Push(block), 0);
    }
    const std::vector<nodetest::SeenBlock> seen = Seen();
    // 70 ms of input fill three 20 ms blocks; the last 10 ms, 160 samples, stay in the converter
    // because no end of stream is sent. Hence only 960 of the 1120 samples are compared.
    ASSERT_EQ(seen.size(), 3u);
    std::vector<int16_t> all;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].nLength, 640);
        EXPECT_EQ(seen[i].nFlags, DBF_TSO);
        all.insert(all.end(), seen[i].samples.begin(), seen[i].samples.end());
    }
    EXPECT_EQ(all, std::vector<int16_t>(data.begin(), data.begin() + 960));
    // Output times advance by 20 ms although the inputs came 70000 apart.
    EXPECT_EQ(seen[1].nSeq - seen[0].nSeq, 200000);
}

} // namespace
