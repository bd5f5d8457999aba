/*
 * Passes microphone blocks through unchanged by holding one block between ProcessInput and
 * ProcessOutput. A reference block is never stored: its arrival only empties the queue. The two
 * stored types serve the negotiation: the microphone type is what the output offers, and both size
 * the buffer requests. Types are expected before StartParser, which falls back on the microphone
 * type when no reference type was set.
 */
#include "nodes/sendchain/speex_ec.h"

#include <new>

#include "nodes/common/block_copy.h"

CSpeexEC::CSpeexEC() : CParserBase("ec") {}

CSpeexEC::~CSpeexEC()
{
    ClearRefQueue();
}

// The caller owns the returned clone. Null comes back both for a null input and for a failed
// clone, so SetInputType also looks at pType to tell the two apart.
CParStrmType* CSpeexEC::CopyType(const CParStrmType* pType)
{
    CParStrmType* pCopy = nullptr;
    if (pType != nullptr) pType->Clone(&pCopy);
    return pCopy;
}

int32_t CSpeexEC::GetInputType(int32_t, int32_t, CParStrmType**)
{
    return RES_NO_MORE_ITEMS;
}

int32_t CSpeexEC::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    if (nPin == kMicPin) {
        m_micType.Attach(CopyType(pType));
        return pType == nullptr || m_micType ? RES_OK : RES_OUTOFMEMORY;
    }
    if (nPin != kRefPin) return RES_FAIL;
    if (pType == nullptr) {
        m_refType.Release();
        return RES_OK;
    }
    SetRefType(pType);
    return m_refType ? RES_OK : RES_OUTOFMEMORY;
}

void CSpeexEC::SetRefType(const CParStrmType* pType)
{
    m_refType.Attach(CopyType(pType));
    const size_t nFrame = static_cast<size_t>(FrameBytesOf(m_refType.Get()));
    // A smaller type keeps the larger frame: after 640 bytes, a type of 320 leaves the size at
    // 640.
    if (nFrame > m_refScratch.size()) {
        try {
            m_refScratch.resize(nFrame);
        } catch (const std::bad_alloc&) {
            // Nothing reads the scratch frame without a canceller; it keeps its old size.
        }
    }
    ClearRefQueue();
}

void CSpeexEC::ClearRefQueue()
{
    m_refQueue.Clear();
}

int32_t CSpeexEC::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    if (nIndex > 0) return RES_NO_MORE_ITEMS;
    if (!m_micType) return RES_FAIL;
    return m_micType->Clone(ppType);
}

int32_t CSpeexEC::SetOutputType(int32_t nPin, const CParStrmType*)
{
    return nPin != 0 ? RES_INVALIDARG : RES_OK;
}

int32_t CSpeexEC::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (pReq == nullptr) return RES_NULLPOINTER;
    if (nPin != kMicPin && nPin != kRefPin) return RES_INVALIDARG;
    const CParStrmType* pType = nPin == kRefPin && m_refType ? m_refType.Get() : m_micType.Get();
    if (pType == nullptr) return RES_FAIL;
    *pReq = BufferReq{nPin == kMicPin ? 1 : 5, FrameBytesOf(pType), 0};
    return RES_OK;
}

int32_t CSpeexEC::GetOutputBufferReq(int32_t, BufferReq* pReq)
{
    if (pReq == nullptr) return RES_NULLPOINTER;
    if (!m_micType) return RES_FAIL;
    *pReq = BufferReq{1, FrameBytesOf(m_micType.Get()), 0};
    return RES_OK;
}

int32_t CSpeexEC::StartParser()
{
    // The fallback is a clone taken once; a microphone type set later does not change it.
    if (!m_refType && m_micType) SetRefType(m_micType.Get());
    ClearRefQueue();
    return RES_OK;
}

int32_t CSpeexEC::StopParser()
{
    ClearRefQueue();
    return RES_OK;
}

int32_t CSpeexEC::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin == kMicPin) {
        // A second block before ProcessOutput takes the place of the first, so at most one is
        // waiting.
        if (pBuf != nullptr) m_held.Assign(pBuf);
    } else if (nPin == kRefPin) {
        ClearRefQueue();
    }
    return RES_OK;
}

int32_t CSpeexEC::ProcessOutput(int32_t, CDatBuf* pBuf)
{
    // This test comes first, so a null buffer is reported only while a block is held, and that
    // block stays held for the next call.
    if (!m_held) return RES_NEED_INPUT;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    pBuf->CopyFrom(m_held.Get());
    m_held.Release();
    return RES_OK;
}
