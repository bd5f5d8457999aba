// The encoder node: its types and requirements, and frames pushed through it between a fake source and a fake
// sink, with fake wrappers that record what the node asks of them (and the real table where a row's wrapper
// matters).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <ostream>

#include "audiocodec/level/level_meter.h"
#include "audiocodec/nodes/auto_enc.h"
#include "tests/audiocodec/node_test_util.h"
#include "tests/common/testkit.h"

namespace {

using namespace nodetest;
using testkit::CFakeNode;
using testkit::FakeBufInfo;
using testkit::FakeType;

// 20 ms of a 440 Hz tone at the format, loud enough to give a level; frame nFrame of a continuous tone.
Bytes Tone(int nRate, int nChannels, double fAmplitude = 8000, int nFrame = 0)
{
    std::vector<int16_t> samples;
    const int nFirst = nFrame * (nRate / 50);
    for (int i = nFirst; i < nFirst + nRate / 50; ++i)
        for (int c = 0; c < nChannels; ++c)
            samples.push_back(static_cast<int16_t>(fAmplitude * std::sin(2 * 3.14159265358979 * 440 * i / nRate)));
    return ToBytes(samples);
}

TEST(AutoEncTypes, OffersTheRowsAndAcceptsTheirFormats)
{
    CAutoEnc enc;
    for (int i = 0; i < kCodecTableRows; ++i) {
        CRefHolder<CParStrmType> pType;
        ASSERT_EQ(enc.GetInputType(0, i, pType.Put()), 0);
        PCMFormatRec format{};
        pType->GetPCMFormat(&format);
        EXPECT_TRUE(pType->IsPCM());
        EXPECT_EQ(format.nSampleRate, EncTable[i].sampleRate);
        EXPECT_EQ(format.nChannels, EncTable[i].channels);
        EXPECT_EQ(pType->GetDuration(), 200000);
        EXPECT_EQ(enc.CheckInputType(pType.Get()), 0);
    }
    CParStrmType* pRaw = nullptr;
    EXPECT_EQ(enc.GetInputType(0, kCodecTableRows, &pRaw), RES_NO_MORE_ITEMS);
    EXPECT_EQ(enc.GetOutputType(0, 1, &pRaw), RES_NO_MORE_ITEMS);
    EXPECT_EQ(enc.CheckInputType(nullptr), 0);
    EXPECT_EQ(enc.CheckInputType(PcmType(24000, 1).Get()), RES_FAIL);
    EXPECT_EQ(enc.CheckInputType(AudioType(0x1006, 16000, 2).Get()), RES_FAIL);

    // Without an input type the output type is row 0's, at bit rate 0 (no row is selected); with one, the
    // selected row's at the effective rate.
    ASSERT_EQ(enc.GetOutputType(0, 0, &pRaw), 0);
    EXPECT_EQ(pRaw->GetSubType(), 0x1003);
    EXPECT_EQ(pRaw->GetBitRate(), 0);
    pRaw->Release();
    ASSERT_EQ(enc.SetInputType(0, PcmType(16000, 2).Get()), 0);
    enc.SetBitRate(20000, 0);
    ASSERT_EQ(enc.GetOutputType(0, 0, &pRaw), 0);
    EXPECT_EQ(pRaw->GetSubType(), 0x1002);
    EXPECT_EQ(pRaw->GetBitRate(), 20000);
    pRaw->Release();
    EXPECT_EQ(enc.CheckOutputType(AudioType(0x1002, 16000, 2).Get()), 0);
    EXPECT_EQ(enc.CheckOutputType(AudioType(0x1006, 16000, 2).Get()), RES_FAIL);
    EXPECT_EQ(enc.CheckOutputType(AudioType(0x1002, 8000, 2).Get()), RES_FAIL);
    EXPECT_EQ(enc.CheckOutputType(nullptr), 0);

    BufferReq req{};
    ASSERT_EQ(enc.GetInputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(req.nBytes, 3840);
    EXPECT_EQ(req.nFlags, 0u);
    ASSERT_EQ(enc.GetOutputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nBytes, 1380);
    EXPECT_EQ(enc.GetInputBufferReq(1, &req), RES_INVALIDARG);
    EXPECT_EQ(enc.GetOutputBufferReq(1, &req), RES_INVALIDARG);
    EXPECT_STREQ(enc.GetName(), "AutoEnc");
}

// Fake source -> AutoEnc -> fake sink, linked and started by the topology.
class AutoEncGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFakeLog();
        ResetLevelThresholdForTest();
    }
    void TearDown() override
    {
        m_topo.Uninit();
        ResetFakeLog();
    }

