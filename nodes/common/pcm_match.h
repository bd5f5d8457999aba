// Format checks shared by the nodes.
#pragma once

#include "comp/libKXEng/buffers/strm_type.h"

// The PCM record of a stream type; all zero for null.
inline PCMFormatRec PcmFormatOf(const CParStrmType* pType)
{
    PCMFormatRec fmt{};
    if (pType != nullptr) pType->GetPCMFormat(&fmt);
    return fmt;
}

// Both types exist and have the same sample rate and channel count.
inline bool SameRateAndChannels(const CParStrmType* pA, const CParStrmType* pB)
{
    if (pA == nullptr || pB == nullptr) return false;
    const PCMFormatRec a = PcmFormatOf(pA);
    const PCMFormatRec b = PcmFormatOf(pB);
    return a.nSampleRate == b.nSampleRate && a.nChannels == b.nChannels;
}

// Both types exist and have the same sample rate, bit depth and channel count.
inline bool SameRateBitsAndChannels(const CParStrmType* pA, const CParStrmType* pB)
{
    if (pA == nullptr || pB == nullptr) return false;
    const PCMFormatRec a = PcmFormatOf(pA);
    const PCMFormatRec b = PcmFormatOf(pB);
    return a.nSampleRate == b.nSampleRate && a.nBits == b.nBits && a.nChannels == b.nChannels;
}

// A rate and channel count the send chain's voice processing takes: 1 to 7 channels at 8000 to 96000 Hz.
inline bool IsVoiceProcessingFormat(int32_t nRate, int32_t nChannels)
{
    return nChannels >= 1 && nChannels <= 7 && nRate >= 8000 && nRate <= 96000;
}

// A PCM copy of pType with one reference for the caller, null for a null type or without memory.
inline CPCMStrmType* PcmCopyOf(const CParStrmType* pType)
{
    CPCMStrmType* pCopy = nullptr;
    if (pType != nullptr) CPCMStrmType::CreateCopy(&pCopy, pType); // null on failure
    return pCopy;
}
