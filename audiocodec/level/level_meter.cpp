#include "audiocodec/level/level_meter.h"

#include <atomic>
#include <mutex>

namespace {

// 2^-30: energies are kept in units of 2^30.
constexpr long double kEnergyScale = 1.0L / 1073741824.0L;

std::mutex g_thresholdMutex;
std::atomic<bool> g_bThresholdFixed{false};
std::atomic<float> g_fThreshold{0.0f};

// The threshold of the process, fixed by the first frame measured.
float Threshold(int nCount)
{
    if (!g_bThresholdFixed.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_thresholdMutex);
        if (!g_bThresholdFixed.load(std::memory_order_relaxed)) {
            g_fThreshold.store(static_cast<float>(static_cast<long double>(nCount) * 160000.0L * kEnergyScale),
                               std::memory_order_relaxed);
            g_bThresholdFixed.store(true, std::memory_order_release);
        }
    }
    return g_fThreshold.load(std::memory_order_relaxed);
}

// Maps the exact sum of squares of nCount samples to the level. A frame without a sample is level 0 and fixes
// no threshold: a threshold of 0 would give quiet noise a level for the rest of the process.
int LevelFromEnergy(uint64_t nSumSquares, int nCount)
{
    if (nCount <= 0) return 0;
    float fThreshold = Threshold(nCount);
    auto fEnergy = static_cast<float>(static_cast<long double>(nSumSquares) * kEnergyScale);
    if (!(fEnergy > fThreshold)) return 0;
    float fLevel = (fEnergy - fThreshold) * 256.0f;
    return fLevel >= 255.0f ? 255 : static_cast<int>(fLevel);
}

// Squares are exact integers; n × 2^30 fits 64 bits for any int count, so the sum is exact too.
uint64_t SumSquaresMono(const int16_t* pSamples, int nCount)
{
    uint64_t nSum = 0;
    for (int i = 0; i < nCount; ++i) {
        int32_t s = pSamples[i];
        nSum += static_cast<uint64_t>(s * s);
    }
    return nSum;
}

// The stereo mix is squared as it is formed, so a frame of any length is measured without a mix buffer.
uint64_t SumSquaresStereoMix(const int16_t* pSamples, int nPairs)
{
    uint64_t nSum = 0;
    for (int i = 0; i < nPairs; ++i) {
        int32_t s = (pSamples[2 * i] + pSamples[2 * i + 1]) / 2;
        nSum += static_cast<uint64_t>(s * s);
    }
    return nSum;
}

} // namespace

int MeasureLevel(int nChannels, const int16_t* pSamples, int* pnLevel, int nCount)
{
    if (nChannels != 1 && nChannels != 2) return -2;
    if (pnLevel == nullptr || nCount < 0 || (pSamples == nullptr && nCount > 0)) return -1;
    if (nChannels == 1) {
        *pnLevel = LevelFromEnergy(SumSquaresMono(pSamples, nCount), nCount);
    } else {
        int nPairs = nCount / 2;
        *pnLevel = LevelFromEnergy(SumSquaresStereoMix(pSamples, nPairs), nPairs);
    }
    return 0;
}

void LevelFromSamples(const int16_t* pSamples, int* pnLevel, int nCount)
{
    if (pnLevel == nullptr || nCount < 0 || (pSamples == nullptr && nCount > 0)) return;
    *pnLevel = LevelFromEnergy(SumSquaresMono(pSamples, nCount), nCount);
}

void ResetLevelThresholdForTest()
{
    std::lock_guard<std::mutex> lock(g_thresholdMutex);
    g_fThreshold.store(0.0f, std::memory_order_relaxed);
    g_bThresholdFixed.store(false, std::memory_order_release);
}
