#include "devices/base/pcm_formats.h"

#include "comp/libKXEng/buffers/ref_holder.h"

const DevPcmFormat kDevPcmFormats[kDevPcmFormatCount] = {
    {48000, 2}, {48000, 1}, {44100, 2}, {44100, 1}, {32000, 2},
    {32000, 1}, {16000, 2}, {16000, 1}, {8000, 2},  {8000, 1},
};

CPCMStrmType* NewDevPcmType(int32_t nRate, int32_t nChannels)
{
    CPCMStrmType* pType = nullptr;
    if (CPCMStrmType::Create(&pType, nRate, nChannels, 16, STRM_FRAME_DURATION) != RES_OK) return nullptr;
    return pType;
}

int32_t CloneDevPcmType(int32_t nRate, int32_t nChannels, CParStrmType** ppType)
{
    auto type = CRefHolder<CPCMStrmType>::Adopt(NewDevPcmType(nRate, nChannels));
    if (!type) return RES_OUTOFMEMORY;
    return type->Clone(ppType) == RES_OK ? RES_OK : RES_OUTOFMEMORY;
}

int32_t CreateDevPcmType(int32_t nIndex, CParStrmType** ppType)
{
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    if (nIndex < 0 || nIndex >= kDevPcmFormatCount) return RES_NO_MORE_ITEMS;
    CPCMStrmType* pType = NewDevPcmType(kDevPcmFormats[nIndex].nRate, kDevPcmFormats[nIndex].nChannels);
    if (pType == nullptr) return RES_OUTOFMEMORY;
    *ppType = pType;
    return RES_OK;
}

bool IsDevPcmFormat(const CParStrmType& type)
{
    if (!type.IsPCM()) return false;
    PCMFormatRec fmt{};
    type.GetPCMFormat(&fmt);
    if (fmt.nBits != 16) return false;
    for (const DevPcmFormat& row : kDevPcmFormats)
        if (row.nRate == fmt.nSampleRate && row.nChannels == fmt.nChannels) return true;
    return false;
}
