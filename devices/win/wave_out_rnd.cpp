#include "devices/win/wave_out_rnd.h"

#include <cstring>
#include <new>

#include "devices/registry/dev_registry.h"
#include "devices/registry/ds_dev_list.h"
#include "platform/mm/mixer.h"
#include "platform/mm/timer.h"
#include "platform/mm/wave.h"
#include "platform/win/com.h"
#include "platform/win/sync.h"

namespace {

constexpr int32_t kFailed = -1;

CAudRndBase* CreateWaveOut() { return new (std::nothrow) CWaveOutRnd(); }

RndDevEntry s_waveOutEntry{&CreateWaveOut, nullptr};

} // namespace

int32_t RegisterWaveOutCreator() { return RegisterRndDevCreator(&s_waveOutEntry); }

// The open device for a control call, or the selected device opened for it (8000 Hz mono, no callback) and
// closed again when the holder goes.
class CWaveOutRnd::CControlHandle {
public:
    explicit CControlHandle(const CWaveOutRnd& device, UINT nDeviceId) : m_h(device.m_hWaveOut.load())
    {
        if (m_h) return;
        const WAVEFORMATEX wfx = MakePcmWaveFormat(8000, 1, 16);
        m_nOpenResult = waveOutOpen(&m_hOwn, nDeviceId, &wfx, 0, 0, CALLBACK_NULL);
        if (m_nOpenResult != MMSYSERR_NOERROR) m_hOwn = nullptr;
        m_h = m_hOwn;
    }
    explicit CControlHandle(const CWaveOutRnd& device) : CControlHandle(device, static_cast<UINT>(device.m_nDevId.load())) {}
    ~CControlHandle()
    {
        if (m_hOwn) waveOutClose(m_hOwn);
    }
    CControlHandle(const CControlHandle&) = delete;
    CControlHandle& operator=(const CControlHandle&) = delete;

    HWAVEOUT Get() const { return m_h; }
    MMRESULT OpenResult() const { return m_nOpenResult; }

private:
    HWAVEOUT m_h;
    HWAVEOUT m_hOwn = nullptr;
    MMRESULT m_nOpenResult = MMSYSERR_NOERROR;
};

CWaveOutRnd::CWaveOutRnd() : CWinOut("WaveOut")
{
    // The waveOut volume range replaces the render default.
    SetDevRange(0, 0xffff);
}

CWaveOutRnd::~CWaveOutRnd()
{
    StopParser();
    BeforeStopParser();
    UninitDevice();
}

void CWaveOutRnd::WaveOutProc(HWAVEOUT, UINT nMsg, DWORD_PTR nInstance, DWORD_PTR nParam1, DWORD_PTR)
{
    auto* pThis = reinterpret_cast<CWaveOutRnd*>(nInstance);
    if (!pThis) return;
    if (nMsg == WOM_DONE) {
        const auto* pHdr = reinterpret_cast<const WAVEHDR*>(nParam1);
        if (pHdr) pThis->m_nQueued.fetch_sub(static_cast<int32_t>(pHdr->dwBufferLength));
    } else if (nMsg != WOM_OPEN) {
        return;
    }
    if (HANDLE hEvent = pThis->GetWakeEvent()) SetEvent(hEvent);
}

int32_t CWaveOutRnd::GetDevCnt(int32_t* pnCount)
{
    if (!pnCount) return kFailed;
    *pnCount = static_cast<int32_t>(waveOutGetNumDevs()) + 1;
    return 0;
}

int32_t CWaveOutRnd::GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId,
                                int32_t nIdLen)
{
    WAVEOUTCAPSW caps{};
    if (nIndex < 0 ||
        waveOutGetDevCapsW(static_cast<UINT_PTR>(static_cast<UINT>(nIndex - 1)), &caps, sizeof(caps)) !=
            MMSYSERR_NOERROR)
        return kFailed;
    CopyDevName(pszName, nNameLen, caps.szPname);
    CopyDevName(pszId, nIdLen, caps.szPname);
    return 0;
}

int32_t CWaveOutRnd::SelDev(int32_t nIndex)
{
    int32_t nCount = 0;
    GetDevCnt(&nCount);
    if (nIndex >= nCount || nIndex < -2) return kFailed;
    // The defaults have one device here: the wave mapper.
    m_nDevId.store(nIndex < 0 ? -1 : nIndex - 1);
    return 0;
}

int32_t CWaveOutRnd::GetSelDev(int32_t* pnIndex)
{
    if (!pnIndex) return kFailed;
    *pnIndex = m_nDevId.load() + 1;
    return 0;
}

int32_t CWaveOutRnd::SetDevVolume(uint32_t nValue)
{
    CControlHandle handle(*this);
    if (handle.Get()) waveOutSetVolume(handle.Get(), (nValue & 0xffff) * 0x10001u);
    return 0;
}

