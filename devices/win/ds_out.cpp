// CDSOut: creator, device list and selection, the buffer, its positions and the writes.
#include "devices/win/ds_out.h"

#include <cstring>
#include <new>

#include "audiodsp/base/dsp_interfaces.h"
#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "devices/base/log_limit.h"
#include "devices/registry/cap_dev_names.h"
#include "devices/registry/dev_registry.h"
#include "devices/registry/ds_dev_list.h"
#include "platform/mm/timer.h"
#include "platform/win/system.h"
#include "platform/win/text.h"

using platform::ComPtr;

namespace {

// Plays one stream through a looping DirectSound buffer used as a ring. InitDevice creates the
// buffer, StartDevice marks it ready and wakes the renderer, and Resume starts playback;
// StopDevice and UninitDevice undo this in that order. CanWrite, GetQueuedBytes and WriteToDevice
// first refresh the play cursor through RefreshPosition, because the queue is the distance from
// that cursor to m_nWritePos. m_csDevice guards the buffer and its positions. m_csVolCtrl guards
// the volume control and is taken inside m_csDevice where both are held, an order that new code
// has to keep.
constexpr int32_t kFailed = -1;
// Counts consecutive reads in RefreshPosition that give zero for both cursors while playing; one
// other reading starts the count again.
constexpr int32_t kStuckReadsLimit = 100;
constexpr int32_t kPlayTries = 10;
constexpr int32_t kFlushPositionTries = 5;
constexpr DWORD kRetrySleepMs = 50;
// The global and sticky focus flags keep the sound audible when another window has the focus.
// Without the volume flag the buffer would refuse a change of its attenuation.
constexpr DWORD kBufferFlags =
    DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_STICKYFOCUS | DSBCAPS_CTRLVOLUME;
// Stands for the default device; InitDevice turns it into the null pointer that DirectSoundCreate
// expects for it.
constexpr GUID kNullGuid{};

std::string GuidText(const GUID& guid) { return platform::Utf16ToUtf8(platform::GuidToString(guid)); }

// The speaker positions of the extensible format by channel count.
DWORD ChannelMask(int nChannels)
{
    // Each mask has as many bits set as there are channels, for example four in 0x33. Other
    // counts, such as 3 or 7, get 0, which assigns no speaker positions.
    switch (nChannels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3f;
    case 8: return 0xff;
    default: return 0;
    }
}

CAudRndBase* CreateDSOut()
{
    // Without a DirectSound device the next creator (waveOut) is tried.
    ComPtr<IDirectSound> probe;
    if (FAILED(DirectSoundCreate(nullptr, probe.Put(), nullptr))) return nullptr;
    // The probe only shows that DirectSound opens. It is let go before the object is made, which
    // opens its own device in InitDevice.
    probe.Reset();
    return new (std::nothrow) CDSOut();
}

RndDevEntry s_dsOutEntry{&CreateDSOut, nullptr};

} // namespace

int32_t RegisterDSOutCreator() { return RegisterRndDevCreator(&s_dsOutEntry); }

CDSOut::CDSOut() : CWinOut("DSOut")
{
    InitializeCriticalSection(&m_csDevice);
    InitializeCriticalSection(&m_csVolCtrl);
    ComputeSizes();
}

// Stops the parser and the device before the critical sections are deleted, since UninitDevice
// still enters both.
CDSOut::~CDSOut()
{
    StopParser();
    BeforeStopParser();
    UninitDevice();
    {
        // The inner block ends the lock before DeleteCriticalSection; deleting a section that is
        // still held is undefined.
        CAutoLock lock(&m_csVolCtrl);
        m_pSessionVolume.Reset();
    }
    DeleteCriticalSection(&m_csVolCtrl);
    DeleteCriticalSection(&m_csDevice);
}

// ---- Device list and selection ------------------------------------------------------------------------------

