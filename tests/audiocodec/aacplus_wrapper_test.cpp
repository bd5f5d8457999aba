// The enhanced aacPlus wrappers as the codec nodes and the jitter buffer drive them: the round trip at rows 30-32,
// the decoder's flags, silence counter, resets and early errors, and the encoder's bit rate, end of stream and
// failed state, with their log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audiocodec/adapter/destroy.h"
#include "audiocodec/wrappers/aacplus_dec_wrapper.h"
#include "audiocodec/wrappers/aacplus_enc_wrapper.h"
#include "tests/audiocodec/aacplus_stream.h"
#include "tests/audiocodec/wrapper_driver.h"
#include "tests/common/testkit.h"

namespace {

using namespace codectest;

// Every encoded frame of the input through the wrapper, one 20 ms input at a time (empty: no output).
std::vector<std::vector<uint8_t>> EncodeAll(CEncBase& enc, const Pcm& input, int nRate, int nFrom, int nTo)
{
    std::vector<std::vector<uint8_t>> out;
    for (int i = nFrom; i < nTo; ++i) out.push_back(EncodeOne(enc, FrameBytes(input, nRate, 2, i)));
    return out;
}

// The decoder wrapper driven as the jitter buffer drives it: the next packet as a DBF_TSO frame, except after an
// answer of 1, which asks for a DBF_NOTNEED frame instead. Returns every 20 ms frame that the node would play.
struct Played {
    Pcm pcm;
    int nCalls = 0;
    int nNotNeeded = 0;
};

Played PlayPackets(CEAACPLUSDec& dec, const std::vector<std::vector<uint8_t>>& packets)
{
    Played played;
    const int g = dec.GetFrameBytes();
    int nAnswer = 0;
    size_t next = 0;
    for (;;) {
        BufPtr pBuf;
        if (nAnswer == 1) {
            pBuf = MakeBuf({}, DBF_NOTNEED, false);
            ++played.nNotNeeded;
        } else if (next < packets.size()) {
            pBuf = MakeBuf(packets[next++], DBF_TSO);
        } else {
            break;
        }
        EXPECT_EQ(dec.SetInput(pBuf.get()), 0);
        std::vector<uint8_t> out(static_cast<size_t>(g) + 16, 0x5A);
        nAnswer = dec.GetFrame(out.data(), g);
        EXPECT_TRUE(nAnswer == 0 || nAnswer == 1) << nAnswer;
        EXPECT_EQ(out[static_cast<size_t>(g)], 0x5A) << "nothing past the frame";
        Pcm samples = ToSamples(std::vector<uint8_t>(out.begin(), out.begin() + g));
        played.pcm.insert(played.pcm.end(), samples.begin(), samples.end());
        ++played.nCalls;
    }
    return played;
}

// The delay at which decoded best follows source: a search on every 8th sample, refined around its best.
int FindDelay(const Pcm& source, const Pcm& decoded, int nMaxDelay)
{
    constexpr int kStep = 8;
    Pcm coarseSource, coarseDecoded;
    for (size_t i = 0; i < source.size(); i += kStep) coarseSource.push_back(source[i]);
    for (size_t i = 0; i < decoded.size(); i += kStep) coarseDecoded.push_back(decoded[i]);
    int nCoarse = BestDelay(coarseSource, coarseDecoded, nMaxDelay / kStep) * kStep;
    int nFrom = std::max(0, nCoarse - 2 * kStep);
    Pcm shifted(decoded.begin() + std::min(decoded.size(), static_cast<size_t>(nFrom)), decoded.end());
    return nFrom + BestDelay(source, shifted, 4 * kStep);
}

struct RowCase {
    AacPlusRow row;
    double fMinCorrelation; // measured at the row's default bit rate, with a margin
};

class AacPlusRoundTripTest : public testing::TestWithParam<RowCase> {};

TEST_P(AacPlusRoundTripTest, DecodedSpeechFollowsTheInput)
{
    const AacPlusRow& row = GetParam().row;
    const int nRate = row.nSampleRate;
    CEAACPLUSEnc enc(nRate, 2, row.nBitRate);
    CEAACPLUSDec dec(nRate, 2, row.nBitRate);
    ASSERT_FALSE(enc.IsFailed());
    ASSERT_FALSE(dec.IsFailed());
    EXPECT_EQ(enc.GetMaxFrameBytes(), 1380);
    Pcm input = AacPlusInput(nRate);
    const int nFrames = FrameCount(input, nRate, 2);
    std::vector<std::vector<uint8_t>> packets;
    for (auto& frame : EncodeAll(enc, input, nRate, 0, nFrames)) {
        EXPECT_LE(static_cast<int>(frame.size()), enc.GetMaxFrameBytes());
        if (!frame.empty()) packets.push_back(frame);
    }
    testkit::CDebugOutputCapture capture;
    Played played = PlayPackets(dec, packets);
    EXPECT_EQ(Count(capture.Joined(), "[Error]"), 0) << capture.Joined();
    EXPECT_GT(played.nNotNeeded, played.nCalls / 3) << "most packets serve two frames or more";
    // As much sound comes out as went in, less the coders' delay.
    EXPECT_NEAR(played.nCalls, nFrames, 8);

    Pcm speech = Speech(nRate);
    for (int nChannel = 0; nChannel < 2; ++nChannel) {
        Pcm decoded = Channel(played.pcm, 2, nChannel);
        int nDelay = FindDelay(speech, decoded, nRate * 3 / 10);
        Pcm aligned(decoded.begin() + nDelay, decoded.end());
        double f = BestCorrelation(speech, aligned, 0);
        EXPECT_GE(f, GetParam().fMinCorrelation) << "channel " << nChannel << " delay " << nDelay;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AacPlusRoundTripTest,
                         testing::Values(RowCase{AacPlusRows()[0], 0.88}, RowCase{AacPlusRows()[1], 0.87},
                                         RowCase{AacPlusRows()[2], 0.88}),
                         [](const testing::TestParamInfo<RowCase>& info) { return RowName(info.param.row); });

} // namespace

namespace {

constexpr int kRate = 48000;
constexpr int kBitRate = 32000;
constexpr int g = 3840;

const std::vector<std::vector<uint8_t>>& SpeechPackets()
{
    static const auto packets = AdtsFrames(AacPlusInput(kRate), kRate, kBitRate);
    return packets;
}

const char* const kReset = "[Info][CEAACPLUSDec::GetFrame]: Now reset decoder.\n";

struct Answer {
    int nResult;
    std::vector<uint8_t> out;
};

Answer Feed(CEAACPLUSDec& dec, const CDatBuf* pBuf, int nCapacity = g)
{
    std::vector<uint8_t> out(static_cast<size_t>(nCapacity), 0x5A);
    EXPECT_EQ(dec.SetInput(const_cast<CDatBuf*>(pBuf)), 0);
    int nResult = dec.GetFrame(out.data(), nCapacity);
    return {nResult, out};
}

Answer FeedPacket(CEAACPLUSDec& dec, const std::vector<uint8_t>& packet, uint32_t nFlags = DBF_TSO)
{
    return Feed(dec, MakeBuf(packet, nFlags).get());
}

bool Silent(const std::vector<uint8_t>& out)
{
    return std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; });
}

