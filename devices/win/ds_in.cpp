#include "devices/win/ds_in.h"

#include <cstring>
#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "devices/base/log_limit.h"
#include "devices/registry/cap_dev_names.h"
#include "devices/registry/dev_registry.h"
#include "platform/mm/timer.h"
#include "platform/win/sync.h"
#include "platform/win/text.h"

namespace {

// Overruns counted by every DirectSound capture device of the process; never reset.
std::atomic<int32_t> s_nOverruns{0};

constexpr int kTries = 10;
constexpr int32_t kOverrunMs = 500;

std::string GuidText(const GUID& guid) { return platform::Utf16ToUtf8(platform::GuidToString(guid)); }

CapDevEntry s_dsInEntry{&CDSIn::Create, nullptr};

} // namespace

int32_t RegisterDSInCreator() { return RegisterCapDevCreator(&s_dsInEntry); }

void CDSIn::ResetOverrunsForTests() { s_nOverruns.store(0); }

CAudCapBase* CDSIn::Create()
{
    platform::ComPtr<IDirectSoundCapture> capture;
    HRESULT hr = DirectSoundCaptureCreate(nullptr, capture.Put(), nullptr);
    if (SUCCEEDED(hr) && capture) return new (std::nothrow) CDSIn();
    KXLog("[INFO] DSIn -- Cannot Create Capture [0x%08x]\n", static_cast<unsigned>(hr));
    platform::ComPtr<IDirectSound> output;
    if (SUCCEEDED(DirectSoundCreate(nullptr, output.Put(), nullptr)) && output) {
        KXLog("[INFO] DSIn -- Create Output Device OK, assume output only card\n");
        return new (std::nothrow) CDSIn();
    }
    return nullptr;
}

CDSIn::CDSIn() : CWinInCap("DSIn", CAP_SOURCE_MIC)
{
    InitializeCriticalSection(&m_csVolume);
    InitializeCriticalSection(&m_csBuffer);
}

CDSIn::~CDSIn()
{
    BeforeStopParser();
    UninitCapture();
    if (m_pResampleDsp) m_pResampleDsp->Release();
    DeleteCriticalSection(&m_csBuffer);
    DeleteCriticalSection(&m_csVolume);
}

// ---- Naming and selection ---------------------------------------------------------------------------------------

int32_t CDSIn::GetDevCnt(int32_t* pnCount)
{
    return DSGetDevCnt(GetDSCaptureList(), pnCount);
}

int32_t CDSIn::GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen)
{
    return DSGetDevName(GetDSCaptureList(), nIndex, pszName, nNameLen, pszId, nIdLen);
}

int32_t CDSIn::GetSelDev(int32_t* pnIndex)
{
    if (!pnIndex) return -1;
    *pnIndex = DSReportedSelection(m_nSelected.load());
    return 0;
}

int32_t CDSIn::GetEndpointId(std::u16string* pId)
{
    return DSGetCaptureEndpointId(m_nSelected.load(), m_bHaveDevice.load(), pId);
}

int32_t CDSIn::ListEndpointIds(std::vector<std::u16string>* pIds)
{
    return pIds ? DSListEndpointIds(GetDSCaptureList(), pIds) : -1;
}

int32_t CDSIn::GetModuleByGuid(const char16_t* pszGuid, char16_t* pszText, int32_t nTextLen)
{
    return DSGetModuleByGuid(pszGuid, pszText, nTextLen);
}

int32_t CDSIn::ResolveDevice(GUID* pGuid, std::u16string* pName)
{
    return DSResolveCaptureDevice(m_nSelected.load(), pGuid, pName);
}

int32_t CDSIn::SelectDevice(int32_t nIndex)
{
    int32_t nCount = 0;
    GetDevCnt(&nCount);
    if (nIndex >= nCount) return -1;
    if (m_nSelected.exchange(nIndex) != nIndex) Reinit(false);
    return 0;
}

