/*
 * Runs a capture source on its own thread: each pass waits for the wake event, reads blocks from
 * the device, stamps them, applies gain, measures the level and delivers them downstream. Starting
 * opens the device and then the thread; stopping raises m_bAbort, sets the wake event, joins the
 * thread and only then closes the device. m_csLock guards the output type and is held through the
 * reading part of a pass, so nobody may join the thread while holding it. A format change during
 * capture is only marked, and the capture thread reopens the device itself.
 */
#include "devices/base/aud_cap_base.h"

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "devices/base/device_fault.h"
#include "devices/base/pcm_formats.h"
#include "devices/base/sample_ops.h"
#include "platform/win/clock.h"
#include "platform/win/thread.h"

namespace {

// Shared by every capture source of the process.
std::atomic<uint32_t> s_nIdleReads{0};
std::atomic<uint32_t> s_nLastCaptureMs{0};

// A stamping this close behind the last handed-out millisecond (another source got there first) takes the next
// free millisecond instead, so two sources never share one.
constexpr int32_t kCaptureMsWindow = 1000;

// Null and -1 (INVALID_HANDLE_VALUE) both count as having no event, so such a handle is neither
// waited on nor set.
bool IsWaitable(HANDLE h) { return h != nullptr && h != reinterpret_cast<HANDLE>(-1); }

constexpr const char* kNoDeviceLine = "[WARNING]  InDev -- Input Device not available !!\n";

// One block: the pause after a faulted pass of a source that has no wake event to wait on.
constexpr DWORD kFaultPauseMs = 20;

} // namespace

CAudCapBase::CAudCapBase(const char* pszName, int32_t nSourceType)
    : CPushSrcParserBase(pszName), m_nSourceType(nSourceType)
{
    InitializeCriticalSection(&m_csLock);
    InitializeCriticalSection(&m_csBoost);
    m_pOutType.Attach(NewDevPcmType(48000, 2));
}

CAudCapBase::~CAudCapBase()
{
    // A thread still running here would call into a leaf that is gone: end it first.
    m_bAbort.store(true, std::memory_order_release);
    SignalWakeEvent();
    StopThread();
    // The handle is swapped out of m_hWakeEvent, so the member no longer holds it when the timer
    // object closes.
    m_oTimer.m_hEvent = m_hWakeEvent.exchange(nullptr);
    m_oTimer.Close();
    // Deleted last, since the capture thread uses both locks until StopThread has returned.
    DeleteCriticalSection(&m_csBoost);
    DeleteCriticalSection(&m_csLock);
}

void CAudCapBase::ResetProcessStateForTests()
{
    s_nIdleReads.store(0);
    s_nLastCaptureMs.store(0);
}

void CAudCapBase::SignalWakeEvent()
{
    HANDLE hEvent = GetWakeEvent();
    if (IsWaitable(hEvent)) SetEvent(hEvent);
}

int32_t CAudCapBase::FrameBytes() const { return m_pOutType ? m_pOutType->GetFrameBytes() : 0; }

int32_t CAudCapBase::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    // An index past the table ends an enumeration. *ppType is already null by then, so the caller
    // is not left with an old pointer.
    if (nIndex < 0 || nIndex >= kDevPcmFormatCount) return RES_NO_MORE_ITEMS;
    return CloneDevPcmType(kDevPcmFormats[nIndex].nRate, kDevPcmFormats[nIndex].nChannels, ppType);
}

int32_t CAudCapBase::SetOutputType(int32_t nPin, const CParStrmType* pType)
{
    if (nPin != 0) return RES_INVALIDARG;
    // SetOutputFormat calls in here with the lock already held; that works because a critical
    // section can be entered again by the thread that owns it.
    CAutoLock lock(&m_csLock);
    if (pType == nullptr) {
        // Without a type FrameBytes gives 0, so ReadBlock delivers nothing and the next
        // AfterStartParser returns RES_FAIL.
        m_pOutType.Release();
        return IsFormatSupported(nullptr);
    }
    CPCMStrmType* pCopy = nullptr;
    if (CPCMStrmType::CreateCopy(&pCopy, pType) != RES_OK || pCopy == nullptr) return RES_OUTOFMEMORY;
    auto copy = CRefHolder<CPCMStrmType>::Adopt(pCopy);
    const int32_t nRes = IsFormatSupported(copy.Get());
    // The copy replaces the old type only after it passed the check, so a refused format leaves
    // the current one in force.
    if (nRes == RES_OK) m_pOutType = std::move(copy);
    return nRes;
}

