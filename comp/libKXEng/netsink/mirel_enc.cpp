// The framer steps common to every header version.
#include "comp/libKXEng/netsink/mirel_enc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comp/libKXEng/base/net_limits.h"
#include "comp/libKXEng/netsink/mirel_enc_v1.h"
#include "comp/libKXEng/netsink/mirel_enc_v23.h"

namespace {

int32_t ClampFrames(int32_t nFrames)
{
    return std::clamp(nFrames, 1, MIREL_MAX_FRAMES);
}

void ApplyVersionRule(MirelEncFormat* pFormat)
{
    // Rewrites the caller's record: version 1 at 16000 Hz becomes 2, while other versions pass
    // unchanged.
    if (pFormat->nVersion == 1 && !IsMirelV1Stream(*pFormat)) pFormat->nVersion = 2;
}

} // namespace

int32_t CMirelEnc::PacketLimit(int32_t nCapacity)
{
    return std::min(nCapacity, kMaxNetPacketBytes);
}

// pHeld owns the buffer before its memory and room are checked, so a rejected buffer is released
// by the caller's holder.
int32_t CMirelEnc::TakeBuffer(CRefHolder<CDatBuf>* pHeld, uint8_t** ppData, int32_t* pnCapacity)
{
    CDatBuf* pBuf = nullptr;
    if (m_pSink->GetPacketBuffer(&pBuf) != RES_OK || pBuf == nullptr) return RES_FAIL;
    *pHeld = CRefHolder<CDatBuf>::Adopt(pBuf);
    *ppData = nullptr;
    pBuf->GetData(nullptr, ppData);
    *pnCapacity = pBuf->GetCapacity();
    return *ppData != nullptr && *pnCapacity > 0 ? RES_OK : RES_FAIL;
}

int32_t CMirelEnc::OpenPacket(const MirelFrame& frame, int32_t nLevelBytes)
{
    CRefHolder<CDatBuf> pHeld;
    uint8_t* pData = nullptr;
    int32_t nCapacity = 0;
    if (TakeBuffer(&pHeld, &pData, &nCapacity) != RES_OK) return RES_FAIL;

    // Checked before a packet number is taken, so a dropped frame leaves no gap in the numbering.
    if (FreshSizeWith(frame.nLen) + nLevelBytes > PacketLimit(nCapacity)) return RES_FAIL;

    m_pData = pData;
    m_nCapacity = nCapacity;
    // The first frame fixes the prefix width for the whole packet: 255 bytes opens it narrow, 256
    // wide. It is set before BeginPacket so that the writer can use it.
    m_bWidePrefixes = frame.nLen >= kNarrowPrefixLimit;
    m_nLevels = 0;
    uint16_t wPktNum = m_pSink->NextPacketNumber();
    int32_t nRes = BeginPacket(m_pData, m_nCapacity, frame.nStreamId, frame.nTime, wPktNum);
    if (nRes != RES_OK) {
        m_pData = nullptr;
        m_nCapacity = 0;
        return RES_FAIL;
    }
    // Set last, because a non-null m_pBuf is what marks a packet as open; after a failed
    // BeginPacket the local holder gives the buffer back.
    m_pBuf = std::move(pHeld);
    m_nFrames = 0;
    return RES_OK;
}

void CMirelEnc::ClosePacket(bool bWithLevels)
{
    int32_t nLen = 0;
    EndPacket(&nLen);
    if (bWithLevels) {
        // Levels that do not fit behind the ended packet are cut: with a capacity of 100 and 95
        // bytes used, 5 of 8 levels are copied.
        int32_t nLevels = std::clamp(m_nCapacity - nLen, 0, m_nLevels);
        std::memcpy(m_pData + nLen, m_aLevels, static_cast<size_t>(nLevels));
        nLen += nLevels;
    }
    m_pBuf->SetLength(nLen);
    m_pSink->DeliverPacket(m_pBuf.Get());
    m_pBuf.Release();
    m_pData = nullptr;
    m_nCapacity = 0;
    m_nFrames = 0;
    m_nLevels = 0;
}

