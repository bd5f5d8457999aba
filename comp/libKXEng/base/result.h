// The text of a result code, for log lines and hosts.
#pragma once

#include <cstdint>

#include "zavo_result.h"

// A constant static text; never null.
const char* GetResultString(int32_t nCode);
