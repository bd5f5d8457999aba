// The engine interface that ZAVO_CreateEngine hands out, the host's event handler and device-change sink, and the
// device-control interfaces with their name record.
//
// Every operation returns a 32-bit result code unless it gives another result type: 0 success, 0x80000001 a
// missing object or a null out-pointer, -1 a refused value or a repeated identical setting; other codes are
// listed per operation. Wide strings are NUL-terminated UTF-16. Operations called on an engine thread from
// inside a host callback (event handler, network sink, log callback) answer -1 when they would have to wait for
// that thread or for another host thread inside the engine (see CSpeechEngine).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zavo_engine_stat.h"
#include "zavo_engine_types.h"
#include "zavo_kx.h"
#include "zavo_network_sink.h"

// Characters of each field of SP_ENG_DEV_INFO, terminating NUL included.
constexpr int32_t SP_ENG_MAX_DEV_NAME = 256;

// A device's name and identifier, as the name queries fill them (1024 bytes).
struct SP_ENG_DEV_INFO {
    char16_t strDevName[SP_ENG_MAX_DEV_NAME]; // NUL-terminated
    char16_t strDevID[SP_ENG_MAX_DEV_NAME];   // NUL-terminated
};
static_assert(sizeof(SP_ENG_DEV_INFO) == 1024, "device record size");
static_assert(offsetof(SP_ENG_DEV_INFO, strDevName) == 0, "name at 0");
static_assert(offsetof(SP_ENG_DEV_INFO, strDevID) == 512, "identifier at 512");

// The host's event handler. Host codes: 1 a speaker's stream, value 1 being the low 32 bits of the stream's key
// (the sender's user identifier, or the packet's stream identifier) and value 2 its state: 1 the stream started,
// 0 it ended (end of stream, 5 s of silence, or a newer stream took its channel), 2 it is still sending (once
// every 8 packets); 2 voice activity; 3 to 8 device reports. It is called on whatever thread raised the event
// (capture, network or the host's own thread during device checks); its result is returned to the engine part
// that raised it.
class CEngineEventHandler {
public:
    virtual int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) = 0;

protected:
    ~CEngineEventHandler() = default;
};

// The host's device-change sink: a sound endpoint entered (first operation) or left (second) the active state.
// nDataFlow is 0 for render and 1 for capture; pszGuid is the endpoint's GUID string. Called on the sound
// system's notification thread. The host must not unregister its sink from inside one of these calls: the
// unregistration waits for the call in progress to return.
class CDeviceChangeSink {
public:
    virtual void OnDeviceActive(int32_t nDataFlow, const char16_t* pszGuid) = 0;
    virtual void OnDeviceInactive(int32_t nDataFlow, const char16_t* pszGuid) = 0;

protected:
    ~CDeviceChangeSink() = default;
};

// Control of the render side. Device indices are those of the device list; GetSelOutDev reports one more than
// the index SelOutDev takes. Without a render device (or without a topology) every operation gives 0x80000001.
class CSpeakerControl {
public:
    // Sets *pnCnt to 0 first; 0x80000001 for null.
    virtual int32_t GetOutDevCnt(int32_t* pnCnt) = 0;
    // 0x80000001 for a null record; clears strDevName[0] before the query. 3 for an index past the list's end,
    // -1 below -1.
    virtual int32_t GetOutDevName(int32_t nDevIdx, SP_ENG_DEV_INFO* pInfo) = 0;
    // Selects the device whose identifier equals pszId exactly; -1 when none does.
    virtual int32_t SelectDeviceById(const char16_t* pszId) = 0;
    // 0 without effect when nDevIdx is already selected.
    virtual int32_t SelOutDev(int32_t nDevIdx) = 0;
    virtual int32_t GetSelOutDev(int32_t* pnDevIdx) = 0;
    virtual int32_t GetOutDevVol(int32_t* pnVol) = 0;
    // Reaches every speaker's render device; the results ORed.
    virtual int32_t SetOutDevVol(int32_t nVol) = 0;
    // The level of the render device that wrote the most frames; 0x80000001 for null.
    virtual int32_t GetOutDevLvl(int32_t* pnLvl) = 0;
    // 0x80000001 for null.
    virtual int32_t GetRndMuteState(bool* bMute) = 0;
    // 1 when speaker 0's render device opens (or already runs), 0 when it does not.
    virtual int32_t TestOutDev() = 0;
    virtual int32_t SetRndMuteState(const char16_t* strGuid, bool bMute) = 0;

protected:
    ~CSpeakerControl() = default;
};

