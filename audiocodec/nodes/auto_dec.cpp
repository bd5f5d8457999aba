// The decoder node.
#include "audiocodec/nodes/auto_dec.h"

#include <algorithm>
#include <cstdint>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"

// The sum is a double because the squares of a loud frame soon pass the int32_t range. The result
// itself fits: a frame of nothing but -32768 gives 32768 * 32768 / 32767, truncated to 32769.
int32_t FrameEnergy(const int16_t* pSamples, int32_t nCount)
{
    if (pSamples == nullptr || nCount <= 0) return 0;
    double fSum = 0;
    for (int32_t i = 0; i < nCount; ++i) fSum += static_cast<double>(pSamples[i]) * pSamples[i];
    return static_cast<int32_t>(fSum / 32767.0 / nCount);
}

CAutoDec::CAutoDec(const DecTableEntry* pTable) : CXFormParserBase("AutoDec"), m_pTable(pTable)
{
    InitializeCriticalSection(&m_cs);
}

CAutoDec::~CAutoDec()
{
    DeleteCriticalSection(&m_cs);
}

int32_t CAutoDec::GetDecSel() const
{
    CAutoLock lock(&m_cs);
    return m_nDecSel;
}

int32_t CAutoDec::GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    if (nIndex < 0 || nIndex >= kCodecTableRows) return RES_NO_MORE_ITEMS;
    const DecTableEntry& row = m_pTable[nIndex];
    return CParStrmType::CreateAudio(ppType, row.codecId, row.sampleRate, row.channels, row.bits, row.duration, 0);
}

int32_t CAutoDec::GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    if (nIndex < 0 || nIndex >= kCodecTableRows) return RES_NO_MORE_ITEMS;
    const DecTableEntry& row = m_pTable[nIndex];
    CPCMStrmType* pType = nullptr;
    int32_t nRes = CPCMStrmType::Create(&pType, row.sampleRate, row.channels, row.bits, row.duration);
    *ppType = pType;
    return nRes;
}

int32_t CAutoDec::CheckInputType(const CParStrmType* pType)
{
    CAutoLock lock(&m_cs);
    // The selection is a side effect of the check. It is cleared first, so a null or rejected type
    // leaves no row behind.
    m_nDecSel = -1;
    if (pType == nullptr) return RES_OK;
    if (pType->GetMajorType() != STRM_MAJOR_AUDIO) return RES_FAIL;
    PCMFormatRec format{};
    pType->GetPCMFormat(&format);
    m_nDecSel = FindDecRow(m_pTable, pType->GetSubType(), format.nSampleRate, format.nChannels, format.nBits);
    return m_nDecSel != -1 ? RES_OK : RES_FAIL;
}

int32_t CAutoDec::CheckOutputType(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_OK;
    if (!pType->IsPCM()) return RES_FAIL;
    PCMFormatRec format{};
    pType->GetPCMFormat(&format);
    bool bRow = std::any_of(m_pTable, m_pTable + kCodecTableRows, [&](const DecTableEntry& row) {
        return row.sampleRate == format.nSampleRate && row.channels == format.nChannels && row.bits == format.nBits;
    });
    if (!bRow) return RES_FAIL;
    // The decoder does not resample or remix, so once the input is audio the output must repeat
    // its rate, channels and bits. Before that, matching some row is enough.
    if (m_pInType->GetMajorType() == STRM_MAJOR_AUDIO) {
        PCMFormatRec in{};
        m_pInType->GetPCMFormat(&in);
        if (in.nSampleRate != format.nSampleRate || in.nChannels != format.nChannels || in.nBits != format.nBits)
            return RES_FAIL;
    }
    return RES_OK;
}

int32_t CAutoDec::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, LargestCodedFrame(m_pTable), 0};
    return RES_OK;
}

int32_t CAutoDec::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, LargestPcmFrame(m_pTable), 0};
    return RES_OK;
}

