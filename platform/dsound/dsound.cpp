#include "platform/dsound/dsound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vsound/comobject.h"
#include "platform/vsound/model.h"
#include "platform/win/clock.h"
#include "platform/win/system.h"

using namespace vsound;

namespace {

int64_t Now() { return platform::ClockNow100ns(); }

#define VS_FAIL(op)                                                                                                    \
    do {                                                                                                               \
        int32_t nCode_;                                                                                                \
        if (Model().Fails(op, &nCode_)) return nCode_;                                                                 \
    } while (0)

// The entry of every call on a buffer: its endpoint's lock, then the failure injection of that call.
#define VS_BUFFER_ENTER(pEndpoint, op)                                                                                 \
    SEndpointLock l(pEndpoint);                                                                                        \
    VS_FAIL(op)

// The device a GUID names: null is the console default; DSDEVID_* the defaults; else an active endpoint.
CEndpoint* Resolve(CModel& m, EFlow flow, const GUID* pGuid)
{
    if (!pGuid || *pGuid == DS3DALG_DEFAULT) return m.Default(flow, ERole::Console);
    if (*pGuid == DSDEVID_DefaultPlayback) return flow == EFlow::Render ? m.Default(flow, ERole::Console) : nullptr;
    if (*pGuid == DSDEVID_DefaultCapture) return flow == EFlow::Capture ? m.Default(flow, ERole::Console) : nullptr;
    if (*pGuid == DSDEVID_DefaultVoicePlayback)
        return flow == EFlow::Render ? m.Default(flow, ERole::Communications) : nullptr;
    if (*pGuid == DSDEVID_DefaultVoiceCapture)
        return flow == EFlow::Capture ? m.Default(flow, ERole::Communications) : nullptr;
    CEndpoint* p = m.FindByGuid(*pGuid);
    return p && p->m_flow == flow && p->IsLive() ? p : nullptr;
}

struct SEntry {
    GUID guid;
    std::u16string description, module;
};

HRESULT Enumerate(EFlow flow, LPDSENUMCALLBACKW pfnCallback, void* pContext)
{
    std::vector<SEntry> list;
    {
        SModelLock l;
        VS_FAIL(flow == EFlow::Capture ? "DirectSoundCaptureEnumerateW" : "DirectSoundEnumerateW");
        if (!pfnCallback) return DSERR_INVALIDPARAM;
        const bool bCoreAudio = platform::GetOsMajorVersion() >= 6;
        for (CEndpoint* p : l.m.Devices(flow))
            list.push_back(SEntry{p->m_guid, p->m_name, bCoreAudio ? p->m_id : u"zavo_vsound.drv"});
    }
    // The callbacks run without the model's lock: they may call back into the sound layers.
    if (!pfnCallback(nullptr, flow == EFlow::Capture ? u"Primary Sound Capture Driver" : u"Primary Sound Driver", u"",
                     pContext))
        return DS_OK;
    for (SEntry& e : list)
        if (!pfnCallback(&e.guid, e.description.c_str(), e.module.c_str(), pContext)) break;
    return DS_OK;
}

// Locked regions hand out a copy of the ring (capture) or a staging area copied in at Unlock (render), so that the
// ring that the sound system reads and writes under the endpoint's lock is never touched by the caller.
class CLockedRegion {
public:
    HRESULT Lock(std::vector<uint8_t>& ring, DWORD nOffset, DWORD nBytes, void** pp1, DWORD* pn1, void** pp2,
                 DWORD* pn2)
    {
        const DWORD nSize = static_cast<DWORD>(ring.size());
        if (!pp1 || !pn1 || nBytes == 0 || nBytes > nSize || nOffset >= nSize) return DSERR_INVALIDPARAM;
        const DWORD nFirst = std::min(nBytes, nSize - nOffset);
        const DWORD nSecond = nBytes - nFirst;
        if (nSecond && (!pp2 || !pn2)) return DSERR_INVALIDPARAM;
        m_staging.resize(nSize);
        std::memcpy(m_staging.data(), &ring[nOffset], nFirst);
        std::memcpy(m_staging.data() + nFirst, ring.data(), nSecond);
        m_nOffset = nOffset;
        m_nFirst = nFirst;
        m_nSecond = nSecond;
        m_bLocked = true;
        *pp1 = m_staging.data();
        *pn1 = nFirst;
        if (pp2) *pp2 = nSecond ? m_staging.data() + nFirst : nullptr;
        if (pn2) *pn2 = nSecond;
        return DS_OK;
    }

