// A wrapper hands each frame it was given out once: a second output call without new input gives no frame (or,
// for a decoder with concealment, what it gives for a missing frame), and a call without room keeps the frame.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "audiocodec/wrappers/adapter_dec.h"
#include "audiocodec/wrappers/adapter_enc.h"
#include "audiocodec/wrappers/celt_wrappers.h"
#include "audiocodec/wrappers/pcm_wrappers.h"
#include "tests/audiocodec/codec_signal.h"
#include "tests/audiocodec/wrapper_driver.h"

namespace {

using namespace codectest;

std::vector<uint8_t> SpeechFrame(int nRate, int nChannels, int i)
{
    Pcm mono = Speech(nRate);
    return FrameBytes(nChannels == 2 ? MakeStereo(mono, StereoKind::kTwoVoices) : mono, nRate, nChannels, i);
}

struct EncCase {
    const char* pName;
    std::function<CEncBase*()> make;
    int nRate;
    int nChannels;
};

const EncCase kEncoders[] = {
    {"Opus", [] { return new COPUSEnc(16000, 1, 32000); }, 16000, 1},
    {"SILK", [] { return new CSILKEnc(16000, 1, 18000); }, 16000, 1},
    {"CELT", [] { return CCELTEnc::Create(48000, 2, 40000); }, 48000, 2},
    {"PCM", [] { return new CPCMEnc(); }, 8000, 1},
    {"test codec", [] { return new CTESTEnc(8000, 1, 128000); }, 8000, 1},
};

int Encoded(CEncBase& enc, int nCapacity, std::vector<uint8_t>* pOut = nullptr)
{
    std::vector<uint8_t> out(1380, 0x5A);
    int nBytes = enc.GetEncoded(out.data(), nCapacity);
    if (pOut) pOut->assign(out.begin(), out.begin() + std::max(nBytes, 0));
    return nBytes;
}

TEST(WrapperHandoffTest, EncoderGivesEachFrameOnce)
{
    for (const EncCase& c : kEncoders) {
        std::unique_ptr<CEncBase> pEnc(c.make());
        ASSERT_NE(pEnc, nullptr) << c.pName;
        BufPtr pFrame = MakeBuf(SpeechFrame(c.nRate, c.nChannels, 40));
        pEnc->SetInput(pFrame.get());
        EXPECT_GT(Encoded(*pEnc, 1380), 0) << c.pName;
        EXPECT_EQ(Encoded(*pEnc, 1380), 0) << c.pName << ": the frame came out twice";
        EXPECT_EQ(pFrame->GetRefCount(), 1) << c.pName;
    }
}

// A call with no room gives nothing and keeps the frame: the next call with room encodes it, as a fresh
// encoder does.
TEST(WrapperHandoffTest, EncoderWithoutRoomKeepsTheFrame)
{
    for (const EncCase& c : kEncoders) {
        std::unique_ptr<CEncBase> pEnc(c.make());
        std::unique_ptr<CEncBase> pFresh(c.make());
        ASSERT_NE(pEnc, nullptr) << c.pName;
        const auto frame = SpeechFrame(c.nRate, c.nChannels, 40);
        BufPtr pFrame = MakeBuf(frame);
        pEnc->SetInput(pFrame.get());
        EXPECT_EQ(Encoded(*pEnc, 0), 0) << c.pName;
        std::vector<uint8_t> out;
        EXPECT_GT(Encoded(*pEnc, 1380, &out), 0) << c.pName << ": the frame was dropped";
        EXPECT_EQ(out, EncodeOne(*pFresh, frame)) << c.pName;
    }
}

struct DecCase {
    const char* pName;
    std::function<CDecBase*()> make;
    std::function<CEncBase*()> makeEnc; // makes the frames; null: the PCM itself is the frame
    int nRate;
    int nChannels;
};

// The second GetFrame after one input equals what the decoder gives with no frame held (concealment for the
// adapter decoders, nothing for the others), never the same frame decoded again.
TEST(WrapperHandoffTest, DecoderGivesEachFrameOnce)
{
    const DecCase cases[] = {
        {"Opus", [] { return new COPUSDec(16000, 1, 32000); }, [] { return new COPUSEnc(16000, 1, 32000); }, 16000, 1},
        {"SILK", [] { return new CSILKDec(16000, 1, 18000); }, [] { return new CSILKEnc(16000, 1, 18000); }, 16000, 1},
        {"CELT", [] { return CCeltDec::Create(48000, 2); }, [] { return CCELTEnc::Create(48000, 2, 40000); }, 48000, 2},
        {"PCM", [] { return new CPCMDec(); }, nullptr, 8000, 1},
        {"test codec", [] { return new CTESTDec(8000, 1, 128000); }, nullptr, 8000, 1},
    };
    for (const DecCase& c : cases) {
        std::vector<std::vector<uint8_t>> frames;
        std::unique_ptr<CEncBase> pEnc(c.makeEnc ? c.makeEnc() : nullptr);
        for (int i = 40; i < 43; ++i) {
            const auto pcm = SpeechFrame(c.nRate, c.nChannels, i);
            frames.push_back(pEnc ? EncodeOne(*pEnc, pcm) : pcm);
            ASSERT_FALSE(frames.back().empty()) << c.pName;
        }
        std::unique_ptr<CDecBase> pDec(c.make());
        std::unique_ptr<CDecBase> pRef(c.make());
        ASSERT_NE(pDec, nullptr) << c.pName;
        for (size_t i = 0; i + 1 < frames.size(); ++i) {
            EXPECT_EQ(DecodeOne(*pDec, frames[i]), DecodeOne(*pRef, frames[i])) << c.pName;
            std::vector<uint8_t> again(3840, 0x5A), none(3840, 0x5A);
            const int nAgain = pDec->GetFrame(again.data(), 3840);
            pRef->SetInput(nullptr); // nothing held
            EXPECT_EQ(nAgain, pRef->GetFrame(none.data(), 3840)) << c.pName;
            EXPECT_EQ(again, none) << c.pName << ": the frame came out twice";
        }
    }
}

} // namespace