// ProcessInput calls this with m_cs already held; a critical section may be entered again by the
// thread that owns it.
void CAutoDec::CheckFormatChange(CDatBuf* pBuf)
{
    CAutoLock lock(&m_cs);
    if ((pBuf->GetFlags() & DBF_ST) == 0) return;
    CRefHolder<CParStrmType> pType;
    pBuf->GetStrmType(pType.Put());
    if (pType == nullptr) return;
    PCMFormatRec format{};
    pType->GetPCMFormat(&format);
    // With no row selected, each typed buffer counts as different and gets a new try at finding
    // one.
    bool bDiffers = m_nDecSel == -1;
    if (!bDiffers) {
        const DecTableEntry& row = m_pTable[m_nDecSel];
        bDiffers = format.nSampleRate != row.sampleRate || format.nChannels != row.channels ||
                   pType->GetSubType() != row.codecId;
    }
    if (!bDiffers) return;
    SetInputType(0, pType.Get());
    KXLog("[Info][CAutoDec][CheckFormatChange] %.8X, DecSel: %d, sampleRate: %d, ch: %d, bitrate: %d\n",
          Low32(this), m_nDecSel, format.nSampleRate,
          format.nChannels, pType->GetBitRate());
    // The old decoder goes even when no row fits the new format. m_pDec then stays null and
    // ProcessInput drops frames until a usable type arrives.
    m_pDec.reset();
    if (m_nDecSel != -1) m_pDec.reset(CreateRowDecoder(m_pTable[m_nDecSel], pType->GetBitRate()));
    // Stays set until DecodeInto has marked an output frame with DBF_ST, so the change reaches the
    // next node together with the first frame it applies to.
    m_bFormatChanged = true;
}

int32_t CAutoDec::ProcessInput(int32_t, CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_cs);
    m_nSeq = pBuf->GetSeqValue();
    m_nLastFlags = pBuf->GetFlags();
    ++m_nInCalls;
    // Must come before the null test, because it may create the decoder that this very frame
    // needs.
    CheckFormatChange(pBuf);
    if (m_pDec == nullptr) {
        m_bOutputPending = false;
        KXLog("[Info][CAutoDec][ProcessInput] decoder is null\n");
        return RES_OK;
    }
    const bool bEos = (m_nLastFlags & DBF_EOS) != 0;
    if (bEos) m_pDec->Flush();
    m_bOutputPending = true;
    // There is room for one input. If ProcessOutput has not taken the previous one yet, the new
    // buffer is refused and the held one stays.
    if (m_pDatBuf != nullptr) {
        KXLog("[Error][AutoDec][ProcessInput] m_pDatBuf should be NULL!\n");
        return RES_FAIL;
    }
    m_pDatBuf.Assign(pBuf);
    if (bEos) {
        ++m_nEosIn;
        return RES_OK;
    }
    // A decode error is only logged and the output stays pending, so ProcessOutput still asks the
    // decoder for a frame in this frame's place. Only m_nValidIn shows the difference.
    int nRes = m_pDec->SetInput(pBuf);
    if (nRes != 0)
        KXLog("[Info][AutoDec][ProcessInput] decode error %d\n", nRes);
    else
        ++m_nValidIn;
    return RES_OK;
}

// Needs m_cs held and m_pDec set. Events are only recorded here; ProcessOutput sends them once the
// lock is left.
int32_t CAutoDec::DecodeInto(CDatBuf* pBuf, Events* pEvents)
{
    uint8_t* pData = nullptr;
    pBuf->GetData(nullptr, &pData);
    const int32_t nCapacity = pBuf->GetCapacity();
    int nBytes = m_pDec->GetFrame(pData, nCapacity);
    PCMFormatRec in{};
    m_pInType->GetPCMFormat(&in);
    if (m_pInType->GetSubType() == kCodecEAACPlus) {
        // The answer is whether the next frame is buffered; the frame itself is always a full one.
        pEvents->bNextFrame = true;
        pEvents->nNextFrame = nBytes;
        nBytes = PcmFrameBytes(in.nSampleRate, in.nChannels, in.nBits, m_pInType->GetDuration());
    }
    // A negative result becomes an empty frame and one that is too large is cut to the buffer, so
    // the energy loop below stays inside the data. For example, -1 gives length 0 and energy 0.
    nBytes = std::clamp(nBytes, 0, nCapacity);
    if (pBuf->HasDatBlk()) pBuf->SetLength(nBytes);
    // The output takes the sequence value of the last input, which keeps the two paired.
    pBuf->SetSeqValue(m_nSeq);
    pBuf->AddFlags(DBF_TSO);
    pBuf->SetUID(in.nSampleRate, in.nChannels);

    pEvents->bEnergy = true;
    pEvents->nEnergy = pData != nullptr ? FrameEnergy(reinterpret_cast<const int16_t*>(pData), nBytes / 2) : 0;

    // Falls back to row 0 when no row is selected, so the table is never indexed with -1.
    const int32_t nRow = std::max(m_nDecSel, 0);
    if (m_pFrameType == nullptr || m_nFrameTypeRow != nRow) {
        const DecTableEntry& row = m_pTable[nRow];
        if (CPCMStrmType::Create(m_pFrameType.Put(), row.sampleRate, row.channels, row.bits, row.duration) !=
            RES_OK)
            return RES_OUTOFMEMORY;
        m_nFrameTypeRow = nRow;
    }
    pBuf->SetStrmType(m_pFrameType.Get());
    if (m_bFormatChanged) {
        KXLog("[Info][CAutoDec][ProcessOutput] Format changed\n");
        pBuf->AddFlags(DBF_ST);
        m_bFormatChanged = false;
    }
    ++m_nValidOut;
    return RES_OK;
}

