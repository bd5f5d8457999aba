// A bare stream-type record of a major type and a subtype, as the network nodes of both paths offer.
#pragma once

#include "comp/libKXEng/buffers/strm_type.h"

// A record of nMajor/nSubType with one reference: 0, 0x80000001 for a null out pointer, 0x80000000 without memory.
inline int32_t MakeStrmType(int32_t nMajor, int32_t nSubType, CParStrmType** ppType)
{
    return CRefPtr::Create(ppType, [&](CParStrmType* pType) {
        pType->SetMajorType(nMajor);
        pType->SetSubType(nSubType);
        return RES_OK;
    });
}
