// No exception leaves the engine: a call into the topology whose allocation threw reports out of memory, and one
// in which a sound driver faulted (the platform layer raises a driver's structured exception as a C++
// exception) fails with a log line instead of taking the host down. Used by the engine's own operations and by
// the device-control objects alike.
#pragma once

#include <new>

#include "comp/libKXEng/base/log.h"
#include "zavo_result.h"

template <class R>
R OutOfMemoryResult()
{
    return static_cast<R>(RES_OUTOFMEMORY);
}

template <>
inline bool OutOfMemoryResult<bool>()
{
    return false;
}

// -1, or false for a query.
template <class R>
R FailedResult()
{
    return static_cast<R>(RES_FAIL);
}

template <>
inline bool FailedResult<bool>()
{
    return false;
}

template <class R, class F>
R Guarded(F&& fnCall)
{
    try {
        return fnCall();
    } catch (const std::bad_alloc&) {
        return OutOfMemoryResult<R>();
    } catch (...) {
        KXLog("[ERROR] Engine -- driver fault in a host call, call failed\n");
        return FailedResult<R>();
    }
}
