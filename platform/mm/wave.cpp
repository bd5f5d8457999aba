/*
 * Plays and records caller-owned buffers through the virtual sound system's endpoints, behind the
 * waveIn and waveOut calls. Opening checks the arguments, builds a device object, registers it
 * with the model and gives out a number as its handle; later calls turn the number back into the
 * object and work under its endpoint's lock. Capture fills the queued headers and the mix reads
 * from them as RunTo brings a device up to the present. Finished headers are marked done and their
 * notices collect in an outbox. Where both locks are held, the model's is taken before the
 * endpoint's.
 */
#include "platform/mm/wave.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/vsound/model.h"
#include "platform/win/clock.h"
#include "platform/win/immortal.h"
#include "platform/win/kobject.h"
#include "platform/win/sync.h"
#include "platform/win/system.h"

using namespace vsound;

namespace {

int64_t Now() { return platform::ClockNow100ns(); }

// Adds a reference so that the event object stays alive even if the caller closes its handle. Each
// result needs one DropEvent or a delivery that takes it over. Null passes through, so devices
// without an event need no check.
HANDLE RefEvent(HANDLE h)
{
    if (h) platform::kernel::FromHandle(h)->AddRef();
    return h;
}

void DropEvent(HANDLE h)
{
    if (h) platform::kernel::FromHandle(h)->Release();
}

// Swaps the queued bit for the done bit in a single store (0x12 becomes 0x03), so a reader never
// finds both missing. It has to be the last write to the header: once the owner sees WHDR_DONE it
// may reuse or free it.
void MarkDone(WAVEHDR* pHdr)
{
    SetWaveHdrFlags(pHdr, (WaveHdrFlags(pHdr) & ~WHDR_INQUEUE) | WHDR_DONE);
}

// What one open wave device shares between the two families. Its calls take its endpoint's lock; a call that found
// the handle just before it closed finds bClosed.
struct SWaveCommon {
    // Set while opening and not changed afterwards, which is why it can be read before the
    // endpoint's lock is held.
    CEndpoint* pEndpoint = nullptr;
    bool bClosed = false;
    SSampleFormat format;
    WAVEFORMATEX wfx{};
    DWORD nCallbackType = CALLBACK_NULL;
    HANDLE hEvent = nullptr; // own reference
    LPWAVECALLBACK pfnCallback = nullptr;
    DWORD_PTR nInstance = 0;
    // Headers in the order they were queued; the front one is in progress. The pointers are the
    // caller's and are never freed here.
    std::deque<WAVEHDR*> queue;
    // Grows by whole frames only and returns to 0 whenever the front header is handed back.
    size_t nOffset = 0; // bytes done in the front header
};

// A recording device. Its clock counts the frames since the start, and clock.nDone those already
// taken from the endpoint, whether or not a header was there to receive them.
class CWaveIn : public IDriverClient, public SWaveCommon {
public:
    CEndpoint* Endpoint() const override { return pEndpoint; }
    void RunTo(int64_t nNow) override
    {
        const int nRate = format.nRate;
        if (!pEndpoint->IsLive()) {
            if (clock.bRunning) clock.Rebase(nNow); // frozen while the endpoint is gone
            return;
        }
        const uint64_t nDue = clock.Due(nNow, nRate);
        const size_t nAlign = static_cast<size_t>(format.BlockAlign());
        while (clock.nDone < nDue) {
            // Long gaps are worked off in pieces of at most 4800 frames, which bounds the scratch
            // buffer however late the call comes.
            size_t nFrames = static_cast<size_t>(std::min<uint64_t>(nDue - clock.nDone, 4800));
            WAVEHDR* pHdr = queue.empty() ? nullptr : queue.front();
            // Only as many whole frames as still fit: with 4-byte frames, a header of 1000 bytes
            // filled up to 600 takes 100 more. At least one always fits, since shorter headers are
            // refused on queueing and full ones leave the queue below.
            if (pHdr) nFrames = std::min(nFrames, (pHdr->dwBufferLength - nOffset) / nAlign);
            scratch.resize(nFrames * static_cast<size_t>(format.nChannels));
            // The time passed is that of the end of this piece, not nNow, so a late call still
            // asks for each piece at its own place in time.
            pEndpoint->PullCapture(scratch.data(), nFrames, nRate, format.nChannels,
                                   clock.TimeOf(clock.nDone + nFrames, nRate));
            clock.nDone += nFrames;
            if (!pHdr) continue; // no buffer queued: the audio is lost
            FloatToBytes(scratch.data(), scratch.size(), format, reinterpret_cast<uint8_t*>(pHdr->lpData) + nOffset);
            nOffset += nFrames * nAlign;
            // Full means that no further whole frame fits: a header of 1002 bytes with 4-byte
            // frames is handed back with 1000 recorded.
            if (nOffset + nAlign > pHdr->dwBufferLength) Complete(clock.TimeOf(clock.nDone, nRate));
        }
    }

