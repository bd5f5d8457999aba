// The network sink: its node interface, numbering, end of stream, loop rendering, the queue log, error
// correction through the send thread, and stopping and reconfiguring while packets flow.
#include <thread>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/netsink/net_sink.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/netsink/netsink_test_util.h"

namespace {

using netsinktest::Bytes;
using netsinktest::CRecordingSink;
using netsinktest::NewBuffer;
using netsinktest::SinkCall;

constexpr uint8_t kBlockingTag = 0xEE;

class NetSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_ctx.CreateBufPool(), 0);
        m_sink.SetOwner(&m_ctx);
    }
    void TearDown() override
    {
        m_host.Unblock();
        m_sink.StopParser();
    }

    // A packet of nLen bytes that starts with nTag; the test keeps no reference.
    int32_t Send(uint8_t nTag, int32_t nLen = 30)
    {
        auto pBuf = CRefHolder<CDatBuf>::Adopt(MakePacket(nTag, nLen));
        return m_sink.ProcessInput(0, pBuf.Get());
    }
    static CDatBuf* MakePacket(uint8_t nTag, int32_t nLen)
    {
        CDatBuf* pBuf = NewBuffer(nLen);
        uint8_t* pData = nullptr;
        pBuf->GetData(nullptr, &pData);
        for (int32_t i = 0; i < nLen; ++i) pData[i] = static_cast<uint8_t>(nTag + i);
        return pBuf;
    }
    int32_t SendEos()
    {
        auto pBuf = CRefHolder<CDatBuf>::Adopt(NewBuffer(13));
        pBuf->SetFlags(DBF_EOS);
        return m_sink.ProcessInput(0, pBuf.Get());
    }
    void StartWithHost()
    {
        m_sink.SetNetworkSink(&m_host, &m_host);
        ASSERT_EQ(m_sink.StartParser(), 0);
    }
    static std::vector<std::string> Ops(const std::vector<SinkCall>& calls)
    {
        std::vector<std::string> ops;
        for (const SinkCall& call : calls) ops.push_back(call.strOp + std::to_string(call.nNumber));
        return ops;
    }

    // The context must outlive the node that joined it.
    CTopoCtx m_ctx;
    CRecordingSink m_host;
    CNetSink m_sink;
};

