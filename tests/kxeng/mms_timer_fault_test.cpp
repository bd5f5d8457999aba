// The shared timer when its platform calls fail: an event that cannot be made, a timer that cannot be started.
// Registration must then refuse at once and leave no client behind, so that nobody waits for ticks that never
// come, and leave the timer running for the clients already registered.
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

// Every allocation of a registration fails in turn: for a first client the event, then what starting the shared
// timer needs (its entry, its thread), then the client's map entry; beside a registered client the event and the
// map entry. A refused client leaves no entry, and the shared timer runs exactly while a registered client is
// left: alone, a refusal leaves none running; beside a client, that client keeps its ticks.
TEST(MMSTimerFault, ARefusedClientLeavesNoEntryAndTheTimerRunsForTheRegisteredOnes)
{
    testkit::CManualClockScope clock;
    for (bool bBeside : {false, true}) {
        SCOPED_TRACE(bBeside ? "beside a registered client" : "as the first client");
        CMMSTimer registered;
        if (bBeside) {
            ASSERT_EQ(registered.Register(20), 1);
        }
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
            EXPECT_EQ(CMMSTimer::IsSharedTimerRunning(), bBeside);
            if (bBeside) {
                WaitForSingleObject(registered.GetEvent(), 0); // an earlier tick may have set it
                clock.AdvanceMs(20);
                EXPECT_TRUE(IsSet(registered)) << "the registered client lost its ticks";
            }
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
        EXPECT_EQ(CMMSTimer::IsSharedTimerRunning(), bBeside);
    }
    EXPECT_FALSE(CMMSTimer::IsSharedTimerRunning());
}

} // namespace
