// The network source between a scripted downstream node and the host's receive calls, on the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/netsrc/net_src.h"
#include "tests/common/fake_node.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/netsrc/packets.h"

namespace {

using netsrctest::Bytes;
using netsrctest::Hex;
using netsrctest::Pattern;
using testkit::FakeBufInfo;

// Far from every other test's clock, so that the process-wide last arrival time of an earlier test in the same
// process never equals a stamp here.
constexpr int64_t kStartMs = int64_t{1} << 33;

// Links a real source to a fake sink but leaves the graph stopped, so a test picks the moment of
// Start and can script the sink first.
class NetSrcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_topo.Init(), 0);
        CTopoNode* pSrc = m_topo.AddNode(m_pSrc.get());
        CTopoNode* pSink = m_topo.AddNode(m_pSink.get());
        ASSERT_EQ(m_topo.ConnectPin0(pSrc, pSink, nullptr, 0), 0);
    }
    // Unlinks while both nodes are still alive: the fixture's members are destroyed after
    // TearDown, the nodes before m_topo.
    void TearDown() override { m_topo.Uninit(); }

    // What the downstream node has received once delivery has caught up.
    std::vector<FakeBufInfo> Delivered() const
    {
        while (m_pSrc->GetPendingCount() != 0) std::this_thread::yield();
        // The loop above has no time limit, so a test that blocks the sink must release it before
        // calling this, or it hangs instead of failing.
        return m_pSink->Received();
    }

    // The scope takes 100 ns units, hence milliseconds times 10000. Being the first member, it is
    // destroyed last, after the source that stamps packets from it.
    testkit::CManualClockScope m_clock{kStartMs * 10000};
    CTopo m_topo;
    std::unique_ptr<CNetSrc> m_pSrc = std::make_unique<CNetSrc>();
    std::unique_ptr<testkit::CFakeNode> m_pSink = std::make_unique<testkit::CFakeNode>("JB", 1, 0);
};

TEST_F(NetSrcTest, NodeDescription)
{
    EXPECT_STREQ(m_pSrc->GetName(), "NetSrc");
    EXPECT_EQ(m_pSrc->GetParserFlags(), 9u);
    CParStrmType* pType = nullptr;
    ASSERT_EQ(m_pSrc->GetOutputType(0, 0, &pType), 0);
    EXPECT_EQ(pType->GetMajorType(), 3);
    EXPECT_EQ(pType->GetSubType(), 0x3001);
    pType->Release();
    // Pin 0 has a single type, so index 1 ends the enumeration, while pin 1 does not exist and is
    // a bad argument.
    EXPECT_EQ(m_pSrc->GetOutputType(0, 1, &pType), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_pSrc->GetOutputType(1, 0, &pType), RES_INVALIDARG);
    EXPECT_EQ(m_pSrc->SetOutputType(0, nullptr), 0);
    EXPECT_EQ(m_pSrc->GetInputType(0, 0, &pType), RES_FAIL);
    BufferReq req{};
    ASSERT_EQ(m_pSrc->GetOutputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(req.nBytes, 2560);
    EXPECT_EQ(req.nFlags, 0u);
    EXPECT_EQ(m_pSrc->GetOutputBufferReq(1, &req), RES_INVALIDARG);
}

TEST_F(NetSrcTest, AcceptsOnlyWhileRunning)
{
    const Bytes packet = Pattern(20, 1);
    // A stopped source answers 0 and drops the packet, so the result alone does not tell the host
    // whether it was taken.
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), 20, 0), 0);
    EXPECT_EQ(m_pSrc->ReceiveEOS(5u), 0);
    EXPECT_FALSE(m_pSrc->IsRunning());
    ASSERT_EQ(m_topo.Start(), 0);
    EXPECT_TRUE(m_pSrc->IsRunning());
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), 20, 0), 0);
    // One, not three: the packet and the end of stream sent before Start were not kept for later.
    EXPECT_EQ(Delivered().size(), 1u);
    ASSERT_EQ(m_topo.Stop(), 0);
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), 20, 1, 2), 0);
    EXPECT_EQ(m_pSrc->GetPendingCount(), 0);
    // A second start delivers again.
    ASSERT_EQ(m_topo.Start(), 0);
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), 20, 0), 0);
    EXPECT_EQ(Delivered().size(), 2u);
}

