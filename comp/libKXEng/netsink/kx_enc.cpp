// The product encoder node.
#include "comp/libKXEng/netsink/kx_enc.h"

#include <algorithm>
#include <iterator>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/buffers/strm_type_make.h"

namespace {

// The codecs the packet format carries, in the order the node offers them.
constexpr int32_t kInputCodecs[] = {0x1003, 0x1002, 0x1004, 0x1001, 0x1005, 0x1006,
                                    0x1007, 0x1008, 0x1009, 0x100a, 0x100b};
constexpr int32_t kInputBytes = 320;

} // namespace

CKXEnc::CKXEnc() : CXFormParserBase("KXEnc") {}

CKXEnc::~CKXEnc() = default;

int32_t CKXEnc::GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    if (nIndex < 0 || nIndex >= static_cast<int32_t>(std::size(kInputCodecs))) return RES_NO_MORE_ITEMS;
    return MakeStrmType(STRM_MAJOR_AUDIO, kInputCodecs[nIndex], ppType);
}

int32_t CKXEnc::GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    return MakeStrmType(STRM_MAJOR_VOICE, STRM_SUBTYPE_VOICE, ppType);
}

int32_t CKXEnc::CheckInputType(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_OK;
    if (pType->GetMajorType() != STRM_MAJOR_AUDIO) return RES_FAIL;
    const int32_t* pEnd = std::end(kInputCodecs);
    return std::find(std::begin(kInputCodecs), pEnd, pType->GetSubType()) != pEnd ? RES_OK : RES_FAIL;
}

int32_t CKXEnc::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kInputBytes, 0};
    return RES_OK;
}

int32_t CKXEnc::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    // Sized for the largest frame count and not the current one, so a later SetFramesPerPacket
    // needs no bigger output buffers.
    MirelEncFormat format = FormatOf(m_pInType);
    format.nFramesPerPacket = MIREL_MAX_FRAMES;
    format.nVersion = 2;
    *pReq = BufferReq{1, GetMirelPacketSize(&format), 0};
    return RES_OK;
}

int32_t CKXEnc::GetInputId(int32_t nPin, int64_t* pnId)
{
    if (nPin != 0 || pnId == nullptr) return RES_INVALIDARG;
    *pnId = m_nStreamId.load(std::memory_order_relaxed);
    return RES_OK;
}

int32_t CKXEnc::SetInputId(int32_t nPin, const int64_t* pnId)
{
    if (nPin != 0 || pnId == nullptr) return RES_INVALIDARG;
    m_nStreamId.store(*pnId, std::memory_order_relaxed);
    return RES_OK;
}

void CKXEnc::SetFramesPerPacket(int32_t nFrames)
{
    m_nReqFramesPerPacket.store(std::clamp(nFrames, 1, MIREL_MAX_FRAMES), std::memory_order_relaxed);
}

// Uses the frame count and version in use, not the requested ones, so ProcessInput has to take
// over a new request first. pType must not be null.
MirelEncFormat CKXEnc::FormatOf(const CParStrmType* pType) const
{
    PCMFormatRec pcm{};
    pType->GetPCMFormat(&pcm);
    return MirelEncFormat{m_nFramesPerPacket, pcm.nSampleRate, pcm.nChannels, m_nVersion, pType->GetSubType()};
}

bool CKXEnc::MakeFramer()
{
    MirelEncFormat format = FormatOf(m_pInType);
    m_pEnc = CreateMirelEnc(&format, this);
    // CreateMirelEnc may have raised version 1 to 2 in the record, so the version in use is read
    // back from it.
    m_nVersion = format.nVersion;
    return m_pEnc != nullptr;
}

