// Small helpers of the packet-format tests: hex byte tables, packet descriptions, writing and reading whole packets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comp/libFormat/format.h"

namespace formattest {

using Bytes = std::vector<uint8_t>;

// "00 02 FC | 00 28" -> bytes; spaces and '|' only separate.
inline Bytes Hex(const char* pText)
{
    Bytes out;
    int nHigh = -1;
    for (const char* p = pText; *p; ++p) {
        int v;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        else continue;
        if (nHigh < 0) {
            nHigh = v;
        } else {
            out.push_back(static_cast<uint8_t>(nHigh << 4 | v));
            nHigh = -1;
        }
    }
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// n bytes that differ from frame to frame, so that a frame read from the wrong place shows.
inline Bytes Pattern(int n, uint8_t cSeed)
{
    Bytes out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(cSeed + i * 7);
    return out;
}

inline fmt_info_t Info(uint8_t cOptions, uint32_t nStreamId, uint32_t nTimestamp, uint8_t cChannels, uint8_t cMode,
                       uint8_t cCodec, uint16_t wPktNum = 0)
{
    fmt_info_t info{};
    info.nSize = sizeof(fmt_info_t);
    info.cOptions = cOptions;
    info.cType = FMT_TYPE_AUD;
    info.nStreamId = nStreamId;
    info.nTimestamp = nTimestamp;
    info.cChannels = cChannels;
    info.cMode = cMode;
    info.cCodec = cCodec;
    info.cDur = FMT_DUR_20MS;
    info.wPktNum = wPktNum;
    return info;
}

// Writes a whole version-2 or version-3 packet into nRoom bytes; *pnRes gets the first failing result (0 if none).
inline Bytes Write(int nVer, const fmt_info_t& info, const std::vector<Bytes>& frames, int nRoom = 4096,
                   int* pnRes = nullptr)
{
    Bytes buf(static_cast<size_t>(nRoom));
    fmt_enc_t enc;
    int nRes = nVer == 2 ? fmt_enc_init_v2(&info, &enc, buf.data(), nRoom) : fmt_enc_init_v3(&info, &enc, buf.data(), nRoom);
    for (const Bytes& f : frames) {
        int r = nVer == 2 ? fmt_enc_add_v2(&enc, f.data(), static_cast<int>(f.size()))
                          : fmt_enc_add_v3(&enc, f.data(), static_cast<int>(f.size()));
        if (nRes == 0) nRes = r;
    }
    int nLen = 0;
    int r = nVer == 2 ? fmt_enc_end_v2(&enc, &nLen) : fmt_enc_end_v3(&enc, &nLen);
    if (nRes == 0) nRes = r;
    if (pnRes) *pnRes = nRes;
    buf.resize(static_cast<size_t>(nLen));
    return buf;
}

struct ReadResult {
    int nOpen = 0;
    fmt_frm_t frm{};
    std::vector<Bytes> frames;
    std::string layout; // "len@offset" of each frame, then "| " and the closing result
    int nLast = 0;
};

// Opens a packet and reads every frame until the reader ends or fails. The reader sees a heap copy of exactly the
// packet's size (a vector may hold more behind its end), so that the sanitizer build catches any read past it;
// the state's pointers into that copy are cleared before it goes.
inline ReadResult Read(const Bytes& packet)
{
    ReadResult r;
    std::unique_ptr<uint8_t[]> copy(packet.empty() ? nullptr : new uint8_t[packet.size()]);
    if (copy) std::memcpy(copy.get(), packet.data(), packet.size());
    const uint8_t* pBuf = copy.get();
    r.nOpen = fmt_dec_open(&r.frm, pBuf, static_cast<int>(packet.size()));
    for (size_t i = 0; i <= packet.size() + 1; ++i) {
        const uint8_t* pFrm = nullptr;
        int nLen = 0;
        r.nLast = fmt_dec_next(&r.frm, &pFrm, &nLen);
        if (r.nLast != 0) break;
        r.frames.emplace_back(pFrm, pFrm + nLen);
        r.layout += std::to_string(nLen) + "@" + std::to_string(pFrm - pBuf) + " ";
    }
    r.layout += "| " + std::to_string(r.nLast);
    r.frm.buf = nullptr;
    r.frm.ptr = nullptr;
    return r;
}

// The header as the reader reports it, in one comparable line.
inline std::string Describe(const fmt_frm_t& f)
{
    char text[160];
    std::snprintf(text, sizeof text, "v%u t%u o%02X sid=%08X ts=%08X ch%u m%u c%u d%u cmd=%u pkt=%04X rsv=%X%X",
                  f.cVersion, f.cType, f.cOptions, f.nStreamId, f.nTimestamp, f.cChannels, f.cMode, f.cCodec,
                  f.cDur, f.nCmd, f.wPktNum, f.cRsvType, f.cRsvVer);
    return text;
}

} // namespace formattest