int32_t CDSOut::ResolveGuid(int32_t nSel, bool bPlainDefault, GUID* pGuid, bool* pbListed)
{
    CDSDevList& list = GetDSRenderList();
    if (pbListed) *pbListed = false;
    if (nSel < 0) return list.ResolveDefault(nSel, pGuid);
    // Held while the record is checked and its GUID copied, so that the list cannot change in
    // between.
    CAutoLock lock(list.Lock());
    const auto& records = list.Get();
    // An index past the end is treated like an entry without a GUID: both go on to the default
    // below, and pbListed stays false.
    if (static_cast<size_t>(nSel) < records.size() && records[static_cast<size_t>(nSel)].bHasGuid) {
        *pGuid = records[static_cast<size_t>(nSel)].guid;
        if (pbListed) *pbListed = true;
        return 0;
    }
    if (bPlainDefault) return list.ResolvePlainDefault(pGuid);
    *pGuid = kNullGuid;
    return 0;
}

int32_t CDSOut::GetDevCnt(int32_t* pnCount)
{
    return DSGetDevCnt(GetDSRenderList(), pnCount);
}

int32_t CDSOut::GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen)
{
    return DSGetDevName(GetDSRenderList(), nIndex, pszName, nNameLen, pszId, nIdLen);
}

int32_t CDSOut::SelDev(int32_t nIndex)
{
    int32_t nCount = 0;
    GetDevCnt(&nCount);
    // Only the upper end is checked, because negative indexes are valid default selections.
    if (nIndex >= nCount) return kFailed;
    // The new index is stored even when nothing is running, and the next InitDevice then uses it.
    // Selecting 2 twice does the work once: the second exchange returns 2 and the call ends here.
    if (m_nSel.exchange(nIndex) == nIndex || !IsRunning()) return 0;
    bool bFailed = false;
    {
        // Held over the whole rebuild, so that a pass of the render thread cannot meet a
        // half-built device.
        CAutoLock nodeLock(NodeLock());
        StopDevice();
        UninitDevice();
        if (InitDevice() == 0)
            StartDevice();
        else
            bFailed = true;
    }
    if (bFailed) {
        // The render thread takes the node lock in its passes: it is awaited outside that lock.
        AbortRenderThread();
        // Clears what the failed InitDevice left, now that the render thread no longer uses it.
        UninitDevice();
    }
    return 0;
}

int32_t CDSOut::GetSelDev(int32_t* pnIndex)
{
    if (!pnIndex) return kFailed;
    *pnIndex = DSReportedSelection(m_nSel.load());
    return 0;
}

// ---- Buffer -------------------------------------------------------------------------------------------------

void CDSOut::ComputeSizes()
{
    // For 48000 Hz, 16-bit stereo this gives 192000 bytes a second: a ring of 192000, a target of
    // 96000 and a largest frame of 9600, which is 50 ms.
    const WAVEFORMATEX wfx = InputWaveFormat();
    m_nBufferBytes = static_cast<int32_t>(wfx.nAvgBytesPerSec);
    m_nTargetBytes = m_nBufferBytes / 2;
    m_nMaxFrameSize = static_cast<int32_t>(wfx.nAvgBytesPerSec / 20);
    // A frame longer than 50 ms raises the limit, as WriteToDevice would otherwise refuse it.
    if (FrameBytes() > m_nMaxFrameSize) m_nMaxFrameSize = FrameBytes();
}

// Returns the fill target, half of the ring, and not the size of the ring.
int32_t CDSOut::GetBufferBytes()
{
    CAutoLock lock(&m_csDevice);
    ComputeSizes();
    return m_nTargetBytes;
}

// Tracking is turned off as well: the next read while playing then only records the cursor,
// instead of clearing from an outdated one.
void CDSOut::ResetPositions()
{
    m_nWritePos = 0;
    m_nPlayCursor = 0;
    m_nWriteCursor = 0;
    m_bTracking = false;
}

