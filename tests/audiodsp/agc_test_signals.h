// Test signals and level measures shared by the gain-control tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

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

}  // namespace agctest
