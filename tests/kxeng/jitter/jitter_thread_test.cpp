// A short real-time run: the network thread pushes, the render thread pulls and sends the decoder's event 2, and
// a host thread changes delays and reads and clears statistics, all at once.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/kxeng/jitter/jitter_driver.h"

namespace jittertest {
namespace {

TEST(JitterThreads, PushPullAndHostCallsTogether)
{
    CJitterDriver driver;
    CJitterEx& jitter = driver.Jitter();
    jitter.StartParser();
    std::atomic<bool> bStop{false};

    std::thread pusher([&] {
        for (int64_t i = 1; i <= 600 && !bStop.load(); ++i) {
            FrameArgs frame;
            // Now and then two frames swap places.
            frame.nIndex = i % 17 == 0 ? i + 1 : (i % 17 == 1 && i > 1 ? i - 1 : i);
            frame.nLevel = static_cast<int32_t>(i % 5);
            driver.Push(frame);
            std::this_thread::sleep_for(std::chrono::microseconds(800));
        }
    });
    std::thread puller([&] {
        for (int i = 0; !bStop.load(); ++i) {
            driver.Pull(20, i % 7 == 0 ? 3 : 0);
            if (i % 25 == 0) jitter.OnEvent(0, 2, (i / 25) % 2, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
        jitter.OnEvent(0, 2, 0, 0);
    });
    std::thread host([&] {
        JitterStat rec{};
        for (int i = 0; !bStop.load(); ++i) {
            jitter.SetJitterDelay(200 + 20 * (i % 10), 120 + 20 * (i % 5), 1000 + i % 7);
            jitter.SetJitterWindow(20000 + i);
            jitter.GetStat(&rec);
            if (i % 3 == 0) jitter.ResetStat();
            if (i % 11 == 0) jitter.Reset();
            jitter.ResetOldJitterStat();
            (void)jitter.GetSnapshot();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    pusher.join();
    bStop.store(true);
    puller.join();
    host.join();
    jitter.StopParser();
    for (const std::string& s : driver.Failures()) ADD_FAILURE() << s;
    EXPECT_EQ(jitter.GetSnapshot().nBuffered, 0);
    EXPECT_GT(driver.HandedOut(), 0);
}

} // namespace
} // namespace jittertest