// A result of 0 does not promise a buffer: if the DirectSound object or its cooperative level
// fails, m_pBuffer stays null, and StartDevice, Resume and the write methods test for that.
int32_t CDSOut::InitDevice()
{
    CAutoLock lock(&m_csDevice);
    ComputeSizes();
    GUID guid{};
    if (ResolveGuid(m_nSel.load(), false, &guid, nullptr) != 0) return kFailed;
    KXLOG_FIRST(10, "[INFO] DSO,InitDevice, GUID %s", GuidText(guid).c_str());

    m_pDS.Reset();
    HRESULT hr = DirectSoundCreate(guid == kNullGuid ? nullptr : &guid, m_pDS.Put(), nullptr);
    m_bDSOpen.store(static_cast<bool>(m_pDS));
    if (FAILED(hr))
        KXLOG_FIRST(30, "[INFO] CDSOut::InitDevice,0x%x DirectSoundCreate, hr=%d error erc=%d", Low32(this), hr,
                    static_cast<int>(GetLastError()));
    // Starts as a failure, so that no buffer is attempted when there is no DirectSound object.
    HRESULT hrLevel = -1;
    if (m_pDS) {
        HWND hWnd = GetForegroundWindow();
        // SetCooperativeLevel needs a window, and there may be no foreground window at the moment,
        // for instance while activation changes.
        if (!hWnd) hWnd = GetDesktopWindow();
        hrLevel = m_pDS->SetCooperativeLevel(hWnd, DSSCL_PRIORITY);
        if (FAILED(hrLevel))
            KXLOG_FIRST(30, "[INFO] CDSOut::InitDevice,0x%x SetCooperativeLevel, hr=%d error erc=%d", Low32(this),
                        hrLevel, static_cast<int>(GetLastError()));
    }
    m_pBuffer.Reset();
    if (hrLevel == DS_OK) {
        WAVEFORMATEX wfx = InputWaveFormat();
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(DSBUFFERDESC);
        desc.dwFlags = kBufferFlags;
        desc.dwBufferBytes = static_cast<DWORD>(m_nBufferBytes);
        desc.lpwfxFormat = &wfx;
        desc.guid3DAlgorithm = DS3DALG_DEFAULT;
        ComPtr<IDirectSoundBuffer> made;
        hr = m_pDS->CreateSoundBuffer(&desc, made.Put(), nullptr);
        if (FAILED(hr)) {
            hr = m_pDS->CreateSoundBuffer(&desc, made.Put(), nullptr);
            KXLOG_FIRST(30, "[INFO] DSO,0x%x CreateSoundBuffer, hr=%d error erc=%d", Low32(this), hr,
                        static_cast<int>(GetLastError()));
        }
        if (made) {
            const HRESULT hrQuery = made->QueryInterface(IID_IDirectSoundBuffer, m_pBuffer.PutVoid());
            // OR-ing the two results keeps the failure bit of either, so one test covers both
            // calls.
            if (FAILED(hr | hrQuery))
                KXLOG_FIRST(30, "[ERROR] DSO,0x%x QueryInterface, hr=%d error erc=%d", Low32(this), hr | hrQuery,
                            static_cast<int>(GetLastError()));
            if (FAILED(hrQuery)) m_pBuffer.Reset();
        }
        KXLOG_FIRST(30, "[INFO] DSO,InitDevice,WAVEFORMATEX, wfx.nChannels=%d wfx.nSamplesPerSec=%d "
                        "wfx.wBitsPerSample=%d,hr=%d",
                    wfx.nChannels, static_cast<int>(wfx.nSamplesPerSec), wfx.wBitsPerSample, hr);
        if (!m_pBuffer) {
            // Some drivers take only the extensible description of the same PCM format.
            WAVEFORMATEXTENSIBLE ext{};
            ext.Format = wfx;
            ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
            // The bytes that follow the basic header: 40 for the extensible structure less 18 for
            // WAVEFORMATEX.
            ext.Format.cbSize = 22;
            ext.Samples.wValidBitsPerSample = 0;
            ext.dwChannelMask = ChannelMask(wfx.nChannels);
            ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            // The rest of the description is reused; only the format pointer changes for the
            // second attempt.
            desc.lpwfxFormat = &ext.Format;
            if (FAILED(m_pDS->CreateSoundBuffer(&desc, m_pBuffer.Put(), nullptr)) || !m_pBuffer) {
                KXLOG_FIRST(30, "[ERROR] DSO,0x%x ext CreateSoundBuffer, error erc=%d", Low32(this),
                            static_cast<int>(GetLastError()));
                m_pBuffer.Reset();
                // Both objects and the open flag go together, so that a failure leaves no device
                // that looks open.
                m_pDS.Reset();
                m_bDSOpen.store(false);
                return kFailed;
            }
        }
    }
    ResetPositions();
    if (m_pBuffer && FAILED(m_pBuffer->SetCurrentPosition(0))) {
        KXLOG_FIRST(10, "InitDevice SetCurrentPosition FAILED!");
        m_pBuffer->GetCurrentPosition(&m_nPlayCursor, &m_nWriteCursor);
    }
    // A new buffer starts without attenuation, so the last volume is applied again.
    OnVolDB(m_fLastDB);
    {
        CAutoLock volLock(&m_csVolCtrl);
        InitVolCtrl();
    }
    // Paired with ReleaseTimePeriod in UninitDevice.
    HoldTimePeriod();
    return 0;
}

