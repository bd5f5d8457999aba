// The version-1 framer.
#include "comp/libKXEng/netsink/mirel_enc_v1.h"

namespace {
constexpr int32_t kPackedHeader = FMT_HDR_V1 + 8; // header, block length and command code
constexpr int32_t kPackedPrefix = 4;
} // namespace

// Whether the packet is packed is settled here and kept in m_bPacked, so AddPayload and EndPacket
// stay on one path until the next begin. A single-frame packet is not written yet: its buffer and
// header values are kept for AddPayload.
int32_t CMirelEncV1::BeginPacket(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, int64_t nTime, uint16_t)
{
    if (pBuf == nullptr || nCap <= 0) return RES_FAIL;
    m_bPacked = GetFramesPerPacket() > 1;
    m_pBuf = pBuf;
    m_nCap = nCap;
    m_nStreamId = nStreamId;
    m_nTime = nTime;
    m_nLen = 0;
    if (!m_bPacked) return RES_OK;
    return fmt_enc_v1pck_begin(nCap, pBuf, &m_pck, nStreamId, static_cast<uint64_t>(nTime));
}

int32_t CMirelEncV1::AddPayload(const uint8_t* pData, int32_t nLen)
{
    if (m_pBuf == nullptr) return RES_FAIL;
    if (m_bPacked) return fmt_enc_v1pck_add(&m_pck, nLen, pData) == FMT_OK ? RES_OK : RES_FAIL;
    // nRoom goes in as the capacity and comes back as the packet's length. m_nLen changes only on
    // success, so after a failed add EndPacket still reports 0.
    int nRoom = m_nCap;
    int nRes = fmt_enc_v1_audio(&nRoom, nLen, m_pBuf, m_nStreamId, static_cast<uint64_t>(m_nTime), pData);
    if (nRes == FMT_OK) m_nLen = nRoom;
    return nRes;
}

int32_t CMirelEncV1::EndPacket(int32_t* pnLen)
{
    if (pnLen == nullptr) return RES_FAIL;
    if (m_bPacked) return fmt_enc_v1pck_end(&m_pck, pnLen);
    *pnLen = m_nLen;
    return RES_OK;
}

int32_t CMirelEncV1::WriteEOS(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, uint16_t, int32_t* pnLen)
{
    if (pBuf == nullptr || pnLen == nullptr) return RES_FAIL;
    int nRoom = nCap;
    int nRes = fmt_enc_v1_eos(&nRoom, nStreamId, pBuf);
    *pnLen = nRes == FMT_OK ? nRoom : 0;
    return nRes;
}

int32_t CMirelEncV1::OpenSizeWith(int32_t nLen) const
{
    // A single-frame packet takes no second frame.
    if (!m_bPacked) return RES_FAIL;
    // With nTotal at 100, a 20-byte frame gives 100 + 4 + 20 = 124; an empty one leaves 100.
    return m_pck.nTotal + (nLen > 0 ? kPackedPrefix + nLen : 0);
}

int32_t CMirelEncV1::FreshSizeWith(int32_t nLen) const
{
    int32_t nPayload = nLen > 0 ? nLen : 0;
    // The packet asked about is not begun yet, so the current setting decides, not m_bPacked.
    if (GetFramesPerPacket() > 1) return kPackedHeader + (nPayload > 0 ? kPackedPrefix + nPayload : 0);
    return FMT_HDR_V1 + nPayload;
}
