// The network source when its delivery thread cannot be made: every allocation of its start fails in turn (the
// switch that fails the n-th allocation), the thread's creation among them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/netsrc/net_src.h"
#include "tests/common/fail_alloc.h"
#include "tests/common/fake_node.h"
#include "tests/common/testkit.h"
#include "tests/devices/support/wait_until.h"
#include "tests/kxeng/netsrc/packets.h"

namespace {

// A start that cannot make its thread fails and takes no packet (one would wait for a thread that is not
// there); the next start that can make it delivers again.
TEST(NetSrcStartFault, ADeliveryThreadThatCannotStartFailsTheStartAndTakesNoPacket)
{
    testkit::CManualClockScope clock;
    auto pSrc = std::make_unique<CNetSrc>();
    auto pSink = std::make_unique<testkit::CFakeNode>("Dmx", 1, 0);
    CTopo topo; // goes before the nodes it holds
    ASSERT_EQ(topo.Init(), 0);
    ASSERT_EQ(topo.ConnectPin0(topo.AddNode(pSrc.get()), topo.AddNode(pSink.get()), nullptr, 0), 0);
    ASSERT_EQ(topo.Start(), 0);
    // From here the node's own start and stop, with the graph's pools in place.
    ASSERT_EQ(pSrc->BeforeStopParser(), 0);
    const netsrctest::Bytes packet = netsrctest::Pattern(20, 1);
    const auto fnDelivered = [&](size_t n) {
        return devtest::WaitUntil([&] { return pSrc->GetPendingCount() == 0 && pSink->Received().size() == n; });
    };
    size_t nDelivered = 0;
    int nFailedStarts = 0;
    bool bCompleted = false;
    for (long nNth = 1; !bCompleted && nNth < 100; ++nNth) {
        SCOPED_TRACE("allocation " + std::to_string(nNth) + " fails");
        int32_t nResult = 0;
        {
            testkit::CFailNthAllocation failure(nNth);
            nResult = pSrc->AfterStartParser();
            bCompleted = !failure.Failed();
        }
        if (bCompleted) {
            ASSERT_EQ(nResult, 0);
        } else {
            ++nFailedStarts;
            EXPECT_EQ(nResult, RES_FAIL);
            EXPECT_FALSE(pSrc->IsRunning());
            EXPECT_EQ(pSrc->ReceiveNetPacket(packet.data(), 20, 0), 0);
            EXPECT_EQ(pSrc->GetPendingCount(), 0);
            EXPECT_TRUE(fnDelivered(nDelivered));
            ASSERT_EQ(pSrc->AfterStartParser(), 0);
        }
        EXPECT_TRUE(pSrc->IsRunning());
        ASSERT_EQ(pSrc->ReceiveNetPacket(packet.data(), 20, 0), 0);
        ASSERT_TRUE(fnDelivered(++nDelivered));
        EXPECT_EQ(pSink->Received().back().data, packet);
        ASSERT_EQ(pSrc->BeforeStopParser(), 0);
    }
    EXPECT_TRUE(bCompleted);
    EXPECT_GE(nFailedStarts, 1) << "making the thread allocates";
    EXPECT_EQ(topo.Stop(), 0);
}

} // namespace
