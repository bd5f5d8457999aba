// The decoder wrapper interface that the decoder node drives: the next encoded frame in (it may be marked
// DBF_LOST), one PCM frame out.
#pragma once

#include "audiocodec/wrappers/held_buf.h"

class CDecBase {
public:
    virtual ~CDecBase() = default;
    // Accepts the next encoded frame. The shared form holds it for GetFrame.
    virtual int SetInput(CDatBuf* pBuf)
    {
        m_input.Hold(pBuf);
        return 0;
    }
    // Decodes into pOut (nCapacity bytes) and returns the PCM byte count.
    virtual int GetFrame(void* pOut, int nCapacity) = 0;
    // End of stream. The shared form drops the held frame.
    virtual int Flush()
    {
        m_input.Release();
        return 0;
    }

protected:
    CHeldBuf m_input;
};
