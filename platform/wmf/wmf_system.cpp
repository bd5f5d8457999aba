/*
 * Maps the Win32 loader calls onto a replaceable backend and POSIX module lookup. LoadLibraryW
 * wraps the current backend and the path in a heap handle, and GetProcAddress and FreeLibrary work
 * through that handle. GetModuleHandleW instead returns a plain address, which GetModuleFileNameW
 * resolves with dladdr, so the two kinds of handle must not be mixed. The backend pointer and the
 * lookup switch are atomics; a mutex guards the directory string.
 */
#include "platform/wmf/wmf_system.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/win/com.h"
#include "platform/win/sync.h"
#include "platform/win/text.h"
#include "platform/wmf/ff_backend.h"

namespace {

// Remembers the backend that loaded the library, so a SetWmfBackend call between load and free
// does not redirect the free. That backend must outlive the handle.
struct LoadedModule {
    platform::IWmfBackend* pBackend;
    std::u16string strPath;
};

std::atomic<platform::IWmfBackend*> g_pBackend{nullptr};
std::atomic<bool> g_bModuleLookupFails{false};

std::mutex& SystemDirLock()
{
    static std::mutex s_lock;
    return s_lock;
}

std::u16string& SystemDir()
{
    static std::u16string s_dir = u"/usr/lib";
    return s_dir;
}

// An address inside the engine's own object file, for dladdr.
const char g_cModuleMarker = 0;

// Copies strText with its NUL when it fits: its length; else the cut text and 0 with ERROR_INSUFFICIENT_BUFFER.
DWORD CopyOut(const std::u16string& strText, char16_t* pBuffer, DWORD nSize)
{
    if (pBuffer == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The NUL counts: "/usr/lib" has 8 characters and needs nSize 9. With nSize 5 the buffer gets
    // "/usr" and its NUL, and the result is 0.
    if (strText.size() + 1 > nSize) {
        std::memcpy(pBuffer, strText.data(), (nSize - 1) * sizeof(char16_t));
        pBuffer[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(pBuffer, strText.c_str(), (strText.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(strText.size());
}

} // namespace

HMODULE LoadLibraryW(const char16_t* pszPath)
{
    if (pszPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    platform::IWmfBackend* pBackend = platform::GetWmfBackend();
    std::u16string strPath(pszPath);
    if (!pBackend->LoadModule(strPath)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    LoadedModule* pModule = new (std::nothrow) LoadedModule{pBackend, strPath};
    if (pModule == nullptr) {
        // The backend has already loaded the module, so the load is undone when no handle can be
        // made for it.
        pBackend->FreeModule(strPath);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return pModule;
}

FARPROC GetProcAddress(HMODULE hModule, const char* pszName)
{
    auto* pModule = static_cast<LoadedModule*>(hModule);
    FARPROC pfn = pModule != nullptr && pszName != nullptr ? pModule->pBackend->GetEntry(pModule->strPath, pszName)
                                                           : nullptr;
    if (pfn == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return pfn;
}

BOOL FreeLibrary(HMODULE hModule)
{
    auto* pModule = static_cast<LoadedModule*>(hModule);
    if (pModule == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pModule->pBackend->FreeModule(pModule->strPath);
    delete pModule;
    return TRUE;
}

UINT GetSystemDirectoryW(char16_t* pBuffer, UINT nSize)
{
    std::u16string strDir;
    {
        std::lock_guard<std::mutex> lock(SystemDirLock());
        strDir = SystemDir();
    }
    if (strDir.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A short buffer is answered with the size including the NUL, a fit with the length without
    // it: for "/usr/lib", nSize 8 gives 9 and nSize 9 gives 8. A result above nSize therefore
    // means nothing was copied.
    if (pBuffer == nullptr || strDir.size() + 1 > nSize) return static_cast<UINT>(strDir.size() + 1);
    return CopyOut(strDir, pBuffer, nSize);
}

HMODULE GetModuleHandleW(const char16_t* pszName)
{
    if (g_bModuleLookupFails.load() || pszName == nullptr || std::u16string(pszName) != u"zavo_kx.dll") {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Only the address matters: dladdr finds the object file that contains it. It must not go to
    // FreeLibrary, which would delete it as a LoadedModule.
    return const_cast<char*>(&g_cModuleMarker);
}

DWORD GetModuleFileNameW(HMODULE hModule, char16_t* pBuffer, DWORD nSize)
{
    Dl_info info{};
    if (hModule == nullptr || dladdr(hModule, &info) == 0 || info.dli_fname == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char szReal[PATH_MAX];
    // The loader may report a relative or linked name; realpath resolves it, and if that fails the
    // reported name is used unchanged.
    const char* pszPath = realpath(info.dli_fname, szReal) != nullptr ? szReal : info.dli_fname;
    return CopyOut(platform::Utf8ToUtf16(pszPath), pBuffer, nSize);
}

namespace platform {

namespace {
HRESULT TellBackendCoInitialize() { return GetWmfBackend()->OnCoInitialize(); }
} // namespace

void SetWmfBackend(IWmfBackend* pBackend)
{
    // Stored before the hook is set, because the hook looks the backend up at each call.
    g_pBackend.store(pBackend);
    // The FFmpeg backend has nothing to do at COM initialisation; a test backend journals it.
    SetComInitHook(pBackend != nullptr ? &TellBackendCoInitialize : nullptr);
}

IWmfBackend* GetWmfBackend()
{
    IWmfBackend* pBackend = g_pBackend.load();
    return pBackend != nullptr ? pBackend : &FfmpegWmfBackend();
}

void SetSystemDirectory(const std::u16string& strDir)
{
    std::lock_guard<std::mutex> lock(SystemDirLock());
    SystemDir() = strDir;
}

void SetModuleLookupFails(bool bFail) { g_bModuleLookupFails.store(bFail); }

} // namespace platform
