// No exception leaves the engine: a call into the topology whose allocation threw reports out of memory, and one
// in which a sound driver faulted (the platform layer raises a driver's structured exception as a C++
// exception) fails with a log line instead of taking the host down. Used by the engine's own operations and by
// the device-control objects alike.
#pragma once

#include <new>

#include "comp/libKXEng/base/log.h"
#include "zavo_result.h"

// nCode as the call's result type; a query (bool) answers false to every failure.
template <class R>
R FailureAs(int32_t nCode)
{
    return static_cast<R>(nCode);
}

template <>
inline bool FailureAs<bool>(int32_t)
{
    return false;
}

template <class R, class F>
R Guarded(F&& fnCall)
{
    try {
        return fnCall();
    } catch (const std::bad_alloc&) {
        return FailureAs<R>(RES_OUTOFMEMORY);
    } catch (...) {
        KXLog("[ERROR] Engine -- driver fault in a host call, call failed\n");
        return FailureAs<R>(RES_FAIL);
    }
}
