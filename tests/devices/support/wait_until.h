// Polls a condition in real time (the process clock may be a manual one): true once it holds, false after
// nTimeoutMs.
#pragma once

#include <chrono>
#include <thread>

namespace devtest {

template <class Pred>
bool WaitUntil(Pred pred, int nTimeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace devtest
