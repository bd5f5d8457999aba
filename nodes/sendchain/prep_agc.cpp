/*
 * Runs gain control in place on pushed PCM blocks, with at most one block held between
 * ProcessInput and ProcessOutput. ProcessInput reads the enabled switch once and either copies the
 * samples or shares them; ProcessOutput follows that stored choice, so a switch change in between
 * does not alter how the held block is routed. One type slot describes both pins: the first type
 * set fills it and FlushStrmType replaces it. The slot and the gain-control object have a lock
 * each, and the two are never held together.
 */
#include "nodes/sendchain/prep_agc.h"

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "nodes/common/block_copy.h"
#include "nodes/common/pcm_match.h"

namespace {

// "Not new Format" is logged for the first 10 times in the process, counted over every node.
constexpr int kNotNewFormatLogs = 10;
std::atomic<int> g_nNotNewFormatLogged{0};

// Claims one of the 10 log slots. A failed exchange reloads nLogged and the loop tests the limit
// again, so threads racing for the last slot cannot push the count past 10.
bool TakeNotNewFormatLog()
{
    int nLogged = g_nNotNewFormatLogged.load();
    while (nLogged < kNotNewFormatLogs) {
        if (g_nNotNewFormatLogged.compare_exchange_weak(nLogged, nLogged + 1)) return true;
    }
    return false;
}

} // namespace

void CPrepAgc::ResetFormatLogCountForTest()
{
    g_nNotNewFormatLogged.store(0);
}

CPrepAgc::CPrepAgc(DspCreator fnCreateDsp) : CParserBase("PrepAgc")
{
    InitializeCriticalSection(&m_csType);
    InitializeCriticalSection(&m_csAgc);
    m_pAgc.Create(fnCreateDsp, audiodsp::DSP_AGC);
    // Without an object the node still works: IsAgcEnabled then gives false, and unmarked blocks
    // are handed on unprocessed.
    if (m_pAgc) m_pAgc->Enable(true);
}

CPrepAgc::~CPrepAgc()
{
    DeleteCriticalSection(&m_csAgc);
    DeleteCriticalSection(&m_csType);
}

int32_t CPrepAgc::EnableAgc(bool bEnable)
{
    CAutoLock lock(&m_csAgc);
    if (!m_pAgc) return RES_FAIL;
    m_pAgc->Enable(bEnable);
    // Success is judged by reading the state back, since the result of Enable is not used.
    return m_pAgc->IsEnabled() == bEnable ? RES_OK : RES_FAIL;
}

bool CPrepAgc::IsAgcEnabled() const
{
    CAutoLock lock(&m_csAgc);
    return m_pAgc && m_pAgc->IsEnabled();
}

int32_t CPrepAgc::GetSlotType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    CAutoLock lock(&m_csType);
    if (!IsPin(nPin) || !m_type) return RES_INVALIDARG;
    if (nIndex > 0) return RES_NO_MORE_ITEMS;
    return m_type->Clone(ppType);
}

int32_t CPrepAgc::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    return GetSlotType(nPin, nIndex, ppType);
}

int32_t CPrepAgc::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    return GetSlotType(nPin, nIndex, ppType);
}

// The copy is made before the comparison, so even a matching type gives RES_OUTOFMEMORY when it
// cannot be copied. A filled slot is never overwritten here; the copy then serves only for the
// comparison.
int32_t CPrepAgc::SetSlotType(int32_t nPin, const CParStrmType* pType)
{
    if (!IsPin(nPin) || pType == nullptr) return RES_INVALIDARG;
    CAutoLock lock(&m_csType);
    CRefHolder<CPCMStrmType> copy;
    if (CPCMStrmType::CreateCopy(copy.Put(), pType) != RES_OK) return RES_OUTOFMEMORY;
    if (!m_type) {
        m_type = std::move(copy);
        return RES_OK;
    }
    return SameRateBitsAndChannels(m_type.Get(), copy.Get()) ? RES_OK : RES_FAIL;
}

