/*
 * Reports a settable operating-system version and routes debug text to a replaceable sink. The
 * version is a lone atomic that needs no lock, while the sink and the writes through it share one
 * recursive mutex, so installing a sink waits for a write in progress on another thread.
 */
#include "platform/win/system.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/win/immortal.h"

namespace {

std::atomic<DWORD> g_nOsMajor{6};

struct DebugOutput {
    // Recursive, so that a sink which itself writes to the debugger output does not deadlock.
    std::recursive_mutex lock;
    std::function<void(const char*)> sink;
};

DebugOutput& TheDebugOutput()
{
    static platform::Immortal<DebugOutput> s_output;
    return *s_output;
}

} // namespace

BOOL GetVersionExW(OSVERSIONINFOW* pInfo)
{
    if (!pInfo) return FALSE;
    // The caller's size must survive the memset, which also leaves minor version, build number and
    // szCSDVersion zero.
    DWORD nSize = pInfo->dwOSVersionInfoSize;
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->dwOSVersionInfoSize = nSize;
    pInfo->dwMajorVersion = g_nOsMajor.load();
    pInfo->dwPlatformId = 2;
    return TRUE;
}

void OutputDebugStringA(const char* pText)
{
    if (!pText) return;
    DebugOutput& out = TheDebugOutput();
    // Held through the sink call, so texts from two threads do not overlap.
    std::lock_guard<std::recursive_mutex> guard(out.lock);
    if (out.sink) {
        out.sink(pText);
    } else {
        std::fputs(pText, stderr);
        std::fflush(stderr);
    }
}

namespace platform {

void SetOsMajorVersion(DWORD nMajor) { g_nOsMajor.store(nMajor); }

DWORD GetOsMajorVersion() { return g_nOsMajor.load(); }

void SetDebugOutputSink(std::function<void(const char*)> fnSink)
{
    DebugOutput& out = TheDebugOutput();
    std::lock_guard<std::recursive_mutex> guard(out.lock);
    out.sink = std::move(fnSink);
}

} // namespace platform
