// A test-only switch that makes one allocation fail: the n-th allocation on the arming thread after the switch
// is armed. The throwing forms of operator new then throw std::bad_alloc, the nothrow forms return null; every
// other allocation (and every other thread) is served as usual. A program that links this replaces the global
// operator new and delete; while no switch is armed they cost one thread-local test.
#pragma once

namespace testkit {

class CFailNthAllocation {
public:
    // nNth 1 fails the next allocation on this thread.
    explicit CFailNthAllocation(long nNth);
    // Disarms.
    ~CFailNthAllocation();
    CFailNthAllocation(const CFailNthAllocation&) = delete;
    CFailNthAllocation& operator=(const CFailNthAllocation&) = delete;

    // Whether the n-th allocation came and was failed.
    bool Failed() const;
    // Allocations this thread made since the switch was armed.
    long Count() const;
};

} // namespace testkit