TEST_F(NetSrcTest, FlagsUserWordsAndBytes)
{
    struct Case {
        const char* pszName;
        std::function<int32_t(CNetSrc&)> fnReceive;
        uint32_t nFlags;
        int32_t nUserLo;
        int32_t nUserHi;
        Bytes bytes;
    };
    static const Bytes kPacket = Pattern(37, 3);
    static const Bytes kLong = Pattern(3000, 9);
    const int32_t nHi = static_cast<int32_t>(0x99AABBCCu);
    // 0x8 is set in every row. Type 1 adds 0x400 and the user form adds 0x300, while type 7 gets
    // the same flags as type 0. An end of stream arrives as a packet with bytes of its own, and a
    // zero length is delivered as an empty buffer.
    const std::vector<Case> cases = {
        {"type 0", [](CNetSrc& s) { return s.ReceiveNetPacket(kPacket.data(), 37, 0); }, 0x8, 0, 0, kPacket},
        {"type 1", [](CNetSrc& s) { return s.ReceiveNetPacket(kPacket.data(), 37, 1); }, 0x408, 0, 0, kPacket},
        {"type 7", [](CNetSrc& s) { return s.ReceiveNetPacket(kPacket.data(), 37, 7); }, 0x8, 0, 0, kPacket},
        {"user id", [&](CNetSrc& s) { return s.ReceiveNetPacket(kPacket.data(), 37, 0x11223344, nHi); }, 0x308,
         0x11223344, nHi, kPacket},
        {"end of stream 7", [](CNetSrc& s) { return s.ReceiveEOS(7u); }, 0x8, 0, 0,
         Hex("10 03 41 00 00 00 07 04 00 00 00 01 00")},
        {"end of user", [&](CNetSrc& s) { return s.ReceiveEOS(0x11223344, nHi); }, 0x308, 0x11223344, nHi,
         Hex("10 03 40 04 00 00 00 01 00")},
        {"cut at 2560", [](CNetSrc& s) { return s.ReceiveNetPacket(kLong.data(), 3000, 0); }, 0x8, 0, 0,
         Bytes(kLong.begin(), kLong.begin() + 2560)},
        {"empty", [](CNetSrc& s) { return s.ReceiveNetPacket(kPacket.data(), 0, 0); }, 0x8, 0, 0, Bytes{}},
    };
    ASSERT_EQ(m_topo.Start(), 0);
    // All rows are queued before the wait, so matching row i with buffer i also checks that
    // delivery keeps the order of arrival.
    for (const Case& c : cases) EXPECT_EQ(c.fnReceive(*m_pSrc), 0) << c.pszName;
    const std::vector<FakeBufInfo> got = Delivered();
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(got[i].nFlags, c.nFlags) << c.pszName;
        EXPECT_EQ(got[i].nUserLo, c.nUserLo) << c.pszName;
        EXPECT_EQ(got[i].nUserHi, c.nUserHi) << c.pszName;
        EXPECT_EQ(got[i].data, c.bytes) << c.pszName;
    }
}

TEST_F(NetSrcTest, ArrivalStampsAreDistinctWithinOneMillisecond)
{
    ASSERT_EQ(m_topo.Start(), 0);
    const Bytes packet = Pattern(10, 1);
    m_clock.AdvanceMs(3);
    m_pSrc->ReceiveNetPacket(packet.data(), 10, 0);
    m_pSrc->ReceiveNetPacket(packet.data(), 10, 0);
    m_clock.AdvanceMs(5);
    m_pSrc->ReceiveEOS(1u);
    const std::vector<FakeBufInfo> got = Delivered();
    ASSERT_EQ(got.size(), 3u);
    // The first packet takes the clock's 3 ms. The second comes in the same millisecond and is
    // moved on to 4. Five more milliseconds bring the clock to 8, already past the last stamp, so
    // the end of stream gets the true time.
    EXPECT_EQ(got[0].nTimestamp, (kStartMs + 3) * 10000);
    EXPECT_EQ(got[1].nTimestamp, (kStartMs + 4) * 10000);
    EXPECT_EQ(got[2].nTimestamp, (kStartMs + 8) * 10000);
}

TEST_F(NetSrcTest, BadArgumentsQueueNothing)
{
    ASSERT_EQ(m_topo.Start(), 0);
    const Bytes packet = Pattern(10, 1);
    // Unlike a call on a stopped source, which answers 0, bad arguments fail, in the plain and the
    // user form alike.
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(nullptr, 10, 0), RES_FAIL);
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), -1, 0), RES_FAIL);
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(nullptr, 10, 1, 2), RES_FAIL);
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), INT32_MIN, 1, 2), RES_FAIL);
    EXPECT_EQ(m_pSrc->GetPendingCount(), 0);
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), 10, 0), 0);
    EXPECT_EQ(Delivered().size(), 1u);
}

TEST_F(NetSrcTest, StalledDownstreamHoldsAThousandPackets)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The shared future is copied into the callback and can be waited on once per buffer; after
    // the release every later wait returns at once.
    m_pSink->fnProcessInput = [released](int32_t, CDatBuf*) {
        released.wait();
        return 0;
    };
    // Lets the delivery thread go even when an assertion below fails.
    struct Releaser {
        std::promise<void>* p;
        ~Releaser()
        {
            // On the normal path the value is already set and a second set_value throws, which
            // must not leave a destructor.
            try {
                p->set_value();
            } catch (...) {
            }
        }
    } releaser{&release};
    testkit::CDebugOutputCapture log;
    ASSERT_EQ(m_topo.Start(), 0);
    const Bytes packet = Pattern(10, 1);
    for (int i = 0; i < CNetSrc::kMaxQueuedPackets; ++i) ASSERT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), 10, 0), 0);
    // The packet stuck in the sink has to count toward the limit: if it freed its place, this call
    // would succeed.
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), 10, 0), RES_FAIL);
    EXPECT_EQ(m_pSrc->ReceiveEOS(3u), RES_FAIL);
    EXPECT_EQ(m_pSrc->GetQueueDropCount(), 2);
    // Both refusals are counted, but the log has a line for the first and none for the second.
    EXPECT_NE(log.Joined().find("[Warn][CNetSrc][ReceiveNetPacket] queue full, 1 packets dropped\n"),
              std::string::npos);
    EXPECT_EQ(log.Joined().find("queue full, 2 packets"), std::string::npos);
    release.set_value();
    EXPECT_EQ(Delivered().size(), 1000u);
    EXPECT_EQ(m_pSrc->ReceiveNetPacket(packet.data(), 10, 0), 0);
    EXPECT_EQ(Delivered().size(), 1001u);
}

} // namespace
