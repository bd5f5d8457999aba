// Background music and the operations around it: the capture device's own recording line (stereo mix or
// microphone), the extra capture sources (loopback and hook) mixed in by the capture mixer, the hook source's
// queries, the microphone boost, and the host's device-change sink. The recording-line and source operations
// belong to the Windows capture base; a capture device or source without it counts as missing.
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/topo/kx_topo.h"
#include "devices/win/device_notification.h"
#include "devices/win/win_in_cap.h"
#include "platform/win/com.h"

CWinInCap* CKXTopo::WinCapture() const { return dynamic_cast<CWinInCap*>(m_pCapture.get()); }

CWinInCap* CKXTopo::ExtraSource(int32_t nIndex) const
{
    if (nIndex < 0 || nIndex >= m_nExtraSources) return nullptr;
    return dynamic_cast<CWinInCap*>(m_extraSources[nIndex].get());
}

int32_t CKXTopo::FindExtraSource(int32_t nType) const
{
    for (int32_t i = 0; i < m_nExtraSources; ++i) {
        if (ExtraSource(i) && ExtraSource(i)->GetSourceType() == nType) return i;
    }
    return -1;
}

void CKXTopo::ApplyVad()
{
    // Background music would be cut by the voice-activity gate: the gate stays off while music plays.
    const bool bEffective = m_bKeptVad && !m_bBgMusicOn;
    KXLog("[INFO] Prep -- VAD m_bVadOn [%s] Detected\n", bEffective ? "On" : "Off");
    m_pVad->EnableVad(bEffective);
}

int32_t CKXTopo::SwitchOwnBgLine(CWinInCap* pCapture, bool bEnable)
{
    // With Core Audio the line is another endpoint: the device re-opens, so a running graph stops around it.
    const bool bRestart = IsRunning() && pCapture->HasCoreAudio() != 0;
    if (bRestart) Stop();
    int32_t nResult = bEnable ? pCapture->SelectStereoMixSource() : pCapture->SelectMicSource();
    if (bRestart) nResult |= Start();
    // The card's own microphone path into its output is heard only while music is taken from the line.
    for (UserChain& chain : m_chains) {
        if (chain.pRender) chain.pRender->MuteMicSrcOfRender(bEnable ? 0 : 1);
    }
    return nResult;
}

int32_t CKXTopo::SwitchExtraBgSource(CWinInCap* pCapture, bool bEnable, int32_t* pnKept)
{
    if (!m_pCaptureMix) return RES_NULLPOINTER;
    const int32_t nFound = FindExtraSource(m_bBgFromHook ? CAP_SOURCE_HOOK : CAP_SOURCE_LOOPBACK);
    if (nFound >= 0) m_nSelExtra = nFound;
    CWinInCap* pSource = ExtraSource(m_nSelExtra);
    if (!pSource) return RES_FAIL;
    CResamplePrep* pResampler = m_resamplers[m_nSelExtra].get();
    if (!pResampler) return RES_NULLPOINTER;

    bool bLevelOn = true;
    pCapture->IsLevelEnabled(&bLevelOn);
    const int32_t nMix = m_pCaptureMix->EnableBackgroundMusic(bEnable);
    if (nMix != RES_OK) return nMix;
    // The source is switched whatever its resampler answered: that answer is the switch's result.
    if (bEnable) *pnKept = pResampler->SetActive(true);
    pSource->EnableLevel(bEnable && bLevelOn ? 1 : 0);
    pSource->EnableCapture(bEnable);
    if (!bEnable) *pnKept = pResampler->SetActive(false);
    return RES_OK;
}

int32_t CKXTopo::EnableBgMusic(bool bEnable)
{
    CWinInCap* pCapture = WinCapture();
    if (!pCapture || !m_pRender) return RES_NULLPOINTER;
    m_bBgMusicOn = bEnable;
    int32_t nResult = RES_OK;
    if (!m_bBgFromExtra) {
        nResult = SwitchOwnBgLine(pCapture, bEnable);
    } else {
        const int32_t nEnded = SwitchExtraBgSource(pCapture, bEnable, &nResult);
        if (nEnded != RES_OK) return nEnded;
    }
    // Music on forces the gate off; music off gives the host's own VAD switch back.
    if (m_pVad) ApplyVad();
    if (!bEnable) {
        m_bBgFromExtra = false;
        m_bBgFromHook = false;
    }
    return nResult;
}

int32_t CKXTopo::GetBgMusicState()
{
    CWinInCap* pCapture = WinCapture();
    if (!pCapture) return RES_NULLPOINTER;
    const int32_t nLine = pCapture->IsStereoMixSelected();
    if (m_bBgFromHook) {
        CWinInCap* pSource = ExtraSource(m_nSelExtra);
        return pSource ? pSource->IsCaptureOn() : RES_FAIL;
    }
    if (m_bBgFromExtra || nLine < 0) return m_bBgMusicOn ? 1 : 0;
    return nLine;
}

int32_t CKXTopo::CheckBgMusicDevice()
{
    CWinInCap* pCapture = WinCapture();
    if (!pCapture || !m_pRender) return RES_NULLPOINTER;
    return pCapture->CheckBgMusicDevice();
}

CWinInCap* CKXTopo::SelectedHookSource() const
{
    CWinInCap* pSource = ExtraSource(m_nSelExtra);
    return pSource && pSource->GetSourceType() == CAP_SOURCE_HOOK ? pSource : nullptr;
}

int32_t CKXTopo::IsHookSourceOn()
{
    CWinInCap* pSource = SelectedHookSource();
    return pSource ? pSource->IsCaptureOn() : RES_FAIL;
}

int32_t CKXTopo::GetHookCommunicateID(int32_t* pnId)
{
    if (!pnId) return RES_NULLPOINTER;
    // Only a hook source has an ID to hand to the hook process.
    CWinInCap* pSource = SelectedHookSource();
    return pSource ? pSource->GetCommunicateID(pnId) : RES_FAIL;
}

int32_t CKXTopo::QueryHookInfo(void* pInfo)
{
    CWinInCap* pSource = ExtraSource(FindExtraSource(CAP_SOURCE_HOOK));
    return pSource ? pSource->FindHookInfo(static_cast<const char16_t*>(pInfo)) : RES_FAIL;
}

int32_t CKXTopo::GetCapMicBoost(bool* pbEnabled)
{
    CWinInCap* pCapture = WinCapture();
    if (!pCapture || !pbEnabled) return RES_NULLPOINTER;
    return pCapture->GetDevMicBoost(pbEnabled);
}

int32_t CKXTopo::SetCapMicBoost(bool bEnabled)
{
    CWinInCap* pCapture = WinCapture();
    return pCapture ? pCapture->SetDevMicBoost(bEnabled) : RES_NULLPOINTER;
}

int32_t CKXTopo::RegisterDeviceChangeSink(CDeviceChangeSink* pSink)
{
    if (!pSink) return RES_FAIL;
    if (!m_pNotifyHolder) {
        m_pNotifyHolder.reset(new (std::nothrow) CDeviceNotifyHolder(pSink));
        if (!m_pNotifyHolder) return RES_FAIL;
        CoInitialize(nullptr);
    }
    // A later registration keeps the first sink and only makes a fresh client.
    return m_pNotifyHolder->Reset();
}

int32_t CKXTopo::UnregisterDeviceChangeSink()
{
    if (!m_pNotifyHolder) return RES_FAIL;
    const int32_t nResult = m_pNotifyHolder->EndClient();
    CoUninitialize();
    m_pNotifyHolder.reset();
    return nResult;
}