    // Builds the graph for a source format and starts it.
    void Start(int nRate = 16000, int nChannels = 2, const EncTableEntry* pTable = nullptr)
    {
        m_pEnc = std::make_unique<CAutoEnc>(pTable != nullptr ? pTable : m_table.data());
        m_src.out.types = {FakeType::Pcm(nRate, nChannels)};
        ASSERT_NO_FATAL_FAILURE(StartChain(m_topo, m_src, *m_pEnc, m_sink));
        m_nRate = nRate;
        m_nChannels = nChannels;
    }
    int32_t Frame(int64_t nSeq = 1000, uint32_t nFlags = 0, CParStrmType* pType = nullptr)
    {
        return PushFrame(m_src, Tone(m_nRate, m_nChannels), nFlags, nSeq, pType);
    }
    int32_t EndOfStream() { return PushFrame(m_src, Bytes(), DBF_EOS); }
    FakeBufInfo Last() const
    {
        std::vector<FakeBufInfo> received = m_sink.Received();
        return received.empty() ? FakeBufInfo() : received.back();
    }
    size_t Outputs() const { return m_sink.Received().size(); }

    testkit::CManualClockScope m_clock;
    std::array<EncTableEntry, kCodecTableRows> m_table = FakeEncTable();
    CTopo m_topo;
    CFakeNode m_src{"Src", 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD};
    std::unique_ptr<CAutoEnc> m_pEnc;
    CFakeNode m_sink{"Sink", 1, 0, PARSER_FLAG_RENDERER};
    int m_nRate = 0;
    int m_nChannels = 0;
};

TEST_F(AutoEncGraph, CodecSwitchAppliesAtTheNextFrameWithTheNewType)
{
    testkit::CDebugOutputCapture capture;
    Start(16000, 2);
    EXPECT_EQ(FakeLog().Matching("enc.create"), (std::vector<std::string>{"enc.create(16000,2,0x1002,63200)"}));
    EXPECT_EQ(m_pEnc->GetCodecRow(), 2);

    Frame();
    EXPECT_EQ(Last().nFlags, DBF_TSO | DBF_ST);
    EXPECT_EQ(Last().nSubType, 0x1002);
    EXPECT_EQ(Last().nLength, 10);
    Frame();
    EXPECT_EQ(Last().nFlags, DBF_TSO);

    EXPECT_EQ(m_pEnc->SetCodec(0x1006, 0), 0);
    EXPECT_EQ(FakeLog().Count("enc.create"), 1) << "nothing happens before the next frame";
    Frame();
    EXPECT_EQ(m_pEnc->GetCodecRow(), 11);
    EXPECT_EQ(FakeLog().Matching("enc.create").back(), "enc.create(16000,2,0x1006,24000)");
    EXPECT_EQ(Last().nFlags, DBF_TSO | DBF_ST);
    EXPECT_EQ(Last().nSubType, 0x1006);
    EXPECT_EQ(Last().data, Bytes(10, 0x06));
    Frame();
    EXPECT_EQ(Last().nFlags, DBF_TSO);
    EXPECT_EQ(Outputs(), 4u);

    std::string strLog = capture.Joined();
    EXPECT_TRUE(Contains(strLog, "[Info][CAutoEnc][SetCodec] nCodec: 4102, bAuto: 0\n"));
    EXPECT_TRUE(Contains(strLog, "[Info][CAutoEnc][ProcessInput] format changed codec\n"));
    EXPECT_TRUE(Contains(strLog, "[Info][CAutoEnc] create new codec!\n"));
    EXPECT_TRUE(Contains(strLog, "[Info][CAutoEnc][ProcessInput] codec changed!\n"));
    EXPECT_TRUE(Contains(strLog, "[Info][CAutoEnc][ProcessOutput] m_bStrmTypeChanged!\n"));

    // The same codec again: the row stays, no new encoder, no new type.
    m_pEnc->SetCodec(0x1006, 0);
    Frame();
    EXPECT_EQ(FakeLog().Count("enc.create"), 2);
    EXPECT_EQ(Last().nFlags, DBF_TSO);

    m_topo.Stop();
    EXPECT_TRUE(Contains(capture.Joined(),
                         "[CAutoEnc][StopParser] in: 5, eosin: 0 valid in: 5, out: 10,  eosout: 0 valid out: 5\n"))
        << "each drain asks until the node has no more";
    EXPECT_EQ(m_pEnc->GetCodecRow(), -1);
}

