// A fresh default sound system per test on a manual clock. The clock lives for the whole process: the sound
// system's driver thread goes on reading the process clock after a test has ended.
#pragma once

#include <gtest/gtest.h>

#include "platform/vsound/vsound.h"
#include "platform/win/clock.h"
#include "platform/win/system.h"
#include "tests/common/testkit.h"

namespace rndtest {

inline platform::CManualClock& ProcessClock()
{
    static platform::CManualClock* s_pClock = new platform::CManualClock(10000000);
    return *s_pClock;
}

class RenderSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetProcessClock(&ProcessClock());
        platform::SetOsMajorVersion(6);
        vsound::Reset();
    }
    void TearDown() override
    {
        vsound::ClearFailures();
        vsound::Reset();
        platform::SetOsMajorVersion(6);
        platform::SetProcessClock(nullptr);
    }
    platform::CManualClock& m_clock = ProcessClock();
};

} // namespace rndtest
