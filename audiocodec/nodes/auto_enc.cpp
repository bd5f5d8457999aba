// The encoder node.
#include "audiocodec/nodes/auto_enc.h"

#include <algorithm>

#include "audiocodec/level/level_meter.h"
#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/buffers/ref_holder.h"

namespace {

// Times are in units of 100 ns: 200000 * 100 ns = 20 ms.
constexpr int64_t kFrameTime = 200000;        // 20 ms
constexpr int64_t kEosTimeStep = 200000000;   // 20 s: a new stream starts well after the last
constexpr int64_t kMaxTime = 0x6FFFFFFFFFFFFFFF; // beyond it the running time starts again at 20 ms

} // namespace

CAutoEnc::CAutoEnc(const EncTableEntry* pTable) : CXFormParserBase("AutoEnc"), m_pTable(pTable)
{
    InitializeCriticalSection(&m_csCodec);
    InitializeCriticalSection(&m_csBitRate);
}

CAutoEnc::~CAutoEnc()
{
    DeleteCriticalSection(&m_csBitRate);
    DeleteCriticalSection(&m_csCodec);
}

// Only records the request. ApplyCodecChange swaps the encoder at the next ProcessInput, so this
// call never touches an encoder in use.
int32_t CAutoEnc::SetCodec(int32_t nCodec, int32_t bAuto)
{
    KXLog("[Info][CAutoEnc][SetCodec] nCodec: %d, bAuto: %d\n", nCodec, bAuto);
    CAutoLock lock(&m_csCodec);
    m_nCodec.store(nCodec);
    m_bAuto.store(bAuto != 0);
    // Raised last, after the values it announces. ApplyCodecChange lowers it under the same lock,
    // so a request made during a change waits and is taken up by the following input.
    m_bCodecChanged.store(true);
    return RES_OK;
}

int32_t CAutoEnc::SetBitRate(int32_t nBitRate, int32_t bDefault)
{
    KXLog("[Info][CAutoEnc][SetBitRate] nBitRate: %d, bDefault: %d\n", nBitRate, bDefault);
    // The rate and the default switch change together under this lock, so EffectiveBitRate never
    // combines values from two calls.
    CAutoLock lock(&m_csBitRate);
    m_nBitRate = nBitRate;
    m_bDefault = bDefault != 0;
    m_bBitRateChanged.store(true);
    return RES_OK;
}

// Looks the row up afresh from the input type and the requested codec, and gives -1 when none
// fits. The rate searched for is the coded one, which may differ from the input's; FrameAtRowRate
// makes up the difference.
int32_t CAutoEnc::SelectCodecRow() const
{
    PCMFormatRec format{};
    m_pInType->GetPCMFormat(&format);
    return FindEncRow(m_pTable, CodedSampleRate(format.nSampleRate), format.nChannels, m_nCodec.load(),
                      m_bAuto.load());
}

// Gives a usable table index in each case: the active row, else the row that the current settings
// would choose, else 0. This lets types be asked for before the node starts.
int32_t CAutoEnc::OutputRow() const
{
    if (m_nRow >= 0) return m_nRow;
    int32_t nRow = SelectCodecRow();
    return nRow >= 0 ? nRow : 0;
}

// The caller holds m_csBitRate. A rate set explicitly applies whatever the row; the default
// depends on the row and is 0 without one.
int32_t CAutoEnc::EffectiveBitRate(int32_t nRow) const
{
    if (!m_bDefault) return m_nBitRate;
    return nRow >= 0 ? m_pTable[nRow].defaultBitRate : 0;
}

int32_t CAutoEnc::GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    if (nIndex < 0 || nIndex >= kCodecTableRows) return RES_NO_MORE_ITEMS;
    const EncTableEntry& row = m_pTable[nIndex];
    CPCMStrmType* pType = nullptr;
    int32_t nRes = CPCMStrmType::Create(&pType, row.sampleRate, row.channels, row.bits, row.duration);
    *ppType = pType;
    return nRes;
}

