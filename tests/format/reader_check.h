// The reader's contract on arbitrary bytes, shared by the mutation sweep and the fuzz target: it reads only inside
// the packet (the copy is exactly as large as the input, so the sanitizers see any step past its end), answers
// only with its documented codes, hands out frames that lie in the packet in order, and keeps its end or error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "comp/libFormat/format.h"

namespace formattest {

// nullptr when the contract holds, else the rule that broke.
inline const char* CheckReader(const uint8_t* pData, size_t nSize)
{
    if (nSize > (1u << 24)) return nullptr;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[nSize ? nSize : 1]);
    if (nSize) std::memcpy(copy.get(), pData, nSize);
    const uint8_t* pBuf = nSize ? copy.get() : nullptr;
    const uintptr_t nBegin = reinterpret_cast<uintptr_t>(pBuf);
    const uintptr_t nEnd = nBegin + nSize;

    fmt_frm_t frm;
    const int nOpen = fmt_dec_open(&frm, pBuf, static_cast<int>(nSize));
    if (nOpen != FMT_OK && nOpen != FMT_ERR_HDR && nOpen != FMT_ERR_VER && nOpen != FMT_ERR_CMD)
        return "open answered with an undocumented code";
    if (frm.nErr != nOpen) return "open did not keep its result in nErr";
    if (nOpen == FMT_OK) {
        if (frm.cVersion > 3 || (frm.cChannels != 1 && frm.cChannels != 2) || frm.cMode >= FMT_MOD_MAX ||
            frm.cCodec > 15)
            return "open reported a header value outside its range";
        const uintptr_t nPtr = reinterpret_cast<uintptr_t>(frm.ptr);
        if (nPtr < nBegin || nPtr > nEnd || frm.nLeft < 0 || static_cast<uintptr_t>(frm.nLeft) > nEnd - nPtr)
            return "open placed the frame area outside the packet";
    }

    static const uint8_t s_cMarker = 0; // what next must clear when it hands out no frame
    uintptr_t nNext = nBegin;           // frames come in order and never overlap
    for (size_t i = 0; i <= nSize + 1; ++i) {
        const uint8_t* pFrm = &s_cMarker;
        int nLen = -7;
        const int nRes = fmt_dec_next(&frm, &pFrm, &nLen);
        if (nRes == FMT_OK) {
            const uintptr_t nFrm = reinterpret_cast<uintptr_t>(pFrm);
            if (!pFrm || nLen <= 0 || nFrm < nNext || nFrm > nEnd || static_cast<uintptr_t>(nLen) > nEnd - nFrm)
                return "a frame lies outside the packet or overlaps the one before";
            nNext = nFrm + static_cast<uintptr_t>(nLen);
            continue;
        }
        if (pFrm || nLen) return "next did not clear its outputs";
        if (nOpen != FMT_OK && nRes != nOpen) return "next after a failed open did not repeat its result";
        if (nOpen == FMT_OK) {
            const bool bV01Cmd = frm.cVersion < 2 && frm.cType == FMT_TYPE_CMD;
            if (nRes == FMT_ERR_ROOM && !(bV01Cmd && frm.cVersion == 0))
                return "-1 from a packet that is not a version-0 command";
            if (nRes == FMT_ERR_CMD && !(bV01Cmd && frm.cVersion == 1))
                return "-4 from a packet that is not a version-1 command";
            if (nRes == FMT_ERR_HDR && frm.cVersion < 2) return "-2 from a version-0/1 frame list";
            if (nRes != FMT_END && nRes != FMT_ERR_ROOM && nRes != FMT_ERR_CMD && nRes != FMT_ERR_HDR)
                return "next answered with an undocumented code";
        }
        if (nRes < 0 && frm.nErr != nRes) return "next did not keep its error in nErr";
        if (fmt_dec_next(&frm, &pFrm, &nLen) != nRes || pFrm || nLen) return "the end or error did not stay";
        return nullptr;
    }
    return "the frame list does not end";
}

} // namespace formattest
