// The product's processing graph: the generic topology with the engine's fixed set of nodes, made once at
// construction and wired at every Init, and the operations through which the engine's control calls reach
// those nodes.
//
// The send chain: capture device -> noise suppression -> echo stage -> capture mixer (background resamplers on
// inputs 1..n) -> voice activity -> gain control -> automatic encoder -> product encoder -> network sink, the
// capture mixer's output 1 feeding the recorder. The receive side: network source -> demultiplexer -> per
// speaker product decoder -> jitter buffer -> automatic decoder -> render device. The tee and the six PCM
// converters are in the graph but linked to nothing; the mixer is never added.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "audiocodec/nodes/auto_enc.h"
#include "comp/libKXEng/netsink/kx_enc.h"
#include "comp/libKXEng/netsink/net_sink.h"
#include "comp/libKXEng/netsrc/dmx.h"
#include "comp/libKXEng/netsrc/net_src.h"
#include "comp/libKXEng/topo/engine_topo.h"
#include "comp/libKXEng/topo/stat_win.h"
#include "devices/base/aud_cap_base.h"
#include "comp/libKXEng/topo/user_chain.h"
#include "nodes/capmix/capture_mix.h"
#include "nodes/capmix/resample_prep.h"
#include "nodes/conv/mix_node.h"
#include "nodes/conv/pcm_conv.h"
#include "nodes/conv/tee.h"
#include "nodes/rec/rec.h"
#include "nodes/sendchain/prep_agc.h"
#include "nodes/sendchain/prep_vad.h"
#include "nodes/sendchain/speex_ec.h"
#include "nodes/sendchain/speex_ns_ex.h"
#include "zavo_engine.h"

class CDeviceNotifyHolder;
class CWinInCap;

class CKXTopo : public CEngineTopo, public CEngineStat {
public:
    static constexpr int32_t kSpeakerCount = 5;
    static constexpr int32_t kMaxExtraSources = 2;
    // The fixed type of the send chain's front: 48000 Hz, 2 channels, 16 bits, 20 ms.
    static constexpr int32_t kFrontRate = 48000;
    static constexpr int32_t kFrontChannels = 2;
    static constexpr int32_t kFrontBits = 16;
    static constexpr int32_t kFrontDuration = 200000;
    static constexpr int32_t kDefaultWorkRate = 16000;
    static constexpr int32_t kDefaultWorkChannels = 2;

    // Makes every node, the devices from the device registries; a failure ends node creation and is kept for
    // Init (GetCreateResult).
    CKXTopo();
    // Ends the device-change client (no host call after this), stops the graph, releases the graph nodes and
    // deletes the nodes.
    ~CKXTopo() override;

    // The generic graph operations (AddNode, Connect, ConnectPin0, SetEventSink) are CTopo's.
    // Resets the statistics, releases any earlier graph (stopping it first), makes a fresh shared pool and
    // wires the graph: 0, the creation result, or 0x80000003 when a link failed.
    int32_t Init() override;
    // Ends the extra sources' capture, then the generic release (which stops a running graph first): 0.
    int32_t Uninit() override;
    // The generic start: 0 or the failing pass result.
    int32_t Start() override;
    // The generic stop: 0 or 0x80000005.
    int32_t Stop() override;

