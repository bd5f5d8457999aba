// Linking two graph nodes: stream type, link mode and pools are negotiated in that order, and the first failure
// unlinks the pair again.
#include "comp/libKXEng/graph/topo_node.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/graph/topo_ctx.h"

namespace {

// A node answering every index would keep a negotiation going for ever: no pin offers more than this.
constexpr int32_t kMaxOffers = 256;
// Faults logged by UnlinkAllOutputs in the life of the process.
constexpr int32_t kMaxUnlinkFaultLines = 100;
std::atomic<int32_t> g_nUnlinkFaults{0};

// Tries one type on both ends, source first.
bool TryType(CParser* pSrc, int32_t nPin, CParser* pDst, int32_t nDstPin, const CParStrmType* pType)
{
    return pSrc->SetOutputType(nPin, pType) == RES_OK && pDst->SetInputType(nDstPin, pType) == RES_OK;
}

// Tries every type that pfnOffer gives on pOfferer's pin, in index order, until both ends take one.
bool TryOfferedTypes(CParser* pOfferer, int32_t nOfferPin,
                     int32_t (CParser::*pfnOffer)(int32_t, int32_t, CParStrmType**), CParser* pSrc, int32_t nPin,
                     CParser* pDst, int32_t nDstPin)
{
    CRefHolder<CParStrmType> pOffer;
    for (int32_t nIndex = 0; nIndex < kMaxOffers; ++nIndex) {
        if ((pOfferer->*pfnOffer)(nOfferPin, nIndex, pOffer.Put()) != RES_OK) return false;
        // A null offer is no type: passing it on would only reset both ends.
        if (pOffer != nullptr && TryType(pSrc, nPin, pDst, nDstPin, pOffer)) return true;
    }
    return false;
}

} // namespace

int32_t CTopoNode::Link(int32_t nPin, CTopoNode* pDst, int32_t nDstPin, const CParStrmType* pType, int32_t nMode)
{
    if (m_pParser == nullptr) return RES_FAIL;
    if (nPin < 0 || nPin >= m_nOutputs || pDst == nullptr || nDstPin < 0 || nDstPin >= pDst->m_nInputs)
        return RES_INVALIDARG;
    if (pDst->m_pParser == nullptr) return RES_FAIL;
    // Relinking a pin would leave its old peer pointing back at it.
    if (m_aOut[nPin].pPeer != nullptr || pDst->m_aIn[nDstPin].pPeer != nullptr) return RES_INVALIDARG;

    m_aOut[nPin].pPeer = pDst;
    m_aOut[nPin].nPeerPin = nDstPin;
    pDst->m_aIn[nDstPin].pPeer = this;
    pDst->m_aIn[nDstPin].nPeerPin = nPin;

    int32_t nRes = NegotiateType(nPin, pDst, nDstPin, pType);
    if (nRes == RES_OK) nRes = NegotiateMode(nPin, pDst, nDstPin, nMode);
    if (nRes == RES_OK) nRes = NegotiatePools(nPin, pDst, nDstPin);
    if (nRes != RES_OK) Unlink(nDstPin, this, nPin, pDst);
    return nRes;
}

int32_t CTopoNode::NegotiateType(int32_t nPin, CTopoNode* pDst, int32_t nDstPin, const CParStrmType* pType)
{
    CParser* pSrc = m_pParser;
    CParser* pDstParser = pDst->m_pParser;
    if (pType != nullptr && TryType(pSrc, nPin, pDstParser, nDstPin, pType)) return RES_OK;
    if (TryOfferedTypes(pSrc, nPin, &CParser::GetOutputType, pSrc, nPin, pDstParser, nDstPin)) return RES_OK;
    if (TryOfferedTypes(pDstParser, nDstPin, &CParser::GetInputType, pSrc, nPin, pDstParser, nDstPin))
        return RES_OK;
    pSrc->SetOutputType(nPin, nullptr);
    pDstParser->SetInputType(nDstPin, nullptr);
    return RES_FAIL;
}