TEST_F(AutoEncGraph, BitRateIsDeferredAndANewEncoderStartsAtItsDefault)
{
    testkit::CDebugOutputCapture capture;
    Start(16000, 2);
    EXPECT_EQ(FakeLog().Matching("enc.SetBitRate"), (std::vector<std::string>{"enc.SetBitRate(63200)"}));
    Frame();
    EXPECT_EQ(m_pEnc->SetBitRate(20000, 0), 0);
    EXPECT_EQ(FakeLog().Count("enc.SetBitRate"), 1);
    Frame();
    EXPECT_EQ(FakeLog().Matching("enc.SetBitRate").back(), "enc.SetBitRate(20000)");
    Frame();
    EXPECT_EQ(FakeLog().Count("enc.SetBitRate"), 2) << "applied once";

    m_pEnc->SetCodec(0x1006, 0);
    Frame();
    EXPECT_EQ(FakeLog().Matching("enc.create").back(), "enc.create(16000,2,0x1006,24000)");
    EXPECT_EQ(FakeLog().Count("enc.SetBitRate"), 2) << "the new encoder runs at its row's default";

    // A stream type on a frame brings the host's rate to it.
    Frame(1000, DBF_ST, PcmType(16000, 2).Get());
    EXPECT_EQ(FakeLog().Matching("enc.SetBitRate").back(), "enc.SetBitRate(20000)");
    // Back to the defaults.
    m_pEnc->SetBitRate(0, 1);
    Frame();
    EXPECT_EQ(FakeLog().Matching("enc.SetBitRate").back(), "enc.SetBitRate(24000)");
    std::string strLog = capture.Joined();
    EXPECT_TRUE(Contains(strLog, "[Info][CAutoEnc][SetBitRate] nBitRate: 20000, bDefault: 0\n"));
    EXPECT_TRUE(Contains(strLog, "[Info][CAutoEnc][ProcessInput] format changed bitrate\n"));
    EXPECT_TRUE(Contains(strLog, "[Info][CAutoEnc][ProcessInput] DBF_ST found, nSamples: 16000, nChannels: 2\n"));
}

TEST_F(AutoEncGraph, EndOfStreamMovesTheTime20SecondsAhead)
{
    Start(16000, 2);
    const int64_t kStart = 5000000;
    Frame(kStart);
    Frame(kStart + 200000);
    EXPECT_EQ(EndOfStream(), 0);
    Frame(99);
    std::vector<FakeBufInfo> out = m_sink.Received();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].nSeq, kStart + 200000);
    EXPECT_EQ(out[1].nSeq, kStart + 400000);
    EXPECT_EQ(out[2].nFlags, DBF_EOS);
    EXPECT_EQ(out[3].nSeq, kStart + 400000 + 200000000 + 200000) << "20 s plus 20 ms after the last frame";
    EXPECT_EQ(out[3].nFlags, DBF_TSO);
    EXPECT_EQ(FakeLog().Count("enc.Flush"), 1);
    EXPECT_EQ(FakeLog().Count("enc.SetInput(0x2)"), 0) << "only enhanced aacPlus sees the end of stream";
}

TEST_F(AutoEncGraph, RunningTimeWrapsTo20Ms)
{
    Start(16000, 2);
    const int64_t kNearEnd = 0x6FFFFFFFFFFFFFFF - 100000000;
    Frame(kNearEnd);
    EndOfStream();
    Frame();
    Frame();
    std::vector<FakeBufInfo> out = m_sink.Received();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].nSeq, kNearEnd + 200000);
    EXPECT_EQ(out[2].nSeq, 400000);
    EXPECT_EQ(out[3].nSeq, 600000);
}

