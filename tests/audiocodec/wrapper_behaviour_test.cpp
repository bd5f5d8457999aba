// What the encoder node and decoder node rely on besides the audio: the AMR rows' failed state and its log lines,
// bit-rate changes, CELT's constant frame sizes, one output per input, and the pass-through codecs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "audiocodec/speex/speex_mono.h"
#include "audiocodec/speex/speex_stereo_enc.h"
#include "audiocodec/wrappers/adapter_dec.h"
#include "audiocodec/wrappers/adapter_enc.h"
#include "audiocodec/wrappers/celt_wrappers.h"
#include "audiocodec/wrappers/pcm_wrappers.h"
#include "tests/audiocodec/codec_signal.h"
#include "tests/audiocodec/wrapper_driver.h"
#include "tests/common/testkit.h"

namespace {

using namespace codectest;

// Gives the 20 ms of 16-bit test speech at frame index i; at 8000 Hz mono that is 160 samples, or
// 320 bytes. Tests feed the same index to two coders and compare the results, so equal arguments
// must give equal bytes.
std::vector<uint8_t> SpeechFrame(int nRate, int nChannels, int i)
{
    Pcm mono = Speech(nRate);
    return FrameBytes(nChannels == 2 ? MakeStereo(mono, StereoKind::kTwoVoices) : mono, nRate, nChannels, i);
}

} // namespace

// The factory makes no AMR coders: those rows log their creation error once and their missing-coder line on every
// frame, and give no frames.
TEST(AdapterWrapperTest, AmrRowsStayFailed)
{
    // The makers are functions and not finished objects, because the constructors log and must run
    // while the capture is open. The texts are matched literally, letter case and newline
    // included.
    struct Case {
        std::function<CEncBase*()> makeEnc;
        std::function<CDecBase*()> makeDec;
        const char* pEncCreate;
        const char* pEncMissing;
        const char* pDecCreate;
        const char* pDecMissing;
    } cases[] = {
        {[] { return new CAMRWBEnc(16000, 1, 12000); }, [] { return new CAMRWBDec(16000, 1, 12000); },
         "[Error][CAMRWBEnc::Constructor]: Failed to create encoder.\n",
         "[Error][CAMRWBEnc::GetEncoded]: Failed to get encoder ptr.\n",
         "[Error][CAMRWBEnc::Destructor]: Failed to create decoder.\n",
         "[Error][CAMRWBDec::GetFrame]: Failed to get decoder ptr.\n"},
        {[] { return new CAMRWBPLUSEnc(16000, 2, 18000); }, [] { return new CAMRWBPLUSDec(16000, 2, 18000); },
         "[Error][CAMRWBPLUSEnc::Constructor]: Failed to create encoder.\n",
         "[Error][CAMRWBPLUSEnc::GetEncoded]: Failed to get encoder ptr.\n",
         "[Error][CAMRWBPLUSEnc::constructor]: Failed to create decoder.\n",
         "[Error][CAMRWBPLUSDec::GetFrame]: Failed to get decoder ptr.\n"},
    };
    for (const Case& c : cases) {
        testkit::CDebugOutputCapture capture;
        std::unique_ptr<CEncBase> pEnc(c.makeEnc());
        std::unique_ptr<CDecBase> pDec(c.makeDec());
        // Three rounds tell the two kinds of line apart: a creation error repeated per frame would
        // be counted more than once, and a missing-coder line logged a single time would fall
        // short of 3.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(EncodeOne(*pEnc, SpeechFrame(16000, 1, 40 + i)).empty());
            EXPECT_TRUE(DecodeOne(*pDec, std::vector<uint8_t>{'l', 'o', 'o', 'k', 'h', 'e', 'a', 'd'}).empty());
        }
        // The rate change must report -1 without logging, which the zero count of "SetBitRate"
        // below checks.
        EXPECT_EQ(pEnc->SetBitRate(20000), -1);
        std::string log = capture.Joined();
        EXPECT_EQ(Count(log, c.pEncCreate), 1) << log;
        EXPECT_EQ(Count(log, c.pEncMissing), 3) << log;
        EXPECT_EQ(Count(log, c.pDecCreate), 1) << log;
        EXPECT_EQ(Count(log, c.pDecMissing), 3) << log;
        EXPECT_EQ(Count(log, "SetBitRate"), 0) << "a failed wrapper only fails";
    }
}