// A wrapper whose coder cannot be made again after construction for the first nFailures attempts.
class CResetFailingDec : public CEAACPLUSDec {
public:
    explicit CResetFailingDec(int nFailures) : CEAACPLUSDec(kRate, 2, kBitRate), m_nFailures(nFailures) {}
    int m_nAttempts = 0;

protected:
    audiocodec::AudioDecPtr OpenCoder() override
    {
        return ++m_nAttempts <= m_nFailures ? nullptr : CEAACPLUSDec::OpenCoder();
    }

private:
    int m_nFailures;
};

} // namespace

// Each flag combination on a primed decoder (whose FIFO then holds the next three frames): what GetFrame answers,
// whether the frame is sound, the lines it logs and whether the coder was reset.
TEST(AacPlusDecWrapperTest, FlagsInOrderOfPrecedence)
{
    enum class Payload { kNone, kGood, kBad };
    struct Case {
        const char* pName;
        uint32_t nFlags;
        Payload payload;
        int nResult;
        bool bSound;
        const char* pLine; // the one line logged, or null
        bool bReset;
    } cases[] = {
        {"NOTNEED with LOST is served from the buffer", DBF_NOTNEED | DBF_LOST, Payload::kNone, 1, true, nullptr,
         false},
        {"NOTNEED before TSO", DBF_NOTNEED | DBF_TSO, Payload::kGood, 1, true, nullptr, false},
        {"FIRST empties the buffer first", DBF_FIRST | DBF_TSO, Payload::kGood, 0, false,
         "[Info][CEAACPLUSDec::GetFrame]: DBF_FIRST received, do flushing.\n", false},
        {"FIRST with NOTNEED finds nothing", DBF_FIRST | DBF_NOTNEED, Payload::kNone, 0, false,
         "[Info][CEAACPLUSDec::GetFrame]: DBF_FIRST received, do flushing.\n", false},
        {"TSO good", DBF_TSO, Payload::kGood, 1, true, nullptr, false},
        {"TSO before LOST", DBF_TSO | DBF_LOST, Payload::kGood, 1, true, nullptr, false},
        {"TSO bad", DBF_TSO, Payload::kBad, 0, false,
         "[Error][CEAACPLUSDec::GetFrame]: DBF_TSO received, but failed to decode.\n", true},
        {"LOST conceals", DBF_LOST, Payload::kNone, 1, true, nullptr, false},
        {"no flag", 0, Payload::kGood, 0, false, "[Error][CEAACPLUSDec::GetFrame]: No flag received.\n", true},
        {"other flags only", DBF_EOS | DBF_STAMP, Payload::kGood, 0, false,
         "[Error][CEAACPLUSDec::GetFrame]: No flag received.\n", true},
    };
    const auto& packets = SpeechPackets();
    std::vector<uint8_t> bad(packets[12]);
    bad[6] = 0x00;
    for (const Case& c : cases) {
        CEAACPLUSDec dec(kRate, 2, kBitRate);
        ASSERT_EQ(FeedPacket(dec, packets[10]).nResult, 0);
        ASSERT_EQ(FeedPacket(dec, packets[11]).nResult, 1);

        testkit::CDebugOutputCapture capture;
        BufPtr pBuf = c.payload == Payload::kNone ? MakeBuf({}, c.nFlags, false)
                                                  : MakeBuf(c.payload == Payload::kGood ? packets[12] : bad, c.nFlags);
        Answer a = Feed(dec, pBuf.get());
        std::string log = capture.Joined();
        EXPECT_EQ(a.nResult, c.nResult) << c.pName;
        EXPECT_EQ(!Silent(a.out), c.bSound) << c.pName;
        EXPECT_EQ(Count(log, "[E") + Count(log, "[I"), (c.pLine != nullptr ? 1 : 0) + (c.bReset ? 1 : 0))
            << c.pName << ": " << log;
        if (c.pLine != nullptr) {
            EXPECT_EQ(Count(log, c.pLine), 1) << c.pName << ": " << log;
        }
        EXPECT_EQ(Count(log, kReset), c.bReset ? 1 : 0) << c.pName;
        EXPECT_FALSE(dec.IsFailed()) << c.pName;
        // After a reset the coder starts again: the next frame only fills its FIFO.
        if (c.bReset) {
            Answer next = FeedPacket(dec, packets[13]);
            EXPECT_EQ(next.nResult, 0) << c.pName;
            EXPECT_TRUE(Silent(next.out)) << c.pName;
        }
    }
}

