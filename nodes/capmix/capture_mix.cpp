/*
 * Mixes background music into 16-bit microphone frames and shares the result among several
 * outputs. Input 0 holds the newest microphone buffer, while the other inputs feed the music
 * queue. Pulling output 0 does the work: it takes the held buffer, mixes it and queues the result
 * for the higher outputs, which therefore get nothing unless output 0 is pulled. The type set on
 * input 0 governs all outputs and must be set before music can be switched on. Separate locks
 * guard the type, the queues, the held buffer and the format-change flag.
 */
#include "nodes/capmix/capture_mix.h"

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "nodes/common/pcm_match.h"
#include "nodes/mix/soft_mix.h"
#include "platform/win/clock.h"

CCaptureMix::CCaptureMix() : CParserBase("CaptureMix") {}

CCaptureMix::~CCaptureMix() = default;

// Counts the music inputs without the microphone; GetInputCount adds it, so 2 here is reported as
// 3.
int32_t CCaptureMix::SetBackgroundInputCount(int32_t nCount)
{
    if (nCount < 0) return RES_FAIL;
    m_nBgInputs.store(nCount);
    return RES_OK;
}

int32_t CCaptureMix::SetOutputCount(int32_t nCount)
{
    // The upper limit keeps every output number that ProcessOutput accepts below kMaxOutputs, the
    // bound that Distribute uses for m_aQueues.
    if (nCount < 0 || nCount > kMaxOutputs) return RES_FAIL;
    m_nOutputs.store(nCount);
    return RES_OK;
}

// The caller gets a holder of its own, so the type stays usable after SetInputType replaces the
// member.
CRefHolder<CPCMStrmType> CCaptureMix::InputType() const
{
    CAutoLock lock(&m_csType);
    CRefHolder<CPCMStrmType> type;
    type.Assign(m_inType.Get());
    return type;
}

int32_t CCaptureMix::GetInputCount(int32_t* pnCount)
{
    return ReportCount(pnCount, m_nBgInputs.load() + 1);
}

int32_t CCaptureMix::GetOutputCount(int32_t* pnCount)
{
    return ReportCount(pnCount, m_nOutputs.load());
}

int32_t CCaptureMix::GetInputType(int32_t, int32_t, CParStrmType**)
{
    return RES_NO_MORE_ITEMS;
}

// Input 0 decides the format. Further inputs are only checked: with 48000 Hz stereo on input 0,
// 48000 Hz mono is accepted on input 1 and 44100 Hz refused, and before input 0 has a type they
// all fail. A null type on whichever input clears the format.
int32_t CCaptureMix::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    CAutoLock lock(&m_csType);
    if (pType == nullptr) {
        m_inType.Release();
        return RES_OK;
    }
    const PCMFormatRec fmt = PcmFormatOf(pType);
    if (nPin > 0 && (!m_inType || fmt.nSampleRate != PcmFormatOf(m_inType.Get()).nSampleRate)) return RES_FAIL;
    if (!pType->IsPCM() || fmt.nBits != 16) return RES_FAIL;
    if (nPin != 0) return RES_OK;
    if (SameRateAndChannels(m_inType.Get(), pType)) return RES_OK;
    // The copy is made before the member changes, so running out of memory leaves the old type in
    // force.
    CRefHolder<CPCMStrmType> copy;
    copy.Attach(PcmCopyOf(pType));
    if (!copy) return RES_OUTOFMEMORY;
    m_inType = std::move(copy);
    return RES_OK;
}

int32_t CCaptureMix::GetOutputType(int32_t, int32_t nIndex, CParStrmType** ppType)
{
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    CRefHolder<CPCMStrmType> type = InputType();
    if (nIndex != 0 || !type) return RES_NO_MORE_ITEMS;
    CPCMStrmType* pCopy = PcmCopyOf(type.Get());
    if (pCopy == nullptr) return RES_OUTOFMEMORY;
    *ppType = pCopy;
    return RES_OK;
}

// Accepts whatever it is given and stores nothing, because the output type follows input 0.
int32_t CCaptureMix::SetOutputType(int32_t, const CParStrmType*)
{
    return RES_OK;
}

int32_t CCaptureMix::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (pReq == nullptr) return RES_NULLPOINTER;
    CRefHolder<CPCMStrmType> type = InputType();
    if (!type) return RES_FAIL;
    *pReq = BufferReq{nPin == 0 ? 1 : 5, type->GetFrameBytes(), 0};
    return RES_OK;
}

int32_t CCaptureMix::GetOutputBufferReq(int32_t, BufferReq* pReq)
{
    if (pReq == nullptr) return RES_NULLPOINTER;
    CRefHolder<CPCMStrmType> type = InputType();
    if (!type) return RES_FAIL;
    *pReq = BufferReq{1, type->GetFrameBytes(), 0};
    return RES_OK;
}