// The current rate only logs and keeps the coder's state; a new rate restarts the coder from a fresh state.
TEST(AdapterWrapperTest, OpusBitRateChangeRestartsTheCoder)
{
    // The reference gets the same frames but no SetBitRate call, so it shows what an undisturbed
    // coder gives.
    COPUSEnc reference(16000, 1, 18000);
    COPUSEnc enc(16000, 1, 18000);
    for (int i = 30; i < 40; ++i) {
        EncodeOne(reference, SpeechFrame(16000, 1, i));
        EncodeOne(enc, SpeechFrame(16000, 1, i));
    }
    {
        testkit::CDebugOutputCapture capture;
        EXPECT_EQ(enc.SetBitRate(18000), 0);
        EXPECT_EQ(Count(capture.Joined(), "[INFO] COPUSEnc: SetBitRate [SampleRate=16000, Ch=1, BitRate=18000]\n"), 1);
    }
    // Both coders have coded frames 30 to 39 by now, so equal bytes for frame 40 show that the
    // call with the current rate left that history in place.
    EXPECT_EQ(EncodeOne(enc, SpeechFrame(16000, 1, 40)), EncodeOne(reference, SpeechFrame(16000, 1, 40)));

    // Here enc has eleven frames behind it and fresh has none. Their outputs for frames 41 to 44
    // agree if the new rate takes effect and the old history is gone.
    EXPECT_EQ(enc.SetBitRate(32000), 0);
    COPUSEnc fresh(16000, 1, 32000);
    for (int i = 41; i < 45; ++i) EXPECT_EQ(EncodeOne(enc, SpeechFrame(16000, 1, i)), EncodeOne(fresh, SpeechFrame(16000, 1, i)));
}

// A frame that the coder refuses is kept (one reference) until the next input; a coded one is let go.
TEST(AdapterWrapperTest, RefusedFrameIsKeptUntilTheNextInput)
{
    COPUSEnc enc(16000, 1, 18000);
    BufPtr pOdd = MakeBuf(std::vector<uint8_t>(100, 0)); // 50 samples: no Opus frame length
    enc.SetInput(pOdd.get());
    std::vector<uint8_t> out(1380);
    EXPECT_EQ(enc.GetEncoded(out.data(), 1380), 0);
    // The count tells who holds the buffer: one reference is the test's own pointer, the second is
    // the wrapper's.
    EXPECT_EQ(pOdd->GetRefCount(), 2);
    BufPtr pGood = MakeBuf(SpeechFrame(16000, 1, 40));
    // The new input takes the refused one's place, and the wrapper must drop its reference to the
    // old buffer here, or that buffer would leak.
    enc.SetInput(pGood.get());
    EXPECT_EQ(pOdd->GetRefCount(), 1);
    EXPECT_GT(enc.GetEncoded(out.data(), 1380), 0);
    EXPECT_EQ(pGood->GetRefCount(), 1);
}

// Besides logging its line, a rate change must leave the SILK encoder able to code the next frame.
TEST(AdapterWrapperTest, SilkBitRateLine)
{
    testkit::CDebugOutputCapture capture;
    CSILKEnc enc(8000, 1, 12000);
    EXPECT_EQ(enc.SetBitRate(24000), 0);
    EXPECT_EQ(enc.GetMaxFrameBytes(), 420);
    EXPECT_EQ(Count(capture.Joined(), "[INFO] CSILKEnc: SetBitRate [SampleRate=8000, Ch=1, BitRate=24000]\n"), 1);
    EXPECT_FALSE(EncodeOne(enc, SpeechFrame(8000, 1, 40)).empty());
}