    // bWriteBack: copy what the caller wrote (at most what was locked) into the ring.
    HRESULT Unlock(std::vector<uint8_t>& ring, void* p1, DWORD n1, void* p2, DWORD n2, bool bWriteBack)
    {
        if (!m_bLocked || p1 != m_staging.data() || n1 > m_nFirst || (p2 && p2 != m_staging.data() + m_nFirst) ||
            n2 > m_nSecond)
            return DSERR_INVALIDPARAM;
        m_bLocked = false;
        if (!bWriteBack) return DS_OK;
        std::memcpy(&ring[m_nOffset], m_staging.data(), n1);
        if (p2) std::memcpy(ring.data(), m_staging.data() + m_nFirst, n2);
        return DS_OK;
    }

private:
    std::vector<uint8_t> m_staging;
    DWORD m_nOffset = 0, m_nFirst = 0, m_nSecond = 0;
    bool m_bLocked = false;
};

// ---- Capture ------------------------------------------------------------------------------------------------

class CCapture : public TComObject<IDirectSoundCapture> {
public:
    explicit CCapture(CEndpoint* p) : m_pEndpoint(p) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IDirectSoundCapture))
            return Give(static_cast<IDirectSoundCapture*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* pDesc, IDirectSoundCaptureBuffer** ppBuffer,
                                IUnknown* pOuter) override;
    CEndpoint* m_pEndpoint;
};

class CCaptureBuffer : public TComObject<IDirectSoundCaptureBuffer> {
public:
    CCaptureBuffer(CCapture* pParent, const SSampleFormat& format, DWORD nBytes)
        : m_pParent(pParent), m_format(format), m_ring(nBytes)
    {
        pParent->AddRef();
    }
    ~CCaptureBuffer() override { m_pParent->Release(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IDirectSoundCaptureBuffer))
            return Give(static_cast<IDirectSoundCaptureBuffer*>(this), ppv);
        return NoInterface(ppv);
    }

    ULONG Release() override
    {
        const ULONG n = TComObject::Release();
        int32_t nCode;
        Model().Fails("IDirectSoundCaptureBuffer::Release", &nCode); // may throw, after the release
        return n;
    }

    HRESULT GetCurrentPosition(DWORD* pnCapture, DWORD* pnRead) override
    {
        VS_BUFFER_ENTER(m_pParent->m_pEndpoint, "IDirectSoundCaptureBuffer::GetCurrentPosition");
        if (!pnCapture && !pnRead) return DSERR_INVALIDPARAM;
        CatchUp(Now());
        const DWORD nPos = Cursor();
        if (pnCapture) *pnCapture = nPos;
        if (pnRead) *pnRead = nPos;
        return DS_OK;
    }

    HRESULT Lock(DWORD nOffset, DWORD nBytes, void** pp1, DWORD* pn1, void** pp2, DWORD* pn2, DWORD nFlags) override
    {
        VS_BUFFER_ENTER(m_pParent->m_pEndpoint, "IDirectSoundCaptureBuffer::Lock");
        if (!Live()) return DSERR_NODRIVER;
        CatchUp(Now());
        if (nFlags & DSCBLOCK_ENTIREBUFFER) {
            nOffset = 0;
            nBytes = static_cast<DWORD>(m_ring.size());
        }
        return m_region.Lock(m_ring, nOffset, nBytes, pp1, pn1, pp2, pn2);
    }

    HRESULT Unlock(void* p1, DWORD n1, void* p2, DWORD n2) override
    {
        VS_BUFFER_ENTER(m_pParent->m_pEndpoint, "IDirectSoundCaptureBuffer::Unlock");
        CatchUp(Now());
        // What the caller wrote into a capture region (clearing it) lands in the ring, as it does on a card.
        return m_region.Unlock(m_ring, p1, n1, p2, n2, true);
    }

    HRESULT Start(DWORD nFlags) override
    {
        VS_BUFFER_ENTER(m_pParent->m_pEndpoint, "IDirectSoundCaptureBuffer::Start");
        if (!Live()) return DSERR_NODRIVER;
        const int64_t nNow = Now();
        CatchUp(nNow);
        m_bLooping = (nFlags & DSCBSTART_LOOPING) != 0;
        if (!m_clock.bRunning) m_clock.Start(nNow);
        return DS_OK;
    }

    HRESULT Stop() override
    {
        VS_BUFFER_ENTER(m_pParent->m_pEndpoint, "IDirectSoundCaptureBuffer::Stop");
        CatchUp(Now());
        m_clock.bRunning = false;
        return DS_OK;
    }

