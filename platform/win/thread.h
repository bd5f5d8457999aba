// Threads. A thread handle is signalled when the thread's routine has returned. Priorities are applied as far
// as the process's rights allow (real-time scheduling for time-critical threads, nice values otherwise); the
// requested value is what GetThreadPriority reports.
#pragma once

#include <cstddef>

#include "platform/win/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* pArg);

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

constexpr DWORD STILL_ACTIVE = 259;

// Starts a thread at once (no creation flags are supported). nStackSize 0 takes the default.
HANDLE CreateThread(void* pSecurity, size_t nStackSize, LPTHREAD_START_ROUTINE pfnStart, void* pArg, DWORD nFlags,
                    DWORD* pnThreadId);
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
BOOL GetExitCodeThread(HANDLE hThread, DWORD* pnExitCode);
DWORD GetThreadId(HANDLE hThread);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

namespace platform {
// Applies a priority to the calling thread, as SetThreadPriority does (for threads not made by CreateThread).
void SetCurrentThreadPriority(int nPriority);
// Threads that the platform layer starts (CreateThread, the multimedia timer, the virtual devices) are marked.
// Engine entry points use the mark to refuse calls that would wait for the calling thread itself.
void MarkPlatformThread();
bool IsPlatformThread();
} // namespace platform