int32_t CAudCapBase::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (pReq == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_csLock);
    if (!m_pOutType) return RES_FAIL;
    *pReq = BufferReq{1, FrameBytes(), 0};
    return RES_OK;
}

int32_t CAudCapBase::IsFormatSupported(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_OK;
    return IsDevPcmFormat(*pType) ? RES_OK : RES_FAIL;
}

// A missing output type is the one failure reported. If the device or the thread cannot be
// started, everything is undone, a warning is logged and the result is still RES_OK, with
// m_bRunning left false.
int32_t CAudCapBase::AfterStartParser()
{
    {
        CAutoLock lock(&m_csLock);
        if (!m_pOutType) return RES_FAIL;
        if (!m_bEnabled.load() || m_bRunning.load()) return RES_OK;
        // The first block of the new run sets the running clock afresh in StampBuffer.
        m_bAnchored = false;
        m_bAbort.store(false, std::memory_order_release);
    }
    bool bThreadStarted = false;
    {
        CAutoLock lock(&m_csLock);
        if (InitCapture() != RES_OK) {
            UninitCapture();
            KXLog("%s", kNoDeviceLine);
            return RES_OK;
        }
        // Started while m_csLock is held: the first pass blocks on that lock and so cannot read
        // the device before StartCapture has returned.
        bThreadStarted = StartThread() == 0;
        if (bThreadStarted && GetThreadHandle() != nullptr)
            SetThreadPriority(GetThreadHandle(), THREAD_PRIORITY_TIME_CRITICAL);
        const int32_t nStartRes = StartCapture();
        if (bThreadStarted && nStartRes == RES_OK) {
            // Set before the lock is left: a SetOutputFormat right after the start must see the node running
            // and mark the change pending, or the device would keep its old format under the new type.
            m_bRunning.store(true, std::memory_order_release);
            return RES_OK;
        }
    }
    {
        CAutoLock lock(&m_csLock);
        StopCapture();
        m_bAbort.store(true, std::memory_order_release);
        SignalWakeEvent();
    }
    // The lock has been left by now. The thread needs it to see the abort flag, so joining it
    // inside the block above would deadlock.
    StopThread();
    UninitCapture();
    KXLog("%s", kNoDeviceLine);
    return RES_OK;
}

int32_t CAudCapBase::BeforeStopParser()
{
    if (!m_bRunning.load(std::memory_order_acquire)) return RES_OK;
    m_bAbort.store(true, std::memory_order_release);
    try {
        StopCapture();
    } catch (...) {
        // An exception is swallowed so that the thread is still joined and the device still
        // closed.
        KXLog("[ERROR][BeforeStopParser]: StopCapture except!\n");
    }
    // Set after the flag: a thread sleeping in its endless wait wakes, finds m_bAbort, sends the
    // end of stream and leaves.
    SignalWakeEvent();
    StopThread();
    UninitCapture();
    m_bRunning.store(false, std::memory_order_release);
    return RES_OK;
}

void CAudCapBase::EndCaptureAfterFailedReinit(bool bOnCaptureThread)
{
    m_bAbort.store(true, std::memory_order_release);
    // The capture thread cannot join itself, so it only raises the flag. m_bRunning stays true,
    // and a later BeforeStopParser does the join and the cleanup.
    if (bOnCaptureThread) return;
    SignalWakeEvent();
    StopThread();
    UninitCapture();
    m_bRunning.store(false, std::memory_order_release);
}

int32_t CAudCapBase::GetEnabled(bool* pbEnabled)
{
    if (pbEnabled == nullptr) return RES_NULLPOINTER;
    *pbEnabled = m_bEnabled.load();
    return RES_OK;
}

int32_t CAudCapBase::SetEnabled(bool bEnabled)
{
    // Stored before the start, because AfterStartParser returns early while the flag is clear.
    m_bEnabled.store(bEnabled);
    return bEnabled ? StartParser() : StopParser();
}

