// The engine library's exported functions (C linkage, C calling convention).
#pragma once

#include <cstdint>

#include "zavo_result.h"

#if defined(__GNUC__)
#define ZAVO_API extern "C" __attribute__((visibility("default")))
#else
#define ZAVO_API extern "C"
#endif

// The host's log callback: one NUL-terminated UTF-16 line per call, trailing newline included. It is called on
// any engine thread, one call at a time.
typedef void (*ZAVO_LogFunc)(const char16_t* pszLine);

// Stores the log callback; null sends the lines to the debugger output again. Always returns 0.
ZAVO_API int32_t ZAVO_SetLogFunc(ZAVO_LogFunc pfnLog);
