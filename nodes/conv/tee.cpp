#include "nodes/conv/tee.h"

#include <cstring>

#include "nodes/common/pcm_match.h"

namespace {

constexpr int32_t kMajorFullFormat = 2; // compared on every word of its format record

} // namespace

bool TeeTypesEqual(const CParStrmType* pA, const CParStrmType* pB)
{
    if (pA == nullptr || pB == nullptr) return false;
    if (pA->GetMajorType() != pB->GetMajorType() || pA->GetSubType() != pB->GetSubType()) return false;
    if (pA->GetMajorType() == STRM_MAJOR_AUDIO) return SameRateBitsAndChannels(pA, pB);
    if (pA->GetMajorType() == kMajorFullFormat) {
        const PCMFormatRec a = PcmFormatOf(pA);
        const PCMFormatRec b = PcmFormatOf(pB);
        return memcmp(&a, &b, sizeof(a)) == 0;
    }
    return true;
}

CTee::CTee() : CParserBase("tee") {}

bool CTee::MatchesOutputs(const CParStrmType* pType, int32_t nSkip) const
{
    for (int32_t i = 0; i < m_nOutputs; ++i) {
        if (i == nSkip || !m_aOutputs[i].type) continue;
        if (!TeeTypesEqual(pType, m_aOutputs[i].type.Get())) return false;
    }
    return true;
}

int32_t CTee::StoreCopy(CRefHolder<CParStrmType>* pHeld, const CParStrmType* pType)
{
    CParStrmType* pCopy = nullptr;
    int32_t nRes = pType->Clone(&pCopy);
    if (nRes != RES_OK) return nRes;
    pHeld->Attach(pCopy);
    return RES_OK;
}

int32_t CTee::OfferCopy(const CParStrmType* pType, CParStrmType** ppType)
{
    if (pType == nullptr) return RES_NO_MORE_ITEMS;
    return pType->Clone(ppType);
}

int32_t CTee::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    for (int32_t i = 0; i < m_nOutputs; ++i)
        if (m_aOutputs[i].type) return OfferCopy(m_aOutputs[i].type.Get(), ppType);
    return RES_NO_MORE_ITEMS;
}

int32_t CTee::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (pType == nullptr) {
        m_inType.Release();
        return RES_OK;
    }
    if (!MatchesOutputs(pType, -1)) return RES_FAIL;
    return StoreCopy(&m_inType, pType);
}

int32_t CTee::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (!IsOutputPin(nPin)) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    if (m_inType) return OfferCopy(m_inType.Get(), ppType);
    for (int32_t i = 0; i < m_nOutputs; ++i)
        if (i != nPin && m_aOutputs[i].type) return OfferCopy(m_aOutputs[i].type.Get(), ppType);
    return RES_NO_MORE_ITEMS;
}

int32_t CTee::SetOutputType(int32_t nPin, const CParStrmType* pType)
{
    if (!IsOutputPin(nPin)) return RES_INVALIDARG;
    if (pType == nullptr) {
        m_aOutputs[nPin].type.Release();
        return RES_OK;
    }
    if (!TeeTypesEqual(pType, m_inType.Get()) || !MatchesOutputs(pType, nPin)) return RES_FAIL;
    return StoreCopy(&m_aOutputs[nPin].type, pType);
}

int32_t CTee::EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    if (pnMode == nullptr) return RES_NULLPOINTER;
    if (nPin != 0) return RES_INVALIDARG;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    *pnMode = LINK_MODE_PUSH;
    for (int32_t i = 0; i < m_nOutputs; ++i)
        if (m_aOutputs[i].nMode == LINK_MODE_PULL) *pnMode = LINK_MODE_PULL;
    return RES_OK;
}

int32_t CTee::SetInputMode(int32_t nPin, int32_t nMode)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (nMode != LINK_MODE_NONE) {
        int32_t nOffer = LINK_MODE_NONE;
        EnumInputMode(0, 0, &nOffer);
        if (nMode != nOffer) return RES_FAIL;
    }
    m_nInMode = nMode;
    return RES_OK;
}

int32_t CTee::EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    if (pnMode == nullptr) return RES_NULLPOINTER;
    if (!IsOutputPin(nPin)) return RES_INVALIDARG;
    if (nIndex == 0) {
        *pnMode = LINK_MODE_PUSH;
        return RES_OK;
    }
    if (nIndex == 1 && m_nInMode != LINK_MODE_PUSH) {
        *pnMode = LINK_MODE_PULL;
        return RES_OK;
    }
    return RES_NO_MORE_ITEMS;
}

int32_t CTee::SetOutputMode(int32_t nPin, int32_t nMode)
{
    if (!IsOutputPin(nPin)) return RES_INVALIDARG;
    if (m_nInMode == LINK_MODE_PUSH && nMode != LINK_MODE_NONE && nMode != LINK_MODE_PUSH) return RES_FAIL;
    m_aOutputs[nPin].nMode = nMode;
    return RES_OK;
}

int32_t CTee::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kBufferBytes, 0};
    return RES_OK;
}

int32_t CTee::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (!IsOutputPin(nPin) || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kBufferBytes, 0};
    return RES_OK;
}

int32_t CTee::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    int32_t nRes = RES_OK;
    for (int32_t i = 0; i < m_nOutputs; ++i) {
        if (m_aOutputs[i].queue.PushCapped(pBuf, kQueueLimit) != RES_OK) nRes = RES_OUTOFMEMORY;
    }
    return nRes;
}

int32_t CTee::ProcessOutput(int32_t nPin, CDatBuf* pBuf)
{
    if (!IsOutputPin(nPin)) return RES_INVALIDARG;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    CRefHolder<CDatBuf> oldest;
    m_aOutputs[nPin].queue.Pop(oldest.Put());
    if (!oldest) return RES_NEED_INPUT;
    return pBuf->CopyFrom(oldest.Get());
}

int32_t CTee::StopParser()
{
    for (Output& out : m_aOutputs) out.queue.Clear();
    return RES_OK;
}

int32_t CTee::GetQueued(int32_t nPin) const
{
    return IsOutputPin(nPin) ? m_aOutputs[nPin].queue.GetCount() : 0;
}
