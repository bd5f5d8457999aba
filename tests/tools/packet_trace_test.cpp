// The call benchmark's packet trace on real engines: a sending engine's packets recorded with their send times,
// and their replay at those times into a receiving engine under several speakers' identifiers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/demo/packet_trace.h"
#include "tools/demo/side_b.h"
#include "zavo_engine.h"

namespace {

using zavo_demo::CPacketRecorder;
using zavo_demo::EnginePtr;
using zavo_demo::CPacketReplay;
using zavo_demo::CReplayedSpeakers;
using zavo_demo::STracedPacket;
using Clock = std::chrono::steady_clock;

// Every case uses the same sound configuration (the sound system reads it once per process): a microphone
// that plays a tone, so that the sender has something to send.
class PacketTrace : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string config = std::string(ZAVO_TEST_OUT_DIR) + "/packet_trace_vsound.conf";
        std::ofstream(config) << "card \"Trace\"\n"
                                 "input \"Tone\" type=mic sine=440 amp=8000\n"
                                 "output \"Speakers\"\n";
        setenv("ZAVO_VSOUND", config.c_str(), 1);
    }

    static EnginePtr Started(CNetworkSink* pSink, CEngineEventHandler* pEvents, bool bMic)
    {
        EnginePtr p(ZAVO_CreateEngine());
        if (!p) return nullptr;
        if (pEvents) {
            EXPECT_EQ(p->SetEventHandler(pEvents), 0);
        }
        EXPECT_EQ(p->SetUserID(1001), 0);
        if (pSink) {
            EXPECT_EQ(p->SetNetworkSink(pSink), 0);
        }
        EXPECT_EQ(p->Init(), 0);
        EXPECT_EQ(p->EnableMic(bMic), 0);
        EXPECT_EQ(p->Start(), 0);
        return p;
    }

    // Lets a started sender talk for nMs from its first packet on, then stops it; false when no packet came.
    // The time is counted from the first packet because a busy machine can take most of a second to start an
    // engine (seen under the thread sanitizer), and the pace is judged only once packets flow.
    static bool CallsFromTheFirstPacket(CSpeechEngine* pSender, const CPacketRecorder& recorder, int nMs)
    {
        for (int nWait = 0; nWait < 1500 && recorder.Count() == 0; ++nWait)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool bFlowing = recorder.Count() > 0;
        if (bFlowing) std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
        pSender->Stop();
        return bFlowing;
    }
};

TEST_F(PacketTrace, RecordsPacketsWithTheirSendTimesThenTheEndOfStream)
{
    CPacketRecorder recorder;
    const uint8_t abByte[1] = {0};
    recorder.SendPacket(nullptr, 10, 0);
    recorder.SendPacket(abByte, 0, 0);
    EXPECT_EQ(recorder.Count(), 0) << "empty packets are not kept";

    const auto start = Clock::now();
    {
        EnginePtr pSender = Started(&recorder, nullptr, true);
        ASSERT_TRUE(pSender);
        ASSERT_TRUE(CallsFromTheFirstPacket(pSender.get(), recorder, 1000));
    }
    const double dSpanUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const std::vector<STracedPacket> trace = recorder.Packets();
    ASSERT_GE(trace.size(), 10u);
    EXPECT_EQ(trace.front().nAtUs, 0);
    EXPECT_TRUE(trace.back().bEos);
    for (size_t i = 1; i < trace.size(); ++i) {
        EXPECT_GE(trace[i].nAtUs, trace[i - 1].nAtUs) << "packet " << i;
        EXPECT_LE(trace[i].nAtUs, dSpanUs) << "packet " << i;
        // The sender ends a stream whenever it stops talking: an end of stream may come between packets.
        EXPECT_NE(trace[i].bEos, !trace[i].bytes.empty()) << "packet " << i;
    }
    // A second of tone in 20 ms frames: the packets must not all have left at once. The last one with sound
    // is judged (the end of stream comes with the stop); half the second leaves room for a stall under load.
    size_t nLastSound = trace.size() - 1;
    while (nLastSound > 0 && trace[nLastSound].bEos) --nLastSound;
    EXPECT_GE(trace[nLastSound].nAtUs, 500000);
}

TEST_F(PacketTrace, ReplayHandsEachPacketToEverySpeakerNoEarlierThanItsTime)
{
    CPacketRecorder recorder;
    {
        EnginePtr pSender = Started(&recorder, nullptr, true);
        ASSERT_TRUE(pSender);
        ASSERT_TRUE(CallsFromTheFirstPacket(pSender.get(), recorder, 600));
    }
    const std::vector<STracedPacket> trace = recorder.Packets();
    ASSERT_GE(trace.size(), 5u);

    const std::vector<uint32_t> uids = {21, 22, 23};
    CReplayedSpeakers events({21, 22, 23, 24}); // 24 sends nothing
    EnginePtr pReceiver = Started(nullptr, &events, false);
    ASSERT_TRUE(pReceiver);
    const auto start = Clock::now();
    CPacketReplay replay(pReceiver.get(), trace, uids);
    replay.Join();
    const double dElapsedUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    EXPECT_GE(dElapsedUs, double(trace.back().nAtUs));
    EXPECT_EQ(replay.Delivered(), int32_t(trace.size() * uids.size()));
    EXPECT_EQ(replay.Refused(), 0);
    // The receiver took them as three speakers' streams.
    for (int nWait = 0; nWait < 100 && events.SeenCount() < 3; ++nWait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (uint32_t uUid : uids) EXPECT_TRUE(events.Saw(uUid)) << "speaker " << uUid;
    EXPECT_FALSE(events.Saw(24));
    EXPECT_FALSE(events.Saw(1001)) << "not one of the replayed speakers";
    pReceiver->Stop();
}

TEST_F(PacketTrace, ReplayEndsEarlyWhenDestroyed)
{
    EnginePtr pReceiver = Started(nullptr, nullptr, false);
    ASSERT_TRUE(pReceiver);
    std::vector<STracedPacket> trace(2);
    trace[0].bytes.assign(40, 0x55);
    trace[1].nAtUs = 600 * 1000000LL; // ten minutes on
    trace[1].bytes.assign(40, 0x55);
    const auto start = Clock::now();
    int32_t nDelivered = 0;
    {
        CPacketReplay replay(pReceiver.get(), trace, {31});
        for (int nWait = 0; nWait < 250 && replay.Delivered() == 0; ++nWait)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        nDelivered = replay.Delivered();
    }
    EXPECT_EQ(nDelivered, 1);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 60.0);
    pReceiver->Stop();
}

} // namespace