TEST_F(AutoEncGraph, LevelWordsUnlessEnhancedAacPlusIsRequested)
{
    Start(16000, 2);
    Bytes tone = Tone(16000, 2);
    ResetLevelThresholdForTest();
    int nLevel = -1;
    ASSERT_EQ(MeasureLevel(2, reinterpret_cast<const int16_t*>(tone.data()), &nLevel,
                           static_cast<int>(tone.size() / 2)),
              0);
    ASSERT_GT(nLevel, 0);
    Frame();
    EXPECT_EQ(Last().nUserLo, 1);
    EXPECT_EQ(Last().nUserHi, nLevel);

    // Enhanced aacPlus has no row at 16000 Hz stereo: the Speex row stays, without level words; each end of
    // stream goes through the encoder and carries the words 3 and 0.
    m_pEnc->SetCodec(0x100a, 0);
    Frame();
    EXPECT_EQ(m_pEnc->GetCodecRow(), 2);
    EXPECT_EQ(FakeLog().Count("enc.create"), 1);
    EXPECT_EQ(Last().nUserLo, 0);
    EXPECT_EQ(Last().nUserHi, 0);
    EndOfStream();
    EXPECT_EQ(Last().nFlags, DBF_EOS);
    EXPECT_EQ(Last().nUserLo, 3);
    EXPECT_EQ(Last().nUserHi, 0);
    EXPECT_EQ(FakeLog().Count("enc.SetInput(0x2)"), 1);

    // Back on automatic selection the words return.
    m_pEnc->SetCodec(0, 1);
    Frame();
    EXPECT_EQ(Last().nUserLo, 1);
}

TEST_F(AutoEncGraph, NoEncodedBytesMeansNoOutput)
{
    Start(16000, 2);
    FakeLog().encodedBytes = {0, -1, 7};
    Frame();
    Frame();
    EXPECT_EQ(Outputs(), 0u);
    Frame();
    ASSERT_EQ(Outputs(), 1u);
    EXPECT_EQ(Last().nLength, 7);
    EXPECT_EQ(Last().nFlags, DBF_TSO | DBF_ST) << "the first output after start carries the type";
}

TEST_F(AutoEncGraph, RefusedStreamTypeDropsTheEncoderUntilAUsableOne)
{
    Start(16000, 2);
    Frame();
    Frame(1000, DBF_ST, PcmType(24000, 1).Get());
    EXPECT_EQ(m_pEnc->GetCodecRow(), -1);
    EXPECT_EQ(FakeLog().Count("enc.delete"), 1);
    EXPECT_EQ(Outputs(), 1u);
    // Further frames are refused; a host codec change finds no row either; end of stream still passes.
    m_pEnc->SetCodec(0x1006, 0);
    Frame();
    EXPECT_EQ(FakeLog().Count("enc.create"), 1);
    EndOfStream();
    ASSERT_EQ(Outputs(), 2u);
    EXPECT_EQ(Last().nFlags, DBF_EOS);

    // A usable type brings the row of its format.
    m_nRate = 16000;
    m_nChannels = 1;
    Frame(1000, DBF_ST, PcmType(16000, 1).Get());
    EXPECT_EQ(m_pEnc->GetCodecRow(), 10);
    ASSERT_EQ(Outputs(), 3u);
    EXPECT_EQ(Last().nFlags, DBF_TSO | DBF_ST);
    EXPECT_EQ(Last().nSubType, 0x1006);
}

TEST_F(AutoEncGraph, AmrRowSendsNothing)
{
    testkit::CDebugOutputCapture capture;
    Start(16000, 2, EncTable);
    Frame();
    EXPECT_EQ(Outputs(), 1u);
    m_pEnc->SetCodec(0x1008, 0);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(m_pEnc->GetCodecRow(), 17);
    EXPECT_EQ(Outputs(), 1u);
    m_pEnc->SetCodec(0x1006, 0);
    Frame();
    EXPECT_EQ(Outputs(), 2u);
    EXPECT_EQ(Last().nSubType, 0x1006);
}

// Channel 0 of a 16-bit interleaved frame: its zero crossings and its RMS.
struct ToneShape {
    int nCrossings = 0;
    double fRms = 0;
};

ToneShape Shape(const Bytes& frame, int nChannels)
{
    const auto* pSamples = reinterpret_cast<const int16_t*>(frame.data());
    const size_t nFrames = frame.size() / 2 / static_cast<size_t>(nChannels);
    ToneShape shape;
    double fSum = 0;
    for (size_t i = 0; i < nFrames; ++i) {
        const int16_t n = pSamples[i * static_cast<size_t>(nChannels)];
        fSum += double(n) * n;
        if (i > 0 && (pSamples[(i - 1) * static_cast<size_t>(nChannels)] < 0) != (n < 0)) ++shape.nCrossings;
    }
    shape.fRms = nFrames > 0 ? std::sqrt(fSum / double(nFrames)) : 0;
    return shape;
}

