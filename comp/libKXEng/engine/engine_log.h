// The engine's line for a failing topology call.
#pragma once

#include <cstdint>

// Logs "[ERROR] Engine -- <pszCall> return error [<code text>]\n" when nResult is not 0; returns nResult.
int32_t LogTopoFailure(int32_t nResult, const char* pszCall);
