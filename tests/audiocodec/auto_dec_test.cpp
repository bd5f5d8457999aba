// The decoder node: its types and requirements, and frames pulled through it by a fake renderer from a fake
// jitter buffer that answers the pulls from a script and records the events it is sent.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>

#include "audiocodec/nodes/auto_dec.h"
#include "audiocodec/nodes/enc_table.h"
#include "tests/audiocodec/node_test_util.h"
#include "tests/common/testkit.h"

namespace {

using namespace nodetest;
using testkit::CFakeNode;
using testkit::FakeType;

Bytes Constant(int nSamples, int16_t nValue)
{
    return ToBytes(std::vector<int16_t>(static_cast<size_t>(nSamples), nValue));
}

// 20 ms frames of a tone, encoded by the encoder table's row.
std::vector<Bytes> Encoded(int nRow, int nFrames)
{
    const EncTableEntry& row = EncTable[nRow];
    std::unique_ptr<CEncBase> pEnc(CreateRowEncoder(row, row.defaultBitRate));
    std::vector<Bytes> frames;
    for (int f = 0; f < nFrames; ++f) {
        std::vector<int16_t> pcm;
        for (int i = 0; i < row.sampleRate / 50; ++i)
            for (int c = 0; c < row.channels; ++c)
                pcm.push_back(static_cast<int16_t>(
                    8000 * std::sin(2 * 3.14159265358979 * 300 * (f * row.sampleRate / 50 + i) / row.sampleRate)));
        CRefHolder<CDatBuf> pBuf = NewBuffer(ToBytes(pcm));
        pEnc->SetInput(pBuf.Get());
        Bytes out(1380);
        int nBytes = pEnc->GetEncoded(out.data(), static_cast<int>(out.size()));
        out.resize(static_cast<size_t>(std::max(nBytes, 0)));
        frames.push_back(out);
    }
    return frames;
}

TEST(AutoDecTypes, OffersTheRowsAndSelectsByTheInputType)
{
    CAutoDec dec;
    EXPECT_STREQ(dec.GetName(), "AutoDec");
    for (int i = 0; i < kCodecTableRows; ++i) {
        CRefHolder<CParStrmType> pIn;
        ASSERT_EQ(dec.GetInputType(0, i, pIn.Put()), 0);
        EXPECT_EQ(pIn->GetSubType(), DecTable[i].codecId);
        EXPECT_EQ(pIn->GetBitRate(), 0);
        CRefHolder<CParStrmType> pOut;
        ASSERT_EQ(dec.GetOutputType(0, i, pOut.Put()), 0);
        PCMFormatRec format{};
        pOut->GetPCMFormat(&format);
        EXPECT_TRUE(pOut->IsPCM());
        EXPECT_EQ(format.nSampleRate, DecTable[i].sampleRate);
        EXPECT_EQ(format.nChannels, DecTable[i].channels);
    }
    CParStrmType* pRaw = nullptr;
    EXPECT_EQ(dec.GetInputType(0, kCodecTableRows, &pRaw), RES_NO_MORE_ITEMS);
    EXPECT_EQ(dec.GetOutputType(0, kCodecTableRows, &pRaw), RES_NO_MORE_ITEMS);

    // A null type selects nothing; the output must match an audio input's format.
    ASSERT_EQ(dec.SetInputType(0, AudioType(0x1006, 48000, 2).Get()), 0);
    EXPECT_EQ(dec.GetDecSel(), 13);
    EXPECT_EQ(dec.CheckOutputType(PcmType(48000, 2).Get()), 0);
    EXPECT_EQ(dec.CheckOutputType(PcmType(16000, 1).Get()), RES_FAIL);
    EXPECT_EQ(dec.CheckOutputType(AudioType(0x1006, 48000, 2).Get()), RES_FAIL);
    EXPECT_EQ(dec.CheckOutputType(nullptr), 0);
    ASSERT_EQ(dec.SetInputType(0, nullptr), 0);
    EXPECT_EQ(dec.GetDecSel(), -1);
    EXPECT_EQ(dec.CheckOutputType(PcmType(16000, 1).Get()), 0);
    EXPECT_EQ(dec.CheckOutputType(PcmType(24000, 1).Get()), RES_FAIL);
    CRefHolder<CParStrmType> pVoice = AudioType(0x1006, 48000, 2);
    pVoice->SetMajorType(STRM_MAJOR_VOICE);
    EXPECT_EQ(dec.SetInputType(0, pVoice.Get()), RES_FAIL);

    BufferReq req{};
    ASSERT_EQ(dec.GetInputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(req.nBytes, 3840);
    ASSERT_EQ(dec.GetOutputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nBytes, 3840);
    EXPECT_EQ(dec.GetInputBufferReq(1, &req), RES_INVALIDARG);
    EXPECT_EQ(dec.GetOutputBufferReq(1, &req), RES_INVALIDARG);
}

TEST(AutoDecEnergy, OfAFrame)
{
    struct Case {
        const char* pszName;
        std::vector<int16_t> samples;
        int32_t nEnergy;
    };
    const Case cases[] = {
        {"silence", std::vector<int16_t>(160, 0), 0},
        {"constant 1000", std::vector<int16_t>(160, 1000), 30},
        {"full scale", std::vector<int16_t>(160, 32767), 32767},
        {"negative full scale", std::vector<int16_t>(160, -32768), 32769},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(FrameEnergy(c.samples.data(), static_cast<int32_t>(c.samples.size())), c.nEnergy);
    }
}

// A frame the fake jitter buffer gives for a pull.
struct ScriptedFrame {
    Bytes bytes;
    uint32_t nFlags = 0;
    int64_t nSeq = 0;
    CRefHolder<CParStrmType> pType;
    bool bMemory = true;
};

// Fake jitter buffer -> AutoDec -> fake renderer, all pull links, linked from the render end.
class AutoDecGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFakeLog();
        m_jitter.bAnswerEvents = true;
        m_jitter.fnProcessOutput = [this](int32_t, CDatBuf* pBuf) { return Answer(pBuf); };
        UsePullLinks(m_jitter, m_renderer);
    }
    void TearDown() override
    {
        m_topo.Uninit();
        ResetFakeLog();
    }