    // The moment at which the front header will be full, or INT64_MAX when there is nothing to
    // wait for. An empty 1600-byte header of 16-bit mono at 16000 Hz is 800 frames, so 50 ms past
    // the frames already done.
    int64_t NextEvent(int64_t) const override
    {
        if (!clock.bRunning || queue.empty() || !pEndpoint->IsLive()) return INT64_MAX;
        const size_t nAlign = static_cast<size_t>(format.BlockAlign());
        const uint64_t nLeft = (queue.front()->dwBufferLength - nOffset) / nAlign;
        return clock.TimeOf(clock.nDone + nLeft, format.nRate);
    }

    // Hands back the front header with what it holds so far, which may be a part or nothing when
    // recording is stopped or reset. The queue must not be empty.
    void Complete(int64_t nTime)
    {
        WAVEHDR* pHdr = queue.front();
        queue.pop_front();
        pHdr->dwBytesRecorded = static_cast<DWORD>(nOffset);
        nOffset = 0;
        MarkDone(pHdr);
        // The delivery carries a reference of its own, apart from the one the device holds.
        if (hEvent) m_outbox.push_back(SDelivery{nTime, RefEvent(hEvent)});
    }

    SCaptureClock clock;
    std::vector<float> scratch;
};

// A playing device, seen from three sides: the driver asks it for its next event, the mix reads
// its samples through ReadRaw, and the wave calls work on the shared queue. It keeps no clock;
// headers advance only as ReadRaw consumes them.
class CWaveOut : public IDriverClient, public CRenderStream, public SWaveCommon {
public:
    // Fills only the stream's part. waveOutOpen assigns the SWaveCommon part afterwards, before
    // the stream is added to the endpoint.
    CWaveOut(CEndpoint* p, const SSampleFormat& f, const WAVEFORMATEX& w) : CRenderStream(p, f, w) {}

    CEndpoint* Endpoint() const override { return m_pEndpoint; }

    void RunTo(int64_t nNow) override { m_pEndpoint->RunTo(nNow); }

    int64_t NextEvent(int64_t) const override
    {
        if (queue.empty() || !m_pEndpoint->IsLive()) return INT64_MAX;
        const int64_t nLeft = static_cast<int64_t>((queue.front()->dwBufferLength - nOffset) / m_format.BlockAlign());
        // Converts the remaining frames to the mix rate and rounds up, so that the wake does not
        // come before the header's last frame: 100 frames at 44100 Hz in a 48000 Hz mix are 108.8,
        // hence 109.
        const int64_t nMixFrames = (nLeft * m_pEndpoint->MixRate() + m_format.nRate - 1) / m_format.nRate;
        return m_pEndpoint->MixTimeAhead(std::max<int64_t>(nMixFrames, 1));
    }

    // The low word is the left channel and the high word the right, each with 0xFFFF as full gain:
    // 0x80004000 gives about 0.25 on the left and 0.5 on the right.
    void StreamGains(float* pfLeft, float* pfRight) const override
    {
        *pfLeft = static_cast<float>(nVolume & 0xFFFF) / 65535.0f;
        *pfRight = static_cast<float>(nVolume >> 16) / 65535.0f;
    }

    // Hands back the front header: a WOM_DONE or an event set, in time order through the driver.
    SDelivery Done(int64_t nTime)
    {
        // The queue must not be empty; both callers check it first.
        WAVEHDR* pHdr = queue.front();
        queue.pop_front();
        nOffset = 0;
        MarkDone(pHdr);
        SDelivery d{nTime, RefEvent(hEvent)};
        if (pfnCallback) {
            d.pfnCallback = pfnCallback;
            d.hWave = hSelf;
            d.nMsg = WOM_DONE;
            d.nInstance = nInstance;
            // The callback learns from this parameter which header came back; only the address is
            // used after the header was marked done.
            d.nParam1 = reinterpret_cast<DWORD_PTR>(pHdr);
        }
        return d;
    }