// What a 44100 Hz stream is coded with, by the host's codec choice.
struct Coded44kCase {
    const char* pszName;
    int nChannels;
    int nCodec;
    int bAuto;
    int nRow;
    const char* pszCreate; // the fake wrapper's record of the encoder made
};

void PrintTo(const Coded44kCase& c, std::ostream* pOs) { *pOs << c.pszName; }

class AutoEnc44k : public AutoEncGraph, public testing::WithParamInterface<Coded44kCase> {};

// The packet format has no rate code for 44100 Hz and Opus cannot code it (the 44100 Hz rows of the table are
// AMR-WB+, which sends nothing, and enhanced aacPlus, whose packets a receiver would take for 8000 Hz ones): the
// node codes such a stream with the 48000 Hz row of its channels and codec, from frames converted to 20 ms at
// 48000 Hz.
TEST_P(AutoEnc44k, CodesWithThe48kRowFromConvertedFrames)
{
    const Coded44kCase& c = GetParam();
    Start(44100, c.nChannels);
    m_pEnc->SetCodec(c.nCodec, c.bAuto);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(PushFrame(m_src, Tone(44100, c.nChannels, 8000, i)), 0);
    EXPECT_EQ(m_pEnc->GetCodecRow(), c.nRow);
    EXPECT_EQ(FakeLog().Matching("enc.create").back(), c.pszCreate);
    EXPECT_EQ(Outputs(), 5u);
    CRefHolder<CParStrmType> pType;
    ASSERT_EQ(m_pEnc->GetOutputType(0, 0, pType.Put()), 0);
    PCMFormatRec format{};
    pType->GetPCMFormat(&format);
    EXPECT_EQ(format.nSampleRate, 48000) << "the packets say 48000 Hz";
    EXPECT_EQ(format.nChannels, c.nChannels);

    ASSERT_EQ(FakeLog().inputs.size(), 5u);
    for (const Bytes& frame : FakeLog().inputs) EXPECT_EQ(frame.size(), 1920u * static_cast<size_t>(c.nChannels));
    // 20 ms of the 440 Hz tone (17.6 crossings) at its level (8000 / sqrt 2), once the filters have settled.
    const ToneShape shape = Shape(FakeLog().inputs.back(), c.nChannels);
    EXPECT_GE(shape.nCrossings, 17);
    EXPECT_LE(shape.nCrossings, 18);
    EXPECT_NEAR(shape.fRms, 8000 / std::sqrt(2.0), 8000 / std::sqrt(2.0) * 0.12);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, AutoEnc44k,
    testing::Values(Coded44kCase{"AutoStereo", 2, 0, 1, 0, "enc.create(48000,2,0x1003,40000)"},
                    Coded44kCase{"AutoMono", 1, 0, 1, 1, "enc.create(48000,1,0x1003,24000)"},
                    Coded44kCase{"OpusMono", 1, 0x1006, 0, 12, "enc.create(48000,1,0x1006,32000)"},
                    Coded44kCase{"OpusStereo", 2, 0x1006, 0, 13, "enc.create(48000,2,0x1006,40000)"},
                    Coded44kCase{"EnhancedAacPlus", 2, 0x100a, 0, 32, "enc.create(48000,2,0x100a,32000)"}),
    [](const testing::TestParamInfo<Coded44kCase>& info) { return info.param.pszName; });

// A stream type that moves a running stream between 48000 and 44100 Hz keeps the row (and its encoder) and
// converts exactly the 44100 Hz frames; a 44100 Hz frame that is not 20 ms long is refused.
TEST_F(AutoEncGraph, ConvertsOnlyWhileTheStreamIs44k)
{
    Start(48000, 2);
    Frame();
    ASSERT_EQ(FakeLog().inputs.size(), 1u);
    EXPECT_EQ(FakeLog().inputs.back(), Tone(48000, 2)) << "a 48000 Hz frame goes in as it is";

    m_nRate = 44100;
    Frame(1000, DBF_ST, PcmType(44100, 2).Get());
    Frame();
    EXPECT_EQ(m_pEnc->GetCodecRow(), 0);
    EXPECT_EQ(FakeLog().Count("enc.create"), 1) << "the same row keeps its encoder";
    ASSERT_EQ(FakeLog().inputs.size(), 3u);
    EXPECT_EQ(FakeLog().inputs[1].size(), 3840u) << "20 ms at 48000 Hz, not the 3528 bytes of 44100 Hz";
    EXPECT_EQ(FakeLog().inputs[2].size(), 3840u);
    EXPECT_EQ(Outputs(), 3u);

    EXPECT_EQ(PushFrame(m_src, Bytes(3000, 1)), 0);
    EXPECT_EQ(FakeLog().inputs.size(), 3u) << "10 ms do not reach the encoder";
    EXPECT_EQ(Outputs(), 3u);

    m_nRate = 48000;
    Frame(1000, DBF_ST, PcmType(48000, 2).Get());
    EXPECT_EQ(FakeLog().inputs.back(), Tone(48000, 2));
    EXPECT_EQ(Outputs(), 4u);
}

