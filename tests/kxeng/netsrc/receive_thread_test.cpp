// Host threads receive packets and ends of stream, switch the speaker and read the statistics while the graph
// starts and stops, and the event handler receives packets from the delivery thread. Nothing may deadlock, and
// the ThreadSanitizer build must stay quiet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/kxeng/netsrc/packets.h"
#include "tests/kxeng/netsrc/receive_path.h"

namespace {

using netsrctest::Bytes;

TEST(ReceiveThreads, StartStopWhileHostsReceiveAndHandlersCallBack)
{
    netsrctest::CReceivePath path(5, false);
    ASSERT_TRUE(path.IsBuilt());
    const Bytes packet = netsrctest::Audio(2, 0xFC, 0x42, 0, 1, 2, 5, netsrctest::Frames(3, 40));
    const int32_t nLen = static_cast<int32_t>(packet.size());
    std::atomic<int> nCallbacks{0};
    // The host's handler answers a stream event with a packet of its own, on the delivery thread.
    path.Events().fnHook = [&](const netsrctest::EventRecord&) {
        nCallbacks.fetch_add(1);
        path.Src().ReceiveNetPacket(packet.data(), nLen, 77, 0);
        path.Src().ReceiveEOS(78, 0);
    };
    std::atomic<bool> bDone{false};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 2; ++t) {
        hosts.emplace_back([&, t] {
            for (int i = 0; !bDone.load(); ++i) {
                const int32_t nUser = (i + t) % 7;
                if (i % 5 == 4)
                    path.Src().ReceiveEOS(nUser, 0);
                else
                    path.Src().ReceiveNetPacket(packet.data(), nLen, nUser, 0);
                if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    hosts.emplace_back([&] {
        for (int i = 0; !bDone.load(); ++i) {
            path.Dmx().EnableSpeaker(i % 2 == 0);
            DmxStat stat{};
            path.Dmx().GetStat(&stat);
            path.Dmx().IsSpeakerEnabled();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(path.Start(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ASSERT_EQ(path.Stop(), 0);
        EXPECT_EQ(path.Src().GetPendingCount(), 0);
    }
    bDone.store(true);
    for (std::thread& t : hosts) t.join();
    path.Dmx().EnableSpeaker(true);
    EXPECT_GT(path.FrameCount(), 0);
    EXPECT_GT(nCallbacks.load(), 0);
}

} // namespace