    DWORD nVolume = 0xFFFFFFFFu;
    HWAVEOUT hSelf = nullptr;

protected:
    // Copies whole frames from the queued headers, across as many as the request needs, and
    // returns how many it got; fewer than nFrames means the queue ran dry.
    size_t ReadRaw(uint8_t* pOut, size_t nFrames, const STimeMap& map) override
    {
        const size_t nAlign = static_cast<size_t>(m_format.BlockAlign());
        size_t nDone = 0;
        // A header with less than a frame left is handed back as soon as it comes up.
        while (!queue.empty() && queue.front()->dwBufferLength < nOffset + nAlign)
            m_outbox.push_back(Done(map.TimeAfter(0)));
        while (nDone < nFrames && !queue.empty()) {
            WAVEHDR* pHdr = queue.front();
            const size_t n = std::min(nFrames - nDone, (pHdr->dwBufferLength - nOffset) / nAlign);
            std::memcpy(pOut + nDone * nAlign, pHdr->lpData + nOffset, n * nAlign);
            nDone += n;
            nOffset += n * nAlign;
            // Stamped with the time of the header's own last frame, not the end of the request.
            // Two headers of 300 frames and a request for 480: the first is done at frame 299, the
            // second stays queued with 180 frames consumed.
            if (pHdr->dwBufferLength < nOffset + nAlign) m_outbox.push_back(Done(map.TimeAfter(nDone - 1)));
        }
        return nDone;
    }
};

// Open handles of both families; a handle value is never used twice, so a stale one is recognised. The maps have
// a lock of their own, taken last and alone: a call finds its device without the model's lock, and a device lives
// while a call that found it runs.
struct SHandles {
    std::mutex lock;
    // Starting at 0x1000 keeps handles away from null and from the small device indexes that
    // EndpointIdMessage accepts in the same argument.
    uintptr_t nNext = 0x1000;
    std::map<uintptr_t, std::shared_ptr<CWaveIn>> in;
    std::map<uintptr_t, std::shared_ptr<CWaveOut>> out;
};

SHandles& Handles()
{
    static platform::Immortal<SHandles> s_handles;
    return *s_handles;
}

// The handle is only a key and is never dereferenced, so any value may be passed; an unknown one
// gives null. The shared pointer is copied under the lock, so the device outlives an EraseHandle
// on another thread.
template <class T>
std::shared_ptr<T> Find(std::map<uintptr_t, std::shared_ptr<T>>& map, void* h)
{
    std::lock_guard<std::mutex> guard(Handles().lock);
    auto it = map.find(reinterpret_cast<uintptr_t>(h));
    return it == map.end() ? nullptr : it->second;
}

std::shared_ptr<CWaveIn> FindIn(HWAVEIN h) { return Find(Handles().in, h); }
std::shared_ptr<CWaveOut> FindOut(HWAVEOUT h) { return Find(Handles().out, h); }

// Separate from AddHandle so that waveOutOpen can store the number in the device before anyone can
// find it.
uintptr_t NewHandle()
{
    std::lock_guard<std::mutex> guard(Handles().lock);
    const uintptr_t nId = Handles().nNext;
    Handles().nNext += 0x10;
    return nId;
}

// From here on other threads can reach the device, so it is called once the device is set up and
// registered.
template <class T>
void AddHandle(std::map<uintptr_t, std::shared_ptr<T>>& map, uintptr_t nId, std::shared_ptr<T> p)
{
    std::lock_guard<std::mutex> guard(Handles().lock);
    map[nId] = std::move(p);
}

template <class T>
void EraseHandle(std::map<uintptr_t, std::shared_ptr<T>>& map, void* h)
{
    std::lock_guard<std::mutex> guard(Handles().lock);
    map.erase(reinterpret_cast<uintptr_t>(h));
}

// A device's call: found, under its endpoint's lock, and still open.
template <class T>
class TOpenDevice {
public:
    // The closed mark is read only after the lock is held, because closing sets it under the same
    // lock. A call that waited behind a close therefore gets null and reports an invalid handle.
    explicit TOpenDevice(std::shared_ptr<T> p) : m_p(std::move(p))
    {
        if (m_p) m_lock.emplace(m_p->pEndpoint);
        if (m_p && m_p->bClosed) m_p = nullptr;
    }
    explicit operator bool() const { return m_p != nullptr; }
    T* operator->() const { return m_p.get(); }
    T* Get() const { return m_p.get(); }

private:
    std::shared_ptr<T> m_p;
    // Declared after m_p so that it is destroyed first: the lock is released before the reference
    // to the device goes.
    std::optional<SEndpointLock> m_lock;
};
using COpenIn = TOpenDevice<CWaveIn>;
using COpenOut = TOpenDevice<CWaveOut>;

// Null for an index past the end of the current list, and also for the mapper when there is no
// default device.
CEndpoint* DeviceFor(CModel& m, EFlow flow, UINT nDeviceId)
{
    if (nDeviceId == WAVE_MAPPER) return m.Default(flow, ERole::Console);
    std::vector<CEndpoint*> list = m.Devices(flow);
    return nDeviceId < list.size() ? list[nDeviceId] : nullptr;
}

template <class Caps>
MMRESULT GetCaps(EFlow flow, const char* pOp, UINT_PTR nDeviceId, Caps* pCaps, UINT cbCaps)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails(pOp, &nCode)) return static_cast<MMRESULT>(nCode);
    if (!pCaps || cbCaps != sizeof(Caps)) return MMSYSERR_INVALPARAM;
    // A pointer-wide -1 narrows to 0xFFFFFFFF and so matches WAVE_MAPPER on a 64-bit build as
    // well.
    const UINT nId = static_cast<UINT>(nDeviceId);
    CEndpoint* p = DeviceFor(l.m, flow, nId);
    // The mapper is described even when no device exists; the identifiers are then 0, and the name
    // below does not touch p.
    if (!p && nId != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
    *pCaps = Caps{};
    pCaps->wMid = p ? p->m_pCard->desc.wMid : 0;
    pCaps->wPid = p ? p->m_pCard->desc.wPid : 0;
    pCaps->vDriverVersion = 0x0600;
    CopyName(pCaps->szPname, nId == WAVE_MAPPER ? u"Wave Mapper" : p->m_name.c_str());
    pCaps->dwFormats = 0x000FFFFF;
    pCaps->wChannels = 2;
    return MMSYSERR_NOERROR;
}