int32_t CAutoDec::ProcessOutput(int32_t, CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_NULLPOINTER;
    Events events;
    int32_t nRes = RES_OK;
    {
        CAutoLock lock(&m_cs);
        ++m_nOutCalls;
        if (!m_bOutputPending || m_pDec == nullptr) {
            ++m_nBitsNotAvail;
            return RES_NEED_INPUT;
        }
        // Cleared before decoding, so one input gives at most one output call, even when
        // DecodeInto fails.
        m_bOutputPending = false;
        // The input's flags are copied while the buffer is still held; releasing it makes room for
        // the next ProcessInput.
        if (m_pDatBuf != nullptr) pBuf->AddFlags(m_pDatBuf->GetFlags());
        m_pDatBuf.Release();
        if ((m_nLastFlags & DBF_EOS) != 0) {
            // The end of stream carries no data, but its energy event is still sent, with the 0
            // that Events starts with.
            pBuf->SetDatBlk(nullptr, 0, 0);
            pBuf->SetFlags(DBF_EOS);
            ++m_nEosOut;
            events.bEnergy = true;
        } else {
            nRes = DecodeInto(pBuf, &events);
        }
    }
    // Outside the scope above, so m_cs is free while the upstream node handles the events.
    SendEvents(events);
    return nRes;
}

void CAutoDec::SendEvents(const Events& events)
{
    CParserNotify* pNotify = GetNotify();
    if (pNotify == nullptr) return;
    if (events.bNextFrame) pNotify->SendEventUpstream(0, kEventNextFrame, events.nNextFrame, 0);
    if (events.bEnergy) pNotify->SendEventUpstream(0, kEventEnergy, events.nEnergy, 0);
}

int32_t CAutoDec::StartParser()
{
    CAutoLock lock(&m_cs);
    m_nOutCalls = m_nValidOut = m_nInCalls = m_nValidIn = m_nEosIn = m_nEosOut = m_nBitsNotAvail = 0;
    // A decoder left by a format change goes first.
    m_pDec.reset();
    // Starting without a selected row succeeds with no decoder; CheckFormatChange can make one
    // when a typed buffer arrives.
    if (m_nDecSel != -1) {
        const DecTableEntry& row = m_pTable[m_nDecSel];
        m_pDec.reset(CreateRowDecoder(row, row.bitRate));
        if (m_pDec == nullptr) return RES_OUTOFMEMORY;
    }
    m_bOutputPending = false;
    return RES_OK;
}

// m_nDecSel is kept, so a later start creates a decoder for the same row again.
int32_t CAutoDec::StopParser()
{
    CAutoLock lock(&m_cs);
    KXLog("[CAutoDec][StopParser] in: %d, eosin: %d valid in: %d, out: %d, eosout: %d, valid out: %d, "
          "BitsNotAvail: %d\n",
          m_nInCalls, m_nEosIn, m_nValidIn, m_nOutCalls, m_nEosOut, m_nValidOut, m_nBitsNotAvail);
    m_pDec.reset();
    // Nothing held survives the stop: the next start begins with an empty node.
    m_pDatBuf.Release();
    m_bOutputPending = false;
    return RES_OK;
}
