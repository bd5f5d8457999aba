// Driver faults. A sound driver can fault in any call (a structured exception, which the platform layer raises
// as a C++ exception). The device operations catch the faults they expect where they can still finish their
// work; the capture and render threads run each of their steps through CatchDeviceFault, so that no other fault
// leaves an engine thread and ends the host: the step is lost and logged, and the thread goes on.
#pragma once

#include "devices/base/log_limit.h"

// Runs fn; false when a fault escaped it. pszWhere names the step in the log line, which each call site writes
// for its first 10 faults in the process.
template <class Fn>
bool CatchDeviceFault(const char* pszWhere, Fn&& fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        KXLOG_FIRST(10, "[ERROR] %s: driver fault caught, step dropped\n", pszWhere);
        return false;
    }
}
