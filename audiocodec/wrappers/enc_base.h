// The encoder wrapper interface that the encoder node drives: the next PCM frame in, the encoded frame out, end
// of stream, bit rate. Byte counts of 0 mean no output for this frame.
#pragma once

#include "audiocodec/wrappers/held_buf.h"

class CEncBase {
public:
    virtual ~CEncBase() = default;
    // Accepts the next 20 ms PCM frame of the row's format. The shared form holds it for GetEncoded.
    virtual int SetInput(CDatBuf* pBuf)
    {
        m_input.Hold(pBuf);
        return 0;
    }
    // Writes the encoded frame into pOut (nCapacity bytes) and returns its byte count.
    virtual int GetEncoded(void* pOut, int nCapacity) = 0;
    // End of stream.
    virtual int Flush() { return 0; }
    virtual int SetBitRate(int nBitRate) = 0;

protected:
    CHeldBuf m_input;
};