// Control of the capture side. GetSelCapDev reports one more than the index SelCapDev takes. Without a capture
// device (or without a topology) every operation gives 0x80000001, except the soft-boost operations (-1).
class CMicControl {
public:
    // Sets *pnCnt to 0 first; 0x80000001 for null.
    virtual int32_t GetCapDevCnt(int32_t* pnCnt) = 0;
    // 0x80000001 for a null record; clears strDevName[0] before the query. 3 for an index past the list's end,
    // -1 below -1.
    virtual int32_t GetCapDevName(int32_t nDevIdx, SP_ENG_DEV_INFO* pInfo) = 0;
    // Selects the device whose identifier equals pszId exactly; -1 when none does.
    virtual int32_t SelectDeviceById(const char16_t* pszId) = 0;
    // Re-selects an already selected device and answers 0 whatever the device reports.
    virtual int32_t SelCapDev(int32_t nDevIdx) = 0;
    virtual int32_t GetSelCapDev(int32_t* pnDevIdx) = 0;
    virtual int32_t GetCapDevVol(int32_t* pnVol) = 0;
    virtual int32_t SetCapDevVol(int32_t nVol) = 0;
    virtual int32_t GetCapMicBoost(bool* pEnabled) = 0;
    virtual int32_t SetCapMicBoost(bool bEnabled) = 0;
    // With background music from an extra source, the largest of the microphone's and the sources' levels;
    // 0x80000001 for null.
    virtual int32_t GetCapDevLvl(int32_t* pnLvl) = 0;
    // 0x80000001 for null.
    virtual int32_t GetCapMuteState(bool* bMute) = 0;
    // 1 when the capture device opens (or already runs), 0 when it does not.
    virtual int32_t TestCapDev() = 0;
    virtual int32_t SetCapMuteState(const char16_t* strGuid, bool bMute) = 0;
    // -1 for null or without capture device.
    virtual int32_t GetSoftBoost(bool* pbEnabled) = 0;
    virtual int32_t SetSoftBoost(bool bEnabled) = 0;
    // Accepted only when 0 < fRatio < 10, else -1.
    virtual int32_t SetSoftBoostRatio(float fRatio) = 0;

protected:
    ~CMicControl() = default;
};

