// Packets and buffers for the receive-side tests, written with the packet format's own writers.
#pragma once

#include <cstdint>
#include <vector>

#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "tests/format/format_util.h"

namespace netsrctest {

using formattest::Bytes;
using formattest::Cat;
using formattest::Hex;
using formattest::Pattern;

// An audio packet of the given version, options and format, with bytes appended after it (level bytes).
inline Bytes Audio(int nVer, uint8_t cOptions, uint32_t nStreamId, uint32_t nTimestamp, uint8_t cChannels,
                   uint8_t cMode, uint8_t cCodec, const std::vector<Bytes>& frames, const Bytes& tail = {})
{
    return Cat({formattest::Write(nVer, formattest::Info(cOptions, nStreamId, nTimestamp, cChannels, cMode, cCodec),
                                  frames),
                tail});
}

// n frames of nLen bytes, each with its own pattern.
inline std::vector<Bytes> Frames(int n, int nLen)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < n; ++i) frames.push_back(Pattern(nLen, static_cast<uint8_t>(0x11 * (i + 1))));
    return frames;
}

// The end-of-stream packet of a stream in version 2 (from options 0xDC) or version 3 (options as given).
inline Bytes Eos(int nVer, uint32_t nStreamId, uint8_t cOptions = 0x41)
{
    fmt_info_t info = formattest::Info(nVer == 2 ? 0xDC : cOptions, nStreamId, 0, 1, 0, 0);
    info.cType = FMT_TYPE_CMD;
    Bytes buf(64);
    int nLen = 0;
    if (nVer == 2)
        fmt_enc_eos_v2(&info, buf.data(), static_cast<int>(buf.size()), &nLen);
    else
        fmt_enc_eos_v3(&info, buf.data(), static_cast<int>(buf.size()), &nLen);
    buf.resize(static_cast<size_t>(nLen));
    return buf;
}

// A standalone buffer holding the bytes in a block of nBlock bytes, as a received packet: flags, arrival time
// and, with DBF_UID, the user id.
inline CRefHolder<CDatBuf> Packet(const Bytes& bytes, uint32_t nFlags = DBF_STAMP, int64_t nTime = 0, uint64_t nUID = 0,
                               int32_t nBlock = 2560)
{
    CDatBuf* pBuf = nullptr;
    CDatBuf::Create(&pBuf);
    CDatBlk* pBlk = nullptr;
    CDatBlk::Create(&pBlk, nBlock);
    std::copy(bytes.begin(), bytes.end(), pBlk->GetData());
    pBuf->AttachDatBlk(pBlk, 0, static_cast<int32_t>(bytes.size()));
    pBuf->SetFlags(nFlags);
    pBuf->SetTimestamp(nTime);
    if ((nFlags & DBF_UID) != 0)
        pBuf->SetUID(static_cast<int32_t>(static_cast<uint32_t>(nUID)), static_cast<int32_t>(nUID >> 32));
    return CRefHolder<CDatBuf>::Adopt(pBuf);
}

// An empty buffer for a node to fill, with a block of nBlock bytes (none for 0).
inline CRefHolder<CDatBuf> Fresh(int32_t nBlock = 512)
{
    CDatBuf* pBuf = nullptr;
    CDatBuf::Create(&pBuf);
    if (nBlock > 0) {
        CDatBlk* pBlk = nullptr;
        CDatBlk::Create(&pBlk, nBlock);
        pBuf->AttachDatBlk(pBlk, 0, nBlock);
    }
    return CRefHolder<CDatBuf>::Adopt(pBuf);
}

} // namespace netsrctest