int32_t CAutoEnc::MakeOutputType(CParStrmType** ppType)
{
    int32_t nRow = OutputRow();
    int32_t nBitRate = 0;
    {
        CAutoLock lock(&m_csBitRate);
        // Does not reuse nRow, since OutputRow turns "no row" into 0 and the default rate of row 0
        // would then be reported instead of 0.
        nBitRate = EffectiveBitRate(m_nRow >= 0 ? m_nRow : SelectCodecRow());
    }
    const EncTableEntry& row = m_pTable[nRow];
    return CParStrmType::CreateAudio(ppType, row.codecId, row.sampleRate, row.channels, row.bits, row.duration,
                                     nBitRate);
}

int32_t CAutoEnc::GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    return MakeOutputType(ppType);
}

int32_t CAutoEnc::CheckInputType(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_OK;
    if (!pType->IsPCM()) return RES_FAIL;
    PCMFormatRec format{};
    pType->GetPCMFormat(&format);
    // The requested codec plays no part here: a format is accepted if some row has it, and
    // SelectCodecRow decides later whether the codec can use it.
    for (int i = 0; i < kCodecTableRows; ++i) {
        const EncTableEntry& row = m_pTable[i];
        if (row.duration == pType->GetDuration() && row.bits == format.nBits && row.channels == format.nChannels &&
            row.sampleRate == format.nSampleRate)
            return RES_OK;
    }
    return RES_FAIL;
}

int32_t CAutoEnc::CheckOutputType(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_OK;
    const EncTableEntry& row = m_pTable[OutputRow()];
    PCMFormatRec format{};
    pType->GetPCMFormat(&format);
    bool bMatch = pType->GetMajorType() == STRM_MAJOR_AUDIO && pType->GetSubType() == row.codecId &&
                  format.nChannels == row.channels && format.nBits == row.bits &&
                  format.nSampleRate == row.sampleRate;
    return bMatch ? RES_OK : RES_FAIL;
}

int32_t CAutoEnc::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, LargestPcmFrame(m_pTable), 0};
    return RES_OK;
}

int32_t CAutoEnc::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, LargestCodedFrame(m_pTable), 0};
    return RES_OK;
}

void CAutoEnc::ApplyCodecChange(CDatBuf* pBuf)
{
    KXLog("[Info][CAutoEnc][ProcessInput] format changed codec\n");
    CAutoLock lock(&m_csCodec);
    m_bCodecChanged.store(false);
    if ((pBuf->GetFlags() & DBF_ST) != 0) {
        CRefHolder<CParStrmType> pType;
        pBuf->GetStrmType(pType.Put());
        PCMFormatRec format{};
        if (pType != nullptr) pType->GetPCMFormat(&format);
        KXLog("[Info][CAutoEnc][ProcessInput] DBF_ST found, nSamples: %d, nChannels: %d\n", format.nSampleRate,
              format.nChannels);
        // A format without a row leaves no input type, so that the lookups find no row until a usable type
        // comes, and no encoder of the old format is fed frames of the new one.
        if (pType != nullptr && SetInputType(0, pType.Get()) != RES_OK) SetInputType(0, nullptr);
    }
    const int32_t nOldRow = m_nRow;
    m_nRow = SelectCodecRow();
    // The same row keeps the running encoder and its state, so asking again for the current codec
    // does not interrupt the stream.
    if (m_nRow == nOldRow) return;
    KXLog("[Info][CAutoEnc] create new codec!\n");
    // Keeping the old encoder alive until the return means that a new one cannot get the same
    // address, so the pointer comparison below really tells whether the encoder changed.
    std::unique_ptr<CEncBase> pOld = std::move(m_pEnc); // deleted on return
    if (m_nRow != -1) {
        const EncTableEntry& row = m_pTable[m_nRow];
        m_pEnc.reset(CreateRowEncoder(row, row.defaultBitRate));
    }
    if (m_pEnc != pOld) {
        KXLog("[Info][CAutoEnc][ProcessInput] codec changed!\n");
        // Makes ProcessOutput attach the new stream type to the next packet.
        m_bStrmTypeChanged = true;
    }
}

