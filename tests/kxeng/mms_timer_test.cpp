#include <algorithm>

#include <gtest/gtest.h>

#include "comp/libKXEng/base/mms_timer.h"
#include "comp/libKXEng/base/statics.h"
#include "platform/mm/timer.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"

namespace {

bool IsSet(const CMMSTimer& client) { return WaitForSingleObject(client.GetEvent(), 0) == WAIT_OBJECT_0; }

// Which of the next nTicks ticks set the client's event.
std::vector<bool> Ticks(testkit::CManualClockScope& clock, const CMMSTimer& client, int nTicks)
{
    std::vector<bool> seen;
    for (int i = 0; i < nTicks; ++i) {
        clock.AdvanceMs(20);
        seen.push_back(IsSet(client));
    }
    return seen;
}

TEST(MMSTimer, RefusedPeriodsMakeNoEvent)
{
    testkit::CManualClockScope clock;
    for (int nPeriod : {30, 0, -20, 10, 21}) {
        CMMSTimer client;
        EXPECT_EQ(client.Register(nPeriod), 0) << nPeriod;
        EXPECT_EQ(client.GetEvent(), nullptr) << nPeriod;
    }
    EXPECT_FALSE(CMMSTimer::IsSharedTimerRunning());
}

TEST(MMSTimer, TwentyFiresEveryTick)
{
    testkit::CManualClockScope clock;
    CMMSTimer client;
    EXPECT_EQ(client.Register(20), 1);
    ASSERT_NE(client.GetEvent(), nullptr);
    EXPECT_EQ(client.m_nPeriod, 20u);
    EXPECT_EQ(Ticks(clock, client, 5), std::vector<bool>(5, true));
}

// The ticks among the next nTicks that are multiples of nEvery. The process-wide tick counter is never reset, so
// the pattern depends on where earlier tests (in the same process) left it.
std::vector<bool> ExpectedTicks(int nEvery, int nTicks)
{
    std::vector<bool> expected;
    const unsigned long long nStart = CMMSTimer::GetTicks();
    for (int i = 1; i <= nTicks; ++i) expected.push_back((nStart + i) % nEvery == 0);
    return expected;
}

TEST(MMSTimer, EightyFiresEveryFourthTickAlsoAsFirstClient)
{
    testkit::CManualClockScope clock;
    CMMSTimer client;
    EXPECT_EQ(client.Register(80), 1);
    std::vector<bool> expected = ExpectedTicks(4, 8);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), true), 2);
    EXPECT_EQ(Ticks(clock, client, 8), expected);

    // Beside a 20 ms client, still every fourth tick.
    CMMSTimer fast;
    EXPECT_EQ(fast.Register(20), 1);
    auto seen = Ticks(clock, client, 8);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 2);
    EXPECT_EQ(Ticks(clock, fast, 3), std::vector<bool>(3, true));
}

TEST(MMSTimer, RegisteringTwiceKeepsTheFirstPeriod)
{
    testkit::CManualClockScope clock;
    CMMSTimer client;
    EXPECT_EQ(client.Register(80), 1);
    HANDLE hFirst = client.GetEvent();
    EXPECT_EQ(client.Register(20), 1);
    EXPECT_EQ(client.GetEvent(), hFirst);
    EXPECT_EQ(client.m_nPeriod, 80u);
    auto seen = Ticks(clock, client, 8);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 2);
}

TEST(MMSTimer, LastUnregisterStopsTheTimerAndRegisterRestartsIt)
{
    testkit::CManualClockScope clock;
    CMMSTimer a, b;
    EXPECT_EQ(a.Register(20), 1);
    EXPECT_EQ(b.Register(40), 1);
    a.Unregister();
    EXPECT_TRUE(CMMSTimer::IsSharedTimerRunning());
    // Clients that are not registered leave without stopping it: a second Unregister, one never registered.
    a.Unregister();
    { CMMSTimer never; }
    EXPECT_TRUE(CMMSTimer::IsSharedTimerRunning());
    auto seen = Ticks(clock, b, 4);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 2);
    b.Unregister();
    EXPECT_FALSE(CMMSTimer::IsSharedTimerRunning());
    // An unregistered client's event is never set again.
    Ticks(clock, a, 2);
    EXPECT_FALSE(IsSet(a));

    EXPECT_EQ(a.Register(20), 1);
    EXPECT_TRUE(CMMSTimer::IsSharedTimerRunning());
    EXPECT_EQ(Ticks(clock, a, 2), std::vector<bool>(2, true));
}

TEST(MMSTimer, DestroyingAClientRemovesItEvenWithoutARunningTimer)
{
    testkit::CManualClockScope clock;
    {
        CMMSTimer gone;
        EXPECT_EQ(gone.Register(20), 1);
    }
    EXPECT_FALSE(CMMSTimer::IsSharedTimerRunning());
    CMMSTimer next;
    EXPECT_EQ(next.Register(20), 1);
    EXPECT_EQ(Ticks(clock, next, 1), std::vector<bool>{true});
}

TEST(MMSTimer, CloseKillsAPrivateTimer)
{
    testkit::CManualClockScope clock;
    CMMSTimer record;
    record.m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    record.m_nPeriod = timeSetEvent(20, 1, reinterpret_cast<LPTIMECALLBACK>(record.m_hEvent), 0,
                                    TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    UINT nId = record.m_nPeriod;
    clock.AdvanceMs(20);
    EXPECT_TRUE(IsSet(record));
    record.Close();
    EXPECT_EQ(record.m_nPeriod, 0u);
    EXPECT_EQ(record.GetEvent(), nullptr);
    EXPECT_EQ(timeKillEvent(nId), MMSYSERR_INVALPARAM);
}

TEST(MMSTimer, TestSoundClientStartsEmpty)
{
    EXPECT_EQ(TestSoundTimer().GetEvent(), nullptr);
    EXPECT_EQ(TestSoundTimer().m_nPeriod, 0u);
}

} // namespace