// Checks the common open arguments and finds the device.
MMRESULT OpenCommon(CModel& m, EFlow flow, UINT nDeviceId, const WAVEFORMATEX* pFormat, DWORD_PTR nCallback,
                    DWORD nFlags, SWaveCommon* pOut)
{
    const DWORD nType = nFlags & CALLBACK_TYPEMASK;
    // A function callback is accepted for playback only; recording can be opened with an event or
    // without any notice.
    if (nType != CALLBACK_NULL && nType != CALLBACK_EVENT && !(flow == EFlow::Render && nType == CALLBACK_FUNCTION))
        return MMSYSERR_INVALFLAG;
    if ((nType != CALLBACK_NULL && !nCallback) || !pFormat) return MMSYSERR_INVALPARAM;
    CEndpoint* p = DeviceFor(m, flow, nDeviceId);
    if (!p) return MMSYSERR_BADDEVICEID;
    bool bPlain = false;
    // bPlain lets an endpoint refuse plain PCM although the format itself was understood. The
    // caller gets the same code as for a format that cannot be parsed.
    if (!ParseFormat(pFormat, &pOut->format, &bPlain) || (bPlain && p->m_bRefusePlainPcm)) return WAVERR_BADFORMAT;
    if (p->m_bBusy) return MMSYSERR_ALLOCATED;
    pOut->pEndpoint = p;
    pOut->wfx = *pFormat;
    pOut->nCallbackType = nType;
    return MMSYSERR_NOERROR;
}