// Leaves the level in m_nLevel for ProcessOutput to send with the packet; -1 means there is none
// to send. It reads the buffer as it came in, before any rate conversion, because the channel
// count is taken from the input type.
void CAutoEnc::MeasureInputLevel(const CDatBuf* pBuf)
{
    if (m_nCodec.load() == kCodecEAACPlus) return;
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    if (pBuf->GetData(&nLen, &pData) != RES_OK || pData == nullptr || nLen <= 0 || !m_pInType->IsPCM()) return;
    PCMFormatRec format{};
    m_pInType->GetPCMFormat(&format);
    int nLevel = 0;
    if (MeasureLevel(format.nChannels, reinterpret_cast<const int16_t*>(pData), &nLevel, nLen / 2) < 0)
        m_nLevel = -1;
    else
        m_nLevel = nLevel;
}

// Needs a valid m_nRow, which ProcessInput ensures by calling it only when an encoder exists. With
// equal rates the frame is the input buffer itself, without a copy.
int32_t CAutoEnc::FrameAtRowRate(CDatBuf* pBuf, CDatBuf** ppFrame)
{
    *ppFrame = pBuf;
    PCMFormatRec format{};
    m_pInType->GetPCMFormat(&format);
    const int nRowRate = m_pTable[m_nRow].sampleRate;
    if (format.nSampleRate == nRowRate) return RES_OK;
    return m_converter.Convert(pBuf, format.nSampleRate, nRowRate, format.nChannels, ppFrame);
}

int32_t CAutoEnc::ProcessInput(int32_t, CDatBuf* pBuf)
{
    ++m_nInCalls;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    const bool bNewType = (pBuf->GetFlags() & DBF_ST) != 0;
    // The codec comes before the bit rate, so that the rate below goes to the new encoder and is
    // worked out from the new row.
    if (m_bCodecChanged.load() || bNewType) ApplyCodecChange(pBuf);

    // Without an encoder the change flag stays raised, and the rate is applied once there is one.
    if ((m_bBitRateChanged.load() || bNewType) && m_pEnc != nullptr) {
        CAutoLock lock(&m_csBitRate);
        KXLog("[Info][CAutoEnc][ProcessInput] format changed bitrate\n");
        m_pEnc->SetBitRate(EffectiveBitRate(m_nRow));
        m_bBitRateChanged.store(false);
    }

    // An end of stream is not encoded: it flushes the encoder and leaves a mark for ProcessOutput.
    if ((pBuf->GetFlags() & DBF_EOS) != 0) {
        if (m_pEnc != nullptr) m_pEnc->Flush();
        ++m_nEosIn;
        m_bEosPending = true;
        return RES_OK;
    }
    if (m_pEnc == nullptr) {
        // Keeps ProcessOutput from asking for a packet when this input gave the encoder nothing.
        m_bOutputReady = false;
        return RES_NULLPOINTER;
    }
    CDatBuf* pFrame = nullptr;
    const int32_t nConverted = FrameAtRowRate(pBuf, &pFrame);
    if (nConverted != RES_OK) {
        m_bOutputReady = false;
        return nConverted;
    }
    // The first frame sets the start of the running time. ProcessOutput adds 20 ms before it
    // stamps a packet, so a start of 1000000 gives a first packet at 1200000.
    if (m_nTime == 0) m_nTime = pBuf->GetSeqValue();
    MeasureInputLevel(pBuf);
    ++m_nValidIn;
    m_pEnc->SetInput(pFrame);
    m_bOutputReady = true;
    return RES_OK;
}

int32_t CAutoEnc::OutputEndOfStream(CDatBuf* pBuf)
{
    pBuf->SetFlags(DBF_EOS);
    ++m_nEosOut;
    if (m_nCodec.load() == kCodecEAACPlus) {
        pBuf->SetUID(kEosTag, 0);
        // The enhanced aacPlus encoder restarts on the end-of-stream buffer; what it writes is not sent.
        if (m_pEnc != nullptr) {
            uint8_t* pData = nullptr;
            pBuf->GetData(nullptr, &pData);
            m_pEnc->SetInput(pBuf);
            m_pEnc->GetEncoded(pData, pBuf->GetCapacity());
        }
        m_bOutputReady = false;
    }
    // kMaxTime lies 2^60 units below the int64_t limit, so adding 20 s to a time within it cannot
    // overflow before the comparison.
    m_nTime += kEosTimeStep;
    if (m_nTime > kMaxTime) m_nTime = kFrameTime;
    m_bEosPending = false;
    return RES_OK;
}

