// A receiving engine over the product topology, fed a clean run of one speaker's packets on the manual clock, as
// a host sees it: the stream events reach the handler as code 1 with (key, state), and the call report after Stop
// holds the demultiplexer's occupancy of the streams, ended or still active at the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comp/libKXEng/engine/engine.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/netsrc/packets.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

constexpr uint32_t kUserLo = 1001;
constexpr uint32_t kUserHi = 7; // the event carries the low half of the key only

// Code-1 events as "value1:value2", in the order they came.
class CStreamEvents : public CEngineEventHandler {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override
    {
        if (nCode == 1) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_events.push_back(std::to_string(nValue1) + ':' + std::to_string(nValue2));
        }
        return 0;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.clear();
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    // Waits in real time (the process clock is the test's) until n events came.
    bool WaitForCount(size_t n) const
    {
        for (int i = 0; i < 2000 && Events().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Events().size() >= n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

std::string Event(int32_t nState) { return std::to_string(kUserLo) + ':' + std::to_string(nState); }

class EngineReceive : public ::testing::Test {
protected:
    EngineReceive() : m_pEngine(std::make_unique<CEngine>(std::make_unique<CKXTopo>()))
    {
        m_pEngine->SetEventHandler(&m_events);
        EXPECT_EQ(m_pEngine->Init(), RES_OK);
        EXPECT_EQ(m_pEngine->Start(), RES_OK);
    }
    ~EngineReceive() override { m_pEngine->Stop(); }

    // The speaker's next 20 ms Opus packet, as the host hands it over.
    void Packet()
    {
        const netsrctest::Bytes packet =
            netsrctest::Audio(2, 0xFC, 0, m_nPackets * 320, 1, 2, 5, netsrctest::Frames(1, 40));
        ++m_nPackets;
        EXPECT_EQ(m_pEngine->ReceiveNetPacket(packet.data(), static_cast<int32_t>(packet.size()), kUserLo, kUserHi),
                  RES_OK);
    }
    SP_ENG_CALL_STAT Report()
    {
        SP_ENG_CALL_STAT report{};
        EXPECT_EQ(m_pEngine->GetCallStat(&report), RES_OK);
        return report;
    }

    testkit::CManualClockScope m_clock;
    testkit::CTestDevices m_devices;
    CStreamEvents m_events;
    std::unique_ptr<CEngine> m_pEngine;
    uint32_t m_nPackets = 0;
};

TEST_F(EngineReceive, StreamEventsCarryTheKeyThenTheState)
{
    for (int i = 0; i < 20; ++i) {
        Packet();
        m_clock.AdvanceMs(20);
    }
    ASSERT_TRUE(m_events.WaitForCount(3));
    ASSERT_EQ(m_pEngine->ReceiveEOS(kUserLo, kUserHi), RES_OK);
    ASSERT_TRUE(m_events.WaitForCount(4));
    // Started, still sending after the 8th and the 16th packet, ended by the end of stream.
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{Event(1), Event(2), Event(2), Event(0)}));
}

// The call lasts 6 s; the stream's occupancy counts whether its end of stream came or the stop ended it.
TEST_F(EngineReceive, CallReportHoldsTheOccupancyOfTheStream)
{
    struct Case {
        const char* pszName;
        bool bEndOfStream;
        uint32_t nOccupiedMs;
    };
    for (const Case& c : {Case{"ended by its end of stream", true, 3000}, Case{"active at the stop", false, 5000}}) {
        SCOPED_TRACE(c.pszName);
        m_clock.AdvanceMs(1000);
        Packet();
        ASSERT_TRUE(m_events.WaitForCount(1));
        m_clock.AdvanceMs(3000);
        if (c.bEndOfStream) {
            ASSERT_EQ(m_pEngine->ReceiveEOS(kUserLo, kUserHi), RES_OK);
            ASSERT_TRUE(m_events.WaitForCount(2));
        }
        m_clock.AdvanceMs(2000);
        ASSERT_EQ(m_pEngine->Stop(), RES_OK);
        const SP_ENG_CALL_STAT r = Report();
        EXPECT_EQ(r.nActivePeriods, 1);
        EXPECT_EQ(r.nActiveMs, 6000u);
        EXPECT_EQ(r.anChTime[0], static_cast<int32_t>(c.nOccupiedMs)) << "one stream active";
        EXPECT_EQ(r.anChTime[1] + r.anChTime[2] + r.anChTime[3], 0);

        // The next call starts from a fresh record.
        ASSERT_EQ(m_pEngine->Init(), RES_OK);
        ASSERT_EQ(m_pEngine->Start(), RES_OK);
        m_events.Clear();
    }
}

} // namespace
