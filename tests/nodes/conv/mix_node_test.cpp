// The mixer node driven directly with a notify sink that hands out frames: conversion and soft mix, refused
// inputs, format changes, what a pull carries, the pins, and the WAV dump written by its thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "audiodsp/base/dsp_interfaces.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "nodes/conv/mix_node.h"
#include "nodes/mix/soft_mix.h"
#include "platform/win/text.h"
#include "tests/common/testkit.h"
#include "tests/nodes/common/node_chain.h"
#include "tests/nodes/conv/conv_rig.h"

namespace {

using namespace convtest;

constexpr int32_t kStereo16kFrame = 1280;
constexpr int32_t k48kStereoFrame = 3840;

// Mono samples in both channels.
std::vector<int16_t> Duplicated(const std::vector<int16_t>& mono)
{
    std::vector<int16_t> stereo;
    for (int16_t n : mono) stereo.insert(stereo.end(), {n, n});
    return stereo;
}

// What a fresh IIR resampler makes of one block.
std::vector<int16_t> Resampled(const std::vector<int16_t>& in, int32_t nFrom, int32_t nTo, int32_t nChannels)
{
    audiodsp::IDsp* pDsp = nullptr;
    EXPECT_EQ(audiodsp::CreateDsp(audiodsp::DSP_RESAMPLE, &pDsp), 0);
    auto* pResampler = dynamic_cast<audiodsp::IResample*>(pDsp);
    std::vector<int16_t> out(in.size() * static_cast<size_t>(nTo) / static_cast<size_t>(nFrom));
    int nOut = static_cast<int>(out.size());
    EXPECT_EQ(pResampler->Process(in.data(), nFrom, out.data(), nTo, static_cast<int>(in.size()), nChannels, &nOut),
              0);
    out.resize(static_cast<size_t>(nOut));
    pDsp->Release();
    return out;
}

// A pulled frame carries its rate and channel count in the user words and in its type.
void ExpectFormat(const CDatBuf* pBuf, int32_t nRate, int32_t nChannels)
{
    int32_t nLo = 0;
    int32_t nHi = 0;
    pBuf->GetUID(&nLo, &nHi);
    EXPECT_EQ(nLo, nRate);
    EXPECT_EQ(nHi, nChannels);
    CRefHolder<CParStrmType> type;
    pBuf->GetStrmType(type.Put());
    ASSERT_TRUE(type);
    PCMFormatRec fmt{};
    type->GetPCMFormat(&fmt);
    EXPECT_EQ(fmt.nSampleRate, nRate);
    EXPECT_EQ(fmt.nChannels, nChannels);
}

class MixTest : public ::testing::Test {
protected:
    void SetUp() override { Make(); }
    void Make()
    {
        m_pMix.reset();
        m_pMix = std::make_unique<CMix>();
        m_pMix->SetNotify(&m_notify);
        ASSERT_EQ(m_pMix->SetOutputType(0, Pcm(16000, 2).Get()), 0);
    }
    int32_t Input(int32_t nPin, const std::vector<int16_t>& samples, CParStrmType* pType, uint32_t nFlags = 0)
    {
        CRefHolder<CDatBuf> buf = MakeBuf(samples, nFlags, 0, pType);
        return m_pMix->ProcessInput(nPin, buf.Get());
    }
    // A pull; null when the mixer had nothing.
    CRefHolder<CDatBuf> Pull()
    {
        CRefHolder<CDatBuf> buf;
        CDatBuf::Create(buf.Put());
        const int32_t nRes = m_pMix->ProcessOutput(0, buf.Get());
        if (nRes != 0) {
            EXPECT_EQ(nRes, RES_NEED_INPUT);
            buf.Release();
        }
        return buf;
    }
    // The samples of a pull that must give a frame of this format.
    std::vector<int16_t> PullFrame(int32_t nRate, int32_t nChannels)
    {
        CRefHolder<CDatBuf> out = Pull();
        if (!out) {
            ADD_FAILURE() << "no frame";
            return {};
        }
        ExpectFormat(out.Get(), nRate, nChannels);
        EXPECT_EQ(out->GetLength(), nRate / 50 * nChannels * 2) << "20 ms";
        return SamplesOf(out.Get());
    }

