// The virtual sound system's one model: cards, endpoints, their inputs, mixer lines and topology parts, and the
// streams that the winmm, DirectSound and Core Audio views open on them. Internal to the sound layers.
//
// Locks. The model's lock (SModelLock) guards the topology: cards and endpoints added, removed, reset or changed
// in state, the defaults, the configuration, the wave handles' and the driver's lists, and the views' objects
// being made. Each endpoint's own lock (SEndpointLock) guards what plays or records on it: its streams, their
// buffers and cursors, its mix, loopback ring and WAV file, its volumes, and the state of the inputs it records.
// Every call on an open object (a sound buffer's positions, Lock and Unlock, waveIn and waveOut buffers, Core
// Audio clients and volumes) takes only its endpoint's lock. A value that both kinds of call read (presence and
// state, mix format, stuck cursors, lost buffers) is written under both locks and read under either.
// Lock order: the model's lock before an endpoint's lock, never the reverse; endpoint locks never nest with each
// other except in address order (SEndpointLock takes a capture endpoint and the render endpoint it loops from
// that way); the failure injection's lock and the wave handles' lock are taken last and alone. No engine callback
// (a wave callback, an event, a notification, an enumeration callback) runs under any of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vsound/feed.h"
#include "platform/vsound/vsound.h"

namespace vsound {

class CEndpoint;
class CRenderStream;

constexpr int64_t k100nsPerSecond = 10000000;

// Frames of a rate in a span of 100-ns ticks, rounded down; and the ticks that nFrames take, rounded up.
inline int64_t FramesIn(int64_t nTicks, int nRate) { return nTicks <= 0 ? 0 : nTicks * nRate / k100nsPerSecond; }
inline int64_t TicksFor(int64_t nFrames, int nRate) { return (nFrames * k100nsPerSecond + nRate - 1) / nRate; }

// What a mixer control or a topology part reads and writes.
enum class EBind { None, EndpointVolume, EndpointMute, InputVolume, InputMute, InputBoost, InputAgc, MonitorVolume,
                   MonitorMute, WaveVolume, WaveMute };

struct SBinding {
    EBind kind = EBind::None;
    CEndpoint* pEndpoint = nullptr;
    int nInput = -1; // index into the card's inputs
};

struct SPart {
    bool bConnector = false;
    GUID subtype{};
    std::u16string name;
    std::vector<int> incoming, outgoing;
    int nConnectedTo = -1;
    SBinding volume, mute, agc;
    float fMinDb = 0, fMaxDb = 0, fStepDb = 0;
};

struct SCard {
    SCardDesc desc;
    std::vector<SInputState> state; // one per desc.inputs, each under the lock of the endpoint recording it
    std::vector<SPart> parts;
    std::vector<CEndpoint*> endpoints;
    // The capture endpoint that records input nInput: its lock guards the input's state.
    CEndpoint* InputHolder(int nInput) const;
    float fWaveVolume = 1.0f;
    bool bWaveMuted = false;
};

// One delivery of the driver thread, run without the model lock.
struct SDelivery {
    int64_t nDue = 0;
    HANDLE hEvent = nullptr; // an own reference, released once set
    LPWAVECALLBACK pfnCallback = nullptr;
    HWAVEOUT hWave = nullptr;
    UINT nMsg = 0;
    DWORD_PTR nInstance = 0, nParam1 = 0;
};
void RunDelivery(const SDelivery& d);

// What the driver thread serves: streams with header completions (waveIn, waveOut). Everything but Endpoint is
// called under the endpoint's lock.
class IDriverClient {
public:
    virtual ~IDriverClient() = default;
    virtual CEndpoint* Endpoint() const = 0;
    virtual void RunTo(int64_t nNow) = 0;
    // The time of the next delivery, INT64_MAX when none is expected.
    virtual int64_t NextEvent(int64_t nNow) const = 0;
    std::vector<SDelivery> m_outbox;
};

// Where the frames that a render stream gives in one read play: stream frame k of the read is taken by the mix at
// mix frame nMixAt + pConverter->OutputOfPull(nFirst + k) and has played one stream frame later.
struct STimeMap {
    int64_t nMixBase;
    int64_t nMixAt;
    const CRateConverter* pConverter;
    uint64_t nFirst;
    int nMixRate;
    int nStreamRate;
    int64_t TimeAfter(size_t k) const
    {
        const int64_t nPlayed = (static_cast<int64_t>(nMixRate) + nStreamRate - 1) / nStreamRate;
        const int64_t nAt = static_cast<int64_t>(pConverter->OutputOfPull(nFirst + k));
        return nMixBase + TicksFor(nMixAt + nAt + nPlayed, nMixRate);
    }
};

// A render stream of one of the views. What it plays is taken out of its buffers at the stream's own rate, block by
// block (by its own calls, which bring its cursor to the clock, or by the mix), into frames waiting for the
// endpoint's mix, which converts them to the mix's rate. Everything is called under the endpoint's lock.
class CRenderStream {
public:
    CRenderStream(CEndpoint* pEndpoint, const SSampleFormat& format, const WAVEFORMATEX& wfx);
    virtual ~CRenderStream() = default;
    CRenderStream(const CRenderStream&) = delete;
    CRenderStream& operator=(const CRenderStream&) = delete;

