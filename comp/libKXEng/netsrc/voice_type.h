// The stream type of voice packets on the receive links: major type 3, subtype 0x3001.
#pragma once

#include "comp/libKXEng/buffers/strm_type_make.h"

// The offer of a pin that carries voice packets: index 0 is the voice type (one reference for the caller), past
// it there is nothing (3); -1 when the type cannot be made.
inline int32_t OfferVoiceType(int32_t nIndex, CParStrmType** ppType)
{
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    return MakeStrmType(STRM_MAJOR_VOICE, STRM_SUBTYPE_VOICE, ppType) == RES_OK ? RES_OK : RES_FAIL;
}
