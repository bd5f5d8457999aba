#include "platform/win/blocked.h"

#include <chrono>
#include <thread>

#include "platform/win/kobject.h"

namespace platform {

bool WaitForBlockedThreads(int nThreads, DWORD nRealTimeMs)
{
    // Real time on purpose: the process clock may be a manual clock that nobody moves while we wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nRealTimeMs);
    for (;;) {
        if (kernel::CountBlockedWaits() >= nThreads) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace platform
