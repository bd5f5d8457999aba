// The engine object: a thin facade over the product topology. It hands out the device-control objects,
// forwards every other call to the topology under one lock, logs failing topology results, and translates the
// topology's events into the host's event codes.
#pragma once

#include <atomic>
#include <memory>

#include "comp/libKXEng/engine/device_ctrl.h"
#include "comp/libKXEng/engine/engine_lock.h"
#include "comp/libKXEng/engine/stat_serv.h"
#include "comp/libKXEng/topo/kx_topo.h"
#include "zavo_engine.h"

class CEngine : public CSpeechEngine, public CEngineEventSink {
public:
    // A new engine with the product topology; null when memory runs out. A topology that cannot be allocated
    // leaves an engine without topology.
    static CEngine* Create();
    // Takes pTopo (null: as if its allocation had failed) and gives it the engine as event sink.
    explicit CEngine(std::unique_ptr<CKXTopo> pTopo);
    // Deletes the topology (which stops and tears down the graph), then the statistics server and the control
    // objects.
    ~CEngine() override;
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    // Whether the processor probe selected the speech codec's SSE paths (SSE or SSE2 present).
    static bool SpeechCodecSsePaths();

    int32_t Init() override;
    int32_t Uninit() override;
    int32_t Start() override;
    int32_t Stop() override;
    int32_t GetSpeakerControl(CSpeakerControl** ppCtrl) override;
    int32_t GetMicControl(CMicControl** ppCtrl) override;
    int32_t SetEventHandler(CEngineEventHandler* pHandler) override;
    int32_t SetNetworkSink(CNetworkSink* pSink) override;
    int32_t ReceiveNetPacket(const uint8_t* buf, int32_t nLen, int32_t nUIDLo, int32_t nUIDHi) override;
    int32_t ReceiveNetPacket(const uint8_t* buf, int32_t nLen, int32_t nType) override;
    int32_t ReceiveEOS(int32_t nUIDLo, int32_t nUIDHi) override;
    int32_t ReceiveEOS(uint32_t nUID) override;
    int32_t SetUserID(uint32_t uUID) override;
    int32_t EnableMic(bool bEnable) override;
    bool IsMicEnabled() override;
    int32_t EnableSpeaker(bool bEnable) override;
    bool IsSpeakerEnabled() override;
    int32_t EnableVad(bool bEnable) override;
    bool IsVadEnabled() override;
    int32_t EnableAgc(bool bEnable) override;
    bool IsAgcEnabled() override;
    int32_t EnableNs(bool bEnable) override;
    bool IsNsEnabled() override;
    bool IsMicDeviceRunning() override;
    bool IsSpeakerDeviceRunning() override;
    int32_t GetMicState() override;
    int32_t GetSpeakerState() override;
    int32_t UseHookBgSource(bool bUse) override;
    int32_t QueryHookInfo(void* pInfo) override;
    int32_t UseExtraBgSource(bool bUse) override;
    int32_t CheckBgMusicDevice() override;
    int32_t IsHookSourceOn() override;
    int32_t EnableBgMusic(bool bEnable) override;
    int32_t GetHookCommunicateID(int32_t* pnId) override;
    int32_t GetBgMusicState() override;
    int32_t SetStreamFormat(int32_t nSampleRate, int32_t nChannels) override;
    int32_t RegisterDeviceChangeSink(CDeviceChangeSink* pSink) override;
    int32_t UnregisterDeviceChangeSink() override;
    int32_t SetFEC(int32_t nIgnored, int32_t nMode, int32_t nCount, int32_t nBack) override;
    int32_t SetPacketDuration(int32_t nMs) override;
    int32_t SetProperty(const SP_ENG_PROPERTY* p) override;
    int32_t GetCallStat(void* pReport) override;
    int32_t GetCallStatAndRestart(void* pReport) override;
    int32_t EnableInputDump(bool bEnable) override;
    int32_t EnableOutputDump(bool bEnable) override;
    int32_t EnableDataDump(bool bEnable) override;
    int32_t SetDumpPath(const char16_t* pszPath) override;
    int32_t SetupOutputDump(const char16_t* pszDir, const char16_t* pszPrefix, const char16_t* pszSuffix) override;
    int32_t SetCodec(int32_t nCodec, bool bAuto) override;
    int32_t SetBitRate(int32_t nBitRate, bool bDefault) override;
    int32_t GetStat(void* pStat) override;
    int32_t ReservedOpA(int32_t nA, double dB, int32_t nC, double dD) override;
    int32_t SetJitterDelay(int32_t nDefaultMS, int32_t nMinMS, int32_t nMaxMS) override;
    int32_t ReservedOpB(double dA) override;
    int32_t ReservedOpC(int32_t nA) override;
    int32_t ReservedOpD(int32_t nA) override;
    int32_t SetJitterWindow(int32_t nMs) override;
    int32_t GetRenderStat(void* pStat) override;
    int32_t ResetOldJitterStat() override;
    int32_t ResetRenderStat() override;
    int32_t SetRecordPath(const char16_t* strPath, const char16_t* strPrefix, const char16_t* strSurfix) override;
    int32_t StartRecorder() override;
    int32_t StopRecorder() override;
    int32_t CheckInputDevice() override;
    int32_t CheckOutputDevice() override;
    int32_t PlayTestSound(const uint8_t* buf, int32_t nLen) override;
    int32_t StopTestSound() override;
    int32_t EnableLoopRender(bool bLoop) override;
    int32_t Invoke(int32_t nCmd, int32_t nParam1, int32_t nParam2, void* pOutput) override;

    // Topology events: 3..8 pass unchanged, 1000 becomes 2 and 3000 becomes 1; others are dropped (0). A
    // translated event without handler gives 0x80000001.
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override;

private:
    // Runs fnCall on the topology under the engine's lock: nMissing without topology, -1 (false) when refused.
    template <class R, class F>
    R Call(EngineEntry entry, R nMissing, F&& fnCall);
    // The same, logging a failing result with the fixed call text.
    template <class F>
    int32_t CallLogged(EngineEntry entry, const char* pszCall, F&& fnCall);
    // The receive operations: no lock (the network source has its own); while the graph does not run, 0.
    template <class F>
    int32_t Receive(const char* pszCall, F&& fnCall);
    // State of one side (GetMicState / GetSpeakerState).
    int32_t SideState(bool (CKXTopo::*pfnEnabled)(), bool (CKXTopo::*pfnRunning)());
    // A dump switch's 536-byte record routed through SetProperty.
    int32_t SetDumpSwitch(const char* pszHandler, const char* pszName, bool bEnable);

    std::unique_ptr<CKXTopo> m_pTopo;
    std::atomic<CEngineEventHandler*> m_pHandler{nullptr};
    CEngineLock m_lock;
    CSpkCtrl m_spkCtrl{&m_lock};
    CMicCtrl m_micCtrl{&m_lock};
    CStatServ m_statServ;
};
