// No exception leaves the engine: a call into the topology whose allocation threw reports out of memory. Used by
// the engine's own operations and by the device-control objects alike.
#pragma once

#include <new>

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

template <class R, class F>
R Guarded(F&& fnCall)
{
    try {
        return fnCall();
    } catch (const std::bad_alloc&) {
        return OutOfMemoryResult<R>();
    }
}
