// The key that names a received packet's stream on the receive side.
#pragma once

#include <cstdint>

#include "comp/libFormat/format.h"
#include "comp/libKXEng/buffers/buffers.h"

// The sender's user id when the buffer carries one (DBF_UID), else the header's stream identifier.
inline uint64_t PacketStreamKey(const CDatBuf* pBuf, const fmt_frm_t& frm)
{
    if ((pBuf->GetFlags() & DBF_UID) == 0) return frm.nStreamId;
    int32_t nLo = 0;
    int32_t nHi = 0;
    pBuf->GetUID(&nLo, &nHi);
    return static_cast<uint64_t>(static_cast<uint32_t>(nHi)) << 32 | static_cast<uint32_t>(nLo);
}