int32_t CPrepAgc::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    return SetSlotType(nPin, pType);
}

int32_t CPrepAgc::SetOutputType(int32_t nPin, const CParStrmType* pType)
{
    return SetSlotType(nPin, pType);
}

int32_t CPrepAgc::EnumMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) const
{
    if (!IsPin(nPin) || pnMode == nullptr) return RES_INVALIDARG;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    *pnMode = LINK_MODE_PUSH;
    return RES_OK;
}

int32_t CPrepAgc::EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    return EnumMode(nPin, nIndex, pnMode);
}

int32_t CPrepAgc::EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    return EnumMode(nPin, nIndex, pnMode);
}

int32_t CPrepAgc::SetInputMode(int32_t nPin, int32_t nMode)
{
    if (!IsPin(nPin)) return RES_INVALIDARG;
    return nMode == LINK_MODE_PUSH ? RES_OK : RES_FAIL;
}

int32_t CPrepAgc::SetOutputMode(int32_t nPin, int32_t nMode)
{
    return SetInputMode(nPin, nMode);
}

int32_t CPrepAgc::FillBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (!IsPin(nPin)) return RES_INVALIDARG;
    if (pReq == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_csType);
    // The size depends on the type, so no requirement can be given before a type has been set.
    if (!m_type) return RES_FAIL;
    *pReq = BufferReq{1, m_type->GetFrameBytes(), 0};
    return RES_OK;
}

int32_t CPrepAgc::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    return FillBufferReq(nPin, pReq);
}

int32_t CPrepAgc::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    return FillBufferReq(nPin, pReq);
}

int32_t CPrepAgc::FlushStrmType(int32_t nPin, const CParStrmType* pType)
{
    if (!IsPin(nPin)) return RES_NO_MORE_ITEMS;
    if (pType == nullptr) return RES_INVALIDARG;
    CAutoLock lock(&m_csType);
    if (!m_type) {
        KXLog("[Info][CPrepAgc][FlushStrmType]: No format had been set\n");
        return RES_FAIL;
    }
    // Only rate and channels are compared, not bits as in SetSlotType. A type that differs in
    // neither leaves the slot as it is.
    if (SameRateAndChannels(m_type.Get(), pType)) {
        if (TakeNotNewFormatLog()) KXLog("[Info][CPrepAgc][FlushStrmType]: Not new Format\n");
        return RES_OK;
    }
    // The copy is built apart from the slot, so a failure leaves the old type in force.
    CRefHolder<CPCMStrmType> copy;
    int32_t nRes = CPCMStrmType::CreateCopy(copy.Put(), pType);
    if (nRes != RES_OK) {
        KXLog("[Error][CPrepAgc][FlushStrmType]: Create new Type Failed\n");
        return nRes;
    }
    m_type = std::move(copy);
    return RES_OK;
}

int32_t CPrepAgc::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (!IsPin(nPin)) return RES_NO_MORE_ITEMS;
    // A block still held means that the last output was not fetched. Both that block and the new
    // one are lost, but the slot is free again and the next call can succeed.
    if (m_held) {
        m_held.Release();
        return RES_FAIL;
    }
    if (pBuf == nullptr) return RES_NULLPOINTER;
    // Kept in a local until everything has succeeded: after an early return m_held is still empty,
    // and ProcessOutput asks for input.
    CRefHolder<CDatBuf> held;
    if (GetOutputBuffer(0, held.Put()) != RES_OK) return RES_FAIL;

    // The switch is read once: the block is handled by this value from here to its output.
    const bool bLatch = IsAgcEnabled();
    const uint32_t nFlags = pBuf->GetFlags();
    if ((nFlags & DBF_SILENT) != 0 && bLatch) {
        // Processed in place but never passed on; only the node's own memory is touched.
        if (CopyBlockBytes(held.Get(), pBuf) != RES_OK) return RES_FAIL;
    } else if ((nFlags & (DBF_SILENT | DBF_EOS)) != 0 || !bLatch) {
        // Not processed: the block may share its memory.
        held->CopyFrom(pBuf);
    } else {
        CRefHolder<CParStrmType> type;
        pBuf->GetStrmType(type.Put());
        if (!type) return RES_INVALIDARG;
        int32_t nFrame = 0;
        {
            // The type lock is re-entrant: the slot is read and changed in one hold.
            CAutoLock lock(&m_csType);
            // The first block fills an empty slot; later ones may change the format through
            // FlushStrmType, where SetInputType would refuse. On success m_type is set either way,
            // so its frame size can be read.
            int32_t nRes = m_type ? FlushStrmType(nPin, type.Get()) : SetInputType(nPin, type.Get());
            if (nRes != RES_OK) return nRes;
            nFrame = m_type->GetFrameBytes();
        }
        // The buffer must take a whole frame of the type, even when the block itself is shorter.
        if (held->GetCapacity() < nFrame) return RES_FAIL;
        int32_t nRes = CopyBlockBytes(held.Get(), pBuf);
        if (nRes != RES_OK) return nRes;
    }
    m_held = std::move(held);
    m_bHeldLatch = bLatch;
    return RES_OK;
}

