#include "tests/devices/support/scripted_rnd.h"

#include <algorithm>

#include "platform/win/clock.h"
#include "platform/win/sync.h"

namespace devtest {

int32_t CFakeRecorder::ProcessInput(int32_t nInput, CDatBuf* pBuf)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace_back(nInput, pBuf != nullptr);
    return 0;
}

std::vector<std::pair<int32_t, bool>> CFakeRecorder::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

CScriptedRnd::CScriptedRnd(int32_t nBufferMs) : CAudRndBase("TestOut"), m_nBufferMs(nBufferMs)
{
    SetNotify(&notify);
}

CScriptedRnd::~CScriptedRnd()
{
    StopParser();
    BeforeStopParser();
    SetNotify(nullptr);
}

void CScriptedRnd::Wake()
{
    if (GetWakeEvent()) SetEvent(GetWakeEvent());
}

CScriptedRnd::EPass CScriptedRnd::PullOnce(PullLoopState* pState)
{
    Wake();
    return PullPass(pState);
}

CScriptedRnd::EPass CScriptedRnd::PushOnce(PushLoopState* pState)
{
    Wake();
    return PushPass(pState);
}

std::vector<WriteRecord> CScriptedRnd::Writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

int32_t CScriptedRnd::RealWrites() const
{
    const auto writes = Writes();
    return static_cast<int32_t>(std::count_if(writes.begin(), writes.end(), [](const WriteRecord& w) {
        return w.bSilence == 0;
    }));
}

int32_t CScriptedRnd::SilentWrites() const { return static_cast<int32_t>(Writes().size()) - RealWrites(); }

int32_t CScriptedRnd::GetDevCnt(int32_t* pnCount)
{
    *pnCount = 1;
    return 0;
}

int32_t CScriptedRnd::Resume()
{
    SetState(RND_STARTED);
    return 0;
}

int32_t CScriptedRnd::Pause()
{
    SetState(RND_PAUSE);
    return 0;
}

int32_t CScriptedRnd::ToReady()
{
    ++nToReadyCalls;
    SetState(RND_READY);
    return 0;
}

int32_t CScriptedRnd::GetBufferBytes()
{
    return InputType() ? InputType()->DurationToBytes(m_nBufferMs * 10000) : 0;
}

int32_t CScriptedRnd::InitDevice()
{
    ++nInitCalls;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nQueued = 0;
    m_nLastDrain100ns = platform::ClockNow100ns();
    return nInitResult.load();
}

int32_t CScriptedRnd::StartDevice()
{
    ++nStartCalls;
    const int32_t nRes = nStartResult.load();
    if (nRes != 0) return nRes;
    if (bUseSharedTimer) WakeTimer().Register(20);
    SetState(RND_READY);
    return 0;
}

int32_t CScriptedRnd::StopDevice()
{
    ++nStopCalls;
    if (bUseSharedTimer) WakeTimer().Unregister();
    return 0;
}

int32_t CScriptedRnd::UninitDevice() { return 0; }

void CScriptedRnd::DrainLocked()
{
    const int64_t nNow = platform::ClockNow100ns();
    const int64_t nElapsed = nNow - m_nLastDrain100ns;
    const bool bPlaying = GetState() == RND_STARTED || GetState() == RND_STOPPING;
    if (!bPlaying || bStalled.load() || !InputType()) {
        m_nLastDrain100ns = nNow;
        return;
    }
    const int64_t nPerSecond = InputType()->DurationToBytes(STRM_UNITS_PER_SECOND);
    const int64_t nAlign = std::max<int32_t>(InputType()->GetBlockAlign(), 1);
    const int64_t nPlayed = nElapsed * nPerSecond / STRM_UNITS_PER_SECOND / nAlign * nAlign;
    if (nPlayed <= 0) return;
    m_nQueued = std::max<int64_t>(0, m_nQueued - nPlayed);
    m_nLastDrain100ns = nNow;
}

int32_t CScriptedRnd::WriteToDevice(const void* pData, int32_t nLen, int32_t* pnWritten, int32_t bSilence)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DrainLocked();
    const int32_t nLimit = nWriteLimit.load();
    const int32_t nWritten = bRefuseWrites.load() ? 0 : (nLimit >= 0 ? std::min(nLen, nLimit) : nLen);
    *pnWritten = nWritten;
    m_nQueued += nWritten;
    m_writes.push_back(WriteRecord{nLen, bSilence, nLen >= 2 ? *static_cast<const int16_t*>(pData) : int16_t{0}});
    return 0;
}

uint8_t CScriptedRnd::CanWrite()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DrainLocked();
    return m_nQueued + FrameBytes() <= GetBufferBytes() ? 1 : 0;
}

int32_t CScriptedRnd::GetQueuedBytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DrainLocked();
    return static_cast<int32_t>(m_nQueued);
}

} // namespace devtest
