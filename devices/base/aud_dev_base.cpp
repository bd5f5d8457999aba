#include "devices/base/aud_dev_base.h"

#include <cmath>
#include <limits>

#include "comp/libKXEng/buffers/buffers.h"
#include "devices/base/sample_ops.h"
#include "zavo_result.h"

namespace {

// trunc(x + 0.5) as an unsigned 32-bit value; out-of-range values saturate instead of overflowing.
uint32_t RoundToU32(double x)
{
    const double r = std::trunc(x + 0.5);
    if (!(r > 0.0)) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
}

} // namespace

void CAudDevBase::SetRanges(uint32_t nUserMin, uint32_t nUserMax, uint32_t nUserClamp, uint32_t nDevMin,
                            uint32_t nDevMax, bool bRatioFlag)
{
    m_nUserMin = nUserMin;
    m_nUserMax = nUserMax;
    m_nUserClamp = nUserClamp;
    m_nDevMin = nDevMin;
    m_nDevMax = nDevMax;
    m_bRatioFlag = bRatioFlag;
}

void CAudDevBase::SetDevRange(uint32_t nDevMin, uint32_t nDevMax)
{
    m_nDevMin = nDevMin;
    m_nDevMax = nDevMax;
    m_bDevRangeSet = true;
}

int32_t CAudDevBase::GetVolume(uint32_t* pnVolume)
{
    if (pnVolume == nullptr) return RES_NULLPOINTER;
    uint32_t nValue = 0;
    GetDevVolume(&nValue);
    float fGain = GetGain();
    if (!(fGain >= 1.0f)) fGain = 1.0f;
    const uint32_t nDevSpan = m_nDevMax - m_nDevMin;
    const float fShare =
        nDevSpan == 0 ? 0.0f : static_cast<float>(static_cast<double>(nValue - m_nDevMin) / nDevSpan);
    uint32_t nVolume = RoundToU32(static_cast<double>(fShare) * fGain * static_cast<double>(m_nUserMax - m_nUserMin) +
                                  m_nUserMin);
    if (nVolume > m_nUserClamp) nVolume = m_nUserClamp;
    *pnVolume = nVolume;
    return RES_OK;
}

int32_t CAudDevBase::SetVolume(uint32_t nVolume)
{
    if (nVolume > m_nUserClamp) nVolume = m_nUserClamp;
    const uint32_t nUserSpan = m_nUserMax - m_nUserMin;
    const float fRatio =
        nUserSpan == 0 ? 0.0f : static_cast<float>(static_cast<double>(nVolume - m_nUserMin) / nUserSpan);
    float fGain = 1.0f;
    float fShare = fRatio;
    if (fRatio > 1.0f) {
        fGain = fRatio;
        fShare = 1.0f;
    }
    const uint32_t nDevSpan = m_nDevMax - m_nDevMin;
    const uint32_t nDevValue =
        nDevSpan == 0 ? 0 : RoundToU32(static_cast<double>(fShare) * nDevSpan + m_nDevMin);
    // The gain is in place before the device changes: a leaf's decibel step may read it.
    const int32_t nGainRes = SetGain(fGain);
    const int32_t nRes = nGainRes | SetDevVolume(nDevValue);
    if (m_bRatioFlag) m_fLevelVolRatio.store(fShare, std::memory_order_relaxed);
    return nRes;
}

int32_t CAudDevBase::SetDevVolume(uint32_t nValue)
{
    float fDB = m_fDBFloor;
    const uint32_t nDevSpan = m_nDevMax - m_nDevMin;
    if (nValue > m_nDevMin && nDevSpan != 0) {
        const float fRatio = static_cast<float>(static_cast<double>(nValue - m_nDevMin) / nDevSpan);
        fDB = static_cast<float>(20.0 * std::log10(fRatio));
        if (fDB < m_fDBFloor) fDB = m_fDBFloor;
    }
    return OnVolDB(fDB);
}

int32_t CAudDevBase::GetDevVolume(uint32_t* pnValue)
{
    float fDB = 0.0f;
    const int32_t nRes = GetVolumeDB(&fDB);
    if (pnValue == nullptr) return RES_NULLPOINTER;
    if (fDB > m_fDBFloor) {
        const float fRatio = std::pow(10.0f, fDB / 20.0f);
        *pnValue = RoundToU32(static_cast<double>(fRatio) * (m_nDevMax - m_nDevMin) + m_nDevMin);
    } else {
        *pnValue = m_nDevMin;
    }
    return nRes;
}

int32_t CAudDevBase::GetLevel(int32_t* pnLevel)
{
    if (pnLevel == nullptr) return RES_NULLPOINTER;
    if (!IsLevelOn()) {
        *pnLevel = 0;
        return RES_OK;
    }
    const uint32_t nUpdates = m_nLevelUpdates.load(std::memory_order_relaxed);
    if (nUpdates == m_nLastSeenUpdates.load(std::memory_order_relaxed)) {
        int32_t nStale = m_nStaleReads.load(std::memory_order_relaxed);
        if (nStale < 5) m_nStaleReads.store(++nStale, std::memory_order_relaxed);
        if (nStale >= 5) m_fLevel.store(0.0f, std::memory_order_relaxed);
    } else {
        m_nStaleReads.store(0, std::memory_order_relaxed);
    }
    m_nLastSeenUpdates.store(nUpdates, std::memory_order_relaxed);
    const double fValue = static_cast<double>(m_fLevel.load(std::memory_order_relaxed)) *
                          m_fLevelVolRatio.load(std::memory_order_relaxed) * m_nLevelOutScale / m_nLevelInScale;
    *pnLevel = fValue > 0.0 ? static_cast<int32_t>(fValue) : 0;
    return RES_OK;
}

int32_t CAudDevBase::EnableLevel(uint8_t bEnable)
{
    m_bLevelEnabled.store(bEnable != 0, std::memory_order_relaxed);
    return RES_OK;
}

int32_t CAudDevBase::SetGain(float fGain)
{
    m_fGain.store(fGain, std::memory_order_relaxed);
    return RES_OK;
}

float CAudDevBase::GetGain() { return m_fGain.load(std::memory_order_relaxed); }

void CAudDevBase::UpdateLevel(const int16_t* pSamples, int32_t nSamples)
{
    const float fPeak = static_cast<float>(PeakMagnitude(pSamples, nSamples));
    float fLevel = m_fLevel.load(std::memory_order_relaxed) * m_fLevelDecay;
    m_nLevelUpdates.fetch_add(1, std::memory_order_relaxed);
    if (fPeak > fLevel) fLevel = fPeak;
    m_fLevel.store(fLevel, std::memory_order_relaxed);
}

void CAudDevBase::DecayLevel()
{
    float fLevel = m_fLevel.load(std::memory_order_relaxed) * m_fLevelDecay;
    if (fLevel < 0.0f) fLevel = 0.0f;
    m_fLevel.store(fLevel, std::memory_order_relaxed);
    m_nLevelUpdates.fetch_add(1, std::memory_order_relaxed);
}

void CAudDevBase::ApplyGainToBuffer(CDatBuf* pBuf)
{
    const float fGain = GetGain();
    if (fGain == 1.0f) return;
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    if (pBuf->GetData(&nLen, &pData) != RES_OK || pData == nullptr) return;
    ScaleSamples(reinterpret_cast<int16_t*>(pData), nLen / 2, fGain);
}

void CAudDevBase::UpdateLevelFromBuffer(const CDatBuf* pBuf)
{
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    pBuf->GetData(&nLen, &pData);
    UpdateLevel(reinterpret_cast<const int16_t*>(pData), pData ? nLen / 2 : 0);
}
