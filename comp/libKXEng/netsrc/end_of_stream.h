// The end-of-stream output of the receive nodes: no bytes, no stream type, flags exactly DBF_EOS.
#pragma once

#include "comp/libKXEng/buffers/buffers.h"

inline void MakeEndOfStream(CDatBuf* pBuf)
{
    pBuf->SetLength(0);
    pBuf->SetStrmType(nullptr);
    pBuf->SetFlags(DBF_EOS);
}