int32_t CWaveOutRnd::GetDevVolume(uint32_t* pnValue)
{
    if (!pnValue) return kFailed;
    CControlHandle handle(*this);
    DWORD nVolume = 0xffff;
    if (!handle.Get() || waveOutGetVolume(handle.Get(), &nVolume) != MMSYSERR_NOERROR) nVolume = 0xffff;
    *pnValue = nVolume & 0xffff;
    return 0;
}

int32_t CWaveOutRnd::GetBufferBytes() { return static_cast<int32_t>(InputWaveFormat().nAvgBytesPerSec); }

int32_t CWaveOutRnd::InitDevice()
{
    if (m_hWaveOut.load()) UninitDevice();
    const int32_t nBufferBytes = GetBufferBytes();
    m_nSlotBytes = FrameBytes();
    m_nNext = 0;
    m_nHeaders = m_nSlotBytes > 0 ? nBufferBytes / m_nSlotBytes : 0;
    if (m_nHeaders <= 0) return kFailed;
    // The driver callback and the render thread's waits need the wake event; this device does not use the
    // shared timer, so the event is made here when the node has none.
    if (!GetWakeEvent()) WakeTimer().m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!GetWakeEvent()) return kFailed;

    const WAVEFORMATEX wfx = InputWaveFormat();
    HWAVEOUT hWaveOut = nullptr;
    if (waveOutOpen(&hWaveOut, static_cast<UINT>(m_nDevId.load()), &wfx,
                    reinterpret_cast<DWORD_PTR>(&CWaveOutRnd::WaveOutProc), reinterpret_cast<DWORD_PTR>(this),
                    CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return kFailed;
    m_pData.reset(new (std::nothrow) char[static_cast<size_t>(m_nHeaders) * static_cast<size_t>(m_nSlotBytes)]);
    m_pHeaders.reset(new (std::nothrow) WAVEHDR[static_cast<size_t>(m_nHeaders)]());
    if (!m_pData || !m_pHeaders) {
        FreeRing();
        waveOutClose(hWaveOut);
        return kFailed;
    }
    for (int32_t j = 0; j < m_nHeaders; ++j) {
        WAVEHDR& hdr = m_pHeaders[static_cast<size_t>(j)];
        hdr.lpData = m_pData.get() + static_cast<size_t>(j) * static_cast<size_t>(m_nSlotBytes);
        hdr.dwBufferLength = static_cast<DWORD>(m_nSlotBytes);
        hdr.dwUser = static_cast<DWORD_PTR>(j);
        waveOutPrepareHeader(hWaveOut, &hdr, sizeof(hdr));
        SetWaveHdrFlags(&hdr, WaveHdrFlags(&hdr) | WHDR_DONE);
    }
    m_bStarted = false;
    m_nQueued.store(0);
    m_hWaveOut.store(hWaveOut);
    // Many cards mix the microphone into their output: muted each time the device opens.
    MuteMicSrcOfRender(1);
    HoldTimePeriod();
    return 0;
}

int32_t CWaveOutRnd::StartDevice()
{
    HWAVEOUT hWaveOut = m_hWaveOut.load();
    if (m_bStarted || !hWaveOut || !m_pHeaders) return 0;
    // Filled slots that did not go to the driver yet, oldest first: from the next slot round the ring.
    for (int32_t i = 0; i < m_nHeaders; ++i) {
        WAVEHDR& hdr = m_pHeaders[static_cast<size_t>((m_nNext + i) % m_nHeaders)];
        if (WaveHdrFlags(&hdr) & (WHDR_DONE | WHDR_INQUEUE)) continue;
        if (waveOutWrite(hWaveOut, &hdr, sizeof(hdr)) != MMSYSERR_NOERROR) {
            m_nQueued.fetch_sub(static_cast<int32_t>(hdr.dwBufferLength));
            SetWaveHdrFlags(&hdr, WHDR_PREPARED | WHDR_DONE);
        }
    }
    m_bStarted = true;
    return 0;
}

int32_t CWaveOutRnd::StopDevice()
{
    m_bStarted = false;
    return 0;
}

int32_t CWaveOutRnd::UninitDevice()
{
    ReleaseTimePeriod();
    if (HWAVEOUT hWaveOut = m_hWaveOut.exchange(nullptr)) {
        waveOutReset(hWaveOut);
        for (int32_t j = 0; m_pHeaders && j < m_nHeaders; ++j)
            waveOutUnprepareHeader(hWaveOut, &m_pHeaders[static_cast<size_t>(j)], sizeof(WAVEHDR));
        waveOutClose(hWaveOut);
    }
    FreeRing();
    return 0;
}

void CWaveOutRnd::FreeRing()
{
    m_pHeaders.reset();
    m_pData.reset();
    m_nQueued.store(0);
    m_bStarted = false;
}

bool CWaveOutRnd::SlotFree(int32_t nSlot) const
{
    return m_pHeaders && (WaveHdrFlags(&m_pHeaders[static_cast<size_t>(nSlot)]) & WHDR_DONE) != 0;
}

int32_t CWaveOutRnd::WriteToDevice(const void* pData, int32_t nLen, int32_t* pnWritten, int32_t /*bSilence*/)
{
    if (!pnWritten) return kFailed;
    *pnWritten = 0;
    HWAVEOUT hWaveOut = m_hWaveOut.load();
    if (!hWaveOut || !SlotFree(m_nNext) || nLen < 0 || (nLen > 0 && !pData)) return kFailed;
    WAVEHDR& hdr = m_pHeaders[static_cast<size_t>(m_nNext)];
    const int32_t n = nLen < m_nSlotBytes ? nLen : m_nSlotBytes;
    if (n > 0) std::memcpy(hdr.lpData, pData, static_cast<size_t>(n));
    hdr.dwBufferLength = static_cast<DWORD>(n);
    SetWaveHdrFlags(&hdr, WHDR_PREPARED);
    // Counted before the write: the driver can hand the header back before waveOutWrite returns.
    m_nQueued.fetch_add(n);
    if (m_bStarted) {
        const MMRESULT nRes = waveOutWrite(hWaveOut, &hdr, sizeof(hdr));
        if (nRes != MMSYSERR_NOERROR) {
            // The slot stays usable and nothing counts as written.
            m_nQueued.fetch_sub(n);
            SetWaveHdrFlags(&hdr, WHDR_PREPARED | WHDR_DONE);
            return static_cast<int32_t>(nRes);
        }
    }
    m_nNext = (m_nNext + 1) % m_nHeaders;
    *pnWritten = n;
    return 0;
}

uint8_t CWaveOutRnd::CanWrite() { return m_hWaveOut.load() && SlotFree(m_nNext) ? 1 : 0; }

int32_t CWaveOutRnd::GetQueuedBytes() { return m_pHeaders ? m_nQueued.load() : 0; }

int32_t CWaveOutRnd::OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps)
{
    if (!phMixer || !pCaps) return kFailed;
    *phMixer = nullptr;
    CControlHandle handle(*this);
    if (!handle.Get()) return static_cast<int32_t>(handle.OpenResult());
    UINT nMixer = 0;
    MMRESULT nRes = mixerGetID(reinterpret_cast<HMIXEROBJ>(handle.Get()), &nMixer, MIXER_OBJECTF_HWAVEOUT);
    nRes |= mixerGetDevCapsW(nMixer, pCaps, sizeof(MIXERCAPSW));
    nRes |= mixerOpen(phMixer, nMixer, 0, 0, MIXER_OBJECTF_MIXER);
    if (nRes != MMSYSERR_NOERROR && *phMixer) {
        mixerClose(*phMixer);
        *phMixer = nullptr;
    }
    return static_cast<int32_t>(nRes);
}