// The engine. The host's order: ZAVO_CreateEngine, SetEventHandler, SetNetworkSink, Init, Start; packets,
// control calls and queries; Stop, Uninit, ZAVO_DestroyEngine. Init may follow Uninit and Start may follow
// Stop. Any host thread may call; the engine serialises its operations (the four receive operations and
// SetEventHandler excepted). Called from an engine thread inside a host callback, or from the event handler on
// the host's own thread (during a device check), Init, Uninit, Start and Stop answer -1 at once; on an engine
// thread the other serialised operations answer -1 while another thread is inside the engine.
//
// Without a topology (its allocation failed) the operations answer 0x80000001 unless noted. A failing result
// of Init, Uninit, Start, Stop, the receive operations, SetNetworkSink, SetUserID, EnableMic, EnableSpeaker,
// SetProperty, the recorder, device-check and test-sound operations, EnableLoopRender and Invoke is logged
// ("[ERROR] Engine -- m_pTopo->... return error [...]") and returned unchanged.
class CSpeechEngine {
public:
    // Builds the graph: 0; 0x80000000 out of memory while creating the nodes, 0x80010000 no capture device,
    // 0x80010003 no render device for speaker 0, 0x80000003 a link failed. Stops a running graph first.
    virtual int32_t Init() = 0;
    // Stops a running graph and releases it: 0.
    virtual int32_t Uninit() = 0;
    // Starts the graph (stopping it first when it runs): 0 or the failing node's result.
    virtual int32_t Start() = 0;
    // 0, or 0x80000005 when a node failed to stop; 0 when not running.
    virtual int32_t Stop() = 0;
    // 0x80000001 for a null out-pointer; works without a topology.
    virtual int32_t GetSpeakerControl(CSpeakerControl** ppCtrl) = 0;
    virtual int32_t GetMicControl(CMicControl** ppCtrl) = 0;
    // Stores the handler (null removes it): 0.
    virtual int32_t SetEventHandler(CEngineEventHandler* pHandler) = 0;
    // The host's sink for the local stream's packets: 0.
    virtual int32_t SetNetworkSink(CNetworkSink* pSink) = 0;
    // A received voice packet with the sender's user identifier. While the graph is not started: 0, dropped.
    virtual int32_t ReceiveNetPacket(const uint8_t* buf, int32_t nLen, int32_t nUIDLo, int32_t nUIDHi) = 0;
    // A received voice packet of a stream keyed by nType. While the graph is not started: 0, dropped.
    virtual int32_t ReceiveNetPacket(const uint8_t* buf, int32_t nLen, int32_t nType) = 0;
    // A sender's stream ended. While the graph is not started: 0, dropped.
    virtual int32_t ReceiveEOS(int32_t nUIDLo, int32_t nUIDHi) = 0;
    virtual int32_t ReceiveEOS(uint32_t nUID) = 0;
    // The local user's identifier, carried by the local stream's packets.
    virtual int32_t SetUserID(uint32_t uUID) = 0;
    // Switches the microphone (the voice-activity node's output and the level meters).
    virtual int32_t EnableMic(bool bEnable) = 0;
    virtual bool IsMicEnabled() = 0;
    virtual int32_t EnableSpeaker(bool bEnable) = 0;
    virtual bool IsSpeakerEnabled() = 0;
    virtual int32_t EnableVad(bool bEnable) = 0;
    virtual bool IsVadEnabled() = 0;
    virtual int32_t EnableAgc(bool bEnable) = 0;
    virtual bool IsAgcEnabled() = 0;
    virtual int32_t EnableNs(bool bEnable) = 0;
    virtual bool IsNsEnabled() = 0;
    virtual bool IsMicDeviceRunning() = 0;
    virtual bool IsSpeakerDeviceRunning() = 0;
    // 3 graph not started (also without a topology), 1 microphone switched off, 0 device runs, 2 it does not.
    virtual int32_t GetMicState() = 0;
    // The same for the speakers.
    virtual int32_t GetSpeakerState() = 0;
    virtual int32_t UseHookBgSource(bool bUse) = 0;
    // pInfo: the hook control record that the hook source fills; -1 without hook source.
    virtual int32_t QueryHookInfo(void* pInfo) = 0;
    virtual int32_t UseExtraBgSource(bool bUse) = 0;
    virtual int32_t CheckBgMusicDevice() = 0;
    virtual int32_t IsHookSourceOn() = 0;
    virtual int32_t EnableBgMusic(bool bEnable) = 0;
    // The hook source's communication identifier into *pnId; -1 without a selected hook source.
    virtual int32_t GetHookCommunicateID(int32_t* pnId) = 0;
    virtual int32_t GetBgMusicState() = 0;
    // 8000, 16000, 44100 or 48000 Hz and 1 or 2 channels, else -1; -1 for the format already applied. A 44100 Hz
    // stream is coded and sent at 48000 Hz.
    virtual int32_t SetStreamFormat(int32_t nSampleRate, int32_t nChannels) = 0;
    // -1 for null.
    virtual int32_t RegisterDeviceChangeSink(CDeviceChangeSink* pSink) = 0;
    // -1 when nothing is registered.
    virtual int32_t UnregisterDeviceChangeSink() = 0;
    // The network sink's error correction (nIgnored is not used).
    virtual int32_t SetFEC(int32_t nIgnored, int32_t nMode, int32_t nCount, int32_t nBack) = 0;
    // Frames per packet = nMs / 20, kept between 1 and 10: 0.
    virtual int32_t SetPacketDuration(int32_t nMs) = 0;
    // Routes the record to the nodes registered under its handler name: 0; 0x80000001 for null, 0x80000002 for
    // a size below 532. A record naming no handler succeeds and changes nothing.
    virtual int32_t SetProperty(const SP_ENG_PROPERTY* p) = 0;
    // pReport: an SP_ENG_CALL_STAT (88 bytes); 0x80000001 for null.
    virtual int32_t GetCallStat(void* pReport) = 0;
    virtual int32_t GetCallStatAndRestart(void* pReport) = 0;
    // Build a property record for the dump switches and route it as SetProperty does.
    virtual int32_t EnableInputDump(bool bEnable) = 0;
    virtual int32_t EnableOutputDump(bool bEnable) = 0;
    virtual int32_t EnableDataDump(bool bEnable) = 0;
    // The directory of the mixer's output dump: 0; 0x80000001 for null.
    virtual int32_t SetDumpPath(const char16_t* pszPath) = 0;
    // The output dump's directory, file-name prefix and suffix, routed to the mixer: as SetProperty; 0x80000001
    // when a string is null.
    virtual int32_t SetupOutputDump(const char16_t* pszDir, const char16_t* pszPrefix, const char16_t* pszSuffix) = 0;
    // -1 for the codec already set.
    virtual int32_t SetCodec(int32_t nCodec, bool bAuto) = 0;
    // -1 below 8000 or for the bit rate already set.
    virtual int32_t SetBitRate(int32_t nBitRate, bool bDefault) = 0;
    // pStat: an SP_ENG_STAT (2264 bytes); the reserved bytes and the entries beyond the speaker count keep what
    // the caller put there. 0x80000001 for null.
    virtual int32_t GetStat(void* pStat) = 0;
    // Reserved: 0.
    virtual int32_t ReservedOpA(int32_t nA, double dB, int32_t nC, double dD) = 0;
    virtual int32_t SetJitterDelay(int32_t nDefaultMS, int32_t nMinMS, int32_t nMaxMS) = 0;
    virtual int32_t ReservedOpB(double dA) = 0;
    virtual int32_t ReservedOpC(int32_t nA) = 0;
    virtual int32_t ReservedOpD(int32_t nA) = 0;
    // Values above 10000 ms set the jitter buffers' delay-sample window: 0.
    virtual int32_t SetJitterWindow(int32_t nMs) = 0;
    // pStat: speaker 0's render statistics record (RenderStat, zavo_engine_stat.h). Always 0, also without a
    // topology.
    virtual int32_t GetRenderStat(void* pStat) = 0;
    virtual int32_t ResetOldJitterStat() = 0;
    virtual int32_t ResetRenderStat() = 0;
    // The recording's file name: the three strings joined as they are.
    virtual int32_t SetRecordPath(const char16_t* strPath, const char16_t* strPrefix, const char16_t* strSurfix) = 0;
    virtual int32_t StartRecorder() = 0;
    virtual int32_t StopRecorder() = 0;
    // -1 without capture device.
    virtual int32_t CheckInputDevice() = 0;
    // -1 without speaker 0's render device.
    virtual int32_t CheckOutputDevice() = 0;
    // Plays nLen bytes of voice packets as a test sound on the receive side; -1 without network source.
    virtual int32_t PlayTestSound(const uint8_t* buf, int32_t nLen) = 0;
    virtual int32_t StopTestSound() = 0;
    // Loops the local stream's packets back into the receive path: 0.
    virtual int32_t EnableLoopRender(bool bLoop) = 0;
    // Reserved: 0.
    virtual int32_t Invoke(int32_t nCmd, int32_t nParam1, int32_t nParam2, void* pOutput) = 0;

protected:
    // Hosts destroy an engine only through ZAVO_DestroyEngine.
    virtual ~CSpeechEngine() = default;
};

// A new engine, or null when memory runs out. A failed node creation does not fail it: Init reports it.
ZAVO_API CSpeechEngine* ZAVO_CreateEngine();
// Stops and destroys the engine; null is ignored. Always 0.
ZAVO_API int32_t ZAVO_DestroyEngine(CSpeechEngine* pEngine);
