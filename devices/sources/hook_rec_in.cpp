#include "devices/sources/hook_rec_in.h"

#include <cstring>
#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "devices/base/log_limit.h"
#include "devices/base/pcm_formats.h"
#include "devices/registry/dev_registry.h"
#include "devices/sources/hook_convert.h"
#include "devices/sources/hook_ring.h"
#include "zavo_result.h"
#include "platform/win/clock.h"

namespace {

// A record older than this is stamped as if it had just been captured.
constexpr int32_t kMaxElapsedMs = 40;
// The formats the source delivers, in 16-bit PCM: any rate and channel count that the background resampler
// takes, within what a sound card produces.
bool IsDeliverable(int32_t nRate, int32_t nChannels)
{
    return nRate >= 8000 && nRate <= 192000 && nChannels >= 1 && nChannels <= 8;
}

CAudCapBase* CreateHookRecIn() { return new (std::nothrow) CHookRecIn(); }

CapSourceEntry s_hookEntry{&CreateHookRecIn, nullptr};

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

} // namespace

int32_t RegisterHookCreator() { return RegisterCapSourceCreator(&s_hookEntry); }

CHookRecIn::CHookRecIn() : CWinInCap("HookRecIn", CAP_SOURCE_HOOK) {}

CHookRecIn::~CHookRecIn()
{
    BeforeStopParser();
    CAudCapBase::BeforeStopParser();
    CAutoLock lock(Lock());
    m_pBridge.reset();
}

int32_t CHookRecIn::IsFormatSupported(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_OK;
    PCMFormatRec fmt{};
    if (pType->IsPCM()) pType->GetPCMFormat(&fmt);
    return fmt.nBits == 16 && IsDeliverable(fmt.nSampleRate, fmt.nChannels) ? RES_OK : RES_FAIL;
}

int32_t CHookRecIn::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    return CloneDevPcmType(48000, 2, ppType);
}

int32_t CHookRecIn::AfterStartParser()
{
    if (!m_bCaptureOn.load()) return RES_OK;
    {
        CAutoLock lock(Lock());
        if (m_pBridge) return RES_OK; // already running
    }
    KXLog("[Info][HookRecIn]: Start Parser\n");
    m_bFormatChanged = false;
    m_bFormatReceived = false;
    m_nStaged = 0;
    std::unique_ptr<CWaveIpcBridgeThread> pBridge(new (std::nothrow) CWaveIpcBridgeThread());
    if (!pBridge) {
        KXLog("[Error][HookRecIn]: Create IPC Object Failed!\n");
        return RES_FAIL;
    }
    const int32_t nInit = pBridge->Init(m_nCommunicateId);
    if (nInit != 0) {
        KXLog("[Error][HookRecIn]: Init IPC Bridge Failed!\n");
        return nInit;
    }
    m_bDataAbort = false;
    {
        CAutoLock lock(Lock());
        m_pBridge = std::move(pBridge);
    }
    return CAudCapBase::AfterStartParser();
}

int32_t CHookRecIn::BeforeStopParser()
{
    if (!m_bCaptureOn.load()) return RES_OK;
    KXLog("[Info][HookRecIn]: Stop Parser\n");
    m_bDataAbort = true;
    m_bCaptureOn = false;
    m_nCommunicateId = -1;
    CAudCapBase::BeforeStopParser();
    // The data thread has ended; the bridge thread reads nothing of this node, so it is joined under the lock.
    CAutoLock lock(Lock());
    if (m_pBridge) {
        m_pBridge->Stop();
        m_pBridge->Join();
        m_pBridge->Close();
        m_pBridge.reset();
    }
    return RES_OK;
}

int32_t CHookRecIn::EnableCapture(bool bOn)
{
    if (!bOn) return BeforeStopParser();
    m_bCaptureOn = true;
    return AfterStartParser();
}