    void Start(const FakeType& linkType, const DecTableEntry* pTable = nullptr)
    {
        m_pDec = std::make_unique<CAutoDec>(pTable != nullptr ? pTable : m_table.data());
        m_jitter.out.types = {linkType};
        ASSERT_NO_FATAL_FAILURE(StartChain(m_topo, m_jitter, *m_pDec, m_renderer));
    }
    void Queue(Bytes bytes, uint32_t nFlags = 0, int64_t nSeq = 0, CRefHolder<CParStrmType> pType = nullptr,
               bool bMemory = true)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back({std::move(bytes), nFlags, nSeq, std::move(pType), bMemory});
    }
    int32_t Answer(CDatBuf* pBuf)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_frames.empty()) return RES_NO_MORE_ITEMS;
        ScriptedFrame& frame = m_frames.front();
        FillFrame(pBuf, frame.bytes, frame.nFlags, frame.nSeq, frame.pType.Get(), frame.bMemory);
        m_frames.pop_front();
        return RES_OK;
    }
    // The events the jitter buffer was sent, as "a,b,c".
    std::vector<std::string> Events() const
    {
        std::vector<std::string> events;
        const std::string strPrefix = "Jitter.OnEvent(0,";
        for (const std::string& strCall : m_jitter.Calls())
            if (strCall.rfind(strPrefix, 0) == 0)
                events.push_back(strCall.substr(strPrefix.size(), strCall.size() - strPrefix.size() - 1));
        return events;
    }

    std::array<DecTableEntry, kCodecTableRows> m_table = FakeDecTable();
    CTopo m_topo;
    CFakeNode m_jitter{"Jitter", 0, 1, PARSER_FLAG_SOURCE};
    std::unique_ptr<CAutoDec> m_pDec;
    CFakeNode m_renderer{"Render", 1, 0, PARSER_FLAG_RENDERER};
    std::mutex m_mutex;
    std::deque<ScriptedFrame> m_frames;
};

