// The loader, directory and COM calls around the Windows Media writer, and the seam that picks its backend.
// Libraries are "loaded" by asking the process's backend (FFmpeg unless a test installs another); directories
// are POSIX paths and end in "/" where the writer joins them with a file name.
#pragma once

#include <string>

#include "platform/win/com.h"
#include "platform/win/types.h"

using HMODULE = void*;
using FARPROC = void (*)();

constexpr UINT MAX_PATH = 260;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;

// A handle of the library at pszPath when the backend can load it; null (last error 126) otherwise.
HMODULE LoadLibraryW(const char16_t* pszPath);
// The named entry point of a handle from LoadLibraryW; null (last error 127) when it has none.
FARPROC GetProcAddress(HMODULE hModule, const char* pszName);
BOOL FreeLibrary(HMODULE hModule);

// The system directory from the process setting, without a trailing separator: its length when it fits in
// nSize characters with its NUL, the size needed when it does not, 0 when there is none.
UINT GetSystemDirectoryW(char16_t* pBuffer, UINT nSize);
// "zavo_kx.dll" names the object file that holds the engine (the shared library, or the program the engine is
// linked into); any other name gives null (last error 126).
HMODULE GetModuleHandleW(const char16_t* pszName);
// The absolute path of a module from GetModuleHandleW: its length, or 0 when it is unknown or does not fit
// (last error 122; the buffer then holds the cut path).
DWORD GetModuleFileNameW(HMODULE hModule, char16_t* pBuffer, DWORD nSize);


namespace platform {

// What loads the Windows Media libraries.
class IWmfBackend {
public:
    // Called by CoInitialize (platform/win/com.h) before the count changes, while this backend is installed: a
    // failure is returned and the count stays.
    virtual HRESULT OnCoInitialize() = 0;
    // Whether the library file at strPath loads.
    virtual bool LoadModule(const std::u16string& strPath) = 0;
    virtual FARPROC GetEntry(const std::u16string& strPath, const char* pszName) = 0;
    virtual void FreeModule(const std::u16string& strPath) = 0;

protected:
    virtual ~IWmfBackend() = default;
};

// Installs a backend for the process (null: the FFmpeg backend). The caller keeps it alive while installed.
void SetWmfBackend(IWmfBackend* pBackend);
IWmfBackend* GetWmfBackend();

// The directory GetSystemDirectoryW reports ("/usr/lib" by default; empty: none).
void SetSystemDirectory(const std::u16string& strDir);
// Makes GetModuleHandleW fail (true) or work again (false), for tests of the fall-back paths.
void SetModuleLookupFails(bool bFail);

} // namespace platform