int32_t CTopoNode::NegotiateMode(int32_t nPin, CTopoNode* pDst, int32_t nDstPin, int32_t nMode)
{
    CParser* pSrc = m_pParser;
    CParser* pDstParser = pDst->m_pParser;
    TopoPin& out = m_aOut[nPin];
    TopoPin& in = pDst->m_aIn[nDstPin];
    out.nMode = LINK_MODE_NONE;
    in.nMode = LINK_MODE_NONE;

    // The destination decides first; each end keeps the mode on its pin once its parser takes it.
    auto tryMode = [&](int32_t nTry) {
        if (pDstParser->SetInputMode(nDstPin, nTry) != RES_OK) return false;
        in.nMode = nTry;
        if (pSrc->SetOutputMode(nPin, nTry) != RES_OK) return false;
        out.nMode = nTry;
        return true;
    };
    // Tries the offers of one end while its enumeration answers one of the accepted results; returns whether
    // one fitted, with the last enumeration result in nLast.
    int32_t nLast = RES_NO_MORE_ITEMS;
    auto tryOffers = [&](CParser* pOfferer, int32_t nOfferPin, int32_t (CParser::*pfnEnum)(int32_t, int32_t, int32_t*),
                         bool bAcceptFalse) {
        for (int32_t nIndex = 0; nIndex < kMaxOffers; ++nIndex) {
            int32_t nOffer = LINK_MODE_NONE;
            nLast = (pOfferer->*pfnEnum)(nOfferPin, nIndex, &nOffer);
            if (nLast != RES_OK && !(bAcceptFalse && nLast == RES_FALSE)) return false;
            // Mode 0 is no link at all: the destination's first list ends there, the later ones skip it.
            if (nOffer == LINK_MODE_NONE) {
                if (!bAcceptFalse) return false;
                continue;
            }
            if (tryMode(nOffer)) return true;
        }
        return false;
    };

    if (nMode != LINK_MODE_NONE && tryMode(nMode)) return RES_OK;
    if (tryOffers(pDstParser, nDstPin, &CParser::EnumInputMode, false)) return RES_OK;
    if (tryOffers(pSrc, nPin, &CParser::EnumOutputMode, true)) return RES_OK;
    if (tryOffers(pDstParser, nDstPin, &CParser::EnumInputMode, true)) return RES_OK;
    out.nMode = LINK_MODE_NONE;
    in.nMode = LINK_MODE_NONE;
    // The last enumeration result tells why nothing fitted; a list cut at its bound still fails.
    return nLast != RES_OK ? nLast : RES_FAIL;
}

int32_t CTopoNode::NegotiatePools(int32_t nPin, CTopoNode* pDst, int32_t nDstPin)
{
    if (m_pCtx == nullptr || m_pParser == nullptr || pDst == nullptr || pDst->m_pParser == nullptr) return RES_FAIL;
    BufferReq src{};
    BufferReq dst{};
    int32_t nRes = m_pParser->GetOutputBufferReq(nPin, &src);
    if (nRes != RES_OK) return nRes;
    nRes = pDst->m_pParser->GetInputBufferReq(nDstPin, &dst);
    if (nRes != RES_OK) return nRes;
    // A negative count or size from a node counts as 0.
    int32_t nCount = std::max({src.nCount, dst.nCount, 0});
    int32_t nBytes = std::max({src.nBytes, dst.nBytes, 0});
    uint32_t nFlags = src.nFlags | dst.nFlags;

    CRefHolder<CDatBlkAlloc> pBlkAlloc;
    pBlkAlloc.Assign(new (std::nothrow) CDatBlkAlloc());
    if (pBlkAlloc == nullptr) return RES_OUTOFMEMORY;
    nRes = pBlkAlloc->Init(nBytes, nCount, false);

    CRefHolder<CDatBufAlloc> pBufAlloc;
    if (nRes == RES_OK) {
        if ((nFlags & BUFREQ_OWN_POOL) != 0) {
            // A pool of its own that waits when empty: at most nCount buffers of this link are in flight.
            pBufAlloc.Assign(new (std::nothrow) CDatBufAlloc());
            nRes = pBufAlloc != nullptr ? pBufAlloc->Init(nCount, true) : RES_OUTOFMEMORY;
        } else if (m_pCtx->GetBufPool() != nullptr) {
            pBufAlloc.Assign(m_pCtx->GetBufPool());
        } else {
            nRes = RES_FAIL;
        }
    }

    TopoPin& out = m_aOut[nPin];
    TopoPin& in = pDst->m_aIn[nDstPin];
    if (nRes == RES_OK) {
        out.pBlkAlloc.Assign(pBlkAlloc.Get());
        in.pBlkAlloc.Assign(pBlkAlloc.Get());
        out.pBufAlloc.Assign(pBufAlloc.Get());
        in.pBufAlloc.Assign(pBufAlloc.Get());
    } else {
        ReleasePools(&out);
        ReleasePools(&in);
    }
    return nRes;
}

void CTopoNode::Unlink(int32_t nDstPin, CTopoNode* pSrc, int32_t nSrcPin, CTopoNode* pDst)
{
    if (CParserBase* pParser = pDst->m_pParser) {
        pParser->SetInputType(nDstPin, nullptr);
        pParser->SetInputMode(nDstPin, LINK_MODE_NONE);
    }
    ClearPin(&pDst->m_aIn[nDstPin]);
    if (CParserBase* pParser = pSrc->m_pParser) {
        pParser->SetOutputType(nSrcPin, nullptr);
        pParser->SetOutputMode(nSrcPin, LINK_MODE_NONE);
    }
    ClearPin(&pSrc->m_aOut[nSrcPin]);
}

int32_t CTopoNode::UnlinkAllOutputs()
{
    for (int32_t nPin = 0; nPin < TOPO_MAX_PINS; ++nPin) {
        TopoPin& out = m_aOut[nPin];
        if (out.pPeer == nullptr) continue;
        try {
            Unlink(out.nPeerPin, this, nPin, out.pPeer);
        } catch (...) {
            if (g_nUnlinkFaults.fetch_add(1) < kMaxUnlinkFaultLines) KXLog("CTopoNode::UnlinkAllOutputs except!");
        }
    }
    return RES_OK;
}