void CDSIn::Reinit(bool bOnCaptureThread)
{
    if (!IsRunning()) return;
    bool bFailed = false;
    {
        CAutoLock lock(Lock());
        StopCapture();
        UninitCapture();
        if (InitCapture() == 0)
            StartCapture();
        else
            bFailed = true;
    }
    // The node lock is left first: the capture thread takes it on every pass.
    if (bFailed) EndCaptureAfterFailedReinit(bOnCaptureThread);
}

// ---- Capture ----------------------------------------------------------------------------------------------------

int32_t CDSIn::CaptureFrameBytes() const
{
    if (!m_b48kMode.load()) return FrameBytes();
    return static_cast<int32_t>(m_nBytesPerMs) * 20;
}

int32_t CDSIn::InitCapture()
{
    CPCMStrmType* pType = OutputType();
    if (!pType) return -1;
    PCMFormatRec out{};
    pType->GetPCMFormat(&out);
    const bool b48k = m_b48kMode.load() && out.nSampleRate != kCaptureRate;
    const int32_t nRate = m_b48kMode.load() ? kCaptureRate : out.nSampleRate;
    const int32_t nAlign = out.nChannels * out.nBits / 8;
    const int64_t nBufferBytes = b48k ? static_cast<int64_t>(kCaptureRate) * out.nBits * out.nChannels / 8
                                      : static_cast<int64_t>(out.nSampleRate) * nAlign;
    if (nBufferBytes <= 0 || nBufferBytes > INT32_MAX) return -1;

    GUID guid{};
    std::u16string name;
    if (ResolveDevice(&guid, &name) != 0) return -1;

    platform::ComPtr<IDirectSoundCapture> device;
    {
        CAutoLock lock(&m_csBuffer);
        m_pBuffer.Reset();
        m_pDevice.Reset();
        m_bHaveDevice.store(false);
    }
    HRESULT hr = DirectSoundCaptureCreate(&guid, device.Put(), nullptr);
    KXLOG_FIRST(10, "0x%x DirectSoundCaptureCreate, %s", Low32(device.Get()), GuidText(guid).c_str());
    platform::ComPtr<IDirectSoundCaptureBuffer> buffer;
    if (device && SUCCEEDED(hr)) {
        WAVEFORMATEX wfx = MakePcmWaveFormat(nRate, out.nChannels, out.nBits);
        m_nBytesPerMs = wfx.nAvgBytesPerSec / 1000;
        KXLOG_FIRST(10, "Befor CreateCaptureBuffer wfx.nChannels=%d wfx.nSamplesPerSec=%d wfx.wBitsPerSample=%d",
                    wfx.nChannels, static_cast<int>(wfx.nSamplesPerSec), wfx.wBitsPerSample);
        KXLog("[Info][CDSIn::InitCapture]: channel=%d,sampleRate=%d", wfx.nChannels, static_cast<int>(wfx.nSamplesPerSec));
        DSCBUFFERDESC desc{};
        desc.dwSize = sizeof(DSCBUFFERDESC);
        desc.dwBufferBytes = static_cast<DWORD>(nBufferBytes);
        desc.lpwfxFormat = &wfx;
        for (int i = 0; i < kTries; ++i) {
            hr = device->CreateCaptureBuffer(&desc, buffer.Put(), nullptr);
            if (SUCCEEDED(hr) && buffer) break;
            buffer.Reset();
            if (SUCCEEDED(hr)) hr = E_FAIL;
            KXLOG_FIRST(10, "0x%x CreateCaptureBuffer, hr=%d error erc=%d", Low32(device.Get()), static_cast<int>(hr),
                        static_cast<int>(GetLastError()));
            Sleep(100);
        }
        KXLog("0x%x CreateCaptureBuffer, OK", Low32(device.Get()));
    }
    const bool bDevice = static_cast<bool>(device);
    {
        CAutoLock lock(&m_csBuffer);
        m_nBufferBytes = static_cast<int32_t>(nBufferBytes);
        m_pDevice = std::move(device);
        m_pBuffer = std::move(buffer);
        m_bHaveDevice.store(bDevice);
        m_nReadPos = 0;
    }
    if (bDevice && MajorVersion() == 5 && m_bSelectSourceOnce) {
        m_bSelectSourceOnce = false;
        SelectMicSource();
    }
    KXLog("0x%x After DirectSoundCaptureCreate, m_pDevice = 0x%x", Low32(this), Low32(m_pDevice.Get()));
    {
        CAutoLock lock(&m_csVolume);
        InitVolCtrl();
    }
    m_bInitialised.store(true);
    return static_cast<int32_t>(hr);
}

