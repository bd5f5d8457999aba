#include "platform/win/named.h"

#include <atomic>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "platform/win/immortal.h"
#include "platform/win/kobject.h"
#include "platform/win/mapping_guard.h"
#include "platform/win/shm_object.h"
#include "platform/win/sync.h"

namespace platform::kernel {
namespace {

using SharedWord = std::atomic<uint32_t>;
static_assert(SharedWord::is_always_lock_free, "shared words must be lock-free across processes");

// Opens the object of T's kind and hands it out as a handle, with the last error set as the callers test it.
template <class T, class... Args>
HANDLE OpenHandle(const char* pName, Args... args)
{
    T* p = new (std::nothrow) T();
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const DWORD nResult = p->Open(pName, args...);
    if (nResult != ERROR_SUCCESS && nResult != ERROR_ALREADY_EXISTS) {
        p->Release();
        SetLastError(nResult);
        return nullptr;
    }
    SetLastError(nResult);
    return ToHandle(p);
}

// The owner of a named mutex is a thread anywhere on the machine, named in one shared word (process ID above,
// thread ID below; 0 when free), so that taking and giving up the mutex is one atomic step and a waiter can tell
// whether the owner still lives. A word that names no live thread of this user (its owner ended, or its bytes
// were damaged) is taken over as abandoned.
struct SMutexState {
    std::atomic<uint64_t> nOwner;
    uint32_t nDepth; // the owner's recursion depth, touched by the owner only
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the owner word must be lock-free across processes");

uint64_t ThisThread()
{
    return static_cast<uint64_t>(getpid()) << 32 | static_cast<uint32_t>(syscall(SYS_gettid));
}

bool IsLiveThread(uint64_t nOwner)
{
    const auto nPid = static_cast<pid_t>(nOwner >> 32);
    const auto nTid = static_cast<pid_t>(nOwner & 0xFFFFFFFFu);
    // EPERM: a thread of another user, which cannot hold an object that only this user may open.
    return nPid > 0 && nTid > 0 && syscall(SYS_tgkill, nPid, nTid, 0) == 0;
}

class CNamedMutex : public CObject {
public:
    DWORD Open(const char* pName, bool bInitialOwner)
    {
        const DWORD nResult = m_object.Open(pName, EShmKind::Mutex, sizeof(SMutexState), [](uint8_t* p) {
            auto* pState = reinterpret_cast<SMutexState*>(p);
            pState->nDepth = 0;
            pState->nOwner.store(0, std::memory_order_release);
            return true;
        });
        if (nResult == ERROR_SUCCESS && bInitialOwner) TryTake();
        return nResult;
    }
    bool IsSignaled() const override { return false; }
    bool IsPolled() const override { return true; }
    int TryTake() override
    {
        SMutexState* pState = State();
        const uint64_t nMe = ThisThread();
        uint64_t nOwner = pState->nOwner.load(std::memory_order_acquire);
        if (nOwner == nMe) {
            ++pState->nDepth;
            return kTaken;
        }
        const bool bAbandoned = nOwner != 0;
        if (bAbandoned && IsLiveThread(nOwner)) return kNotTaken;
        if (!pState->nOwner.compare_exchange_strong(nOwner, nMe, std::memory_order_acq_rel)) return kNotTaken;
        pState->nDepth = 1;
        return bAbandoned ? kTakenAbandoned : kTaken;
    }
    // Only the owning thread releases it.
    bool Unlock()
    {
        SMutexState* pState = State();
        if (pState->nOwner.load(std::memory_order_acquire) != ThisThread()) return false;
        if (pState->nDepth > 1) {
            --pState->nDepth;
            return true;
        }
        pState->nDepth = 0;
        pState->nOwner.store(0, std::memory_order_release);
        std::lock_guard<std::mutex> guard(m_lock);
        WakeWaiters();
        return true;
    }

private:
    SMutexState* State() const { return reinterpret_cast<SMutexState*>(m_object.Payload()); }
    CShmObject m_object;
};

struct SEventState {
    SharedWord nSet;
    uint32_t nManual;
};

class CNamedEvent : public CEventBase {
public:
    DWORD Open(const char* pName, bool bManual, bool bInitial)
    {
        return m_object.Open(pName, EShmKind::Event, sizeof(SEventState), [bManual, bInitial](uint8_t* p) {
            auto* pState = reinterpret_cast<SEventState*>(p);
            pState->nManual = bManual ? 1 : 0;
            pState->nSet.store(bInitial ? 1 : 0);
            return true;
        });
    }
    bool IsSignaled() const override { return State()->nSet.load() != 0; }
    bool IsPolled() const override { return true; }
    int TryTake() override
    {
        SEventState* pState = State();
        if (pState->nManual) return pState->nSet.load() != 0 ? kTaken : kNotTaken;
        uint32_t nExpected = 1;
        // Any non-zero word counts as set; exactly one waiter of all processes clears it.
        for (;;) {
            if (nExpected == 0) return kNotTaken;
            if (pState->nSet.compare_exchange_weak(nExpected, 0)) return kTaken;
        }
    }
    void Set() override
    {
        State()->nSet.store(1);
        std::lock_guard<std::mutex> guard(m_lock);
        WakeWaiters();
    }
    void Reset() override { State()->nSet.store(0); }

private:
    SEventState* State() const { return reinterpret_cast<SEventState*>(m_object.Payload()); }
    CShmObject m_object;
};

class CNamedMapping : public CObject {
public:
    DWORD Open(const char* pName, size_t nSize)
    {
        m_nSize = nSize;
        // A fresh object is zeroed already; a damaged one made again keeps what its holders wrote.
        return m_object.Open(pName, EShmKind::Mapping, nSize, [](uint8_t*) { return true; });
    }
    bool IsSignaled() const override { return false; }
    size_t Size() const { return m_nSize; }
    int Fd() const { return m_object.Fd(); }

private:
    CShmObject m_object;
    size_t m_nSize = 0;
};

// The views handed out, so that UnmapViewOfFile knows what to unmap. A view holds its mapping (and so the shared
// object) until it is unmapped.
struct SView {
    void* pBase;
    size_t nLen;
    CNamedMapping* pMapping;
};
struct Views {
    std::mutex lock;
    std::vector<SView> list;
};
Views& TheViews()
{
    static Immortal<Views> s_views;
    return *s_views;
}

} // namespace

HANDLE CreateNamedEvent(const char* pName, bool bManualReset, bool bInitialState)
{
    return OpenHandle<CNamedEvent>(pName, bManualReset, bInitialState);
}

} // namespace platform::kernel

using namespace platform::kernel;

HANDLE CreateMutexA(void*, BOOL bInitialOwner, const char* pName)
{
    return OpenHandle<CNamedMutex>(pName && *pName ? pName : nullptr, bInitialOwner != FALSE);
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    auto* p = hMutex ? dynamic_cast<CNamedMutex*>(FromHandle(hMutex)) : nullptr;
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!p->Unlock()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateFileMappingA(HANDLE hFile, void*, DWORD nProtect, DWORD nSizeHigh, DWORD nSizeLow, const char* pName)
{
    const uint64_t nSize = (static_cast<uint64_t>(nSizeHigh) << 32) | nSizeLow;
    if (hFile != INVALID_HANDLE_VALUE || nProtect != PAGE_READWRITE || nSize == 0 || nSize > (1ull << 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!pName || !*pName) { // the engine shares mappings only by name
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return OpenHandle<CNamedMapping>(pName, static_cast<size_t>(nSize));
}

void* MapViewOfFile(HANDLE hMapping, DWORD nAccess, DWORD nOffsetHigh, DWORD nOffsetLow, size_t nBytes)
{
    auto* p = hMapping ? dynamic_cast<CNamedMapping*>(FromHandle(hMapping)) : nullptr;
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (nOffsetHigh != 0 || nOffsetLow != 0 || nBytes > p->Size() || !(nAccess & (FILE_MAP_WRITE | FILE_MAP_READ))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (nBytes == 0) nBytes = p->Size();
    const size_t nLen = CShmObject::kHeaderSize + nBytes;
    const int nProt = (nAccess & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
    void* pBase = mmap(nullptr, nLen, nProt, MAP_SHARED, p->Fd(), 0);
    if (pBase == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Views& views = TheViews();
    bool bListed = false;
    if (GuardMapping(pBase, nLen)) {
        try {
            std::lock_guard<std::mutex> guard(views.lock);
            views.list.push_back({pBase, nLen, p});
            bListed = true;
        } catch (...) {
            UnguardMapping(pBase);
        }
    }
    if (!bListed) {
        munmap(pBase, nLen);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    p->AddRef();
    return static_cast<uint8_t*>(pBase) + CShmObject::kHeaderSize;
}

BOOL UnmapViewOfFile(const void* pView)
{
    SView view{};
    {
        Views& views = TheViews();
        std::lock_guard<std::mutex> guard(views.lock);
        size_t i = 0;
        while (i < views.list.size() && static_cast<const uint8_t*>(views.list[i].pBase) + CShmObject::kHeaderSize != pView)
            ++i;
        if (i == views.list.size()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        view = views.list[i];
        views.list[i] = views.list.back();
        views.list.pop_back();
    }
    UnguardMapping(view.pBase);
    munmap(view.pBase, view.nLen);
    view.pMapping->Release(); // outside the list's lock: the last release closes the shared object
    return TRUE;
}

bool platform::kernel::IsViewIntact(const void* pView) { return IsMappingIntact(pView); }
