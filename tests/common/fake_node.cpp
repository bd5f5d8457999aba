// The scriptable fake node.
#include "tests/common/fake_node.h"

#include <algorithm>
#include <cstring>

#include "comp/libKXEng/graph/property.h"

namespace testkit {

namespace {

// Builds the journal text of a pin operation: PinText("SetInputMode", 0, "1") gives
// "SetInputMode(0,1)". Tests match these texts exactly, so the format, without spaces, is part of
// the interface.
std::string PinText(const char* pszOp, int32_t nPin, const std::string& strArg)
{
    return std::string(pszOp) + "(" + std::to_string(nPin) + "," + strArg + ")";
}

std::string TypeText(const CParStrmType* pType)
{
    if (pType == nullptr) return "null";
    char szText[16];
    snprintf(szText, sizeof(szText), "0x%x", static_cast<unsigned>(pType->GetSubType()));
    return szText;
}

bool Contains(const std::vector<int32_t>& values, int32_t nValue)
{
    return std::find(values.begin(), values.end(), nValue) != values.end();
}

} // namespace

void CCallJournal::Add(const std::string& strEntry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(strEntry);
}

std::vector<std::string> CCallJournal::Entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy is made under the lock, so the caller can walk it while other threads go on adding
    // entries.
    return m_entries;
}

std::vector<std::string> CCallJournal::Callers(const std::string& strOp) const
{
    std::vector<std::string> names;
    // Works on the snapshot from Entries and takes no lock itself; locking here as well would
    // deadlock, as std::mutex is not recursive.
    for (const std::string& strEntry : Entries()) {
        size_t nDot = strEntry.find('.');
        // All the text after the first dot must equal strOp: "M.BeforeStartParser" does not match
        // "StartParser", and an operation with arguments has to be given with them. A node name
        // must therefore contain no dot.
        if (nDot != std::string::npos && strEntry.compare(nDot + 1, std::string::npos, strOp) == 0)
            names.push_back(strEntry.substr(0, nDot));
    }
    return names;
}

void CCallJournal::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

CParStrmType* FakeType::Create() const
{
    if (nSubType == STRM_SUBTYPE_PCM && nMajor == STRM_MAJOR_AUDIO) {
        CPCMStrmType* pPcm = nullptr;
        CPCMStrmType::Create(&pPcm, nRate, nChannels, nBits, nDuration);
        return pPcm;
    }
    CParStrmType* pType = nullptr;
    // CreateAudio is not given the major type, so it is set afterwards, and only on a record that
    // was really created.
    if (CParStrmType::CreateAudio(&pType, nSubType, nRate, nChannels, nBits, nDuration, 0) == RES_OK)
        pType->SetMajorType(nMajor);
    return pType;
}

// Negative pin counts become 0. A journal passed in is shared, not owned, and has to outlive the
// node's last recorded call.
CFakeNode::CFakeNode(const std::string& strName, int32_t nInputs, int32_t nOutputs, uint32_t nFlags,
                     CCallJournal* pJournal)
    : CParserBase(""), m_strName(strName), m_nFlags(nFlags),
      m_pJournal(pJournal != nullptr ? pJournal : &m_ownJournal), m_inPins(std::max(nInputs, 0)),
      m_outPins(std::max(nOutputs, 0))
{
    // The base is constructed before m_strName exists, so it first gets an empty name. The pointer
    // set here refers to m_strName's own storage, so that string must not change afterwards.
    m_pszName = m_strName.c_str();
}

CFakeNode::~CFakeNode()
{
    // The pins own the type copies stored by TakeType, so their references are given back here.
    for (PinState& pin : m_inPins) CRefPtr::Release(&pin.pType);
    for (PinState& pin : m_outPins) CRefPtr::Release(&pin.pType);
}

void CFakeNode::Record(const std::string& strOp)
{
    m_pJournal->Add(m_strName + "." + strOp);
}

int32_t CFakeNode::Hook(const char* pszOp)
{
    // Recorded before the result is looked up, so an operation scripted to fail still appears in
    // the journal. pszOp is both the journal text and the key in hookResults.
    Record(pszOp);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = hookResults.find(pszOp);
    return it != hookResults.end() ? it->second : RES_OK;
}

bool CFakeNode::ValidPin(const std::vector<PinState>& pins, int32_t nPin) const
{
    return nPin >= 0 && nPin < static_cast<int32_t>(pins.size());
}

