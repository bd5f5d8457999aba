// Lines of the hook reader and its ring: formatted into a 1024-byte buffer and written to the debugger output
// (not the engine log), each carrying the process ID in its text.
#pragma once

#include "devices/base/log_limit.h"

void HookDebugLog(const char* pFormat, ...) KX_PRINTF_FORMAT(1, 2);
// The process ID that the lines carry.
unsigned long HookPid();

// A line written for its first nMax occurrences in the process only (one counter per call site).
#define HOOK_DEBUG_FIRST(nMax, ...)                                                                                  \
    do {                                                                                                             \
        static CLogLimit s_hookLogLimit(nMax);                                                                       \
        if (s_hookLogLimit.Allow()) HookDebugLog(__VA_ARGS__);                                                       \
    } while (0)
