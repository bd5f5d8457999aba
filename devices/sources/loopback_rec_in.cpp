#include "devices/sources/loopback_rec_in.h"

#include <cstring>
#include <new>
#include <utility>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "devices/base/log_limit.h"
#include "devices/base/pcm_formats.h"
#include "devices/registry/dev_registry.h"
#include "platform/mm/mmsystem.h"
#include "platform/win/sync.h"
#include "platform/win/system.h"

namespace {

constexpr DWORD kLoopbackFlags = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_NOPERSIST; // 0xA0000
constexpr REFERENCE_TIME kBufferDuration = 10000000;                                        // 1 s
constexpr DWORD kIdleSleepMs = 5;

CAudCapBase* CreateLoopbackRecIn()
{
    if (platform::GetOsMajorVersion() <= 5) return nullptr;
    return new (std::nothrow) CLoopbackRecIn();
}

CapSourceEntry s_loopbackEntry{&CreateLoopbackRecIn, nullptr};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

} // namespace

int32_t RegisterLoopbackCreator() { return RegisterCapSourceCreator(&s_loopbackEntry); }

CLoopbackRecIn::CLoopbackRecIn()
    : CWinInCap("LoopbackRecIn", CAP_SOURCE_LOOPBACK), m_pStaging(new (std::nothrow) uint8_t[kStagingBytes]())
{
}

CLoopbackRecIn::~CLoopbackRecIn()
{
    BeforeStopParser();
    CAudCapBase::BeforeStopParser();
}

HRESULT CLoopbackRecIn::ActivateClient(IAudioClient** ppClient)
{
    platform::ComPtr<IMMDeviceEnumerator> pEnum;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                  pEnum.PutVoid());
    if (FAILED(hr)) return hr;
    platform::ComPtr<IMMDevice> pDevice;
    hr = pEnum->GetDefaultAudioEndpoint(eRender, eConsole, pDevice.Put());
    if (FAILED(hr)) return hr;
    return pDevice->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr, reinterpret_cast<void**>(ppClient));
}