TEST_F(NetSinkTest, NodeInterface)
{
    EXPECT_STREQ(m_sink.GetName(), "NetSink");
    EXPECT_EQ(m_sink.GetParserFlags(), PARSER_FLAG_RENDERER);
    CParStrmType* pType = nullptr;
    ASSERT_EQ(m_sink.GetInputType(0, 0, &pType), 0);
    EXPECT_EQ(pType->GetMajorType(), STRM_MAJOR_VOICE);
    EXPECT_EQ(pType->GetSubType(), STRM_SUBTYPE_VOICE);
    EXPECT_EQ(m_sink.SetInputType(0, pType), 0);
    pType->SetSubType(0x1006);
    EXPECT_EQ(m_sink.SetInputType(0, pType), RES_FAIL);
    EXPECT_EQ(m_sink.SetInputType(1, pType), RES_INVALIDARG);
    pType->Release();
    EXPECT_EQ(m_sink.SetInputType(0, nullptr), 0);
    EXPECT_EQ(m_sink.GetInputType(0, 1, &pType), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_sink.GetInputType(1, 0, &pType), RES_INVALIDARG);

    int64_t nId = 55;
    EXPECT_EQ(m_sink.SetInputId(0, &nId), 0);
    EXPECT_EQ(m_sink.SetInputId(1, &nId), RES_INVALIDARG);
    EXPECT_EQ(m_sink.GetInputId(0, &nId), 0);
    EXPECT_EQ(nId, 0);
    BufferReq req{};
    ASSERT_EQ(m_sink.GetInputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(req.nBytes, 512);
    EXPECT_EQ(m_sink.GetInputBufferReq(1, &req), RES_INVALIDARG);
    int64_t nClock = 0;
    EXPECT_EQ(m_sink.GetClockTime(&nClock), RES_FAIL);

    auto pBuf = CRefHolder<CDatBuf>::Adopt(MakePacket(1, 10));
    EXPECT_EQ(m_sink.ProcessInput(1, pBuf.Get()), RES_INVALIDARG);
    EXPECT_EQ(m_sink.ProcessInput(0, nullptr), RES_NULLPOINTER);
    EXPECT_EQ(m_sink.GetCounters().nIn, 0);
}

TEST_F(NetSinkTest, NumbersStartFromZeroAfterEachStart)
{
    StartWithHost();
    for (uint8_t nTag : {10, 20, 30}) EXPECT_EQ(Send(nTag), 0);
    ASSERT_TRUE(m_host.WaitForCalls(3));
    std::vector<SinkCall> calls = m_host.Calls();
    EXPECT_EQ(m_host.PacketNumbers(), (std::vector<int32_t>{0, 1, 2}));
    for (size_t i = 0; i < 3; ++i) {
        auto pExpected = CRefHolder<CDatBuf>::Adopt(MakePacket(static_cast<uint8_t>(10 * (i + 1)), 30));
        EXPECT_EQ(calls[i].data, netsinktest::BufferBytes(pExpected.Get()));
    }
    m_sink.StopParser();
    NetSinkCounters counters = m_sink.GetCounters();
    EXPECT_EQ(counters.nIn, 3);
    EXPECT_EQ(counters.nOut, 3);

    ASSERT_EQ(m_sink.StartParser(), 0);
    EXPECT_EQ(m_sink.GetCounters().nIn, 0);
    Send(40);
    Send(50);
    ASSERT_TRUE(m_host.WaitForCalls(5));
    EXPECT_EQ(m_host.PacketNumbers(), (std::vector<int32_t>{0, 1, 2, 0, 1}));
}

TEST_F(NetSinkTest, NumberZeroFollows65535)
{
    // The flood keeps the queue long: its log lines are dropped by a host log.
    SetLogCallback([](const char16_t*) {});
    StartWithHost();
    constexpr int kPackets = 65538;
    for (int i = 0; i < kPackets; ++i) Send(static_cast<uint8_t>(i), 4);
    ASSERT_TRUE(m_host.WaitForCalls(kPackets));
    SetLogCallback(nullptr);
    std::vector<int32_t> numbers = m_host.PacketNumbers();
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kPackets));
    EXPECT_EQ(std::vector<int32_t>(numbers.end() - 4, numbers.end()), (std::vector<int32_t>{65534, 65535, 0, 1}));
    for (int i = 0; i < kPackets; ++i) ASSERT_EQ(numbers[i], i & 0xFFFF);
}

TEST_F(NetSinkTest, WithoutAHostSinkPacketsAreNumberedButNotSent)
{
    m_sink.SetNetworkSink(nullptr, &m_host);
    ASSERT_EQ(m_sink.StartParser(), 0);
    // 51 packets: once the first is released from the history, all of them have been numbered.
    auto pFirst = CRefHolder<CDatBuf>::Adopt(MakePacket(1, 10));
    ASSERT_EQ(m_sink.ProcessInput(0, pFirst.Get()), 0);
    for (int i = 1; i <= PacketHistory::kSlots; ++i) Send(2);
    for (int nWait = 0; pFirst->GetRefCount() != 1 && nWait < 5000; ++nWait) Sleep(1);
    ASSERT_EQ(pFirst->GetRefCount(), 1);

    m_sink.SetNetworkSink(&m_host, &m_host);
    m_sink.EnableLoopRender(true); // not even the loop target got the earlier packets
    Send(3);
    ASSERT_TRUE(m_host.WaitForCalls(1));
    std::vector<SinkCall> calls = m_host.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].strOp, "loop");
    EXPECT_EQ(calls[0].data[0], 3);
    m_sink.EnableLoopRender(false);
    Send(4);
    ASSERT_TRUE(m_host.WaitForCalls(2));
    EXPECT_EQ(m_host.PacketNumbers(), (std::vector<int32_t>{52}));
    EXPECT_EQ(m_sink.GetCounters().nOut, 2);
}

