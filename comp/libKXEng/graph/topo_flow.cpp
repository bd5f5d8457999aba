// Moving buffers along links: push delivery with the drain of push outputs, and pull requests that descend the
// chain while the data climbs back.
#include "comp/libKXEng/graph/topo_node.h"

#include "comp/libKXEng/base/autolock.h"

int32_t CTopoNode::DeliverOutput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin < 0 || nPin >= m_nOutputs) return RES_FAIL;
    const TopoPin& pin = m_aOut[nPin];
    // An unlinked output counts as delivered, so a parser may push on it without getting an error.
    if (pin.pPeer == nullptr) return RES_OK;
    return pin.pPeer->Deliver(pin.nPeerPin, pBuf);
}

int32_t CTopoNode::Deliver(int32_t nPin, CDatBuf* pBuf)
{
    if (m_pParser == nullptr) return RES_FAIL;
    m_pParser->ProcessInput(nPin, pBuf);
    // For a node without its own thread, the drain delivers further downstream before returning,
    // so the producer's call lasts as long as the whole push chain below it.
    return m_bThreadDriven ? RES_OK : DrainOutputs();
}

int32_t CTopoNode::DrainOutputs()
{
    CAutoLock lock(&m_cs);
    int32_t nRes = RES_OK;
    for (int32_t nPin = 0; nPin < m_nOutputs; ++nPin) {
        const TopoPin& pin = m_aOut[nPin];
        // Checked before the mode, so even an unlinked output needs pools here;
        // StubUnconnectedPins supplies them at start.
        if (!HasPools(pin)) return RES_FAIL;
        if (pin.nMode != LINK_MODE_PUSH) continue;
        for (;;) {
            CDatBuf* pBuf = nullptr;
            // A failed allocation ends this pin's drain without being added to nRes, and the next
            // pin goes on.
            if (AllocBuffer(pin, &pBuf) != RES_OK) break;
            int32_t nOut = m_pParser->ProcessOutput(nPin, pBuf);
            if (nOut == RES_OK) {
                // OR-ed results are only good for a test against 0: 0x80000001 and 0x80000002
                // together give 0x80000003, which neither call returned.
                if (pin.pPeer != nullptr) nRes |= pin.pPeer->Deliver(pin.nPeerPin, pBuf);
                // Drops the drain's own reference, so a consumer that keeps the buffer past
                // Deliver must hold one itself.
                pBuf->Release();
                continue;
            }
            pBuf->Release();
            // These two results are the normal ends of a drain; anything else is recorded as an
            // error.
            if (nOut != RES_NO_MORE_ITEMS && nOut != RES_NEED_INPUT) nRes |= nOut;
            break;
        }
    }
    return nRes;
}

int32_t CTopoNode::PullInput(int32_t nPin, CDatBuf* pBuf, int32_t bProcess)
{
    if (m_pParser == nullptr || nPin < 0 || nPin >= m_nInputs) return RES_FAIL;
    const TopoPin& pin = m_aIn[nPin];
    if (pin.nMode != LINK_MODE_PULL || pin.pPeer == nullptr) return RES_FAIL;
    int32_t nRes = pin.pPeer->PullOutput(pBuf, pin.nPeerPin);
    if (nRes != RES_OK || !bProcess) return nRes;
    m_pParser->ProcessInput(nPin, pBuf);
    // Needed where a pulled input feeds push outputs. The drain's result is dropped: the caller
    // learns only whether the pull worked.
    DrainOutputs();
    return RES_OK;
}

int32_t CTopoNode::PullOutput(CDatBuf* pBuf, int32_t nPin)
{
    if (m_pParser == nullptr || nPin < 0 || nPin >= m_nOutputs || pBuf == nullptr) return RES_FAIL;
    const TopoPin& pin = m_aOut[nPin];
    if (!HasPools(pin) || pin.nMode != LINK_MODE_PULL) return RES_FAIL;
    int32_t nRes = m_pParser->ProcessOutput(nPin, pBuf);
    // Each round goes through PullInputs and PullInput to the upstream node's PullOutput, so the
    // request climbs one node per recursion level. The loop ends when the parser answers anything
    // but RES_NEED_INPUT, or when no input delivers.
    while (nRes == RES_NEED_INPUT) {
        int32_t nPulled = PullInputs(pBuf);
        if (nPulled != RES_OK) return nPulled;
        nRes = m_pParser->ProcessOutput(nPin, pBuf);
    }
    return nRes;
}

int32_t CTopoNode::PullInputs(CDatBuf* pBuf)
{
    // A node without pull inputs keeps this value, which ends the loop in PullOutput instead of
    // spinning.
    int32_t nRes = RES_NO_MORE_ITEMS;
    for (int32_t nPin = 0; nPin < m_nInputs; ++nPin) {
        const TopoPin& pin = m_aIn[nPin];
        if (pin.nMode != LINK_MODE_PULL || pin.pPeer == nullptr) continue;
        CDatBuf* pInput = nullptr;
        if (GetInputBuffer(nPin, &pInput) != RES_OK) continue;
        // The request carries the requester's attributes (its clock and queue state) down the chain.
        pInput->CopyProps(pBuf);
        if (PullInput(nPin, pInput, 1) == RES_OK) nRes = RES_OK;
        // Looked at even when the pull failed, so the no-data mark travels back to the requester
        // with each level's return.
        if ((pInput->GetFlags() & DBF_NODATA) != 0) pBuf->AddFlags(DBF_NODATA);
        pInput->Release();
    }
    return nRes;
}
