// The render thread of CAudRndBase: the pull loop that asks the decode chain for one block at a time and the
// push loop that drains the pushed buffers, each as one-pass functions the thread body repeats.
#include <algorithm>
#include <climits>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "devices/base/aud_rnd_base.h"
#include "devices/base/device_fault.h"
#include "devices/base/sample_ops.h"

namespace {

// A silence run this long ends the stream: the device returns to ready.
constexpr int32_t kStreamEndRun = 50;
constexpr int32_t kMaxPullsPerPass = 10;
constexpr int32_t kWatchdogWakes = 200;

} // namespace

DWORD CAudRndBase::SysThreadProc()
{
    if (m_nLinkMode.load() == LINK_MODE_PULL) {
        const int32_t nRes = PullLoopBegin();
        if (nRes != RES_OK) return static_cast<DWORD>(nRes);
        PullLoopState state;
        RunPasses([&] { return PullPass(&state); });
        return PullLoopEnd();
    }
    SetState(RND_STARTING);
    PushLoopState state;
    if (!RunPasses([&] { return PushPass(&state); })) {
        // Asked to end while the device faults: the phase's own end may not have run.
        CatchDeviceFault("CAudRndBase::StopDevice", [&] { StopDevice(); });
        SetState(RND_STOPPED);
        return 0;
    }
    return state.nExitCode;
}

template <class Pass>
bool CAudRndBase::RunPasses(Pass pass)
{
    for (;;) {
        EPass ePass = EPass::Continue;
        if (!CatchDeviceFault("CAudRndBase::SysThreadProc", [&] { ePass = pass(); })) {
            // A device that faults on every call must neither keep the thread from ending nor spin it.
            if (m_bAbort.load(std::memory_order_acquire)) return false;
            WaitWake();
        }
        if (ePass == EPass::End) return true;
    }
}

void CAudRndBase::WaitWake()
{
    HANDLE hEvent = m_oEvent.m_hEvent;
    if (hEvent == nullptr) return;
    const DWORD nRegistered = m_oEvent.m_nPeriod.load();
    const DWORD nPeriod = nRegistered != 0 ? nRegistered : 20;
    WaitForSingleObject(hEvent, 2 * nPeriod);
}


void CAudRndBase::WriteFrame(CDatBuf* pBuf)
{
    if (GetState() == RND_PAUSE) return;
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    if (pBuf->GetData(&nLen, &pData) != RES_OK || pData == nullptr) return;
    if (m_pFade && m_pInType) {
        PCMFormatRec fmt{};
        m_pInType->GetPCMFormat(&fmt);
        if (fmt.nChannels > 0) {
            try {
                m_pFade->ProcessInPlace(reinterpret_cast<int16_t*>(pData), fmt.nSampleRate, fmt.nChannels,
                                        nLen / (fmt.nChannels * 2));
            } catch (...) {
                // A fade that cannot run leaves the frame as it is.
            }
        }
    }
    int32_t nWritten = 0;
    WriteToDevice(pData, nLen, &nWritten, 0);
    m_nClockBase.store(pBuf->GetTimestamp() + BytesToDuration(nWritten));
    m_nSilenceSinceData.store(0);
}

bool CAudRndBase::WriteSilence(bool bOntoClockBase)
{
    CAutoLock lock(&m_csSilence);
    if (!m_pSilence) return false;
    const int32_t nSize = m_pSilence->GetSize();
    int32_t nWritten = 0;
    WriteToDevice(m_pSilence->GetData(), nSize, &nWritten, 1);
    if (nWritten != nSize || nSize == 0) return false;
    std::atomic<int64_t>& target = bOntoClockBase ? m_nClockBase : m_nSilenceSinceData;
    target.store(target.load() + BytesToDuration(nSize));
    return true;
}

void CAudRndBase::AddBreakTime()
{
    CAutoLock lock(&m_csSilence);
    // Saturates: a long silence must not wrap the word negative.
    const int64_t nTime = static_cast<int64_t>(m_stat.nBreakTime) + BytesToDuration(FrameBytes());
    m_stat.nBreakTime = static_cast<int32_t>(std::min<int64_t>(nTime, INT32_MAX));
}

