/*
 * Decides block by block whether audio goes on as it is, goes on marked DBF_SILENT, or is replaced
 * by a bare end of stream. ProcessInput holds the block and records the detector's verdict;
 * ProcessOutput has Decide weigh that verdict against the output switch and the stream state. When
 * speech stops, one end of stream goes out, and later blocks are marked until SpeechStep passes
 * one and reopens the stream. Voice changes are reported to the owner as events.
 */
#include "nodes/sendchain/prep_vad.h"

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "nodes/common/pcm_match.h"

namespace {

constexpr int32_t kMaxPassedSilence = 10;   // silent blocks still sent after speech
constexpr int32_t kActiveReportBlocks = 25; // speech blocks between two "still active" reports

} // namespace

CPrepVad::CPrepVad(DspCreator fnCreateDsp) : CXFormParserBase("CPrepVad"), m_fnCreateDsp(std::move(fnCreateDsp)) {}

// The clone is made before the old type is given up, so a failure leaves the accepted type as it
// was. A null type empties the slot.
int32_t CPrepVad::CheckInputType(const CParStrmType* pType)
{
    CParStrmType* pCopy = nullptr;
    if (pType != nullptr && pType->Clone(&pCopy) != RES_OK) return RES_OUTOFMEMORY;
    m_acceptedType.Attach(pCopy);
    return RES_OK;
}

int32_t CPrepVad::GetInputTypeImpl(int32_t, CParStrmType**)
{
    return RES_NO_MORE_ITEMS;
}

// Samples pass unchanged, so the only output type on offer is a clone of the accepted input type.
int32_t CPrepVad::GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    *ppType = nullptr;
    if (nIndex != 0 || !m_acceptedType) return RES_NO_MORE_ITEMS;
    return m_acceptedType->Clone(ppType);
}

int32_t CPrepVad::StartParser()
{
    if (!m_pVad && !m_pVad.Create(m_fnCreateDsp, audiodsp::DSP_VAD)) return RES_FAIL;
    return RES_OK;
}

int32_t CPrepVad::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0 || pBuf == nullptr) return RES_INVALIDARG;
    // Speech is the default verdict, which covers the early returns below for a format block, a
    // switched-off detector and a missing one.
    m_nVoice = 1;
    m_held.Release();
    // The node never changes samples, so the held copy shares the block's memory.
    int32_t nRes = GetOutputBuffer(0, m_held.Put());
    if (nRes != RES_OK) return nRes;
    m_held->CopyFrom(pBuf);

    if ((pBuf->GetFlags() & DBF_ST) != 0) {
        KXLog("[Info][CPrepVad][ProcessInput] Format changed\n");
        CRefHolder<CParStrmType> type;
        pBuf->GetStrmType(type.Put());
        if (type) {
            PCMFormatRec fmt{};
            type->GetPCMFormat(&fmt);
            KXLog("[Info][CPrepVad][ProcessInput] DBF_ST found, nSamples: %d, nChannels: %d\n", fmt.nSampleRate,
                  fmt.nChannels);
            SetInputType(0, type.Get());
            m_nRate = fmt.nSampleRate;
            m_nChannels = fmt.nChannels;
        }
        m_bFormatSeen = true;
        return RES_OK;
    }
    if (!m_bVadOn.load()) return RES_OK;

    PCMFormatRec fmt{};
    // A block without DBF_ST is read by the node's input type, not by a type of its own.
    m_pInType->GetPCMFormat(&fmt);
    m_nRate = fmt.nSampleRate;
    m_nChannels = fmt.nChannels;
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    m_held->GetData(&nLen, &pData);
    if (!IsVoiceProcessingFormat(m_nRate, m_nChannels) || pData == nullptr || nLen <= 0) return RES_FAIL;
    if (!m_pVad) return RES_OK; // not started: no analysis, the block counts as speech

    int nSpare = 0;
    float fMeasure = 0.0f;
    int nVoice = 0;
    // A detector error counts as speech: the node would rather send than cut.
    if (m_pVad->Process(reinterpret_cast<const int16_t*>(pData), nLen / 2, m_nRate, &nVoice, &nSpare, &fMeasure,
                        m_nChannels, 0) != 0)
        nVoice = 1;
    m_nVoice = nVoice;
    return RES_OK;
}

int32_t CPrepVad::ProcessOutput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0 || pBuf == nullptr) return RES_INVALIDARG;
    if (!m_held) return RES_NEED_INPUT;

    switch (Decide(m_bOutputOn.load(), m_held->GetFlags())) {
    case Outcome::Pass: pBuf->CopyFrom(m_held.Get()); break;
    case Outcome::Marked:
        pBuf->CopyFrom(m_held.Get());
        pBuf->AddFlags(DBF_SILENT);
        break;
    case Outcome::EndOfStream:
        // A bare end of stream: no samples and no stream type.
        pBuf->SetFlags(DBF_EOS);
        pBuf->SetLength(0);
        pBuf->SetStrmType(nullptr);
        m_bEnded = true;
        m_nVoice = -1;
        KXLog("[INFO] Prep -- VAD Voice [%s] Detected\n", "Inactive");
        Report(kVoiceInactive);
        m_nState = kStateInactive;
        break;
    }
    m_held.Release();
    return RES_OK;
}

CPrepVad::Outcome CPrepVad::Decide(bool bOutputOn, uint32_t nHeldFlags)
{
    if (!bOutputOn) {
        // An open stream is closed once: the end-of-stream outcome makes the state inactive and
        // sets m_bEnded, so the blocks that follow are only marked.
        if (m_nState == kStateActive) {
            m_nActive = 0;
            return Outcome::EndOfStream;
        }
        return m_bEnded ? Outcome::Marked : Outcome::EndOfStream;
    }
    if (!m_bFormatSeen || (nHeldFlags & DBF_EOS) != 0) return m_bEnded ? Outcome::Marked : Outcome::EndOfStream;
    if (m_nVoice != 0) {
        m_nSilence = 0;
        return SpeechStep();
    }
    if (m_bEnded) return Outcome::Marked;
    // Silent blocks 1 to 10 after speech still pass; the 11th becomes the end of stream, and later
    // ones are caught by the m_bEnded test above.
    if (++m_nSilence <= kMaxPassedSilence) return SpeechStep();
    return Outcome::EndOfStream;
}

CPrepVad::Outcome CPrepVad::SpeechStep()
{
    if (m_nState != kStateActive) {
        KXLog("[INFO] Prep -- VAD Voice [%s] Detected\n", "Active");
        Report(kVoiceActive);
        m_nState = kStateActive;
    }
    // Passed silence counts too: from zero, 20 speech blocks and 5 silent ones reach 25 and give a
    // report.
    if (++m_nActive == kActiveReportBlocks) {
        Report(kVoiceStillActive);
        m_nActive = 0;
    }
    m_bEnded = false;
    return Outcome::Pass;
}

void CPrepVad::Report(int32_t nValue)
{
    // Without an owner the event is dropped, and the state changes in the callers go ahead all the
    // same.
    if (CTopoCtx* pOwner = GetOwner()) pOwner->FireEvent(kEventVoice, nValue, 0);
}