int32_t CHookRecIn::GetCommunicateID(int32_t* pnId)
{
    if (pnId == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(Lock());
    if (!m_pBridge) {
        KXLog("[Error][HookRecIn]: Get Communicate ID Failed -- Invalid IPC!\n");
        return RES_FAIL;
    }
    const int32_t nId = m_pBridge->GetCommunicateID();
    if (nId == -1) return RES_FAIL;
    *pnId = nId;
    return RES_OK;
}

int32_t CHookRecIn::FindHookInfo(const char16_t* pRecord)
{
    CAutoLock lock(Lock());
    m_pLookupKey = pRecord;
    return m_pHookCtrl ? m_pHookCtrl->FindInfo(m_pLookupKey) : RES_FAIL;
}

int32_t CHookRecIn::InitCapture()
{
    UninitCapture();
    m_pStaging.reset(new (std::nothrow) uint8_t[kStagingBytes]);
    if (!m_pStaging) {
        KXLog("[Error][CHookRecIn]: Create Buffer Failed!\n");
        return RES_FAIL;
    }
    m_nSampleDepth = 16;
    return RES_OK;
}

int32_t CHookRecIn::UninitCapture()
{
    m_pStaging.reset();
    return RES_OK;
}

int32_t CHookRecIn::StartCapture()
{
    KXLog("[Info][CHookRecIn]: StartCapture\n");
    m_bActive = true;
    CAutoLock lock(Lock());
    return m_pBridge ? m_pBridge->Start() : RES_FAIL;
}

int32_t CHookRecIn::StopCapture()
{
    KXLog("[Info][CHookRecIn]: StopCapture\n");
    CAutoLock lock(Lock());
    if (m_pBridge) m_pBridge->Stop();
    return RES_OK;
}

void CHookRecIn::ExitDataThread()
{
    KXLog("[Info][HookRecIn]: Thread Exit!\n");
    CAutoLock lock(Lock());
    SendEndOfStream();
}

DWORD CHookRecIn::SysThreadProc()
{
    CHookItemQueue* pQueue = nullptr;
    {
        CAutoLock lock(Lock());
        pQueue = m_pBridge ? m_pBridge->Queue() : nullptr;
    }
    HookItemPtr pItem;
    for (;;) {
        if (m_bDataAbort.load()) break;
        pItem.reset();
        if (!pQueue) {
            KXLog("[Error][HookRecIn]: Wait Data Event Failed\n");
            break;
        }
        if (pQueue->Count() <= 3) {
            HANDLE handles[2] = {pQueue->DataEvent(), pQueue->StopEvent()};
            if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
                KXLog("[Error][HookRecIn]: Wait Data Event Failed\n");
                break;
            }
        }
        if (m_bDataAbort.load()) break;
        pItem = pQueue->Pop();
        if (!pItem) {
            KXLOG_FIRST(100, "[Error][HookRecIn]: Invalid Data, skip\n");
            continue;
        }
        CAutoLock lock(Lock());
        switch (pItem->nKind) {
        case 0:
            OnFormat(*pItem);
            break;
        case 1:
            OnAudio(*pItem);
            break;
        case 2:
            OnVolume(*pItem);
            break;
        default:
            KXLOG_FIRST(100, "[Error][HookRecIn]: Data Type Error, skip\n");
            break;
        }
    }
    ExitDataThread();
    return 0;
}

void CHookRecIn::OnFormat(const SHookItem& item)
{
    KXLOG_FIRST(100, "[Info][HookRecIn]: Audio Format!\n");
    m_bFormatReceived = true;
    std::memcpy(m_waveFormat, item.Data(), item.nLength < 18 ? item.nLength : 18);
    const int32_t nChannels = ReadU16(m_waveFormat + 2);
    const int32_t nRate = static_cast<int32_t>(hookring::ReadU32(m_waveFormat + 4));
    const int32_t nBits = ReadU16(m_waveFormat + 14);
    KXLOG_FIRST(100, "[Info][HookRecIn]: Sample Depth -- %d, Sample Rate -- %d, Channels -- %d\n", nBits, nRate,
                nChannels);
    if (nRate != m_nLastRate || nChannels != m_nLastChannels) m_bFormatChanged = true;
    // Audio in a format the source cannot deliver is dropped until a usable format arrives: cut by the old type,
    // it would play at the wrong speed.
    auto type = CRefHolder<CPCMStrmType>::Adopt(IsDeliverable(nRate, nChannels) ? NewDevPcmType(nRate, nChannels) : nullptr);
    m_bFormatUsable = type && SetOutputType(0, type.Get()) == RES_OK;
    m_nSampleDepth = nBits;
    m_nStaged = 0;
    m_nLastRate = nRate;
    m_nLastChannels = nChannels;
}

