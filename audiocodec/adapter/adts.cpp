#include "audiocodec/adapter/adts.h"

#include "platform/aacplus/aac_rates.h"

namespace audiocodec {

int AdtsRateIndex(int nCoreRate)
{
    for (int i = 0; i < kAacRateCount; ++i)
        if (nCoreRate >= kAacSampleRates[i] - 1000) return i;
    return kAacRateCount - 1; // not reached: the empty entries take any rate
}

void WriteAdtsHeader(uint8_t pHeader[kAdtsHeaderBytes], int nRateIndex, int nChannelConfig, int nFrameBytes)
{
    const uint32_t nLen = static_cast<uint32_t>(nFrameBytes);
    const uint32_t nConfig = static_cast<uint32_t>(nChannelConfig);
    pHeader[0] = 0xFF;
    pHeader[1] = 0xF1; // sync, MPEG-4, layer 0, no CRC
    pHeader[2] = static_cast<uint8_t>(0x40 | (nRateIndex & 0xF) << 2 | (nConfig >> 2 & 1)); // profile LC
    pHeader[3] = static_cast<uint8_t>((nConfig & 3) << 6 | (nLen >> 11 & 3));
    pHeader[4] = static_cast<uint8_t>(nLen >> 3 & 0xFF);
    pHeader[5] = static_cast<uint8_t>((nLen & 7) << 5 | 0x1F); // fullness 0x7FF, high bits
    pHeader[6] = 0xFC;                                         // fullness low bits, one raw block
}

bool ParseAdtsFrame(const uint8_t* pFrame, int nBytes, int* pnFrameBytes)
{
    if (pFrame == nullptr || nBytes <= kAdtsHeaderBytes || pFrame[0] != 0xFF || pFrame[6] != 0xFC) return false;
    // 11 bits of length: a frame of our peers never reaches 2048 bytes, so bits 12-11 are not read.
    int nLen = pFrame[4] * 8 + (pFrame[5] >> 5);
    if (nLen <= kAdtsHeaderBytes || nLen > nBytes || nLen - kAdtsHeaderBytes > kAdtsMaxPayload) return false;
    *pnFrameBytes = nLen;
    return true;
}

} // namespace audiocodec
