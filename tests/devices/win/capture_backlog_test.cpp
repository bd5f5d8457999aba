// The microphone devices after late wake-ups, on the manual clock: ticks of the capture timer (or driver
// completions) that merge into one wake-up, and a capture thread that stalls, must leave no lasting delay and
// skip nothing. Each pass here is one wake-up of the capture thread, run by the test after the clock moved.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/registry/ds_dev_list.h"
#include "devices/win/ds_in.h"
#include "devices/win/wave_in_cap.h"
#include "tests/devices/support/fake_notify.h"
#include "tests/devices/win/win_fixture.h"

namespace devtest {
namespace {

constexpr int64_t kFrame100ns = 200000;

// A microphone device whose capture passes the test runs, delivering to a fake neighbour.
template <class Device>
class CPassProbe : public Device {
public:
    CPassProbe()
    {
        this->SetNotify(&notify);
        this->m_bActive.store(true);
    }
    ~CPassProbe() override { this->SetNotify(nullptr); }
    bool Open() { return this->InitCapture() == 0 && this->StartCapture() == 0; }
    // One wake-up: the pass waits for the device's event, which the clock's move has set.
    size_t Pass()
    {
        const size_t nBefore = notify.Delivered().size();
        this->CapturePass(&m_bFirstBlock);
        return notify.Delivered().size() - nBefore;
    }
    CFakeNotify notify;

private:
    bool m_bFirstBlock = true;
};

// How far the newest delivered frame lies behind the clock, in ms: what the device still holds, plus whatever
// was skipped (the sequence values count delivered audio only).
template <class Probe>
int64_t HeldMs(Probe& cap, int64_t nNow100ns)
{
    const std::vector<BufRecord> blocks = cap.notify.Delivered();
    return blocks.empty() ? -1 : (nNow100ns - blocks.back().nSeq - kFrame100ns) / 10000;
}

struct Disturbance {
    const char* pszName;
    int nLateMs; // the clock's move before the one late wake-up (20: on time)
};

// One disturbance of each kind: a lost tick, two lost ticks, a stall of the capture thread that falls more than
// 500 ms behind.
const Disturbance kDisturbances[] = {{"one_lost_tick", 40}, {"two_lost_ticks", 60}, {"stall_800ms", 800}};

class CaptureBacklogTest : public WinDeviceTest {
protected:
    void SetUp() override
    {
        WinDeviceTest::SetUp();
        CDSIn::ResetOverrunsForTests();
        GetDSCaptureList().ResetForTests();
        ASSERT_TRUE(vsound::SetInputFeed(u"Microphone", vsound::MakeGenerator(vsound::EGenerator::Noise)));
    }
    void TearDown() override
    {
        GetDSCaptureList().ResetForTests();
        WinDeviceTest::TearDown();
    }
    int64_t Now() const { return platform::ClockNow100ns(); }

    // Steady ticks, the disturbance, steady ticks again: afterwards the device holds what it held before, every
    // frame came out in order, and an on-time tick delivers one frame.
    template <class Device>
    void Run(const Disturbance& d)
    {
        SCOPED_TRACE(d.pszName);
        CPassProbe<Device> cap;
        ASSERT_TRUE(cap.Open());
        for (int i = 0; i < 25; ++i) {
            m_clock.AdvanceMs(20);
            cap.Pass();
        }
        const int64_t nHeldBefore = HeldMs(cap, Now());
        ASSERT_GE(nHeldBefore, 0);
        m_clock.AdvanceMs(d.nLateMs);
        cap.Pass();
        for (int i = 0; i < 25; ++i) {
            m_clock.AdvanceMs(20);
            EXPECT_EQ(cap.Pass(), 1u) << "tick " << i;
        }
        EXPECT_EQ(HeldMs(cap, Now()), nHeldBefore);
        const std::vector<BufRecord> blocks = cap.notify.Delivered();
        for (size_t i = 1; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].nSeq - blocks[i - 1].nSeq, kFrame100ns) << i;
    }
};

TEST_F(CaptureBacklogTest, DirectSoundReadsWhatWaitsAfterALateWakeUp)
{
    for (const Disturbance& d : kDisturbances) Run<CDSIn>(d);
    // Each stall is one overrun, however many frames are read off after it: four more leave the device in its
    // format, and the sixth overrun of the process turns on the 48 kHz fallback.
    for (int i = 0; i < 4; ++i) Run<CDSIn>(kDisturbances[2]);
    CPassProbe<CDSIn> cap;
    ASSERT_TRUE(cap.Open());
    m_clock.AdvanceMs(800);
    cap.Pass();
    EXPECT_TRUE(cap.In48kMode());
}

TEST_F(CaptureBacklogTest, WaveInReadsEveryFullHeaderAfterALateWakeUp)
{
    for (const Disturbance& d : kDisturbances) Run<CWaveInCap>(d);
}

} // namespace
} // namespace devtest