// Runs without m_mutex, because the delivery may lead back into this node, where methods such as
// ProcessInput take that lock.
int32_t CFakeNode::Push(int32_t nPin, uint32_t nFlags, int64_t nSeq, int32_t nBytes)
{
    CParserNotify* pNotify = GetNotify();
    if (pNotify == nullptr) return RES_FAIL;
    CDatBuf* pBuf = nullptr;
    int32_t nRes = pNotify->GetOutputBuffer(nPin, &pBuf);
    if (nRes != RES_OK) return nRes;
    pBuf->SetFlags(nFlags);
    pBuf->SetSeqValue(nSeq);
    // A negative nBytes keeps the length the buffer came with; a larger one is cut to the
    // capacity, so 5000 bytes for a 1024-byte buffer give 1024.
    if (nBytes >= 0) pBuf->SetLength(std::min(nBytes, pBuf->GetCapacity()));
    nRes = pNotify->DeliverOutput(nPin, pBuf);
    // Gives back the reference obtained from GetOutputBuffer, whether or not the delivery
    // succeeded.
    pBuf->Release();
    return nRes;
}

int32_t CFakeNode::Pull(int32_t nPin, uint32_t nFlags, FakeBufInfo* pInfo)
{
    CParserNotify* pNotify = GetNotify();
    if (pNotify == nullptr) return RES_FAIL;
    CDatBuf* pBuf = nullptr;
    int32_t nRes = pNotify->GetInputBuffer(nPin, &pBuf);
    if (nRes != RES_OK) return nRes;
    pBuf->SetFlags(nFlags);
    nRes = pNotify->PullInput(nPin, pBuf, 0);
    // Filled in after a failed pull too, and before the release, while the buffer is still held.
    // If no buffer was obtained, *pInfo stays untouched.
    if (pInfo != nullptr) *pInfo = Describe(nPin, pBuf);
    pBuf->Release();
    return nRes;
}

std::vector<FakeBufInfo> CFakeNode::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<std::string> CFakeNode::Properties() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_properties;
}

const CParStrmType* CFakeNode::InputType(int32_t nPin) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // No reference is added for the caller: the pointer holds only until the pin's type is set
    // again or reset, or the node is destroyed.
    return ValidPin(m_inPins, nPin) ? m_inPins[nPin].pType : nullptr;
}

const CParStrmType* CFakeNode::OutputType(int32_t nPin) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ValidPin(m_outPins, nPin) ? m_outPins[nPin].pType : nullptr;
}

int32_t CFakeNode::InputMode(int32_t nPin) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An invalid pin reads the same as a pin without a mode.
    return ValidPin(m_inPins, nPin) ? m_inPins[nPin].nMode : LINK_MODE_NONE;
}

int32_t CFakeNode::OutputMode(int32_t nPin) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ValidPin(m_outPins, nPin) ? m_outPins[nPin].nMode : LINK_MODE_NONE;
}

int32_t CFakeNode::SetProperty(const SP_ENG_PROPERTY* pProp)
{
    if (pProp == nullptr) return RES_NULLPOINTER;
    bool bValue = false;
    // A property whose value cannot be read as a bool is still listed, with "short" in place of
    // the value.
    std::string strValue = PropGetBool(pProp, &bValue) == RES_OK ? (bValue ? "1" : "0") : "short";
    // The length is bounded by SP_ENG_NAME_LEN, so a name that fills its field without a
    // terminator is not read past the end.
    std::string strName(pProp->szName, strnlen(pProp->szName, SP_ENG_NAME_LEN));
    Record("SetProperty(" + strName + ")");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_properties.push_back(strName + "=" + strValue);
    return nPropertyResult;
}

int32_t CFakeNode::GetInputCount(int32_t* pnCount)
{
    // Needs no lock, because the pin vectors keep the size given at construction.
    if (pnCount == nullptr) return RES_NULLPOINTER;
    *pnCount = static_cast<int32_t>(m_inPins.size());
    return RES_OK;
}

int32_t CFakeNode::GetOutputCount(int32_t* pnCount)
{
    if (pnCount == nullptr) return RES_NULLPOINTER;
    *pnCount = static_cast<int32_t>(m_outPins.size());
    return RES_OK;
}