// Does not play yet: it sets the ready state and wakes the renderer, and Resume makes the sound
// start. RefreshPosition also calls it to recover from a stalled driver.
int32_t CDSOut::StartDevice()
{
    CAutoLock lock(&m_csDevice);
    KXLOG_FIRST(10, "[INFO] DSO,StartDevice, device 0x%0x soundbuffer 0x%x", Low32(m_pDS.Get()),
                Low32(m_pBuffer.Get()));
    if (!m_pBuffer) return kFailed;
    m_nFramesWritten = 0;
    // The fade is made once and kept over restarts. If it cannot be made, the device starts
    // without one.
    if (!GetFade()) {
        audiodsp::IDsp* pDsp = nullptr;
        if (audiodsp::CreateDsp(audiodsp::DSP_FADE, &pDsp) == 0 && pDsp) {
            auto* pFade = dynamic_cast<audiodsp::IFadeInout*>(pDsp);
            if (pFade) {
                pFade->SetFadeTime(kFadeInMs);
                SetFade(pFade);
            } else {
                // An object that lacks the fade interface is not passed to SetFade, so it has to
                // be released here.
                pDsp->Release();
            }
        }
    }
    if (GetFade()) GetFade()->SetFadeType(-1);
    SetState(RND_READY);
    if (WakeTimer().Register(20) == 0) KXLog("ulbarkin m_oEvent Register FAILED!");
    // Signalled after the state is set, so that a thread woken by it finds the ready state.
    if (GetWakeEvent()) SetEvent(GetWakeEvent());
    return 0;
}

// Returns 0 whether or not playback began; the state RND_STARTED is what shows success. It retries
// with the device lock held, so ten failures sleep for about 500 ms while other device calls wait.
int32_t CDSOut::Resume()
{
    const int32_t nState = GetState();
    if (nState != RND_PAUSE && nState != RND_READY) return 0;
    CAutoLock lock(&m_csDevice);
    if (!m_pBuffer) {
        KXLOG_FIRST(10, "ulbarkin Resume m_pBuffer is null!");
        return 0;
    }
    for (int32_t i = 0; i < kPlayTries; ++i) {
        if (SUCCEEDED(m_pBuffer->Play(0, 0, DSBPLAY_LOOPING))) {
            SetState(RND_STARTED);
            return 0;
        }
        KXLOG_FIRST(100, "ulbarkin Resume Play FAILED! device 0x%x, errNo=0x%x", Low32(m_pDS.Get()),
                    static_cast<unsigned int>(GetLastError()));
        // Play fails on a lost buffer until its memory is restored, hence the restore before the
        // next try.
        m_pBuffer->Restore();
        Sleep(kRetrySleepMs);
    }
    return 0;
}