// The encoded size is bit rate ÷ 8 ÷ 50, at least 10 bytes, and never more than the room.
TEST(CeltWrapperTest, ConstantFrameSizeFromTheBitRate)
{
    // Worked rows: 4400 / 8 / 50 is 11 bytes; 3000 gives 7.5 and 0 gives 0, so both rise to the
    // floor of 10; 40000 asks for 100 bytes, but a room of 50 cuts the frame to 50.
    struct Case {
        int nBitRate;
        int nCapacity;
        size_t nBytes;
    } cases[] = {{40000, 1380, 100}, {24000, 1380, 60}, {6000, 1380, 15}, {4400, 1380, 11},
                 {3000, 1380, 10},   {0, 1380, 10},     {40000, 50, 50}};
    for (const Case& c : cases) {
        std::unique_ptr<CCELTEnc> pEnc(CCELTEnc::Create(48000, 2, c.nBitRate));
        ASSERT_NE(pEnc, nullptr);
        // Five different stretches of speech must come out at one size, since the size follows
        // from the rate and not from the signal.
        for (int i = 30; i < 35; ++i)
            EXPECT_EQ(EncodeOne(*pEnc, SpeechFrame(48000, 2, i), c.nCapacity).size(), c.nBytes) << c.nBitRate;
    }

    // The capture opens after the loop, so the create lines of the encoders above are not counted.
    // The new rate must already hold for the next frame: 6000 / 8 / 50 is 15 bytes.
    testkit::CDebugOutputCapture capture;
    std::unique_ptr<CCELTEnc> pEnc(CCELTEnc::Create(48000, 2, 40000));
    EXPECT_EQ(pEnc->SetBitRate(6000), 0);
    EXPECT_EQ(EncodeOne(*pEnc, SpeechFrame(48000, 2, 30)).size(), 15u);
    std::string log = capture.Joined();
    EXPECT_EQ(Count(log, "[INFO] CCELTEnc: Create [SampleRate=48000, Ch=2, BitRate=40000, EncodedSize=100]\n"), 1);
    EXPECT_EQ(Count(log, "[INFO] CCELTEnc: SetBitRate [SampleRate=48000, Ch=2, BitRate=6000, EncodedSize=15]\n"), 1);
}

// Encoders that code in SetInput, and CELT, give one frame per input of exactly one frame; any other input gives
// nothing rather than the previous frame again.
TEST(WrapperOutputTest, OneFramePerWholeInput)
{
    struct Case {
        const char* pName;
        std::function<CEncBase*()> make;
        int nRate;
        int nChannels;
    } cases[] = {
        {"CELT", [] { return CCELTEnc::Create(48000, 2, 40000); }, 48000, 2},
        {"Speex mono", [] { return CSXMonoEnc::Create(16000, 42200); }, 16000, 1},
        {"Speex mid/side", [] { return CSXMSEnc::Create(16000, 63200); }, 16000, 2},
        {"Speex two-channel", [] { return CSXStereoEnc::Create(8000, 30400); }, 8000, 2},
        {"Speex intensity", [] { return CSXISEnc::Create(16000, 43450); }, 16000, 2},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CEncBase> pEnc(c.make());
        ASSERT_NE(pEnc, nullptr) << c.pName;
        auto frame = SpeechFrame(c.nRate, c.nChannels, 40);
        // A good frame goes first, so that an encoder which kept its last output would have
        // something stale to give for the odd inputs below.
        EXPECT_FALSE(EncodeOne(*pEnc, frame).empty()) << c.pName;
        // These are one 16-bit sample too few, one too many, two whole frames, and no bytes. For
        // CELT, with frames of 3840 bytes, they are 3838, 3842, 7680 and 0. The zero is a size_t
        // because the braced list needs a single element type.
        for (size_t nLen : {frame.size() - 2, frame.size() + 2, frame.size() * 2, size_t{0}}) {
            auto odd = frame;
            odd.resize(nLen, 0);
            EXPECT_TRUE(EncodeOne(*pEnc, odd).empty()) << c.pName << " " << nLen;
        }
        // A buffer without a memory block must give nothing either, and the good frame after it
        // shows that the refusals leave the encoder usable.
        BufPtr pNoMemory = MakeBuf({}, 0, false);
        pEnc->SetInput(pNoMemory.get());
        std::vector<uint8_t> out(1380);
        EXPECT_EQ(pEnc->GetEncoded(out.data(), 1380), 0) << c.pName;
        EXPECT_FALSE(EncodeOne(*pEnc, frame).empty()) << c.pName;
    }
}

