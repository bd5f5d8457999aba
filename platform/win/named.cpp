#include "platform/win/named.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/win/immortal.h"
#include "platform/win/kobject.h"
#include "platform/win/sync.h"

namespace platform::kernel {
namespace {

using SharedWord = std::atomic<uint32_t>;
static_assert(SharedWord::is_always_lock_free, "shared words must be lock-free across processes");

enum class EKind : uint32_t { Mutex = 1, Event = 2, Mapping = 3 };

constexpr uint32_t kMagic = 0x4F4E565Au; // "ZVNO"
constexpr uint32_t kReady = 0x59444552u; // "REDY"
// How long an open waits for the creator to finish an object it has just made (real time).
constexpr auto kReadyWait = std::chrono::milliseconds(200);
constexpr size_t kMaxName = 240;

// The start of every shared object; the payload follows at kHeaderSize.
struct SHeader {
    uint32_t nMagic;
    uint32_t nKind;
    uint64_t nSize;
    SharedWord nReady;
};
constexpr size_t kHeaderSize = 64;
static_assert(sizeof(SHeader) <= kHeaderSize, "header fits its slot");

// One shared-memory object mapped whole: header and payload. The creator unlinks the name when it is destroyed.
class CShmRegion {
public:
    CShmRegion() = default;
    CShmRegion(const CShmRegion&) = delete;
    CShmRegion& operator=(const CShmRegion&) = delete;
    ~CShmRegion()
    {
        if (m_pBase) munmap(m_pBase, m_nMapped);
        if (m_fd >= 0) close(m_fd);
        if (m_bCreator && !m_path.empty()) shm_unlink(m_path.c_str());
    }

