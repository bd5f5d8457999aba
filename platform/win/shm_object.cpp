#include "platform/win/shm_object.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/win/mapping_guard.h"
#include "platform/win/named.h"

namespace platform::kernel {
namespace {

constexpr uint32_t kMagic = 0x4F4E565Au; // "ZVNO"
constexpr uint32_t kReady = 0x59444552u; // "REDY"
constexpr size_t kMaxName = 240;
constexpr size_t kMaxSpace = 15;

// The lock bytes of every object (locks may lie past a file's end).
constexpr off_t kHolderByte = 0;
constexpr off_t kSetUpByte = 1;
// How long an open waits for another process's open or close of the same object to end (real time); both hold
// the set-up lock for a few system calls only, so only a process that keeps it on purpose makes an open fail.
constexpr auto kOpenSetUpWait = std::chrono::milliseconds(2000);
// A close that cannot have the set-up lock leaves the name behind: the next open finds no holder and makes the
// object fresh.
constexpr auto kCloseSetUpWait = std::chrono::milliseconds(200);

struct SHeader {
    uint32_t nMagic;
    uint32_t nKind;
    uint64_t nSize;
    std::atomic<uint32_t> nReady;
};
static_assert(sizeof(SHeader) <= CShmObject::kHeaderSize, "header fits its slot");

// Set before any object is opened (test kits only), read by every open after.
char g_szSpace[kMaxSpace + 1] = "";

bool SetLock(int fd, short nType, off_t nAt)
{
    struct flock lock = {};
    lock.l_type = nType;
    lock.l_whence = SEEK_SET;
    lock.l_start = nAt;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool TakeSetUpLock(int fd, std::chrono::milliseconds wait)
{
    const auto tEnd = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (SetLock(fd, F_WRLCK, kSetUpByte)) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= tEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Whether the name still leads to the file open as fd (a last holder may have unlinked it, and another process
// made a new one, between this process's open and its lock).
bool NameLeadsTo(const std::string& path, int fd)
{
    const int fdName = shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fdName < 0) return false;
    struct stat byName, byFd;
    const bool bSame = fstat(fdName, &byName) == 0 && fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
                       byName.st_ino == byFd.st_ino;
    close(fdName);
    return bSame;
}

bool IsPrivateFileOfThisUser(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

bool SetNameSpace(const char* pSpace)
{
    const size_t nLen = pSpace ? strnlen(pSpace, kMaxSpace + 1) : 0;
    if (nLen > kMaxSpace || (pSpace && std::strchr(pSpace, '/'))) return false;
    std::memcpy(g_szSpace, pSpace ? pSpace : "", nLen);
    g_szSpace[nLen] = '\0';
    return true;
}

std::string SharedObjectPath(const char* pName) { return std::string("/") + g_szSpace + pName; }

CShmObject::~CShmObject()
{
    Unmap();
    if (m_fd >= 0 && m_bHolder && TakeSetUpLock(m_fd, kCloseSetUpWait)) {
        // Our read lock becomes a write lock only when no other process holds the object: we are its last holder.
        if (SetLock(m_fd, F_WRLCK, kHolderByte) && NameLeadsTo(m_path, m_fd)) shm_unlink(m_path.c_str());
    }
    CloseFd(); // drops this process's locks
}

DWORD CShmObject::OpenWith(const char* pName, EShmKind kind, size_t nPayload, FnInit fnInit, const void* pContext)
{
    m_nMapped = kHeaderSize + nPayload;
    if (!pName) { // private to the process
        if (!Map(MAP_SHARED | MAP_ANONYMOUS)) return ERROR_NOT_ENOUGH_MEMORY;
        return Format(kind, nPayload, fnInit, pContext) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    }
    const size_t nLen = strnlen(pName, kMaxName + 1);
    if (nLen == 0 || nLen > kMaxName || std::strchr(pName, '/')) return ERROR_BAD_PATHNAME;
    try {
        m_path = SharedObjectPath(pName);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The name may lead elsewhere once the set-up lock is ours (its last holder closed it meanwhile): try again.
    for (int nTry = 0; nTry < 4; ++nTry) {
        m_fd = shm_open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) return ERROR_ACCESS_DENIED;
        if (!IsPrivateFileOfThisUser(m_fd) || !TakeSetUpLock(m_fd, kOpenSetUpWait)) {
            CloseFd();
            return ERROR_ACCESS_DENIED;
        }
        if (!NameLeadsTo(m_path, m_fd)) {
            CloseFd();
            continue;
        }
        const DWORD nResult = OpenLocked(kind, nPayload, fnInit, pContext);
        if (nResult != ERROR_SUCCESS && nResult != ERROR_ALREADY_EXISTS) {
            Unmap();
            CloseFd();
            return nResult;
        }
        SetLock(m_fd, F_UNLCK, kSetUpByte);
        return nResult;
    }
    return ERROR_ACCESS_DENIED;
}

DWORD CShmObject::OpenLocked(EShmKind kind, size_t nPayload, FnInit fnInit, const void* pContext)
{
    if (SetLock(m_fd, F_WRLCK, kHolderByte)) {
        // No process holds it: made just now, or left by holders that are gone. Truncating to 0 first zeroes it.
        if (ftruncate(m_fd, 0) != 0 || fchmod(m_fd, 0600) != 0 || ftruncate(m_fd, static_cast<off_t>(m_nMapped)) != 0)
            return ERROR_ACCESS_DENIED;
        if (!Map(MAP_SHARED) || !Format(kind, nPayload, fnInit, pContext)) return ERROR_NOT_ENOUGH_MEMORY;
        if (!SetLock(m_fd, F_RDLCK, kHolderByte)) return ERROR_ACCESS_DENIED;
        m_bHolder = true;
        return ERROR_SUCCESS;
    }
    if (!SetLock(m_fd, F_RDLCK, kHolderByte)) return ERROR_ACCESS_DENIED;
    m_bHolder = true;
    // Mapping no more than the object holds keeps every access inside it.
    struct stat st;
    if (fstat(m_fd, &st) != 0 || st.st_size < static_cast<off_t>(m_nMapped)) return ERROR_INVALID_HANDLE;
    if (!Map(MAP_SHARED)) return ERROR_NOT_ENOUGH_MEMORY;
    const SHeader* pHeader = static_cast<const SHeader*>(m_pBase);
    const bool bObject = pHeader->nMagic == kMagic && pHeader->nReady.load(std::memory_order_acquire) == kReady;
    if (bObject && pHeader->nKind == static_cast<uint32_t>(kind) && pHeader->nSize >= nPayload)
        return ERROR_ALREADY_EXISTS;
    if (bObject) return ERROR_INVALID_HANDLE; // another kind of object, or a smaller one
    // Damaged: no object's header, while holders keep it (a creator finishes under the set-up lock).
    return Format(kind, nPayload, fnInit, pContext) ? ERROR_ALREADY_EXISTS : ERROR_NOT_ENOUGH_MEMORY;
}

bool CShmObject::Map(int nFlags)
{
    void* p = mmap(nullptr, m_nMapped, PROT_READ | PROT_WRITE, nFlags, m_fd, 0);
    if (p == MAP_FAILED) return false;
    m_pBase = p;
    m_bGuarded = (nFlags & MAP_ANONYMOUS) == 0;
    if (m_bGuarded && !GuardMapping(m_pBase, m_nMapped)) {
        m_bGuarded = false;
        Unmap();
        return false;
    }
    return true;
}

bool CShmObject::Format(EShmKind kind, size_t nPayload, FnInit fnInit, const void* pContext)
{
    SHeader* pHeader = static_cast<SHeader*>(m_pBase);
    pHeader->nReady.store(0, std::memory_order_relaxed);
    pHeader->nMagic = kMagic;
    pHeader->nKind = static_cast<uint32_t>(kind);
    pHeader->nSize = nPayload;
    if (!fnInit(pContext, Payload())) return false;
    pHeader->nReady.store(kReady, std::memory_order_release);
    return true;
}

void CShmObject::Unmap()
{
    if (!m_pBase) return;
    if (m_bGuarded) UnguardMapping(m_pBase);
    munmap(m_pBase, m_nMapped);
    m_pBase = nullptr;
    m_bGuarded = false;
}

void CShmObject::CloseFd()
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

} // namespace platform::kernel