    // The network sink's host sink and loop target (the network source): 0.
    virtual int32_t SetNetworkSink(CNetworkSink* pSink);
    virtual int32_t ReceiveNetPacket(const uint8_t* pBuf, int32_t nLen, int32_t nUIDLo, int32_t nUIDHi);
    virtual int32_t ReceiveNetPacket(const uint8_t* pBuf, int32_t nLen, int32_t nType);
    virtual int32_t ReceiveEOS(int32_t nUIDLo, int32_t nUIDHi);
    virtual int32_t ReceiveEOS(uint32_t nUID);
    // The product encoder's input identifier {uUID, 0}.
    virtual int32_t SetUserID(uint32_t uUID);
    virtual int32_t EnableMic(bool bEnable);
    virtual bool IsMicEnabled();
    virtual int32_t EnableSpeaker(bool bEnable);
    virtual bool IsSpeakerEnabled();
    virtual int32_t EnableVad(bool bEnable);
    virtual bool IsVadEnabled();
    virtual int32_t EnableAgc(bool bEnable);
    virtual bool IsAgcEnabled();
    virtual int32_t SetCapMuteState(const char16_t* strGuid, bool bMute);
    virtual int32_t SetRndMuteState(const char16_t* strGuid, bool bMute);
    virtual int32_t EnableNs(bool bEnable);
    virtual bool IsNsEnabled();
    virtual bool IsMicDeviceRunning();
    virtual bool IsSpeakerDeviceRunning();
    virtual int32_t CheckBgMusicDevice();
    virtual int32_t IsHookSourceOn();
    virtual int32_t EnableBgMusic(bool bEnable);
    virtual int32_t GetHookCommunicateID(int32_t* pnId);
    virtual int32_t GetBgMusicState();
    virtual int32_t UseExtraBgSource(bool bUse);
    virtual int32_t UseHookBgSource(bool bUse);
    virtual int32_t QueryHookInfo(void* pInfo);
    virtual int32_t RegisterDeviceChangeSink(CDeviceChangeSink* pSink);
    virtual int32_t UnregisterDeviceChangeSink();
    virtual int32_t SetStreamFormat(int32_t nSampleRate, int32_t nChannels);
    virtual int32_t SetFEC(int32_t nIgnored, int32_t nMode, int32_t nCount, int32_t nBack);
    virtual int32_t SetPacketDuration(int32_t nMs);
    virtual int32_t GetOutDevCnt(int32_t* pnCnt);
    virtual int32_t GetOutDevName(int32_t nDevIdx, char16_t* pszName, int32_t nNameLen, char16_t* pszId,
                                  int32_t nIdLen);
    virtual int32_t SelOutDev(int32_t nDevIdx);
    virtual int32_t GetSelOutDev(int32_t* pnDevIdx);
    virtual int32_t GetOutDevVol(int32_t* pnVol);
    virtual int32_t SetOutDevVol(int32_t nVol);
    virtual int32_t GetOutDevLvl(int32_t* pnLvl);
    virtual int32_t GetRndMuteState(bool* pbMute);
    virtual int32_t TestOutDev();
    virtual int32_t GetCapDevCnt(int32_t* pnCnt);
    virtual int32_t GetCapDevName(int32_t nDevIdx, char16_t* pszName, int32_t nNameLen, char16_t* pszId,
                                  int32_t nIdLen);
    virtual int32_t SelCapDev(int32_t nDevIdx);
    virtual int32_t GetSelCapDev(int32_t* pnDevIdx);
    virtual int32_t GetCapDevVol(int32_t* pnVol);
    virtual int32_t SetCapDevVol(int32_t nVol);
    virtual int32_t GetCapMicBoost(bool* pbEnabled);
    virtual int32_t SetCapMicBoost(bool bEnabled);
    virtual int32_t GetCapDevLvl(int32_t* pnLvl);
    virtual int32_t GetCapMuteState(bool* pbMute);
    virtual int32_t TestCapDev();
    virtual int32_t GetCallStat(void* pReport);
    virtual int32_t GetCallStatAndRestart(void* pReport);
    virtual int32_t SetCodec(int32_t nCodec, bool bAuto);
    virtual int32_t SetBitRate(int32_t nBitRate, bool bDefault);
    virtual int32_t GetStat(void* pStat);
    virtual int32_t ReservedOpA(int32_t nA, double dB, int32_t nC, double dD);
    virtual int32_t SetJitterDelay(int32_t nDefaultMS, int32_t nMinMS, int32_t nMaxMS);
    virtual int32_t ReservedOpB(double dA);
    virtual int32_t ReservedOpC(int32_t nA);
    virtual int32_t ReservedOpD(int32_t nA);
    virtual int32_t SetJitterWindow(int32_t nMs);
    virtual int32_t GetRenderStat(void* pStat);
    virtual int32_t ResetOldJitterStat();
    virtual int32_t ResetRenderStat();
    virtual int32_t SetRecordPath(const char16_t* strPath, const char16_t* strPrefix, const char16_t* strSurfix);
    virtual int32_t StartRecorder();
    virtual int32_t StopRecorder();
    virtual int32_t CheckInputDevice();
    virtual int32_t CheckOutputDevice();
    virtual int32_t PlayTestSound(const uint8_t* pBuf, int32_t nLen);
    virtual int32_t StopTestSound();
    virtual int32_t EnableLoopRender(bool bLoop);
    virtual int32_t Invoke(int32_t nCmd, int32_t nParam1, int32_t nParam2, void* pOutput);
    virtual int32_t GetSoftBoost(bool* pbEnabled);
    virtual int32_t SetSoftBoost(bool bEnabled);
    virtual int32_t SetSoftBoostRatio(float fRatio);
    // Adds the nodes in their fixed order and makes every link: the creation result, 0, or 0x80000003.
    virtual int32_t LinkGraph();
    // The first device that one of the capture-device creators makes (DirectSound capture, then waveIn), or null.
    virtual CAudCapBase* CreateCaptureDevice();

