// The control operations of the product topology that a call needs: the network path, the user identifier,
// the microphone switch and the device states, the send-chain switches, the packet duration, the jitter delay
// and window, and the test sound.
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/topo/kx_topo.h"
#include "platform/win/system.h"

int32_t CKXTopo::SetNetworkSink(CNetworkSink* pSink)
{
    if (!m_pNetSink) return RES_NULLPOINTER;
    m_pNetSink->SetNetworkSink(pSink, m_pNetSrc.get());
    return RES_OK;
}

int32_t CKXTopo::ReceiveNetPacket(const uint8_t* pBuf, int32_t nLen, int32_t nUIDLo, int32_t nUIDHi)
{
    return m_pNetSrc ? m_pNetSrc->ReceiveNetPacket(pBuf, nLen, nUIDLo, nUIDHi) : RES_NULLPOINTER;
}

int32_t CKXTopo::ReceiveNetPacket(const uint8_t* pBuf, int32_t nLen, int32_t nType)
{
    return m_pNetSrc ? m_pNetSrc->ReceiveNetPacket(pBuf, nLen, nType) : RES_NULLPOINTER;
}

int32_t CKXTopo::ReceiveEOS(int32_t nUIDLo, int32_t nUIDHi)
{
    return m_pNetSrc ? m_pNetSrc->ReceiveEOS(nUIDLo, nUIDHi) : RES_NULLPOINTER;
}

int32_t CKXTopo::ReceiveEOS(uint32_t nUID) { return m_pNetSrc ? m_pNetSrc->ReceiveEOS(nUID) : RES_NULLPOINTER; }

int32_t CKXTopo::SetUserID(uint32_t uUID)
{
    if (!m_pKXEnc) return RES_NULLPOINTER;
    const int64_t nId = static_cast<int64_t>(uUID);
    return m_pKXEnc->SetInputId(0, &nId);
}

int32_t CKXTopo::EnableLoopRender(bool bLoop)
{
    if (!m_pNetSink) return RES_NULLPOINTER;
    m_pNetSink->EnableLoopRender(bLoop);
    return RES_OK;
}

int32_t CKXTopo::EnableMic(bool bEnable)
{
    if (!m_pVad || !m_pCapture || !m_pRec) return RES_NULLPOINTER;
    m_pCapture->EnableLevel(bEnable ? 1 : 0);
    m_pRec->SetLocalSide(bEnable);
    if (m_bBgFromExtra) {
        for (int32_t i = 0; i < m_nExtraSources; ++i) {
            if (m_extraSources[i]) m_extraSources[i]->EnableLevel(bEnable ? 1 : 0);
        }
    }
    // Background music from the device's own line keeps an older system's device capturing with the
    // microphone off.
    bool bActive = bEnable;
    if (m_bBgMusicOn && !m_bBgFromExtra) {
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        if (GetVersionExW(&info) && info.dwMajorVersion < 6) bActive = true;
    }
    m_pCapture->SetActive(bActive);
    KXLog("[INFO] CPrepVad -- Client set VAD EnableOutput [%s] .\n", bEnable ? "true" : "false");
    m_pVad->EnableOutput(bEnable);
    return RES_OK;
}

bool CKXTopo::IsMicDeviceRunning() { return m_pCapture && m_pCapture->IsRunning(); }

bool CKXTopo::IsSpeakerDeviceRunning() { return m_pRender && m_pRender->IsRunning(); }

bool CKXTopo::IsMicEnabled() { return m_pVad && m_pVad->IsOutputEnabled(); }

bool CKXTopo::IsSpeakerEnabled() { return m_pDmx && m_pDmx->IsSpeakerEnabled(); }

int32_t CKXTopo::EnableVad(bool bEnable)
{
    if (!m_pVad) return RES_NULLPOINTER;
    m_bKeptVad = bEnable;
    ApplyVad();
    return RES_OK;
}

bool CKXTopo::IsVadEnabled() { return m_bKeptVad; }

int32_t CKXTopo::EnableAgc(bool bEnable) { return m_pAgc ? m_pAgc->EnableAgc(bEnable) : RES_NULLPOINTER; }

bool CKXTopo::IsAgcEnabled() { return m_pAgc ? m_pAgc->IsAgcEnabled() : true; }

int32_t CKXTopo::EnableNs(bool bEnable)
{
    if (!m_pNs) return RES_NULLPOINTER;
    m_pNs->EnableNs(bEnable);
    return RES_OK;
}

bool CKXTopo::IsNsEnabled() { return m_pNs && m_pNs->IsNsEnabled(); }

int32_t CKXTopo::UseExtraBgSource(bool bUse)
{
    m_bBgFromExtra = bUse;
    return RES_OK;
}

int32_t CKXTopo::UseHookBgSource(bool bUse)
{
    m_bBgFromHook = bUse;
    return RES_OK;
}

int32_t CKXTopo::SetFEC(int32_t nIgnored, int32_t nMode, int32_t nCount, int32_t nBack)
{
    return m_pNetSink ? m_pNetSink->SetFEC(nIgnored, nMode, nCount, nBack) : RES_NULLPOINTER;
}

int32_t CKXTopo::SetPacketDuration(int32_t nMs)
{
    if (!m_pKXEnc) return RES_NULLPOINTER;
    int32_t nFrames = nMs / 20;
    if (nFrames > 10) nFrames = 10;
    if (nFrames < 1) nFrames = 1;
    m_pKXEnc->SetFramesPerPacket(nFrames);
    return RES_OK;
}

int32_t CKXTopo::SetJitterDelay(int32_t nDefaultMS, int32_t nMinMS, int32_t nMaxMS)
{
    for (UserChain& chain : m_chains) {
        if (chain.pJitter) chain.pJitter->SetJitterDelay(nDefaultMS, nMinMS, nMaxMS);
    }
    return RES_OK;
}

int32_t CKXTopo::SetJitterWindow(int32_t nMs)
{
    for (UserChain& chain : m_chains) {
        if (chain.pJitter) chain.pJitter->SetJitterWindow(nMs);
    }
    return RES_OK;
}

int32_t CKXTopo::PlayTestSound(const uint8_t* pBuf, int32_t nLen)
{
    return m_pNetSrc ? CNetSrc::RecvTestSound(m_pNetSrc.get(), pBuf, nLen) : RES_FAIL;
}

int32_t CKXTopo::StopTestSound() { return m_pNetSrc ? CNetSrc::StopTestSound() : RES_FAIL; }

int32_t CKXTopo::ReservedOpA(int32_t, double, int32_t, double) { return RES_OK; }
int32_t CKXTopo::ReservedOpB(double) { return RES_OK; }
int32_t CKXTopo::ReservedOpC(int32_t) { return RES_OK; }
int32_t CKXTopo::ReservedOpD(int32_t) { return RES_OK; }
int32_t CKXTopo::Invoke(int32_t, int32_t, int32_t, void*) { return RES_OK; }
