#include "devices/sources/hook_ctrl_shm.h"

#include <cstring>

#include "devices/sources/hook_debug_log.h"
#include "devices/sources/hook_ring.h"
#include "devices/sources/shared_mutex_lock.h"

CHookCtrlShareMem::CHookCtrlShareMem(HANDLE hMutex, const uint8_t* pTable) : m_hMutex(hMutex), m_pTable(pTable) {}

CHookCtrlShareMem::~CHookCtrlShareMem()
{
    if (m_hMutex) CloseHandle(m_hMutex);
}

int CHookCtrlShareMem::FindInfo(const void* pRecord) const
{
    if (!m_hMutex || !m_pTable || !pRecord) return -1;
    uint32_t nKey = 0;
    std::memcpy(&nKey, pRecord, sizeof(nKey));
    CSharedMutexLock lock(m_hMutex);
    if (!lock.Held()) {
        HookDebugLog("[Error][CHookCtrlShareMem::FindInfo][PID: %lu]: Wait Timeout!\n", HookPid());
        return -1;
    }
    for (int i = 0; i < kMaxEntries; ++i)
        if (hookring::ReadU32(m_pTable + static_cast<uint32_t>(i) * kEntrySize) == nKey) return i;
    return -1;
}
