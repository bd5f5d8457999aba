/*
 * Copies a buffer's bytes and properties into another buffer's own memory after a capacity check,
 * and finds the frame size of a stream type.
 */
#include "nodes/common/block_copy.h"

#include <cstring>

#include "comp/libKXEng/buffers/strm_type.h"

int32_t CopyBlockBytes(CDatBuf* pDst, const CDatBuf* pSrc)
{
    if (pDst == nullptr || pSrc == nullptr) return RES_NULLPOINTER;
    int32_t nLen = 0;
    uint8_t* pSrcData = nullptr;
    pSrc->GetData(&nLen, &pSrcData);
    if (nLen > pDst->GetCapacity()) return RES_FAIL;
    uint8_t* pDstData = nullptr;
    pDst->GetData(nullptr, &pDstData);
    if (nLen > 0) memmove(pDstData, pSrcData, static_cast<size_t>(nLen));
    pDst->SetLength(nLen);
    return pDst->CopyProps(pSrc);
}

int32_t FrameBytesOf(const CParStrmType* pType)
{
    if (pType == nullptr) return 0;
    if (const auto* pKnown = dynamic_cast<const CPCMStrmType*>(pType)) return pKnown->GetFrameBytes();
    CPCMStrmType* pPcm = nullptr;
    // A type of another class is measured through a temporary PCM copy; a failed copy gives 0.
    int32_t nBytes = CPCMStrmType::CreateCopy(&pPcm, pType) == RES_OK ? pPcm->GetFrameBytes() : 0;
    CRefPtr::Release(&pPcm);
    return nBytes;
}
