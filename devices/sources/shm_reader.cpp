#include "devices/sources/shm_reader.h"

#include <cstring>
#include <new>

#include "devices/sources/hook_debug_log.h"
#include "devices/sources/hook_ring.h"
#include "platform/win/named.h"
#include "platform/win/sync.h"

namespace {

constexpr DWORD kCreationWaitMs = 3000;

void CloseIf(HANDLE* ph)
{
    if (*ph) CloseHandle(*ph);
    *ph = nullptr;
}

} // namespace

std::string CWaveBufShareMemReader::ObjectName(const char* pBase, int nId)
{
    std::string name(pBase);
    if (nId != 0) name += "_" + std::to_string(nId);
    return name;
}

CWaveBufShareMemReader::CWaveBufShareMemReader(int nId) : m_nId(nId) {}

CWaveBufShareMemReader::~CWaveBufShareMemReader() { Close(); }

void CWaveBufShareMemReader::Close()
{
    m_pQueue.reset(); // closes the ring mutex
    if (m_pView) UnmapViewOfFile(m_pView);
    m_pView = nullptr;
    CloseIf(&m_hMapping);
    CloseIf(&m_hDataEvent);
    CloseIf(&m_hStopEvent);
    CloseIf(&m_hCreationMutex);
    CloseIf(&m_hOwnEvent);
}

int CWaveBufShareMemReader::Open()
{
    m_hOwnEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_hOwnEvent) {
        HookDebugLog("[Error][CWaveBufShareMemReader::Open]: Create Stop Event Failed!\n");
        return -1;
    }
    bool bShared = false;
    try {
        m_hCreationMutex = CreateMutexA(nullptr, FALSE, ObjectName(kCreationMutexName, m_nId).c_str());
        const DWORD nWait = m_hCreationMutex ? WaitForSingleObject(m_hCreationMutex, kCreationWaitMs) : WAIT_FAILED;
        if (nWait == WAIT_OBJECT_0 || nWait == WAIT_ABANDONED_0) {
            m_hDataEvent = CreateEventA(nullptr, FALSE, FALSE, ObjectName(kDataEventName, m_nId).c_str());
            m_hStopEvent = CreateEventA(nullptr, FALSE, FALSE, ObjectName(kStopEventName, m_nId).c_str());
            m_hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, hookring::kMappingSize,
                                            ObjectName(kMappingName, m_nId).c_str());
            const bool bExisted = GetLastError() == ERROR_ALREADY_EXISTS;
            if (m_hMapping)
                m_pView = static_cast<uint8_t*>(MapViewOfFile(m_hMapping, FILE_MAP_WRITE, 0, 0, hookring::kMappingSize));
            if (m_pView && !bExisted) std::memset(m_pView, 0, hookring::kMappingSize);
            ReleaseMutex(m_hCreationMutex);
            bShared = m_hDataEvent && m_hStopEvent && m_pView;
        }
    } catch (...) { // the names could not be made
        bShared = false;
    }
    if (!bShared) {
        HookDebugLog("[Error][CWaveBufShareMemReader::Open]: Create Shared Handles Failed!\n");
        Close();
        return -1;
    }
    HANDLE hRingMutex = CreateMutexA(nullptr, FALSE, kRingMutexName);
    if (hRingMutex) {
        m_pQueue.reset(new (std::nothrow) CSharedMemStaticQueue(hRingMutex, m_pView));
        if (!m_pQueue) CloseHandle(hRingMutex);
    }
    if (!m_pQueue) {
        HookDebugLog("[Error][CWaveBufShareMemReader::Open]: Create Shared Memory Queue Failed!\n");
        Close();
        return -1;
    }
    HookDebugLog("[Info][CSharedMemStaticQueue][PID: %lu]: Create CSharedMemStaticQueue!\n", HookPid());
    m_pQueue->StopWrite(false);
    return 0;
}

int CWaveBufShareMemReader::WaitForData(bool bMustWait, bool* pbWaited)
{
    *pbWaited = false;
    if (!m_hDataEvent || !m_hStopEvent || !m_pQueue) return -1;
    if (!bMustWait && m_pQueue->Pending() > 3) return 0;
    *pbWaited = true;
    HANDLE handles[3] = {m_hDataEvent, m_hStopEvent, m_hOwnEvent};
    return static_cast<int>(WaitForMultipleObjects(3, handles, FALSE, INFINITE));
}

void CWaveBufShareMemReader::SignalOwnStop()
{
    if (m_hOwnEvent) SetEvent(m_hOwnEvent);
}

void CWaveBufShareMemReader::SignalNamedStop()
{
    if (m_hStopEvent) SetEvent(m_hStopEvent);
}
