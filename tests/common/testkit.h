// Helpers for the tests: capture of the debugger output and a manual process clock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/win/clock.h"

namespace testkit {

// Collects every text written to the debugger output while it lives.
class CDebugOutputCapture {
public:
    CDebugOutputCapture();
    ~CDebugOutputCapture();
    std::vector<std::string> Texts() const;
    std::string Joined() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_texts;
};

// Installs a manual process clock while it lives.
class CManualClockScope {
public:
    explicit CManualClockScope(int64_t nStart100ns = 10000000);
    ~CManualClockScope();
    void AdvanceMs(int64_t nMs) { m_clock.AdvanceMs(nMs); }
    platform::CManualClock& Clock() { return m_clock; }

private:
    platform::CManualClock m_clock;
};

} // namespace testkit