    // Joins the mix at mix frame nMixFrame.
    void Start(int64_t nMixFrame, int nMixRate, int nMixChannels);
    int64_t TakenTo() const { return m_nTakenTo; }
    // Takes what the stream plays until mix frame nMixEnd out of its buffers: later changes of its buffers, cursor
    // or gains no longer reach those frames.
    void TakeTo(int64_t nMixEnd);
    // The stream's next nFrames mix frames, at the mix's rate and channel count; then the stream stands at the
    // mix's next frame.
    void MixInto(float* pOut, size_t nFrames);
    // The mix went on without the stream (its endpoint played silence): it stands at nMixFrame.
    void SkipTo(int64_t nMixFrame);
    virtual void StreamGains(float* pfLeft, float* pfRight) const = 0;
    // Takes the stream's current gains and appends them to the timeline when they changed. Every change of a gain
    // calls it.
    void NoteGain(int64_t nNow);
    SPlayedStream Collection(bool bOpen) const;

    CEndpoint* m_pEndpoint;
    SSampleFormat m_format;
    WAVEFORMATEX m_wfx;

protected:
    // Up to nFrames raw frames into pOut; returns how many it gave (the rest of the span is silence).
    virtual size_t ReadRaw(uint8_t* pOut, size_t nFrames, const STimeMap& map) = 0;

private:
    // The next nFrames frames the stream plays, in float with the stream's own gains, appended to m_taken;
    // silence where it plays nothing.
    void Pull(size_t nFrames, const STimeMap& map);
    void Record(const uint8_t* p, size_t nBytes);
    std::vector<uint8_t> m_played;
    size_t m_nPlayedStart = 0; // ring start once the bound is reached
    uint64_t m_nDropped = 0;
    std::vector<STimelineEntry> m_timeline;
    float m_fGainLeft = 1.0f, m_fGainRight = 1.0f;
    std::vector<uint8_t> m_raw;
    CRateConverter m_converter; // stream rate to mix rate, on frames of the mix's channel count
    int m_nMixChannels = 0;
    int64_t m_nMixAt = 0;    // the mix frame that the stream gives next
    int64_t m_nTakenTo = 0;  // the mix frame until which its frames are taken
    std::vector<float> m_taken; // taken frames not mixed yet, from m_nTakenAt on (the stream's channels)
    size_t m_nTakenAt = 0;
    std::vector<float> m_mapped; // taken frames in the mix's channels
};

// An endpoint's lock: recursive, and it spins a little before it sleeps. Every hold is short (a cursor, a copy, one
// chunk's mix) and the render threads of one endpoint wake together on one tick: a thread that slept for the lock
// would cost two context switches where it waits a few microseconds.
class CEndpointMutex {
public:
    void lock();
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class CEndpoint {
public:
    CEndpointMutex m_lock;
    EFlow m_flow = EFlow::Render;
    std::u16string m_name, m_id;
    GUID m_guid{};
    DWORD m_nState = DEVICE_STATE_ACTIVE;
    bool m_bPresent = true;
    SCard* m_pCard = nullptr;
    std::vector<int> m_inputs; // capture: indices into the card's inputs
    CEndpoint* m_pLoopSource = nullptr; // capture: the render endpoint that an input of it records
    int m_nMuxSel = 0;         // older layout with a MUX: the recorded input (index into m_inputs)
    float m_fVolume = 1.0f;    // render, and the older layout's capture device
    bool m_bMuted = false;
    float m_fSessionVolume = 1.0f;
    bool m_bSessionMuted = false;
    bool m_bDuckingOptOut = false;
    bool m_bRefusePlainPcm = false;
    bool m_bBusy = false;
    bool m_bCursorsStuck = false;
    uint32_t m_nLostGeneration = 0; // DirectSound buffers made before a loss see a newer value and are lost
    WAVEFORMATEXTENSIBLE m_mix{};
    int m_nConnectorPart = -1;
    std::string m_wavPath;

    bool IsLive() const { return m_bPresent && m_nState == DEVICE_STATE_ACTIVE; }
    bool Older() const { return m_pCard && m_pCard->desc.layout == ELayout::Older; }
    int MixRate() const { return static_cast<int>(m_mix.Format.nSamplesPerSec); }
    int MixChannels() const { return m_mix.Format.nChannels; }

    // Capture: the next nFrames of what the endpoint records, at a rate and channel count; the last of them is
    // captured at nEndTime.
    void PullCapture(float* pOut, size_t nFrames, int nRate, int nChannels, int64_t nEndTime);

    // Render: plays every stream up to nNow and mixes the result into the WAV file and the loopback ring. The
    // file holds every frame the endpoint played since it was opened, silence where no stream played: its time is
    // wall time, as a real speaker's.
    void RunTo(int64_t nNow);
    // Render, a call of one stream: brings the stream's cursor to nNow (what it played is taken out of its
    // buffers), and mixes the 10 ms chunks that every stream has taken, one a call while the mix keeps up, when it is
    // the first to find them; a stream that lags (or takes nothing itself, as waveOut) holds the mix back by two
    // chunks at most.
    void Settle(CRenderStream* p, int64_t nNow);
    void AddStream(CRenderStream* p, int64_t nNow);
    void RemoveStream(CRenderStream* p, int64_t nNow);
    float EndpointGain() const { return (m_bMuted || m_bSessionMuted) ? 0.0f : m_fVolume * m_fSessionVolume; }
    void NoteGainChange(int64_t nNow);
    // The time at which the mix will have played nAhead more frames.
    int64_t MixTimeAhead(int64_t nAhead) const;
    int64_t MixBase() const { return m_nMixBase; }
    uint64_t LoopEnd() const { return m_nLoopEnd; }
    // The loopback position of the mix frame that plays at nTime, for a time the mix has run to; negative before
    // the ring's first frame.
    int64_t LoopPositionAt(int64_t nTime) const;
    size_t LoopCapacity() const { return m_loop.size() / static_cast<size_t>(MixChannels()); }
    // Mix frames [nFrom, nFrom + nFrames) of the loopback ring (silence outside what it holds).
    void ReadLoop(uint64_t nFrom, float* pOut, size_t nFrames) const;
    // (Re)opens the WAV file at m_wavPath (none when empty) from nNow on.
    void OpenWav(int64_t nNow);
    bool HasWav() const { return m_wav.IsOpen(); }
    // A new mix format: what played so far stays in the old file, the mix clock restarts at nNow.
    void SetMixFormat(const WAVEFORMATEXTENSIBLE& format, int64_t nNow);
    // Frees the buffers of an endpoint that left the model for good.
    void Retire();
    std::vector<CRenderStream*> m_streams;
    std::deque<SPlayedStream> m_closed;

private:
    // The mix frame that is due at nNow.
    int64_t DueFrame(int64_t nNow);
    // Plays every stream until mix frame nEnd.
    void PlayTo(int64_t nEnd);
    void Mix(size_t nFrames);
    // Plays nFrames of silence: into the WAV file, and into the loopback ring as far as it holds.
    void PlaySilence(int64_t nFrames);
    int64_t m_nMixBase = -1;
    int64_t m_nMixDone = 0;
    std::vector<float> m_loop;
    uint64_t m_nLoopEnd = 0;
    CWavWriter m_wav;
    std::vector<float> m_mixBuf, m_streamBuf;
    std::vector<int16_t> m_pcm, m_zeros;
};

// An endpoint's lock; a capture endpoint's also takes the render endpoint that it loops from, in address order.
class SEndpointLock {
public:
    explicit SEndpointLock(CEndpoint* p);
    SEndpointLock(const SEndpointLock&) = delete;
    SEndpointLock& operator=(const SEndpointLock&) = delete;

private:
    std::unique_lock<CEndpointMutex> m_first, m_second;
};

// A feed that records the loopback of a render endpoint (the Stereo Mix input).
class CLoopbackFeed : public CFeed {
public:
    explicit CLoopbackFeed(CEndpoint* pRender) : m_pRender(pRender) {}
    // The frames that end now.
    void Read(float* pOut, size_t nFrames, int nRate, int nChannels) override;
    // The nFrames frames whose last is captured at nEndTime: what the render endpoint played then, silence where
    // its ring no longer or not yet holds it. Runs the render endpoint up to nEndTime.
    void ReadUntil(float* pOut, size_t nFrames, int nRate, int nChannels, int64_t nEndTime);

private:
    CEndpoint* m_pRender;
    int64_t m_nAt = INT64_MIN; // the next loopback position to read; INT64_MIN before the first read
    CRateConverter m_converter;
    std::vector<float> m_frame;
};

// A capture stream's clock: frames captured since it started, frozen while stopped or while its endpoint is gone.
struct SCaptureClock {
    bool bRunning = false;
    int64_t nBase = 0;
    uint64_t nBaseFrames = 0;
    uint64_t nDone = 0;
    uint64_t Due(int64_t nNow, int nRate) const
    {
        return bRunning ? nBaseFrames + static_cast<uint64_t>(FramesIn(nNow - nBase, nRate)) : nDone;
    }
    void Start(int64_t nNow)
    {
        bRunning = true;
        Rebase(nNow);
    }
    void Rebase(int64_t nNow)
    {
        nBase = nNow;
        nBaseFrames = nDone;
    }
    // The time at which frame nFrames has been captured.
    int64_t TimeOf(uint64_t nFrames, int nRate) const
    {
        return nBase + TicksFor(static_cast<int64_t>(nFrames - nBaseFrames), nRate);
    }
};

class CModel {
public:
    CModel();

