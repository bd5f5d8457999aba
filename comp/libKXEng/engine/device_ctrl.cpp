// The control objects' argument checks and forwarding, and the sequences around a selection by index.
#include "comp/libKXEng/engine/device_ctrl.h"

#include <string_view>

#include "comp/libKXEng/engine/engine_guard.h"
#include "comp/libKXEng/engine/engine_log.h"

template <class F>
int32_t CDeviceCtrlBase::Call(const char* pszCall, F&& fnCall)
{
    CEngineGate gate(*m_pLock, EngineEntry::Call);
    if (gate.Refused()) return RES_FAIL;
    if (!m_pTopo) return RES_NULLPOINTER;
    const int32_t nResult = Guarded<int32_t>([&] { return fnCall(*m_pTopo); });
    if (pszCall) LogTopoFailure(nResult, pszCall);
    return nResult;
}

#define DEV_NAME_CALL(fn) \
    "m_pTopo->" #fn "(nDevIdx, pInfo->strDevName, SP_ENG_MAX_DEV_NAME, pInfo->strDevID, SP_ENG_MAX_DEV_NAME)"

namespace {

// Selects the first device whose identifier equals pszId exactly, through the interface's own count, name
// and select operations: that selection's result, or -1 (no devices, no match, null identifier).
template <class Ctrl>
int32_t SelectById(Ctrl* pCtrl, const char16_t* pszId, int32_t (Ctrl::*pfnCount)(int32_t*),
                   int32_t (Ctrl::*pfnName)(int32_t, SP_ENG_DEV_INFO*), int32_t (Ctrl::*pfnSelect)(int32_t))
{
    if (!pszId) return RES_FAIL;
    int32_t nCount = 0;
    if ((pCtrl->*pfnCount)(&nCount) != RES_OK || nCount <= 0) return RES_FAIL;
    const std::u16string_view id(pszId);
    for (int32_t i = 0; i < nCount; ++i) {
        SP_ENG_DEV_INFO info{};
        if ((pCtrl->*pfnName)(i, &info) != RES_OK) continue;
        info.strDevID[SP_ENG_MAX_DEV_NAME - 1] = 0;
        if (id == std::u16string_view(info.strDevID)) return (pCtrl->*pfnSelect)(i);
    }
    return RES_FAIL;
}

// Selects a device by index on the topology, logging a failure, and applies the microphone and speaker switches
// read before it again: the OR of the three results.
int32_t SelectAndReapply(CKXTopo& t, int32_t (CKXTopo::*pfnSelect)(int32_t), int32_t nDevIdx, const char* pszLog)
{
    const bool bMic = t.IsMicEnabled();
    const bool bSpeaker = t.IsSpeakerEnabled();
    const int32_t nResult = (t.*pfnSelect)(nDevIdx);
    LogTopoFailure(nResult, pszLog);
    return nResult | t.EnableMic(bMic) | t.EnableSpeaker(bSpeaker);
}

} // namespace

int32_t CSpkCtrl::GetOutDevCnt(int32_t* pnCnt)
{
    if (!pnCnt) return RES_NULLPOINTER;
    *pnCnt = 0;
    return Call("m_pTopo->GetOutDevCnt(pnCnt)", [&](CKXTopo& t) { return t.GetOutDevCnt(pnCnt); });
}

int32_t CSpkCtrl::GetOutDevName(int32_t nDevIdx, SP_ENG_DEV_INFO* pInfo)
{
    if (!pInfo) return RES_NULLPOINTER;
    pInfo->strDevName[0] = 0;
    return Call(DEV_NAME_CALL(GetOutDevName), [&](CKXTopo& t) {
        return t.GetOutDevName(nDevIdx, pInfo->strDevName, SP_ENG_MAX_DEV_NAME, pInfo->strDevID, SP_ENG_MAX_DEV_NAME);
    });
}

int32_t CSpkCtrl::SelectDeviceById(const char16_t* pszId)
{
    return SelectById<CSpkCtrl>(this, pszId, &CSpkCtrl::GetOutDevCnt, &CSpkCtrl::GetOutDevName, &CSpkCtrl::SelOutDev);
}

int32_t CSpkCtrl::SelOutDev(int32_t nDevIdx)
{
    return Call(nullptr, [&](CKXTopo& t) {
        // The device reports its selection one higher than it takes it.
        int32_t nSelected = 0;
        t.GetSelOutDev(&nSelected);
        if (nSelected - 1 == nDevIdx) return RES_OK;
        return SelectAndReapply(t, &CKXTopo::SelOutDev, nDevIdx, "m_pTopo->SelOutDev(nDevIdx)");
    });
}

int32_t CSpkCtrl::GetSelOutDev(int32_t* pnDevIdx)
{
    return Call("m_pTopo->GetSelOutDev(pnDevIdx)", [&](CKXTopo& t) { return t.GetSelOutDev(pnDevIdx); });
}

int32_t CSpkCtrl::GetOutDevVol(int32_t* pnVol)
{
    return Call("m_pTopo->GetOutDevVol(pnVol)", [&](CKXTopo& t) { return t.GetOutDevVol(pnVol); });
}

int32_t CSpkCtrl::SetOutDevVol(int32_t nVol)
{
    return Call("m_pTopo->SetOutDevVol(nVol)", [&](CKXTopo& t) { return t.SetOutDevVol(nVol); });
}

int32_t CSpkCtrl::GetOutDevLvl(int32_t* pnLvl)
{
    if (!pnLvl) return RES_NULLPOINTER;
    return Call("m_pTopo->GetOutDevLvl(pnLvl)", [&](CKXTopo& t) { return t.GetOutDevLvl(pnLvl); });
}