private:
    bool Live() const { return m_pParent->m_pEndpoint->IsLive(); }
    DWORD Cursor() const
    {
        const uint64_t nAlign = static_cast<uint64_t>(m_format.BlockAlign());
        return static_cast<DWORD>((m_clock.nDone * nAlign) % m_ring.size());
    }

    // Captures up to nNow into the ring; a removed endpoint's cursor stands still.
    void CatchUp(int64_t nNow)
    {
        CEndpoint* p = m_pParent->m_pEndpoint;
        if (!m_clock.bRunning) return;
        if (!p->IsLive() || p->m_bCursorsStuck) {
            m_clock.Rebase(nNow);
            return;
        }
        const size_t nAlign = static_cast<size_t>(m_format.BlockAlign());
        const uint64_t nRingFrames = m_ring.size() / nAlign;
        uint64_t nDue = m_clock.Due(nNow, m_format.nRate);
        if (!m_bLooping) nDue = std::min(nDue, nRingFrames);
        while (m_clock.nDone < nDue) {
            const uint64_t nAt = m_clock.nDone % nRingFrames;
            const size_t nFrames = static_cast<size_t>(std::min<uint64_t>({nDue - m_clock.nDone, nRingFrames - nAt, 4800}));
            m_scratch.resize(nFrames * static_cast<size_t>(m_format.nChannels));
            p->PullCapture(m_scratch.data(), nFrames, m_format.nRate, m_format.nChannels,
                           m_clock.TimeOf(m_clock.nDone + nFrames, m_format.nRate));
            FloatToBytes(m_scratch.data(), m_scratch.size(), m_format, &m_ring[nAt * nAlign]);
            m_clock.nDone += nFrames;
        }
        if (!m_bLooping && m_clock.nDone >= nRingFrames) m_clock.bRunning = false;
    }

    CCapture* m_pParent;
    SSampleFormat m_format;
    std::vector<uint8_t> m_ring;
    SCaptureClock m_clock;
    bool m_bLooping = false;
    CLockedRegion m_region;
    std::vector<float> m_scratch;
};

HRESULT CheckFormat(const CEndpoint* p, const WAVEFORMATEX* pFormat, SSampleFormat* pOut)
{
    bool bPlain = false;
    if (!ParseFormat(pFormat, pOut, &bPlain) || (bPlain && p->m_bRefusePlainPcm)) return DSERR_BADFORMAT;
    return DS_OK;
}

HRESULT CCapture::CreateCaptureBuffer(const DSCBUFFERDESC* pDesc, IDirectSoundCaptureBuffer** ppBuffer,
                                      IUnknown* pOuter)
{
    SModelLock l;
    VS_FAIL("IDirectSoundCapture::CreateCaptureBuffer");
    if (!ppBuffer) return DSERR_INVALIDPARAM;
    *ppBuffer = nullptr;
    if (pOuter) return DSERR_NOAGGREGATION;
    if (!pDesc || pDesc->dwSize != sizeof(DSCBUFFERDESC) || !pDesc->lpwfxFormat) return DSERR_INVALIDPARAM;
    if (!m_pEndpoint->IsLive()) return DSERR_NODRIVER;
    SSampleFormat format;
    if (HRESULT hr = CheckFormat(m_pEndpoint, pDesc->lpwfxFormat, &format)) return hr;
    const DWORD nAlign = static_cast<DWORD>(format.BlockAlign());
    if (pDesc->dwBufferBytes < nAlign || pDesc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
    auto* p = new (std::nothrow) CCaptureBuffer(this, format, pDesc->dwBufferBytes / nAlign * nAlign);
    if (!p) return E_OUTOFMEMORY;
    *ppBuffer = p;
    return DS_OK;
}

// ---- Playback -----------------------------------------------------------------------------------------------

class CSound : public TComObject<IDirectSound> {
public:
    explicit CSound(CEndpoint* p) : m_pEndpoint(p) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IDirectSound))
            return Give(static_cast<IDirectSound*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT SetCooperativeLevel(HWND hWnd, DWORD nLevel) override
    {
        SModelLock l;
        VS_FAIL("IDirectSound::SetCooperativeLevel");
        if (!hWnd || nLevel < DSSCL_NORMAL || nLevel > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
        m_nLevel = nLevel;
        return DS_OK;
    }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* pDesc, IDirectSoundBuffer** ppBuffer, IUnknown* pOuter) override;
    CEndpoint* m_pEndpoint;
    DWORD m_nLevel = 0;
};

