#include "devices/base/aud_rnd_base.h"

#include <cstring>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "devices/base/pcm_formats.h"
#include "platform/win/thread.h"

namespace {

// Render nodes made in this process: each takes the recorder input (count mod 5) + 2.
std::atomic<uint32_t> s_nRenderNodesMade{0};
// Clock reads in a row that fell below the last value, over every render node of the process.
std::atomic<int32_t> s_nBackwardClockReads{0};

constexpr int32_t kClockBackwardLimit = 100;

void LogStateChange(int32_t nOld, int32_t nNew)
{
    KXLog("[INFO] AudRnd -- State Change [%s -> %s]\n", RenderStateName(nOld), RenderStateName(nNew));
}

} // namespace

CAudRndBase::CAudRndBase(const char* pszName)
    : CRndBase(pszName), m_nRecInput(static_cast<int32_t>(s_nRenderNodesMade.fetch_add(1) % 5) + 2)
{
    InitializeCriticalSection(&m_csSilence);
    InitializeCriticalSection(&m_csNode);
    InitializeCriticalSection(&m_csClock);
    m_oEvent.m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_oEvent.m_nPeriod = 20;
    m_pInType.Attach(NewDevPcmType(48000, 2));
    if (m_pInType) {
        m_stat.nSampleRate = 48000;
        m_stat.nChannels = 2;
        m_stat.nBitsPerSample = 16;
    }
    ComputeThresholds();
    SetRanges(0, 65500, 655000, 0, 65500, true);
}

CAudRndBase::~CAudRndBase()
{
    AbortRenderThread();
    m_pRecorder.store(nullptr);
    m_inQueue.Clear();
    DeleteCriticalSection(&m_csClock);
    DeleteCriticalSection(&m_csNode);
    DeleteCriticalSection(&m_csSilence);
}

int32_t CAudRndBase::GetConstructResult() const
{
    return m_oEvent.m_hEvent != nullptr && m_pInType ? RES_OK : RES_OUTOFMEMORY;
}

void CAudRndBase::ResetProcessStateForTests()
{
    s_nRenderNodesMade.store(0);
    s_nBackwardClockReads.store(0);
}

void CAudRndBase::SetState(int32_t nState)
{
    const int32_t nOld = m_nState.exchange(nState, std::memory_order_acq_rel);
    if (nOld != nState) LogStateChange(nOld, nState);
}

void CAudRndBase::AbortRenderThread()
{
    m_bAbort.store(true, std::memory_order_release);
    if (m_oEvent.m_hEvent) SetEvent(m_oEvent.m_hEvent);
    StopThread();
}

void CAudRndBase::ReadyFromPause()
{
    int32_t nPaused = RND_PAUSE;
    if (m_nState.compare_exchange_strong(nPaused, RND_READY, std::memory_order_acq_rel))
        LogStateChange(RND_PAUSE, RND_READY);
}

int32_t CAudRndBase::FrameBytes() const { return m_pInType ? m_pInType->GetFrameBytes() : 0; }

int64_t CAudRndBase::BytesToDuration(int64_t nBytes) const
{
    if (!m_pInType || m_pInType->GetBlockAlign() <= 0 || m_pInType->GetRateNum() <= 0) return 0;
    const int64_t nSamples = nBytes / m_pInType->GetBlockAlign();
    return nSamples * m_pInType->GetRateDen() / m_pInType->GetRateNum();
}

void CAudRndBase::ComputeThresholds()
{
    if (!m_pInType) return;
    m_n120msBytes.store(m_pInType->DurationToBytes(1200000));
    m_n200msBytes.store(m_pInType->DurationToBytes(2000000));
    m_n60msBytes.store(m_pInType->DurationToBytes(600000));
}

bool CAudRndBase::RenewSilenceBlock()
{
    CAutoLock lock(&m_csSilence);
    m_pSilence.Release();
    CDatBlk* pBlk = nullptr;
    if (CDatBlk::Create(&pBlk, FrameBytes()) != RES_OK) return false;
    m_pSilence.Attach(pBlk);
    return true;
}

