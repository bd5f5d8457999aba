// A fresh default sound system per test on a manual clock. The clock lives for the whole process: the sound
// system's driver thread goes on reading the process clock after a test has ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/vsound/vsound.h"
#include "platform/win/clock.h"
#include "platform/win/system.h"
#include "tests/common/testkit.h"

namespace rndtest {

constexpr int32_t kFrame = 48000 * 2 * 2 / 50; // 20 ms at 48 kHz stereo

// A frame whose samples all carry its number, so that play order shows in the bytes.
inline std::vector<uint8_t> Frame(int nNumber, int32_t nLen = kFrame)
{
    std::vector<int16_t> samples(static_cast<size_t>(nLen) / 2, static_cast<int16_t>(nNumber + 1));
    std::vector<uint8_t> bytes(static_cast<size_t>(nLen));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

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
        vsound::SetPlayedLimit(vsound::kPlayedLimit);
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
