// A fresh default sound system per test, on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/vsound/vsound.h"
#include "platform/win/system.h"
#include "tests/common/testkit.h"

namespace vsoundtest {

// The clock scope is a member, so the manual clock is in place before SetUp runs and lasts until
// after TearDown.
class VSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The version is set before Reset, the order the per-version test also uses to get the
        // devices of that version.
        platform::SetOsMajorVersion(6);
        vsound::Reset();
        vsound::SetPlayedLimit(vsound::kPlayedLimit);
    }
    void TearDown() override
    {
        vsound::ClearFailures();
        vsound::Reset();
        platform::SetOsMajorVersion(6);
    }
    testkit::CManualClockScope m_clock{10000000};
};

inline WAVEFORMATEX Pcm(int nRate, int nChannels, int nBits = 16)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(nChannels);
    f.nSamplesPerSec = static_cast<DWORD>(nRate);
    f.wBitsPerSample = static_cast<WORD>(nBits);
    f.nBlockAlign = static_cast<WORD>(nChannels * nBits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

// Counts up from nStart and starts over after 30000 samples. From 1 it gives 1 to 30000, then 1
// again, so it fits 16 bits and no sample is zero, which tells it from silence.
inline std::vector<int16_t> Ramp(size_t n, int16_t nStart = 1)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(nStart + static_cast<int>(i % 30000));
    return v;
}

// Here n counts samples over all channels, not frames.
inline std::shared_ptr<vsound::CFifoFeed> FeedRamp(const std::u16string& input, int nRate, int nChannels, size_t n)
{
    auto fifo = std::make_shared<vsound::CFifoFeed>(nRate, nChannels);
    auto ramp = Ramp(n);
    fifo->Push(ramp.data(), ramp.size());
    vsound::SetInputFeed(input, fifo);
    return fifo;
}

} // namespace vsoundtest
