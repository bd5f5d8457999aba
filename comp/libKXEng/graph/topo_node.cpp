// The graph node: parser attachment, fresh buffers, events upstream, and the start and stop passes with the
// stub pools of unconnected pins.
#include "comp/libKXEng/graph/topo_node.h"

#include <algorithm>
#include <new>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/graph/topo_ctx.h"

CTopoNode::CTopoNode()
{
    InitializeCriticalSection(&m_cs);
}

CTopoNode::~CTopoNode()
{
    DeleteCriticalSection(&m_cs);
}

void CTopoNode::ReleasePools(TopoPin* pPin)
{
    pPin->pBufAlloc.Release();
    pPin->pBlkAlloc.Release();
}

// Puts the pin back to its default state. Link refuses a pin while pPeer is set, so this is what
// makes it linkable again.
void CTopoNode::ClearPin(TopoPin* pPin)
{
    ReleasePools(pPin);
    pPin->pPeer = nullptr;
    pPin->nPeerPin = -1;
    pPin->nMode = LINK_MODE_NONE;
}

int32_t CTopoNode::AttachParser(CParserBase* pParser)
{
    m_pParser = pParser;
    // Detaching leaves the pin counts and the thread flag at their old values.
    if (pParser == nullptr) return RES_OK;
    // Hands over the context as it is now, so SetContext has to come before AttachParser.
    pParser->SetOwner(m_pCtx);
    m_bThreadDriven = (pParser->GetParserFlags() & PARSER_FLAG_OWN_THREAD) != 0;
    pParser->SetNotify(this);
    // Preset to 0 so that a parser that does not fill in a count gets no pins.
    int32_t nOutputs = 0;
    int32_t nInputs = 0;
    pParser->GetOutputCount(&nOutputs);
    pParser->GetInputCount(&nInputs);
    // The counts bound each index into the fixed pin arrays, so they must stay within them: 12
    // becomes 10 and -1 becomes 0.
    m_nOutputs = std::clamp(nOutputs, 0, TOPO_MAX_PINS);
    m_nInputs = std::clamp(nInputs, 0, TOPO_MAX_PINS);
    return RES_OK;
}

int32_t CTopoNode::AllocBuffer(const TopoPin& pin, CDatBuf** ppBuf)
{
    *ppBuf = nullptr;
    if (!HasPools(pin)) return RES_FAIL;
    CDatBlk* pBlk = nullptr;
    int32_t nRes = pin.pBlkAlloc->Alloc(&pBlk);
    if (nRes != RES_OK) return nRes;
    CDatBuf* pBuf = nullptr;
    // On a link with its own pool this call can wait until a buffer of the link is released, and
    // the memory block is already held during the wait.
    nRes = pin.pBufAlloc->Alloc(&pBuf);
    if (nRes != RES_OK) {
        // No descriptor owns the block yet, so it has to be given back here.
        pBlk->Release();
        return nRes;
    }
    // The descriptor takes the block's reference over.
    nRes = pBuf->AttachDatBlk(pBlk, 0, pBlk->GetSize());
    if (nRes != RES_OK) {
        pBuf->Release();
        return nRes;
    }
    *ppBuf = pBuf;
    return RES_OK;
}

int32_t CTopoNode::GetOutputBuffer(int32_t nPin, CDatBuf** ppBuf)
{
    if (ppBuf == nullptr) return RES_NULLPOINTER;
    *ppBuf = nullptr;
    if (nPin < 0 || nPin >= m_nOutputs) return RES_INVALIDARG;
    return AllocBuffer(m_aOut[nPin], ppBuf);
}

int32_t CTopoNode::GetInputBuffer(int32_t nPin, CDatBuf** ppBuf)
{
    if (ppBuf == nullptr) return RES_NULLPOINTER;
    *ppBuf = nullptr;
    if (nPin < 0 || nPin >= m_nInputs) return RES_INVALIDARG;
    // Both ends share the link's pools, so buffers taken here count against the same limit as
    // those the upstream node takes with GetOutputBuffer.
    return AllocBuffer(m_aIn[nPin], ppBuf);
}

int32_t CTopoNode::SendEventUpstream(int32_t nPin, int32_t nValue1, int32_t nValue2, int32_t nValue3)
{
    if (nPin < 0 || nPin >= m_nInputs) return RES_INVALIDARG;
    const TopoPin& pin = m_aIn[nPin];
    if (pin.pPeer == nullptr || pin.pPeer->m_pParser == nullptr) return RES_FAIL;
    // The pin is translated to the peer's numbering: when this input is linked to the peer's
    // output 2, its parser gets OnEvent(2, ...). The event goes one node up; passing it further is
    // left to that parser.
    return pin.pPeer->m_pParser->OnEvent(pin.nPeerPin, nValue1, nValue2, nValue3);
}