// 120 decoded frames of exact digital silence in a row mean a runaway coder: it is reset. After each start the
// first packet only fills the FIFO, and the frames served by DBF_NOTNEED are not counted.
TEST(AacPlusDecWrapperTest, SilenceCounterResetsAfter120ZeroFrames)
{
    const int kMax = CEAACPLUSDec::kMaxSilentFrames;
    const int nPackets = 2 * kMax + 10;
    Pcm silence(static_cast<size_t>((nPackets + 2) * 2048 * 2), 0);
    auto packets = AdtsFrames(silence, kRate, kBitRate);
    ASSERT_GE(packets.size(), static_cast<size_t>(nPackets));
    CEAACPLUSDec dec(kRate, 2, kBitRate);
    testkit::CDebugOutputCapture capture;
    std::vector<int> resetsAt;
    for (int i = 0; i < nPackets; ++i) {
        int nBefore = Count(capture.Joined(), "[Error][CEAACPLUSDec::GetFrame]: aac run out of control !\n");
        Answer a = FeedPacket(dec, packets[static_cast<size_t>(i)]);
        ASSERT_TRUE(Silent(a.out));
        if (Count(capture.Joined(), "[Error][CEAACPLUSDec::GetFrame]: aac run out of control !\n") > nBefore) {
            EXPECT_EQ(a.nResult, 0);
            resetsAt.push_back(i);
        }
        while (a.nResult == 1) a = Feed(dec, MakeBuf({}, DBF_NOTNEED, false).get());
    }
    EXPECT_EQ(resetsAt, (std::vector<int>{kMax, 2 * kMax + 1}));
    EXPECT_EQ(Count(capture.Joined(), kReset), 2);
    EXPECT_FALSE(dec.IsFailed());
}