int32_t CCaptureMix::StopParser()
{
    // This clears the switch as well as the queue, so music stays off after a restart until it is
    // enabled again.
    EnableBackgroundMusic(false);
    return RES_OK;
}

// Switching on needs an input type whose frame fits kMixBufferBytes, since MixBackgroundMusic
// fetches that many bytes into m_aMix. A refused request falls through to the switch-off path, so
// music that was already playing stops and the result is -1.
int32_t CCaptureMix::EnableBackgroundMusic(bool bOn)
{
    if (bOn) {
        CRefHolder<CPCMStrmType> type = InputType();
        const int32_t nFrame = type ? type->GetFrameBytes() : 0;
        if (type && nFrame <= kMixBufferBytes) {
            CAutoLock lock(&m_csQueue);
            m_nMixBytes = nFrame;
            if (m_bg.SetFormat(type.Get()) == RES_OK) {
                m_bBgOn.store(true);
                return RES_OK;
            }
        }
    }
    // The flag goes first, so that no background buffer is queued after the queue was emptied.
    m_bBgOn.store(false);
    CAutoLock lock(&m_csQueue);
    m_bg.Reset();
    m_nMixBytes = 0;
    return bOn ? RES_FAIL : RES_OK;
}

int32_t CCaptureMix::FlushStrmType(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_FAIL;
    if (SameRateAndChannels(InputType().Get(), pType)) return RES_OK;
    const PCMFormatRec fmt = PcmFormatOf(pType);
    KXLog("[Info][CCaptureMix]: Format Change: %d -- %d\n", fmt.nSampleRate, fmt.nChannels);
    {
        // Music of the old format is dropped before the type changes. With m_nMixBytes at 0 the
        // length check in MixBackgroundMusic fails, and microphone frames pass unmixed until the
        // music is set up again.
        CAutoLock lock(&m_csQueue);
        m_bg.Reset();
        m_nMixBytes = 0;
    }
    int32_t nRes = RES_OK;
    {
        // SetInputType takes m_csType inside this lock; keep that order wherever both are needed,
        // or two threads can deadlock.
        CAutoLock lock(&m_csFormat);
        m_bFormatChanged = true;
        nRes = SetInputType(0, pType);
    }
    if (nRes != RES_OK) return nRes;
    if (m_bBgOn.load() && EnableBackgroundMusic(true) != RES_OK) return RES_FAIL;
    return RES_OK;
}

int32_t CCaptureMix::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_OK;
    if (nPin == 0) {
        CAutoLock lock(&m_csHeld);
        // A newer buffer replaces one that was not yet pulled, so a slow reader loses frames
        // instead of adding delay.
        m_held.Assign(pBuf);
        m_nLastMicTime.store(timeGetTime());
    } else if (nPin > 0) {
        CAutoLock lock(&m_csQueue);
        // Checked under the lock: switching off empties the queue after clearing the flag.
        if (m_bBgOn.load()) m_bg.QueueIn(pBuf);
    }
    return RES_OK;
}

int32_t CCaptureMix::ProcessOutput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin < 0 || nPin >= m_nOutputs.load()) return RES_INVALIDARG;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    if (nPin > 0) {
        CRefHolder<CDatBuf> copy;
        {
            CAutoLock lock(&m_csQueue);
            m_aQueues[nPin].Pop(copy.Put());
        }
        if (!copy) return RES_NEED_INPUT;
        pBuf->CopyFrom(copy.Get());
        return RES_OK;
    }
    CRefHolder<CDatBuf> mic;
    {
        CAutoLock lock(&m_csHeld);
        // Detaching hands each microphone buffer out once; the next pull without new input takes
        // the background path.
        mic.Attach(m_held.Detach());
    }
    return mic ? OutputMicrophone(mic.Get(), pBuf) : OutputBackgroundAlone(pBuf);
}

int32_t CCaptureMix::OutputBackgroundAlone(CDatBuf* pOut)
{
    // Short gaps between microphone frames give no output; music goes out alone only after more
    // than kMicSilenceMs without a microphone buffer.
    if (timeGetTime() - m_nLastMicTime.load() <= kMicSilenceMs) return RES_NO_MORE_ITEMS;
    CRefHolder<CDatBuf> bg;
    {
        CAutoLock lock(&m_csQueue);
        m_bg.PopRaw(bg.Put());
    }
    if (!bg) return RES_NO_MORE_ITEMS;
    CRefHolder<CPCMStrmType> type = InputType();
    pOut->CopyFrom(bg.Get());
    pOut->SetStrmType(type.Get());
    // On this path an end-of-stream buffer reaches output 0 but is not queued for the others.
    if ((pOut->GetFlags() & DBF_EOS) == 0) Distribute(pOut, type.Get());
    return RES_OK;
}