TEST_F(NetSinkTest, EndOfStreamIsNumberedAndReported)
{
    testkit::CDebugOutputCapture capture;
    StartWithHost();
    Send(1);
    SendEos();
    Send(2);
    ASSERT_TRUE(m_host.WaitForCalls(3));
    EXPECT_EQ(Ops(m_host.Calls()), (std::vector<std::string>{"packet0", "eos1", "packet2"}));

    // With loop rendering the end of stream is only counted.
    m_sink.EnableLoopRender(true);
    SendEos();
    Send(3);
    ASSERT_TRUE(m_host.WaitForCalls(4));
    EXPECT_EQ(Ops(m_host.Calls()), (std::vector<std::string>{"packet0", "eos1", "packet2", "loop-1"}));
    EXPECT_EQ(m_host.nLoopType.load(), 0);
    m_sink.StopParser();
    NetSinkCounters counters = m_sink.GetCounters();
    EXPECT_EQ(counters.nIn, 5);
    EXPECT_EQ(counters.nOut, 3);
    EXPECT_EQ(counters.nFec, 0);
    EXPECT_EQ(counters.nEosOut, 2);
    EXPECT_NE(capture.Joined().find("[Info][CNetSink][StopParser] in: 5, out: 3, fec: 0, eosout: 2\n"),
              std::string::npos);

    // Start clears the loop flag.
    ASSERT_EQ(m_sink.StartParser(), 0);
    Send(4);
    ASSERT_TRUE(m_host.WaitForCalls(5));
    EXPECT_EQ(Ops(m_host.Calls()).back(), "packet0");
}

TEST_F(NetSinkTest, EndOfStreamWithoutASharedPoolIsNotNumbered)
{
    m_sink.SetOwner(nullptr);
    StartWithHost();
    Send(1);
    SendEos();
    Send(2);
    ASSERT_TRUE(m_host.WaitForCalls(2));
    m_sink.StopParser();
    EXPECT_EQ(Ops(m_host.Calls()), (std::vector<std::string>{"packet0", "packet1"}));
    EXPECT_EQ(m_sink.GetCounters().nEosOut, 0);
}

TEST_F(NetSinkTest, LoopRenderingSendsAudioToTheSourceAndExtrasToTheHost)
{
    StartWithHost();
    m_sink.EnableLoopRender(true);
    Send(1);
    ASSERT_TRUE(m_host.WaitForCalls(1));
    m_sink.SetFEC(0, 1, 1, 0);
    Send(2);
    ASSERT_TRUE(m_host.WaitForCalls(3));
    std::vector<SinkCall> calls = m_host.Calls();
    EXPECT_EQ(Ops(calls), (std::vector<std::string>{"loop-1", "loop-1", "packet0"}));
    EXPECT_EQ(calls[0].data[0], 1);
    EXPECT_EQ(calls[1].data[0], 2);
    EXPECT_EQ(calls[2].data[0], 1);
    EXPECT_EQ(m_sink.GetCounters().nFec, 1);
}