int32_t CWaveOutRnd::GetEndpointId(std::u16string* pId)
{
    if (!pId) return kFailed;
    pId->clear();
    UINT nDevice = static_cast<UINT>(m_nDevId.load());
    if (nDevice == WAVE_MAPPER) {
        // The mapper has no instance identifier: the device behind a mapper handle stands in for it.
        CControlHandle mapper(*this, WAVE_MAPPER);
        if (!mapper.Get() ||
            mixerGetID(reinterpret_cast<HMIXEROBJ>(mapper.Get()), &nDevice, MIXER_OBJECTF_HWAVEOUT) !=
                MMSYSERR_NOERROR)
            return kFailed;
    }
    HWAVEOUT hDevice = reinterpret_cast<HWAVEOUT>(static_cast<uintptr_t>(nDevice));
    ULONG nBytes = 0;
    if (waveOutMessage(hDevice, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&nBytes), 0) !=
            MMSYSERR_NOERROR ||
        nBytes < sizeof(char16_t))
        return kFailed;
    auto* pszText = static_cast<char16_t*>(CoTaskMemAlloc(nBytes));
    if (!pszText) return kFailed;
    int32_t nRes = kFailed;
    if (waveOutMessage(hDevice, DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(pszText), nBytes) ==
        MMSYSERR_NOERROR) {
        pszText[nBytes / sizeof(char16_t) - 1] = 0;
        try {
            pId->assign(pszText);
            nRes = 0;
        } catch (const std::bad_alloc&) {
        }
    }
    CoTaskMemFree(pszText);
    return nRes;
}