void CAudRndBase::EndSilenceRun(int32_t* pnRun)
{
    if (*pnRun <= 0) return;
    if (m_pFade) {
        try {
            m_pFade->SetFadeType(-1);
            m_pFade->SetFadeTime(kFadeInMs);
        } catch (...) {
        }
    }
    ++m_stat.nRunHistogram[std::min(*pnRun, kSilenceHistogramSize) - 1];
    ++m_stat.nSilenceRunsEnded;
    *pnRun = 0;
}

int32_t CAudRndBase::PullNextFrame(CDatBuf** ppBuf, int32_t nQueuedMs, int32_t nSilenceRun)
{
    *ppBuf = nullptr;
    CParserNotify* pNotify = GetNotify();
    if (pNotify == nullptr) return RES_FAIL;
    CDatBuf* pBuf = nullptr;
    const int32_t nGetRes = pNotify->GetInputBuffer(0, &pBuf);
    if (pBuf == nullptr) return nGetRes != RES_OK ? nGetRes : RES_FAIL;
    if (nGetRes != RES_OK) {
        pBuf->Release();
        return nGetRes;
    }
    pBuf->SetTimestamp(m_nClockBase.load());
    pBuf->SetFlags(DBF_TSO);
    pBuf->SetUID(nQueuedMs, nSilenceRun);
    int32_t nRes = pNotify->PullInput(0, pBuf, 0);
    // An empty buffer is never data; a failed pull stays a failure.
    if (pBuf->GetLength() == 0 && nRes != RES_FAIL) nRes += 1;
    *ppBuf = pBuf;
    return nRes;
}

int32_t CAudRndBase::PullLoopBegin()
{
    SetState(RND_STARTING);
    const int32_t nRes = StartDeviceCatchingFaults();
    if (nRes != RES_OK) {
        KXLog("[WARNING] CAudRndBase: Start Device Failed !!\n");
        SetState(RND_STOPPED);
        return nRes;
    }
    m_nClockBase.store(m_nSilenceSinceData.load());
    m_nSilenceSinceData.store(0);
    return RES_OK;
}

int32_t CAudRndBase::StartDeviceCatchingFaults()
{
    int32_t nRes = RES_FAIL;
    CatchDeviceFault("CAudRndBase::StartDevice", [&] { nRes = StartDevice(); });
    return nRes;
}

DWORD CAudRndBase::PullLoopEnd()
{
    CatchDeviceFault("CAudRndBase::StopDevice", [&] { StopDevice(); });
    SetState(RND_STOPPED);
    KXLog("[INFO] CAudRndBase: m_bAbort stop !!!\n");
    return 0;
}

CAudRndBase::EPass CAudRndBase::PullPass(PullLoopState* pState)
{
    WaitWake();
    if (m_bAbort.load(std::memory_order_acquire)) return EPass::End;
    if (GetState() == RND_PAUSE) return EPass::Continue;

    CAutoLock lock(&m_csNode);
    if (m_bFmtPending.load()) {
        KXLog("[INFO][CAudRndBase]: In Format Change, Reinitialize Device\n");
        m_bFmtPending.store(false);
        return EPass::Continue;
    }
    if (++m_nWatchdog > kWatchdogWakes) {
        m_nWatchdog = 0;
        PCMFormatRec fmt{};
        if (m_pInType) m_pInType->GetPCMFormat(&fmt);
        ForceReStart(fmt.nSampleRate, fmt.nChannels);
    }
    int32_t nQueued = GetQueuedBytes();
    if (nQueued >= m_n200msBytes.load()) return EPass::Continue;

    for (int32_t nPull = 0; nPull < kMaxPullsPerPass; ++nPull) {
        m_nWatchdog = 0;
        const bool bPlaying = m_bSpeaker.load() && m_nFramesWritten > 0;
        const bool bStarving = nQueued < (bPlaying ? m_n60msBytes.load() : m_n120msBytes.load());
        const int32_t nBytesPerMs = FrameBytes() / 20;
        const int32_t nQueuedMs = (nBytesPerMs == 0 || m_nFramesWritten == 0) ? 0 : nQueued / nBytesPerMs;
        if (GetState() != RND_STARTED) {
            if (m_nFramesWritten >= 3) Resume();
            if (GetState() != RND_STARTED && nQueued >= m_n120msBytes.load()) Resume();
        }
        CDatBuf* pRawBuf = nullptr;
        const int32_t nRes = PullNextFrame(&pRawBuf, nQueuedMs, pState->nSilenceRun);
        if (pRawBuf == nullptr) {
            KXLog("[ERROR] CAudRndBase: PullNextFrame Failed !!!\n");
            return EPass::Continue;
        }
        auto buf = CRefHolder<CDatBuf>::Adopt(pRawBuf);
        if (nRes == RES_OK)
            HandlePullData(pState, buf.Get());
        else if (!HandlePullGap(pState, buf.Get(), bStarving))
            return EPass::Continue;
        buf.Release();
        nQueued = GetQueuedBytes();
        if (nQueued >= m_n200msBytes.load()) break;
    }
    return EPass::Continue;
}