int32_t CMirelEnc::AddFrame(const MirelFrame& frame)
{
    if (frame.nLen < 0 || (frame.nLen > 0 && frame.pData == nullptr)) return RES_FAIL;
    bool bLevel = frame.nLevel != MIREL_NO_LEVEL;

    if (m_pBuf != nullptr) {
        // A frame that no packet can hold is dropped without closing the open one.
        if (FreshSizeWith(frame.nLen) + (bLevel ? 1 : 0) > PacketLimit(m_nCapacity)) return RES_FAIL;
        // One that would take the open packet past the limit, or that its prefixes cannot carry, closes it.
        int32_t nLevelBytes = std::min(m_nLevels + (bLevel ? 1 : 0), MIREL_MAX_LEVELS);
        // Level bytes count towards the limit: with a limit of 1400, a size of 1395 and 5 levels
        // held, a sixth level makes 1401 and closes the packet. This frame's level is not stored
        // yet, so it goes into the next one.
        int32_t nSize = OpenSizeWith(frame.nLen);
        if (nSize < 0 || nSize + nLevelBytes > PacketLimit(m_nCapacity)) ClosePacket(true);
    }
    if (m_pBuf == nullptr) {
        int32_t nRes = OpenPacket(frame, bLevel ? 1 : 0);
        if (nRes != RES_OK) return nRes;
    }

    // Levels are packed in arrival order with no placeholder for frames without one, so three
    // frames can leave two bytes. Storing has to follow the close above, which clears m_nLevels.
    if (bLevel && m_nLevels < MIREL_MAX_LEVELS) m_aLevels[m_nLevels++] = static_cast<uint8_t>(frame.nLevel);
    int32_t nRes = AddPayload(frame.pData, frame.nLen);
    // A refused frame still counts, so the packet closes at its usual count.
    if (++m_nFrames >= m_nFramesPerPacket) ClosePacket(true);
    return nRes;
}

int32_t CMirelEnc::FlushPacket()
{
    // A part-filled packet goes out short, and the levels gathered for it are discarded.
    if (m_pBuf != nullptr && m_nFrames > 0) ClosePacket(false);
    return RES_OK;
}

int32_t CMirelEnc::SendEOS(uint32_t nStreamId)
{
    // Waiting frames must go out ahead of the end mark. The mark carries packet number 0 and takes
    // none from the sink, so it leaves no gap in the voice numbering.
    FlushPacket();
    CRefHolder<CDatBuf> pBuf;
    uint8_t* pData = nullptr;
    int32_t nCapacity = 0;
    if (TakeBuffer(&pBuf, &pData, &nCapacity) != RES_OK) return RES_FAIL;
    int32_t nLen = 0;
    if (WriteEOS(pData, nCapacity, nStreamId, 0, &nLen) != RES_OK) return RES_FAIL;
    pBuf->SetLength(nLen);
    pBuf->SetFlags(DBF_EOS);
    m_pSink->DeliverPacket(pBuf.Get());
    return RES_OK;
}

int32_t CMirelEnc::SetFramesPerPacket(int32_t nFrames)
{
    // Flushed under the old count; otherwise five waiting frames and a new count of 2 would go out
    // as a packet of six.
    FlushPacket();
    // Enhanced aacPlus frames are not packed: the decoder takes one per packet.
    m_nFramesPerPacket = m_nCodec == CODEC_ID_EAACP ? 1 : ClampFrames(nFrames);
    return RES_OK;
}

int32_t CMirelEnc::SetFormat(MirelEncFormat* pFormat)
{
    if (pFormat == nullptr) return RES_NULLPOINTER;
    // Closes the open packet before the codec changes, so one packet does not mix frames of two
    // formats.
    FlushPacket();
    return ApplyFormat(pFormat);
}

int32_t CMirelEnc::ApplyFormat(MirelEncFormat* pFormat)
{
    if (pFormat == nullptr) return RES_NULLPOINTER;
    m_nCodec = pFormat->nCodec;
    m_nFramesPerPacket = ClampFrames(pFormat->nFramesPerPacket);
    return RES_OK;
}

bool IsMirelV1Stream(const MirelEncFormat& format)
{
    return format.nSampleRate == 8000 && format.nChannels == 1 && format.nCodec == CODEC_ID_SPEEX;
}

std::unique_ptr<CMirelEnc> CreateMirelEnc(MirelEncFormat* pFormat, CMirelEncSink* pSink)
{
    if (pFormat == nullptr || pSink == nullptr) return nullptr;
    ApplyVersionRule(pFormat);
    std::unique_ptr<CMirelEnc> pEnc;
    if (pFormat->nVersion == 1)
        pEnc.reset(new (std::nothrow) CMirelEncV1(pSink));
    else if (pFormat->nVersion == 2)
        pEnc.reset(new (std::nothrow) CMirelEncV2(pSink));
    else
        pEnc.reset(new (std::nothrow) CMirelEncV3(pSink));
    if (pEnc != nullptr) pEnc->SetFormat(pFormat);
    return pEnc;
}

int32_t GetMirelPacketSize(const MirelEncFormat* pFormat)
{
    if (pFormat == nullptr) return 0;
    constexpr int32_t kFrameBytes = 320;
    MirelEncFormat format = *pFormat;
    ApplyVersionRule(&format);
    int32_t nFrames = format.nFramesPerPacket;
    // For version 1, 3 frames give 3 * 324 + 18 = 990 bytes and one frame gives 330. The frame
    // count is not clamped here.
    if (format.nVersion == 1) return nFrames > 1 ? nFrames * 324 + 18 : 330;
    return GetMirelHdrPacketSize(format.nVersion, nFrames, nFrames * kFrameBytes);
}