    int32_t GetServerRecord(void* pRecord) override;

    // The result that node creation kept.
    int32_t GetCreateResult() const { return m_nCreateResult; }
    int32_t GetExtraSourceCount() const { return m_nExtraSources; }
    int32_t GetWorkRate() const { return m_nWorkRate; }
    int32_t GetWorkChannels() const { return m_nWorkChannels; }
    const CStat& GetStatWindow() const { return m_statWin; }

protected:
    int32_t GetStatSpeakerCount() const override;
    bool FetchJitterStat(int32_t nSpeaker, JitterStat* pStat) override;
    bool FetchDmxStat(DmxStat* pStat) override;

    // A topology with no node at all, for stand-ins that answer every operation themselves.
    struct NoNodes {};
    explicit CKXTopo(NoNodes);

private:
    int32_t CreateNodes();
    // After a device selection: background music from the device's own line is switched on again.
    int32_t RerunBgMusicOnOwnLine();
    // The capture device and extra source i as Windows capture devices (null: missing or another kind).
    CWinInCap* WinCapture() const;
    CWinInCap* ExtraSource(int32_t nIndex) const;
    // The first extra source of that type, or -1.
    int32_t FindExtraSource(int32_t nType) const;
    // The selected extra source when it is the hook source, else null.
    CWinInCap* SelectedHookSource() const;
    // The VAD switch the node gets: the kept switch, off while background music is on (logged).
    void ApplyVad();
    // The capture device's own line: the result to return.
    int32_t SwitchOwnBgLine(CWinInCap* pCapture, bool bEnable);
    // An extra source: a missing piece or a refused mix ends the switch at once (that result); otherwise 0, with
    // the resampler's switch result in *pnKept for the end of the switch.
    int32_t SwitchExtraBgSource(CWinInCap* pCapture, bool bEnable, int32_t* pnKept);
    void DeleteNodes();

    std::unique_ptr<CNetSrc> m_pNetSrc;
    std::unique_ptr<CNetSink> m_pNetSink;
    std::unique_ptr<CMix> m_pMix;
    std::unique_ptr<CAudCapBase> m_pCapture;
    std::unique_ptr<CCaptureMix> m_pCaptureMix;
    std::unique_ptr<CSpeexNsEx> m_pNs;
    std::array<std::unique_ptr<CAudCapBase>, kMaxExtraSources> m_extraSources;
    std::array<std::unique_ptr<CResamplePrep>, kMaxExtraSources> m_resamplers;
    CAudRndBase* m_pRender = nullptr; // speaker 0's render device, for device control; owned by its chain
    std::unique_ptr<CPrepVad> m_pVad;
    std::unique_ptr<CSpeexEC> m_pEc;
    std::unique_ptr<CDmx> m_pDmx;
    std::unique_ptr<CTee> m_pTee;
    std::unique_ptr<CKXEnc> m_pKXEnc;
    int32_t m_nExtraSources = kMaxExtraSources;
    CStat m_statWin;
    // The working format of the send and render sides: the last one the host asked for, taken before it is
    // applied (16000 Hz stereo until then).
    int32_t m_nWorkRate = kDefaultWorkRate;
    int32_t m_nWorkChannels = kDefaultWorkChannels;
    int32_t m_nCreateResult = RES_OK;
    std::unique_ptr<CPCMConv> m_pSendConv;
    std::unique_ptr<CAutoEnc> m_pAutoEnc;
    bool m_bBgMusicOn = false;
    bool m_bBgFromHook = false;
    bool m_bBgFromExtra = false;
    int32_t m_nSelExtra = -1;
    bool m_bKeptVad = true;
    std::array<UserChain, kSpeakerCount> m_chains;
    std::unique_ptr<CRec> m_pRec;
    std::unique_ptr<CPrepAgc> m_pAgc;
    int32_t m_nLastCodec = 0;
    int32_t m_nLastBitRate = 0;
    int32_t m_nLastRate = 0;
    int32_t m_nLastChannels = 0;
    std::unique_ptr<CDeviceNotifyHolder> m_pNotifyHolder;
};