TEST_F(AutoDecGraph, OpusToSilkReplacesTheDecoderAndMarksTheOutput)
{
    testkit::CDebugOutputCapture capture;
    Start(FakeType::Audio(0x1006), DecTable);
    EXPECT_EQ(m_pDec->GetDecSel(), 13);
    std::vector<Bytes> opus = Encoded(13, 3);
    std::vector<Bytes> silk = Encoded(15, 3);
    Queue(opus[0], 0, 100, AudioType(0x1006, 48000, 2, 40000));
    Queue(opus[1], 0, 101);
    Queue(silk[0], DBF_ST, 102, AudioType(0x1007, 16000, 1, 18000));
    Queue(silk[1], 0, 103);

    Pulled first = PullFrame(m_renderer);
    EXPECT_EQ(first.nResult, 0);
    EXPECT_EQ(first.nLength, 3840);
    EXPECT_EQ(first.nFlags, DBF_TSO);
    EXPECT_EQ(first.nSeq, 100);
    EXPECT_EQ(first.nUser1, 48000);
    EXPECT_EQ(first.nUser2, 2);
    EXPECT_EQ(first.nRate, 48000);
    EXPECT_EQ(PullFrame(m_renderer).nFlags, DBF_TSO);

    Pulled switched = PullFrame(m_renderer);
    EXPECT_EQ(m_pDec->GetDecSel(), 15);
    EXPECT_EQ(switched.nFlags & (DBF_ST | DBF_TSO), DBF_ST | DBF_TSO);
    EXPECT_EQ(switched.nSubType, STRM_SUBTYPE_PCM);
    EXPECT_EQ(switched.nRate, 16000);
    EXPECT_EQ(switched.nChannels, 1);
    EXPECT_EQ(switched.nLength, 640);
    EXPECT_EQ(switched.nUser1, 16000);
    EXPECT_EQ(switched.nUser2, 1);
    Pulled next = PullFrame(m_renderer);
    EXPECT_EQ(next.nFlags, DBF_TSO);
    EXPECT_EQ(next.nRate, 16000);

    std::string strLog = capture.Joined();
    EXPECT_TRUE(Contains(strLog, ", DecSel: 15, sampleRate: 16000, ch: 1, bitrate: 18000\n"));
    EXPECT_TRUE(Contains(strLog, "[Info][CAutoDec][ProcessOutput] Format changed\n"));
    EXPECT_EQ(Events().size(), 4u);
}

TEST_F(AutoDecGraph, EndOfStreamGivesAnEmptyBufferAndItsEvent)
{
    Start(FakeType::Audio(0x1006));
    Queue(Bytes(40, 1), 0, 7);
    Queue(Bytes(), DBF_EOS, 8);
    Pulled frame = PullFrame(m_renderer);
    EXPECT_EQ(frame.nLength, 3840);
    Pulled eos = PullFrame(m_renderer);
    EXPECT_EQ(eos.nResult, 0);
    EXPECT_FALSE(eos.bMemory);
    EXPECT_EQ(eos.nLength, 0);
    EXPECT_EQ(eos.nFlags, DBF_EOS);
    EXPECT_EQ(Events(), (std::vector<std::string>{"1,30,0", "1,0,0"}));
    EXPECT_EQ(FakeLog().Count("dec.Flush"), 1);
    EXPECT_EQ(FakeLog().Count("dec.SetInput"), 1) << "the end of stream is not decoded";
}

TEST_F(AutoDecGraph, UserWordsSequenceAndEnergyOfEachFrame)
{
    Start(FakeType::Audio(0x1006));
    Queue(Bytes(40, 1), DBF_LOST, 1234);
    Pulled frame = PullFrame(m_renderer);
    EXPECT_EQ(frame.nSeq, 1234);
    EXPECT_EQ(frame.nFlags, DBF_TSO | DBF_LOST) << "the input's flags pass on";
    EXPECT_EQ(frame.nUser1, 48000);
    EXPECT_EQ(frame.nUser2, 2);
    EXPECT_EQ(ToSamples(frame.data), std::vector<int16_t>(1920, 1000));
    EXPECT_EQ(Events(), (std::vector<std::string>{"1,30,0"}));
    EXPECT_EQ(FakeLog().Matching("dec.SetInput"), (std::vector<std::string>{"dec.SetInput(0x20)"}));
}

