// Kernel synchronisation objects: a recursive critical section, events, semaphores and the waits on them.
// Handles are reference-counted objects of this process; CloseHandle drops the caller's reference, and a wait in
// progress keeps the object alive until it returns.
#pragma once

#include <mutex>

#include "platform/win/types.h"

// The engine re-enters its locks on the same thread (a node handler that calls back into its own node), so the
// critical section is recursive. It is usable from construction; Initialize and Delete exist for the callers'
// symmetry and do nothing.
struct CRITICAL_SECTION {
    std::recursive_mutex m_mutex;
};

inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* pcs) { pcs->m_mutex.lock(); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* pcs) { return pcs->m_mutex.try_lock() ? TRUE : FALSE; }
inline void LeaveCriticalSection(CRITICAL_SECTION* pcs) { pcs->m_mutex.unlock(); }

// Events. A name is accepted only by the named-object layer; here a named request fails with
// ERROR_NOT_SUPPORTED. The security argument is ignored.
HANDLE CreateEventW(void* pSecurity, BOOL bManualReset, BOOL bInitialState, const char16_t* pName);
HANDLE CreateEventA(void* pSecurity, BOOL bManualReset, BOOL bInitialState, const char* pName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Counting semaphores: 0 <= nInitial <= nMax, nMax > 0.
HANDLE CreateSemaphoreW(void* pSecurity, LONG nInitial, LONG nMax, const char16_t* pName);
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG nRelease, LONG* pnPrevious);

// Waits measure their time-out on the process clock. With several objects and bWaitAll false, the lowest index
// among the signalled objects wins and only that object is consumed.
DWORD WaitForSingleObject(HANDLE h, DWORD nMs);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL bWaitAll, DWORD nMs);

BOOL CloseHandle(HANDLE h);

// Sleeps on the process clock; Sleep(0) yields.
void Sleep(DWORD nMs);

DWORD GetLastError();
void SetLastError(DWORD nError);
