#include "tests/devices/support/scripted_cap.h"

#include <algorithm>

#include "platform/mm/timer.h"
#include "platform/win/sync.h"

namespace devtest {

CScriptedCap::CScriptedCap(int32_t nSourceType, const char* pszName) : CAudCapBase(pszName, nSourceType)
{
    SetNotify(&notify);
    m_bActive.store(true);
}

CScriptedCap::~CScriptedCap()
{
    BeforeStopParser();
    SetNotify(nullptr);
}

HANDLE CScriptedCap::MakeWakeEvent()
{
    if (GetWakeEvent() == nullptr) SetWakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    return GetWakeEvent();
}

void CScriptedCap::StartWakeTimer()
{
    HANDLE hEvent = MakeWakeEvent();
    SetWakeTimer(timeSetEvent(20, 1, reinterpret_cast<LPTIMECALLBACK>(hEvent), 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET));
}

void CScriptedCap::Record(const char* pszCall)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace_back(pszCall);
}

std::vector<std::string> CScriptedCap::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<int32_t> CScriptedCap::FillRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fillRequests;
}

int32_t CScriptedCap::GetDevCnt(int32_t* pnCount)
{
    *pnCount = 1;
    return 0;
}

int32_t CScriptedCap::InitCapture()
{
    Record("Init");
    m_nOpenFrame = FrameBytes();
    return nInitResult.load();
}

int32_t CScriptedCap::StartCapture()
{
    Record("Start");
    if (fnOnStart) fnOnStart();
    return nStartResult.load();
}

int32_t CScriptedCap::StopCapture()
{
    Record("Stop");
    if (bStopThrows.load()) throw 42;
    return nStopResult.load();
}

int32_t CScriptedCap::UninitCapture()
{
    Record("Uninit");
    return 0;
}

int32_t CScriptedCap::Suspend()
{
    Record("Suspend");
    return 0;
}

int32_t CScriptedCap::FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog)
{
    FillAnswer answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fillRequests.push_back(nBytes);
        if (!fillScript.empty()) {
            answer = fillScript.front();
            fillScript.pop_front();
        } else {
            answer = fillDefault;
        }
    }
    ++m_nFills;
    if (nBytes != m_nOpenFrame.load()) ++m_nMismatches;
    const int32_t nGive = answer.nBytes < 0 ? nBytes : std::min(answer.nBytes, nBytes);
    std::fill_n(reinterpret_cast<int16_t*>(pDst), nBytes / 2, answer.nSample);
    *pnBacklog = answer.nBacklog;
    return nGive;
}

} // namespace devtest