int32_t CAudCapBase::SetOutputFormat(int32_t nSampleRate, int32_t nChannels)
{
    KXLog("[Info][CAudCapBase][SetOutputFormat] nSampleRate: %d, nChannels: %d\n", nSampleRate, nChannels);
    CAutoLock lock(&m_csLock);
    // Set even when the format turns out to be the same, so the next delivered block carries its
    // stream type again.
    m_bOutFmtChanged = true;
    if (m_pOutType) {
        PCMFormatRec fmt{};
        m_pOutType->GetPCMFormat(&fmt);
        if (fmt.nSampleRate == nSampleRate && fmt.nChannels == nChannels) {
            KXLog("[Info][CAudCapBase][SetOutputFormat]: Not new Format\n");
            return RES_OK;
        }
    }
    auto type = CRefHolder<CPCMStrmType>::Adopt(NewDevPcmType(nSampleRate, nChannels));
    if (!type) {
        KXLog("[Error][CAudCapBase][SetOutputFormat]: Create new Type Failed\n");
        return RES_OUTOFMEMORY;
    }
    const int32_t nRes = SetOutputType(0, type.Get());
    if (nRes != RES_OK) {
        KXLog("[Error][CAudCapBase][SetOutputFormat]: Set Output Type Failed\n");
        return nRes;
    }
    if (m_bRunning.load(std::memory_order_acquire)) {
        KXLog("[Info][CAudCapBase][SetOutputFormat]: Capture-thread is running, Reinitialize\n");
        // The device is not touched here; the next CapturePass sees the mark and reopens it on the
        // capture thread.
        m_bFmtChangePending = true;
    }
    return RES_OK;
}

int32_t CAudCapBase::GetSoftBoost(bool* pbOn)
{
    if (pbOn == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_csBoost);
    *pbOn = m_bSoftBoost;
    return RES_OK;
}

int32_t CAudCapBase::SetSoftBoost(bool bOn)
{
    CAutoLock lock(&m_csBoost);
    m_bSoftBoost = bOn;
    return RES_OK;
}

int32_t CAudCapBase::SetSoftBoostRatio(float fRatio)
{
    // Both ends are excluded, and the negated form also refuses NaN, for which each comparison is
    // false.
    if (!(fRatio > 0.0f && fRatio < 10.0f)) return RES_FAIL;
    CAutoLock lock(&m_csBoost);
    m_fSoftBoostRatio = fRatio;
    return RES_OK;
}

// Reopens the device under the new type. It runs on the capture thread with m_csLock held, and the
// order matters: stop and close the old device before opening and starting the new one. The first
// failing step ends it, and the steps already done are not reversed.
int32_t CAudCapBase::HandleFormatChange()
{
    struct Step {
        int32_t (CAudCapBase::*pfn)();
        const char* pszFailure;
    };
    static const Step kSteps[] = {
        {&CAudCapBase::StopCapture, "[Error][CAudCapBase][HandleFormatChange]: StopCapture Failed\n"},
        {&CAudCapBase::UninitCapture, "[Error][CAudCapBase][HandleFormatChange]: UninitCapture Failed\n"},
        {&CAudCapBase::InitCapture, "[Error][CAudCapBase][HandleFormatChange]: InitCapture Failed\n"},
        {&CAudCapBase::StartCapture, "[Error][CAudCapBase][HandleFormatChange]: StartCapture Failed\n"},
    };
    for (const Step& step : kSteps) {
        const int32_t nRes = (this->*step.pfn)();
        if (nRes != RES_OK) {
            KXLog("%s", step.pszFailure);
            return nRes;
        }
    }
    return RES_OK;
}

DWORD CAudCapBase::SysThreadProc()
{
    bool bFirstBlock = true;
    for (;;) {
        // Continue is preset, so a pass broken off by a fault leads to another pass instead of
        // ending the thread.
        EPass ePass = EPass::Continue;
        // A pass checks the abort flag before it calls the device, so a device that faults on every call still
        // lets the thread end; one without a wake event must not spin the thread on its faults.
        if (!CatchDeviceFault("CAudCapBase::SysThreadProc", [&] { ePass = CapturePass(&bFirstBlock); }) &&
            !IsWaitable(GetWakeEvent()))
            Sleep(kFaultPauseMs);
        if (ePass == EPass::End) return 0;
    }
}