// Works by the block's own type, not the slot's, because ProcessInput does not bring the slot up
// to date for silent blocks. For 20 ms of 48000 Hz stereo the length must be 20 * 2 * 48000 * 2 /
// 1000 = 3840 bytes, which is 960 samples per channel for the object. With bRun false the result
// tells only whether these checks passed.
bool CPrepAgc::RunGainControl(CDatBuf* pBuf, bool bRun)
{
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    if (pBuf->GetData(&nLen, &pData) != RES_OK || pData == nullptr || nLen < 1) return false;
    CRefHolder<CParStrmType> type;
    pBuf->GetStrmType(type.Put());
    if (!type) return false;
    const PCMFormatRec fmt = PcmFormatOf(type.Get());
    if (fmt.nChannels <= 0 || fmt.nSampleRate <= 0) return false;
    // The bytes of the type's frame duration in whole milliseconds.
    const int64_t nFrameBytes =
        int64_t{type->GetDuration() / 10000} * fmt.nChannels * fmt.nSampleRate * 2 / 1000;
    if (nLen != nFrameBytes) return false;
    if (!bRun) return true;
    CAutoLock lock(&m_csAgc);
    return m_pAgc && m_pAgc->ProcessInPlace(reinterpret_cast<int16_t*>(pData), fmt.nSampleRate, fmt.nChannels,
                                            nLen / (fmt.nChannels * 2)) == 0;
}

// The hold is released with or without a receiver; otherwise the next ProcessInput would fail on a
// block still held.
void CPrepAgc::HandOn(CDatBuf* pBuf)
{
    if (pBuf != nullptr) pBuf->CopyFrom(m_held.Get());
    m_held.Release();
}

int32_t CPrepAgc::ProcessOutput(int32_t nPin, CDatBuf* pBuf)
{
    if (!IsPin(nPin)) return RES_NO_MORE_ITEMS;
    if (!m_held) return RES_NEED_INPUT;
    // The held block is kept here, so the caller can ask again with a buffer.
    if (pBuf == nullptr) return RES_NULLPOINTER;
    const uint32_t nFlags = m_held->GetFlags();
    if ((nFlags & DBF_SILENT) != 0) {
        // With the latch off only the checks run, so a malformed silent block gives RES_FAIL in
        // both cases. pBuf is left untouched.
        const bool bOk = RunGainControl(m_held.Get(), m_bHeldLatch);
        HandOn(nullptr);
        return bOk ? RES_NEED_INPUT : RES_FAIL;
    }
    if ((nFlags & DBF_EOS) != 0 || !m_bHeldLatch) {
        HandOn(pBuf);
        return RES_OK;
    }
    if (!RunGainControl(m_held.Get(), true)) {
        HandOn(nullptr);
        return RES_FAIL;
    }
    HandOn(pBuf);
    return RES_OK;
}