int32_t CDSIn::StartCapture()
{
    CAutoLock lock(&m_csBuffer);
    m_nReadPos = 0;
    if (!m_pBuffer) return -1;
    DWORD nCapture = 0, nRead = 0;
    if (SUCCEEDED(m_pBuffer->GetCurrentPosition(&nCapture, &nRead))) m_nReadPos = nRead;
    HRESULT hr = E_FAIL;
    for (int i = 0; i < kTries; ++i) {
        hr = m_pBuffer->Start(DSCBSTART_LOOPING);
        if (SUCCEEDED(hr)) {
            m_bStarted.store(true);
            break;
        }
        KXLOG_FIRST(10, "0x%x Start, hr=%d error erc=%d", Low32(m_pBuffer.Get()), static_cast<int>(hr),
                    static_cast<int>(GetLastError()));
        Sleep(100);
    }
    KXLOG_FIRST(10, "0x%x CreateCaptureBuffer, ok", Low32(m_pBuffer.Get()));
    // Without its wake-up the capture thread would wait for ever, or spin without an event: the start fails.
    if (!m_bTimerStarted && !StartWakeTimer()) return -1;
    return static_cast<int32_t>(hr);
}

bool CDSIn::StartWakeTimer()
{
    // An event left by a failed try is kept: the capture thread of this start may already wait on it.
    HANDLE hEvent = GetWakeEvent();
    if (!hEvent) {
        hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!hEvent) {
            KXLog("[ERROR] DSIn -- Create Wake Event Failed, erc=%d\n", static_cast<int>(GetLastError()));
            return false;
        }
        SetWakeEvent(hEvent);
    }
    const UINT nTimer =
        timeSetEvent(20, 1, reinterpret_cast<LPTIMECALLBACK>(hEvent), 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    if (nTimer == 0) {
        KXLog("[ERROR] DSIn -- Start Capture Timer Failed !!!\n");
        return false;
    }
    SetWakeTimer(nTimer);
    m_bTimerStarted = true;
    return true;
}

int32_t CDSIn::StopCapture()
{
    CAutoLock lock(&m_csBuffer);
    if (m_pBuffer) {
        m_bStarted.store(false);
        m_pBuffer->Stop();
    }
    m_bInitialised.store(false);
    return 0;
}

int32_t CDSIn::UninitCapture()
{
    {
        CAutoLock lock(&m_csBuffer);
        m_bStarted.store(false);
        m_bHaveDevice.store(false);
        // A driver fault while releasing (a structured exception) is logged; the references are gone either way.
        IUnknown* const held[] = {m_pBuffer.Detach(), m_pDevice.Detach()};
        for (IUnknown* p : held) {
            try {
                if (p) p->Release();
            } catch (...) {
                KXLOG_FIRST(10, "0x%x UninitCapture except!, ok", Low32(this));
            }
        }
    }
    CAutoLock lock(&m_csVolume);
    ReleaseVolumeState();
    return 0;
}

int32_t CDSIn::SetActive(bool bActive)
{
    CAutoLock lock(&m_csBuffer);
    if (m_bActive.load() == bActive) return 0;
    m_bActive.store(bActive);
    if (bActive) Resume();
    return 0;
}

