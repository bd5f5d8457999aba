#include "platform/win/com.h"

#include <cstdlib>

namespace {
thread_local int t_nCount = 0;
thread_local DWORD t_nModel = COINIT_MULTITHREADED;
} // namespace

HRESULT CoInitializeEx(void*, DWORD nCoInit)
{
    if (t_nCount > 0 && nCoInit != t_nModel) return RPC_E_CHANGED_MODE;
    t_nModel = nCoInit;
    return t_nCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* pReserved) { return CoInitializeEx(pReserved, COINIT_APARTMENTTHREADED); }

void* CoTaskMemAlloc(size_t nBytes) { return std::malloc(nBytes ? nBytes : 1); }

void CoTaskMemFree(void* p) { std::free(p); }

void CoUninitialize()
{
    if (t_nCount > 0) --t_nCount;
}

namespace platform {
int ComInitCount() { return t_nCount; }
} // namespace platform
