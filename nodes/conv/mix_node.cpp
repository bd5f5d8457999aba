/*
 * Mixes 16-bit PCM from several input pins into one pending output frame that the next stage
 * pulls. The first input makes the frame, later ones are added to it in place, and ProcessOutput
 * hands its block on and clears it. An input above the output's rate or channel count raises the
 * output type; a lower one is converted where a conversion exists. The output type must be set
 * before inputs are negotiated or fed. One lock guards the type, the pending frame and the work
 * buffers, and callers of the methods ending in Locked must hold it.
 */
#include "nodes/conv/mix_node.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/graph/property.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/graph/topo_node.h"
#include "nodes/common/pcm_match.h"
#include "nodes/mix/soft_mix.h"
#include "platform/win/text.h"

namespace {

constexpr int32_t kBits = 16;
constexpr int32_t kFrameMs = STRM_FRAME_DURATION / (STRM_UNITS_PER_SECOND / 1000);
const char kDefaultPrefix[] = "DorvelOutputDump";
const char kDefaultSuffix[] = ".wav";

int32_t OfferPullOnly(int32_t nIndex, int32_t* pnMode)
{
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    *pnMode = LINK_MODE_PULL;
    return RES_OK;
}

bool IsPullOrNone(int32_t nMode)
{
    return nMode == LINK_MODE_PULL || nMode == LINK_MODE_NONE;
}

// Samples of one 20 ms frame.
int32_t FrameSamples(int32_t nRate, int32_t nChannels)
{
    // All channels are counted: 48000 Hz stereo gives 2 * 48000 * 20 / 1000 = 1920 samples. The
    // product is formed in 64 bits, as an input's rate has no upper limit here.
    return static_cast<int32_t>(static_cast<int64_t>(nChannels) * nRate * kFrameMs / 1000);
}

bool SameRateAndChannels(const PCMFormatRec& a, const PCMFormatRec& b)
{
    return a.nSampleRate == b.nSampleRate && a.nChannels == b.nChannels;
}

} // namespace

CMix::CMix(DspCreator fnCreateDsp) : CParserBase("mix"), m_fnCreateDsp(std::move(fnCreateDsp))
{
    InitializeCriticalSection(&m_cs);
}

CMix::~CMix()
{
    DeleteCriticalSection(&m_cs);
}

int32_t CMix::SetInputCount(int32_t nCount)
{
    if (nCount < 1 || nCount > TOPO_MAX_PINS) return RES_FAIL;
    m_nInputs.store(nCount);
    return RES_OK;
}

// The new type is complete before it replaces the old one, so a failed copy leaves the old one in
// use. It is forced to 16 bits because mixing and conversion work on int16_t samples.
int32_t CMix::ReplaceOutputTypeLocked(const CParStrmType* pType)
{
    CRefHolder<CPCMStrmType> copy;
    if (CPCMStrmType::CreateCopy(copy.Put(), pType) != RES_OK) return RES_OUTOFMEMORY;
    const PCMFormatRec fmt = PcmFormatOf(copy.Get());
    copy->SetFormat(fmt.nSampleRate, fmt.nChannels, kBits, STRM_FRAME_DURATION);
    m_outType = std::move(copy);
    m_dump.SetFormat(fmt.nSampleRate, fmt.nChannels);
    return RES_OK;
}

int32_t CMix::FlushStrmType(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_cs);
    if (SameRateAndChannels(m_outType.Get(), pType)) {
        KXLog("[Info][CMix][FlushStrmType]: Not new Format\n");
        return RES_OK;
    }
    // While running, the pending frame is still in the old format, so ProcessInput is told to drop
    // it; when stopped, StartParser drops it anyway.
    if (m_bStarted.load()) m_bFormatChanged = true;
    if (ReplaceOutputTypeLocked(pType) != RES_OK) {
        KXLog("[Error][CMix][FlushStrmType]: Create new Type Failed\n");
        return RES_OUTOFMEMORY;
    }
    return RES_OK;
}

