// The five-minute gate on clearing old receive statistics, driven through a running engine on the manual clock:
// packets go in through the host's receive call and reach a speaker's jitter buffer, and the engine's
// ResetOldJitterStat clears only a record whose last clear lies more than 299999 ms back.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <numeric>
#include <thread>
#include <vector>

#include "comp/libKXEng/engine/engine.h"
#include "comp/libKXEng/jitter/jitter_ex.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

constexpr int32_t kFramesPerPacket = 2; // the Opus packet carries two frames

class EngineJitterGate : public ::testing::Test {
protected:
    EngineJitterGate()
    {
        std::ifstream file(std::string(FORMAT_CORPUS_DIR) + "/v2_fc_opus_two_frames.bin", std::ios::binary);
        m_packet.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        auto pTopo = std::make_unique<CKXTopo>();
        m_pTopo = pTopo.get();
        m_pEngine = std::make_unique<CEngine>(std::move(pTopo));
    }

    void SetUp() override
    {
        ASSERT_FALSE(m_packet.empty());
        ASSERT_EQ(m_pEngine->Init(), RES_OK);
        for (CTopoNode* pNode : m_pTopo->GetNodes()) {
            if (auto* pJitter = dynamic_cast<CJitterEx*>(pNode->GetParser())) m_jitters.push_back(pJitter);
        }
        ASSERT_EQ(m_jitters.size(), 5u);
        ASSERT_EQ(m_pEngine->Start(), RES_OK);
    }

    // Arrivals in every speaker's record: each received frame counts once, repeats included.
    int32_t Arrivals() const
    {
        int32_t nSum = 0;
        for (CJitterEx* pJitter : m_jitters) {
            const JitterCounters c = pJitter->GetSnapshot().counters;
            nSum = std::accumulate(std::begin(c.anArrivalInterval), std::end(c.anArrivalInterval), nSum);
        }
        return nSum;
    }

    // Hands nCount packets to the engine and waits (in real time: the process clock stands still) until the
    // network thread has delivered all their frames to the speakers' jitter buffers.
    bool Receive(int32_t nCount)
    {
        const int32_t nExpected = Arrivals() + nCount * kFramesPerPacket;
        for (int32_t i = 0; i < nCount; ++i) {
            if (m_pEngine->ReceiveNetPacket(m_packet.data(), static_cast<int32_t>(m_packet.size()), 7, 0) != RES_OK)
                return false;
        }
        for (int i = 0; i < 1000 && Arrivals() < nExpected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Arrivals() == nExpected;
    }

    // The gate passes at more than 299999 ms since the last clear.
    void AgeAndReset(int64_t nMs)
    {
        m_clock.AdvanceMs(nMs);
        EXPECT_EQ(m_pEngine->ResetOldJitterStat(), RES_OK);
    }

    testkit::CTestDevices m_devices;
    testkit::CManualClockScope m_clock; // before the engine: the jitter buffers note their first clear on it
    std::vector<uint8_t> m_packet;
    CKXTopo* m_pTopo = nullptr;
    std::unique_ptr<CEngine> m_pEngine;
    std::vector<CJitterEx*> m_jitters;
};

TEST_F(EngineJitterGate, RecordYoungerThanTheGateIsKeptAnOlderOneCleared)
{
    ASSERT_TRUE(Receive(3)) << Arrivals();
    AgeAndReset(299999);
    EXPECT_EQ(Arrivals(), 6) << "cleared at the gate's own age";
    AgeAndReset(1);
    EXPECT_EQ(Arrivals(), 0) << "kept past the gate";

    // The clear noted its time: a record collected since is younger than the gate again.
    ASSERT_TRUE(Receive(2)) << Arrivals();
    AgeAndReset(299999);
    EXPECT_EQ(Arrivals(), 4);
    AgeAndReset(1);
    EXPECT_EQ(Arrivals(), 0);
}

TEST_F(EngineJitterGate, StoppedEngineKeepsEveryRecord)
{
    ASSERT_TRUE(Receive(4)) << Arrivals();
    ASSERT_EQ(m_pEngine->Stop(), RES_OK);
    AgeAndReset(400000);
    EXPECT_EQ(Arrivals(), 8);
}

} // namespace