    std::recursive_mutex& Lock() { return m_lock; }

    // Everything below is called with Lock() held, but for Fails, GetValue, SetValue and WakeDriver.
    void EnsureBuilt();
    void Build(bool bReadConfig);
    void Clear();
    int AddCard(const SCardDesc& desc);
    std::vector<CEndpoint*> Endpoints(EFlow flow, DWORD nStateMask) const;
    // Active, present endpoints of a flow: the wave, DirectSound and mixer numbering.
    std::vector<CEndpoint*> Devices(EFlow flow) const { return Endpoints(flow, DEVICE_STATE_ACTIVE); }
    CEndpoint* Default(EFlow flow, ERole role) const;
    CEndpoint* FindById(const std::u16string& id) const;
    CEndpoint* FindByGuid(const GUID& guid) const;
    CEndpoint* FindByName(const std::u16string& name) const;
    int FindInput(const std::u16string& name, SCard** ppCard) const;

    // A value of a binding, under the lock of the endpoint that holds it (taken here; a caller may hold it, or the
    // model's lock, but no other endpoint's).
    float GetValue(const SBinding& b) const;
    void SetValue(const SBinding& b, float fValue, int64_t nNow);
    // The endpoint whose lock guards a binding's value: the input's capture endpoint or the bound endpoint; null
    // for the card's own values, which the model's lock guards.
    static CEndpoint* HolderOf(const SBinding& b);