    CBufferNotify m_notify{kStereo16kFrame};
    std::unique_ptr<CTopoCtx> m_pCtx; // outlives the mixer, which leaves it when destroyed
    std::unique_ptr<CMix> m_pMix;
};

TEST_F(MixTest, MonoInputsAreDuplicatedThenSoftMixed)
{
    ASSERT_EQ(m_pMix->StartParser(), 0);
    std::vector<int16_t> a(320);
    std::vector<int16_t> b(320);
    for (int i = 0; i < 320; ++i) {
        a[i] = static_cast<int16_t>(i * 90 - 14000);
        b[i] = static_cast<int16_t>(20000 - i * 60);
    }
    CRefHolder<CParStrmType> mono = Pcm(16000, 1);
    ASSERT_EQ(Input(0, a, mono.Get()), 0);
    ASSERT_EQ(Input(1, b, mono.Get()), 0);
    CRefHolder<CDatBuf> out = Pull();
    ASSERT_TRUE(out);
    const std::vector<int16_t> mixed = SamplesOf(out.Get());
    ASSERT_EQ(mixed.size(), 640u);
    for (int i = 0; i < 320; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mixed[2 * i], SoftMix16(a[i], b[i]));
        EXPECT_EQ(mixed[2 * i + 1], mixed[2 * i]);
    }
    // The pull carries the output rate and channels in its user words, and the output type.
    ExpectFormat(out.Get(), 16000, 2);
    EXPECT_FALSE(Pull());
}

TEST_F(MixTest, InputsOfTheOutputFormatAndOfALowerRate)
{
    // An input of the output format is taken as it is; the mixer's frame has bytes of its own.
    const std::vector<int16_t> stereo = nodetest::Noise(640, 9000);
    CRefHolder<CDatBuf> first = MakeBuf(stereo, 0, 0, nullptr);
    ASSERT_EQ(m_pMix->ProcessInput(0, first.Get()), 0);
    ASSERT_EQ(Input(1, stereo, Pcm(16000, 2).Get()), 0);
    CRefHolder<CDatBuf> out = Pull();
    ASSERT_TRUE(out);
    std::vector<int16_t> expected(stereo);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = SoftMix16(stereo[i], stereo[i]);
    EXPECT_EQ(SamplesOf(out.Get()), expected);
    EXPECT_EQ(SamplesOf(first.Get()), stereo);

    // 8000 Hz mono is resampled up to the output's rate and duplicated into both channels.
    const std::vector<int16_t> low = Sine(160, 1, 440.0, 8000, 6000.0);
    ASSERT_EQ(Input(0, low, Pcm(8000, 1).Get()), 0);
    EXPECT_EQ(PullFrame(16000, 2), Duplicated(Resampled(low, 8000, 16000, 1)));
}