// Flush resets the Speex encoders' state; SetBitRate changes only their quality.
TEST(SpeexWrapperTest, FlushAndBitRate)
{
    // This opens before the encoders are created, because their Init lines are checked at the end.
    testkit::CDebugOutputCapture capture;
    std::unique_ptr<CSXMonoEnc> pEnc(CSXMonoEnc::Create(8000, 15000));
    std::unique_ptr<CSXMonoEnc> pUnflushed(CSXMonoEnc::Create(8000, 15000));
    for (int i = 30; i < 40; ++i) {
        EncodeOne(*pEnc, SpeechFrame(8000, 1, i));
        EncodeOne(*pUnflushed, SpeechFrame(8000, 1, i));
    }
    EXPECT_EQ(pEnc->Flush(), 0);
    // Both encoders have had the same input, so a difference in bytes comes from the Flush alone.
    EXPECT_NE(EncodeOne(*pEnc, SpeechFrame(8000, 1, 40)), EncodeOne(*pUnflushed, SpeechFrame(8000, 1, 40)));

    EXPECT_EQ(pEnc->SetBitRate(8000), 0);
    size_t nAt8000 = EncodeOne(*pEnc, SpeechFrame(8000, 1, 50)).size();
    // A request below the lowest quality's rate is accepted and gets quality 0. At 2150 bit/s, 20
    // ms hold 43 bits, which round up to 6 bytes; at 8000 bit/s they hold 160 bits, or 20 bytes.
    EXPECT_EQ(pEnc->SetBitRate(2000), 0);
    size_t nAt2000 = EncodeOne(*pEnc, SpeechFrame(8000, 1, 51)).size();
    EXPECT_EQ(nAt8000, 20u) << "quality 4: 8000 bit/s";
    EXPECT_EQ(nAt2000, 6u) << "quality 0: 2150 bit/s";

    // One requested rate sets both logged qualities: 63200 gives 10 and 6, while 30400 gives 4 and
    // 4.
    std::unique_ptr<CSXMSEnc> pMidSide(CSXMSEnc::Create(16000, 63200));
    EXPECT_EQ(pMidSide->SetBitRate(30400), 0);
    std::string log = capture.Joined();
    for (const char* pLine : {"[INFO] CSXMonoEnc: Init [SampleRate=8000, BitRate=15000, Q=8]\n",
                              "[INFO] CSXMonoEnc: SetBitRate [SampleRate=8000, BitRate=8000, Q=4]\n",
                              "[INFO] CSXMonoEnc: SetBitRate [SampleRate=8000, BitRate=2000, Q=0]\n",
                              "[INFO] CSXMSEnc: Init [SampleRate=16000, BitRate=63200, MQ=10, SQ=6]\n",
                              "[INFO] CSXMSEnc: SetBitRate [SampleRate=16000, BitRate=30400, MQ=4, SQ=4]\n"})
        EXPECT_NE(log.find(pLine), std::string::npos) << pLine;
}

