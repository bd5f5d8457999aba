// Type, mode, identifier and buffer-requirement operations shared by every transform node.
#include "comp/libKXEng/graph/xform_parser_base.h"

namespace {

// Used for types that are not PCM, and for PCM types whose copy cannot be made.
constexpr int32_t kDefaultBufferBytes = 1024;

// An empty type with one reference, null without memory.
CRefHolder<CParStrmType> NewEmptyType()
{
    CRefHolder<CParStrmType> pType;
    // The result is not looked at, since a failure shows as a null holder, which
    // GetConstructResult reports.
    CParStrmType::Create(pType.Put());
    return pType;
}

int32_t SetOwnType(CParStrmType* pOwn, const CParStrmType* pType)
{
    if (pOwn == nullptr) return RES_OUTOFMEMORY;
    // A null type means "no type": Unlink and a failed negotiation pass null to clear the pin.
    return pType != nullptr ? pOwn->CopyFrom(pType) : pOwn->Reset();
}

// The transform rule: offer the other side's mode once it has one, else push then pull.
int32_t EnumCarriedMode(int32_t nOtherMode, int32_t nIndex, int32_t* pnMode)
{
    // With the other side in push mode, index 0 gives push and index 1 ends the list, so
    // negotiation cannot be offered a mode that the two sides would disagree on.
    if (nOtherMode != LINK_MODE_NONE) {
        if (nIndex != 0) return RES_NO_MORE_ITEMS;
        *pnMode = nOtherMode;
        return RES_OK;
    }
    if (nIndex == 0) {
        *pnMode = LINK_MODE_PUSH;
        return RES_OK;
    }
    if (nIndex == 1) {
        *pnMode = LINK_MODE_PULL;
        return RES_OK;
    }
    return RES_NO_MORE_ITEMS;
}

// Asks for one buffer and sets no flags, so the link uses the shared descriptor pool unless the
// other end wants its own. NegotiatePools takes the larger count and size of both ends, so this is
// a lower bound.
int32_t FillBufferReq(const CParStrmType* pOwn, BufferReq* pReq)
{
    if (pOwn == nullptr) return RES_OUTOFMEMORY;
    int32_t nBytes = kDefaultBufferBytes;
    if (pOwn->IsPCM()) {
        CRefHolder<CPCMStrmType> pPcm;
        if (CPCMStrmType::CreateCopy(pPcm.Put(), pOwn) == RES_OK) nBytes = pPcm->GetFrameBytes();
    }
    *pReq = BufferReq{1, nBytes, 0};
    return RES_OK;
}

int32_t ReadId(int64_t nOwn, int32_t nPin, int64_t* pnId)
{
    // A transform has one input and one output, so 0 is the only valid pin throughout this class.
    if (nPin != 0 || pnId == nullptr) return RES_INVALIDARG;
    *pnId = nOwn;
    return RES_OK;
}

int32_t WriteId(int64_t* pnOwn, int32_t nPin, const int64_t* pnId)
{
    if (nPin != 0 || pnId == nullptr) return RES_INVALIDARG;
    *pnOwn = *pnId;
    return RES_OK;
}

} // namespace

CXFormParserBase::CXFormParserBase(const char* pszName)
    : CParserBase(pszName), m_pInType(NewEmptyType()), m_pOutType(NewEmptyType())
{
}

// The own types go with their holders.
CXFormParserBase::~CXFormParserBase() = default;

// A constructor cannot return an error, so the creator has to ask here. An object that failed
// still answers its setters and buffer requirements with RES_OUTOFMEMORY instead of using a null
// type.
int32_t CXFormParserBase::GetConstructResult() const
{
    return m_pInType != nullptr && m_pOutType != nullptr ? RES_OK : RES_OUTOFMEMORY;
}

int32_t CXFormParserBase::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0 || ppType == nullptr) return RES_INVALIDARG;
    // The implementation has to return something other than RES_OK once nIndex passes its last
    // type; that is what ends the walk in TryOfferedTypes before its bound.
    return GetInputTypeImpl(nIndex, ppType);
}

int32_t CXFormParserBase::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0 || ppType == nullptr) return RES_INVALIDARG;
    return GetOutputTypeImpl(nIndex, ppType);
}

int32_t CXFormParserBase::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    if (nPin != 0) return RES_INVALIDARG;
    // The check also sees the null type that Unlink passes, so a derived class must accept null or
    // the old type stays set. A refused type leaves the current one unchanged.
    int32_t nRes = CheckInputType(pType);
    if (nRes != RES_OK) return nRes;
    return SetOwnType(m_pInType, pType);
}

int32_t CXFormParserBase::SetOutputType(int32_t nPin, const CParStrmType* pType)
{
    if (nPin != 0) return RES_INVALIDARG;
    int32_t nRes = CheckOutputType(pType);
    if (nRes != RES_OK) return nRes;
    return SetOwnType(m_pOutType, pType);
}

int32_t CXFormParserBase::EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    if (pnMode == nullptr) return RES_NULLPOINTER;
    if (nPin != 0) return RES_INVALIDARG;
    // The input looks at the output's mode, and EnumOutputMode does the reverse. If the input is
    // linked first, it offers push, then pull, and the output later offers only the mode that was
    // taken.
    return EnumCarriedMode(m_nOutMode, nIndex, pnMode);
}

int32_t CXFormParserBase::EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    if (pnMode == nullptr) return RES_NULLPOINTER;
    if (nPin != 0) return RES_INVALIDARG;
    return EnumCarriedMode(m_nInMode, nIndex, pnMode);
}

int32_t CXFormParserBase::SetInputMode(int32_t, int32_t nMode)
{
    // Takes any mode; the comparison of the two sides is made in SetOutputMode.
    m_nInMode = nMode;
    return RES_OK;
}

int32_t CXFormParserBase::SetOutputMode(int32_t, int32_t nMode)
{
    m_nOutMode = nMode;
    // The mode is stored even when this refuses it, and the next try overwrites it. Clearing the
    // output while the input is still in push mode therefore returns RES_FAIL although the mode is
    // now none; Unlink ignores that result.
    return m_nInMode != LINK_MODE_NONE && m_nInMode != nMode ? RES_FAIL : RES_OK;
}

int32_t CXFormParserBase::GetInputId(int32_t nPin, int64_t* pnId)
{
    return ReadId(m_nInId, nPin, pnId);
}

int32_t CXFormParserBase::SetInputId(int32_t nPin, const int64_t* pnId)
{
    return WriteId(&m_nInId, nPin, pnId);
}

int32_t CXFormParserBase::GetOutputId(int32_t nPin, int64_t* pnId)
{
    // The input and output ids are independent: setting one never changes the other.
    return ReadId(m_nOutId, nPin, pnId);
}

int32_t CXFormParserBase::SetOutputId(int32_t nPin, const int64_t* pnId)
{
    return WriteId(&m_nOutId, nPin, pnId);
}

int32_t CXFormParserBase::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    return FillBufferReq(m_pInType, pReq);
}

int32_t CXFormParserBase::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    // The size follows the output type held at this moment, which is why Link settles the type
    // before the pools. A later SetOutputType does not resize pools that already exist.
    return FillBufferReq(m_pOutType, pReq);
}
