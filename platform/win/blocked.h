// A test helper for threads that wait on kernel objects: tests of device threads step the manual clock and then
// wait until the threads have gone back to their waits before they look at the result.
#pragma once

#include "platform/win/types.h"

namespace platform {

// Returns true once at least nThreads threads are blocked in kernel waits (WaitForSingleObject and the like,
// Sleep included) that nothing has satisfied yet; a wait that was signalled or timed out counts as running until
// it blocks again. False when that did not happen within nRealTimeMs of real time.
bool WaitForBlockedThreads(int nThreads, DWORD nRealTimeMs);

} // namespace platform