    // Makes or opens the object; fnInit prepares the payload of a new one before it is marked ready. Returns
    // ERROR_SUCCESS, ERROR_ALREADY_EXISTS (opened) or the error that refused it.
    template <class Init>
    DWORD Open(const char* pName, EKind kind, size_t nPayload, Init fnInit)
    {
        m_nMapped = kHeaderSize + nPayload;
        if (!pName) return Create(kind, nPayload, fnInit); // private to the process
        const size_t nLen = strnlen(pName, kMaxName + 1);
        if (nLen == 0 || nLen > kMaxName || std::strchr(pName, '/')) return ERROR_BAD_PATHNAME;
        try {
            m_path = std::string("/") + pName;
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        // The name may vanish between a refused create and the open (its creator closed it): try again.
        for (int nTry = 0; nTry < 4; ++nTry) {
            m_fd = shm_open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (m_fd >= 0) {
                m_bCreator = true;
                if (fchmod(m_fd, 0600) != 0 || ftruncate(m_fd, static_cast<off_t>(m_nMapped)) != 0)
                    return ERROR_ACCESS_DENIED;
                return Create(kind, nPayload, fnInit);
            }
            if (errno != EEXIST) return ERROR_ACCESS_DENIED;
            m_fd = shm_open(m_path.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (m_fd >= 0) return OpenExisting(kind, nPayload);
            if (errno != ENOENT) return ERROR_ACCESS_DENIED;
        }
        return ERROR_ACCESS_DENIED;
    }

    uint8_t* Payload() const { return static_cast<uint8_t*>(m_pBase) + kHeaderSize; }
    int Fd() const { return m_fd; }

private:
    SHeader* Header() const { return static_cast<SHeader*>(m_pBase); }

    bool Map()
    {
        const int nFlags = m_fd >= 0 ? MAP_SHARED : MAP_SHARED | MAP_ANONYMOUS;
        void* p = mmap(nullptr, m_nMapped, PROT_READ | PROT_WRITE, nFlags, m_fd, 0);
        if (p == MAP_FAILED) return false;
        m_pBase = p;
        return true;
    }

    template <class Init>
    DWORD Create(EKind kind, size_t nPayload, Init fnInit)
    {
        if (!Map()) return ERROR_NOT_ENOUGH_MEMORY;
        SHeader* pHeader = Header();
        pHeader->nMagic = kMagic;
        pHeader->nKind = static_cast<uint32_t>(kind);
        pHeader->nSize = nPayload;
        if (!fnInit(Payload())) return ERROR_NOT_ENOUGH_MEMORY;
        pHeader->nReady.store(kReady, std::memory_order_release);
        return ERROR_SUCCESS;
    }

    DWORD OpenExisting(EKind kind, size_t nPayload)
    {
        struct stat st;
        if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
            return ERROR_ACCESS_DENIED;
        // Mapping no more than the object holds keeps every access inside it (no SIGBUS).
        if (st.st_size < static_cast<off_t>(m_nMapped)) return ERROR_INVALID_HANDLE;
        if (!Map()) return ERROR_NOT_ENOUGH_MEMORY;
        SHeader* pHeader = Header();
        const auto tEnd = std::chrono::steady_clock::now() + kReadyWait;
        while (pHeader->nReady.load(std::memory_order_acquire) != kReady) {
            if (std::chrono::steady_clock::now() >= tEnd) return ERROR_INVALID_HANDLE; // half-made
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (pHeader->nMagic != kMagic || pHeader->nKind != static_cast<uint32_t>(kind) || pHeader->nSize < nPayload)
            return ERROR_INVALID_HANDLE;
        return ERROR_ALREADY_EXISTS;
    }

    std::string m_path;
    int m_fd = -1;
    bool m_bCreator = false;
    void* m_pBase = nullptr;
    size_t m_nMapped = 0;
};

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

class CNamedMutex : public CObject {
public:
    DWORD Open(const char* pName, bool bInitialOwner)
    {
        const DWORD nResult = m_region.Open(pName, EKind::Mutex, sizeof(pthread_mutex_t), [](uint8_t* p) {
            pthread_mutexattr_t attr;
            if (pthread_mutexattr_init(&attr) != 0) return false;
            bool bOk = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                       pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                       pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                       pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(p), &attr) == 0;
            pthread_mutexattr_destroy(&attr);
            return bOk;
        });
        if (nResult == ERROR_SUCCESS && bInitialOwner) TryTake();
        return nResult;
    }
    bool IsSignaled() const override { return false; }
    bool IsPolled() const override { return true; }
    int TryTake() override
    {
        const int nErr = pthread_mutex_trylock(Mutex());
        if (nErr != 0 && nErr != EOWNERDEAD) return kNotTaken;
        if (nErr == EOWNERDEAD) pthread_mutex_consistent(Mutex());
        if (m_nOwner.load() == ThisThread()) {
            ++m_nDepth;
        } else {
            m_nOwner.store(ThisThread());
            m_nDepth = 1;
        }
        return nErr == 0 ? kTaken : kTakenAbandoned;
    }
    // Only the owning thread, through the handle it took the mutex with, releases it.
    bool Unlock()
    {
        if (m_nOwner.load() != ThisThread()) return false;
        if (--m_nDepth == 0) m_nOwner.store(0);
        if (pthread_mutex_unlock(Mutex()) != 0) return false;
        std::lock_guard<std::mutex> guard(m_lock);
        WakeWaiters();
        return true;
    }

private:
    static uintptr_t ThisThread()
    {
        static thread_local char t_tag;
        return reinterpret_cast<uintptr_t>(&t_tag);
    }
    std::atomic<uintptr_t> m_nOwner{0};
    int m_nDepth = 0; // touched by the owner only
    pthread_mutex_t* Mutex() const { return reinterpret_cast<pthread_mutex_t*>(m_region.Payload()); }
    CShmRegion m_region;
};

struct SEventState {
    SharedWord nSet;
    uint32_t nManual;
};

class CNamedEvent : public CEventBase {
public:
    DWORD Open(const char* pName, bool bManual, bool bInitial)
    {
        return m_region.Open(pName, EKind::Event, sizeof(SEventState), [bManual, bInitial](uint8_t* p) {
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
    SEventState* State() const { return reinterpret_cast<SEventState*>(m_region.Payload()); }
    CShmRegion m_region;
};

class CNamedMapping : public CObject {
public:
    DWORD Open(const char* pName, size_t nSize)
    {
        m_nSize = nSize;
        return m_region.Open(pName, EKind::Mapping, nSize, [](uint8_t*) { return true; }); // ftruncate zeroes
    }
    bool IsSignaled() const override { return false; }
    size_t Size() const { return m_nSize; }
    int Fd() const { return m_region.Fd(); }

private:
    CShmRegion m_region;
    size_t m_nSize = 0;
};

// The views handed out, so that UnmapViewOfFile knows what to unmap.
struct SView {
    void* pBase;
    size_t nLen;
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
    const size_t nLen = kHeaderSize + nBytes;
    const int nProt = (nAccess & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
    void* pBase = mmap(nullptr, nLen, nProt, MAP_SHARED, p->Fd(), 0);
    if (pBase == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Views& views = TheViews();
    try {
        std::lock_guard<std::mutex> guard(views.lock);
        views.list.push_back({pBase, nLen});
    } catch (...) {
        munmap(pBase, nLen);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<uint8_t*>(pBase) + kHeaderSize;
}

BOOL UnmapViewOfFile(const void* pView)
{
    Views& views = TheViews();
    std::lock_guard<std::mutex> guard(views.lock);
    for (size_t i = 0; i < views.list.size(); ++i) {
        SView v = views.list[i];
        if (static_cast<const uint8_t*>(v.pBase) + kHeaderSize == pView) {
            views.list[i] = views.list.back();
            views.list.pop_back();
            munmap(v.pBase, v.nLen);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