void CAudRndBase::ResetStat()
{
    CAutoLock lock(&m_csNode);
    RenderStat cleared{};
    std::memcpy(&cleared, &m_stat, offsetof(RenderStat, nSilenceCount));
    m_stat = cleared;
}

int32_t CAudRndBase::GetStat(RenderStat* pStat)
{
    CAutoLock lock(&m_csNode);
    int64_t nQueued = BytesToDuration(GetQueuedBytes());
    if (m_nLinkMode.load() != LINK_MODE_PULL)
        nQueued += static_cast<int32_t>(static_cast<uint32_t>(m_nPushedEnd.load() - m_nClockBase.load()));
    m_stat.nFullness = static_cast<int32_t>(nQueued * 100 / STRM_UNITS_PER_SECOND);
    if (pStat != nullptr) *pStat = m_stat;
    return RES_OK;
}

int32_t CAudRndBase::ZeroInput()
{
    m_bZeroInput.store(true);
    return RES_OK;
}

int32_t CAudRndBase::IsFormatSupported(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_OK;
    CParStrmType* pCopy = nullptr;
    if (pType->Clone(&pCopy) != RES_OK || pCopy == nullptr) return RES_OUTOFMEMORY;
    auto copy = CRefHolder<CParStrmType>::Adopt(pCopy);
    return IsDevPcmFormat(*copy) ? RES_OK : RES_FAIL;
}

int32_t CAudRndBase::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    const int32_t nRes = CreateDevPcmType(nIndex, ppType);
    return nRes == RES_OUTOFMEMORY ? RES_FAIL : nRes;
}

int32_t CAudRndBase::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    if (nPin != 0) return RES_INVALIDARG;
    const int32_t nRes = IsFormatSupported(pType);
    if (nRes != RES_OK) return nRes;
    // Node lock before clock lock, as on the render thread.
    CAutoLock nodeLock(&m_csNode);
    CAutoLock lock(&m_csClock);
    if (pType == nullptr) {
        if (m_pInType) m_pInType->Reset();
        return RES_OK;
    }
    if (!m_pInType) {
        CPCMStrmType* pCopy = nullptr;
        if (CPCMStrmType::CreateCopy(&pCopy, pType) != RES_OK || pCopy == nullptr) return RES_OUTOFMEMORY;
        m_pInType.Attach(pCopy);
    } else if (m_pInType->CopyFrom(pType) != RES_OK) {
        return RES_OUTOFMEMORY;
    }
    PCMFormatRec fmt{};
    m_pInType->GetPCMFormat(&fmt);
    m_stat.nSampleRate = fmt.nSampleRate;
    m_stat.nChannels = fmt.nChannels;
    m_stat.nBitsPerSample = fmt.nBits;
    return RES_OK;
}

int32_t CAudRndBase::EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    if (nPin != 0 || pnMode == nullptr) return RES_INVALIDARG;
    if (nIndex == 0) {
        *pnMode = LINK_MODE_PULL;
        return RES_OK;
    }
    if (nIndex == 1) {
        *pnMode = LINK_MODE_PUSH;
        return RES_OK;
    }
    return RES_NO_MORE_ITEMS;
}

int32_t CAudRndBase::SetInputMode(int32_t nPin, int32_t nMode)
{
    if (nPin != 0) return RES_INVALIDARG;
    m_nLinkMode.store(nMode);
    return RES_OK;
}

int32_t CAudRndBase::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (m_bEosReceived.load(std::memory_order_acquire)) return RES_OK;
    // Checked before the zero fill: a null buffer has no data to clear.
    if (pBuf == nullptr) return RES_OK;
    if (m_bZeroInput.load()) {
        int32_t nLen = 0;
        uint8_t* pData = nullptr;
        if (pBuf->GetData(&nLen, &pData) == RES_OK && pData != nullptr) std::memset(pData, 0, nLen);
    }
    if (pBuf->GetFlags() & DBF_EOS) {
        m_inQueue.Push(pBuf);
        m_bEosReceived.store(true, std::memory_order_release);
        return RES_OK;
    }
    m_nPushedEnd.store(pBuf->GetTimestamp() + BytesToDuration(pBuf->GetLength()));
    m_inQueue.Push(pBuf);
    if (m_oEvent.m_hEvent) SetEvent(m_oEvent.m_hEvent);
    return RES_OK;
}

