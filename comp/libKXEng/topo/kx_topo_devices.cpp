// The device controls: speaker 0's render device answers the speaker side's queries, every render device takes
// a selection and a volume, the capture device answers the microphone side. Indices below -1 are refused before
// they reach a device list, and null out-pointers before they reach a device.
#include <algorithm>

#include "comp/libKXEng/topo/kx_topo.h"

namespace {

int32_t ReadVolume(CAudDevBase* pDev, int32_t* pnVol)
{
    if (!pnVol) return RES_NULLPOINTER;
    uint32_t nVol = 0;
    const int32_t nResult = pDev->GetVolume(&nVol);
    *pnVol = static_cast<int32_t>(nVol);
    return nResult;
}

int32_t ReadMute(CAudDevBase* pDev, bool* pbMute)
{
    if (!pbMute) return RES_NULLPOINTER;
    uint8_t bMute = 0;
    const int32_t nResult = pDev->GetMuteState(&bMute);
    *pbMute = bMute != 0;
    return nResult;
}

int32_t ReadName(CAudDevBase* pDev, int32_t nDevIdx, char16_t* pszName, int32_t nNameLen, char16_t* pszId,
                 int32_t nIdLen)
{
    if (nDevIdx < -1) return RES_FAIL;
    if (!pszName || !pszId) return RES_NULLPOINTER;
    return pDev->GetDevName(nDevIdx, pszName, nNameLen, pszId, nIdLen);
}

} // namespace

int32_t CKXTopo::RerunBgMusicOnOwnLine()
{
    // The device's own recording line is chosen again on the newly selected device.
    return m_bBgMusicOn && !m_bBgFromExtra ? EnableBgMusic(true) : RES_OK;
}

int32_t CKXTopo::GetOutDevCnt(int32_t* pnCnt)
{
    if (!m_pRender || !pnCnt) return RES_NULLPOINTER;
    return m_pRender->GetDevCnt(pnCnt);
}

int32_t CKXTopo::GetOutDevName(int32_t nDevIdx, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen)
{
    if (!m_pRender) return RES_NULLPOINTER;
    return ReadName(m_pRender, nDevIdx, pszName, nNameLen, pszId, nIdLen);
}

int32_t CKXTopo::SelOutDev(int32_t nDevIdx)
{
    if (!m_pRender) return RES_NULLPOINTER;
    if (nDevIdx < -1) return RES_FAIL;
    int32_t nResult = RES_OK;
    for (UserChain& chain : m_chains) {
        if (chain.pRender) nResult |= chain.pRender->SelDev(nDevIdx);
    }
    return nResult | RerunBgMusicOnOwnLine();
}

int32_t CKXTopo::GetSelOutDev(int32_t* pnDevIdx)
{
    if (!m_pRender || !pnDevIdx) return RES_NULLPOINTER;
    return m_pRender->GetSelDev(pnDevIdx);
}

int32_t CKXTopo::GetOutDevVol(int32_t* pnVol) { return m_pRender ? ReadVolume(m_pRender, pnVol) : RES_NULLPOINTER; }

int32_t CKXTopo::SetOutDevVol(int32_t nVol)
{
    if (!m_pRender) return RES_NULLPOINTER;
    int32_t nResult = RES_OK;
    for (UserChain& chain : m_chains) {
        if (chain.pRender) nResult |= chain.pRender->SetVolume(static_cast<uint32_t>(nVol));
    }
    return nResult;
}

int32_t CKXTopo::GetOutDevLvl(int32_t* pnLvl)
{
    if (!m_pRender || !pnLvl) return RES_NULLPOINTER;
    // The device that has written the most frames plays the call; on a tie the later speaker's.
    CAudRndBase* pBest = m_pRender;
    for (UserChain& chain : m_chains) {
        CAudRndBase* pRender = chain.pRender.get();
        if (!pRender || pRender->GetFramesWritten() < pBest->GetFramesWritten()) continue;
        pRender->GetLevel(pnLvl);
        pBest = pRender;
    }
    return RES_OK;
}