int32_t CKXEnc::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    ++m_nIn;
    if (m_pEnc == nullptr) return RES_FAIL;
    if (pBuf == nullptr) return RES_OK;
    // Keeps the low 32 bits; until SetInputId is called, the default -1 goes out as 0xFFFFFFFF.
    uint32_t nStreamId = static_cast<uint32_t>(m_nStreamId.load(std::memory_order_relaxed));
    // An end of stream returns early: data or a new type on the same buffer is not looked at, and
    // pending settings wait for the next input.
    if ((pBuf->GetFlags() & DBF_EOS) != 0) {
        ++m_nEosIn;
        return m_pEnc->SendEOS(nStreamId);
    }

    // A new stream type is checked before anything changes.
    CRefHolder<CParStrmType> pNewType;
    if ((pBuf->GetFlags() & DBF_ST) != 0) {
        pBuf->GetStrmType(pNewType.Put());
        if (pNewType == nullptr || CheckInputType(pNewType.Get()) != RES_OK) return RES_FAIL;
    }

    int32_t nReqFrames = m_nReqFramesPerPacket.load(std::memory_order_relaxed);
    // SetFramesPerPacket flushes the open packet, so it is called on a change alone; calling it
    // per input would cut packets down to one frame.
    if (nReqFrames != m_nFramesPerPacket) {
        m_nFramesPerPacket = nReqFrames;
        m_pEnc->SetFramesPerPacket(nReqFrames);
    }

    if (pNewType != nullptr) {
        KXLog("[Info][CKXEnc][ProcessInput] format changed nIdx = %d\n", nPin);
        MirelEncFormat format = FormatOf(pNewType.Get());
        m_pEnc->SetFormat(&format);
        SetInputType(0, pNewType.Get());
        // Version 1 cannot name a codec, so leaving 8000 Hz mono Speex asks for version 2; the
        // next step swaps the framer before this frame is added.
        if (m_nVersion == 1 && !IsMirelV1Stream(format)) m_nReqVersion = 2;
    }

    if (m_nReqVersion != m_nVersion) {
        m_nVersion = m_nReqVersion;
        // The old framer must flush first, since its pending frames would be lost with it. If no
        // new framer can be made, m_pEnc stays null and inputs fail until StartParser makes one.
        m_pEnc->FlushPacket();
        m_pEnc.reset();
        if (!MakeFramer()) return RES_OUTOFMEMORY;
    }

    ++m_nInTaken;
    MirelFrame frame{};
    uint8_t* pData = nullptr;
    pBuf->GetData(&frame.nLen, &pData);
    frame.pData = pData;
    frame.nStreamId = nStreamId;
    frame.nTime = pBuf->GetSeqValue();
    int32_t nHasLevel = 0;
    int32_t nLevel = 0;
    pBuf->GetUID(&nHasLevel, &nLevel);
    // Masking to a byte keeps a real level apart from MIREL_NO_LEVEL: 0xFFFF with the flag set
    // becomes 255.
    frame.nLevel = nHasLevel != 0 ? (nLevel & 0xFF) : MIREL_NO_LEVEL;
    return m_pEnc->AddFrame(frame);
}

int32_t CKXEnc::ProcessOutput(int32_t, CDatBuf* pBuf)
{
    ++m_nOutAsked;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    CDatBuf* pPacket = nullptr;
    // One input can queue more than one packet: an end of stream after a part-filled packet queues
    // two, so a single call may not empty the queue.
    m_outQueue.PopNoLock(&pPacket);
    if (pPacket == nullptr) return RES_NEED_INPUT;
    // Takes over the popped reference, so the packet is released on return even when the copy
    // fails.
    auto pHeld = CRefHolder<CDatBuf>::Adopt(pPacket);
    ++m_nOut;
    return pBuf->CopyFrom(pPacket);
}

int32_t CKXEnc::StartParser()
{
    m_nOutAsked = m_nOut = m_nIn = m_nInTaken = m_nEosIn = 0;
    m_outQueue.ClearNoLock();
    return MakeFramer() ? RES_OK : RES_OUTOFMEMORY;
}

int32_t CKXEnc::StopParser()
{
    // Frames still in an open packet are dropped here, not flushed.
    m_pEnc.reset();
    m_outQueue.ClearNoLock();
    // No end-of-stream output is counted apart from the packets: eosout reads 0.
    KXLog("[CKXEnc][StopParser] in: %d, eosin: %d valid in: %d, out: %d,  eosout: %d valid out: %d\n", m_nIn,
          m_nEosIn, m_nInTaken, m_nOutAsked, 0, m_nOut);
    return RES_OK;
}

int32_t CKXEnc::GetPacketBuffer(CDatBuf** ppBuf)
{
    return GetOutputBuffer(0, ppBuf);
}

int32_t CKXEnc::DeliverPacket(CDatBuf* pBuf)
{
    return m_outQueue.PushNoLock(pBuf);
}

uint16_t CKXEnc::NextPacketNumber()
{
    // 65535 is followed by 0, because the cast keeps the low 16 bits of the counter.
    return static_cast<uint16_t>(++m_nPacketCounter);
}
