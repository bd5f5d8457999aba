// Test signals, level measures and block runners shared by the gain-control tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audiodsp/base/dsp_interfaces.h"

namespace agctest {

// A sine of the given peak level; with nOnMs > 0 it is keyed on and off in bursts of nOnMs (a crude stand-in for
// syllables and pauses).
inline std::vector<int16_t> Tone(int nRate, int nSamples, double dPeakDbfs, double dHz, int nOnMs = 0)
{
    std::vector<int16_t> v(nSamples);
    const double dAmp = 32767.0 * std::pow(10.0, dPeakDbfs / 20.0);
    const int nBurst = nRate / 1000 * nOnMs;
    for (int i = 0; i < nSamples; ++i) {
        const bool bOn = nBurst == 0 || (i / nBurst) % 2 == 0;
        v[i] = bOn ? int16_t(std::lround(dAmp * std::sin(2 * M_PI * dHz * i / nRate))) : 0;
    }
    return v;
}

// Full-scale square wave with the given half period.
inline std::vector<int16_t> Square(int nSamples, int nHalfPeriod)
{
    std::vector<int16_t> v(nSamples);
    for (int i = 0; i < nSamples; ++i)
        v[i] = (i / nHalfPeriod) % 2 ? 32767 : -32768;
    return v;
}

// Uniform full-scale white noise.
inline std::vector<int16_t> Noise(int nSamples, unsigned nSeed)
{
    std::mt19937 gen(nSeed);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<int16_t> v(nSamples);
    for (auto& x : v)
        x = int16_t(dist(gen));
    return v;
}

inline double PeakDbfs(const int16_t* p, size_t n)
{
    int nPeak = 0;
    for (size_t i = 0; i < n; ++i)
        nPeak = std::max(nPeak, std::abs(int(p[i])));
    return 20.0 * std::log10(std::max(nPeak, 1) / 32767.0);
}

inline double RmsDbfs(const int16_t* p, size_t n)
{
    double dSum = 0;
    for (size_t i = 0; i < n; ++i)
        dSum += double(p[i]) * p[i];
    return 10.0 * std::log10(std::max(dSum / double(n), 1e-3) / (32767.0 * 32767.0));
}

inline double Db(double dRatio)
{
    return 20.0 * std::log10(dRatio);
}

// Interleaves equal-length channels.
inline std::vector<int16_t> Interleave(const std::vector<std::vector<int16_t>>& channels)
{
    std::vector<int16_t> v(channels[0].size() * channels.size());
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            v[i * channels.size() + c] = channels[c][i];
    return v;
}

inline std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int nChannels, int nChannel)
{
    std::vector<int16_t> v(interleaved.size() / nChannels);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = interleaved[i * nChannels + nChannel];
    return v;
}

// Runs interleaved input through pAgc->Process in blocks of nFrames frames; a partial last block is left out.
inline std::vector<int16_t> RunBlocks(audiodsp::IAgc* pAgc, const std::vector<int16_t>& in, int nRate, int nChannels,
                                      int nFrames)
{
    const size_t nBlock = size_t(nFrames) * nChannels;
    std::vector<int16_t> out(in.size() / nBlock * nBlock);
    for (size_t n = 0; n < out.size(); n += nBlock) {
        int nOut = nFrames;
        EXPECT_EQ(0, pAgc->Process(&in[n], nRate, nChannels, nFrames, &out[n], &nOut));
        EXPECT_EQ(nFrames, nOut);
    }
    return out;
}

// A call of Process that must be refused.
struct BadCall {
    const char* pName;
    int nRate, nChannels, nFrames, nCapacity;
    bool bNullSrc = false, bNullDst = false, bNullCount = false;
};

// Refused calls that every gain-control object shares, around a good block of nFrames frames at nRate mono.
inline std::vector<BadCall> CommonBadCalls(int nRate, int nFrames)
{
    return {
        {"32000 Hz", 32000, 1, 640, 640},
        {"no frames", nRate, 1, 0, nFrames},
        {"negative frames", nRate, 1, -nFrames, nFrames},
        {"no channels", nRate, 0, nFrames, nFrames},
        {"three channels", nRate, 3, nFrames, nFrames},
        {"small destination", nRate, 1, nFrames, nFrames - 1},
        {"null source", nRate, 1, nFrames, nFrames, true},
        {"null destination", nRate, 1, nFrames, nFrames, false, true},
        {"null count", nRate, 1, nFrames, nFrames, false, false, true},
    };
}

// Each call returns -1 and writes neither the destination nor the count.
inline void ExpectRefusedWithoutWriting(audiodsp::IAgc* pAgc, const std::vector<BadCall>& calls)
{
    const std::vector<int16_t> src(4000, 1000);
    for (const auto& c : calls) {
        std::vector<int16_t> dst(src.size(), 7);
        int nCount = c.nCapacity;
        EXPECT_EQ(-1, pAgc->Process(c.bNullSrc ? nullptr : src.data(), c.nRate, c.nChannels, c.nFrames,
                                    c.bNullDst ? nullptr : dst.data(), c.bNullCount ? nullptr : &nCount))
            << c.pName;
        EXPECT_EQ(std::vector<int16_t>(src.size(), 7), dst) << c.pName;
        EXPECT_EQ(c.nCapacity, nCount) << c.pName;
    }
}

}  // namespace agctest
