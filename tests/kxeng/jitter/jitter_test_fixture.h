// A jitter buffer driven directly under the manual clock, started, with its counters cleared.
#pragma once

#include <gtest/gtest.h>

#include "tests/common/testkit.h"
#include "tests/kxeng/jitter/jitter_driver.h"

namespace jittertest {

// Member order matters: m_clock is built before m_driver and destroyed after it, so the driver
// runs its whole life under the manual clock.
class JitterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_driver.Jitter().StartParser();
        m_driver.Jitter().ResetStat();
    }
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    void TearDown() override { EXPECT_TRUE(m_driver.Failures().empty()) << m_driver.Failures().front(); }

    ScriptResult Run(const std::string& strScript)
    {
        // Time the script spends advances m_clock, with no real waiting.
        return RunScript(&m_driver, strScript, [this](int64_t nMs) { m_clock.AdvanceMs(nMs); });
    }
    CJitterEx& Jitter() { return m_driver.Jitter(); }
    CJitterEx::Snapshot Snap() { return m_driver.Jitter().GetSnapshot(); }
    static int32_t Reason(const JitterCounters& c, JitterResetReason e) { return c.anResets[static_cast<int>(e)]; }

    testkit::CManualClockScope m_clock;
    CJitterDriver m_driver;
};

} // namespace jittertest
