/*
 * Runs the gain cores in their microphone-level mode and keeps the level state that goes with it.
 * A host gives the current level to SetMicLevel, sends blocks through the processing of CAgc,
 * which has AnalyzeNearChannel look at each channel first, and then reads GetSuggestedMicLevel.
 * AddFarend is a separate path with its own stored format and pair of resamplers, so a far-end
 * format change leaves the near-end format alone.
 */
#include "audiodsp/agc/anlg_agc.h"

#include <algorithm>

namespace audiodsp {

namespace {

constexpr int32_t kMaxMicLevel = 65535;
constexpr int32_t kNoSuggestion = 32767;

}  // namespace

CAnlgAgc::CAnlgAgc()
{
    if (!m_bCreated)
        return;
    // Stays false until the last step succeeds, so a failed core or resampler leaves the guarded
    // methods refusing work.
    m_bCreated = false;
    m_nMinLevel = 0;
    m_nMaxLevel = kMaxMicLevel;
    m_nMicLevel = 0;
    m_nSuggestedLevel = kNoSuggestion;
    m_nMode = AGC_MODE_ADAPTIVE_ANALOG;
    // The constructor of CAgc cannot reach this class's override, so the cores are set up here,
    // after the level range they take is stored.
    if (CAnlgAgc::InitCores() != 0 || ConfigureCores(4, 40) != 0)
        return;
    m_pFarendOut = MakeResampler();
    m_pFarendIn = MakeResampler();
    if (!m_pFarendOut || !m_pFarendIn)
        return;
    m_bCreated = true;
}

CAnlgAgc::~CAnlgAgc() = default;

int CAnlgAgc::InitCores()
{
    for (auto& pCore : m_apCore) {
        if (agc_init(pCore.get(), m_nMinLevel, m_nMaxLevel, AGC_MODE_ADAPTIVE_ANALOG) != 0)
            return -1;
    }
    return 0;
}

void CAnlgAgc::Restart()
{
    CAgc::Restart();
    if (!m_bCreated)
        return;
    m_nSuggestedLevel = kNoSuggestion;
    m_anLevel[0] = m_anLevel[1] = m_nMicLevel;
    RestartResampler(m_pFarendIn.get());
    RestartResampler(m_pFarendOut.get());
}

void CAnlgAgc::Reset()
{
    CAgc::Reset();
    ResetFarend();
}

void CAnlgAgc::ResetFarend()
{
    // Without this check, Reset on an object whose set-up failed could call through a null
    // resampler.
    if (!m_bCreated)
        return;
    m_pFarendOut->Reset();
    m_pFarendIn->Reset();
}

void CAnlgAgc::SetFarendFormat(int nRate, int nChannels)
{
    // The stored format starts as 0, 0, so the first block counts as a change; later blocks of the
    // same format keep the resampler state.
    if (!m_bCreated || (nRate == m_nFarendRate && nChannels == m_nFarendChannels))
        return;
    m_nFarendRate = nRate;
    m_nFarendChannels = nChannels;
    ResetFarend();
}

void CAnlgAgc::SetMicLevel(int nLevel)
{
    if (!m_bCreated)
        return;
    // With the range 0 to 65535, a level of 70000 is stored as 65535 and -5 as 0.
    nLevel = std::clamp(nLevel, int(m_nMinLevel), int(m_nMaxLevel));
    if (m_nMode == AGC_MODE_ADAPTIVE_ANALOG)
        m_anLevel[0] = m_anLevel[1] = nLevel;
    m_nMicLevel = nLevel;
}

int CAnlgAgc::GetMicLevel() const
{
    return m_bCreated ? m_nMicLevel : -1;
}

void CAnlgAgc::SetEcho(bool bEcho)
{
    if (m_bCreated)
        m_bEcho = bEcho;
}

int CAnlgAgc::GetSuggestedMicLevel() const
{
    return m_bCreated ? m_nSuggestedLevel : -1;
}

bool CAnlgAgc::GetSaturation() const
{
    return m_bCreated && m_bSaturation;
}

int CAnlgAgc::AnalyzeNearChannel(int nChannel, int16_t* pSamples, int, int, int nSamples)
{
    if (!m_bCreated)
        return -1;
    // The microphone-level mode analyses the block (and applies the boost above the device's range); the
    // virtual-microphone step of the digital mode is not provided.
    if (m_nMode != AGC_MODE_ADAPTIVE_ANALOG)
        return -1;
    return agc_add_mic(m_apCore[nChannel].get(), pSamples, nSamples);
}

int CAnlgAgc::AddFarend(int16_t* pSamples, int nRate, int nChannels, int nFrames)
{
    if (!m_bCreated)
        return -1;
    if (!m_bEnabled)
        return 0;
    if (pSamples == nullptr || nFrames <= 0 || !IsBlockFormat(nRate, nChannels, nFrames))
        return -1;
    SetFarendFormat(nRate, nChannels);
    // The cores below read m_aanChannel, so the load comes first; a core that refuses its channel
    // ends the call before StoreChannels.
    if (LoadChannels(pSamples, nRate, nChannels, m_pFarendIn.get()) != 0)
        return -1;
    for (int c = 0; c < nChannels; ++c) {
        if (agc_add_farend(m_apCore[c].get(), m_aanChannel[c].data(), AGC_BLOCK_LEN) < 0)
            return -1;
    }
    return StoreChannels(pSamples, nRate, nChannels, nFrames, m_pFarendOut.get());
}

}  // namespace audiodsp
