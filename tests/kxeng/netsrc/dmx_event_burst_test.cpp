// The demultiplexer's largest burst of events from one packet, with memory failing: the events are gathered
// without an allocation, so none is lost and their order stays.
#include <gtest/gtest.h>

#include <string>

#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/netsrc/dmx.h"
#include "tests/common/fail_alloc.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/netsrc/packets.h"

namespace {

constexpr int64_t kMs = 10000;

// Keeps events as "A1 F0" (key as a letter, value) in a buffer of its own, so that taking one allocates nothing.
class CEventText : public CEngineEventSink {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override
    {
        if (nCode != CDmx::kEventCode || m_nLen + 3 > sizeof(m_sz)) return -1;
        if (m_nLen > 0) m_sz[m_nLen++] = ' ';
        m_sz[m_nLen++] = static_cast<char>(nValue1);
        m_sz[m_nLen++] = static_cast<char>('0' + nValue2);
        return 0;
    }
    std::string Take()
    {
        std::string str(m_sz, m_nLen);
        m_nLen = 0;
        return str;
    }

private:
    char m_sz[64] = {};
    size_t m_nLen = 0;
};

// Five channels, all silent for more than 5 s when a sixth stream arrives: it pre-empts the oldest (its stream
// ends, the new one starts) and the sweep ends the four others, one event more than there are channels.
TEST(DmxEventBurst, ThePacketThatPreemptsAndSweepsEveryChannelRaisesAllItsEventsWithoutAllocating)
{
    testkit::CManualClockScope clock(10000 * kMs);
    CTopoCtx ctx;
    CEventText events;
    ctx.SetEventSink(&events);
    CDmx dmx;
    dmx.SetOwner(&ctx);
    ASSERT_EQ(dmx.SetChannelCount(CDmx::kMaxChannels), 0);
    dmx.StartParser();
    auto Packet = [](char cKey, int64_t nMs) {
        return netsrctest::Packet(netsrctest::Audio(2, 0xFC, static_cast<uint32_t>(cKey), 0, 1, 2, 5,
                                                    netsrctest::Frames(1, 12)),
                                  DBF_STAMP, nMs * kMs);
    };
    const std::string strKeys = "ABCDE";
    for (size_t i = 0; i < strKeys.size(); ++i) dmx.ProcessInput(0, Packet(strKeys[i], 10000 + i).Get());
    EXPECT_EQ(events.Take(), "A1 B1 C1 D1 E1");

    auto pLate = Packet('F', 16000);
    {
        testkit::CFailNthAllocation failure(1);
        EXPECT_EQ(dmx.ProcessInput(0, pLate.Get()), 0);
        EXPECT_EQ(failure.Count(), 0) << "allocations on the packet's path";
    }
    EXPECT_EQ(events.Take(), "A0 F1 B0 C0 D0 E0");
    DmxStat stat{};
    ASSERT_EQ(dmx.GetStat(&stat), 0);
    EXPECT_EQ(stat.nPreempt, 1);
    EXPECT_EQ(stat.nPurged, 4);
    // No table is larger than the burst the list has room for.
    EXPECT_EQ(dmx.SetChannelCount(CDmx::kMaxChannels + 1), RES_FAIL);
    EXPECT_EQ(dmx.GetChannelCount(), CDmx::kMaxChannels);
    dmx.SetOwner(nullptr);
}

} // namespace