int32_t CMix::SetProperty(const SP_ENG_PROPERTY* pProp)
{
    if (pProp == nullptr) return RES_NULLPOINTER;
    if (PropNameIs(pProp, "EnableOutputDump")) {
        bool bEnable = false;
        if (pProp->nSize != SP_ENG_PROPERTY_SIZE || PropGetBool(pProp, &bEnable) != RES_OK) return RES_INVALIDARG;
        m_bDumpEnabled.store(bEnable);
        // The defaults step in only when no names were set before. They are stored ahead of the
        // enable request, because the writer thread builds the file name when it opens the file.
        if (bEnable && !m_dump.IsSetUp()) {
            CTopoCtx* pOwner = GetOwner();
            m_dump.SetNames(pOwner != nullptr ? pOwner->GetDumpPath() : std::string(), kDefaultPrefix,
                            kDefaultSuffix);
        }
        m_dump.RequestEnable(bEnable);
        return RES_OK;
    }
    if (PropNameIs(pProp, "SetupOutputDump")) {
        const SP_ENG_PROPERTY_DUMP* pDump = PropAsDump(pProp);
        if (pDump == nullptr) return RES_INVALIDARG;
        m_dump.SetNames(platform::Utf16ToUtf8(pDump->strDir), platform::Utf16ToUtf8(pDump->strPrefix),
                        platform::Utf16ToUtf8(pDump->strSuffix));
        return RES_OK;
    }
    return RES_OK;
}

int32_t CMix::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (!IsInputPin(nPin)) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    CAutoLock lock(&m_cs);
    if (nIndex != 0 || !m_outType) return RES_NO_MORE_ITEMS;
    return m_outType->Clone(ppType);
}

int32_t CMix::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    if (!IsInputPin(nPin)) return RES_INVALIDARG;
    if (pType == nullptr) return RES_OK;
    CAutoLock lock(&m_cs);
    if (!m_outType || !pType->IsPCM()) return RES_FAIL;
    // No input type is stored. This check binds only the negotiation: ProcessInput goes by the
    // buffer's own type and can convert a different rate or channel count.
    return SameRateBitsAndChannels(pType, m_outType.Get()) ? RES_OK : RES_FAIL;
}

int32_t CMix::GetOutputType(int32_t nPin, int32_t, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    return RES_NO_MORE_ITEMS;
}

int32_t CMix::SetOutputType(int32_t nPin, const CParStrmType* pType)
{
    if (nPin != 0) return RES_INVALIDARG;
    CAutoLock lock(&m_cs);
    if (pType == nullptr) {
        m_outType.Release();
        return RES_OK;
    }
    if (!pType->IsPCM()) return RES_FAIL;
    return ReplaceOutputTypeLocked(pType);
}

int32_t CMix::EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    if (pnMode == nullptr) return RES_NULLPOINTER;
    if (!IsInputPin(nPin)) return RES_INVALIDARG;
    return OfferPullOnly(nIndex, pnMode);
}

int32_t CMix::SetInputMode(int32_t nPin, int32_t nMode)
{
    if (!IsInputPin(nPin)) return RES_INVALIDARG;
    return IsPullOrNone(nMode) ? RES_OK : RES_FAIL;
}

int32_t CMix::EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    if (pnMode == nullptr) return RES_NULLPOINTER;
    if (nPin != 0) return RES_INVALIDARG;
    return OfferPullOnly(nIndex, pnMode);
}

int32_t CMix::SetOutputMode(int32_t nPin, int32_t nMode)
{
    if (nPin != 0) return RES_INVALIDARG;
    return IsPullOrNone(nMode) ? RES_OK : RES_FAIL;
}

int32_t CMix::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (!IsInputPin(nPin) || pReq == nullptr) return RES_INVALIDARG;
    CAutoLock lock(&m_cs);
    if (!m_outType) return RES_FAIL;
    *pReq = BufferReq{1, m_outType->GetFrameBytes(), 0};
    return RES_OK;
}

int32_t CMix::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    return GetInputBufferReq(0, pReq);
}

int32_t CMix::StartParser()
{
    CAutoLock lock(&m_cs);
    m_pending.Release();
    m_bStarted.store(true);
    return RES_OK;
}

int32_t CMix::StopParser()
{
    m_bStarted.store(false);
    m_dump.RequestEnable(false);
    CAutoLock lock(&m_cs);
    m_pending.Release();
    return RES_OK;
}

bool CMix::EnsureWork(int32_t nSamples)
{
    // The buffers only grow, and growing drops their contents. After a failed allocation the size
    // is 0, so the next call allocates again instead of using a missing buffer.
    if (nSamples <= m_nWorkSamples) return true;
    m_pResampled.reset(new (std::nothrow) int16_t[static_cast<size_t>(nSamples)]);
    m_pWidened.reset(new (std::nothrow) int16_t[static_cast<size_t>(nSamples)]);
    m_nWorkSamples = m_pResampled && m_pWidened ? nSamples : 0;
    return m_nWorkSamples != 0;
}

