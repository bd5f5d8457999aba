/*
 * Serves the program's global operator new and delete from the C heap and lets a test fail one
 * chosen allocation. The new forms go through Allocate, which asks FailThisOne before it requests
 * memory. CFailNthAllocation holds no data of its own: it sets and reads the thread-local
 * counters, so two switches alive on one thread would share them.
 */
#include "tests/common/fail_alloc.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so that reading them never allocates.
thread_local long t_nNth = 0;
thread_local long t_nCount = 0;
thread_local bool t_bFailed = false;

// True when this allocation is the one to fail.
bool FailThisOne()
{
    if (t_nNth <= 0) return false;
    // Equality makes the failure a single one: with t_nNth 3, allocations 1 and 2 pass, 3 fails,
    // and 4 onwards pass but are still counted.
    if (++t_nCount != t_nNth) return false;
    t_bFailed = true;
    return true;
}

void* Allocate(std::size_t nSize, std::size_t nAlign, bool bThrow)
{
    void* p = nullptr;
    if (!FailThisOne()) {
        // malloc(0) may return null, which would look like a failure below, while operator new
        // must return a usable pointer for size 0.
        if (nSize == 0) nSize = 1;
        if (nAlign <= alignof(std::max_align_t)) {
            p = std::malloc(nSize);
        } else if (posix_memalign(&p, nAlign, nSize) != 0) {
            p = nullptr;
        }
    }
    // A planned failure and a real lack of memory both arrive here as null. The nothrow forms must
    // pass bThrow false, since an exception leaving a noexcept function ends the program.
    if (p == nullptr && bThrow) throw std::bad_alloc();
    return p;
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

} // namespace

namespace testkit {

CFailNthAllocation::CFailNthAllocation(long nNth)
{
    t_nCount = 0;
    t_bFailed = false;
    t_nNth = nNth;
}

// The count and the failed flag stay as they are until the next switch is armed.
CFailNthAllocation::~CFailNthAllocation() { t_nNth = 0; }

bool CFailNthAllocation::Failed() const { return t_bFailed; }

long CFailNthAllocation::Count() const { return t_nCount; }

} // namespace testkit

void* operator new(std::size_t n) { return Allocate(n, kPlain, true); }
void* operator new[](std::size_t n) { return Allocate(n, kPlain, true); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kPlain, false); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kPlain, false); }
void* operator new(std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a), true); }
void* operator new[](std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a), true); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return Allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return Allocate(n, static_cast<std::size_t>(a), false);
}

// Memory from malloc and from posix_memalign both goes back through free, which needs neither size
// nor alignment, so the delete forms ignore those arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
