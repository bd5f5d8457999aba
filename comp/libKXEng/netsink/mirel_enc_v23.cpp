// The version-2 and version-3 framers.
#include "comp/libKXEng/netsink/mirel_enc_v23.h"

namespace {

const MirelHdrWriter kWriterV2 = {fmt_enc_init_v2, fmt_enc_add_v2, fmt_enc_end_v2, fmt_enc_eos_v2, fmt_enc_size_v2,
                                  0xDC, 0xFC, 0xC0};
const MirelHdrWriter kWriterV3 = {fmt_enc_init_v3, fmt_enc_add_v3, fmt_enc_end_v3, fmt_enc_eos_v3, fmt_enc_size_v3,
                                  0x57, 0x1F, 0x41};

// Codecs whose frames may reach 256 bytes: their streams always use 2-byte prefixes.
bool HasWideFrames(int32_t nCodec)
{
    return nCodec == CODEC_ID_PCM || nCodec == CODEC_ID_OPUS || nCodec == CODEC_ID_AMRWBP ||
           nCodec == CODEC_ID_EAACP || nCodec == CODEC_ID_TEST;
}

int32_t PrefixBytes(const fmt_enc_t& enc)
{
    // Read from the open packet's own state, not from m_info, because a single packet may have
    // been widened.
    return enc.bLen ? (enc.bWLen ? 2 : 1) : 0;
}

} // namespace

CMirelEncV2::CMirelEncV2(CMirelEncSink* pSink) : CMirelEncHdr(pSink, kWriterV2) {}

CMirelEncV3::CMirelEncV3(CMirelEncSink* pSink) : CMirelEncHdr(pSink, kWriterV3) {}

uint8_t CMirelEncHdr::PacketOptions(bool bWide) const
{
    // Only the narrow option byte is swapped. A stream whose codec already made it wide keeps its
    // byte whatever bWide says.
    return bWide && m_info.cOptions == m_writer.cNarrow ? m_writer.cWide : m_info.cOptions;
}

int32_t CMirelEncHdr::BeginPacket(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, int64_t nTime, uint16_t wPktNum)
{
    if (pBuf == nullptr || nCap <= 0) return RES_FAIL;
    // The changes go into a copy, so widening one packet does not widen the stream.
    fmt_info_t info = m_info;
    info.cOptions = PacketOptions(m_bWidePrefixes);
    info.nStreamId = nStreamId;
    info.nTimestamp = fmt_dur_to_samples(info.cMode, static_cast<uint64_t>(nTime));
    info.wPktNum = wPktNum;
    return m_writer.pfnInit(&info, &m_enc, pBuf, nCap);
}

int32_t CMirelEncHdr::AddPayload(const uint8_t* pData, int32_t nLen)
{
    if (nLen <= 0) return RES_OK;
    return m_writer.pfnAdd(&m_enc, pData, nLen);
}

int32_t CMirelEncHdr::EndPacket(int32_t* pnLen)
{
    return m_writer.pfnEnd(&m_enc, pnLen);
}

int32_t CMirelEncHdr::WriteEOS(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, uint16_t wPktNum, int32_t* pnLen)
{
    if (pBuf == nullptr || pnLen == nullptr) return RES_FAIL;
    m_eosInfo.nStreamId = nStreamId;
    m_eosInfo.wPktNum = wPktNum;
    return m_writer.pfnEos(&m_eosInfo, pBuf, nCap, pnLen);
}

// Has to run before the first packet: BeginPacket, WriteEOS and FreshSizeWith all start from what
// is stored here.
int32_t CMirelEncHdr::ApplyFormat(MirelEncFormat* pFormat)
{
    if (pFormat == nullptr) return RES_NULLPOINTER;
    int nMode = fmt_rate_mode(pFormat->nSampleRate);
    int nCodec = fmt_codec_nibble(pFormat->nCodec);
    m_info = fmt_info_t{};
    m_info.nSize = sizeof(fmt_info_t);
    m_info.cType = FMT_TYPE_AUD;
    // Mono or stereo is all that is described: 0 or 1 channel gives 1, 6 channels give 2.
    m_info.cChannels = static_cast<uint8_t>(pFormat->nChannels > 1 ? 2 : 1);
    m_info.cDur = FMT_DUR_20MS;
    // Rates without a code (22050, 44100 Hz) go out as code 0.
    m_info.cMode = static_cast<uint8_t>(nMode >= 0 ? nMode : FMT_MODE_8K);
    m_info.cCodec = static_cast<uint8_t>(nCodec >= 0 ? nCodec : FMT_CODEC_SPEEX);
    m_info.cOptions = HasWideFrames(pFormat->nCodec) ? m_writer.cWide : m_writer.cNarrow;
    // Written back into the caller's format before the base class reads it, so the base works with
    // one frame per packet as well.
    if (pFormat->nCodec == CODEC_ID_EAACP) pFormat->nFramesPerPacket = 1;
    // Copied once the audio fields are complete; the end-of-stream packet then differs in its
    // option byte, and WriteEOS fills in stream and number.
    m_eosInfo = m_info;
    m_eosInfo.cOptions = m_writer.cEos;
    return CMirelEnc::ApplyFormat(pFormat);
}

int32_t CMirelEncHdr::OpenSizeWith(int32_t nLen) const
{
    // Used bytes are the capacity less what is left: 500 - 380 = 120. With 1-byte prefixes a
    // 30-byte frame then gives 120 + 1 + 30 + 1 = 152, and no frame gives 121.
    int32_t nUsed = m_enc.nMaxLen - m_enc.nLeft;
    int32_t nPrefix = PrefixBytes(m_enc);
    if (nLen <= 0) return nUsed + nPrefix;
    // Prefix width is fixed when a packet begins, so a frame too long for a 1-byte prefix cannot
    // join it and needs a new, wide packet.
    if (nPrefix == 1 && nLen >= kNarrowPrefixLimit) return RES_FAIL;
    return nUsed + nPrefix + nLen + nPrefix;
}

int32_t CMirelEncHdr::FreshSizeWith(int32_t nLen) const
{
    fmt_info_t info = m_info;
    // Makes the same choice of width as BeginPacket, so the size matches the packet that would
    // really be opened for this frame.
    info.cOptions = PacketOptions(nLen >= kNarrowPrefixLimit);
    return m_writer.pfnSize(&info, 1, nLen > 0 ? nLen : 0);
}

int32_t GetMirelHdrPacketSize(int32_t nVersion, int32_t nFrames, int32_t nBytes)
{
    const MirelHdrWriter& writer = nVersion == 2 ? kWriterV2 : kWriterV3;
    fmt_info_t info{};
    info.nSize = sizeof(fmt_info_t);
    info.cOptions = writer.cWide;
    return writer.pfnSize(&info, nFrames, nBytes);
}
