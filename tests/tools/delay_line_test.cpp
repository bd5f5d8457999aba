// The demo's delay line between the two sides of a call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tools/demo/delay_line.h"

namespace {

// A receiver whose hand-over of the end of stream takes a while, as a socket write to side B can.
class CSlowEosReceiver : public zavo_demo::IPacketReceiver {
public:
    void Packet(const uint8_t*, int32_t) override { ++nPackets; }
    void Eos() override
    {
        bEntered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bDone = true;
    }
    std::atomic<int> nPackets{0};
    std::atomic<bool> bEntered{false}, bDone{false};
};

// The demo tells B that the call is over right after Drain: an end of stream still on its way to B must count.
TEST(DelayLine, DrainWaitsForTheItemBeingHandedOver)
{
    CSlowEosReceiver receiver;
    zavo_demo::CDelayLine line(&receiver, 0, 0, 1);
    const uint8_t packet[4] = {1, 2, 3, 4};
    ASSERT_EQ(line.SendPacket(packet, sizeof packet, 0), 0);
    ASSERT_EQ(line.SendEOS(1), 0);
    while (!receiver.bEntered) std::this_thread::yield();
    line.Drain(5000);
    EXPECT_TRUE(receiver.bDone);
    EXPECT_EQ(receiver.nPackets, 1);
    EXPECT_EQ(line.Sent(), 1);
    EXPECT_EQ(line.Dropped(), 0);
}

} // namespace