    // Failure injection, under a lock of its own: true when this call of pOp fails, with *pnCode the chosen code.
    // Throws when the failure asks for it.
    bool Fails(const char* pOp, int32_t* pnCode);
    void InjectFailure(const std::string& op, const SFailure& failure);
    void ClearFailures();
    uint64_t CallCount(const std::string& op);

    void SetDefault(CEndpoint* p, ERole role);
    void Notify(SNotice notice);

    // The driver thread's clients.
    void AddClient(IDriverClient* p);
    // Starts the driver thread when it does not run yet.
    void StartDriver();
    void RemoveClient(IDriverClient* p);

    // Notification clients: fnDeliver runs on the driver thread without the lock.
    void AddNotifyClient(void* pClient, std::function<void(const SNotice&)> fnDeliver);
    // Removes a client; waits for a delivery to it in progress unless called from that delivery.
    bool RemoveNotifyClient(void* pClient, std::unique_lock<std::recursive_mutex>& lock);

    // Callable under any lock.
    void WakeDriver();
    // Waits (in real time, bounded) until the driver has delivered every queued notice.
    void WaitNotices(std::unique_lock<std::recursive_mutex>& lock);
    bool OnDriverThread() const { return m_bDriverStarted && std::this_thread::get_id() == m_driverId; }