class CSoundBuffer : public TComObject<IDirectSoundBuffer>, public CRenderStream {
public:
    CSoundBuffer(CSound* pParent, const SSampleFormat& format, const WAVEFORMATEX& wfx, DWORD nBytes, DWORD nFlags)
        : CRenderStream(pParent->m_pEndpoint, format, wfx), m_pParent(pParent), m_ring(nBytes), m_nFlags(nFlags),
          m_nGeneration(pParent->m_pEndpoint->m_nLostGeneration)
    {
        pParent->AddRef();
    }
    ~CSoundBuffer() override
    {
        {
            SEndpointLock l(m_pEndpoint);
            m_pEndpoint->RemoveStream(this, Now());
        }
        m_pParent->Release();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer))
            return Give(static_cast<IDirectSoundBuffer*>(this), ppv);
        return NoInterface(ppv);
    }

    HRESULT GetCurrentPosition(DWORD* pnPlay, DWORD* pnWrite) override
    {
        VS_BUFFER_ENTER(m_pEndpoint, "IDirectSoundBuffer::GetCurrentPosition");
        if (!pnPlay && !pnWrite) return DSERR_INVALIDPARAM;
        m_pEndpoint->Settle(this, Now());
        // The write cursor leads the play cursor by 10 ms while playing: data before it is committed.
        const DWORD nLead = m_bPlaying ? static_cast<DWORD>(m_format.nRate / 100 * m_format.BlockAlign()) : 0;
        const bool bStuck = m_pEndpoint->m_bCursorsStuck;
        if (pnPlay) *pnPlay = bStuck ? 0 : m_nPlay;
        if (pnWrite) *pnWrite = bStuck ? 0 : static_cast<DWORD>((m_nPlay + nLead) % m_ring.size());
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD nPosition) override
    {
        VS_BUFFER_ENTER(m_pEndpoint, "IDirectSoundBuffer::SetCurrentPosition");
        if (nPosition >= m_ring.size()) return DSERR_INVALIDPARAM;
        if (!m_pEndpoint->IsLive()) return DSERR_NODRIVER;
        m_pEndpoint->Settle(this, Now());
        m_nPlay = nPosition / static_cast<DWORD>(m_format.BlockAlign()) * static_cast<DWORD>(m_format.BlockAlign());
        return DS_OK;
    }

    HRESULT Play(DWORD nReserved, DWORD, DWORD nFlags) override
    {
        VS_BUFFER_ENTER(m_pEndpoint, "IDirectSoundBuffer::Play");
        if (nReserved != 0) return DSERR_INVALIDPARAM;
        if (!m_pEndpoint->IsLive()) return DSERR_NODRIVER;
        if (Lost()) return DSERR_BUFFERLOST;
        m_pEndpoint->Settle(this, Now());
        m_bLooping = (nFlags & DSBPLAY_LOOPING) != 0;
        m_bPlaying = true;
        return DS_OK;
    }

    HRESULT Stop() override
    {
        VS_BUFFER_ENTER(m_pEndpoint, "IDirectSoundBuffer::Stop");
        m_pEndpoint->Settle(this, Now());
        m_bPlaying = false;
        return DS_OK;
    }

    HRESULT Restore() override
    {
        VS_BUFFER_ENTER(m_pEndpoint, "IDirectSoundBuffer::Restore");
        if (!m_pEndpoint->IsLive()) return DSERR_NODRIVER;
        m_pEndpoint->Settle(this, Now()); // what played while lost stays silence
        m_nGeneration = m_pEndpoint->m_nLostGeneration;
        return DS_OK;
    }

    HRESULT Lock(DWORD nOffset, DWORD nBytes, void** pp1, DWORD* pn1, void** pp2, DWORD* pn2, DWORD nFlags) override
    {
        VS_BUFFER_ENTER(m_pEndpoint, "IDirectSoundBuffer::Lock");
        if (!m_pEndpoint->IsLive()) return DSERR_NODRIVER;
        if (Lost()) return DSERR_BUFFERLOST;
        // The copy needs no mix: playing reads the ring and never writes it.
        if (nFlags & DSBLOCK_ENTIREBUFFER) {
            nOffset = 0;
            nBytes = static_cast<DWORD>(m_ring.size());
        }
        return m_region.Lock(m_ring, nOffset, nBytes, pp1, pn1, pp2, pn2);
    }

    HRESULT Unlock(void* p1, DWORD n1, void* p2, DWORD n2) override
    {
        VS_BUFFER_ENTER(m_pEndpoint, "IDirectSoundBuffer::Unlock");
        m_pEndpoint->Settle(this, Now());
        return m_region.Unlock(m_ring, p1, n1, p2, n2, true);
    }

    HRESULT SetVolume(LONG nVolume) override
    {
        VS_BUFFER_ENTER(m_pEndpoint, "IDirectSoundBuffer::SetVolume");
        if (!(m_nFlags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (nVolume < DSBVOLUME_MIN || nVolume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        const int64_t nNow = Now();
        m_pEndpoint->Settle(this, nNow);
        m_nVolume = nVolume;
        NoteGain(nNow);
        return DS_OK;
    }

    HRESULT GetVolume(LONG* pnVolume) override
    {
        VS_BUFFER_ENTER(m_pEndpoint, "IDirectSoundBuffer::GetVolume");
        if (!pnVolume) return DSERR_INVALIDPARAM;
        if (!(m_nFlags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        *pnVolume = m_nVolume;
        return DS_OK;
    }

    void StreamGains(float* pfLeft, float* pfRight) const override
    {
        const float f = m_nVolume <= DSBVOLUME_MIN ? 0.0f : std::pow(10.0f, static_cast<float>(m_nVolume) / 2000.0f);
        *pfLeft = *pfRight = f;
    }

protected:
    size_t ReadRaw(uint8_t* pOut, size_t nFrames, const STimeMap&) override
    {
        const size_t nAlign = static_cast<size_t>(m_format.BlockAlign());
        size_t nDone = 0;
        while (nDone < nFrames && m_bPlaying && !Lost() && !m_pEndpoint->m_bCursorsStuck) {
            const size_t n = std::min(nFrames - nDone, (m_ring.size() - m_nPlay) / nAlign);
            std::memcpy(pOut + nDone * nAlign, &m_ring[m_nPlay], n * nAlign);
            nDone += n;
            m_nPlay += static_cast<DWORD>(n * nAlign);
            if (m_nPlay + nAlign > m_ring.size()) {
                m_nPlay = 0;
                if (!m_bLooping) m_bPlaying = false;
            }
        }
        return nDone;
    }

private:
    bool Lost() const { return m_nGeneration != m_pEndpoint->m_nLostGeneration; }

    CSound* m_pParent;
    std::vector<uint8_t> m_ring;
    DWORD m_nFlags;
    uint32_t m_nGeneration;
    DWORD m_nPlay = 0;
    bool m_bPlaying = false;
    bool m_bLooping = false;
    LONG m_nVolume = 0;
    CLockedRegion m_region;
};

HRESULT CSound::CreateSoundBuffer(const DSBUFFERDESC* pDesc, IDirectSoundBuffer** ppBuffer, IUnknown* pOuter)
{
    SModelLock l;
    VS_FAIL("IDirectSound::CreateSoundBuffer");
    if (!ppBuffer) return DSERR_INVALIDPARAM;
    *ppBuffer = nullptr;
    if (pOuter) return DSERR_NOAGGREGATION;
    if (!pDesc || pDesc->dwSize != sizeof(DSBUFFERDESC) || !pDesc->lpwfxFormat ||
        (pDesc->dwFlags & DSBCAPS_PRIMARYBUFFER))
        return DSERR_INVALIDPARAM;
    if (m_nLevel == 0) return DSERR_PRIOLEVELNEEDED;
    if (!m_pEndpoint->IsLive()) return DSERR_NODRIVER;
    SSampleFormat format;
    if (HRESULT hr = CheckFormat(m_pEndpoint, pDesc->lpwfxFormat, &format)) return hr;
    const DWORD nAlign = static_cast<DWORD>(format.BlockAlign());
    if (pDesc->dwBufferBytes < std::max(DSBSIZE_MIN, nAlign) || pDesc->dwBufferBytes > DSBSIZE_MAX)
        return DSERR_INVALIDPARAM;
    auto* p = new (std::nothrow)
        CSoundBuffer(this, format, *pDesc->lpwfxFormat, pDesc->dwBufferBytes / nAlign * nAlign, pDesc->dwFlags);
    if (!p) return E_OUTOFMEMORY;
    {
        SEndpointLock endpointLock(m_pEndpoint);
        m_pEndpoint->AddStream(p, Now());
    }
    *ppBuffer = p;
    return DS_OK;
}

std::atomic<HWND> g_hForeground{reinterpret_cast<HWND>(0x10010)};

} // namespace

HRESULT DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW pfnCallback, void* pContext)
{
    return Enumerate(EFlow::Capture, pfnCallback, pContext);
}

HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW pfnCallback, void* pContext)
{
    return Enumerate(EFlow::Render, pfnCallback, pContext);
}

HRESULT GetDeviceID(const GUID* pGuidSrc, GUID* pGuidDest)
{
    SModelLock l;
    VS_FAIL("GetDeviceID");
    if (!pGuidSrc || !pGuidDest) return DSERR_INVALIDPARAM;
    const bool bCapture = *pGuidSrc == DSDEVID_DefaultCapture || *pGuidSrc == DSDEVID_DefaultVoiceCapture;
    CEndpoint* p = Resolve(l.m, bCapture ? EFlow::Capture : EFlow::Render, pGuidSrc);
    if (!p && !bCapture) p = Resolve(l.m, EFlow::Capture, pGuidSrc);
    if (!p) return DSERR_NODRIVER;
    *pGuidDest = p->m_guid;
    return DS_OK;
}

HRESULT DirectSoundCaptureCreate(const GUID* pGuid, IDirectSoundCapture** ppCapture, IUnknown* pOuter)
{
    SModelLock l;
    VS_FAIL("DirectSoundCaptureCreate");
    if (!ppCapture) return DSERR_INVALIDPARAM;
    *ppCapture = nullptr;
    if (pOuter) return DSERR_NOAGGREGATION;
    CEndpoint* p = Resolve(l.m, EFlow::Capture, pGuid);
    if (!p) return DSERR_NODRIVER;
    auto* pCapture = new (std::nothrow) CCapture(p);
    if (!pCapture) return E_OUTOFMEMORY;
    *ppCapture = pCapture;
    return DS_OK;
}

HRESULT DirectSoundCreate(const GUID* pGuid, IDirectSound** ppSound, IUnknown* pOuter)
{
    SModelLock l;
    VS_FAIL("DirectSoundCreate");
    if (!ppSound) return DSERR_INVALIDPARAM;
    *ppSound = nullptr;
    if (pOuter) return DSERR_NOAGGREGATION;
    CEndpoint* p = Resolve(l.m, EFlow::Render, pGuid);
    if (!p) return DSERR_NODRIVER;
    auto* pSound = new (std::nothrow) CSound(p);
    if (!pSound) return E_OUTOFMEMORY;
    *ppSound = pSound;
    return DS_OK;
}

HWND GetForegroundWindow() { return g_hForeground.load(); }

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(0x10000); }

namespace platform {
void SetForegroundWindowForTests(HWND hWnd) { g_hForeground.store(hWnd); }
} // namespace platform