// Limits reading while the source is inactive. The counter is shared by the process, so inactive
// passes of several sources add up, and any active pass sets it back to 0. From 0, 21 inactive
// passes are let through, the 21st also calls Suspend, and from the 22nd on the result is false.
bool CAudCapBase::PassIdleRule()
{
    if (m_bActive.load(std::memory_order_acquire)) {
        s_nIdleReads.store(0);
        return true;
    }
    uint32_t nIdle = s_nIdleReads.load();
    for (;;) {
        if (nIdle > 20) return false;
        const uint32_t nNext = nIdle == 20 ? 21 : nIdle + 1;
        // A failed exchange reloads nIdle, so the limit is tested again with the value another
        // source has just stored.
        if (s_nIdleReads.compare_exchange_weak(nIdle, nNext)) break;
    }
    // nIdle still holds the value from before the exchange, so only the pass that moved the
    // counter from 20 to 21 gets here.
    if (nIdle == 20) Suspend();
    return true;
}

CAudCapBase::EPass CAudCapBase::CapturePass(bool* pbFirstBlock)
{
    BeforePass();
    HANDLE hEvent = GetWakeEvent();
    // The wait comes before the lock, so a sleeping thread does not hold up callers that need
    // m_csLock.
    if (IsWaitable(hEvent)) WaitForSingleObject(hEvent, INFINITE);

    CAutoLock lock(&m_csLock);
    if (m_bAbort.load(std::memory_order_acquire)) {
        SendEndOfStream();
        return EPass::End;
    }
    if (m_bFmtChangePending) {
        KXLog("[INFO][CAudCapBase]: Out Format Change, Reinitialize Device\n");
        SendEndOfStream();
        m_bFmtChangePending = false;
        if (HandleFormatChange() != RES_OK) {
            KXLog("[Error][CAudCapBase]: HandleFormatChange Failed\n");
            // The thread ends, but m_bRunning stays true, so BeforeStopParser still joins it and
            // closes the device.
            return EPass::End;
        }
        return EPass::Continue;
    }
    if (!PassIdleRule()) return EPass::Continue;

    // A device that keeps what it captured is read dry while active: wake-ups merged on a late timer or a
    // stalled thread then cost nothing lasting. An inactive source reads once a pass (the idle rule counts passes).
    const int32_t nReads = DrainsBacklog() && m_bActive.load(std::memory_order_acquire) ? kMaxReadsPerPass : 1;
    // The flag is read again before each block, so a stop need not wait until a long backlog is
    // drained.
    for (int32_t i = 0; i < nReads && !m_bAbort.load(std::memory_order_acquire); ++i)
        if (!ReadBlock(pbFirstBlock)) break;
    return EPass::Continue;
}

// False means that no block was delivered, which ends the read loop of the pass. The buffer
// reference is adopted at once, so each later return releases it.
bool CAudCapBase::ReadBlock(bool* pbFirstBlock)
{
    CParserNotify* pNotify = GetNotify();
    if (pNotify == nullptr) return false;
    CDatBuf* pRawBuf = nullptr;
    if (pNotify->GetOutputBuffer(0, &pRawBuf) != RES_OK || pRawBuf == nullptr) return false;
    auto buf = CRefHolder<CDatBuf>::Adopt(pRawBuf);

    uint8_t* pData = nullptr;
    buf->GetData(nullptr, &pData);
    const int32_t nCapacity = buf->GetCapacity();
    const int32_t nFrame = FrameBytes();
    if (pData == nullptr || nCapacity == 0 || nFrame == 0 || nCapacity < nFrame) return false;

    int32_t nBacklog = 0;
    int32_t nRead = FillBuffer(pData, nFrame, &nBacklog);
    {
        CAutoLock boostLock(&m_csBoost);
        // The whole frame is scaled as 16-bit samples, whatever nRead says: 3840 bytes make 1920
        // samples.
        if (m_bSoftBoost && GetSourceType() == CAP_SOURCE_MIC)
            ScaleSamples(reinterpret_cast<int16_t*>(pData), nFrame / 2, m_fSoftBoostRatio);
    }
    if (nRead <= 0) return false;
    if (nRead > nFrame) nRead = nFrame;
    DeliverCaptured(buf.Get(), nRead, nBacklog, pbFirstBlock);
    return true;
}