MMRESULT CheckHeader(const WAVEHDR* pHdr, UINT cbHdr)
{
    return (!pHdr || cbHdr != sizeof(WAVEHDR) || !pHdr->lpData) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

// Only changes the prepared bit; the buffer itself is not touched. Preparing twice does no harm,
// but a header still in a queue cannot be unprepared.
MMRESULT Prepare(WAVEHDR* pHdr, UINT cbHdr, bool bPrepare)
{
    if (MMRESULT r = CheckHeader(pHdr, cbHdr)) return r;
    const DWORD nFlags = WaveHdrFlags(pHdr);
    if (!bPrepare && (nFlags & WHDR_INQUEUE)) return WAVERR_STILLPLAYING;
    SetWaveHdrFlags(pHdr, bPrepare ? (nFlags | WHDR_PREPARED) : (nFlags & ~WHDR_PREPARED));
    return MMSYSERR_NOERROR;
}

MMRESULT Enqueue(SWaveCommon& w, WAVEHDR* pHdr, UINT cbHdr)
{
    if (MMRESULT r = CheckHeader(pHdr, cbHdr)) return r;
    const DWORD nFlags = WaveHdrFlags(pHdr);
    if (!(nFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (nFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // Ensures that every queued header starts with room for at least one whole frame.
    if (pHdr->dwBufferLength < static_cast<DWORD>(w.format.BlockAlign())) return MMSYSERR_INVALPARAM;
    pHdr->dwBytesRecorded = 0;
    // Clears the done bit of the previous round, so that a header used again does not look
    // finished while it waits.
    SetWaveHdrFlags(pHdr, (nFlags & ~WHDR_DONE) | WHDR_INQUEUE);
    w.queue.push_back(pHdr);
    return MMSYSERR_NOERROR;
}

MMRESULT EndpointIdMessage(EFlow flow, void* pHandle, UINT nMsg, DWORD_PTR nParam1, DWORD_PTR nParam2)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails(flow == EFlow::Capture ? "waveInMessage" : "waveOutMessage", &nCode))
        return static_cast<MMRESULT>(nCode);
    if (nMsg != DRV_QUERYFUNCTIONINSTANCEIDSIZE && nMsg != DRV_QUERYFUNCTIONINSTANCEID) return MMSYSERR_NOTSUPPORTED;
    // The instance identifier exists only where Core Audio does.
    if (platform::GetOsMajorVersion() < 6) return MMSYSERR_NOTSUPPORTED;
    const uintptr_t nValue = reinterpret_cast<uintptr_t>(pHandle);
    CEndpoint* p = nullptr;
    // The argument may be an open handle or a device index disguised as one. Handles are tried
    // first, and what is not found is taken as an index.
    if (flow == EFlow::Capture) {
        if (auto w = FindIn(static_cast<HWAVEIN>(pHandle))) p = w->pEndpoint;
    } else if (auto w = FindOut(static_cast<HWAVEOUT>(pHandle))) {
        p = w->pEndpoint;
    }
    if (!p) {
        std::vector<CEndpoint*> list = l.m.Devices(flow);
        if (nValue >= list.size()) return MMSYSERR_BADDEVICEID;
        p = list[nValue];
    }
    // In bytes and with the NUL: an identifier of 10 characters needs 22.
    const size_t nBytes = (p->m_id.size() + 1) * sizeof(char16_t);
    if (!nParam1) return MMSYSERR_INVALPARAM;
    if (nMsg == DRV_QUERYFUNCTIONINSTANCEIDSIZE) {
        *reinterpret_cast<ULONG*>(nParam1) = static_cast<ULONG>(nBytes);
        return MMSYSERR_NOERROR;
    }
    // A buffer that is too small is refused before anything is written; there is no partial copy.
    if (nParam2 < nBytes) return MMSYSERR_INVALPARAM;
    std::copy_n(p->m_id.c_str(), p->m_id.size() + 1, reinterpret_cast<char16_t*>(nParam1));
    return MMSYSERR_NOERROR;
}

} // namespace

// ---- waveIn -------------------------------------------------------------------------------------------------

#define WAVE_FAIL(op)                                                                                                  \
    do {                                                                                                               \
        int32_t nCode_;                                                                                                \
        if (Model().Fails(op, &nCode_)) return static_cast<MMRESULT>(nCode_);                                          \
    } while (0)

UINT waveInGetNumDevs()
{
    SModelLock l;
    return static_cast<UINT>(l.m.Devices(EFlow::Capture).size());
}

MMRESULT waveInGetDevCapsW(UINT_PTR nDeviceId, WAVEINCAPSW* pCaps, UINT cbCaps)
{
    return GetCaps(EFlow::Capture, "waveInGetDevCapsW", nDeviceId, pCaps, cbCaps);
}

MMRESULT waveInOpen(HWAVEIN* phWaveIn, UINT nDeviceId, const WAVEFORMATEX* pFormat, DWORD_PTR nCallback,
                    DWORD_PTR nInstance, DWORD nFlags)
{
    SModelLock l;
    WAVE_FAIL("waveInOpen");
    if (!phWaveIn) return MMSYSERR_INVALPARAM;
    *phWaveIn = nullptr;
    auto w = std::make_shared<CWaveIn>();
    if (MMRESULT r = OpenCommon(l.m, EFlow::Capture, nDeviceId, pFormat, nCallback, nFlags, w.get())) return r;
    w->nInstance = nInstance;
    if (w->nCallbackType == CALLBACK_EVENT) w->hEvent = RefEvent(reinterpret_cast<HANDLE>(nCallback));
    // The event is set on opening too, and not only for finished headers, so a waiting thread has
    // to look at the header flags rather than count wakes.
    if (w->hEvent) SetEvent(w->hEvent);
    // The model gets a bare pointer, so RemoveClient has to come before the last reference to the
    // device goes.
    l.m.AddClient(w.get());
    const uintptr_t nId = NewHandle();
    AddHandle(Handles().in, nId, w);
    *phWaveIn = reinterpret_cast<HWAVEIN>(nId);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN hWaveIn)
{
    SModelLock l;
    WAVE_FAIL("waveInClose");
    COpenIn w(FindIn(hWaveIn));
    if (!w) return MMSYSERR_INVALHANDLE;
    // Brings the device up to the present first, so that headers already due are completed and do
    // not make the close fail. What is still queued then refuses it; the caller has to reset
    // first.
    w->RunTo(Now());
    if (!w->queue.empty()) return WAVERR_STILLPLAYING;
    l.m.RemoveClient(w.Get());
    if (w->hEvent) {
        SetEvent(w->hEvent);
        DropEvent(w->hEvent);
    }
    w->bClosed = true;
    EraseHandle(Handles().in, hWaveIn);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, UINT cbHdr)
{
    WAVE_FAIL("waveInPrepareHeader");
    COpenIn w(FindIn(hWaveIn));
    return w ? Prepare(pHdr, cbHdr, true) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInUnprepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, UINT cbHdr)
{
    WAVE_FAIL("waveInUnprepareHeader");
    COpenIn w(FindIn(hWaveIn));
    if (!w) return MMSYSERR_INVALHANDLE;
    // A header that has filled up by now is completed here instead of being reported as still in
    // the queue.
    w->RunTo(Now());
    return Prepare(pHdr, cbHdr, false);
}

MMRESULT waveInAddBuffer(HWAVEIN hWaveIn, WAVEHDR* pHdr, UINT cbHdr)
{
    WAVE_FAIL("waveInAddBuffer");
    COpenIn w(FindIn(hWaveIn));
    if (!w) return MMSYSERR_INVALHANDLE;
    if (!w->pEndpoint->IsLive()) return MMSYSERR_NODRIVER;
    // Takes in the time up to now before the header joins the queue, so that audio from a stretch
    // without buffers is not written into the new one.
    w->RunTo(Now());
    const MMRESULT r = Enqueue(*w.Get(), pHdr, cbHdr);
    Model().WakeDriver();
    return r;
}

MMRESULT waveInStart(HWAVEIN hWaveIn)
{
    WAVE_FAIL("waveInStart");
    COpenIn w(FindIn(hWaveIn));
    if (!w) return MMSYSERR_INVALHANDLE;
    if (!w->pEndpoint->IsLive()) return MMSYSERR_NODRIVER;
    // A second start leaves the running clock alone; restarting it would lose the count of frames
    // already taken.
    if (!w->clock.bRunning) w->clock.Start(Now());
    Model().WakeDriver();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN hWaveIn)
{
    WAVE_FAIL("waveInStop");
    COpenIn w(FindIn(hWaveIn));
    if (!w) return MMSYSERR_INVALHANDLE;
    const int64_t nNow = Now();
    w->RunTo(nNow);
    w->clock.bRunning = false;
    // Only a partly filled header is returned, with the bytes it has; untouched ones stay queued
    // for the next start. waveInReset, in contrast, returns them all, those after the first with 0
    // bytes recorded.
    if (!w->queue.empty() && w->nOffset > 0) w->Complete(nNow);
    Model().WakeDriver();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN hWaveIn)
{
    WAVE_FAIL("waveInReset");
    COpenIn w(FindIn(hWaveIn));
    if (!w) return MMSYSERR_INVALHANDLE;
    const int64_t nNow = Now();
    // Runs before the clock stops, so that audio up to this moment still reaches the headers.
    w->RunTo(nNow);
    w->clock.bRunning = false;
    while (!w->queue.empty()) w->Complete(nNow);
    Model().WakeDriver();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInMessage(HWAVEIN hWaveIn, UINT nMsg, DWORD_PTR nParam1, DWORD_PTR nParam2)
{
    return EndpointIdMessage(EFlow::Capture, hWaveIn, nMsg, nParam1, nParam2);
}

// ---- waveOut ------------------------------------------------------------------------------------------------

UINT waveOutGetNumDevs()
{
    SModelLock l;
    return static_cast<UINT>(l.m.Devices(EFlow::Render).size());
}

MMRESULT waveOutGetDevCapsW(UINT_PTR nDeviceId, WAVEOUTCAPSW* pCaps, UINT cbCaps)
{
    const MMRESULT r = GetCaps(EFlow::Render, "waveOutGetDevCapsW", nDeviceId, pCaps, cbCaps);
    if (r == MMSYSERR_NOERROR) pCaps->dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
    return r;
}

MMRESULT waveOutOpen(HWAVEOUT* phWaveOut, UINT nDeviceId, const WAVEFORMATEX* pFormat, DWORD_PTR nCallback,
                     DWORD_PTR nInstance, DWORD nFlags)
{
    // Both are carried out of the block so that the callback runs after the locks are released and
    // may itself make wave calls.
    LPWAVECALLBACK pfnOpen = nullptr;
    HWAVEOUT hOpened = nullptr;
    {
        SModelLock l;
        WAVE_FAIL("waveOutOpen");
        if (!phWaveOut) return MMSYSERR_INVALPARAM;
        *phWaveOut = nullptr;
        SWaveCommon common;
        if (MMRESULT r = OpenCommon(l.m, EFlow::Render, nDeviceId, pFormat, nCallback, nFlags, &common)) return r;
        auto w = std::make_shared<CWaveOut>(common.pEndpoint, common.format, common.wfx);
        // Copied while common.hEvent is still null, so no reference is duplicated; the device
        // takes its own just below.
        static_cast<SWaveCommon&>(*w) = common;
        w->nInstance = nInstance;
        if (common.nCallbackType == CALLBACK_EVENT) w->hEvent = RefEvent(reinterpret_cast<HANDLE>(nCallback));
        if (common.nCallbackType == CALLBACK_FUNCTION) w->pfnCallback = reinterpret_cast<LPWAVECALLBACK>(nCallback);
        const uintptr_t nId = NewHandle();
        w->hSelf = reinterpret_cast<HWAVEOUT>(nId); // before it plays: completions carry it
        {
            SEndpointLock endpointLock(w->pEndpoint);
            w->pEndpoint->AddStream(w.get(), Now());
        }
        l.m.AddClient(w.get());
        if (w->hEvent) SetEvent(w->hEvent);
        pfnOpen = w->pfnCallback;
        AddHandle(Handles().out, nId, w);
        hOpened = w->hSelf;
        *phWaveOut = hOpened;
    }
    if (pfnOpen) pfnOpen(hOpened, WOM_OPEN, nInstance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hWaveOut)
{
    LPWAVECALLBACK pfnClose = nullptr;
    DWORD_PTR nInstance = 0;
    {
        SModelLock l;
        WAVE_FAIL("waveOutClose");
        COpenOut w(FindOut(hWaveOut));
        if (!w) return MMSYSERR_INVALHANDLE;
        w->RunTo(Now());
        if (!w->queue.empty()) return WAVERR_STILLPLAYING;
        // Completions that the driver has not delivered yet are dropped with the handle.
        l.m.RemoveClient(w.Get());
        w->m_pEndpoint->RemoveStream(w.Get(), Now());
        // Each waiting delivery holds its own event reference, which has to be given back since it
        // will not run.
        for (const SDelivery& d : w->m_outbox) DropEvent(d.hEvent);
        if (w->hEvent) {
            SetEvent(w->hEvent);
            DropEvent(w->hEvent);
        }
        // Copied out because the device may be gone once the block ends. The callback then
        // receives the handle only as a value: it is already closed.
        pfnClose = w->pfnCallback;
        nInstance = w->nInstance;
        w->bClosed = true;
        EraseHandle(Handles().out, hWaveOut);
    }
    if (pfnClose) pfnClose(hWaveOut, WOM_CLOSE, nInstance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hWaveOut, WAVEHDR* pHdr, UINT cbHdr)
{
    WAVE_FAIL("waveOutPrepareHeader");
    COpenOut w(FindOut(hWaveOut));
    return w ? Prepare(pHdr, cbHdr, true) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hWaveOut, WAVEHDR* pHdr, UINT cbHdr)
{
    WAVE_FAIL("waveOutUnprepareHeader");
    COpenOut w(FindOut(hWaveOut));
    if (!w) return MMSYSERR_INVALHANDLE;
    w->RunTo(Now());
    return Prepare(pHdr, cbHdr, false);
}

MMRESULT waveOutWrite(HWAVEOUT hWaveOut, WAVEHDR* pHdr, UINT cbHdr)
{
    WAVE_FAIL("waveOutWrite");
    COpenOut w(FindOut(hWaveOut));
    if (!w) return MMSYSERR_INVALHANDLE;
    if (!w->pEndpoint->IsLive()) return MMSYSERR_NODRIVER;
    // A header written to an idle device starts playing now, not in the mix's past.
    if (w->queue.empty()) w->RunTo(Now());
    const MMRESULT r = Enqueue(*w.Get(), pHdr, cbHdr);
    Model().WakeDriver();
    return r;
}

MMRESULT waveOutReset(HWAVEOUT hWaveOut)
{
    std::vector<SDelivery> handedBack;
    {
        WAVE_FAIL("waveOutReset");
        COpenOut w(FindOut(hWaveOut));
        if (!w) return MMSYSERR_INVALHANDLE;
        const int64_t nNow = Now();
        w->RunTo(nNow);
        // Completions not yet delivered go first, then those forced here, so the caller gets its
        // headers back in the order they were queued.
        handedBack.swap(w->m_outbox);
        while (!w->queue.empty()) handedBack.push_back(w->Done(nNow));
    }
    // Runs without the endpoint's lock, so a callback can queue headers again. All notices have
    // been run by the time the call returns.
    for (const SDelivery& d : handedBack) RunDelivery(d);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT hWaveOut, DWORD nVolume)
{
    WAVE_FAIL("waveOutSetVolume");
    COpenOut w(FindOut(hWaveOut));
    if (!w) return MMSYSERR_INVALHANDLE;
    const int64_t nNow = Now();
    // Mixes up to now with the old volume, so that the new one applies only from this moment on.
    w->RunTo(nNow);
    w->nVolume = nVolume;
    w->NoteGain(nNow);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT hWaveOut, DWORD* pnVolume)
{
    WAVE_FAIL("waveOutGetVolume");
    COpenOut w(FindOut(hWaveOut));
    if (!w) return MMSYSERR_INVALHANDLE;
    if (!pnVolume) return MMSYSERR_INVALPARAM;
    *pnVolume = w->nVolume;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutMessage(HWAVEOUT hWaveOut, UINT nMsg, DWORD_PTR nParam1, DWORD_PTR nParam2)
{
    return EndpointIdMessage(EFlow::Render, hWaveOut, nMsg, nParam1, nParam2);
}

namespace platform {

// Reads the endpoint without its lock, which works because the pointer stays fixed after opening.
// The result carries no ownership, and an unknown or closed handle gives null.
void* WaveInEndpoint(HWAVEIN hWaveIn)
{
    auto w = FindIn(hWaveIn);
    return w ? w->pEndpoint : nullptr;
}

void* WaveOutEndpoint(HWAVEOUT hWaveOut)
{
    auto w = FindOut(hWaveOut);
    return w ? w->pEndpoint : nullptr;
}

} // namespace platform