int32_t CDSIn::Resume()
{
    CAutoLock lock(&m_csBuffer);
    if (!m_pBuffer || m_bStarted.load() || !m_bInitialised.load()) return 0;
    HRESULT hr = E_FAIL;
    for (int i = 0; i < kTries; ++i) {
        DWORD nCapture = 0, nRead = 0;
        try {
            hr = m_pBuffer->GetCurrentPosition(&nCapture, &nRead);
        } catch (...) {
            KXLOG_FIRST(10, "0x%x Resume, except hr=%d Resume GetCurrentPosition errorNo=%d", Low32(m_pBuffer.Get()),
                        static_cast<int>(hr), static_cast<int>(GetLastError()));
            break;
        }
        if (SUCCEEDED(hr)) {
            m_nReadPos = nRead;
            break;
        }
        KXLOG_FIRST(10, "0x%x Resume, hr=%d Resume GetCurrentPosition errorNo=%d", Low32(m_pBuffer.Get()),
                    static_cast<int>(hr), static_cast<int>(GetLastError()));
        Sleep(50);
    }
    hr = E_FAIL;
    for (int i = 0; i < kTries; ++i) {
        try {
            hr = m_pBuffer->Start(DSCBSTART_LOOPING);
        } catch (...) {
            KXLOG_FIRST(10, "0x%x Resume, except hr=%d Resume Start errorNo=%d", Low32(m_pBuffer.Get()),
                        static_cast<int>(hr), static_cast<int>(GetLastError()));
            return static_cast<int32_t>(hr);
        }
        if (SUCCEEDED(hr)) {
            m_bStarted.store(true);
            return static_cast<int32_t>(hr);
        }
        KXLOG_FIRST(10, "0x%x Start, hr=%d Resume error erc=%d", Low32(m_pBuffer.Get()), static_cast<int>(hr),
                    static_cast<int>(GetLastError()));
        Sleep(100);
    }
    return static_cast<int32_t>(hr);
}

int32_t CDSIn::Suspend()
{
    CAutoLock lock(&m_csBuffer);
    if (!m_pBuffer || !m_bStarted.load() || !m_bInitialised.load()) return 0;
    m_bStarted.store(false);
    m_pBuffer->Stop();
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (SUCCEEDED(m_pBuffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSCBLOCK_ENTIREBUFFER))) {
        if (p1) std::memset(p1, 0, n1);
        if (p2) std::memset(p2, 0, n2);
        m_pBuffer->Unlock(p1, n1, p2, n2);
    }
    return 0;
}

bool CDSIn::ConvertFrame(uint8_t* pDst, int32_t nBytes, const PCMFormatRec& out)
{
    constexpr int32_t kConvertBytes = kCaptureRate * 80 / 1000;
    if (!m_pResample) {
        audiodsp::IDsp* pDsp = nullptr;
        if (audiodsp::CreateDsp(audiodsp::DSP_RESAMPLE, &pDsp) != 0 || !pDsp) return false;
        m_pResample = dynamic_cast<audiodsp::IResample*>(pDsp);
        if (!m_pResample) {
            pDsp->Release();
            return false;
        }
        m_pResampleDsp = pDsp;
    }
    if (!m_pConvert) m_pConvert.reset(new (std::nothrow) uint8_t[kConvertBytes]);
    if (!m_pConvert) return false;
    int nOut = kConvertBytes / 2;
    const int r = m_pResample->Process(reinterpret_cast<const int16_t*>(m_pScratch.get()), kCaptureRate,
                                       reinterpret_cast<int16_t*>(m_pConvert.get()), out.nSampleRate,
                                       CaptureFrameBytes() / 2, out.nChannels, &nOut);
    if (r != 0 || nOut * 2 < nBytes) return false;
    std::memcpy(pDst, m_pConvert.get(), static_cast<size_t>(nBytes));
    return true;
}