TEST_F(NetSinkTest, QueueSizeIsLoggedWhileTheHostBlocks)
{
    testkit::CDebugOutputCapture capture;
    m_host.nBlockOnByte = kBlockingTag;
    StartWithHost();
    Send(kBlockingTag);
    ASSERT_TRUE(m_host.WaitUntilBlocked());
    for (uint8_t nTag : {1, 2, 3, 4}) Send(nTag);
    std::string strLog = capture.Joined();
    EXPECT_NE(strLog.find("[INFO] NetSink -- Queue Size [4]\n"), std::string::npos);
    EXPECT_EQ(strLog.find("Queue Size [3]"), std::string::npos);
    EXPECT_EQ(m_sink.GetQueueMax(), 4);
    SendEos();
    EXPECT_EQ(m_sink.GetQueueMax(), 0);
    m_host.Unblock();
    ASSERT_TRUE(m_host.WaitForCalls(6));
    EXPECT_EQ(m_host.PacketNumbers(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST_F(NetSinkTest, ErrorCorrectionChangesApplyBeforeTheNextPacket)
{
    struct Step {
        int32_t nMode, nCount, nBack;
        int32_t nPackets;
        std::vector<int32_t> expected;
    };
    const Step steps[] = {
        {0, 0, 0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {1, 3, 0, 5, {10, 9, 11, 10, 12, 11, 13, 14}},
        {1, 10, 60, 3, {15, 16, 17}},
        {1, 4, 1, 2, {18, 16, 19, 17}},
        {2, 0, 0, 2, {20, 18, 21, 19}}, // dropped: the double run goes on
        {0, 0, 0, 2, {22, 23}},
    };
    StartWithHost();
    std::vector<int32_t> expected;
    for (const Step& step : steps) {
        m_sink.SetFEC(0, step.nMode, step.nCount, step.nBack);
        for (int i = 0; i < step.nPackets; ++i) Send(static_cast<uint8_t>(i));
        expected.insert(expected.end(), step.expected.begin(), step.expected.end());
        ASSERT_TRUE(m_host.WaitForCalls(expected.size()));
        EXPECT_EQ(m_host.PacketNumbers(), expected) << step.nMode << " " << step.nCount << " " << step.nBack;
    }
    EXPECT_EQ(m_sink.GetCounters().nFec, 7);
}

TEST_F(NetSinkTest, StopWaitsForABlockedHostCall)
{
    m_host.nBlockOnByte = kBlockingTag;
    StartWithHost();
    Send(kBlockingTag);
    ASSERT_TRUE(m_host.WaitUntilBlocked());
    Send(1);
    std::atomic<bool> bStopped{false};
    std::thread stopper([&] {
        m_sink.StopParser();
        bStopped = true;
    });
    Sleep(20);
    EXPECT_FALSE(bStopped.load());
    m_host.Unblock();
    stopper.join();
    EXPECT_TRUE(bStopped.load());
    // The packet queued behind the blocked call was drained before the thread ended.
    EXPECT_EQ(m_host.PacketNumbers(), (std::vector<int32_t>{0, 1}));
}

TEST_F(NetSinkTest, HostReconfiguresWhilePacketsFlow)
{
    StartWithHost();
    std::atomic<bool> bDone{false};
    std::thread host([&] {
        for (int i = 0; !bDone.load(); ++i) {
            m_sink.SetNetworkSink(i % 2 == 0 ? nullptr : &m_host, &m_host);
            m_sink.EnableLoopRender(i % 3 == 0);
            m_sink.SetFEC(0, i % 4 == 0 ? 1 : 0, 2, i % 5);
            std::this_thread::yield();
        }
    });
    constexpr int kPackets = 3000;
    for (int i = 0; i < kPackets; ++i) {
        if (i % 100 == 99)
            SendEos();
        else
            Send(static_cast<uint8_t>(i));
    }
    bDone = true;
    host.join();
    m_sink.SetNetworkSink(&m_host, &m_host);
    m_sink.StopParser();
    NetSinkCounters counters = m_sink.GetCounters();
    EXPECT_EQ(counters.nIn, kPackets);
    EXPECT_LE(counters.nOut + counters.nEosOut, kPackets);
    for (const SinkCall& call : m_host.Calls()) {
        EXPECT_LT(call.nNumber, kPackets);
        if (call.strOp != "eos") {
            EXPECT_EQ(call.data.size(), 30u);
        }
    }
}

} // namespace
