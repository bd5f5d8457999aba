/*
 * Does its work in ProcessInput and leaves one finished block in m_held, which ProcessOutput hands
 * out once. The rate and channel count come from the last block that carried a type and are kept
 * for blocks that carry none. A DBF_ST block also replaces the negotiated input type. StartParser
 * must have made the enhancement object before suppression can happen; until then blocks just
 * pass.
 */
#include "nodes/sendchain/speex_ns_ex.h"

#include "comp/libKXEng/base/log.h"
#include "nodes/common/block_copy.h"
#include "nodes/common/pcm_match.h"

CSpeexNsEx::CSpeexNsEx(DspCreator fnCreateDsp) : CParserBase("CSpeexNsEx"), m_fnCreateDsp(std::move(fnCreateDsp))
{
}

int32_t CSpeexNsEx::GetInputType(int32_t, int32_t, CParStrmType**)
{
    return RES_NO_MORE_ITEMS;
}

int32_t CSpeexNsEx::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    if (pType == nullptr) {
        m_inType.Release();
        return RES_OK;
    }
    PCMFormatRec fmt{};
    pType->GetPCMFormat(&fmt);
    if (!pType->IsPCM() || fmt.nBits != 16) return RES_FAIL;
    // Another pin stores nothing and compares the rate alone, so its channel count may differ from
    // pin 0.
    if (nPin != 0) {
        PCMFormatRec stored{};
        if (!m_inType) return RES_FAIL;
        m_inType->GetPCMFormat(&stored);
        return stored.nSampleRate == fmt.nSampleRate ? RES_OK : RES_FAIL;
    }
    // The copy is made before the stored type is touched, so a failed copy keeps the old type.
    CPCMStrmType* pCopy = nullptr;
    int32_t nRes = CPCMStrmType::CreateCopy(&pCopy, pType);
    if (nRes != RES_OK) return nRes;
    m_inType.Attach(pCopy);
    return RES_OK;
}

int32_t CSpeexNsEx::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    if (nIndex > 0 || !m_inType) return RES_NO_MORE_ITEMS;
    return m_inType->Clone(ppType);
}

int32_t CSpeexNsEx::SetOutputType(int32_t nPin, const CParStrmType*)
{
    return nPin != 0 ? RES_INVALIDARG : RES_OK;
}

int32_t CSpeexNsEx::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (pReq == nullptr) return RES_NULLPOINTER;
    if (!m_inType) return RES_FAIL;
    *pReq = BufferReq{nPin == 0 ? 1 : 5, m_inType->GetFrameBytes(), 0};
    return RES_OK;
}

int32_t CSpeexNsEx::GetOutputBufferReq(int32_t, BufferReq* pReq)
{
    if (pReq == nullptr) return RES_NULLPOINTER;
    if (!m_inType) return RES_FAIL;
    *pReq = BufferReq{1, m_inType->GetFrameBytes(), 0};
    return RES_OK;
}

int32_t CSpeexNsEx::StartParser()
{
    if (!m_pVqe) m_pVqe.Create(m_fnCreateDsp, audiodsp::DSP_VQE);
    return RES_OK;
}

int32_t CSpeexNsEx::ProcessInput(int32_t, CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_OK;
    // Dropped first, so that a call which fails to get an output buffer leaves no stale block for
    // ProcessOutput.
    m_held.Release();
    const bool bOn = m_bNsOn.load();

    CRefHolder<CParStrmType> type;
    pBuf->GetStrmType(type.Put());
    if (type) {
        PCMFormatRec fmt{};
        type->GetPCMFormat(&fmt);
        m_nRate = fmt.nSampleRate;
        m_nChannels = fmt.nChannels;
    }
    const uint32_t nFlags = pBuf->GetFlags();
    const bool bTaken = IsVoiceProcessingFormat(m_nRate, m_nChannels);
    // Start and end markers are never run through the enhancer, even with suppression on.
    bool bProcess = bOn && m_pVqe && bTaken && (nFlags & (DBF_ST | DBF_EOS)) == 0;

    CRefHolder<CDatBuf> copy;
    int32_t nRes = GetOutputBuffer(0, copy.Put());
    if (nRes != RES_OK) return nRes;
    // Suppression works in place, so only on the node's own memory: the upstream block may be shared with other
    // stages (the recorder queues the capture mixer's blocks).
    int32_t nCopy = bProcess ? CopyBlockBytes(copy.Get(), pBuf) : copy->CopyFrom(pBuf);
    // The fallback lets the block leave unprocessed. nCopy keeps the first error, so the call
    // still ends in RES_FAIL unless the block is a start or end marker.
    if (nCopy != RES_OK) {
        copy->CopyFrom(pBuf);
        bProcess = false;
    }
    m_held = std::move(copy);

    // Markers return before the format test, so they succeed even at a rate the node does not
    // take.
    if ((nFlags & DBF_ST) != 0) {
        if (type) SetInputType(0, type.Get());
        return RES_OK;
    }
    if ((nFlags & DBF_EOS) != 0) return RES_OK;
    if (!bTaken || nCopy != RES_OK) return RES_FAIL;
    if (bProcess) Suppress(m_held.Get());
    return RES_OK;
}

// Runs the enhancer over the block's own bytes. The length is in bytes and is halved to 16-bit
// samples: 640 bytes make 320 samples, counted over all channels. An exception is logged and goes
// no further, so the capture thread carries on with the block.
void CSpeexNsEx::Suppress(CDatBuf* pBuf)
{
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    pBuf->GetData(&nLen, &pData);
    try {
        // The object's own errors leave the block as it was; the node passes it either way.
        m_pVqe->ProcessInPlace(reinterpret_cast<int16_t*>(pData), m_nRate, m_nChannels, nLen / 2);
    } catch (...) {
        KXLog("[ERROR] CSpeexNsEx -- Process data exception!\n");
    }
}

int32_t CSpeexNsEx::ProcessOutput(int32_t, CDatBuf* pBuf)
{
    if (!m_held) return RES_NO_MORE_ITEMS;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    pBuf->CopyFrom(m_held.Get());
    m_held.Release();
    return RES_OK;
}
