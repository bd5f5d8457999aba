// The capture mixer fed by a microphone thread and a background thread while the host switches background
// music and changes the format: every microphone frame must leave once on output 0 and once on output 1.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/nodes/capmix/capmix_chain.h"

namespace {

using namespace capmixtest;

class CaptureMixThreads : public CaptureMixChain {};

TEST_F(CaptureMixThreads, EveryMicrophoneFrameLeavesOnceWhileTheHostSwitches)
{
    constexpr int kFrames = 600;
    std::atomic<bool> bDone{false};
    std::thread host([&] {
        CRefHolder<CParStrmType> types[2];
        types[0].Attach(NewType(48000, 2));
        types[1].Attach(NewType(16000, 2));
        uint32_t nState = 3;
        while (!bDone.load()) {
            nState = nState * 1664525u + 1013904223u;
            if ((nState >> 20) & 1)
                m_pMix->EnableBackgroundMusic((nState >> 21) & 1);
            else
                m_pMix->FlushStrmType(types[(nState >> 22) & 1].Get());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::thread background([&] {
        for (int k = 0; !bDone.load(); ++k) {
            Push(Constant(2000, k * kFrameMs), 1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int j = 0; j < kFrames; ++j) {
        ASSERT_EQ(Push(Constant(1000, j * kFrameMs), 0), RES_OK);
        if (j % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    bDone.store(true);
    host.join();
    background.join();
    // The clock never moves, so output 0 never sends the background alone.
    EXPECT_EQ(Out(0).size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(Out(1).size(), static_cast<size_t>(kFrames));
}

} // namespace