void CAudRndBase::HandlePullData(PullLoopState* pState, CDatBuf* pBuf)
{
    if (pBuf->GetFlags() & DBF_FIRST) m_nFramesWritten = 0;
    int32_t nRate = 0;
    int32_t nChannels = 0;
    pBuf->GetUID(&nRate, &nChannels);
    if (nRate != 0 && nChannels != 0 && m_pInType) {
        PCMFormatRec fmt{};
        m_pInType->GetPCMFormat(&fmt);
        if (nRate != fmt.nSampleRate || nChannels != fmt.nChannels) SetInputFormat(nRate, nChannels);
    }
    ApplyGainToBuffer(pBuf);
    UpdateLevelFromBuffer(pBuf);
    EndSilenceRun(&pState->nSilenceRun);
    ++m_nFramesWritten;
    WriteFrame(pBuf);
    IRecorderFeed* pRecorder = m_pRecorder.load(std::memory_order_acquire);
    if (pRecorder != nullptr && pRecorder->IsRecording()) {
        pBuf->SetStrmType(m_pInType.Get());
        pRecorder->ProcessInput(m_nRecInput, pBuf);
    }
    pState->bBreakLogged = false;
    m_bSpeaker.store(true);
    ++m_stat.nFramesRendered;
}

bool CAudRndBase::HandlePullGap(PullLoopState* pState, CDatBuf* pBuf, bool bStarving)
{
    // Enough is queued and upstream has frames: the gap is not yet a break.
    if (!bStarving && !(pBuf->GetFlags() & DBF_NODATA)) return false;
    if (!pState->bBreakLogged) {
        KXLog("[INFO] CAudRndBase: Pull Mode Break, ch %d\n", m_nRecInput);
        pState->bBreakLogged = true;
    }
    IRecorderFeed* pRecorder = m_pRecorder.load(std::memory_order_acquire);
    if (pRecorder != nullptr && pRecorder->IsRecording()) pRecorder->ProcessInput(m_nRecInput, nullptr);
    // Nothing is padded before the first frame.
    if (m_nFramesWritten == 0) return false;
    WriteSilence(true);
    DecayLevel();
    if (!m_bSpeaker.load()) return true;
    AddBreakTime();
    int32_t& nRun = pState->nSilenceRun;
    if (nRun >= kStreamEndRun) {
        // The stream is over: its trailing run is not counted, and the device waits for the next stream.
        m_stat.nSilentFrames -= nRun;
        m_stat.nFramesRendered -= nRun;
        m_bSpeaker.store(false);
        nRun = 1;
        m_nFramesWritten = 0;
        ToReady();
    } else {
        ++m_stat.nSilentFrames;
        ++m_stat.nFramesRendered;
        ++nRun;
    }
    return true;
}

CAudRndBase::EPass CAudRndBase::PushPass(PushLoopState* pState)
{
    switch (pState->ePhase) {
    case EPushPhase::PreFill:
        return PushPreFill(pState);
    case EPushPhase::Main:
        return PushMain(pState);
    case EPushPhase::Drain:
        return PushDrain(pState);
    }
    return EPass::End;
}

void CAudRndBase::PadEosSilence()
{
    while (GetQueuedBytes() <= m_n120msBytes.load()) {
        KXLog("[INFO] CAudRndBase: EOS Silence Padding\n");
        // A device that takes no more would keep the queue short for ever.
        if (!WriteSilence(false)) break;
    }
}

