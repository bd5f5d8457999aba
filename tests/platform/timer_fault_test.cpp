// Multimedia timers that cannot be started: nothing may be left behind, above all not the reference an
// event-set timer takes to its event.
#include <gtest/gtest.h>

#include "platform/mm/timer.h"
#include "platform/win/sync.h"
#include "tests/common/fail_alloc.h"
#include "tests/common/testkit.h"

namespace {

void Ignore(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

TEST(MultimediaTimerFault, EveryAllocationOfATimerStartMayFail)
{
    testkit::CManualClockScope clock;
    for (bool bEventSet : {false, true}) {
        bool bCompleted = false;
        for (long nNth = 1; !bCompleted && nNth < 1000; ++nNth) {
            SCOPED_TRACE(std::string(bEventSet ? "event-set" : "callback") + ", allocation " + std::to_string(nNth));
            HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            ASSERT_NE(hEvent, nullptr);
            LPTIMECALLBACK pfn = bEventSet ? reinterpret_cast<LPTIMECALLBACK>(hEvent) : &Ignore;
            UINT nFlags = TIME_PERIODIC | (bEventSet ? TIME_CALLBACK_EVENT_SET : TIME_CALLBACK_FUNCTION);
            MMRESULT nId = 0;
            {
                testkit::CFailNthAllocation failure(nNth);
                EXPECT_NO_THROW(nId = timeSetEvent(20, 1, pfn, 0, nFlags));
                bCompleted = !failure.Failed();
            }
            if (nId != 0) {
                clock.AdvanceMs(20);
                if (bEventSet) {
                    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
                }
                EXPECT_EQ(timeKillEvent(nId), TIMERR_NOERROR);
            } else {
                EXPECT_FALSE(bCompleted);
            }
            // The last reference: a reference kept by a failed start would leak the event.
            CloseHandle(hEvent);
        }
        EXPECT_TRUE(bCompleted);
    }
}

} // namespace