int32_t CDSIn::FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog)
{
    if (pnBacklog) *pnBacklog = 0;
    if (!pDst || nBytes <= 0 || !m_pBuffer || !m_bStarted.load()) return 0;
    DWORD nCapture = 0, nCursor = 0;
    if (FAILED(m_pBuffer->GetCurrentPosition(&nCapture, &nCursor))) return 0;
    const DWORD nBufferBytes = static_cast<DWORD>(m_nBufferBytes);
    DWORD nWaiting = nCursor >= m_nReadPos ? nCursor - m_nReadPos : nCursor + nBufferBytes - m_nReadPos;
    const int32_t nFrame = CaptureFrameBytes();
    if (nFrame <= 0 || nWaiting <= static_cast<DWORD>(nFrame)) return 0;
    // Behind by more than 500 ms (the capture thread stalled, or the device runs fast): an overrun, counted once
    // until the backlog is read down again. Nothing is skipped: the capture loop reads all of it now, so the
    // stream keeps every sample and its time.
    const bool bOverrun = nWaiting > kOverrunMs * m_nBytesPerMs;
    if (bOverrun && !m_bOverrun) {
        m_bOverrun = true;
        const int32_t nOverruns = s_nOverruns.fetch_add(1) + 1;
        if (nOverruns > 5 && !m_b48kMode.load()) {
            m_b48kMode.store(true);
            Reinit(true);
            return 0;
        }
    }
    m_bOverrun = bOverrun;
    PCMFormatRec out{};
    OutputType()->GetPCMFormat(&out);
    const bool bConvert = m_b48kMode.load() && out.nSampleRate != kCaptureRate;
    if (bConvert && !m_pScratch) m_pScratch.reset(new (std::nothrow) uint8_t[kCaptureRate * 80 / 1000]);
    if (bConvert && (!m_pScratch || nFrame > kCaptureRate * 80 / 1000)) return 0;
    // Normal mode reads straight into the destination; the 48 kHz mode into its scratch, then converts.
    uint8_t* pTarget = bConvert ? m_pScratch.get() : pDst;
    const DWORD nRead = static_cast<DWORD>(bConvert ? nFrame : (nFrame < nBytes ? nFrame : nBytes));
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(m_pBuffer->Lock(m_nReadPos, nRead, &p1, &n1, &p2, &n2, 0))) {
        KXLog("[ERROR] Ulbar DSIn -- Lock Buffer Failed !!!\n");
        return 0;
    }
    DWORD nCopied = 0;
    if (p1 && n1) {
        std::memcpy(pTarget, p1, n1);
        nCopied += n1;
    }
    if (p2 && n2) {
        std::memcpy(pTarget + nCopied, p2, n2);
        nCopied += n2;
    }
    m_nReadPos = (m_nReadPos + nCopied) % nBufferBytes;
    m_pBuffer->Unlock(p1, n1, p2, n2);
    if (FAILED(m_pBuffer->GetCurrentPosition(&nCapture, &nCursor))) return 0;
    int64_t nBacklog = (static_cast<int64_t>(nBufferBytes) - m_nReadPos + nCursor) % nBufferBytes;
    if (bConvert) {
        if (!ConvertFrame(pDst, nBytes, out)) return 0;
        // The backlog in output bytes, so that the stamps follow the output format.
        const int64_t nOutRate = static_cast<int64_t>(out.nSampleRate) * out.nChannels * out.nBits / 8;
        const int64_t nCapRate = static_cast<int64_t>(m_nBytesPerMs) * 1000;
        nBacklog = nCapRate > 0 ? nBacklog * nOutRate / nCapRate : 0;
    }
    if (pnBacklog) *pnBacklog = static_cast<int32_t>(nBacklog);
    m_dcFilter.Process(reinterpret_cast<int16_t*>(pDst), nBytes / 2, out.nChannels);
    return nBytes;
}
