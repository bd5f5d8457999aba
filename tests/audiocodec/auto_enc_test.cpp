// The encoder node: its types and requirements, and frames pushed through it between a fake source and a fake
// sink, with fake wrappers that record what the node asks of them (and the real table where a row's wrapper
// matters).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "audiocodec/level/level_meter.h"
#include "audiocodec/nodes/auto_enc.h"
#include "tests/audiocodec/node_test_util.h"
#include "tests/common/testkit.h"

namespace {

using namespace nodetest;
using testkit::CFakeNode;
using testkit::FakeBufInfo;
using testkit::FakeType;

// 20 ms of a 440 Hz tone at the format, loud enough to give a level.
Bytes Tone(int nRate, int nChannels, double fAmplitude = 8000)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < nRate / 50; ++i)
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
