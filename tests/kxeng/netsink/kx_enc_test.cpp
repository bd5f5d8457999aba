// The product encoder node: types and requirements, frames in and packets out, the changes it applies between
// packets, and its place in a graph.
#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/netsink/kx_enc.h"
#include "tests/common/fake_node.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/netsink/netsink_test_util.h"

namespace {

using netsinktest::BufferBytes;
using netsinktest::Bytes;
using netsinktest::CBufferNotify;
using netsinktest::NewBuffer;
using netsinktest::Read;
using netsinktest::ReadPacket;

// The node as the topology would use it, and the version-3 switch that the product graph never makes.
class CTestKXEnc : public CKXEnc {
public:
    using CKXEnc::RequestHeaderVersion;
};

CRefHolder<CParStrmType> AudioType(int32_t nCodec, int32_t nRate, int32_t nChannels)
{
    CParStrmType* pType = nullptr;
    CParStrmType::CreateAudio(&pType, nCodec, nRate, nChannels, 16, STRM_FRAME_DURATION, 0);
    return CRefHolder<CParStrmType>::Adopt(pType);
}

class KXEncTest : public ::testing::Test {
protected:
    void SetUp() override { m_enc.SetNotify(&m_notify); }
    void TearDown() override { m_enc.SetNotify(nullptr); }

    // Starts the node for a stream of this codec; the first frame carries its type.
    void Start(int32_t nCodec = 0x1006, int32_t nRate = 16000, int32_t nChannels = 1)
    {
        ASSERT_EQ(m_enc.StartParser(), 0);
        m_pType = AudioType(nCodec, nRate, nChannels);
    }
    // One coded frame: nLen bytes of nFill, its media time, and its level (none for MIREL_NO_LEVEL).
    int32_t Input(int32_t nLen, uint8_t nFill = 0xAB, int32_t nLevel = MIREL_NO_LEVEL, int64_t nTime = 20000000,
                  uint32_t nFlags = 0)
    {
        auto pBuf = CRefHolder<CDatBuf>::Adopt(NewBuffer(nLen));
        uint8_t* pData = nullptr;
        pBuf->GetData(nullptr, &pData);
        for (int32_t i = 0; i < nLen; ++i) pData[i] = nFill;
        pBuf->SetSeqValue(nTime);
        pBuf->SetUID(nLevel != MIREL_NO_LEVEL ? 1 : 0, nLevel != MIREL_NO_LEVEL ? nLevel : 0);
        if (m_pType != nullptr) {
            nFlags |= DBF_ST;
            pBuf->SetStrmType(m_pType.Get());
            m_pType.Release();
        }
        pBuf->SetFlags(nFlags);
        return m_enc.ProcessInput(0, pBuf.Get());
    }
    int32_t EndOfStream()
    {
        auto pBuf = CRefHolder<CDatBuf>::Adopt(NewBuffer(0));
        pBuf->SetFlags(DBF_EOS);
        return m_enc.ProcessInput(0, pBuf.Get());
    }
    // Every packet queued so far, with its flags.
    std::vector<Bytes> Output(std::vector<uint32_t>* pFlags = nullptr)
    {
        std::vector<Bytes> packets;
        for (;;) {
            auto pBuf = CRefHolder<CDatBuf>::Adopt(NewBuffer(8));
            int32_t nRes = m_enc.ProcessOutput(0, pBuf.Get());
            if (nRes != 0) {
                EXPECT_EQ(nRes, RES_NEED_INPUT);
                return packets;
            }
            packets.push_back(BufferBytes(pBuf.Get()));
            if (pFlags != nullptr) pFlags->push_back(pBuf->GetFlags());
        }
    }
    void SetStreamId(int64_t nId) { ASSERT_EQ(m_enc.SetInputId(0, &nId), 0); }

