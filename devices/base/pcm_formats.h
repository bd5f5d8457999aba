// The PCM formats every capture and render device offers and accepts: 16-bit PCM with 20 ms frames at these
// rates and channel counts, in the order the devices enumerate them.
#pragma once

#include <cstdint>

#include "comp/libKXEng/buffers/strm_type.h"

struct DevPcmFormat {
    int32_t nRate;
    int32_t nChannels;
};

constexpr int32_t kDevPcmFormatCount = 10;
extern const DevPcmFormat kDevPcmFormats[kDevPcmFormatCount];

// A new PCM type (one reference) for row nIndex: 0, 3 past the last row (or a negative index), 0x80000001 for a
// null out pointer, 0x80000000 without memory.
int32_t CreateDevPcmType(int32_t nIndex, CParStrmType** ppType);
// A new 16-bit, 20 ms PCM type of the given rate and channels, one reference; null without memory.
CPCMStrmType* NewDevPcmType(int32_t nRate, int32_t nChannels);
// A clone of that type into *ppType, as a device's output type offer: 0, or 0x80000000 without memory.
int32_t CloneDevPcmType(int32_t nRate, int32_t nChannels, CParStrmType** ppType);
// Whether the type is PCM (major 1, subtype 0x1001) of 16 bits at a row's rate and channel count.
bool IsDevPcmFormat(const CParStrmType& type);