int32_t CKXTopo::GetRndMuteState(bool* pbMute) { return m_pRender ? ReadMute(m_pRender, pbMute) : RES_NULLPOINTER; }

int32_t CKXTopo::TestOutDev() { return m_pRender ? m_pRender->TestDevice() : RES_NULLPOINTER; }

int32_t CKXTopo::SetRndMuteState(const char16_t* strGuid, bool bMute)
{
    if (!m_pRender || !strGuid) return RES_NULLPOINTER;
    return m_pRender->SetMuteState(strGuid, bMute ? 1 : 0);
}

int32_t CKXTopo::GetCapDevCnt(int32_t* pnCnt)
{
    if (!m_pCapture || !pnCnt) return RES_NULLPOINTER;
    return m_pCapture->GetDevCnt(pnCnt);
}

int32_t CKXTopo::GetCapDevName(int32_t nDevIdx, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen)
{
    if (!m_pCapture) return RES_NULLPOINTER;
    return ReadName(m_pCapture.get(), nDevIdx, pszName, nNameLen, pszId, nIdLen);
}

int32_t CKXTopo::SelCapDev(int32_t nDevIdx)
{
    if (!m_pCapture) return RES_NULLPOINTER;
    if (nDevIdx < -1) return RES_FAIL;
    return m_pCapture->SelDev(nDevIdx) | RerunBgMusicOnOwnLine();
}

int32_t CKXTopo::GetSelCapDev(int32_t* pnDevIdx)
{
    if (!m_pCapture || !pnDevIdx) return RES_NULLPOINTER;
    return m_pCapture->GetSelDev(pnDevIdx);
}

int32_t CKXTopo::GetCapDevVol(int32_t* pnVol)
{
    return m_pCapture ? ReadVolume(m_pCapture.get(), pnVol) : RES_NULLPOINTER;
}

int32_t CKXTopo::SetCapDevVol(int32_t nVol)
{
    return m_pCapture ? m_pCapture->SetVolume(static_cast<uint32_t>(nVol)) : RES_NULLPOINTER;
}

int32_t CKXTopo::GetCapDevLvl(int32_t* pnLvl)
{
    if (!m_pCapture || !pnLvl) return RES_NULLPOINTER;
    *pnLvl = 0;
    m_pCapture->GetLevel(pnLvl);
    if (m_bBgMusicOn && m_bBgFromExtra) {
        for (int32_t i = 0; i < m_nExtraSources; ++i) {
            int32_t nLevel = 0;
            if (m_extraSources[i] && m_extraSources[i]->GetLevel(&nLevel) == RES_OK) *pnLvl = std::max(*pnLvl, nLevel);
        }
    }
    return RES_OK;
}

int32_t CKXTopo::GetCapMuteState(bool* pbMute)
{
    return m_pCapture ? ReadMute(m_pCapture.get(), pbMute) : RES_NULLPOINTER;
}

int32_t CKXTopo::TestCapDev() { return m_pCapture ? m_pCapture->TestDevice() : RES_NULLPOINTER; }

int32_t CKXTopo::SetCapMuteState(const char16_t* strGuid, bool bMute)
{
    if (!m_pCapture || !strGuid) return RES_NULLPOINTER;
    return m_pCapture->SetMuteState(strGuid, bMute ? 1 : 0);
}

int32_t CKXTopo::GetSoftBoost(bool* pbEnabled)
{
    if (!m_pCapture || !pbEnabled) return RES_FAIL;
    return m_pCapture->GetSoftBoost(pbEnabled);
}

int32_t CKXTopo::SetSoftBoost(bool bEnabled)
{
    if (!m_pCapture) return RES_FAIL;
    bool bCurrent = false;
    m_pCapture->GetSoftBoost(&bCurrent);
    return bCurrent == bEnabled ? RES_OK : m_pCapture->SetSoftBoost(bEnabled);
}

int32_t CKXTopo::SetSoftBoostRatio(float fRatio)
{
    return m_pCapture ? m_pCapture->SetSoftBoostRatio(fRatio) : RES_FAIL;
}
