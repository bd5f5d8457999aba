/*
 * Runs one channel converter per audio channel and rebuilds them only when the format, the block
 * length or a switch-on asks for it; otherwise the filter states carry on from block to block. The
 * caller passes the output capacity in *pnOutSamples and gets the sample count back there.
 * Failures come back as negative codes.
 */
#include "audiodsp/resample/resample.h"

#include <new>

namespace audiodsp {

int CResample::Process(const int16_t* pSrc, int nSrcRate, int16_t* pDst, int nDstRate, int nSamples, int nChannels,
                       int* pnOutSamples)
{
    if (!m_bEnabled) return 0;
    m_bResult = false;
    if (!pnOutSamples) return -1;
    const int nCapacity = *pnOutSamples;
    SetResampleFormat(nSrcRate, nDstRate, nChannels);
    // Reads and clears the request in one step, so a switch-on that arrives later from another
    // thread is kept for the next call.
    if (m_bRestart.exchange(false)) m_bReconfigure = true;
    if (m_bReconfigure || nSamples != m_nInSamples) {
        const int nBuilt = Build(nSamples, nCapacity);
        if (nBuilt != 0) return nBuilt; // reconfigure stays set: the next call tries again
        m_bReconfigure = false;
        m_bCreated = true;
    } else if (nCapacity < m_nOutSamples) {
        return -2;
    }
    *pnOutSamples = m_nOutSamples;
    const int nResult = Convert(pSrc, pDst);
    m_bResult = nResult == 0;
    return nResult;
}

void CResample::Enable(bool bEnable)
{
    // The request is stored before the base class is switched on, so the first call that runs
    // again finds it. Enabling a converter that is already on keeps its filter states.
    if (bEnable && !m_bEnabled.load()) m_bRestart.store(true);
    CDsp::Enable(bEnable);
}

void CResample::SetResampleFormat(int nSrcRate, int nDstRate, int nChannels)
{
    const bool bChanged = SetFormat(nSrcRate, nChannels);
    if (bChanged || nDstRate != m_nDstRate) m_bReconfigure = true;
    m_nDstRate = nDstRate;
}

int CResample::Build(int nSamples, int nCapacity)
{
    Free();
    const ResampleMode* pMode = FindResampleMode(m_nRate, m_nDstRate);
    if (!pMode || (m_nChannels != 1 && m_nChannels != 2)) return -2;
    const int nLayout = m_nChannels - 1;
    if (nSamples <= 0 || nSamples % pMode->anMultiple[nLayout] != 0 || nSamples > pMode->anMaxInput[nLayout])
        return -2;
    // Exact, since each length multiple is divisible by nOutDen: 882 stereo samples from 44100 to
    // 8000 Hz give 882 * 80 / 441 = 160. The input limits keep the product within 32 bits.
    const int nOutSamples = nSamples * pMode->nOutNum / pMode->nOutDen;
    if (nCapacity < nOutSamples) return -2;
    for (int c = 0; c < m_nChannels; ++c) {
        m_apChannel[c].reset(new (std::nothrow) CResampleChannel(*pMode));
        if (!m_apChannel[c]) {
            Free();
            return -2;
        }
    }
    m_pMode = pMode;
    m_nInSamples = nSamples;
    m_nOutSamples = nOutSamples;
    return 0;
}

void CResample::Free()
{
    m_pMode = nullptr;
    m_nInSamples = 0;
    m_nOutSamples = 0;
    for (auto& pChannel : m_apChannel) pChannel.reset();
}

int CResample::Convert(const int16_t* pSrc, int16_t* pDst)
{
    // Reached without a mode when a failed Build left the stored length at 0 and the next call
    // passes 0 samples, which then counts as unchanged.
    if (!m_pMode) return -2;
    if (!pSrc || !pDst) return -1;
    // Stereo channels are converted one after the other straight from and into the interleaved blocks.
    for (int c = 0; c < m_nChannels; ++c) m_apChannel[c]->Run(pSrc + c, m_nInSamples / m_nChannels, pDst + c, m_nChannels);
    return 0;
}

} // namespace audiodsp
