// The control objects' argument checks and forwarding. The sequences around a selection by index (skipping
// an unchanged selection, re-applying the microphone and speaker switches) belong with the topology's device
// routing; here SelOutDev and SelCapDev go straight to the topology.
#include "comp/libKXEng/engine/device_ctrl.h"

#include <string>
#include <string_view>

#include "comp/libKXEng/engine/engine_log.h"

template <class F>
int32_t CDeviceCtrlBase::Call(const char* pszCall, F&& fnCall)
{
    CEngineGate gate(*m_pLock, EngineEntry::Call);
    if (gate.Refused()) return RES_FAIL;
    if (!m_pTopo) return RES_NULLPOINTER;
    int32_t nResult = fnCall(*m_pTopo);
    if (pszCall) LogTopoFailure(nResult, (std::string("m_pTopo->") + pszCall).c_str());
    return nResult;
}

#define DEV_NAME_CALL(fn) #fn "(nDevIdx, pInfo->strDevName, SP_ENG_MAX_DEV_NAME, pInfo->strDevID, SP_ENG_MAX_DEV_NAME)"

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

} // namespace

int32_t CSpkCtrl::GetOutDevCnt(int32_t* pnCnt)
{
    if (!pnCnt) return RES_NULLPOINTER;
    *pnCnt = 0;
    return Call("GetOutDevCnt(pnCnt)", [&](CKXTopo& t) { return t.GetOutDevCnt(pnCnt); });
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
    return Call("SelOutDev(nDevIdx)", [&](CKXTopo& t) { return t.SelOutDev(nDevIdx); });
}

int32_t CSpkCtrl::GetSelOutDev(int32_t* pnDevIdx)
{
    return Call("GetSelOutDev(pnDevIdx)", [&](CKXTopo& t) { return t.GetSelOutDev(pnDevIdx); });
}

int32_t CSpkCtrl::GetOutDevVol(int32_t* pnVol)
{
    return Call("GetOutDevVol(pnVol)", [&](CKXTopo& t) { return t.GetOutDevVol(pnVol); });
}

int32_t CSpkCtrl::SetOutDevVol(int32_t nVol)
{
    return Call("SetOutDevVol(nVol)", [&](CKXTopo& t) { return t.SetOutDevVol(nVol); });
}

int32_t CSpkCtrl::GetOutDevLvl(int32_t* pnLvl)
{
    if (!pnLvl) return RES_NULLPOINTER;
    return Call("GetOutDevLvl(pnLvl)", [&](CKXTopo& t) { return t.GetOutDevLvl(pnLvl); });
}

int32_t CSpkCtrl::GetRndMuteState(bool* bMute)
{
    if (!bMute) return RES_NULLPOINTER;
    return Call("GetRndMuteState(bMute)", [&](CKXTopo& t) { return t.GetRndMuteState(bMute); });
}

int32_t CSpkCtrl::TestOutDev()
{
    return Call(nullptr, [](CKXTopo& t) { return t.TestOutDev(); });
}

int32_t CSpkCtrl::SetRndMuteState(const char16_t* strGuid, bool bMute)
{
    return Call("SetRndMuteState(strGuid, bMute)", [&](CKXTopo& t) { return t.SetRndMuteState(strGuid, bMute); });
}

int32_t CMicCtrl::GetCapDevCnt(int32_t* pnCnt)
{
    if (!pnCnt) return RES_NULLPOINTER;
    *pnCnt = 0;
    return Call("GetCapDevCnt(pnCnt)", [&](CKXTopo& t) { return t.GetCapDevCnt(pnCnt); });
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
    return Call("SelCapDev(nDevIdx)", [&](CKXTopo& t) { return t.SelCapDev(nDevIdx); });
}

int32_t CMicCtrl::GetSelCapDev(int32_t* pnDevIdx)
{
    return Call("GetSelCapDev(pnDevIdx)", [&](CKXTopo& t) { return t.GetSelCapDev(pnDevIdx); });
}

int32_t CMicCtrl::GetCapDevVol(int32_t* pnVol)
{
    return Call("GetCapDevVol(pnVol)", [&](CKXTopo& t) { return t.GetCapDevVol(pnVol); });
}

int32_t CMicCtrl::SetCapDevVol(int32_t nVol)
{
    return Call("SetCapDevVol(nVol)", [&](CKXTopo& t) { return t.SetCapDevVol(nVol); });
}

int32_t CMicCtrl::GetCapMicBoost(bool* pEnabled)
{
    return Call("GetCapMicBoost(pEnabled)", [&](CKXTopo& t) { return t.GetCapMicBoost(pEnabled); });
}

int32_t CMicCtrl::SetCapMicBoost(bool bEnabled)
{
    return Call("SetCapMicBoost(bEnabled)", [&](CKXTopo& t) { return t.SetCapMicBoost(bEnabled); });
}

int32_t CMicCtrl::GetCapDevLvl(int32_t* pnLvl)
{
    if (!pnLvl) return RES_NULLPOINTER;
    return Call("GetCapDevLvl(pnLvl)", [&](CKXTopo& t) { return t.GetCapDevLvl(pnLvl); });
}

int32_t CMicCtrl::GetCapMuteState(bool* bMute)
{
    if (!bMute) return RES_NULLPOINTER;
    return Call("GetCapMuteState(bMute)", [&](CKXTopo& t) { return t.GetCapMuteState(bMute); });
}

int32_t CMicCtrl::TestCapDev()
{
    return Call(nullptr, [](CKXTopo& t) { return t.TestCapDev(); });
}

int32_t CMicCtrl::SetCapMuteState(const char16_t* strGuid, bool bMute)
{
    return Call("SetCapMuteState(strGuid, bMute)", [&](CKXTopo& t) { return t.SetCapMuteState(strGuid, bMute); });
}

int32_t CMicCtrl::GetSoftBoost(bool* pbEnabled)
{
    return Call("GetSoftBoost(pbEnabled)", [&](CKXTopo& t) { return t.GetSoftBoost(pbEnabled); });
}

int32_t CMicCtrl::SetSoftBoost(bool bEnabled)
{
    return Call("SetSoftBoost(bEnabled)", [&](CKXTopo& t) { return t.SetSoftBoost(bEnabled); });
}

int32_t CMicCtrl::SetSoftBoostRatio(float fRatio)
{
    return Call("SetSoftBoostRatio(fRatio)", [&](CKXTopo& t) { return t.SetSoftBoostRatio(fRatio); });
}