int32_t CFakeNode::OfferType(const FakeSide& side, const std::vector<PinState>& pins, int32_t nPin, int32_t nIndex,
                             CParStrmType** ppType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ValidPin(pins, nPin) || ppType == nullptr) return RES_INVALIDARG;
    *ppType = nullptr;
    // Running past the table ends the enumeration: with the default single type, index 0 yields it
    // and index 1 returns RES_NO_MORE_ITEMS with *ppType null.
    if (nIndex < 0 || nIndex >= static_cast<int32_t>(side.types.size())) return RES_NO_MORE_ITEMS;
    *ppType = side.types[nIndex].Create();
    return *ppType != nullptr ? RES_OK : RES_OUTOFMEMORY;
}

int32_t CFakeNode::TakeType(const FakeSide& side, std::vector<PinState>* pPins, int32_t nPin,
                            const CParStrmType* pType, const char* pszOp)
{
    // Recorded ahead of the checks, so refused attempts show up as well. The journal has its own
    // lock, and m_mutex is taken only afterwards.
    Record(PinText(pszOp, nPin, TypeText(pType)));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ValidPin(*pPins, nPin)) return RES_INVALIDARG;
    PinState& pin = (*pPins)[nPin];
    if (pType == nullptr) {
        CRefPtr::Release(&pin.pType);
        return RES_OK;
    }
    if (!side.acceptedSubTypes.empty() && !Contains(side.acceptedSubTypes, pType->GetSubType())) return RES_FAIL;
    CParStrmType* pCopy = nullptr;
    // The copy is made before the old type is released. A failed clone thus leaves the pin as it
    // was, and passing in the pin's current type does not free the source first.
    if (pType->Clone(&pCopy) != RES_OK) return RES_OUTOFMEMORY;
    CRefPtr::Release(&pin.pType);
    pin.pType = pCopy;
    return RES_OK;
}

int32_t CFakeNode::OfferMode(const FakeSide& side, const std::vector<PinState>& pins, int32_t nPin, int32_t nIndex,
                             int32_t* pnMode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pnMode == nullptr) return RES_NULLPOINTER;
    if (!ValidPin(pins, nPin)) return RES_INVALIDARG;
    if (nIndex < 0 || nIndex >= static_cast<int32_t>(side.modeOffers.size())) return RES_NO_MORE_ITEMS;
    *pnMode = side.modeOffers[nIndex];
    return RES_OK;
}

int32_t CFakeNode::TakeMode(const FakeSide& side, std::vector<PinState>* pPins, int32_t nPin, int32_t nMode,
                            const char* pszOp)
{
    Record(PinText(pszOp, nPin, std::to_string(nMode)));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ValidPin(*pPins, nPin)) return RES_INVALIDARG;
    // LINK_MODE_NONE passes whatever acceptedModes holds, so a link can always be reset. A refused
    // mode leaves the previous one in place.
    if (nMode != LINK_MODE_NONE && !Contains(side.acceptedModes, nMode)) return RES_FAIL;
    (*pPins)[nPin].nMode = nMode;
    return RES_OK;
}

int32_t CFakeNode::AnswerReq(const FakeSide& side, const std::vector<PinState>& pins, int32_t nPin, BufferReq* pReq)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ValidPin(pins, nPin) || pReq == nullptr) return RES_INVALIDARG;
    // A scripted failure returns before *pReq is written, so the caller's values stay.
    if (side.nReqResult != RES_OK) return side.nReqResult;
    *pReq = side.req;
    return RES_OK;
}

int32_t CFakeNode::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    return OfferType(in, m_inPins, nPin, nIndex, ppType);
}

int32_t CFakeNode::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    return TakeType(in, &m_inPins, nPin, pType, "SetInputType");
}

int32_t CFakeNode::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    return OfferType(out, m_outPins, nPin, nIndex, ppType);
}

int32_t CFakeNode::SetOutputType(int32_t nPin, const CParStrmType* pType)
{
    return TakeType(out, &m_outPins, nPin, pType, "SetOutputType");
}

int32_t CFakeNode::EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    return OfferMode(in, m_inPins, nPin, nIndex, pnMode);
}

int32_t CFakeNode::SetInputMode(int32_t nPin, int32_t nMode)
{
    return TakeMode(in, &m_inPins, nPin, nMode, "SetInputMode");
}

int32_t CFakeNode::EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    return OfferMode(out, m_outPins, nPin, nIndex, pnMode);
}

int32_t CFakeNode::SetOutputMode(int32_t nPin, int32_t nMode)
{
    return TakeMode(out, &m_outPins, nPin, nMode, "SetOutputMode");
}