// A failed decode resets the coder, stopping at the first reset that works; when all three fail the wrapper is
// failed and answers 0 (the jitter buffer keeps sending packets) until a Flush brings it back.
TEST(AacPlusDecWrapperTest, ResetsStopAtTheFirstSuccessAndGiveUpAfterThree)
{
    std::vector<uint8_t> bad(SpeechPackets()[12]);
    bad[0] = 0x00;
    struct Case {
        int nFailures;
        int nResets; // reset lines logged
        bool bFailed;
    } cases[] = {{0, 1, false}, {2, 3, false}, {3, 3, true}, {5, 3, true}};
    for (const Case& c : cases) {
        CResetFailingDec dec(c.nFailures);
        testkit::CDebugOutputCapture capture;
        Answer a = FeedPacket(dec, bad);
        std::string log = capture.Joined();
        EXPECT_EQ(a.nResult, 0) << c.nFailures;
        EXPECT_TRUE(Silent(a.out));
        EXPECT_EQ(dec.m_nAttempts, std::min(c.nFailures + 1, CEAACPLUSDec::kMaxResets)) << c.nFailures;
        EXPECT_EQ(Count(log, kReset), c.nResets) << log;
        EXPECT_EQ(Count(log, "[Error][CEAACPLUSDec::GetFrame]: My god, failed to reset decoder!\n"), c.bFailed ? 1 : 0)
            << log;
        EXPECT_EQ(dec.IsFailed(), c.bFailed);
        if (!c.bFailed) continue;
        // Failed: frames are refused and GetFrame only logs, until a Flush makes a coder again.
        BufPtr pGood = MakeBuf(SpeechPackets()[12], DBF_TSO);
        EXPECT_EQ(dec.SetInput(pGood.get()), -1);
        std::vector<uint8_t> out(g, 0x5A);
        EXPECT_EQ(dec.GetFrame(out.data(), g), 0);
        EXPECT_TRUE(Silent(out));
        EXPECT_EQ(Count(capture.Joined(), "[Error][CEAACPLUSDec::GetFrame]: Failed to get decoder ptr.\n"), 1);
        while (dec.Flush() != 0) {
        }
        EXPECT_FALSE(dec.IsFailed());
        EXPECT_EQ(FeedPacket(dec, SpeechPackets()[12]).nResult, 0);
        EXPECT_EQ(FeedPacket(dec, SpeechPackets()[13]).nResult, 1);
    }
}

// A coder whose decode faults, standing in for a fault inside the decoder library.
class CFaultingCoder : public audiocodec::CAudioDec, public audiocodec::CDestroy {
public:
    bool Decode(const void*, int, void* pPcm, int* pnPcmBytes) override
    {
        std::memset(pPcm, 0x33, static_cast<size_t>(*pnPcmBytes)); // half-written output must not be played
        throw std::runtime_error("decoder fault");
    }
    int GetBufferedBytes() override { return 0; }
};

class CFaultingDec : public CEAACPLUSDec {
public:
    CFaultingDec() : CEAACPLUSDec(kRate, 2, kBitRate) {}

protected:
    audiocodec::AudioDecPtr OpenCoder() override { return audiocodec::AudioDecPtr(new CFaultingCoder()); }
};