// The result points into a work buffer, or at pData when nothing had to change, so it must be used
// before the next call. Only the first frame of a longer input is converted. Example: 24000 Hz
// mono to 48000 Hz stereo takes 480 samples (960 bytes); if the resampler delivers the full 960,
// widening makes them 1920, which is 3840 bytes.
int32_t CMix::ConvertLocked(const PCMFormatRec& in, const PCMFormatRec& to, const uint8_t* pData, int32_t nLen,
                            const int16_t** ppOut, int32_t* pnBytes)
{
    // Mono is widened to stereo; any other change of the channel count has no conversion.
    const bool bWiden = in.nChannels == 1 && to.nChannels == 2;
    if (in.nChannels != to.nChannels && !bWiden) return RES_FAIL;
    const int32_t nInSamples = FrameSamples(in.nSampleRate, in.nChannels);
    if (nInSamples <= 0 || nLen < nInSamples * 2) return RES_FAIL; // the conversion reads a whole frame
    const int32_t nCapacity = FrameSamples(to.nSampleRate, to.nChannels);
    if (!EnsureWork(nCapacity)) return RES_FAIL;

    const int16_t* pCur = reinterpret_cast<const int16_t*>(pData);
    int32_t nSamples = nInSamples;
    if (in.nSampleRate != to.nSampleRate) {
        if (!m_pResampler && !m_pResampler.Create(m_fnCreateDsp, audiodsp::DSP_RESAMPLE)) return RES_FAIL;
        // nOut goes in as the room in the work buffer, in samples of all channels, and comes back
        // as the count written, which is checked before use.
        int nOut = nCapacity;
        if (m_pResampler->Process(pCur, in.nSampleRate, m_pResampled.get(), to.nSampleRate, nInSamples,
                                  in.nChannels, &nOut) != 0 ||
            nOut < 0 || nOut > nCapacity)
            return RES_FAIL;
        pCur = m_pResampled.get();
        nSamples = nOut;
    }
    if (bWiden) {
        // nCapacity counts both channels, so half of it is the mono limit that keeps index 2 * i +
        // 1 inside the buffer.
        nSamples = std::min(nSamples, nCapacity / 2);
        for (int32_t i = 0; i < nSamples; ++i) m_pWidened[2 * i] = m_pWidened[2 * i + 1] = pCur[i];
        pCur = m_pWidened.get();
        nSamples *= 2;
    }
    *ppOut = pCur;
    *pnBytes = nSamples * 2;
    return RES_OK;
}

int32_t CMix::NewFrameLocked(const CDatBuf* pProps, const int16_t* pSamples, int32_t nBytes, int32_t nFrame,
                             CRefHolder<CDatBuf>* pFrame)
{
    CRefHolder<CDatBuf> frame;
    if (GetOutputBuffer(0, frame.Put()) != RES_OK || !frame || frame->GetCapacity() < nFrame) return RES_FAIL;
    // The frame gets bytes of its own: later inputs are mixed into it in place, never into memory the first
    // input shares with its producer.
    uint8_t* pData = nullptr;
    frame->GetData(nullptr, &pData);
    frame->CopyProps(pProps);
    // A longer input is cut and a shorter one filled up with silence: 3000 bytes in a 3840-byte
    // frame get 840 zero bytes. The length is set to the whole frame, so that a longer input
    // arriving later finds room to be mixed in.
    nBytes = std::min(nBytes, nFrame);
    memcpy(pData, pSamples, static_cast<size_t>(nBytes));
    memset(pData + nBytes, 0, static_cast<size_t>(nFrame - nBytes));
    frame->SetLength(nFrame);
    *pFrame = std::move(frame);
    return RES_OK;
}

int32_t CMix::RaiseOutputLocked(const PCMFormatRec& in)
{
    const PCMFormatRec old = PcmFormatOf(m_outType.Get());
    PCMFormatRec raised = old;
    // Rate and channels are raised separately: a 16000 Hz stereo output with a 48000 Hz mono input
    // becomes 48000 Hz stereo, and the caller then still has to widen the input. Nothing is
    // lowered here.
    raised.nSampleRate = std::max(old.nSampleRate, in.nSampleRate);
    raised.nChannels = std::max(old.nChannels, in.nChannels);
    if (SameRateAndChannels(raised, old)) return RES_OK;

    CRefHolder<CPCMStrmType> type;
    if (CPCMStrmType::Create(type.Put(), raised.nSampleRate, raised.nChannels, kBits, STRM_FRAME_DURATION) != RES_OK)
        return RES_OUTOFMEMORY;
    // The inputs already mixed into the pending frame are brought to the raised format with it.
    CRefHolder<CDatBuf> frame;
    if (m_pending) {
        int32_t nLen = 0;
        uint8_t* pData = nullptr;
        const int16_t* pSamples = nullptr;
        int32_t nBytes = 0;
        if (m_pending->GetData(&nLen, &pData) != RES_OK || pData == nullptr ||
            ConvertLocked(old, raised, pData, nLen, &pSamples, &nBytes) != RES_OK ||
            NewFrameLocked(m_pending.Get(), pSamples, nBytes, type->GetFrameBytes(), &frame) != RES_OK)
            return RES_FAIL;
    }
    // The type changes only after the frame has been converted, and the frame only after the type
    // has changed, so a failure on the way leaves both in the old format.
    if (ReplaceOutputTypeLocked(type.Get()) != RES_OK) return RES_OUTOFMEMORY;
    if (frame) m_pending = std::move(frame);
    return RES_OK;
}

