// The product decoder: packet checks, stream types and the frame-by-frame hand-out.
#include "comp/libKXEng/netsrc/kx_dec.h"

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/base/net_limits.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/netsrc/end_of_stream.h"
#include "comp/libKXEng/netsrc/stream_key.h"
#include "comp/libKXEng/netsrc/voice_type.h"

namespace {

constexpr uint32_t kFrameFlags = DBF_ST | DBF_STAMP | DBF_TSO;
constexpr int32_t kBitsPerSample = 16;

// Version 1 also carries voice in a command packet, so the packet type alone does not settle it
// there. In every other version a command packet is refused.
bool IsAudioPacket(const fmt_frm_t& frm)
{
    return frm.cType == FMT_TYPE_AUD || (frm.cVersion == 1 && frm.cType == FMT_TYPE_CMD && frm.nCmd == FMT_CMD_V1PCK);
}

} // namespace

CKXDec::CKXDec() : CXFormParserBase("KX Dec") {}

CKXDec::~CKXDec() = default;

int32_t CKXDec::GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    return OfferVoiceType(nIndex, ppType);
}

int32_t CKXDec::GetOutputTypeImpl(int32_t, CParStrmType** ppType)
{
    *ppType = nullptr;
    return RES_NO_MORE_ITEMS;
}

int32_t CKXDec::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kMaxNetPacketBytes, 0};
    return RES_OK;
}

int32_t CKXDec::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kOutputBufferBytes, 0};
    return RES_OK;
}

// The result goes into the stream type and the log line of BuildStreamType. For FMT_CODEC_EAACP
// both conditions must hold: two channels at FMT_MODE_48K give 32000, two channels at another rate
// code give 24000, and one channel gives 24000 at any rate code.
int32_t CKXDec::BitRateFor(int nCodec, int nChannels, int nMode)
{
    switch (nCodec) {
    case FMT_CODEC_SPEEX:
        return nChannels > 1 ? 63200 : 15000;
    case FMT_CODEC_CELT:
        return 40000;
    case FMT_CODEC_SPEEX_STEREO:
        return 15000;
    case FMT_CODEC_OPUS:
        return nChannels == 1 ? 18000 : 40000;
    case FMT_CODEC_EAACP:
        return nChannels > 1 && nMode == FMT_MODE_48K ? 32000 : 24000;
    default:
        return 32000;
    }
}

// The frame offset, length and times keep their old values, which does no harm because
// ProcessOutput reads them only while m_pPacket is set.
void CKXDec::DropPacket()
{
    m_pPacket.Release();
    m_pBlk.Release();
}

// Without a type, the next unmuted packet that passes the checks builds a new one, even if its
// codec, channels and rate code are the same as before.
void CKXDec::Reset()
{
    DropPacket();
    m_pType.Release();
    m_bEosPending = false;
}

int32_t CKXDec::StartParser()
{
    Reset();
    m_nCountdown = kSpeakingInterval;
    return RES_OK;
}

int32_t CKXDec::StopParser()
{
    Reset();
    return RES_OK;
}

// At most one packet is held, and m_pPacket is set only once its first frame has been found. Every
// earlier return therefore leaves no packet, and ProcessOutput then asks for input unless an end
// of stream is pending.
int32_t CKXDec::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0) return RES_INVALIDARG;
    // Frames of the previous packet not yet handed out are dropped.
    DropPacket();
    if (pBuf == nullptr) return RES_OK;
    // The pending end is not cleared by later packets. ProcessOutput sends it before any frame, so
    // the old stream is closed before the next one starts.
    if ((pBuf->GetFlags() & DBF_EOS) != 0) {
        m_bEosPending = true;
        return RES_OK;
    }
    uint8_t* pData = nullptr;
    int32_t nLen = 0;
    if (pBuf->GetData(&nLen, &pData) != RES_OK || pData == nullptr || nLen <= 0) return RES_OK;
    if (fmt_dec_open(&m_frm, pData, nLen) != FMT_OK) {
        KXLog("[INFO] KXDec: Packet Decode Error\n");
        return RES_OK;
    }
    if (!IsAudioPacket(m_frm)) {
        KXLog("[INFO] KXDec: Packet type error\n");
        return RES_OK;
    }
    // Rate codes without a sample rate would give the decoders a rate of 0.
    if (fmt_mode_rate(m_frm.cMode) == 0) {
        KXLog("[INFO] KXDec: Packet Decode Error\n");
        return RES_OK;
    }
    m_nLevels = FindLevelBytes(m_frm, m_aLevels);
    m_nLevelsLeft = m_nLevels;
    m_nKey = static_cast<int64_t>(PacketStreamKey(pBuf, m_frm));
    // This comes before the mute check, so packets of a muted stream are counted and reported too.
    // With an interval of 8, the 8th, 16th and 24th packets after the start raise the event.
    if (--m_nCountdown <= 0) {
        m_nCountdown = kSpeakingInterval;
        if (CTopoCtx* pOwner = GetOwner())
            pOwner->FireEvent(kEventCode, static_cast<int32_t>(static_cast<uint32_t>(m_nKey)), 2);
    }
    if ((pBuf->GetFlags() & DBF_MUTE) != 0) {
        // The speaker is off: the stream ends once and its packets go nowhere.
        if (m_bActive) {
            // Clearing the flag keeps the following muted packets from ending the stream again.
            // The next unmuted packet sets it, so a later mute sends a new end.
            m_bActive = false;
            m_bEosPending = true;
        }
        return RES_OK;
    }
    m_bActive = true;
    m_nArrival = pBuf->GetTimestamp();
    // This is the media time of the packet's first frame, converted from its timestamp in samples.
    // ProcessOutput moves it on by one frame duration for each further frame.
    m_nMediaTime = static_cast<int64_t>(fmt_samples_to_dur(m_frm.cMode, m_frm.nTimestamp));
    // While these three values stay the same, the frames of successive packets share one type
    // object.
    if (m_pType == nullptr || m_frm.cCodec != m_nCodec || m_frm.cChannels != m_nChannels || m_frm.cMode != m_nMode) {
        const int32_t nRes = BuildStreamType();
        if (nRes != RES_OK) return nRes;
    }
    CDatBlk* pBlk = nullptr;
    pBuf->GetDatBlk(&pBlk, &m_nDataStart, nullptr);
    if (pBlk == nullptr) {
        KXLog("[INFO] KXDec: Internal Error [%s] [#%d]\n", "kx_dec.cpp", __LINE__);
        return RES_OK;
    }
    m_pBlk.Attach(pBlk);
    const uint8_t* pFrame = nullptr;
    int nFrame = 0;
    // The first frame is fetched here, so that a held packet always has a frame ready. A packet
    // without frames is dropped at once.
    if (fmt_dec_next(&m_frm, &pFrame, &nFrame) != FMT_OK) {
        DropPacket();
        return RES_OK;
    }
    // The offset counts from the start of the packet's data. ProcessOutput adds m_nDataStart to
    // get the position within the memory block.
    m_nFrameOffset = static_cast<int32_t>(pFrame - pData);
    m_nFrameLen = nFrame;
    m_pPacket.Assign(pBuf);
    return RES_OK;
}