int32_t CCaptureMix::OutputMicrophone(CDatBuf* pMic, CDatBuf* pOut)
{
    CRefHolder<CPCMStrmType> type = InputType();
    if (m_bBgOn.load() && pMic->GetLength() != 0) {
        LogNewFormat(pMic, type.Get());
        pOut->SetFlags(pMic->GetFlags());
        pOut->SetSeqValue(pMic->GetSeqValue());
        pOut->SetTimestamp(pMic->GetTimestamp());
        if (pOut->HasDatBlk()) pOut->SetLength(pMic->GetLength());
        MixBackgroundMusic(pMic, pOut, type.Get());
    } else {
        pOut->CopyFrom(pMic);
    }
    pOut->SetStrmType(type.Get());
    Distribute(pOut, type.Get());
    return RES_OK;
}

// Runs only while music is on, so the log line for a format change waits for the first non-empty
// microphone buffer that meets that condition.
void CCaptureMix::LogNewFormat(const CDatBuf* pMic, const CPCMStrmType* pInType)
{
    CAutoLock lock(&m_csFormat);
    if (!m_bFormatChanged) return;
    // Every output-0 buffer carries the input type in the end; the line tells what this one came with.
    CRefHolder<CParStrmType> micType;
    pMic->GetStrmType(micType.Put());
    if (micType)
        KXLog("[Info][CCaptureMix]: Set new Format via GetStrmType\n");
    else if (pInType != nullptr)
        KXLog("[Info][CCaptureMix]: Set new Format\n");
    else
        KXLog("[Info][CCaptureMix][ProcessOutput]: No output Format\n");
    m_bFormatChanged = false;
}

void CCaptureMix::MixBackgroundMusic(CDatBuf* pMic, CDatBuf* pOut, const CPCMStrmType* pInType)
{
    const int64_t nTime = pMic->GetTimestamp();
    int32_t nMixBytes = 0;
    int32_t nRes = RES_FAIL;
    {
        // The size is read under the same lock as the frame, so both belong to one format. m_aMix
        // is still read after the lock is released, so output 0 must be pulled by one thread at a
        // time.
        CAutoLock lock(&m_csQueue);
        nMixBytes = m_nMixBytes;
        nRes = m_bg.GetFrame(nTime, m_aMix, nMixBytes);
    }
    int32_t nMicLen = 0;
    uint8_t* pMicData = nullptr;
    pMic->GetData(&nMicLen, &pMicData);
    uint8_t* pOutData = nullptr;
    pOut->GetData(nullptr, &pOutData);
    // Mixed only when the microphone buffer, the input format and the background frame are one frame alike
    // and the output has room for it; the input type can change under a running stream.
    const int32_t nFrame = pInType != nullptr ? pInType->GetFrameBytes() : -1;
    // Without an input type nFrame is -1, which no buffer length equals, so the microphone is
    // copied unmixed.
    if (nRes != RES_OK || pMicData == nullptr || pOutData == nullptr || nMicLen != nFrame || nMicLen != nMixBytes ||
        pOut->GetCapacity() < nMicLen) {
        pOut->CopyFrom(pMic);
        return;
    }
    const auto* pMicSamples = reinterpret_cast<const int16_t*>(pMicData);
    const auto* pBgSamples = reinterpret_cast<const int16_t*>(m_aMix);
    auto* pOutSamples = reinterpret_cast<int16_t*>(pOutData);
    // Counts samples, not bytes: a frame of 3840 bytes takes 1920 turns, with stereo channels
    // handled as separate samples.
    for (int32_t i = 0; i < nMicLen / 2; ++i) pOutSamples[i] = SoftMix16(pMicSamples[i], pBgSamples[i]);
}

void CCaptureMix::Distribute(CDatBuf* pOut, const CPCMStrmType* pInType)
{
    const PCMFormatRec fmt = PcmFormatOf(pInType);
    CAutoLock lock(&m_csQueue);
    pOut->SetUID(fmt.nSampleRate, fmt.nChannels);
    for (int32_t nQueue = 1; nQueue < kMaxOutputs; ++nQueue) {
        CRefQueue& queue = m_aQueues[nQueue];
        // Limits the backlog of an output that is not read: a queue grows to three buffers, and
        // the fourth push first clears them, leaving one. All queues are fed, whatever
        // SetOutputCount set.
        if (queue.GetCount() > 2) queue.Clear();
        queue.Push(pOut);
    }
}

int32_t CCaptureMix::GetOutputQueueCount(int32_t nPin) const
{
    // Output 0 has no queue, so asking for it gives -1.
    if (nPin < 1 || nPin >= kMaxOutputs) return RES_FAIL;
    return m_aQueues[nPin].GetCount();
}
