#include "devices/sources/hook_debug_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/win/system.h"
#include "platform/win/thread.h"

void HookDebugLog(const char* pFormat, ...)
{
    char text[1024];
    va_list args;
    va_start(args, pFormat);
    vsnprintf(text, sizeof(text), pFormat, args);
    va_end(args);
    OutputDebugStringA(text);
}

unsigned long HookPid() { return static_cast<unsigned long>(GetCurrentProcessId()); }