int32_t CDSOut::Pause()
{
    CAutoLock lock(&m_csDevice);
    if (GetState() != RND_STARTED) return 0;
    // Set before the stop, so that WriteToDevice, which tests the state before taking the lock,
    // already turns new data away.
    SetState(RND_PAUSE);
    m_nFramesWritten = 0;
    if (!m_pBuffer) return kFailed;
    // A buffer that faults in its stop may still be playing: it is cleared all the same, so that it loops
    // silence rather than its last second, and the speaker still returns to ready.
    try {
        m_pBuffer->Stop();
    } catch (...) {
        KXLOG_FIRST(10, "[ERROR] DSO,Pause, Stop error!\n");
    }
    Flush();
    return 0;
}

// A driver fault in either step is caught here: Flush runs at the end of every stream on the render thread.
void CDSOut::Flush()
{
    try {
        // With the entire-buffer flag, Lock ignores the length, so 0 is enough. The caller must
        // have made sure that m_pBuffer exists, as Pause does.
        ZeroRegion(0, 0, DSBLOCK_ENTIREBUFFER);
    } catch (...) {
        KXLOG_FIRST(10, "[ERROR] DSO,Flush, memset error!");
    }
    try {
        for (int32_t i = 0; i < kFlushPositionTries; ++i) {
            if (SUCCEEDED(m_pBuffer->SetCurrentPosition(0))) break;
            KXLOG_FIRST(10, "Flush SetCurrentPosition FAILED!");
            m_pBuffer->GetCurrentPosition(&m_nPlayCursor, &m_nWriteCursor);
            Sleep(kRetrySleepMs);
        }
    } catch (...) {
        KXLOG_FIRST(10, "[ERROR] DSO,Flush, SetCurrentPosition error!");
    }
    // Done even if the cursor could not be moved: the next write starts at offset 0 in either
    // case.
    ResetPositions();
}

int32_t CDSOut::ToReady()
{
    CAutoLock lock(&m_csDevice);
    // Takes the device lock a second time, which a critical section allows on the same thread.
    // Pause acts only on a started device; the ready state is set in all cases.
    Pause();
    SetState(RND_READY);
    return 0;
}

// Keeps the buffer for a later start and leaves the state as it is. The timer registered by
// StartDevice is given back here.
int32_t CDSOut::StopDevice()
{
    CAutoLock lock(&m_csDevice);
    KXLOG_FIRST(10, "[INFO] DSO,StopDevice, device 0x%0x soundbuffer 0x%x", Low32(m_pDS.Get()),
                Low32(m_pBuffer.Get()));
    m_nFramesWritten = 0;
    if (m_pBuffer) {
        m_pBuffer->Stop();
        ResetPositions();
        WakeTimer().Unregister();
    }
    return 0;
}

int32_t CDSOut::UninitDevice()
{
    CAutoLock lock(&m_csDevice);
    KXLOG_FIRST(10, "[INFO] DSO,UninitDevice, device 0x%0x soundbuffer 0x%x", Low32(m_pDS.Get()),
                Low32(m_pBuffer.Get()));
    // The buffer goes before the DirectSound object that created it.
    m_pBuffer.Reset();
    m_pDS.Reset();
    m_bDSOpen.store(false);
    ReleaseTimePeriod();
    CAutoLock volLock(&m_csVolCtrl);
    ReleaseVolCtrl();
    return 0;
}

int32_t CDSOut::RefreshPosition()
{
    if (!m_pBuffer) return kFailed;
    DWORD nPlay = 0, nWrite = 0;
    if (FAILED(m_pBuffer->GetCurrentPosition(&nPlay, &nWrite))) {
        // The warning appears at most ten times per object, since this runs with each query and
        // write.
        if (m_nPosFailures < 10) {
            ++m_nPosFailures;
            KXLog("[WARNING] DSOut -- GetCurrentPosition Failed!!!\n");
        }
        return kFailed;
    }
    // Both cursors at zero are taken as a driver that does not advance. Such a reading is not
    // tracked, or it would look like a jump through the ring.
    const bool bStuck = nPlay == 0 && nWrite == 0;
    if (GetState() != RND_STARTED)
        m_bTracking = false;
    else if (!bStuck)
        TrackPlayback(nPlay);
    m_nPlayCursor = nPlay;
    m_nWriteCursor = nWrite;
    if (GetState() == RND_STARTED) {
        if (bStuck) {
            if (++m_nStuckReads >= kStuckReadsLimit) {
                // A stalled driver: the start sets "READY" and the render thread resumes playback.
                m_nStuckReads = 0;
                // Runs inside the device lock already held by the caller, and puts the state back
                // to ready.
                StartDevice();
            }
        } else {
            m_nStuckReads = 0;
        }
    }
    return 0;
}

