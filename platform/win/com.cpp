/*
 * Keeps a nesting count and apartment model per thread; CoInitialize first asks a process-wide
 * hook, which can refuse before either changes.
 */
#include "platform/win/com.h"

#include <atomic>
#include <cstdlib>

namespace {
thread_local int t_nCount = 0;
thread_local DWORD t_nModel = COINIT_MULTITHREADED;
std::atomic<platform::ComInitHook> g_pfnComInitHook{nullptr};
} // namespace

HRESULT CoInitializeEx(void*, DWORD nCoInit)
{
    if (t_nCount > 0 && nCoInit != t_nModel) return RPC_E_CHANGED_MODE;
    t_nModel = nCoInit;
    return t_nCount++ == 0 ? S_OK : S_FALSE;
}

void platform::SetComInitHook(ComInitHook pfnHook) { g_pfnComInitHook.store(pfnHook); }

HRESULT CoInitialize(void* pReserved)
{
    // Loaded once, so a concurrent removal cannot null the pointer between test and call.
    if (platform::ComInitHook pfnHook = g_pfnComInitHook.load()) {
        const HRESULT hr = pfnHook();
        if (FAILED(hr)) return hr;
    }
    return CoInitializeEx(pReserved, COINIT_APARTMENTTHREADED);
}

// malloc(0) may return null, which would read as failure.
void* CoTaskMemAlloc(size_t nBytes) { return std::malloc(nBytes ? nBytes : 1); }

void CoTaskMemFree(void* p) { std::free(p); }

void CoUninitialize()
{
    // Below 0, the next first initialisation would return S_FALSE.
    if (t_nCount > 0) --t_nCount;
}

namespace platform {
int ComInitCount() { return t_nCount; }
} // namespace platform
