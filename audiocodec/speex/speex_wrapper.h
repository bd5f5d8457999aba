// What the Speex wrappers share: they code or read each frame as it arrives and hold no buffer.
#pragma once

#include <cstdint>

#include "audiocodec/wrappers/dec_base.h"
#include "audiocodec/wrappers/enc_base.h"

class CSpeexEncBase : public CEncBase {
public:
    // Codes the frame at once.
    int SetInput(CDatBuf* pBuf) override
    {
        const uint8_t* pData = nullptr;
        int nLen = 0;
        GetPayload(pBuf, &pData, &nLen);
        EncodeFrame(pData, nLen);
        return 0;
    }
    // Codes exactly one 20 ms frame of PCM bytes of the wrapper's format; any other input codes nothing, and the
    // next GetEncoded then gives no output.
    virtual void EncodeFrame(const uint8_t* pPcm, int nBytes) = 0;
};

class CSpeexDecBase : public CDecBase {
public:
    // Reads the frame at once; a frame marked DBF_LOST or without bytes is lost.
    int SetInput(CDatBuf* pBuf) override
    {
        const uint8_t* pData = nullptr;
        int nLen = 0;
        GetReceivedPayload(pBuf, &pData, &nLen);
        SetPayload(pData, nLen);
        return 0;
    }
    // The next frame's bytes; null or nothing is a lost frame.
    virtual void SetPayload(const uint8_t* pData, int nLen) = 0;
};
