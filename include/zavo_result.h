// Result codes of the engine's operations. Every code has a text (GetResultString); any other reads
// "Unknown Error".
#pragma once

#include <cstdint>

// Failures are negative and other outcomes zero or positive, so the sign alone separates them:
// RES_NO_MORE_ITEMS (3) and RES_KX_WARNING (0x00020000) do not count as failures. The upper half
// of a failure code groups it, 0x8000 for general failures and 0x8001 for the capture and render
// devices, while RES_FAIL (-1) stands outside the groups.
constexpr int32_t RES_OK = 0;
constexpr int32_t RES_FALSE = 1;
constexpr int32_t RES_MORE_ITEMS = 2;
constexpr int32_t RES_NO_MORE_ITEMS = 3;
constexpr int32_t RES_NEED_INPUT = 4;
constexpr int32_t RES_FAIL = -1;

// The literal exceeds the range of int32_t, hence the cast; 0x80000000 becomes -2147483648.
constexpr int32_t RES_OUTOFMEMORY = static_cast<int32_t>(0x80000000u);
constexpr int32_t RES_NULLPOINTER = static_cast<int32_t>(0x80000001u);
constexpr int32_t RES_INVALIDARG = static_cast<int32_t>(0x80000002u);
constexpr int32_t RES_BUILD_TOPO = static_cast<int32_t>(0x80000003u);
constexpr int32_t RES_START_ENGINE = static_cast<int32_t>(0x80000004u);
constexpr int32_t RES_STOP_ENGINE = static_cast<int32_t>(0x80000005u);
constexpr int32_t RES_NOT_FOUND = static_cast<int32_t>(0x80000006u);

constexpr int32_t RES_CREATE_CAPTURE = static_cast<int32_t>(0x80010000u);
constexpr int32_t RES_INIT_CAPTURE = static_cast<int32_t>(0x80010001u);
constexpr int32_t RES_START_CAPTURE = static_cast<int32_t>(0x80010002u);
constexpr int32_t RES_CREATE_RENDER = static_cast<int32_t>(0x80010003u);
constexpr int32_t RES_INIT_RENDER = static_cast<int32_t>(0x80010004u);
constexpr int32_t RES_START_RENDER = static_cast<int32_t>(0x80010005u);

constexpr int32_t RES_KX_ERROR = static_cast<int32_t>(0x80020000u);
constexpr int32_t RES_KX_WARNING = 0x00020000;