int32_t CTopoNode::GetOutputPeer(int32_t nIndex, CTopoNode** ppNode) const
{
    if (nIndex < 0 || nIndex >= m_nOutputs) return RES_FAIL;
    if (ppNode == nullptr) return RES_NULLPOINTER;
    *ppNode = m_aOut[nIndex].pPeer;
    return RES_OK;
}

bool CTopoNode::IsSource() const
{
    return m_pParser != nullptr && (m_pParser->GetParserFlags() & PARSER_FLAG_SOURCE) != 0;
}

bool CTopoNode::IsRenderer() const
{
    return m_pParser != nullptr && (m_pParser->GetParserFlags() & PARSER_FLAG_RENDERER) != 0;
}

// Without these pools, one unlinked output would make DrainOutputs return RES_FAIL before it
// reached the linked outputs after it.
void CTopoNode::StubUnconnectedPins()
{
    if (m_pParser == nullptr || m_pCtx == nullptr) return;
    struct Side {
        TopoPin* pPins;
        int32_t nCount;
        int32_t (CParser::*pfnReq)(int32_t, BufferReq*);
        bool bOutput;
    };
    // The table lets one loop serve both directions; they differ only in the pin array, the
    // requirement query and the log text.
    const Side sides[] = {
        {m_aOut, m_nOutputs, &CParser::GetOutputBufferReq, true},
        {m_aIn, m_nInputs, &CParser::GetInputBufferReq, false},
    };
    for (const Side& side : sides) {
        for (int32_t nPin = 0; nPin < side.nCount; ++nPin) {
            TopoPin& pin = side.pPins[nPin];
            // Linked pins got their pools in NegotiatePools.
            if (pin.pPeer != nullptr) continue;
            // The two pools are checked separately, and a pin stubbed by an earlier start keeps
            // what it has, so a restart neither allocates nor logs again for it.
            if (pin.pBufAlloc == nullptr) pin.pBufAlloc.Assign(m_pCtx->GetBufPool());
            if (pin.pBlkAlloc != nullptr) continue;
            // The requirement's result is not looked at: a failing pin gets blocks of its zeroed record's size.
            BufferReq req{};
            (m_pParser->*side.pfnReq)(nPin, &req);
            int32_t nBytes = std::max(req.nBytes, 0);
            pin.pBlkAlloc.Assign(new (std::nothrow) CDatBlkAlloc());
            if (pin.pBlkAlloc == nullptr) continue;
            // For 0 bytes the block pool stays without Init, but it exists, which is enough for
            // HasPools.
            if (nBytes != 0) pin.pBlkAlloc->Init(nBytes, 1, false);
            const char* pszName = m_pParser->GetName();
            // The name goes to a %s conversion, which must not get a null pointer.
            if (pszName == nullptr) pszName = "";
            if (side.bOutput)
                KXLog("[INFO] TopoNode: Stub Unconnected Output [%s] [%d]\n", pszName, nPin);
            else
                KXLog("[INFO] TopoNode: Stub Unconnected Input [%s] [%d]\n", pszName, nPin);
        }
    }
}

int32_t CTopoNode::StartParser()
{
    if (m_pParser == nullptr) return RES_FAIL;
    // Has to come first: a parser may ask for buffers as soon as it is started.
    StubUnconnectedPins();
    return m_pParser->StartParser();
}

int32_t CTopoNode::StopParser()
{
    return m_pParser != nullptr ? m_pParser->StopParser() : RES_FAIL;
}

int32_t CTopoNode::BeforeStartParser()
{
    return m_pParser != nullptr ? m_pParser->BeforeStartParser() : RES_FAIL;
}

int32_t CTopoNode::AfterStopParser()
{
    return m_pParser != nullptr ? m_pParser->AfterStopParser() : RES_FAIL;
}

int32_t CTopoNode::AfterStartParser()
{
    return m_pParser != nullptr ? m_pParser->AfterStartParser() : RES_FAIL;
}

// Like the other start and stop passes, this one forwards to the parser and leaves m_bRunning
// alone; the caller keeps that flag through SetRunning.
int32_t CTopoNode::BeforeStopParser()
{
    return m_pParser != nullptr ? m_pParser->BeforeStopParser() : RES_FAIL;
}