// An input of a higher rate or channel count is never mixed as another rate: the output is raised to it, so a
// frame holds 20 ms of the input at its own rate; lower inputs are then brought up to the raised output.
TEST_F(MixTest, AHigherInputRaisesTheOutputAndIsMixedAtItsOwnRate)
{
    CBufferNotify big(k48kStereoFrame);
    m_pMix->SetNotify(&big);
    const std::vector<int16_t> high = Sine(3 * 960, 2, 1000.0, 48000, 8000.0);
    std::vector<int16_t> pulled;
    for (size_t nAt = 0; nAt < high.size(); nAt += 1920) {
        ASSERT_EQ(Input(0, std::vector<int16_t>(high.begin() + nAt, high.begin() + nAt + 1920), Pcm(48000, 2).Get()),
                  0);
        const std::vector<int16_t> samples = PullFrame(48000, 2);
        pulled.insert(pulled.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(pulled, high);

    // The output stays raised: 16000 Hz mono is now resampled to 48000 Hz and duplicated.
    const std::vector<int16_t> low = Sine(320, 1, 440.0, 16000, 6000.0);
    ASSERT_EQ(Input(1, low, Pcm(16000, 1).Get()), 0);
    EXPECT_EQ(PullFrame(48000, 2), Duplicated(Resampled(low, 16000, 48000, 1)));
}

// A frame already pending when a higher input arrives is raised with the output and the input mixed into it; when
// the pending frame has no conversion to the higher rate, the input is refused and the frame stays as it was.
TEST_F(MixTest, ThePendingFrameIsRaisedWithTheOutputOrTheInputRefused)
{
    CBufferNotify big(k48kStereoFrame);
    m_pMix->SetNotify(&big);
    const std::vector<int16_t> a = Sine(320, 1, 440.0, 16000, 6000.0);
    const std::vector<int16_t> b = Sine(960, 2, 1000.0, 48000, 8000.0);
    ASSERT_EQ(Input(0, a, Pcm(16000, 1).Get()), 0);
    ASSERT_EQ(Input(1, b, Pcm(48000, 2).Get()), 0);
    const std::vector<int16_t> mixed = PullFrame(48000, 2);
    std::vector<int16_t> expected = Duplicated(Resampled(a, 16000, 48000, 1));
    ASSERT_EQ(expected.size(), b.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = SoftMix16(expected[i], b[i]);
    EXPECT_EQ(mixed, expected);

    Make();
    m_pMix->SetNotify(&big);
    ASSERT_EQ(Input(0, a, Pcm(16000, 1).Get()), 0);
    EXPECT_EQ(Input(1, Sine(640, 1, 1000.0, 32000, 8000.0), Pcm(32000, 1).Get()), RES_FAIL);
    EXPECT_EQ(PullFrame(16000, 2), Duplicated(a));
}

TEST_F(MixTest, RefusedAndIgnoredInputs)
{
    struct Case {
        const char* pszName;
        int32_t nPin;
        int32_t nRate;
        int32_t nChannels;
        size_t nSamples;
        uint32_t nFlags;
        int32_t nResult;
    };
    const Case cases[] = {
        {"10 channels", 0, 16000, 10, 3200, 0, RES_FAIL},
        {"shorter than a frame of its format", 0, 8000, 1, 159, 0, RES_FAIL},
        {"a rate the resampler does not take", 0, 11025, 1, 2205, 0, RES_FAIL},
        {"pin past the input count", 4, 16000, 2, 640, 0, RES_INVALIDARG},
        {"end of stream", 0, 16000, 10, 3200, DBF_EOS, RES_OK},
        {"no data", 0, 16000, 2, 0, 0, RES_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Input(c.nPin, nodetest::Noise(c.nSamples, 100), Pcm(c.nRate, c.nChannels).Get(), c.nFlags),
                  c.nResult);
        EXPECT_FALSE(Pull());
    }
    EXPECT_EQ(m_pMix->ProcessInput(0, nullptr), RES_NULLPOINTER);
    ASSERT_EQ(m_pMix->SetInputCount(6), 0);
    EXPECT_EQ(Input(5, nodetest::Noise(640, 100), nullptr), 0);
    EXPECT_TRUE(Pull());

    // No output buffer to hold the frame, or no output type.
    CBufferNotify small(kStereo16kFrame - 4);
    m_pMix->SetNotify(&small);
    EXPECT_EQ(Input(0, nodetest::Noise(640, 100), nullptr), RES_FAIL);
    m_pMix->SetNotify(&m_notify);
    m_pMix->SetOutputType(0, nullptr);
    EXPECT_EQ(Input(0, nodetest::Noise(640, 100), nullptr), RES_FAIL);
}

TEST_F(MixTest, FlushStrmType)
{
    testkit::CDebugOutputCapture log;
    EXPECT_EQ(m_pMix->FlushStrmType(Pcm(16000, 2).Get()), 0);
    EXPECT_EQ(nodetest::CountOf(log.Joined(), "[Info][CMix][FlushStrmType]: Not new Format\n"), 1u);

    // While running, a new format drops the pending frame with the next input.
    ASSERT_EQ(m_pMix->StartParser(), 0);
    ASSERT_EQ(Input(0, nodetest::Noise(640, 100), nullptr), 0);
    ASSERT_EQ(m_pMix->FlushStrmType(Pcm(48000, 1, 8).Get()), 0);
    BufferReq req{};
    ASSERT_EQ(m_pMix->GetOutputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nBytes, 1920); // 16-bit and 20 ms whatever the type said
    CBufferNotify mono48k(1920);
    m_pMix->SetNotify(&mono48k);
    const std::vector<int16_t> data = nodetest::Noise(960, 3000);
    ASSERT_EQ(Input(0, data, nullptr), 0);
    EXPECT_EQ(nodetest::CountOf(log.Joined(), "[Info][CMix]: Format Change, Clear the current Buffer\n"), 1u);
    CRefHolder<CDatBuf> out = Pull();
    ASSERT_TRUE(out);
    EXPECT_EQ(SamplesOf(out.Get()), data);
    EXPECT_EQ(m_pMix->FlushStrmType(nullptr), RES_NULLPOINTER);
}

TEST_F(MixTest, PinsTypesAndModes)
{
    int32_t nCount = 0;
    ASSERT_EQ(m_pMix->GetInputCount(&nCount), 0);
    EXPECT_EQ(nCount, 4);
    EXPECT_EQ(m_pMix->SetInputCount(0), RES_FAIL);
    EXPECT_EQ(m_pMix->SetInputCount(11), RES_FAIL);

    CRefHolder<CParStrmType> offer;
    ASSERT_EQ(m_pMix->GetInputType(3, 0, offer.Put()), 0);
    EXPECT_EQ(m_pMix->SetInputType(3, offer.Get()), 0);
    EXPECT_EQ(m_pMix->GetInputType(3, 1, offer.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_pMix->GetOutputType(0, 0, offer.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_pMix->SetInputType(0, Pcm(16000, 1).Get()), RES_FAIL);
    EXPECT_EQ(m_pMix->SetInputType(0, Pcm(48000, 2).Get()), RES_FAIL);
    EXPECT_EQ(m_pMix->SetInputType(0, nullptr), 0);
    EXPECT_EQ(m_pMix->SetInputType(4, nullptr), RES_INVALIDARG);

    int32_t nMode = 0;
    ASSERT_EQ(m_pMix->EnumInputMode(2, 0, &nMode), 0);
    EXPECT_EQ(nMode, LINK_MODE_PULL);
    EXPECT_EQ(m_pMix->EnumInputMode(2, 1, &nMode), RES_NO_MORE_ITEMS);
    ASSERT_EQ(m_pMix->EnumOutputMode(0, 0, &nMode), 0);
    EXPECT_EQ(nMode, LINK_MODE_PULL);
    EXPECT_EQ(m_pMix->SetInputMode(0, LINK_MODE_PUSH), RES_FAIL);
    EXPECT_EQ(m_pMix->SetOutputMode(0, LINK_MODE_PUSH), RES_FAIL);
    EXPECT_EQ(m_pMix->SetOutputMode(0, LINK_MODE_PULL), 0);

    BufferReq req{};
    ASSERT_EQ(m_pMix->GetInputBufferReq(1, &req), 0);
    EXPECT_EQ(req.nBytes, kStereo16kFrame);
    EXPECT_EQ(req.nCount, 1);
    m_pMix->SetOutputType(0, nullptr);
    EXPECT_EQ(m_pMix->GetInputBufferReq(1, &req), RES_FAIL);
    EXPECT_EQ(m_pMix->GetInputType(0, 0, offer.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_pMix->SetInputType(0, Pcm(16000, 2).Get()), RES_FAIL);
}

SP_ENG_PROPERTY BoolProperty(const char* pszName, bool bValue)
{
    SP_ENG_PROPERTY prop{};
    prop.nSize = SP_ENG_PROPERTY_SIZE;
    strcpy(prop.szHandler, "mix");
    prop.nIndex = -1;
    strcpy(prop.szName, pszName);
    prop.bValue = bValue ? 1 : 0;
    return prop;
}

bool WaitForFile(const std::string& strPath)
{
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(strPath)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(MixTest, OutputDumpWritesThePulledFrames)
{
    struct Case {
        const char* pszName;
        bool bSetUp;      // names from "SetupOutputDump"; else the context's dump path and the defaults
        const char* pszDirEnd;
        const char* pszFile;
    };
    const Case cases[] = {
        {"defaults", false, "", "DorvelOutputDump0.wav"},
        {"set up, directory without separator", true, "", "Rec0.raw"},
        {"set up, directory ending in /", true, "/", "Rec0.raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CScratchDir dir;
        m_pMix.reset();
        m_pCtx = std::make_unique<CTopoCtx>();
        m_pCtx->SetDumpPath(dir.Path());
        Make();
        m_pMix->SetOwner(m_pCtx.get());
        if (c.bSetUp) {
            SP_ENG_PROPERTY_DUMP setup{};
            static_cast<SP_ENG_PROPERTY&>(setup) = BoolProperty("SetupOutputDump", false);
            setup.nSize = SP_ENG_PROPERTY_DUMP_SIZE;
            setup.strDir = platform::Utf8ToUtf16(dir.Path() + c.pszDirEnd);
            setup.strPrefix = u"Rec";
            setup.strSuffix = u".raw";
            ASSERT_EQ(m_pMix->SetProperty(&setup), 0);
        }
        ASSERT_EQ(m_pMix->StartParser(), 0);
        SP_ENG_PROPERTY enable = BoolProperty("EnableOutputDump", true);
        ASSERT_EQ(m_pMix->SetProperty(&enable), 0);
        const std::string strFile = dir.File(c.pszFile);
        ASSERT_TRUE(WaitForFile(strFile));

        std::vector<int16_t> pulled;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(Input(0, nodetest::Noise(640, 4000, static_cast<uint32_t>(i + 1)), nullptr), 0);
            CRefHolder<CDatBuf> out = Pull();
            ASSERT_TRUE(out);
            const std::vector<int16_t> samples = SamplesOf(out.Get());
            pulled.insert(pulled.end(), samples.begin(), samples.end());
        }
        ASSERT_EQ(m_pMix->StopParser(), 0);
        m_pMix.reset(); // joins the dump thread

        const std::vector<uint8_t> bytes = ReadFileBytes(strFile);
        ASSERT_EQ(bytes.size(), 44u + 3u * kStereo16kFrame);
        EXPECT_EQ(U32At(bytes, 4), 36u + 3u * kStereo16kFrame);
        EXPECT_EQ(U32At(bytes, 40), 3u * kStereo16kFrame);
        const testkit::WavData wav = testkit::ReadWav(strFile);
        EXPECT_EQ(wav.nSampleRate, 16000);
        EXPECT_EQ(wav.nChannels, 2);
        EXPECT_EQ(wav.samples, pulled);
    }
}

TEST_F(MixTest, DumpPropertiesOfTheWrongSizeAreRefused)
{
    SP_ENG_PROPERTY enable = BoolProperty("EnableOutputDump", true);
    enable.nSize = SP_ENG_PROPERTY_HEAD_SIZE;
    EXPECT_EQ(m_pMix->SetProperty(&enable), RES_INVALIDARG);
    SP_ENG_PROPERTY setup = BoolProperty("SetupOutputDump", true);
    EXPECT_EQ(m_pMix->SetProperty(&setup), RES_INVALIDARG);
    SP_ENG_PROPERTY other = BoolProperty("Other", true);
    EXPECT_EQ(m_pMix->SetProperty(&other), 0);
    EXPECT_EQ(m_pMix->SetProperty(nullptr), RES_NULLPOINTER);
}

} // namespace