void CHookRecIn::OnAudio(const SHookItem& item)
{
    if (!m_bFormatReceived || !m_bFormatUsable) {
        KXLOG_FIRST(100, "[Error][HookRecIn]: Invalid format, skip\n");
        return;
    }
    if (item.nLength < 4 || !m_pStaging) return;
    const uint32_t nCaptureMs = hookring::ReadU32(item.Data());
    const uint32_t nIn = static_cast<uint32_t>(item.nLength) - 4;
    const uint32_t nNeed = HookConvertedBytes(m_nSampleDepth, nIn);
    if (nNeed > m_nConvertSize) {
        m_pConvert.reset(new (std::nothrow) uint8_t[nNeed]);
        m_nConvertSize = m_pConvert ? nNeed : 0;
    }
    int32_t nLen = m_pConvert ? HookConvertTo16(m_nSampleDepth, item.Data() + 4, nIn, m_pConvert.get()) : 0;
    CPCMStrmType* pType = OutputType();
    if (!pType) return;
    const int32_t nAlign = pType->GetBlockAlign();
    if (nAlign <= 0) return;
    nLen -= nLen % nAlign; // whole sample frames of the output type
    if (nLen >= pType->GetBitRate() / 8) {
        KXLOG_FIRST(100, "[Error][HookRecIn]: nLenHookData too big with length %d (over 1s)\n", nLen);
        return;
    }
    // A chunk that does not fit is dropped, but what is staged still goes out: a source whose downstream gave no
    // buffers for a while would otherwise refuse every chunk from then on.
    if (nLen > kStagingBytes - m_nStaged) nLen = 0;
    std::memcpy(m_pStaging.get() + m_nStaged, m_pConvert.get(), static_cast<size_t>(nLen));
    const int32_t nStagedBefore = m_nStaged;
    const int32_t nTotal = m_nStaged + nLen;

    // A capture time ahead of the clock counts as now.
    int32_t nElapsed = static_cast<int32_t>(timeGetTime() - nCaptureMs);
    if (nElapsed < 0 || nElapsed > kMaxElapsedMs) nElapsed = 0;
    const int64_t nElapsedSamples = static_cast<int64_t>(nElapsed) * 10000 * pType->GetRateNum() / pType->GetRateDen();
    const int64_t nBacklog0 = nElapsedSamples * nAlign + nStagedBefore;

    PCMFormatRec fmt{};
    pType->GetPCMFormat(&fmt);
    int32_t nFrame = fmt.nBits / 8 * fmt.nChannels * fmt.nSampleRate * 20 / 1000;
    nFrame = (nFrame + nAlign - 1) / nAlign * nAlign;
    int32_t nAt = 0;
    for (int32_t k = 0; nFrame > 0 && nTotal - nAt >= nFrame; ++k) {
        if (!DeliverFrame(nAt, nFrame, static_cast<int32_t>(nBacklog0 - static_cast<int64_t>(k) * nFrame))) break;
        nAt += nFrame;
    }
    m_nLastRate = 0;
    m_nLastChannels = 0;
    m_nStaged = nTotal - nAt;
    std::memmove(m_pStaging.get(), m_pStaging.get() + nAt, static_cast<size_t>(m_nStaged));
}

bool CHookRecIn::DeliverFrame(int32_t nAt, int32_t nFrame, int32_t nBacklog)
{
    CParserNotify* pNotify = GetNotify();
    CDatBuf* pRawBuf = nullptr;
    if (!pNotify || pNotify->GetOutputBuffer(0, &pRawBuf) != RES_OK || !pRawBuf) {
        KXLOG_FIRST(100, "[Error][HookRecIn]: Invalid Buffer for Spliting Frame\n");
        return false;
    }
    auto buf = CRefHolder<CDatBuf>::Adopt(pRawBuf);
    if (buf->GetCapacity() < nFrame) {
        CDatBlk* pBlk = nullptr;
        bool bAttached = CDatBlk::Create(&pBlk, nFrame) == RES_OK && pBlk;
        if (bAttached && buf->AttachDatBlk(pBlk, 0, 0) != RES_OK) {
            pBlk->Release();
            bAttached = false;
        }
        if (!bAttached) {
            KXLOG_FIRST(100, "[Error][HookRecIn]: Buffer is Not Enough, Recreate Failed!\n");
            return false;
        }
    }
    uint8_t* pData = nullptr;
    buf->GetData(nullptr, &pData);
    if (!pData || buf->GetCapacity() < nFrame || buf->GetCapacity() < FrameBytes()) {
        KXLOG_FIRST(100, "[Error][HookRecIn]: GetBuf Error!\n");
        return false;
    }
    std::memcpy(pData, m_pStaging.get() + nAt, static_cast<size_t>(nFrame));
    buf->SetLength(nFrame);
    StampBuffer(buf.Get(), nBacklog);
    if (m_bFormatChanged) {
        buf->AddFlags(DBF_ST);
        buf->SetStrmType(OutputType());
        m_bFormatChanged = false;
    }
    ApplyGainToBuffer(buf.Get());
    UpdateLevelFromBuffer(buf.Get());
    pNotify->DeliverOutput(0, buf.Get());
    return true;
}

void CHookRecIn::OnVolume(const SHookItem& item)
{
    KXLOG_FIRST(100, "[Info][HookRecIn]: Audio Volume Data!\n");
    if (item.nLength != 4) return;
    const uint32_t nPercent = hookring::ReadU32(item.Data());
    KXLOG_FIRST(100, "[Info][HookRecIn]: _AUDIO_VOLUME_DATA change with size %u percent\n", nPercent);
    float fGain = static_cast<float>(nPercent) / 100.0f;
    SetGain(fGain > 100.0f ? 100.0f : fGain);
}
