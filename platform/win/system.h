// System facts and the debugger output.
#pragma once

#include <functional>

#include "platform/win/types.h"

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];
};

// Fills the record from the process-wide version setting; the size field is left as the caller set it.
BOOL GetVersionExW(OSVERSIONINFOW* pInfo);

// The debugger output: stderr unless a sink is installed.
void OutputDebugStringA(const char* pText);

namespace platform {

// The operating-system major version that the engine sees (default 6). Device objects read it when they are
// made, so tests set it before creating them.
void SetOsMajorVersion(DWORD nMajor);
DWORD GetOsMajorVersion();

// Replaces the debugger output; an empty function restores stderr. The sink is called with one text at a time.
void SetDebugOutputSink(std::function<void(const char*)> fnSink);

} // namespace platform
