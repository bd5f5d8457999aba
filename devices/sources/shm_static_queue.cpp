#include "devices/sources/shm_static_queue.h"

#include "devices/sources/hook_debug_log.h"
#include "devices/sources/hook_ring.h"
#include "devices/sources/shared_mutex_lock.h"
#include "platform/win/named.h"

CSharedMemStaticQueue::CSharedMemStaticQueue(HANDLE hMutex, uint8_t* pView) : m_hMutex(hMutex), m_pView(pView) {}

CSharedMemStaticQueue::~CSharedMemStaticQueue()
{
    if (m_hMutex) CloseHandle(m_hMutex);
}

int32_t CSharedMemStaticQueue::Pending() const { return m_pView ? hookring::LoadPending(m_pView) : 0; }

int CSharedMemStaticQueue::Pop(uint8_t* pDest, uint32_t nCapacity)
{
    if (!m_hMutex || !m_pView || !pDest || nCapacity == 0) {
        HookDebugLog("[Error][CSharedMemStaticQueue::Pop][PID: %lu]: Invalid Member!\n", HookPid());
        return -1;
    }
    CSharedMutexLock lock(m_hMutex);
    if (!lock.Held()) {
        HOOK_DEBUG_FIRST(100, "[Error][CSharedMemStaticQueue::Pop][PID: %lu]: Wait Timeout!\n", HookPid());
        return -1;
    }
    hookring::SPopInfo info;
    const hookring::EPop result = hookring::Pop(m_pView, pDest, nCapacity, &info);
    // The writer shrank the mapping: what was read may be zeros, and no further record can come through it.
    if (!platform::kernel::IsViewIntact(m_pView)) {
        HOOK_DEBUG_FIRST(100, "[Error][CSharedMemStaticQueue::Pop][PID: %lu]: Shared Memory Lost!\n", HookPid());
        return -1;
    }
    switch (result) {
    case hookring::EPop::Empty:
        HOOK_DEBUG_FIRST(100, "[Info][CSharedMemStaticQueue::Pop][PID: %lu]: No datas!\n", HookPid());
        return -1;
    case hookring::EPop::TooBig:
        HOOK_DEBUG_FIRST(100, "[Error][CSharedMemStaticQueue::Pop][PID: %lu]: Buffer is Not enough!\n", HookPid());
        return -1;
    case hookring::EPop::Refused:
        HOOK_DEBUG_FIRST(100, "[Error][CSharedMemStaticQueue::Pop][PID: %lu]: Invalid Ring -- %d, %u!\n", HookPid(),
                         info.nPendingBefore, info.nLength);
        return -1;
    case hookring::EPop::Popped:
        break;
    }
    if (info.nPendingBefore > 5)
        HOOK_DEBUG_FIRST(100, "[Warning][CSharedMemStaticQueue::Pop][PID: %lu]: Data Packets too many -- %d!\n",
                         HookPid(), info.nPendingBefore);
    return 0;
}

int CSharedMemStaticQueue::StopWrite(bool bStop)
{
    if (!m_hMutex || !m_pView) return -1;
    CSharedMutexLock lock(m_hMutex);
    if (!lock.Held()) {
        HookDebugLog("[Error][CSharedMemStaticQueue::StopWrite][PID: %lu]: Wait Timeout!\n", HookPid());
        return -1;
    }
    // Word by word: the bridge reads the pending count without the mutex.
    if (bStop)
        for (uint32_t n = 0; n < hookring::kHeaderSize; n += 4)
            __atomic_store_n(reinterpret_cast<uint32_t*>(m_pView + n), 0u, __ATOMIC_RELEASE);
    __atomic_store_n(m_pView + hookring::kStopWriting, static_cast<uint8_t>(bStop ? 1 : 0), __ATOMIC_RELEASE);
    return 0;
}

int CSharedMemStaticQueue::ReceiveFormatConfirm()
{
    if (!m_hMutex || !m_pView) return -1;
    CSharedMutexLock lock(m_hMutex);
    if (!lock.Held()) {
        HookDebugLog("[Error][CSharedMemStaticQueue::ReceiveFormatConfirm][PID: %lu]: Wait Timeout!\n", HookPid());
        return -1;
    }
    HookDebugLog("[Info][CSharedMemStaticQueue][PID: %lu]: Format Received -- %d!\n", HookPid(), 1);
    __atomic_store_n(m_pView + hookring::kFormatConfirmed, static_cast<uint8_t>(1), __ATOMIC_RELEASE);
    return 0;
}
