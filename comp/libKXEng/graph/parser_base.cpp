// Defaults of the node table.
#include "comp/libKXEng/graph/parser_base.h"

#include "comp/libKXEng/graph/topo_ctx.h"

CParserBase::CParserBase(const char* pszName) : m_pszName(pszName != nullptr ? pszName : "") {}

CParserBase::~CParserBase()
{
    // CTopo's DetachParsers relies on this: it skips a node that is no longer registered, so it
    // never touches a destroyed one.
    if (CTopoCtx* pOwner = GetOwner()) pOwner->UnregisterHandler(this);
}

int32_t CParserBase::EnumInputMode(int32_t, int32_t nIndex, int32_t* pnMode)
{
    if (pnMode == nullptr) return RES_NULLPOINTER;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    *pnMode = LINK_MODE_PUSH;
    return RES_OK;
}

int32_t CParserBase::SetInputMode(int32_t, int32_t nMode)
{
    return nMode == LINK_MODE_PUSH ? RES_OK : RES_FAIL;
}

int32_t CParserBase::EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    // The qualified call bypasses virtual dispatch, so a node that overrides only its input modes
    // still offers just push on its outputs.
    return CParserBase::EnumInputMode(nPin, nIndex, pnMode);
}

int32_t CParserBase::SetOutputMode(int32_t nPin, int32_t nMode)
{
    return CParserBase::SetInputMode(nPin, nMode);
}

int32_t CParserBase::SetOwner(CTopoCtx* pOwner)
{
    // Stored before registering and taken back if that fails. Passing null does not unregister the
    // node; CTopo's DetachParsers calls UnregisterHandler itself for that.
    m_pOwner.store(pOwner, std::memory_order_release);
    if (pOwner == nullptr) return RES_OK;
    int32_t nRes = pOwner->RegisterHandler(this, m_pszName, &m_nId);
    if (nRes != RES_OK) m_pOwner.store(nullptr, std::memory_order_release);
    return nRes;
}

int32_t CParserBase::OnEvent(int32_t, int32_t nValue1, int32_t nValue2, int32_t nValue3)
{
    int32_t nInputs = 0;
    GetInputCount(&nInputs);
    CParserNotify* pNotify = GetNotify();
    int32_t nRes = RES_OK;
    // Each pin is tried even after a failure. A single -1 makes the OR -1, but different codes can
    // merge: 0x80000001 and 0x80000002 give 0x80000003.
    for (int32_t nPin = 0; nPin < nInputs; ++nPin)
        nRes |= pNotify != nullptr ? pNotify->SendEventUpstream(nPin, nValue1, nValue2, nValue3) : RES_FAIL;
    return nRes;
}

int32_t CParserBase::SetNotify(CParserNotify* pNotify)
{
    // Pairs with the acquire load in GetNotify, so a thread that sees the sink also sees what was
    // written before it was set.
    m_pNotify.store(pNotify, std::memory_order_release);
    return RES_OK;
}

int32_t CParserBase::ReportCount(int32_t* pnCount, int32_t nCount)
{
    if (pnCount == nullptr) return RES_NULLPOINTER;
    *pnCount = nCount;
    return RES_OK;
}

int32_t CParserBase::GetOutputBuffer(int32_t nPin, CDatBuf** ppBuf)
{
    CParserNotify* pNotify = GetNotify();
    if (pNotify == nullptr) {
        // Leaves the caller no stale pointer to use or release after the failure.
        if (ppBuf != nullptr) *ppBuf = nullptr;
        return RES_FAIL;
    }
    return pNotify->GetOutputBuffer(nPin, ppBuf);
}