// The node alone, driven as the graph would.
class AutoEncAlone : public ::testing::Test {
protected:
    void SetUp() override { ResetFakeLog(); }
    void TearDown() override { ResetFakeLog(); }

    int32_t Input(uint32_t nFlags = 0, CParStrmType* pType = nullptr)
    {
        return m_enc.ProcessInput(0, NewBuffer(Tone(16000, 2), nFlags, 1000, pType).Get());
    }
    int32_t Output(Pulled* pOut = nullptr)
    {
        CRefHolder<CDatBuf> pBuf = NewOutputBuffer(1380);
        int32_t nRes = m_enc.ProcessOutput(0, pBuf.Get());
        if (pOut != nullptr) *pOut = Describe(pBuf.Get());
        return nRes;
    }

    std::array<EncTableEntry, kCodecTableRows> m_table = FakeEncTable();
    CAutoEnc m_enc{m_table.data()};
};

TEST_F(AutoEncAlone, WithoutARowDataIsRefusedAndEndOfStreamPasses)
{
    EXPECT_EQ(m_enc.StartParser(), RES_FAIL);
    EXPECT_EQ(Input(), RES_NULLPOINTER);
    EXPECT_EQ(Output(), RES_NEED_INPUT);
    // Enhanced aacPlus requested: the end of stream carries its words without reaching an encoder.
    m_enc.SetCodec(0x100a, 0);
    EXPECT_EQ(Input(DBF_EOS), 0);
    Pulled out;
    EXPECT_EQ(Output(&out), 0);
    EXPECT_EQ(out.nFlags, DBF_EOS);
    EXPECT_EQ(out.nUser1, 3);
    EXPECT_EQ(out.nUser2, 0);
    EXPECT_EQ(Output(), RES_NEED_INPUT);
    EXPECT_EQ(FakeLog().Count("enc."), 0);
}

TEST_F(AutoEncAlone, CreateFailureLeavesNoEncoder)
{
    ASSERT_EQ(m_enc.SetInputType(0, PcmType(16000, 2).Get()), 0);
    FakeLog().nNullCodec = 0x1002;
    EXPECT_EQ(m_enc.StartParser(), RES_FAIL);
    EXPECT_EQ(Input(), RES_NULLPOINTER);
    m_enc.SetCodec(0x1006, 0);
    EXPECT_EQ(Input(), 0);
    Pulled out;
    EXPECT_EQ(Output(&out), 0);
    EXPECT_EQ(out.nFlags, DBF_TSO | DBF_ST);
    EXPECT_EQ(out.nSubType, 0x1006);
}

TEST_F(AutoEncAlone, EndOfStreamOfEnhancedAacPlusPassesThroughItsEncoder)
{
    ASSERT_EQ(m_enc.SetInputType(0, PcmType(48000, 2).Get()), 0);
    m_enc.SetCodec(0x100a, 0);
    ASSERT_EQ(m_enc.StartParser(), 0);
    EXPECT_EQ(m_enc.GetCodecRow(), 32);
    EXPECT_EQ(m_enc.ProcessInput(0, NewBuffer(Tone(48000, 2), 0, 1000).Get()), 0);
    Pulled out;
    EXPECT_EQ(Output(&out), 0);
    EXPECT_EQ(out.nUser1, 0) << "no level words for enhanced aacPlus";
    EXPECT_EQ(Input(DBF_EOS), 0);
    EXPECT_EQ(Output(&out), 0);
    EXPECT_EQ(out.nFlags, DBF_EOS);
    EXPECT_EQ(out.nUser1, 3);
    EXPECT_EQ(FakeLog().Matching("enc.SetInput").back(), "enc.SetInput(0x2)");
    EXPECT_EQ(FakeLog().Count("enc.Flush"), 1);
    EXPECT_EQ(m_enc.StopParser(), 0);
    EXPECT_EQ(FakeLog().Count("enc.delete"), 1);
}

} // namespace
