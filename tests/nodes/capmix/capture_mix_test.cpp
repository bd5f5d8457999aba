// The capture mixer in a graph: what outputs 0 and 1 carry with background music off and on, the time
// alignment of the background, the 1000 ms rule, format changes, and the mix itself.
#include <cstring>
#include <iterator>

#include "nodes/common/pcm_match.h"
#include "nodes/mix/soft_mix.h"
#include "tests/nodes/capmix/capmix_chain.h"

namespace {

using namespace capmixtest;
using nodetest::Block;
using nodetest::CountOf;
using testkit::FakeType;

// Pushes blocks of one constant value into the microphone and background inputs and compares what
// the recording sinks on outputs 0 and 1 received. Background is queued before the microphone
// frames meant to carry it, because a microphone frame is mixed with what is waiting when it
// arrives. The manual clock starts at 0 ms, which holds background back until a test moves the
// time. Some tests call the node directly instead, where they need their own output buffers or a
// mixer without a graph.
class CaptureMixTest : public CaptureMixChain {};

TEST_F(CaptureMixTest, BackgroundOffSharesTheMicrophoneWithEveryOutput)
{
    // The microphone's own type says 44100 mono: every output must carry the node's input type instead.
    Block mic = Constant(1234, 0, 960, FakeType::Pcm(44100, 1));
    // User words that must not survive: the mixer overwrites them with the rate and channel count
    // of its input type, 48000 and 2.
    mic.nUserLo = 7;
    mic.nUserHi = 8;
    mic.nSeq = 99;
    const int32_t expectedQueue[] = {1, 2, 3, 1}; // a fourth push into an unread queue empties it first
    for (int32_t nCount : expectedQueue) {
        ClearOut();
        CRefHolder<CDatBuf> pushed;
        ASSERT_EQ(Push(mic, 0, &pushed), RES_OK);
        const std::vector<OutBlock> out0 = Out(0);
        const std::vector<OutBlock> out1 = Out(1);
        ASSERT_EQ(out0.size(), 1u);
        ASSERT_EQ(out1.size(), 1u);
        for (const OutBlock& out : {out0[0], out1[0]}) {
            // Compares block addresses, not samples, so even a perfect copy would fail here.
            EXPECT_EQ(out.pBlk, BlockOf(pushed.Get()));
            EXPECT_EQ(out.nLength, static_cast<int32_t>(mic.samples.size() * 2));
            EXPECT_EQ(out.nFlags, mic.nFlags);
            EXPECT_EQ(out.nRate, 48000);
            EXPECT_EQ(out.nChannels, 2);
            EXPECT_EQ(out.nUserLo, 48000);
            EXPECT_EQ(out.nUserHi, 2);
        }
        EXPECT_EQ(out0[0].pType, out1[0].pType);
        // The sink on output 1 drains its queue at every push. Queues 2 to 4 fill although the
        // output count is 2, and nothing reads them, so their count climbs to 3 and then restarts
        // at 1.
        EXPECT_EQ(m_pMix->GetOutputQueueCount(1), 0);
        for (int32_t nQueue = 2; nQueue <= 4; ++nQueue) EXPECT_EQ(m_pMix->GetOutputQueueCount(nQueue), nCount);
    }
}

TEST_F(CaptureMixTest, BackgroundOfAnotherFormatIsDroppedWithOneLinePerBuffer)
{
    ASSERT_EQ(m_pMix->EnableBackgroundMusic(true), RES_OK);
    // Wrong in rate, in channels, and in rate again. Each push still returns RES_OK, so a dropped
    // background buffer is no error for its source.
    const FakeType wrong[] = {FakeType::Pcm(44100, 2), FakeType::Pcm(48000, 1), FakeType::Pcm(16000, 2)};
    for (const FakeType& type : wrong) ASSERT_EQ(Push(Constant(2000, 0, 960, type), 1), RES_OK);
    // A buffer without a type is dropped as well, but adds no line to the log: the count below
    // stays at 3.
    Block untyped = Constant(2000, 0);
    untyped.bHasType = false;
    ASSERT_EQ(Push(untyped, 1), RES_OK);
    EXPECT_EQ(CountOf(Log(), "[Info][CMixBackgroundMusic]: The format does not Match, Queue-In Failed\n"), 3u);
    // Nothing was queued: the microphone goes out unmixed.
    ASSERT_EQ(Push(Constant(1000, 0), 0), RES_OK);
    ASSERT_EQ(Out(0).size(), 1u);
    EXPECT_EQ(Out(0)[0].samples, Constant(1000, 0).samples);
}

TEST_F(CaptureMixTest, BackgroundIsLinedUpWithTheMicrophoneFrames)
{
    // Background buffer k holds 100 * (k + 1) and is stamped at offsets[k] ms; microphone frame j holds 1000 and
    // is stamped at 20 j ms. mixed[j] is the background buffer mixed into frame j, -1 for none.
    struct Case {
        const char* pszName;
        std::vector<int64_t> offsets;
        std::vector<int> mixed;
    };
    // In the second case buffer 0 (16 ms) is 1 ms too early for frame 0, then fits frame 1 at 20
    // ms. In the third, buffer 0 (100 ms) is refused at 0, 20 and 40 ms and taken at 60 ms
    // although still 40 ms ahead. In the fourth, the buffers at -60, -40 and -20 ms are skipped
    // and the one at 0 ms is taken. In the last, buffer 2 (-10 ms) is 50 ms behind frame 2 and
    // gives way to buffer 3, stamped 40 ms like the frame.
    const Case cases[] = {
        {"15 ms ahead is in time", {15, 35, 55, 75}, {0, 1, 2}},
        {"16 ms ahead waits one frame", {16, 36, 56, 76, 96}, {-1, 0, 1, 2}},
        {"far ahead is refused three times, then taken", {100, 120, 140, 160, 180, 200, 220}, {-1, -1, -1, 0, 1, 2}},
        {"lagging over 15 ms before the first match", {-60, -40, -20, 0, 20, 40, 60}, {3, 4, 5}},
        {"lagging over 40 ms once in step", {0, -30, -10, 40, 60, 80}, {0, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Off and on again gives each case a fresh start. Every case leaves at least one buffer
        // unmixed, such as the one at 75 ms in the first, and it must not end up in front of the
        // next case's buffers.
        ASSERT_EQ(m_pMix->EnableBackgroundMusic(false), RES_OK);
        ASSERT_EQ(m_pMix->EnableBackgroundMusic(true), RES_OK);
        ClearOut();
        for (size_t k = 0; k < c.offsets.size(); ++k)
            ASSERT_EQ(Push(Constant(static_cast<int16_t>(100 * (k + 1)), c.offsets[k]), 1), RES_OK);
        ASSERT_TRUE(Out(0).empty()); // the microphone has not been silent for 1000 ms
        for (size_t j = 0; j < c.mixed.size(); ++j) {
            ASSERT_EQ(Push(Constant(1000, static_cast<int64_t>(j) * kFrameMs), 0), RES_OK);
            const std::vector<OutBlock> out = Out(0);
            ASSERT_EQ(out.size(), j + 1);
            // Each background buffer has its own level, so the expected value tells which buffer
            // was mixed in: buffer 2 holds 300. For -1 the level works out as 0 and the plain 1000
            // is expected.
            const int16_t nBg = static_cast<int16_t>(100 * (c.mixed[j] + 1));
            const int16_t nExpected = c.mixed[j] < 0 ? 1000 : SoftMix16(1000, nBg);
            EXPECT_EQ(out[j].samples, std::vector<int16_t>(1920, nExpected)) << "frame " << j;
        }
    }
}

TEST_F(CaptureMixTest, BackgroundGoesOutAloneOnlyAfterMoreThan1000MsWithoutMicrophone)
{
    ASSERT_EQ(m_pMix->EnableBackgroundMusic(true), RES_OK);
    m_clock.AdvanceMs(5000);
    ASSERT_EQ(Push(Constant(1000, 0), 0), RES_OK); // the last microphone time is now 5000 ms
    ASSERT_EQ(Out(0).size(), 1u);
    ClearOut();
    std::vector<CRefHolder<CDatBuf>> pushed(3);
    Block bg = Constant(2000, 20);
    ASSERT_EQ(Push(bg, 1, &pushed[0]), RES_OK);
    bg.nFlags |= DBF_EOS;
    ASSERT_EQ(Push(bg, 1, &pushed[1]), RES_OK);
    // Exactly 1000 ms have now passed since the microphone frame, which is not yet enough: the
    // third buffer is held like the two before it.
    m_clock.AdvanceMs(1000);
    bg.nFlags = DBF_STAMP;
    ASSERT_EQ(Push(bg, 1, &pushed[2]), RES_OK);
    EXPECT_TRUE(Out(0).empty());

    // At 1001 ms the next background push releases the three held buffers ahead of its own.
    m_clock.AdvanceMs(1);
    CRefHolder<CDatBuf> last;
    ASSERT_EQ(Push(bg, 1, &last), RES_OK);
    // Appended so that pushed[i] is the buffer expected at place i of output 0.
    pushed.push_back(std::move(last));
    // Every queued buffer leaves as it is, in order, carrying the input type; the end-of-stream one is not
    // copied to the side outputs.
    const std::vector<OutBlock> out0 = Out(0);
    ASSERT_EQ(out0.size(), 4u);
    for (size_t i = 0; i < out0.size(); ++i) {
        EXPECT_EQ(out0[i].pBlk, BlockOf(pushed[i].Get())) << i;
        EXPECT_EQ(out0[i].nLength, 3840);
        EXPECT_EQ(out0[i].nRate, 48000);
        EXPECT_EQ(out0[i].samples, bg.samples);
    }
    EXPECT_EQ(out0[1].nFlags & DBF_EOS, DBF_EOS);
    const std::vector<OutBlock> out1 = Out(1);
    // Four buffers went out on output 0; the one marked end-of-stream is missing here.
    ASSERT_EQ(out1.size(), 3u);
    for (const OutBlock& out : out1) EXPECT_EQ(out.nFlags & DBF_EOS, 0u);
}

TEST_F(CaptureMixTest, EndOfStreamFromTheMicrophoneReachesEveryOutput)
{
    Block mic = Constant(1000, 0);
    mic.nFlags = DBF_EOS;
    // The end-of-stream buffer carries no samples, so with background on it must still get through
    // although there is nothing to mix.
    mic.samples.clear();
    for (bool bOn : {false, true}) {
        SCOPED_TRACE(bOn ? "background on" : "background off");
        ASSERT_EQ(m_pMix->EnableBackgroundMusic(bOn), RES_OK);
        ClearOut();
        ASSERT_EQ(Push(mic, 0), RES_OK);
        ASSERT_EQ(Out(0).size(), 1u);
        ASSERT_EQ(Out(1).size(), 1u);
        EXPECT_EQ(Out(1)[0].nFlags, DBF_EOS);
        EXPECT_EQ(Out(1)[0].nLength, 0);
    }
}

TEST_F(CaptureMixTest, FormatChangeIsLoggedOnceAndNamedByTheFirstMixedBuffer)
{
    ASSERT_EQ(m_pMix->EnableBackgroundMusic(true), RES_OK);
    CRefHolder<CParStrmType> same;
    same.Attach(NewType(48000, 2));
    // Flushing the format already in use is no change and must log nothing.
    ASSERT_EQ(m_pMix->FlushStrmType(same.Get()), RES_OK);
    EXPECT_EQ(CountOf(Log(), "[Info][CCaptureMix]"), 0u);

    struct Case {
        const char* pszName;
        int32_t nChannels;
        bool bMicHasType;
        bool bDropInputType;
        const char* pszLine;
        int32_t nUserChannels; // what the side output's user words carry
    };
    // The channel counts go 1, 2, 1 from a start of 2, so each case is a real change. The line
    // break ending the first text keeps it from also matching "Set new Format via GetStrmType".
    const Case cases[] = {
        {"untyped microphone", 1, false, false, "[Info][CCaptureMix]: Set new Format\n", 1},
        {"typed microphone", 2, true, false, "[Info][CCaptureMix]: Set new Format via GetStrmType\n", 2},
        {"no type at all", 1, false, true, "[Info][CCaptureMix][ProcessOutput]: No output Format\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The log keeps growing over the cases, so only texts added after this point are counted.
        const size_t nLogBefore = m_log.Texts().size();
        CRefHolder<CParStrmType> type;
        type.Attach(NewType(48000, c.nChannels));
        ASSERT_EQ(m_pMix->FlushStrmType(type.Get()), RES_OK);
        EXPECT_TRUE(m_pMix->IsBackgroundMusicOn());
        if (c.bDropInputType) {
            // Dropped after the flush, so the format change is still pending when the mixer has no
            // type left to name it with.
            ASSERT_EQ(m_pMix->SetInputType(0, nullptr), RES_OK);
        }
        ClearOut();
        Block mic = Constant(1000, 0);
        mic.bHasType = c.bMicHasType;
        ASSERT_EQ(Push(mic, 0), RES_OK);
        // The second frame must add no line: the two lines counted below are the format change and
        // the line of the case itself.
        ASSERT_EQ(Push(mic, 0), RES_OK);
        const std::vector<std::string> texts = m_log.Texts();
        std::string strNew;
        for (size_t i = nLogBefore; i < texts.size(); ++i) strNew += texts[i];
        const std::string strChange = "[Info][CCaptureMix]: Format Change: 48000 -- " + std::to_string(c.nChannels);
        EXPECT_EQ(CountOf(strNew, strChange), 1u);
        EXPECT_EQ(CountOf(strNew, "[Info][CCaptureMix]"), 2u) << strNew;
        EXPECT_EQ(CountOf(strNew, c.pszLine), 1u);
        const std::vector<OutBlock> out1 = Out(1);
        ASSERT_EQ(out1.size(), 2u);
        // Without an input type both user words are 0 and the buffer leaves without a type.
        EXPECT_EQ(out1[0].nUserLo, c.bDropInputType ? 0 : 48000);
        EXPECT_EQ(out1[0].nUserHi, c.nUserChannels);
        EXPECT_EQ(out1[0].pType != nullptr, !c.bDropInputType);
        if (c.bDropInputType) {
            ASSERT_EQ(m_pMix->SetInputType(0, same.Get()), RES_OK);
        }
    }
}

TEST_F(CaptureMixTest, MixIsTheSoftMixOfEverySample)
{
    ASSERT_EQ(m_pMix->EnableBackgroundMusic(true), RES_OK);
    // Six background buffers for five frames, stamped at the same times as the frames, so every
    // frame has its match and one buffer is spare.
    for (int k = 0; k < 6; ++k) ASSERT_EQ(Push(Constant(2000, k * kFrameMs), 1), RES_OK);
    for (int j = 0; j < 5; ++j) ASSERT_EQ(Push(Constant(1000, j * kFrameMs), 0), RES_OK);
    const std::vector<OutBlock> out = Out(0);
    ASSERT_EQ(out.size(), 5u);
    for (const OutBlock& o : out) EXPECT_EQ(o.samples, std::vector<int16_t>(1920, SoftMix16(1000, 2000)));
}

TEST_F(CaptureMixTest, BackgroundInShortBuffersComesBackContinuous)
{
    // 7 ms background buffers (336 frames) carry one running ramp; a silent microphone gets it back unchanged,
    // so any fault of the frame filling or of the carried rest shows as a break in the ramp.
    ASSERT_EQ(m_pMix->EnableBackgroundMusic(true), RES_OK);
    constexpr int kMicFrames = 8;
    constexpr int kBgFrames = 336;
    std::vector<int16_t> ramp;
    // Queues 29 buffers (9744 frames), more than the 7680 frames that eight microphone frames
    // need. One 960-frame block takes two whole buffers and 288 frames of a third, so 48 frames
    // must be carried into the next block.
    for (int k = 0; k * kBgFrames < (kMicFrames + 2) * 960; ++k) {
        Block bg = Constant(0, k * 7, kBgFrames);
        for (int16_t& s : bg.samples) {
            // The limit of 30000 keeps the ramp inside 16 bits; at 19488 samples it never starts
            // over, so every position has its own value.
            s = static_cast<int16_t>(ramp.size() % 30000);
            ramp.push_back(s);
        }
        ASSERT_EQ(Push(bg, 1), RES_OK);
    }
    std::vector<int16_t> mixed;
    for (int j = 0; j < kMicFrames; ++j) {
        ASSERT_EQ(Push(Constant(0, j * kFrameMs), 0), RES_OK);
        const std::vector<OutBlock> out = Out(0);
        ASSERT_EQ(out.size(), static_cast<size_t>(j + 1));
        mixed.insert(mixed.end(), out[j].samples.begin(), out[j].samples.end());
    }
    ramp.resize(mixed.size());
    EXPECT_EQ(mixed, ramp);
}

TEST_F(CaptureMixTest, MicrophonePassesUnchangedWhenTheInputTypeOutgrowsTheBackgroundFrame)
{
    // Background switched on at 16000 Hz stereo (1280-byte frames), then the graph sets 48000 Hz stereo on pin 0
    // directly: 3840-byte microphone frames must pass unmixed, never read past the 1280 bytes of background.
    CRefHolder<CParStrmType> small;
    small.Attach(NewType(16000, 2));
    // SetInputType is used instead of FlushStrmType, so background music is switched on with the
    // small format and later sees the type change without a flush.
    ASSERT_EQ(m_pMix->SetInputType(0, small.Get()), RES_OK);
    ASSERT_EQ(m_pMix->EnableBackgroundMusic(true), RES_OK);
    const FakeType bgType = FakeType::Pcm(16000, 2);
    for (int k = 0; k < 6; ++k) ASSERT_EQ(Push(Constant(2000, k * kFrameMs, 320, bgType), 1), RES_OK);
    ASSERT_EQ(Push(Constant(1000, 0, 320, bgType), 0), RES_OK);
    ASSERT_EQ(Out(0).size(), 1u);
    EXPECT_EQ(Out(0)[0].samples, std::vector<int16_t>(640, SoftMix16(1000, 2000)));

    CRefHolder<CParStrmType> large;
    large.Attach(NewType(48000, 2));
    ASSERT_EQ(m_pMix->SetInputType(0, large.Get()), RES_OK);
    ClearOut();
    const Block mic = Constant(1000, kFrameMs);
    // Five of the six background buffers are still unused, so the frame goes out unmixed because
    // of its size, not because the background ran out.
    ASSERT_EQ(Push(mic, 0), RES_OK);
    ASSERT_EQ(Out(0).size(), 1u);
    EXPECT_EQ(Out(0)[0].samples, mic.samples);
    // Although unmixed, the output already carries the new 48000 Hz type.
    EXPECT_EQ(Out(0)[0].nRate, 48000);
}

// A standalone buffer of nRoom bytes, each 0x5A, holding nBytes of them.
CRefHolder<CDatBuf> RoomOf(int32_t nRoom, int32_t nBytes)
{
    CRefHolder<CDatBuf> buf;
    CDatBlk* pBlk = nullptr;
    if (!CDatBuf::Create(buf.Put()) || CDatBlk::Create(&pBlk, nRoom) != 0) return CRefHolder<CDatBuf>();
    // The fill pattern makes any later write into the block visible.
    std::memset(pBlk->GetData(), 0x5A, static_cast<size_t>(nRoom));
    buf->AttachDatBlk(pBlk, 0, nBytes);
    return buf;
}

TEST_F(CaptureMixTest, AnOutputSmallerThanTheMicrophoneFrameGetsThePlainMicrophone)
{
    // Microphone frames handed to the node directly, each with an output buffer of the given room: one with room
    // for the frame gets the mix, a smaller one shares the microphone's memory and its own bytes stay as they were.
    ASSERT_EQ(m_pMix->EnableBackgroundMusic(true), RES_OK);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(Push(Constant(2000, k * kFrameMs), 1), RES_OK);
    const struct {
        int32_t nRoom;
        bool bMixed;
    } cases[] = {{3840, true}, {1280, false}, {3838, false}};
    // The frames are stamped 0, 20 and 40 ms like the first three background buffers, so the room
    // in the output alone decides whether a frame is mixed. 3838 bytes is the near miss, one
    // sample short of the frame.
    for (size_t j = 0; j < std::size(cases); ++j) {
        SCOPED_TRACE(cases[j].nRoom);
        CRefHolder<CDatBuf> mic = RoomOf(3840, 3840);
        ASSERT_TRUE(mic);
        uint8_t* pMicData = nullptr;
        mic->GetData(nullptr, &pMicData);
        const std::vector<int16_t> micSamples(1920, 1000);
        std::memcpy(pMicData, micSamples.data(), 3840);
        mic->SetTimestamp(static_cast<int64_t>(j) * kFrameMs * kUnitsPerMs);
        CRefHolder<CDatBuf> out = RoomOf(cases[j].nRoom, cases[j].nRoom);
        ASSERT_TRUE(out);
        // Keeps hold of the output's own block before the call, because ProcessOutput may put the
        // microphone's block in its place; the bytes of the original are checked afterwards.
        CRefHolder<CDatBlk> room;
        out->GetDatBlk(room.Put(), nullptr, nullptr);

        ASSERT_EQ(m_pMix->ProcessInput(0, mic.Get()), RES_OK);
        ASSERT_EQ(m_pMix->ProcessOutput(0, out.Get()), RES_OK);
        const nodetest::SeenBlock seen = nodetest::SeenOf(out.Get());
        // The length is the full frame even where the room was 1280 bytes, since the buffer then
        // points at the microphone's memory.
        EXPECT_EQ(seen.nLength, 3840);
        EXPECT_EQ(seen.samples, std::vector<int16_t>(1920, cases[j].bMixed ? SoftMix16(1000, 2000) : 1000));
        EXPECT_EQ(BlockOf(out.Get()) == BlockOf(mic.Get()), !cases[j].bMixed);
        if (!cases[j].bMixed) {
            EXPECT_EQ(std::vector<uint8_t>(room->GetData(), room->GetData() + cases[j].nRoom),
                      std::vector<uint8_t>(static_cast<size_t>(cases[j].nRoom), 0x5A));
        }
    }
}

TEST_F(CaptureMixTest, ProcessOutputAnswersForEveryPin)
{
    CRefHolder<CDatBuf> out;
    ASSERT_TRUE(CDatBuf::Create(out.Put()));
    EXPECT_EQ(m_pMix->ProcessOutput(-1, out.Get()), RES_INVALIDARG);
    // The output count set in the fixture is the limit, so pin 2 is refused although it has a side
    // queue.
    EXPECT_EQ(m_pMix->ProcessOutput(2, out.Get()), RES_INVALIDARG); // output count 2
    // With nothing pushed yet, an empty side output and an empty output 0 answer with different
    // codes.
    EXPECT_EQ(m_pMix->ProcessOutput(1, out.Get()), RES_NEED_INPUT);
    EXPECT_EQ(m_pMix->ProcessOutput(0, out.Get()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_pMix->ProcessOutput(0, nullptr), RES_NULLPOINTER);
}

// The node's own operations, without a graph.
TEST(CaptureMixOps, TypesCountsAndSwitchRefuseWhatTheyCannotServe)
{
    CCaptureMix mix;
    int32_t nCount = 0;
    EXPECT_EQ(mix.GetInputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 3);
    EXPECT_EQ(mix.GetOutputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 0);
    // Five outputs is the upper limit; the refused 6 is followed by a valid count, which is the
    // one read back below.
    EXPECT_EQ(mix.SetOutputCount(6), RES_FAIL);
    EXPECT_EQ(mix.SetOutputCount(5), RES_OK);
    // The input count is the microphone plus the background inputs, so 1 gives 2.
    EXPECT_EQ(mix.SetBackgroundInputCount(1), RES_OK);
    EXPECT_EQ(mix.GetInputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 2);
    EXPECT_EQ(mix.GetOutputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 5);
    // Output 0 has no queue of its own: only the side outputs 1 to 4 count theirs.
    for (int32_t nPin : {-1, 0, 5}) EXPECT_EQ(mix.GetOutputQueueCount(nPin), RES_FAIL) << nPin;
    for (int32_t nPin = 1; nPin <= 4; ++nPin) EXPECT_EQ(mix.GetOutputQueueCount(nPin), 0) << nPin;
    EXPECT_EQ(mix.EnableBackgroundMusic(true), RES_FAIL); // no input type yet
    BufferReq req{};
    EXPECT_EQ(mix.GetInputBufferReq(0, &req), RES_FAIL);
    EXPECT_EQ(mix.GetOutputBufferReq(0, &req), RES_FAIL);

    struct Case {
        const char* pszName;
        int32_t nPin;
        FakeType type;
        int32_t nResult;
    };
    FakeType eightBit = FakeType::Pcm(48000, 2);
    eightBit.nBits = 8;
    // The cases run on one mixer and depend on their order. A background pin is checked against
    // the microphone's type, so it fails until pin 0 has one; after that it needs PCM at the same
    // rate, while a different channel count is accepted.
    const Case cases[] = {
        {"background before the microphone", 1, FakeType::Pcm(48000, 2), RES_FAIL},
        {"not PCM", 0, FakeType::Audio(0x1004), RES_FAIL},
        {"8 bits", 0, eightBit, RES_FAIL},
        {"microphone", 0, FakeType::Pcm(48000, 2), RES_OK},
        {"background at another rate", 1, FakeType::Pcm(44100, 2), RES_FAIL},
        {"background with other channels", 2, FakeType::Pcm(48000, 1), RES_OK},
        {"background not PCM", 1, FakeType::Audio(0x1004), RES_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRefHolder<CParStrmType> type;
        type.Attach(c.type.Create());
        EXPECT_EQ(mix.SetInputType(c.nPin, type.Get()), c.nResult);
    }
    CRefHolder<CParStrmType> type;
    EXPECT_EQ(mix.GetInputType(0, 0, type.Put()), RES_NO_MORE_ITEMS);
    // The single output type offered is the microphone's. The mono type accepted on pin 2 must not
    // have replaced it.
    ASSERT_EQ(mix.GetOutputType(0, 0, type.Put()), RES_OK);
    EXPECT_EQ(PcmFormatOf(type.Get()).nChannels, 2); // the background pins stored nothing
    EXPECT_EQ(mix.GetOutputType(0, 1, type.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(mix.GetInputBufferReq(0, &req), RES_OK);
    EXPECT_EQ(req.nCount, 1);
    // 20 ms of 48000 Hz 16-bit stereo: 960 frames x 2 channels x 2 bytes = 3840.
    EXPECT_EQ(req.nBytes, 3840);
    EXPECT_EQ(mix.GetInputBufferReq(1, &req), RES_OK);
    EXPECT_EQ(req.nCount, 5);
    EXPECT_EQ(mix.GetOutputBufferReq(0, &req), RES_OK);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(req.nBytes, 3840);

    // A frame larger than the mix buffer is refused and leaves background music off.
    EXPECT_EQ(mix.EnableBackgroundMusic(true), RES_OK);
    CRefHolder<CParStrmType> wide;
    // 20 ms at 96000 Hz stereo takes 7680 bytes, twice the frame that was accepted before.
    wide.Attach(NewType(96000, 2));
    EXPECT_EQ(mix.FlushStrmType(wide.Get()), RES_FAIL);
    EXPECT_FALSE(mix.IsBackgroundMusicOn());
    // The refused format also blocks switching on, until the flush of a format that fits succeeds
    // below.
    EXPECT_EQ(mix.EnableBackgroundMusic(true), RES_FAIL);
    EXPECT_EQ(mix.FlushStrmType(nullptr), RES_FAIL);
    CRefHolder<CParStrmType> stereo;
    stereo.Attach(NewType(48000, 2));
    EXPECT_EQ(mix.FlushStrmType(stereo.Get()), RES_OK);
    EXPECT_EQ(mix.EnableBackgroundMusic(true), RES_OK);
    // Stopping the node switches background music off too, so it must be enabled again afterwards.
    EXPECT_EQ(mix.StopParser(), RES_OK);
    EXPECT_FALSE(mix.IsBackgroundMusicOn());

    EXPECT_EQ(mix.SetInputType(3, nullptr), RES_OK); // null drops the input type, whatever the pin
    // With the input type gone, output 0 has no type to offer any more.
    EXPECT_EQ(mix.GetOutputType(0, 0, type.Put()), RES_NO_MORE_ITEMS);
}

} // namespace
