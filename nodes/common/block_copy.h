// Copies between buffer descriptors for nodes that work on a block in place.
#pragma once

#include "comp/libKXEng/buffers/buffers.h"

// Copies pSrc's properties and its bytes into pDst's own memory block, so that work on pDst never touches the
// memory pSrc shares with other stages: 0, 0x80000001 for a null buffer, -1 when pDst cannot hold the bytes
// (pDst then keeps its memory and range).
int32_t CopyBlockBytes(CDatBuf* pDst, const CDatBuf* pSrc);

// The bytes of a PCM stream type's frame; 0 for null.
int32_t FrameBytesOf(const CParStrmType* pType);