FakeBufInfo CFakeNode::Describe(int32_t nPin, const CDatBuf* pBuf)
{
    FakeBufInfo info;
    info.nPin = nPin;
    // A null buffer still yields a record, with the pin number and the defaults for the rest.
    if (pBuf == nullptr) return info;
    info.nLength = pBuf->GetLength();
    info.nFlags = pBuf->GetFlags();
    info.nSeq = pBuf->GetSeqValue();
    info.nTimestamp = pBuf->GetTimestamp();
    pBuf->GetUID(&info.nUserLo, &info.nUserHi);
    CParStrmType* pType = nullptr;
    pBuf->GetStrmType(&pType);
    if (pType != nullptr) info.nSubType = pType->GetSubType();
    CRefPtr::Release(&pType);
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    // The bytes are copied, so the record stays valid after the buffer is released or refilled.
    if (pBuf->GetData(&nLen, &pData) == RES_OK && pData != nullptr) info.data.assign(pData, pData + nLen);
    return info;
}

int32_t CFakeNode::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    Record("ProcessInput(" + std::to_string(nPin) + ")");
    {
        // The block ends the lock before the callback runs, so fnProcessInput may call Received or
        // deliver onwards. The record shows the buffer as it arrived, before the callback can
        // change it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(Describe(nPin, pBuf));
    }
    return fnProcessInput ? fnProcessInput(nPin, pBuf) : RES_OK;
}

int32_t CFakeNode::ProcessOutput(int32_t nPin, CDatBuf* pBuf)
{
    int32_t nRes;
    // A callback replaces the whole default: the script is not consumed, nothing is filled and
    // m_nOutputs does not advance.
    if (fnProcessOutput) {
        nRes = fnProcessOutput(nPin, pBuf);
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        nRes = nOutputDefault;
        // With outputScript {0, 0} and the default result, two calls fill buffers and the third
        // returns RES_NO_MORE_ITEMS.
        if (!outputScript.empty()) {
            nRes = outputScript.front();
            outputScript.pop_front();
        }
        if (nRes == RES_OK && pBuf != nullptr) {
            // The length is set before GetData, whose nLen then limits the fill: nOutputBytes 100
            // writes 100 bytes, not the whole buffer.
            if (nOutputBytes >= 0) pBuf->SetLength(std::min(nOutputBytes, pBuf->GetCapacity()));
            int32_t nLen = 0;
            uint8_t* pData = nullptr;
            if (pBuf->GetData(&nLen, &pData) == RES_OK && pData != nullptr) memset(pData, nFillByte, nLen);
            // Only successful outputs count, so the first filled buffer carries 1 and failures in
            // between leave no gap.
            pBuf->SetSeqValue(++m_nOutputs);
            pBuf->AddFlags(nOutputFlags);
        }
    }
    // Recorded last because the text includes the result, as in "ProcessOutput(0)=0". Calls made
    // from within fnProcessOutput therefore come before it in the journal, unlike those made from
    // fnProcessInput.
    Record("ProcessOutput(" + std::to_string(nPin) + ")=" + std::to_string(nRes));
    return nRes;
}

int32_t CFakeNode::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    return AnswerReq(in, m_inPins, nPin, pReq);
}

int32_t CFakeNode::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    return AnswerReq(out, m_outPins, nPin, pReq);
}

int32_t CFakeNode::StartParser()
{
    return Hook("StartParser");
}

int32_t CFakeNode::StopParser()
{
    return Hook("StopParser");
}

int32_t CFakeNode::BeforeStartParser()
{
    return Hook("BeforeStartParser");
}

int32_t CFakeNode::AfterStopParser()
{
    return Hook("AfterStopParser");
}

int32_t CFakeNode::AfterStartParser()
{
    return Hook("AfterStartParser");
}

int32_t CFakeNode::BeforeStopParser()
{
    return Hook("BeforeStopParser");
}

int32_t CFakeNode::OnEvent(int32_t nOutPin, int32_t nValue1, int32_t nValue2, int32_t nValue3)
{
    Record("OnEvent(" + std::to_string(nOutPin) + "," + std::to_string(nValue1) + "," + std::to_string(nValue2) +
           "," + std::to_string(nValue3) + ")");
    // The event is journaled either way; answering here keeps it from reaching the base class,
    // which would pass it on.
    if (bAnswerEvents) return nEventResult;
    return CParserBase::OnEvent(nOutPin, nValue1, nValue2, nValue3);
}

} // namespace testkit