int32_t CAutoEnc::ProcessOutput(int32_t, CDatBuf* pBuf)
{
    ++m_nOutCalls;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    // Tested before the encoder, so an end of stream gets through even when there is none.
    if (m_bEosPending) return OutputEndOfStream(pBuf);
    if (!m_bOutputReady || m_pEnc == nullptr) return RES_NEED_INPUT;

    ++m_nValidOut;
    uint8_t* pData = nullptr;
    pBuf->GetData(nullptr, &pData);
    int nBytes = m_pEnc->GetEncoded(pData, pBuf->GetCapacity());
    // Cleared whether or not bytes came out, so each input is asked for a packet at most once.
    m_bOutputReady = false;
    // An encoder that gave nothing leaves the running time alone, and the next packet still
    // follows the last one by 20 ms.
    if (nBytes <= 0) return RES_NEED_INPUT;

    m_nTime += kFrameTime;
    if (pBuf->HasDatBlk()) pBuf->SetLength(std::min(nBytes, pBuf->GetCapacity()));
    pBuf->SetSeqValue(m_nTime);
    pBuf->SetFlags(DBF_TSO);
    if (m_bStrmTypeChanged) {
        KXLog("[Info][CAutoEnc][ProcessOutput] m_bStrmTypeChanged!\n");
        m_bStrmTypeChanged = false;
        CRefHolder<CParStrmType> pType;
        if (MakeOutputType(pType.Put()) != RES_OK) return RES_OUTOFMEMORY;
        pBuf->AddFlags(DBF_ST);
        pBuf->SetStrmType(pType.Get());
    }
    if (m_nCodec.load() != kCodecEAACPlus && m_nLevel >= 0) {
        pBuf->SetUID(1, m_nLevel);
        // A level goes out once; a later packet without a new measurement carries none.
        m_nLevel = -1;
    }
    return RES_OK;
}

int32_t CAutoEnc::StartParser()
{
    // The counters restart but m_nTime does not, so packet times go on rising across a stop and a
    // start.
    m_nOutCalls = m_nValidOut = m_nInCalls = m_nValidIn = m_nEosIn = m_nEosOut = 0;
    {
        // The codec lock is taken before the bit rate lock; code that needs both must keep this
        // order to avoid a deadlock.
        CAutoLock codecLock(&m_csCodec);
        CAutoLock bitRateLock(&m_csBitRate);
        // Both requests are met by this start, so the first input need not apply them again.
        m_bCodecChanged.store(false);
        m_bBitRateChanged.store(false);
        m_nRow = SelectCodecRow();
        m_pEnc.reset();
        if (m_nRow != -1) {
            const EncTableEntry& row = m_pTable[m_nRow];
            m_pEnc.reset(CreateRowEncoder(row, row.defaultBitRate));
        }
        // The first packet after a start announces its stream type.
        m_bStrmTypeChanged = true;
        if (m_pEnc != nullptr) m_pEnc->SetBitRate(EffectiveBitRate(m_nRow));
    }
    // Covers a missing row as well as an encoder that could not be made.
    if (m_pEnc == nullptr) return RES_FAIL;
    m_bOutputReady = false;
    m_bEosPending = false;
    return RES_OK;
}

int32_t CAutoEnc::StopParser()
{
    m_pEnc.reset();
    KXLog("[CAutoEnc][StopParser] in: %d, eosin: %d valid in: %d, out: %d,  eosout: %d valid out: %d\n", m_nInCalls,
          m_nEosIn, m_nValidIn, m_nOutCalls, m_nEosOut, m_nValidOut);
    // Matches the deleted encoder: without an active row, OutputRow looks one up from the current
    // settings.
    m_nRow = -1;
    return RES_OK;
}