void CAudCapBase::DeliverCaptured(CDatBuf* pBuf, int32_t nBytes, int32_t nBacklog, bool* pbFirstBlock)
{
    // The length has to be set before StampBuffer, which works out the block's duration from it.
    if (pBuf->HasDatBlk()) pBuf->SetLength(nBytes);
    StampBuffer(pBuf, nBacklog);
    ApplyGainToBuffer(pBuf);
    // Measured after the gain, so the level describes the samples as delivered.
    UpdateLevelFromBuffer(pBuf);
    if (m_bOutFmtChanged || (*pbFirstBlock && m_pOutType)) {
        KXLog("[INFO][CAudCapBase]: Out Format Change m_bOutFmtChanged\n");
        // Added after StampBuffer has set its own flags. The type goes out with the first block
        // and after a format call, not with each block.
        pBuf->AddFlags(DBF_ST);
        pBuf->SetStrmType(m_pOutType.Get());
        m_bOutFmtChanged = false;
        *pbFirstBlock = false;
    }
    CParserNotify* pNotify = GetNotify();
    if (pNotify != nullptr) pNotify->DeliverOutput(0, pBuf);
}

void CAudCapBase::SendEndOfStream()
{
    if (!m_bActive.load(std::memory_order_acquire)) return;
    CParserNotify* pNotify = GetNotify();
    if (pNotify == nullptr) return;
    CDatBuf* pRawBuf = nullptr;
    if (pNotify->GetOutputBuffer(0, &pRawBuf) != RES_OK || pRawBuf == nullptr) return;
    auto buf = CRefHolder<CDatBuf>::Adopt(pRawBuf);
    // The end marker carries no data, only its flag; an inactive source returned above without
    // sending one.
    buf->SetDatBlk(nullptr, 0, 0);
    buf->SetFlags(DBF_EOS);
    pNotify->DeliverOutput(0, buf.Get());
}

uint32_t CAudCapBase::NextCaptureMs()
{
    const uint32_t nNow = timeGetTime();
    uint32_t nLast = s_nLastCaptureMs.load();
    uint32_t nStamp;
    do {
        // The signed difference survives the wrap of the 32-bit clock: from 0xFFFFFFFF to 2 is 3
        // ahead, not far behind.
        const int32_t nAhead = static_cast<int32_t>(nNow - nLast);
        // With 5000 handed out last, a clock of 5000 or 4001 gives 5001, while 4000 is outside the
        // window and is used as it is.
        nStamp = (nAhead <= 0 && nAhead > -kCaptureMsWindow) ? nLast + 1 : nNow;
    } while (!s_nLastCaptureMs.compare_exchange_weak(nLast, nStamp));
    return nStamp;
}

int64_t CAudCapBase::BytesToDuration(int64_t nBytes) const
{
    if (!m_pOutType || m_pOutType->GetBlockAlign() <= 0 || m_pOutType->GetRateNum() <= 0) return 0;
    // Whole samples only: with a block align of 4, 3842 bytes count as 960 samples.
    const int64_t nSamples = nBytes / m_pOutType->GetBlockAlign();
    return nSamples * m_pOutType->GetRateDen() / m_pOutType->GetRateNum();
}

void CAudCapBase::StampBuffer(CDatBuf* pBuf, int32_t nBacklog)
{
    const int64_t nNowMs = NextCaptureMs();
    const int64_t nLength = pBuf->GetLength();
    // Counts back from now to the first sample, in 100 ns units. At 5000 ms, with a 20 ms block
    // and 20 ms of backlog, that is 50000000 - 400000 = 49600000.
    const int64_t nFirstSample = nNowMs * 10000 - BytesToDuration(nLength + nBacklog);
    if (!m_bAnchored) {
        // After a restart the running clock may jump forward but never back, and it does not start
        // below 0.
        if (!m_bClockValid || nFirstSample > m_nRunningClock) m_nRunningClock = nFirstSample < 0 ? 0 : nFirstSample;
        m_bAnchored = true;
        m_bClockValid = true;
    }
    pBuf->SetSeqValue(m_nRunningClock);
    pBuf->SetTimestamp(nFirstSample);
    // The sequence value grows by delivered length alone, so it stays even while the timestamp
    // follows the system clock.
    m_nRunningClock += BytesToDuration(nLength);
    pBuf->SetFlags(DBF_TSO | DBF_STAMP);
}