    std::vector<std::unique_ptr<SCard>> m_cards;
    std::vector<std::unique_ptr<CEndpoint>> m_endpoints;
    std::vector<std::unique_ptr<CEndpoint>> m_retired; // endpoints of cleared models, kept for live objects
    std::vector<std::unique_ptr<SCard>> m_retiredCards;
    CEndpoint* m_defaults[2][3] = {};
    uint32_t m_nSerial = 0;
    // What each render stream keeps of what it played, for tests that ask (SetPlayedLimit); 0 keeps nothing.
    std::atomic<size_t> m_nPlayedLimit{0};
    bool m_bBuilt = false;
    std::vector<IDriverClient*> m_clients;

private:
    void DriverLoop();
    void CatchUpOnClock();
    std::recursive_mutex m_lock;
    std::condition_variable_any m_changed;
    struct SNotifyClient {
        void* pClient;
        std::function<void(const SNotice&)> fnDeliver;
    };
    std::vector<SNotifyClient> m_notifyClients;
    std::deque<SNotice> m_notices;
    void* m_pDelivering = nullptr;
    std::thread m_driver;
    std::thread::id m_driverId;
    std::atomic<HANDLE> m_hWake{nullptr};
    std::atomic<bool> m_bDriverStarted{false};
    struct SFailureState {
        SFailure spec;
        uint64_t nCalls = 0;
    };
    std::mutex m_failureLock;
    std::map<std::string, SFailureState> m_failures;
    std::atomic<bool> m_bAnyFailure{false}; // lets every call without an injected failure skip the lock
    // Catch-up requests of clock moves, and the last one that a finished pass of the driver began after.
    uint64_t m_nRequested = 0;
    uint64_t m_nServed = 0;
    bool m_bServing = false;
};

CModel& Model();

// Lock statistics of a bench build (ZAVO_VSOUND_LOCK_STATS): how often a thread found the model's lock or an
// endpoint's held, written to standard error when the process ends. Without it they cost nothing.
struct SLockStats {
    std::atomic<uint64_t> nModelTakes{0}, nModelWaits{0};
    std::atomic<uint64_t> nEndpointTakes{0}, nEndpointSpins{0}, nEndpointSleeps{0};
};
SLockStats& LockStats();
#ifdef ZAVO_VSOUND_LOCK_STATS
constexpr bool kLockStats = true;
#else
constexpr bool kLockStats = false;
#endif

// A view's entry for the topology: the model's lock, with the model built on first use.
struct SModelLock {
    SModelLock() : lock(Model().Lock(), std::defer_lock)
    {
        if (kLockStats && !lock.try_lock()) ++LockStats().nModelWaits;
        if (!lock.owns_lock()) lock.lock();
        if (kLockStats) ++LockStats().nModelTakes;
        Model().EnsureBuilt();
    }
    std::unique_lock<std::recursive_mutex> lock;
    CModel& m = Model();
};

std::u16string EndpointIdFor(EFlow flow, const GUID& guid);
// The name of an older-layout card's one capture endpoint: its wave-in name, or the card's name without one.
inline const std::u16string& OlderCaptureName(const SCardDesc& desc)
{
    return desc.waveInName.empty() ? desc.name : desc.waveInName;
}

} // namespace vsound