int32_t CDSOut::QueuedBytes() const
{
    // A negative distance means that the write position has wrapped: with a ring of 192000, write
    // position 1000 and play cursor 190000, the queue is 3000. Equal positions mean empty, so a
    // completely full ring could not be told apart; the limit in WriteToDevice keeps clear of
    // that.
    int32_t nQueued = m_nWritePos - static_cast<int32_t>(m_nPlayCursor);
    if (nQueued < 0) nQueued += m_nBufferBytes;
    return nQueued;
}

void CDSOut::TrackPlayback(DWORD nPlay)
{
    if (m_bTracking && m_nBufferBytes > 0) {
        const int64_t nSize = m_nBufferBytes;
        // Adding the size before the modulo keeps the distance positive across the wrap. With a
        // ring of 192000, a last cursor of 190000 and a new one of 1000, 3000 bytes were played.
        const int64_t nPlayed = (static_cast<int64_t>(nPlay) - m_nTrackedPlay + nSize) % nSize;
        const int64_t nQueued = (m_nWritePos - static_cast<int64_t>(m_nTrackedPlay) + nSize) % nSize;
        ClearRing(m_nTrackedPlay, nPlayed);
        // More was played than was queued, so the data ran out. With 1000 bytes queued and 3000
        // played, the write position is now behind the cursor and has to be moved ahead of it.
        if (nPlayed > nQueued) {
            m_nPlayCursor = nPlay;
            WriteNearPlay();
        }
    }
    m_bTracking = true;
    m_nTrackedPlay = nPlay;
}

void CDSOut::WriteNearPlay()
{
    if (m_nBufferBytes <= 0) return;
    // Taken before the write position moves, because the difference tells how much old data has to
    // be cleared.
    const int32_t nQueuedBefore = QueuedBytes();
    int32_t nPos = static_cast<int32_t>(m_nPlayCursor);
    if (GetState() == RND_STARTED) {
        const WAVEFORMATEX wfx = InputWaveFormat();
        // Ten milliseconds of 16-bit samples: 48000 * 2 * 2 / 100 = 1920 bytes. The lead is needed
        // because the device is already reading just past its play cursor.
        nPos += static_cast<int32_t>(wfx.nSamplesPerSec) * wfx.nChannels * 2 / 100;
    }
    m_nWritePos = nPos % m_nBufferBytes;
    const int32_t nQueued = QueuedBytes();
    // With the play cursor at 0 and 9600 bytes queued, the write position moves back from 9600 to
    // 1920, and the 7680 bytes between them are cleared so that they are not heard after the new
    // data. If the queue has grown, there is nothing to clear.
    if (nQueuedBefore > nQueued) ClearRing(static_cast<DWORD>(m_nWritePos), nQueuedBefore - nQueued);
}

void CDSOut::ClearRing(DWORD nFrom, int64_t nBytes)
{
    if (nBytes <= 0 || !m_pBuffer || m_nBufferBytes <= 0) return;
    // Limited to one full turn, as Lock does not accept more than the buffer holds.
    const DWORD nLen = static_cast<DWORD>(nBytes < m_nBufferBytes ? nBytes : m_nBufferBytes);
    ZeroRegion(nFrom % static_cast<DWORD>(m_nBufferBytes), nLen, 0);
}