TEST(PassThroughWrapperTest, PcmAndTestCodec)
{
    auto frame = SpeechFrame(8000, 1, 40);
    CPCMEnc pcmEnc;
    EXPECT_EQ(EncodeOne(pcmEnc, frame), frame);
    // A room smaller than the frame gets the first 100 of its 320 bytes; the call does not refuse.
    EXPECT_EQ(EncodeOne(pcmEnc, frame, 100), std::vector<uint8_t>(frame.begin(), frame.begin() + 100));
    BufPtr pHeld = MakeBuf(frame);
    // This frame is set but not encoded, so the wrapper holds it until Flush drops it.
    pcmEnc.SetInput(pHeld.get());
    EXPECT_EQ(pHeld->GetRefCount(), 2);
    EXPECT_EQ(pcmEnc.Flush(), 0);
    EXPECT_EQ(pHeld->GetRefCount(), 1);

    CTESTEnc testEnc(8000, 1, 128000);
    // The nonzero fill makes the zeroing visible: the frame takes 320 of the 400 bytes, and the
    // other 80 must turn to 0.
    std::vector<uint8_t> out(400, 0x5A);
    BufPtr pFrame = MakeBuf(frame);
    testEnc.SetInput(pFrame.get());
    EXPECT_EQ(testEnc.GetEncoded(out.data(), 400), 320);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 320, out.end()), std::vector<uint8_t>(80, 0)) << "room zeroed";
    EXPECT_EQ(testEnc.SetBitRate(64000), 0);
    EXPECT_EQ(testEnc.GetBitRate(), 64000);

    CPCMDec pcmDec;
    EXPECT_EQ(pcmDec.GetFrame(out.data(), 400), 0) << "no frame held";
    EXPECT_EQ(DecodeOne(pcmDec, frame), frame);
    CTESTDec testDec(8000, 1, 128000);
    EXPECT_EQ(DecodeOne(testDec, frame), frame);
    // The lost flag outweighs the content: the buffer carries a whole frame, yet GetFrame reports
    // 0 bytes and clears the room.
    BufPtr pLost = MakeBuf(frame, DBF_LOST);
    testDec.SetInput(pLost.get());
    // Refilled because the encoder test above left zeros at the end of the room, and those would
    // satisfy the check below without any zeroing.
    std::fill(out.begin(), out.end(), 0x5A);
    EXPECT_EQ(testDec.GetFrame(out.data(), 400), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(400, 0));
}

// Without a frame the test codec still hands the node a zeroed room; a lost frame is let go at once, so that its
// pooled buffer goes back while the decoder waits for the next one.
TEST(PassThroughWrapperTest, NoFrameAndLostFrames)
{
    const auto frame = SpeechFrame(8000, 1, 40);
    struct Case {
        const char* pName;
        std::function<CDecBase*()> make;
        bool bLost;       // a lost frame is held, else nothing
        bool bLostBytes;  // the lost frame still carries the bytes of a frame
        bool bZeroedRoom; // the room is zeroed
    } cases[] = {
        {"test codec, nothing held", [] { return new CTESTDec(8000, 1, 128000); }, false, false, true},
        {"test codec, lost frame", [] { return new CTESTDec(8000, 1, 128000); }, true, true, true},
        {"PCM, lost frame without bytes", [] { return new CPCMDec(); }, true, false, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CDecBase> pDec(c.make());
        BufPtr pLost = c.bLost ? MakeBuf(c.bLostBytes ? frame : std::vector<uint8_t>{}, DBF_LOST) : nullptr;
        // In the row with nothing held SetInput is not called at all, so GetFrame meets the
        // decoder as it was constructed.
        if (pLost) pDec->SetInput(pLost.get());
        std::vector<uint8_t> out(400, 0x5A);
        EXPECT_EQ(pDec->GetFrame(out.data(), 400), 0) << c.pName;
        if (c.bZeroedRoom) {
            EXPECT_EQ(out, std::vector<uint8_t>(400, 0)) << c.pName;
        }
        // One reference is the test's own, so GetFrame must have dropped the lost frame even
        // though it gave no output.
        if (pLost) {
            EXPECT_EQ(pLost->GetRefCount(), 1) << c.pName << ": the lost frame is still held";
        }
    }
}

TEST(CeltWrapperTest, LostFrameAt48kStereoIs3840Bytes)
{
    std::unique_ptr<CCeltDec> pDec(CCeltDec::Create(48000, 2));
    ASSERT_NE(pDec, nullptr);
    // 48000 / 50 is 960 samples per channel; two channels of two bytes make 3840, so the room fits
    // exactly one frame.
    std::vector<uint8_t> out(3840);
    // Concealment needs a lost frame to be held: before any SetInput the result is 0 bytes, not a
    // frame of silence.
    EXPECT_EQ(pDec->GetFrame(out.data(), 3840), 0) << "no frame held";
    BufPtr pLost = MakeBuf({1, 2, 3}, DBF_LOST);
    EXPECT_EQ(DecodeOne(*pDec, pLost.get()).size(), 3840u);
    EXPECT_EQ(pLost->GetRefCount(), 1) << "released after the frame";
}