// The pin is only range-checked: a second buffer from the same pin before the next ProcessOutput
// is mixed in as well.
int32_t CMix::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (!IsInputPin(nPin)) return RES_INVALIDARG;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    if ((pBuf->GetFlags() & DBF_EOS) != 0 || pBuf->GetData(&nLen, &pData) != RES_OK || pData == nullptr ||
        nLen <= 0)
        return RES_OK;

    CAutoLock lock(&m_cs);
    if (m_bFormatChanged) {
        KXLog("[Info][CMix]: Format Change, Clear the current Buffer\n");
        m_pending.Release();
        m_bFormatChanged = false;
    }
    if (!m_outType) return RES_FAIL;
    CRefHolder<CParStrmType> inType;
    pBuf->GetStrmType(inType.Put());
    const PCMFormatRec in = inType && inType->IsPCM() ? PcmFormatOf(inType.Get()) : PcmFormatOf(m_outType.Get());

    const int16_t* pSamples = reinterpret_cast<const int16_t*>(pData);
    int32_t nBytes = nLen;
    if (!SameRateAndChannels(in, PcmFormatOf(m_outType.Get()))) {
        if (in.nChannels < 1 || in.nChannels > kMaxInputChannels || in.nSampleRate <= 0) return RES_FAIL;
        // An input is mixed at its own rate and channel count: where they are higher, the output is raised to them.
        if (RaiseOutputLocked(in) != RES_OK) return RES_FAIL;
        // Read again, since the output may just have been raised. If the input now matches, its
        // samples are used where they are, without a conversion.
        const PCMFormatRec out = PcmFormatOf(m_outType.Get());
        if (!SameRateAndChannels(in, out) && ConvertLocked(in, out, pData, nLen, &pSamples, &nBytes) != RES_OK)
            return RES_FAIL;
    }
    const int32_t nFrame = m_outType->GetFrameBytes();
    nBytes = std::min(nBytes, nFrame);

    if (m_pending) {
        int32_t nPendingLen = 0;
        uint8_t* pPending = nullptr;
        m_pending->GetData(&nPendingLen, &pPending);
        // Mixed over the shorter of both lengths; the rest of the frame keeps what it had. Halving
        // turns bytes into 16-bit samples.
        if (pPending != nullptr)
            SoftMix16(reinterpret_cast<int16_t*>(pPending), pSamples,
                      static_cast<size_t>(std::min(nBytes, nPendingLen) / 2));
        return RES_OK;
    }
    return NewFrameLocked(pBuf, pSamples, nBytes, nFrame, &m_pending);
}

int32_t CMix::ProcessOutput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_cs);
    if (!m_pending) return RES_NEED_INPUT;
    CRefHolder<CDatBlk> blk;
    int32_t nOffset = 0;
    int32_t nLen = 0;
    m_pending->GetDatBlk(blk.Put(), &nOffset, &nLen);
    // The block itself is passed on, not a copy of its bytes. The length is one frame of the
    // current type, but no more than the block holds past the offset.
    if (blk && m_outType) nLen = std::min(m_outType->GetFrameBytes(), blk->GetSize() - nOffset);
    pBuf->SetDatBlk(blk.Get(), nOffset, nLen);
    const PCMFormatRec out = PcmFormatOf(m_outType.Get());
    pBuf->SetUID(out.nSampleRate, out.nChannels);
    pBuf->SetStrmType(m_outType.Get());
    // This must come before the release below; the queue keeps a reference of its own, so the
    // writer thread can use the frame after this node has let go.
    if (m_bDumpEnabled.load()) m_dump.Queue(m_pending->HasDatBlk() ? m_pending.Get() : m_dump.Silence());
    m_pending.Release();
    return RES_OK;
}