bool CAudRndBase::PushStartDevice(PushLoopState* pState)
{
    const int32_t nRes = StartDeviceCatchingFaults();
    if (nRes != RES_OK) {
        KXLog("[WARNING] CAudRndBase: Start Device Failed !!\n");
        SetState(RND_STOPPED);
        pState->nExitCode = static_cast<DWORD>(nRes);
        return false;
    }
    SetState(RND_STARTED);
    if (m_inQueue.GetCount() > 0 && m_oEvent.m_hEvent) SetEvent(m_oEvent.m_hEvent);
    return true;
}

CAudRndBase::EPass CAudRndBase::PushPreFill(PushLoopState* pState)
{
    WaitWake();
    if (m_bAbort.load(std::memory_order_acquire)) {
        SetState(RND_STOPPED);
        pState->nExitCode = 0;
        return EPass::End;
    }
    CAutoLock lock(&m_csNode);
    while (GetQueuedBytes() <= m_n120msBytes.load()) {
        CDatBuf* pRawBuf = nullptr;
        m_inQueue.Pop(&pRawBuf);
        if (pRawBuf == nullptr) return EPass::Continue;
        auto buf = CRefHolder<CDatBuf>::Adopt(pRawBuf);
        if (buf->GetFlags() & DBF_EOS) {
            m_inQueue.Clear();
            buf.Release();
            PadEosSilence();
            if (!PushStartDevice(pState)) return EPass::End;
            pState->ePhase = EPushPhase::Drain;
            return EPass::Continue;
        }
        ApplyGainToBuffer(buf.Get());
        UpdateLevelFromBuffer(buf.Get());
        WriteFrame(buf.Get());
    }
    if (!PushStartDevice(pState)) return EPass::End;
    pState->ePhase = EPushPhase::Main;
    return EPass::Continue;
}

CAudRndBase::EPass CAudRndBase::PushMain(PushLoopState* pState)
{
    WaitWake();
    if (m_bAbort.load(std::memory_order_acquire)) {
        StopDevice();
        SetState(RND_STOPPED);
        pState->nExitCode = 0;
        return EPass::End;
    }
    CAutoLock lock(&m_csNode);
    while (CanWrite()) {
        CDatBuf* pRawBuf = nullptr;
        m_inQueue.Pop(&pRawBuf);
        if (pRawBuf != nullptr) {
            auto buf = CRefHolder<CDatBuf>::Adopt(pRawBuf);
            ++m_stat.nFramesRendered;
            if (buf->GetFlags() & DBF_EOS) {
                m_inQueue.Clear();
                pState->ePhase = EPushPhase::Drain;
                return EPass::Continue;
            }
            ApplyGainToBuffer(buf.Get());
            UpdateLevelFromBuffer(buf.Get());
            WriteFrame(buf.Get());
            EndSilenceRun(&pState->nSilenceRun);
            continue;
        }
        const int32_t nQueued = GetQueuedBytes();
        const int32_t n120 = m_n120msBytes.load();
        if (nQueued >= n120) break;
        if (CTopoCtx* pOwner = GetOwner()) pOwner->NotifyListeners(n120 - nQueued, 0);
        KXLog("[INFO] CAudRndBase: Push Mode Break\n");
        const bool bWritten = WriteSilence(false);
        DecayLevel();
        if (m_bSpeaker.load()) {
            AddBreakTime();
            ++pState->nSilenceRun;
            ++m_stat.nSilentFrames;
            ++m_stat.nFramesRendered;
        }
        // A device that says it can write but takes nothing: wait for the next wake-up.
        if (!bWritten) break;
    }
    return EPass::Continue;
}

CAudRndBase::EPass CAudRndBase::PushDrain(PushLoopState* pState)
{
    SetState(RND_STOPPING);
    {
        CAutoLock lock(&m_csNode);
        PadEosSilence();
    }
    const int64_t nSilenceBytes =
        m_pInType ? m_pInType->DurationToBytes(static_cast<int32_t>(
                        std::min<int64_t>(m_nSilenceSinceData.load(), INT32_MAX)))
                  : 0;
    bool bDone = GetQueuedBytes() <= nSilenceBytes;
    if (!bDone) {
        WaitWake();
        bDone = m_bAbort.load(std::memory_order_acquire);
    }
    if (!bDone) return EPass::Continue;
    StopDevice();
    SetState(RND_STOPPED);
    pState->nExitCode = 0;
    return EPass::End;
}