int32_t CSpkCtrl::GetRndMuteState(bool* bMute)
{
    if (!bMute) return RES_NULLPOINTER;
    return Call("m_pTopo->GetRndMuteState(bMute)", [&](CKXTopo& t) { return t.GetRndMuteState(bMute); });
}

int32_t CSpkCtrl::TestOutDev()
{
    return Call(nullptr, [](CKXTopo& t) { return t.TestOutDev(); });
}

int32_t CSpkCtrl::SetRndMuteState(const char16_t* strGuid, bool bMute)
{
    return Call("m_pTopo->SetRndMuteState(strGuid, bMute)",
                [&](CKXTopo& t) { return t.SetRndMuteState(strGuid, bMute); });
}

int32_t CMicCtrl::GetCapDevCnt(int32_t* pnCnt)
{
    if (!pnCnt) return RES_NULLPOINTER;
    *pnCnt = 0;
    return Call("m_pTopo->GetCapDevCnt(pnCnt)", [&](CKXTopo& t) { return t.GetCapDevCnt(pnCnt); });
}

int32_t CMicCtrl::GetCapDevName(int32_t nDevIdx, SP_ENG_DEV_INFO* pInfo)
{
    if (!pInfo) return RES_NULLPOINTER;
    pInfo->strDevName[0] = 0;
    return Call(DEV_NAME_CALL(GetCapDevName), [&](CKXTopo& t) {
        return t.GetCapDevName(nDevIdx, pInfo->strDevName, SP_ENG_MAX_DEV_NAME, pInfo->strDevID, SP_ENG_MAX_DEV_NAME);
    });
}

int32_t CMicCtrl::SelectDeviceById(const char16_t* pszId)
{
    return SelectById<CMicCtrl>(this, pszId, &CMicCtrl::GetCapDevCnt, &CMicCtrl::GetCapDevName, &CMicCtrl::SelCapDev);
}

int32_t CMicCtrl::SelCapDev(int32_t nDevIdx)
{
    return Call(nullptr, [&](CKXTopo& t) {
        int32_t nSelected = -1;
        t.GetSelCapDev(&nSelected);
        if (nSelected - 1 == nDevIdx) {
            // The same device is opened again; that is no failure for the host.
            LogTopoFailure(t.SelCapDev(nDevIdx), "m_pTopo->SelCapDev(nDevIdx)");
            return RES_OK;
        }
        return SelectAndReapply(t, &CKXTopo::SelCapDev, nDevIdx, "m_pTopo->SelCapDev(nDevIdx)");
    });
}

int32_t CMicCtrl::GetSelCapDev(int32_t* pnDevIdx)
{
    return Call("m_pTopo->GetSelCapDev(pnDevIdx)", [&](CKXTopo& t) { return t.GetSelCapDev(pnDevIdx); });
}

int32_t CMicCtrl::GetCapDevVol(int32_t* pnVol)
{
    return Call("m_pTopo->GetCapDevVol(pnVol)", [&](CKXTopo& t) { return t.GetCapDevVol(pnVol); });
}

int32_t CMicCtrl::SetCapDevVol(int32_t nVol)
{
    return Call("m_pTopo->SetCapDevVol(nVol)", [&](CKXTopo& t) { return t.SetCapDevVol(nVol); });
}

int32_t CMicCtrl::GetCapMicBoost(bool* pEnabled)
{
    if (!pEnabled) return RES_NULLPOINTER;
    return Call("m_pTopo->GetCapMicBoost(pEnabled)", [&](CKXTopo& t) { return t.GetCapMicBoost(pEnabled); });
}

int32_t CMicCtrl::SetCapMicBoost(bool bEnabled)
{
    return Call("m_pTopo->SetCapMicBoost(bEnabled)", [&](CKXTopo& t) { return t.SetCapMicBoost(bEnabled); });
}

int32_t CMicCtrl::GetCapDevLvl(int32_t* pnLvl)
{
    if (!pnLvl) return RES_NULLPOINTER;
    return Call("m_pTopo->GetCapDevLvl(pnLvl)", [&](CKXTopo& t) { return t.GetCapDevLvl(pnLvl); });
}

int32_t CMicCtrl::GetCapMuteState(bool* bMute)
{
    if (!bMute) return RES_NULLPOINTER;
    return Call("m_pTopo->GetCapMuteState(bMute)", [&](CKXTopo& t) { return t.GetCapMuteState(bMute); });
}

int32_t CMicCtrl::TestCapDev()
{
    return Call(nullptr, [](CKXTopo& t) { return t.TestCapDev(); });
}

int32_t CMicCtrl::SetCapMuteState(const char16_t* strGuid, bool bMute)
{
    return Call("m_pTopo->SetCapMuteState(strGuid, bMute)",
                [&](CKXTopo& t) { return t.SetCapMuteState(strGuid, bMute); });
}

int32_t CMicCtrl::GetSoftBoost(bool* pbEnabled)
{
    return Call("m_pTopo->GetSoftBoost(pbEnabled)", [&](CKXTopo& t) { return t.GetSoftBoost(pbEnabled); });
}

int32_t CMicCtrl::SetSoftBoost(bool bEnabled)
{
    return Call("m_pTopo->SetSoftBoost(bEnabled)", [&](CKXTopo& t) { return t.SetSoftBoost(bEnabled); });
}

int32_t CMicCtrl::SetSoftBoostRatio(float fRatio)
{
    return Call("m_pTopo->SetSoftBoostRatio(fRatio)", [&](CKXTopo& t) { return t.SetSoftBoostRatio(fRatio); });
}
