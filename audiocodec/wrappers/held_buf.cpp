/*
 * Reads a buffer's bytes, reporting a lost or unusable frame as false with null and 0.
 */
#include "audiocodec/wrappers/held_buf.h"

bool GetPayload(const CDatBuf* pBuf, const uint8_t** ppData, int* pnLen)
{
    *ppData = nullptr;
    *pnLen = 0;
    uint8_t* pData = nullptr;
    int32_t nLen = 0;
    // The outputs are filled only past this test, so a false result never leaves a stale pointer
    // or length.
    if (pBuf == nullptr || pBuf->GetData(&nLen, &pData) != 0 || pData == nullptr || nLen <= 0) return false;
    *ppData = pData;
    *pnLen = nLen;
    return true;
}

bool GetReceivedPayload(const CDatBuf* pBuf, const uint8_t** ppData, int* pnLen)
{
    // The mark wins over any bytes the buffer still carries.
    if (pBuf != nullptr && (pBuf->GetFlags() & DBF_LOST) != 0) {
        *ppData = nullptr;
        *pnLen = 0;
        return false;
    }
    return GetPayload(pBuf, ppData, pnLen);
}