TEST_F(AutoDecGraph, EnergyOfPcmFrames)
{
    Start(FakeType{STRM_MAJOR_AUDIO, 0x1001, 8000, 1, 16, STRM_FRAME_DURATION}, DecTable);
    struct Case {
        const char* pszName;
        Bytes bytes;
        bool bMemory;
        const char* pszEvent;
    };
    const Case cases[] = {
        {"silence", Constant(160, 0), true, "1,0,0"},
        {"constant 1000", Constant(160, 1000), true, "1,30,0"},
        {"full scale", Constant(160, 32767), true, "1,32767,0"},
        {"no memory", Bytes(), false, "1,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Queue(c.bytes, 0, 0, nullptr, c.bMemory);
        size_t nBefore = Events().size();
        Pulled frame = PullFrame(m_renderer);
        EXPECT_EQ(frame.nResult, 0);
        EXPECT_EQ(frame.data, c.bytes);
        ASSERT_EQ(Events().size(), nBefore + 1);
        EXPECT_EQ(Events().back(), c.pszEvent);
    }
}

TEST_F(AutoDecGraph, LostTestCodecFrameHasNoSamplesAndNoEnergy)
{
    Start(FakeType{STRM_MAJOR_AUDIO, 0x100b, 8000, 1, 16, STRM_FRAME_DURATION}, DecTable);
    Queue(Constant(160, 1000), DBF_LOST);
    Pulled frame = PullFrame(m_renderer);
    EXPECT_EQ(frame.nResult, 0);
    EXPECT_EQ(frame.nLength, 0);
    EXPECT_EQ(Events(), (std::vector<std::string>{"1,0,0"}));
}

TEST_F(AutoDecGraph, EnhancedAacPlusAnswersWhetherTheNextFrameIsBuffered)
{
    Start(FakeType::Audio(0x100a));
    EXPECT_EQ(m_pDec->GetDecSel(), 32);
    FakeLog().frameAnswers = {1, 0};
    Queue(Bytes(100, 1));
    Queue(Bytes(), DBF_NOTNEED);
    Pulled first = PullFrame(m_renderer);
    Pulled second = PullFrame(m_renderer);
    EXPECT_EQ(first.nLength, 3840) << "always a full frame";
    EXPECT_EQ(second.nLength, 3840);
    EXPECT_EQ(Events(), (std::vector<std::string>{"2,1,0", "1,0,0", "2,0,0", "1,0,0"}));
}

TEST_F(AutoDecGraph, UnknownFormatDropsFramesUntilAUsableOne)
{
    testkit::CDebugOutputCapture capture;
    Start(FakeType::Audio(0x1006));
    Queue(Bytes(40, 1), DBF_ST, 1, AudioType(0x1234, 48000, 2));
    Queue(Bytes(40, 1), 0, 2);
    EXPECT_EQ(PullFrame(m_renderer).nResult, RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_pDec->GetDecSel(), -1);
    EXPECT_EQ(FakeLog().Count("dec.delete"), 1);
    EXPECT_TRUE(Contains(capture.Joined(), "[Info][CAutoDec][ProcessInput] decoder is null\n"));
    EXPECT_TRUE(Contains(capture.Joined(), ", DecSel: -1, sampleRate: 48000, ch: 2, bitrate: 0\n"));

    Queue(Bytes(40, 1), DBF_ST, 3, AudioType(0x1005, 16000, 2, 43450));
    Pulled frame = PullFrame(m_renderer);
    EXPECT_EQ(frame.nResult, 0);
    EXPECT_EQ(m_pDec->GetDecSel(), 4);
    EXPECT_EQ(FakeLog().Matching("dec.create").back(), "dec.create(16000,2,0x1005,43450)");
    EXPECT_EQ(frame.nFlags & DBF_ST, DBF_ST);
    EXPECT_EQ(frame.nRate, 16000);
    EXPECT_EQ(frame.nLength, 1280);
}

// The node alone, driven as a pull would.
class AutoDecAlone : public ::testing::Test {
protected:
    void SetUp() override { ResetFakeLog(); }
    void TearDown() override { ResetFakeLog(); }

    int32_t Output(Pulled* pOut = nullptr)
    {
        CRefHolder<CDatBuf> pBuf = NewOutputBuffer(3840);
        int32_t nRes = m_dec.ProcessOutput(0, pBuf.Get());
        if (pOut != nullptr) *pOut = Describe(pBuf.Get());
        return nRes;
    }

    std::array<DecTableEntry, kCodecTableRows> m_table = FakeDecTable();
    CAutoDec m_dec{m_table.data()};
};

TEST_F(AutoDecAlone, SecondInputIsRefusedAndTheHeldOneComesNext)
{
    testkit::CDebugOutputCapture capture;
    ASSERT_EQ(m_dec.SetInputType(0, AudioType(0x1006, 16000, 1).Get()), 0);
    ASSERT_EQ(m_dec.StartParser(), 0);
    EXPECT_EQ(Output(), RES_NEED_INPUT);
    EXPECT_EQ(m_dec.ProcessInput(0, NewBuffer(Bytes(10, 1), 0, 50).Get()), 0);
    EXPECT_EQ(m_dec.ProcessInput(0, NewBuffer(Bytes(10, 2), 0, 50).Get()), RES_FAIL);
    EXPECT_TRUE(Contains(capture.Joined(), "[Error][AutoDec][ProcessInput] m_pDatBuf should be NULL!\n"));
    Pulled out;
    EXPECT_EQ(Output(&out), 0);
    EXPECT_EQ(out.nLength, 640);
    EXPECT_EQ(FakeLog().Count("dec.SetInput"), 1);
    EXPECT_EQ(Output(), RES_NEED_INPUT);
    EXPECT_EQ(m_dec.ProcessInput(0, NewBuffer(Bytes(10, 3)).Get()), 0) << "the node takes input again";
    EXPECT_EQ(m_dec.StopParser(), 0);
    EXPECT_TRUE(Contains(capture.Joined(), "[CAutoDec][StopParser] in: 3, eosin: 0 valid in: 2, out: 3, eosout: 0, "
                                           "valid out: 1, BitsNotAvail: 2\n"));
}

TEST_F(AutoDecAlone, RefusedFrameIsLoggedAndStillGivesAnOutput)
{
    testkit::CDebugOutputCapture capture;
    ASSERT_EQ(m_dec.SetInputType(0, AudioType(0x1006, 16000, 1).Get()), 0);
    ASSERT_EQ(m_dec.StartParser(), 0);
    FakeLog().nDecInputResult = -1;
    EXPECT_EQ(m_dec.ProcessInput(0, NewBuffer(Bytes(10, 1)).Get()), 0);
    EXPECT_TRUE(Contains(capture.Joined(), "[Info][AutoDec][ProcessInput] decode error -1\n"));
    EXPECT_EQ(Output(), 0) << "the decoder answers for the frame it refused (silence or concealment)";
    m_dec.StopParser();
    EXPECT_TRUE(Contains(capture.Joined(), "in: 1, eosin: 0 valid in: 0, out: 1, eosout: 0, valid out: 1, "));
}

TEST_F(AutoDecAlone, StartFailsWhenTheDecoderCannotBeMade)
{
    ASSERT_EQ(m_dec.SetInputType(0, AudioType(0x1007, 8000, 1).Get()), 0);
    FakeLog().nNullCodec = 0x1007;
    EXPECT_EQ(m_dec.StartParser(), RES_OUTOFMEMORY);
    EXPECT_EQ(m_dec.ProcessInput(0, NewBuffer(Bytes(10, 1)).Get()), 0);
    EXPECT_EQ(Output(), RES_NEED_INPUT);
    // No row: nothing to create, and the start succeeds.
    ASSERT_EQ(m_dec.SetInputType(0, nullptr), 0);
    EXPECT_EQ(m_dec.StartParser(), 0);
}

TEST_F(AutoDecAlone, StartReplacesADecoderLeftByAFormatChange)
{
    ASSERT_EQ(m_dec.SetInputType(0, AudioType(0x1006, 48000, 2).Get()), 0);
    CRefHolder<CParStrmType> pSilk = AudioType(0x1007, 16000, 1, 18000);
    EXPECT_EQ(m_dec.ProcessInput(0, NewBuffer(Bytes(10, 1), DBF_ST, 0, pSilk.Get()).Get()), 0);
    EXPECT_EQ(m_dec.GetDecSel(), 15);
    ASSERT_EQ(m_dec.StartParser(), 0);
    EXPECT_EQ(FakeLog().Matching("dec."), (std::vector<std::string>{"dec.create(16000,1,0x1007,18000)",
                                                                    "dec.SetInput(0x80)", "dec.delete",
                                                                    "dec.create(16000,1,0x1007,18000)"}));
    m_dec.StopParser();
    EXPECT_EQ(FakeLog().Count("dec.delete"), 2);
}

} // namespace
