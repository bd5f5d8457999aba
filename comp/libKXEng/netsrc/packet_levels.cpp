/*
 * Walks the length-prefixed frames one by one until a zero prefix, then takes what is left as the
 * levels.
 */
#include "comp/libKXEng/netsrc/packet_levels.h"

#include <cstring>

namespace {

// The width of the frames' length prefixes, 0 when the packet has none.
int PrefixWidth(const fmt_frm_t& frm)
{
    if (frm.cType != FMT_TYPE_AUD) return 0;
    if (frm.cVersion == 2 && (frm.cOptions & FMT_V2_LEN) != 0) return (frm.cOptions & FMT_V2_WLEN) != 0 ? 2 : 1;
    if (frm.cVersion == 3) {
        // Here the wide flag alone gives 2-byte prefixes and wins when both are set; version 2
        // needs FMT_V2_LEN as well.
        if ((frm.cOptions & FMT_V3_WLEN) != 0) return 2;
        if ((frm.cOptions & FMT_V3_LEN) != 0) return 1;
    }
    return 0;
}

} // namespace

int FindLevelBytes(const fmt_frm_t& frm, uint8_t pLevels[kMaxLevelBytes])
{
    const int nWidth = PrefixWidth(frm);
    if (nWidth == 0 || frm.ptr == nullptr) return 0;
    const uint8_t* p = frm.ptr;
    int nLeft = frm.nLeft;
    while (nLeft >= nWidth) {
        const int nFrame = nWidth == 2 ? (p[0] << 8 | p[1]) : p[0];
        p += nWidth;
        nLeft -= nWidth;
        // With 1-byte prefixes, 02 A B 00 10 20 skips A and B, meets the zero with nLeft 2 and
        // returns 2.
        if (nFrame == 0) {
            if (nLeft < 1 || nLeft > kMaxLevelBytes) return 0;
            std::memcpy(pLevels, p, static_cast<size_t>(nLeft));
            return nLeft;
        }
        // A frame longer than the rest ends the walk before p could leave the packet.
        if (nFrame > nLeft) return 0;
        p += nFrame;
        nLeft -= nFrame;
    }
    return 0;
}