int32_t CAudRndBase::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (pReq == nullptr) return RES_NULLPOINTER;
    // The floor of 64 leaves room for the references the call recorder keeps of rendered frames; a smaller
    // pool would block the render thread in GetInputBuffer once recording starts.
    constexpr int32_t kMinCount = 64;
    const int32_t nFrame = FrameBytes();
    if (nFrame <= 0) return RES_FAIL;
    const int64_t nSecond = m_pInType->DurationToBytes(STRM_UNITS_PER_SECOND);
    const int64_t nBuffered = GetBufferBytes();
    int64_t nCount = 4 * ((nFrame - nBuffered + nSecond - 1) / nFrame);
    if (nCount < kMinCount) nCount = kMinCount;
    *pReq = BufferReq{static_cast<int32_t>(nCount), nFrame, BUFREQ_OWN_POOL};
    return RES_OK;
}

int32_t CAudRndBase::StartParser() { return m_nLinkMode.load() != LINK_MODE_PULL ? StartRender() : RES_OK; }
int32_t CAudRndBase::AfterStartParser() { return m_nLinkMode.load() == LINK_MODE_PULL ? StartRender() : RES_OK; }
int32_t CAudRndBase::StopParser() { return m_nLinkMode.load() != LINK_MODE_PULL ? StopRender(false) : RES_OK; }
int32_t CAudRndBase::BeforeStopParser()
{
    return m_nLinkMode.load() == LINK_MODE_PULL ? StopRender(true) : RES_OK;
}

int32_t CAudRndBase::StartRender()
{
    m_bEosReceived.store(false);
    {
        CAutoLock lock(&m_csClock);
        m_nLastClkTime = 0;
    }
    {
        CAutoLock lock(&m_csNode);
        RenewSilenceBlock();
    }
    m_bAbort.store(false, std::memory_order_release);
    ComputeThresholds();
    const int32_t nRes = InitDevice();
    if (nRes != RES_OK) return nRes;
    ResetStat();
    if (StartThread() != 0) {
        UninitDevice();
        return RES_INIT_RENDER;
    }
    SetThreadPriority(GetThreadHandle(), THREAD_PRIORITY_TIME_CRITICAL);
    m_bRunning.store(true, std::memory_order_release);
    return RES_OK;
}

int32_t CAudRndBase::StopRender(bool bPullMode)
{
    if (!m_bRunning.load(std::memory_order_acquire)) return RES_OK;
    if (bPullMode) {
        CAutoLock lock(&m_csNode);
        if (m_pFade) {
            try {
                m_pFade->SetFadeType(1);
            } catch (...) {
            }
        }
    }
    m_bAbort.store(true, std::memory_order_release);
    if (m_oEvent.m_hEvent) SetEvent(m_oEvent.m_hEvent);
    StopThread();
    UninitDevice();
    {
        CAutoLock lock(&m_csNode);
        CAutoLock silenceLock(&m_csSilence);
        m_pSilence.Release();
    }
    m_bRunning.store(false, std::memory_order_release);
    m_bEosReceived.store(false);
    return RES_OK;
}

int32_t CAudRndBase::SetInputFormat(int32_t nRate, int32_t nChannels)
{
    KXLog("[Info][CAudRndBase][SetInputFormat]: SampleRate: %d, ch: %d\n", nRate, nChannels);
    CAutoLock lock(&m_csNode);
    if (m_pInType) {
        PCMFormatRec fmt{};
        m_pInType->GetPCMFormat(&fmt);
        if (fmt.nSampleRate == nRate && fmt.nChannels == nChannels) {
            KXLog("[Info][CAudRndBase][SetInputFormat]: Not new Format\n");
            return RES_OK;
        }
    }
    static const InputFormatLines kLines{"[Error][CAudRndBase][SetInputFormat]: Create new Type Failed\n",
                                         "[Error][CAudRndBase][SetInputFormat]: Set Input Type Failed\n",
                                         "[Info][CAudRndBase][SetInputFormat]: Render-thread is running, "
                                         "Reinitialize\n"};
    return ApplyInputFormat(nRate, nChannels, kLines);
}

