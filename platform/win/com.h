// COM initialisation is a per-thread counter: the engine's threads initialise and uninitialise it in pairs,
// and the device layer's interfaces do not depend on an apartment.
#pragma once

#include "platform/win/types.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// S_OK for the thread's first initialisation, S_FALSE for a nested one, RPC_E_CHANGED_MODE when the thread is
// initialised for the other apartment model (the count is then unchanged).
HRESULT CoInitializeEx(void* pReserved, DWORD nCoInit);
void CoUninitialize();

namespace platform {
// The calling thread's initialisation count.
int ComInitCount();
} // namespace platform