    CBufferNotify m_notify{3234};
    CTestKXEnc m_enc;
    CRefHolder<CParStrmType> m_pType;
};

TEST_F(KXEncTest, OffersAndAcceptsTheCodecsOfThePacketFormat)
{
    const int32_t codecs[] = {0x1003, 0x1002, 0x1004, 0x1001, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100a, 0x100b};
    for (int32_t i = 0; i < 11; ++i) {
        CParStrmType* pType = nullptr;
        ASSERT_EQ(m_enc.GetInputType(0, i, &pType), 0);
        EXPECT_EQ(pType->GetMajorType(), STRM_MAJOR_AUDIO);
        EXPECT_EQ(pType->GetSubType(), codecs[i]);
        EXPECT_EQ(m_enc.SetInputType(0, pType), 0);
        pType->Release();
    }
    CParStrmType* pType = nullptr;
    EXPECT_EQ(m_enc.GetInputType(0, 11, &pType), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_enc.GetInputType(1, 0, &pType), RES_INVALIDARG);
    EXPECT_EQ(m_enc.SetInputType(0, nullptr), 0);
    EXPECT_EQ(m_enc.SetInputType(0, AudioType(0x1000, 16000, 1).Get()), RES_FAIL);
    EXPECT_EQ(m_enc.SetInputType(0, AudioType(0x100c, 16000, 1).Get()), RES_FAIL);
    CRefHolder<CParStrmType> pVoice = AudioType(0x1006, 16000, 1);
    pVoice->SetMajorType(STRM_MAJOR_VOICE);
    EXPECT_EQ(m_enc.SetInputType(0, pVoice.Get()), RES_FAIL);

    ASSERT_EQ(m_enc.GetOutputType(0, 0, &pType), 0);
    EXPECT_EQ(pType->GetMajorType(), STRM_MAJOR_VOICE);
    EXPECT_EQ(pType->GetSubType(), STRM_SUBTYPE_VOICE);
    pType->Release();
    EXPECT_EQ(m_enc.GetOutputType(0, 1, &pType), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_enc.SetOutputType(0, AudioType(0x1234, 1, 1).Get()), 0);

    BufferReq req{};
    ASSERT_EQ(m_enc.GetInputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(req.nBytes, 320);
    ASSERT_EQ(m_enc.GetOutputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nBytes, 3234);
    EXPECT_EQ(m_enc.GetInputBufferReq(1, &req), RES_INVALIDARG);
    EXPECT_EQ(m_enc.GetOutputBufferReq(1, &req), RES_INVALIDARG);

    int64_t nId = 0x1234;
    EXPECT_EQ(m_enc.SetInputId(1, &nId), RES_INVALIDARG);
    EXPECT_EQ(m_enc.SetInputId(0, &nId), 0);
    nId = 0;
    EXPECT_EQ(m_enc.GetInputId(0, &nId), 0);
    EXPECT_EQ(nId, 0x1234);
}

TEST_F(KXEncTest, WithoutAFramerInputIsRefused)
{
    EXPECT_EQ(Input(40), RES_FAIL);
    ASSERT_EQ(m_enc.StartParser(), 0);
    EXPECT_EQ(m_enc.ProcessInput(0, nullptr), 0);
    m_enc.StopParser();
    EXPECT_EQ(Input(40), RES_FAIL);
    EXPECT_TRUE(Output().empty());
}

TEST_F(KXEncTest, FramesBecomeAByteExactPacketAndAnEndOfStream)
{
    testkit::CDebugOutputCapture capture;
    SetStreamId(0x1234);
    m_enc.SetFramesPerPacket(3);
    Start();
    EXPECT_EQ(Input(40, 0xAB, 10), 0);
    EXPECT_EQ(Input(40, 0xAB, 20), 0);
    EXPECT_TRUE(Output().empty());
    EXPECT_EQ(Input(40, 0xAB, 30), 0);

    Bytes expected = {0x00, 0x02, 0xFC, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x7D, 0x00, 0x25};
    for (int i = 0; i < 3; ++i) {
        expected.insert(expected.end(), {0x00, 0x28});
        expected.insert(expected.end(), 40, 0xAB);
    }
    expected.insert(expected.end(), {0x00, 0x00, 0x0A, 0x14, 0x1E});
    EXPECT_EQ(Output(), (std::vector<Bytes>{expected}));
    EXPECT_NE(capture.Joined().find("[Info][CKXEnc][ProcessInput] format changed nIdx = 0\n"), std::string::npos);

    // The end of stream after two of three frames.
    Input(40, 0x01, 1);
    Input(40, 0x02, 2);
    EXPECT_EQ(EndOfStream(), 0);
    std::vector<uint32_t> flags;
    std::vector<Bytes> packets = Output(&flags);
    ASSERT_EQ(packets.size(), 2u);
    ReadPacket audio = Read(packets[0]);
    EXPECT_EQ(audio.frames.size(), 2u);
    EXPECT_TRUE(audio.trailer.empty());
    EXPECT_EQ(packets[1], (Bytes{0x10, 0x02, 0xC0, 0x00, 0x00, 0x12, 0x34, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(flags[1], DBF_EOS);

    m_enc.StopParser();
    EXPECT_NE(capture.Joined().find("[CKXEnc][StopParser] in: 6, eosin: 1 valid in: 5, out: "), std::string::npos);
}

TEST_F(KXEncTest, RefusedStreamTypeChangesNothing)
{
    m_enc.SetFramesPerPacket(2);
    Start();
    Input(40, 0x11);
    m_pType = AudioType(0x2000, 48000, 2);
    EXPECT_EQ(Input(40, 0x22), RES_FAIL);
    Input(40, 0x33);
    std::vector<Bytes> packets = Output();
    ASSERT_EQ(packets.size(), 1u);
    ReadPacket read = Read(packets[0]);
    EXPECT_EQ(read.hdr.cMode, FMT_MODE_16K);
    EXPECT_EQ(read.frames, (std::vector<Bytes>{Bytes(40, 0x11), Bytes(40, 0x33)}));
}

TEST_F(KXEncTest, FramesPerPacketAndFormatChangesTakeEffectAtPacketBoundaries)
{
    m_enc.SetFramesPerPacket(3);
    Start();
    Input(20, 1);
    Input(20, 2);
    m_enc.SetFramesPerPacket(2); // the host's thread; the next input applies it
    EXPECT_TRUE(Output().empty());
    Input(20, 3);
    Input(20, 4);
    std::vector<Bytes> packets = Output();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(Read(packets[0]).frames.size(), 2u);
    EXPECT_EQ(Read(packets[1]).frames.size(), 2u);

    Input(20, 5);
    m_pType = AudioType(0x1003, 48000, 2);
    Input(20, 6);
    Input(20, 7);
    packets = Output();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(Read(packets[0]).hdr.cCodec, FMT_CODEC_OPUS);
    EXPECT_EQ(Read(packets[0]).frames.size(), 1u);
    EXPECT_EQ(Read(packets[1]).hdr.cCodec, FMT_CODEC_CELT);
    EXPECT_EQ(Read(packets[1]).frames.size(), 2u);

    // The topology's value is clamped to 1..10.
    m_enc.SetFramesPerPacket(11);
    for (int i = 0; i < 10; ++i) Input(20, 8);
    packets = Output();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Read(packets[0]).frames.size(), 10u);
    m_enc.SetFramesPerPacket(0);
    Input(20, 9);
    EXPECT_EQ(Output().size(), 1u);
}

TEST_F(KXEncTest, PacketNumbersRunOnAcrossRestarts)
{
    m_enc.RequestHeaderVersion(3);
    Start();
    Input(20);
    Input(20);
    std::vector<Bytes> packets = Output();
    m_enc.StopParser();
    Start();
    Input(20);
    for (const Bytes& packet : Output()) packets.push_back(packet);
    std::vector<uint16_t> numbers;
    for (const Bytes& packet : packets) numbers.push_back(Read(packet).hdr.wPktNum);
    EXPECT_EQ(numbers, (std::vector<uint16_t>{1, 2, 3}));
}

// Fake encoder node -> KXEnc -> fake network sink, linked and started by the topology.
class KXEncGraphTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_topo.Init(), 0); }
    void TearDown() override { m_topo.Uninit(); }

    CTopo m_topo;
    testkit::CFakeNode m_src{"Enc", 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD};
    CKXEnc m_enc;
    testkit::CFakeNode m_sink{"Sink", 1, 0, PARSER_FLAG_RENDERER};
};

TEST_F(KXEncGraphTest, PacketsFlowDownstreamInBuffersOfTheLargestPacket)
{
    m_src.out.types = {testkit::FakeType::Audio(0x1006)};
    m_sink.in.types = {testkit::FakeType{STRM_MAJOR_VOICE, STRM_SUBTYPE_VOICE, 0, 0, 0, 0}};
    m_sink.in.req = BufferReq{1, 512, 0};
    CTopoNode* pSrc = m_topo.AddNode(&m_src);
    CTopoNode* pEnc = m_topo.AddNode(&m_enc);
    CTopoNode* pSink = m_topo.AddNode(&m_sink);
    ASSERT_EQ(m_topo.ConnectPin0(pEnc, pSink, nullptr, 0), 0);
    ASSERT_EQ(m_topo.ConnectPin0(pSrc, pEnc, nullptr, 0), 0);
    m_enc.SetFramesPerPacket(2);
    ASSERT_EQ(m_topo.Start(), 0);
    EXPECT_EQ(pEnc->OutputPin(0).pBlkAlloc->GetBlockSize(), 3234);

    for (int i = 0; i < 4; ++i) EXPECT_EQ(m_src.Push(0, 0, 200000 * i, 60), 0);
    EXPECT_EQ(m_src.Push(0, DBF_EOS, 0, 0), 0);
    m_topo.Stop();

    std::vector<testkit::FakeBufInfo> received = m_sink.Received();
    ASSERT_EQ(received.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        ReadPacket read = Read(received[i].data);
        EXPECT_EQ(read.hdr.cOptions, 0xFC);
        EXPECT_EQ(read.hdr.cMode, FMT_MODE_48K);
        EXPECT_EQ(read.frames, (std::vector<Bytes>(2, Bytes(60, 0))));
    }
    EXPECT_EQ(received[2].nFlags, DBF_EOS);
    EXPECT_EQ(Read(received[2].data).hdr.nCmd, static_cast<uint32_t>(FMT_CMD_EOS));
}

} // namespace