int32_t CAudRndBase::ForceReStart(int32_t nRate, int32_t nChannels)
{
    KXLog("[Info][CAudRndBase][ForceReStart]: SampleRate: %d, ch: %d\n", nRate, nChannels);
    static const InputFormatLines kLines{"[Error][CAudRndBase][ForceReStart]: Create new Type Failed\n",
                                         "[Error][CAudRndBase][ForceReStart]: Set Input Type Failed\n",
                                         "[Info][CAudRndBase][ForceReStart]: Render-thread is running, "
                                         "Reinitialize\n"};
    return ApplyInputFormat(nRate, nChannels, kLines);
}

int32_t CAudRndBase::ApplyInputFormat(int32_t nRate, int32_t nChannels, const InputFormatLines& lines)
{
    auto type = CRefHolder<CPCMStrmType>::Adopt(NewDevPcmType(nRate, nChannels));
    if (!type) {
        KXLog("%s", lines.pszCreateFailed);
        return RES_OUTOFMEMORY;
    }
    // SetInputType changes the type under the clock lock.
    const int32_t nSetRes = SetInputType(0, type.Get());
    if (nSetRes != RES_OK) {
        KXLog("%s", lines.pszSetFailed);
        return nSetRes;
    }
    RenewSilenceBlock();
    ComputeThresholds();
    if (!m_bRunning.load(std::memory_order_acquire)) return RES_OK;
    KXLog("%s", lines.pszRunning);
    m_bFmtPending.store(true);
    const int32_t nRes = HandleFormatChange();
    if (nRes != RES_OK) KXLog("[Error][CAudRndBase]: Reinitialize Device Failed\n");
    return nRes;
}

int32_t CAudRndBase::HandleFormatChange()
{
    struct Step {
        int32_t (CAudRndBase::*pfn)();
        const char* pszFailure;
    };
    static const Step kRebuild[] = {
        {&CAudRndBase::StopDevice, "[Error][CAudRndBase][HandleFormatChange]: StopDevice Failed\n"},
        {&CAudRndBase::UninitDevice, "[Error][CAudRndBase][HandleFormatChange]: UninitDevice Failed\n"},
        {&CAudRndBase::InitDevice, "[Error][CAudRndBase][HandleFormatChange]: InitDevice Failed\n"},
    };
    for (const Step& step : kRebuild) {
        const int32_t nRes = (this->*step.pfn)();
        if (nRes != RES_OK) {
            KXLog("%s", step.pszFailure);
            return nRes;
        }
    }
    KXLog("[Info][CAudRndBase][HandleFormatChange]: Write 1 Silence Frame\n");
    WriteSilence(true);
    DecayLevel();
    {
        CAutoLock lock(&m_csNode);
        AddBreakTime();
        ++m_stat.nFramesRendered;
        ++m_stat.nSilenceRunsEnded;
        ++m_stat.nSilentFrames;
        ++m_stat.nRunHistogram[0];
    }
    const int32_t nRes = StartDevice();
    if (nRes != RES_OK) KXLog("[Error][CAudRndBase][HandleFormatChange]: StartDevice Failed\n");
    return nRes;
}

int32_t CAudRndBase::GetClockTime(int64_t* pnTime)
{
    if (pnTime == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_csClock);
    int64_t nClock = m_nClockBase.load() + m_nSilenceSinceData.load() - BytesToDuration(GetQueuedBytes());
    if (nClock < m_nLastClkTime) {
        if (s_nBackwardClockReads.fetch_add(1) + 1 <= kClockBackwardLimit)
            nClock = m_nLastClkTime;
        else
            KXLog(u8"GetClockTime，m_nLastClkTime复位");
    } else {
        s_nBackwardClockReads.store(0);
    }
    m_nLastClkTime = nClock;
    *pnTime = nClock;
    return RES_OK;
}
