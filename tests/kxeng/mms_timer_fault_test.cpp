// The shared timer when its platform calls fail: an event that cannot be made, a timer that cannot be started.
// Registration must then refuse at once and leave no client behind, so that nobody waits for ticks that never
// come.
#include <gtest/gtest.h>

#include "comp/libKXEng/base/mms_timer.h"
#include "platform/win/sync.h"
#include "tests/common/fail_alloc.h"
#include "tests/common/testkit.h"

namespace {

bool IsSet(const CMMSTimer& client) { return WaitForSingleObject(client.GetEvent(), 0) == WAIT_OBJECT_0; }

TEST(MMSTimerFault, AnEventThatCannotBeMadeRefusesAtOnce)
{
    testkit::CManualClockScope clock;
    CMMSTimer client;
    {
        // The event is the first thing a registration makes.
        testkit::CFailNthAllocation failure(1);
        EXPECT_EQ(client.Register(20), 0);
        EXPECT_TRUE(failure.Failed());
    }
    EXPECT_EQ(client.GetEvent(), nullptr);
    EXPECT_FALSE(CMMSTimer::IsSharedTimerRunning());
    // With memory again the same client gets in.
    EXPECT_EQ(client.Register(20), 1);
    clock.AdvanceMs(20);
    EXPECT_TRUE(IsSet(client));
}

TEST(MMSTimerFault, ASharedTimerThatCannotStartLeavesNoClient)
{
    testkit::CManualClockScope clock;
    // Every allocation of a first registration fails in turn: the event, then what starting the shared timer
    // needs (its entry, its thread), then the client's map entry.
    bool bCompleted = false;
    for (long nNth = 1; !bCompleted && nNth < 1000; ++nNth) {
        SCOPED_TRACE("allocation " + std::to_string(nNth) + " fails");
        CMMSTimer client;
        int nRes = -1;
        {
            testkit::CFailNthAllocation failure(nNth);
            EXPECT_NO_THROW(nRes = client.Register(20));
            bCompleted = !failure.Failed();
        }
        if (nRes == 1) {
            EXPECT_TRUE(CMMSTimer::IsSharedTimerRunning());
            clock.AdvanceMs(20);
            EXPECT_TRUE(IsSet(client));
            continue;
        }
        EXPECT_EQ(nRes, 0);
        EXPECT_FALSE(bCompleted);
        EXPECT_FALSE(CMMSTimer::IsSharedTimerRunning());
        // No entry was left: another client's timer never sets the refused one.
        CMMSTimer other;
        ASSERT_EQ(other.Register(20), 1);
        clock.AdvanceMs(40);
        EXPECT_TRUE(IsSet(other));
        if (client.GetEvent() != nullptr) {
            EXPECT_FALSE(IsSet(client));
        }
    }
    EXPECT_TRUE(bCompleted);
    EXPECT_FALSE(CMMSTimer::IsSharedTimerRunning());
}

} // namespace
