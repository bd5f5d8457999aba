// The device-control objects that the engine hands out. Each operation runs under the engine's lock and
// reaches the topology's matching operation; without a topology it answers 0x80000001.
#pragma once

#include "comp/libKXEng/engine/engine_lock.h"
#include "comp/libKXEng/topo/kx_topo.h"
#include "zavo_engine.h"

// What both control objects share: the topology and the engine's lock.
class CDeviceCtrlBase {
public:
    CDeviceCtrlBase(CEngineLock* pLock) : m_pLock(pLock) {}
    void SetTopo(CKXTopo* pTopo) { m_pTopo = pTopo; }

protected:
    // Runs fnCall on the topology under the engine's lock: -1 when refused, 0x80000001 without topology,
    // 0x80000000 when an allocation inside it threw. With pszCall a failing result is logged under that call text.
    template <class F>
    int32_t Call(const char* pszCall, F&& fnCall);

    CKXTopo* m_pTopo = nullptr;
    CEngineLock* m_pLock;
};

class CSpkCtrl : public CSpeakerControl, public CDeviceCtrlBase {
public:
    using CDeviceCtrlBase::CDeviceCtrlBase;

    int32_t GetOutDevCnt(int32_t* pnCnt) override;
    int32_t GetOutDevName(int32_t nDevIdx, SP_ENG_DEV_INFO* pInfo) override;
    int32_t SelectDeviceById(const char16_t* pszId) override;
    int32_t SelOutDev(int32_t nDevIdx) override;
    int32_t GetSelOutDev(int32_t* pnDevIdx) override;
    int32_t GetOutDevVol(int32_t* pnVol) override;
    int32_t SetOutDevVol(int32_t nVol) override;
    int32_t GetOutDevLvl(int32_t* pnLvl) override;
    int32_t GetRndMuteState(bool* bMute) override;
    int32_t TestOutDev() override;
    int32_t SetRndMuteState(const char16_t* strGuid, bool bMute) override;
};

class CMicCtrl : public CMicControl, public CDeviceCtrlBase {
public:
    using CDeviceCtrlBase::CDeviceCtrlBase;

    int32_t GetCapDevCnt(int32_t* pnCnt) override;
    int32_t GetCapDevName(int32_t nDevIdx, SP_ENG_DEV_INFO* pInfo) override;
    int32_t SelectDeviceById(const char16_t* pszId) override;
    int32_t SelCapDev(int32_t nDevIdx) override;
    int32_t GetSelCapDev(int32_t* pnDevIdx) override;
    int32_t GetCapDevVol(int32_t* pnVol) override;
    int32_t SetCapDevVol(int32_t nVol) override;
    int32_t GetCapMicBoost(bool* pEnabled) override;
    int32_t SetCapMicBoost(bool bEnabled) override;
    int32_t GetCapDevLvl(int32_t* pnLvl) override;
    int32_t GetCapMuteState(bool* bMute) override;
    int32_t TestCapDev() override;
    int32_t SetCapMuteState(const char16_t* strGuid, bool bMute) override;
    int32_t GetSoftBoost(bool* pbEnabled) override;
    int32_t SetSoftBoost(bool bEnabled) override;
    int32_t SetSoftBoostRatio(float fRatio) override;
};