// A fault inside the decoder is caught: the frame is silent, the line is logged and the coder is reset.
TEST(AacPlusDecWrapperTest, FaultInsideTheDecoderIsCaught)
{
    CFaultingDec dec;
    ASSERT_EQ(dec.Flush(), 0); // from here on the coder is the faulting one
    testkit::CDebugOutputCapture capture;
    Answer a = FeedPacket(dec, SpeechPackets()[12]);
    std::string log = capture.Joined();
    EXPECT_EQ(a.nResult, 0);
    EXPECT_TRUE(Silent(a.out));
    EXPECT_EQ(Count(log, "[Error][CEAACPLUSDec::GetFrame]: Failed to decode fatally.\n"), 1) << log;
    EXPECT_EQ(Count(log, kReset), 1) << log;
    EXPECT_FALSE(dec.IsFailed());
}

// A FIFO without room for another block fails a real frame and a concealment alike; both reset the coder.
TEST(AacPlusDecWrapperTest, FullFifoFailsAndResets)
{
    struct Case {
        uint32_t nFlags;
        const char* pLine;
    } cases[] = {{DBF_TSO, "[Error][CEAACPLUSDec::GetFrame]: DBF_TSO received, but failed to decode.\n"},
                 {DBF_LOST, "[Error][CEAACPLUSDec::GetFrame]: DBF_LOST received, failed to do concealment.\n"}};
    for (const Case& c : cases) {
        CEAACPLUSDec dec(kRate, 2, kBitRate);
        // Packets only, never a DBF_NOTNEED frame: each adds a block and takes 20 ms, until the FIFO holds more
        // than three blocks (five packets at 48000 Hz).
        for (size_t i = 10; i < 15; ++i) ASSERT_EQ(FeedPacket(dec, SpeechPackets()[i]).nResult, i == 10 ? 0 : 1);
        testkit::CDebugOutputCapture capture;
        BufPtr pBuf = c.nFlags == DBF_LOST ? MakeBuf({}, DBF_LOST, false) : MakeBuf(SpeechPackets()[15], c.nFlags);
        Answer a = Feed(dec, pBuf.get());
        std::string log = capture.Joined();
        EXPECT_EQ(a.nResult, 0);
        EXPECT_TRUE(Silent(a.out));
        EXPECT_EQ(Count(log, c.pLine), 1) << log;
        EXPECT_EQ(Count(log, kReset), 1) << log;
    }
}