void CDSOut::ZeroRegion(DWORD nFrom, DWORD nLen, DWORD nLockFlags)
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(m_pBuffer->Lock(nFrom, nLen, &p1, &n1, &p2, &n2, nLockFlags))) return;
    if (p1) std::memset(p1, 0, n1);
    // The second part exists only when the region wraps past the end of the ring; otherwise its
    // pointer is null.
    if (p2) std::memset(p2, 0, n2);
    m_pBuffer->Unlock(p1, n1, p2, n2);
}

int32_t CDSOut::GetQueuedBytes()
{
    CAutoLock lock(&m_csDevice);
    if (!m_pBuffer) return 0;
    // Nothing counted since the last start, stop or pause means an empty queue, without asking the
    // driver.
    if (m_nFramesWritten == 0) return 0;
    RefreshPosition();
    return QueuedBytes();
}

uint8_t CDSOut::CanWrite()
{
    CAutoLock lock(&m_csDevice);
    if (!m_pBuffer) return 0;
    RefreshPosition();
    // Leaves room for one largest frame below the target: with 96000 and 9600, a queue of 86399
    // allows a write and 86400 does not.
    return m_nTargetBytes - QueuedBytes() > m_nMaxFrameSize ? 1 : 0;
}

int32_t CDSOut::WriteToDevice(const void* pData, int32_t nLen, int32_t* pnWritten, int32_t bSilence)
{
    if (!pnWritten || GetState() == RND_PAUSE) return 0;
    *pnWritten = 0;
    CAutoLock lock(&m_csDevice);
    // A frame is taken whole or not at all: an oversized one is refused rather than split, and
    // *pnWritten stays 0.
    if (nLen > m_nMaxFrameSize) {
        KXLog("[Info][CDSOut][WriteToDevice] len error, cur: %d, MaxFrameSize: %d\n", nLen, m_nMaxFrameSize);
        return 0;
    }
    if (nLen <= 0 || !pData) return 0;
    RefreshPosition();
    // Four fifths of the ring is the hard limit, 153600 of 192000 bytes. It lies above the point
    // where CanWrite says no, so it matters for callers that write without asking.
    if (QueuedBytes() > m_nBufferBytes * 8 / 10) return 0;
    if (m_nFramesWritten == 1 && bSilence == 0) {
        // The first real frame of a stream starts at once: queued silence is skipped.
        RefreshPosition();
        WriteNearPlay();
    }
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    HRESULT hr = m_pBuffer ? m_pBuffer->Lock(static_cast<DWORD>(m_nWritePos), static_cast<DWORD>(nLen), &p1, &n1,
                                             &p2, &n2, 0)
                           : kFailed;
    if (hr == DSERR_BUFFERLOST) {
        // Another program can take the buffer's memory; it is restored and the lock tried once
        // more before the write is given up.
        m_pBuffer->Restore();
        hr = m_pBuffer->Lock(static_cast<DWORD>(m_nWritePos), static_cast<DWORD>(nLen), &p1, &n1, &p2, &n2, 0);
    }
    if (FAILED(hr)) {
        KXLog("[WARNING] DSOut -- Buffer Lost !!!!\n");
        return kFailed;
    }
    const auto* pSrc = static_cast<const uint8_t*>(pData);
    // The locked region comes in two parts when it wraps. In a ring of 192000, 3840 bytes at
    // 190000 are copied as 2000 at the end and 1840 at the start, and the write position becomes
    // 1840.
    const DWORD nFirst = n1 < static_cast<DWORD>(nLen) ? n1 : static_cast<DWORD>(nLen);
    if (p1) std::memcpy(p1, pSrc, nFirst);
    const DWORD nRest = static_cast<DWORD>(nLen) - nFirst;
    if (p2 && nRest > 0) std::memcpy(p2, pSrc + nFirst, nRest < n2 ? nRest : n2);
    m_pBuffer->Unlock(p1, n1, p2, n2);
    m_nWritePos = (m_nWritePos + nLen) % m_nBufferBytes;
    *pnWritten += nLen;
    return 0;
}
