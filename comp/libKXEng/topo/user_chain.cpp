/*
 * Makes, links and frees the nodes of one speaker. Data runs from the demultiplexer through
 * decoder, jitter buffer and automatic decoder to the render device; the converter joins the graph
 * but is not linked here. Create must succeed before Connect.
 */
#include "comp/libKXEng/topo/user_chain.h"

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/topo/kx_creator.h"
#include "devices/registry/dev_registry.h"

// A failure returns at once and keeps the nodes made so far; Destroy copes with such a partly
// filled chain.
int32_t UserChain::Create()
{
    pDec = MakeNode<CKXDec>();
    if (!pDec) return RES_OUTOFMEMORY;
    pJitter = MakeNode<CJitterEx>();
    if (!pJitter) return RES_OUTOFMEMORY;
    pAutoDec = MakeNode<CAutoDec>();
    if (!pAutoDec) return RES_OUTOFMEMORY;
    pConv = MakeNode<CPCMConv>();
    if (!pConv) return RES_OUTOFMEMORY;
    pRender = KeepNode(CreateAudRnd());
    return RES_OK;
}

int32_t UserChain::Connect(CTopo* pTopo, CTopoNode* pDmx, int32_t nSpeaker)
{
    CTopoNode* pDecNode = pTopo->AddNode(pDec.get());
    CTopoNode* pJitterNode = pTopo->AddNode(pJitter.get());
    CTopoNode* pAutoDecNode = pTopo->AddNode(pAutoDec.get());
    pTopo->AddNode(pConv.get());
    CTopoNode* pRenderNode = pTopo->AddNode(pRender ? static_cast<CRndBase*>(pRender.get()) : nullptr);

    // OR-ing the results tries all four links even after a failure; nonzero tells that one failed,
    // not which.
    int32_t nResult = pTopo->ConnectPin0(pAutoDecNode, pRenderNode, nullptr, LINK_MODE_NONE);
    nResult |= pTopo->ConnectPin0(pJitterNode, pAutoDecNode, nullptr, LINK_MODE_NONE);
    nResult |= pTopo->Connect(pDmx, nSpeaker, pDecNode, 0, nullptr, LINK_MODE_NONE);
    nResult |= pTopo->ConnectPin0(pDecNode, pJitterNode, nullptr, LINK_MODE_NONE);
    return nResult;
}

void UserChain::Destroy()
{
    pDec.reset();
    pRender.reset();
    pJitter.reset();
    pAutoDec.reset();
    pConv.reset();
}