HRESULT CLoopbackRecIn::StreamFormat(IAudioClient* pClient, FormatPtr* pOut)
{
    pOut->reset();
    WAVEFORMATEX* pRaw = nullptr;
    if (FAILED(pClient->GetMixFormat(&pRaw)) || !pRaw) return RES_FAIL;
    FormatPtr pFormat(pRaw);
    const bool bExtensible = pFormat->wFormatTag == WAVE_FORMAT_EXTENSIBLE && pFormat->cbSize >= 22;
    auto* pExt = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(pFormat.get());
    const bool bPcm = pFormat->wFormatTag == WAVE_FORMAT_PCM ||
                      (bExtensible && SameGuid(pExt->SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
    const bool bFloat = pFormat->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                        (bExtensible && SameGuid(pExt->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    if (!bPcm && !bFloat) return RES_FAIL;
    if (pFormat->nChannels == 0 || pFormat->nSamplesPerSec == 0) return RES_FAIL;
    // Float, and PCM of another depth, become 16-bit PCM: the capture is delivered as 16-bit samples.
    if (pFormat->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) pFormat->wFormatTag = WAVE_FORMAT_PCM;
    if (bExtensible) {
        pExt->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        pExt->Samples.wValidBitsPerSample = 16;
    }
    pFormat->wBitsPerSample = 16;
    pFormat->nBlockAlign = static_cast<WORD>(16 * pFormat->nChannels / 8);
    pFormat->nAvgBytesPerSec = pFormat->nBlockAlign * pFormat->nSamplesPerSec;
    *pOut = std::move(pFormat);
    return S_OK;
}

int32_t CLoopbackRecIn::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    // A client of its own: a running capture keeps its client.
    platform::ComPtr<IAudioClient> pClient;
    if (FAILED(ActivateClient(pClient.Put())) || !pClient) return CloneDevPcmType(48000, 2, ppType);
    FormatPtr pFormat;
    const HRESULT hr = StreamFormat(pClient.Get(), &pFormat);
    if (FAILED(hr)) return hr;
    return CloneDevPcmType(static_cast<int32_t>(pFormat->nSamplesPerSec), pFormat->nChannels, ppType);
}

int32_t CLoopbackRecIn::AfterStartParser()
{
    return m_bCaptureOn.load() ? CAudCapBase::AfterStartParser() : RES_OK;
}

int32_t CLoopbackRecIn::BeforeStopParser()
{
    if (!m_bCaptureOn.exchange(false)) return RES_OK;
    return CAudCapBase::BeforeStopParser();
}

int32_t CLoopbackRecIn::EnableCapture(bool bOn)
{
    if (!bOn) return BeforeStopParser();
    m_bCaptureOn = true;
    return AfterStartParser();
}

int32_t CLoopbackRecIn::InitCapture()
{
    UninitCapture();
    if (!m_pStaging) return RES_OUTOFMEMORY;
    HRESULT hr = ActivateClient(m_pClient.Put());
    if (FAILED(hr) || !m_pClient) return FAILED(hr) ? hr : RES_FAIL;
    hr = StreamFormat(m_pClient.Get(), &m_pFormat);
    if (FAILED(hr)) return hr;
    hr = m_pClient->Initialize(AUDCLNT_SHAREMODE_SHARED, kLoopbackFlags, kBufferDuration, 0, m_pFormat.get(), nullptr);
    if (FAILED(hr)) return hr;
    hr = m_pClient->GetService(IID_IAudioCaptureClient, m_pCapture.PutVoid());
    if (FAILED(hr)) return hr;
    hr = m_pClient->GetService(IID_IAudioClock, m_pClock.PutVoid());
    if (FAILED(hr)) return hr;
    // The delivered buffers carry the stream format: the output type follows it (the resampler converts).
    PCMFormatRec fmt{};
    if (OutputType()) OutputType()->GetPCMFormat(&fmt);
    if (fmt.nSampleRate != static_cast<int32_t>(m_pFormat->nSamplesPerSec) || fmt.nChannels != m_pFormat->nChannels)
        SetOutputFormat(static_cast<int32_t>(m_pFormat->nSamplesPerSec), m_pFormat->nChannels);
    return RES_OK;
}

int32_t CLoopbackRecIn::StartCapture()
{
    if (!m_pClient || !m_pCapture) return RES_FAIL;
    m_nStaged = 0;
    std::memset(m_pStaging.get(), 0, kStagingBytes);
    const HRESULT hr = m_pClient->Start();
    SignalWakeEvent();
    m_bActive = true;
    KXLog("[INFO][CLoopbackRecIn::StartCapture]: %x, %d", Low32(m_pClient.Get()), hr);
    return hr;
}

int32_t CLoopbackRecIn::StopCapture()
{
    if (!m_pClient) return RES_OK;
    m_pClient->Stop();
    m_pClient->Reset();
    KXLog("[INFO][CLoopbackRecIn::StopCapture]: %x", Low32(m_pClient.Get()));
    return RES_OK;
}

int32_t CLoopbackRecIn::UninitCapture()
{
    m_pCapture.Reset();
    m_pClock.Reset();
    m_pClient.Reset();
    m_pFormat.reset();
    return RES_OK;
}

void CLoopbackRecIn::TakeFrame(uint8_t* pDst, int32_t nFrame)
{
    std::memcpy(pDst, m_pStaging.get(), static_cast<size_t>(nFrame));
    const int32_t nRest = m_nStaged - nFrame;
    std::memmove(m_pStaging.get(), m_pStaging.get() + nFrame, static_cast<size_t>(nRest));
    m_nStaged = nRest;
}

void CLoopbackRecIn::BeforePass()
{
    if (std::exchange(m_bIdle, false)) Sleep(kIdleSleepMs);
}

int32_t CLoopbackRecIn::FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog)
{
    if (!pDst || nBytes <= 0 || !pnBacklog) return 0;
    std::memset(pDst, 0, static_cast<size_t>(nBytes));
    *pnBacklog = 0;
    if (!m_pCapture || !m_pFormat) {
        m_bIdle = true;
        return 0;
    }
    const int32_t nAlign = m_pFormat->nBlockAlign;
    // One 20 ms frame of the stream format, delivered only when the destination holds it.
    const int32_t nFrame = static_cast<int32_t>(m_pFormat->nAvgBytesPerSec / 50);
    const bool bFits = nFrame > 0 && nFrame <= nBytes;

    BYTE* pData = nullptr;
    UINT32 nFrames = 0;
    DWORD nFlags = 0;
    UINT64 nDevicePos = 0, nQpcPos = 0;
    const HRESULT hr = m_pCapture->GetBuffer(&pData, &nFrames, &nFlags, &nDevicePos, &nQpcPos);
    int64_t c = 0;
    if (FAILED(hr)) {
        // An unplugged or failing endpoint: nothing, and no spinning of the time-critical thread.
        m_bIdle = true;
        return 0;
    }
    if (nFrames > 0) {
        const int64_t nPacket = static_cast<int64_t>(nAlign) * nFrames;
        c = nPacket;
        if (!(nFlags & AUDCLNT_BUFFERFLAGS_SILENT)) {
            const int32_t nStage = static_cast<int32_t>(nPacket < kStagingBytes ? nPacket : kStagingBytes);
            if (pData && m_nStaged + nStage >= kStagingBytes) {
                std::memcpy(m_pStaging.get(), pData, static_cast<size_t>(nStage));
                m_nStaged = nStage;
                KXLog("[Error][CLoopbackRecIn::FillBuffer]: ulbar add LoopBack data is small.\n");
            } else if (pData) {
                std::memcpy(m_pStaging.get() + m_nStaged, pData, static_cast<size_t>(nStage));
                m_nStaged += nStage;
            }
            c = 0;
            if (bFits && m_nStaged >= nFrame) {
                TakeFrame(pDst, nFrame);
                c = nFrame;
            }
        }
        m_pCapture->ReleaseBuffer(nFrames);
        UINT64 nClockPos = 0, nClockQpc = 0;
        if (!m_pClock || FAILED(m_pClock->GetPosition(&nClockPos, &nClockQpc))) {
            c = 0;
        } else {
            const int64_t d = nClockQpc == 0 ? 0 : static_cast<int64_t>(nClockQpc - nQpcPos);
            CPCMStrmType* pType = OutputType();
            if (pType && pType->GetRateDen() > 0) {
                const int64_t nBacklog =
                    d * pType->GetRateNum() / pType->GetRateDen() * pType->GetBlockAlign() - c;
                *pnBacklog = static_cast<int32_t>(nBacklog > INT32_MAX ? INT32_MAX : (nBacklog < INT32_MIN ? INT32_MIN : nBacklog));
            }
        }
    } else {
        m_pCapture->ReleaseBuffer(0);
        if (bFits && m_nStaged >= nFrame) {
            TakeFrame(pDst, nFrame);
            c = nFrame;
            KXLOG_FIRST(1000, "[Error][CLoopbackRecIn::FillBuffer]: ulbar add LoopBack data too more.\n");
        }
        m_bIdle = true;
    }
    SignalWakeEvent();
    return c == nFrame && bFits ? nFrame : 0;
}