int32_t CKXDec::BuildStreamType()
{
    const int nCodec = m_frm.cCodec;
    const int nChannels = m_frm.cChannels;
    const int nMode = m_frm.cMode;
    const int32_t nBitRate = BitRateFor(nCodec, nChannels, nMode);
    int nTaken = nCodec;
    // Only the type and the log get the limited codec number. The bit rate above was already
    // chosen from the number in the packet.
    if (nTaken > FMT_CODEC_TEST) {
        KXLog("[INFO] KXDec: Packet CodecID error\n");
        nTaken = FMT_CODEC_TEST;
    }
    const int32_t nRate = fmt_mode_rate(nMode);
    KXLog("[INFO][KXDec][ProcessInput] %.8X, codec: %d, samplerate: %d, ch: %d, bitrate: %d\n", Low32(this), nTaken,
          nRate, nChannels, nBitRate);
    CParStrmType* pType = nullptr;
    if (CParStrmType::CreateAudio(&pType, fmt_codec_id(nTaken), nRate, nChannels, kBitsPerSample,
                                  STRM_FRAME_DURATION, nBitRate) != RES_OK) {
        KXLog("[INFO] KXDec: Out of Memory\n");
        return RES_OUTOFMEMORY;
    }
    m_pType.Attach(pType);
    // The packet's own codec number is kept, not the limited one, because ProcessInput compares it
    // with the next packet's. Keeping the limited one would rebuild the type for every packet of
    // such a codec. These fields change only on success, so after a failure the next packet tries
    // again.
    m_nCodec = nCodec;
    m_nChannels = nChannels;
    m_nMode = nMode;
    return RES_OK;
}

int32_t CKXDec::ProcessOutput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0 || pBuf == nullptr) return RES_INVALIDARG;
    if (m_bEosPending) {
        m_bEosPending = false;
        MakeEndOfStream(pBuf);
        return RES_OK;
    }
    if (m_pPacket == nullptr) return RES_NEED_INPUT;
    // No bytes are copied: the output buffer is pointed at the frame inside the packet's block.
    // With a data start of 16 and a frame offset of 10, the frame begins at byte 26 of the block.
    pBuf->SetDatBlk(m_pBlk.Get(), m_nDataStart + m_nFrameOffset, m_nFrameLen);
    pBuf->SetStrmType(m_pType.Get());
    pBuf->SetSeqValue(m_nMediaTime);
    pBuf->SetTimestamp(m_nArrival);
    pBuf->SetStreamKey(m_nKey);
    pBuf->SetFlags(m_pPacket->GetFlags() | kFrameFlags);
    // Levels go out in order, one per frame: with three found, the index runs 0, 1, 2 as
    // m_nLevelsLeft falls from 3 to 1. The first value is 1 with a level and 0 without, which
    // tells a level of 0 from no level.
    if (m_nLevelsLeft > 0) {
        pBuf->SetUID(1, m_aLevels[m_nLevels - m_nLevelsLeft]);
        --m_nLevelsLeft;
    } else {
        pBuf->SetUID(0, 0);
    }
    const uint8_t* pFrame = nullptr;
    int nFrame = 0;
    // The following frame is looked up before returning. After the last one the packet is
    // released, so the next call returns RES_NEED_INPUT.
    if (fmt_dec_next(&m_frm, &pFrame, &nFrame) != FMT_OK) {
        DropPacket();
    } else {
        m_nFrameOffset = static_cast<int32_t>(pFrame - m_frm.buf);
        m_nFrameLen = nFrame;
        m_nMediaTime += STRM_FRAME_DURATION;
    }
    return RES_OK;
}