// The early errors zero what they are given, log their line and answer 0; a refused call keeps the held frame.
TEST(AacPlusDecWrapperTest, EarlyErrorsAnswerZeroWithTheirLines)
{
    const std::vector<uint8_t>& packet = SpeechPackets()[12];
    {
        CEAACPLUSDec dec(kRate, 2, kBitRate);
        testkit::CDebugOutputCapture capture;
        std::vector<uint8_t> out(g, 0x5A);
        EXPECT_EQ(dec.GetFrame(out.data(), g), 0);
        EXPECT_TRUE(Silent(out));
        EXPECT_EQ(Count(capture.Joined(), "[Error][CEAACPLUSDec::GetFrame]: Failed to get payload.\n"), 1);

        BufPtr pBuf = MakeBuf(packet, DBF_TSO);
        ASSERT_EQ(dec.SetInput(pBuf.get()), 0);
        EXPECT_EQ(dec.SetInput(pBuf.get()), -1) << "a frame is still held";
        EXPECT_EQ(dec.GetFrame(out.data(), g - 1), 0);
        EXPECT_TRUE(std::all_of(out.begin(), out.end() - 1, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(out.back(), 0) << "zeroed before";
        EXPECT_EQ(dec.GetFrame(nullptr, g), 0);
        EXPECT_EQ(dec.GetFrame(nullptr, -1), 0);
        std::string log = capture.Joined();
        EXPECT_EQ(Count(log, "[Error][CEAACPLUSDec::GetFrame]: Not enough memory.\n"), 2) << log;
        EXPECT_EQ(Count(log, "[Error][CEAACPLUSDec::GetFrame]: Failed to get payload.\n"), 2) << log;
        EXPECT_EQ(Count(log, kReset), 0);
        // The held frame is still there, and decodes.
        out.assign(g, 0x5A);
        EXPECT_EQ(dec.GetFrame(out.data(), g), 0);
        EXPECT_EQ(dec.SetInput(pBuf.get()), 0) << "released by the decode";
    }
    {
        testkit::CDebugOutputCapture capture;
        CEAACPLUSDec dec(40000, 2, kBitRate); // no enhanced aacPlus decoder at a core of 20000 Hz
        EXPECT_TRUE(dec.IsFailed());
        BufPtr pBuf = MakeBuf(packet, DBF_TSO);
        EXPECT_EQ(dec.SetInput(pBuf.get()), -1);
        std::vector<uint8_t> out(4000, 0x5A);
        EXPECT_EQ(dec.GetFrame(out.data(), static_cast<int>(out.size())), 0);
        EXPECT_TRUE(Silent(out));
        EXPECT_EQ(dec.Flush(), -1);
        std::string log = capture.Joined();
        EXPECT_EQ(Count(log, "[Error][CEAACPLUSDec::constructor]: Failed to create decoder.\n"), 1) << log;
        EXPECT_EQ(Count(log, "[Error][CEAACPLUSDec::GetFrame]: Failed to get decoder ptr.\n"), 1) << log;
    }
}

namespace {

std::vector<uint8_t> InputFrame(int i) { return FrameBytes(AacPlusInput(kRate), kRate, 2, i); }

// The outputs of a fresh wrapper for inputs nFrom..nTo-1.
std::vector<std::vector<uint8_t>> FreshOutputs(int nBitRate, int nFrom, int nTo)
{
    CEAACPLUSEnc enc(kRate, 2, nBitRate);
    return EncodeAll(enc, AacPlusInput(kRate), kRate, nFrom, nTo);
}

} // namespace

// End of stream and Flush restart the coder: what follows is coded exactly as by a new wrapper, with nothing
// left of the staged input.
TEST(AacPlusEncWrapperTest, EndOfStreamAndFlushRecreateTheCoder)
{
    const auto fresh = FreshOutputs(kBitRate, 3, 20);
    for (bool bFlush : {false, true}) {
        CEAACPLUSEnc enc(kRate, 2, kBitRate);
        Pcm input = AacPlusInput(kRate);
        auto before = EncodeAll(enc, input, kRate, 0, 3);
        EXPECT_TRUE(before[0].empty() && before[1].empty() && before[2].empty());
        if (bFlush) {
            EXPECT_EQ(enc.Flush(), 0);
        } else {
            BufPtr pEos = MakeBuf(InputFrame(3), DBF_EOS);
            ASSERT_EQ(enc.SetInput(pEos.get()), 0);
            std::vector<uint8_t> out(1380, 0x5A);
            EXPECT_EQ(enc.GetEncoded(out.data(), 1380), 0);
            EXPECT_TRUE(Silent(out));
        }
        EXPECT_EQ(EncodeAll(enc, input, kRate, 3, 20), fresh) << (bFlush ? "Flush" : "DBF_EOS");
    }
}

// The current rate returns 0 without a log and keeps the coder's state; a new rate restarts the coder at it.
TEST(AacPlusEncWrapperTest, BitRateChangeRecreatesAndLogs)
{
    CEAACPLUSEnc enc(kRate, 2, kBitRate);
    Pcm input = AacPlusInput(kRate);
    EncodeAll(enc, input, kRate, 0, 4);
    testkit::CDebugOutputCapture capture;
    EXPECT_EQ(enc.SetBitRate(kBitRate), 0);
    EXPECT_EQ(capture.Joined(), "") << "the current rate changes nothing";
    auto fresh = FreshOutputs(kBitRate, 0, 12);
    EXPECT_EQ(EncodeAll(enc, input, kRate, 4, 12), decltype(fresh)(fresh.begin() + 4, fresh.end()));

    EXPECT_EQ(enc.SetBitRate(24000), 0);
    EXPECT_EQ(capture.Texts().size(), 1u);
    EXPECT_EQ(Count(capture.Joined(), "[INFO] CEAACPLUSEnc: SetBitRate [SampleRate=48000, Ch=2, BitRate=24000]\n"), 1);
    EXPECT_EQ(EncodeAll(enc, input, kRate, 12, 30), FreshOutputs(24000, 12, 30));
    EXPECT_EQ(enc.SetBitRate(64000), -1) << "outside 16000..48000";
    EXPECT_TRUE(enc.IsFailed());
}

// A wrapper without a coder logs once at construction and on every GetEncoded, and refuses the rest.
TEST(AacPlusEncWrapperTest, FailedWrapperLogsOnEveryGetEncoded)
{
    testkit::CDebugOutputCapture capture;
    CEAACPLUSEnc enc(40000, 2, kBitRate); // a core of 20000 Hz has no tuning
    EXPECT_TRUE(enc.IsFailed());
    EXPECT_EQ(enc.GetMaxFrameBytes(), 0);
    std::vector<uint8_t> pcm(40000 * 2 * 2 / 50, 0x11);
    BufPtr pBuf = MakeBuf(pcm);
    std::vector<uint8_t> out(1380, 0x5A);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(enc.SetInput(pBuf.get()), -1);
        EXPECT_EQ(enc.GetEncoded(out.data(), 1380), 0);
    }
    EXPECT_EQ(enc.Flush(), -1);
    EXPECT_EQ(enc.SetBitRate(24000), -1);
    std::string log = capture.Joined();
    EXPECT_EQ(Count(log, "[Error][CEAACPLUSEnc::Constructor]: Failed to create encoder.\n"), 1) << log;
    EXPECT_EQ(Count(log, "[Error][CEAACPLUSEnc::GetEncoded]: Failed to get encoder ptr.\n"), 3) << log;
    EXPECT_EQ(Count(log, "SetBitRate"), 0);
}

// A frame of another length stays held without output; the next SetInput replaces it, and a held frame never
// fails the wrapper.
TEST(AacPlusEncWrapperTest, HeldFramesAreReplacedAndWrongLengthsKept)
{
    CEAACPLUSEnc enc(kRate, 2, kBitRate);
    std::vector<uint8_t> half = InputFrame(0);
    half.resize(g / 2);
    BufPtr pHalf = MakeBuf(half);
    ASSERT_EQ(enc.SetInput(pHalf.get()), 0);
    std::vector<uint8_t> out(1380);
    EXPECT_EQ(enc.GetEncoded(out.data(), 1380), 0);
    EXPECT_EQ(enc.GetEncoded(nullptr, 1380), 0);
    BufPtr pOther = MakeBuf(InputFrame(5));
    EXPECT_EQ(enc.SetInput(pOther.get()), 0) << "replaces the held frame";
    EXPECT_EQ(enc.SetInput(pHalf.get()), 0);
    EXPECT_FALSE(enc.IsFailed());
    EXPECT_EQ(EncodeAll(enc, AacPlusInput(kRate), kRate, 0, 12), FreshOutputs(kBitRate, 0, 12))
        << "nothing of the refused frames was staged";
}

// The encoder wrapper's lock serialises every operation: frames coded on one thread while another changes the
// bit rate and ends the stream give whole ADTS frames only.
TEST(AacPlusEncWrapperTest, ConcurrentCallsAreSerialised)
{
    CEAACPLUSEnc enc(kRate, 2, kBitRate);
    Pcm input = AacPlusInput(kRate);
    std::thread other([&] {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(enc.SetBitRate(i % 2 == 0 ? 24000 : kBitRate), 0);
            EXPECT_EQ(enc.Flush(), 0);
        }
    });
    for (int i = 0; i < 100; ++i) {
        auto frame = EncodeOne(enc, FrameBytes(input, kRate, 2, i));
        if (frame.empty()) continue;
        ASSERT_GT(frame.size(), 7u);
        EXPECT_EQ(frame[0], 0xFF);
        EXPECT_EQ(static_cast<size_t>(frame[4] * 8 + (frame[5] >> 5)), frame.size());
    }
    other.join();
    EXPECT_FALSE(enc.IsFailed());
}
