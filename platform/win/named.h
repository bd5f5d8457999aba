// Named kernel objects shared with other processes: mutexes, events (CreateEventA with a name) and page-file
// backed file mappings. Each lives in a POSIX shared-memory object "/" + name (shm_object.h): an object lives while
// any process holds it (a handle or a view), a process that ends, however it ends, holds nothing any more, and the
// last holder takes the name with it. An object that no process holds any more is made fresh by the next open,
// as a new kernel object would be, so a process that died cannot leave its state to a later one. An opened object
// is used only when it belongs to this user, grants nothing to group or others, is large enough and carries the
// header of its kind; another kind of object is refused. An object another process signals cannot wake a wait
// here, so waits on named objects poll them every millisecond; they take part in WaitForMultipleObjects (not with
// bWaitAll) beside local handles.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win/types.h"

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_NOT_OWNER = 288;

// Mutexes: recursive, owned by a thread, robust across processes: a wait that takes a mutex whose owner thread
// ended (or whose owner word was damaged) gives WAIT_ABANDONED_0 (+ index) and owns it. An unnamed mutex is
// private to the process. After opening an existing named mutex GetLastError gives ERROR_ALREADY_EXISTS, else
// ERROR_SUCCESS.
HANDLE CreateMutexA(void* pSecurity, BOOL bInitialOwner, const char* pName);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE hMutex);

// Only named, page-file backed mappings (hFile INVALID_HANDLE_VALUE) with PAGE_READWRITE; a new one is zeroed. The size
// is nSizeHigh:nSizeLow bytes; an existing mapping must hold at least that many. ERROR_ALREADY_EXISTS as above.
HANDLE CreateFileMappingA(HANDLE hFile, void* pSecurity, DWORD nProtect, DWORD nSizeHigh, DWORD nSizeLow,
                          const char* pName);
// Maps nBytes (0: the whole mapping) from the given offset, which must be 0. The view stays valid (and holds the
// mapping) after the mapping's handle closes, until UnmapViewOfFile. Another process may shrink the object under
// the view: its pages then read as zeros from then on instead of raising SIGBUS (IsViewIntact tells).
void* MapViewOfFile(HANDLE hMapping, DWORD nAccess, DWORD nOffsetHigh, DWORD nOffsetLow, size_t nBytes);
BOOL UnmapViewOfFile(const void* pView);

namespace platform::kernel {

// CreateEventA with a name comes here.
HANDLE CreateNamedEvent(const char* pName, bool bManualReset, bool bInitialState);

// Whether a view of MapViewOfFile still shows its shared object: false once another process shrank the object
// under it (the view then reads zeros, and what is written to it reaches no other process).
bool IsViewIntact(const void* pView);

// Test kits run the named objects of their processes under a name space of their own, so that test runs on one
// machine never meet; the engine itself never sets one. Set it before any named object is opened: at most 15
// characters, no '/'; false (nothing changed) otherwise.
bool SetNameSpace(const char* pSpace);
// The POSIX shared-memory object behind a name: "/" + the name space + the name.
std::string SharedObjectPath(const char* pName);

} // namespace platform::kernel
