#include "nodes/conv/pcm_conv.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "nodes/common/pcm_match.h"

namespace {

struct Format {
    int32_t nRate;
    int32_t nChannels;
};
constexpr Format kFormats[] = {{48000, 2}, {48000, 1}, {16000, 2}, {16000, 1}, {8000, 2}, {8000, 1}};
constexpr int32_t kFormatCount = static_cast<int32_t>(sizeof(kFormats) / sizeof(kFormats[0]));
constexpr int32_t kBits = 16;

int32_t OfferFormat(int32_t nIndex, CParStrmType** ppType)
{
    *ppType = nullptr;
    if (nIndex < 0 || nIndex >= kFormatCount) return RES_NO_MORE_ITEMS;
    CRefHolder<CPCMStrmType> type;
    int32_t nRes = CPCMStrmType::Create(type.Put(), kFormats[nIndex].nRate, kFormats[nIndex].nChannels, kBits,
                                        STRM_FRAME_DURATION);
    if (nRes != RES_OK) return nRes;
    return type->Clone(ppType);
}

int32_t CheckFormat(const CParStrmType* pType)
{
    if (pType == nullptr) return RES_OK;
    if (!pType->IsPCM()) return RES_FAIL;
    const PCMFormatRec fmt = PcmFormatOf(pType);
    if (fmt.nBits != kBits) return RES_FAIL;
    for (const Format& f : kFormats)
        if (f.nRate == fmt.nSampleRate && f.nChannels == fmt.nChannels) return RES_OK;
    return RES_FAIL;
}

// A failed conversion step writes nothing.
int32_t BytesOrZero(int32_t nResult)
{
    return std::max(nResult, 0);
}

} // namespace

bool CPCMConv::Buffer::Allocate(int32_t nBytes)
{
    pData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(nBytes)]);
    nSize = pData ? nBytes : 0;
    nFill = 0;
    return pData != nullptr;
}

void CPCMConv::Buffer::Release()
{
    pData.reset();
    nSize = 0;
    nFill = 0;
}

void CPCMConv::Buffer::Consume(int32_t nBytes)
{
    nBytes = std::min(std::max(nBytes, 0), nFill);
    memmove(pData.get(), pData.get() + nBytes, static_cast<size_t>(nFill - nBytes));
    nFill -= nBytes;
}

CPCMConv::CPCMConv() : CXFormParserBase("PCMConv")
{
    InitializeCriticalSection(&m_cs);
    m_resampler.nInit = RESAMPLE_CLOSED;
    m_downmix.nInit = DOWNMIX_CLOSED;
}

CPCMConv::~CPCMConv()
{
    StopParser();
    DeleteCriticalSection(&m_cs);
}

int32_t CPCMConv::GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    return OfferFormat(nIndex, ppType);
}

int32_t CPCMConv::GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    return OfferFormat(nIndex, ppType);
}

int32_t CPCMConv::CheckInputType(const CParStrmType* pType)
{
    return CheckFormat(pType);
}

int32_t CPCMConv::CheckOutputType(const CParStrmType* pType)
{
    return CheckFormat(pType);
}

int32_t CPCMConv::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kRefBytes, 0};
    return RES_OK;
}

int32_t CPCMConv::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    return GetInputBufferReq(nPin, pReq);
}

void CPCMConv::FreeBuffers()
{
    m_work.Release();
    m_input.Release();
    m_output.Release();
}

int32_t CPCMConv::StartParser()
{
    FreeBuffers();
    if (!m_work.Allocate(kRefBytes) || !m_input.Allocate(2 * kRefBytes) || !m_output.Allocate(3 * kRefBytes)) {
        FreeBuffers();
        return RES_OUTOFMEMORY;
    }
    m_bResetPending = true;
    m_bEosPending = false;
    int32_t nRes = CPCMStrmType::CreateCopy(m_outType.Put(), m_pOutType);
    if (nRes != RES_OK) {
        FreeBuffers();
        return RES_OUTOFMEMORY;
    }
    const PCMFormatRec in = PcmFormatOf(m_pInType);
    const PCMFormatRec out = PcmFormatOf(m_pOutType);
    Configure(in.nSampleRate, in.nChannels, out.nSampleRate, out.nChannels);
    m_nTimeBase = 0;
    return RES_OK;
}

int32_t CPCMConv::StopParser()
{
    FreeBuffers();
    if (m_bResamplerOpen) resample_close(&m_resampler);
    m_bResamplerOpen = false;
    if (m_bDownmixFirst || m_bUpmixAfter) downmix_close(&m_downmix);
    m_bDownmixFirst = false;
    m_bUpmixAfter = false;
    return RES_OK;
}

void CPCMConv::SetPendingOutputFormat(int32_t nRate, int32_t nChannels, int32_t nDuration)
{
    CAutoLock lock(&m_cs);
    m_nPendingRate = nRate;
    m_nPendingChannels = nChannels;
    m_nPendingDuration = nDuration;
    m_bOutFormatPending = true;
}

void CPCMConv::SetChannels(int32_t nInChannels, int32_t nOutChannels)
{
    m_nResampleChannels = nInChannels;
    if (m_bDownmixFirst || m_bUpmixAfter) downmix_close(&m_downmix);
    m_bDownmixFirst = false;
    m_bUpmixAfter = false;
    if (nInChannels != nOutChannels) {
        // A refused pair leaves the flags set: the conversion then produces nothing rather than mislabelled
        // samples.
        downmix_open(&m_downmix, nInChannels, nOutChannels);
        if (nOutChannels < nInChannels) {
            m_bDownmixFirst = true;
            m_nResampleChannels = nOutChannels;
        } else {
            m_bUpmixAfter = true;
        }
    }
    m_nInChannels = nInChannels;
    m_nOutChannels = nOutChannels;
}

void CPCMConv::ReopenResampler()
{
    m_bResetPending = true;
    m_input.nFill = 0;
    if (m_bResamplerOpen) resample_close(&m_resampler);
    m_bResamplerOpen = false;
    if (m_nInRate > 0 && m_nOutRate > 0 && m_nInRate != m_nOutRate)
        m_bResamplerOpen = resample_open(&m_resampler, m_nInRate, m_nOutRate, m_nResampleChannels) == 0;
}

void CPCMConv::Configure(int32_t nInRate, int32_t nInChannels, int32_t nOutRate, int32_t nOutChannels)
{
    SetChannels(nInChannels, nOutChannels);
    m_nInRate = nInRate;
    m_nOutRate = nOutRate;
    ReopenResampler();
}

void CPCMConv::ChangeFormat(int32_t nInRate, int32_t nInChannels, int32_t nOutRate, int32_t nOutChannels)
{
    const int32_t nOldResampleChannels = m_nResampleChannels;
    if (nInChannels != m_nInChannels || nOutChannels != m_nOutChannels) SetChannels(nInChannels, nOutChannels);
    const bool bChannelsChanged = m_nResampleChannels != nOldResampleChannels;
    if (bChannelsChanged) {
        m_bResetPending = true;
        m_input.nFill = 0;
        if (m_bResamplerOpen) resample_reset(&m_resampler);
    }
    if (bChannelsChanged || nInRate != m_nInRate || nOutRate != m_nOutRate) {
        m_nInRate = nInRate;
        m_nOutRate = nOutRate;
        ReopenResampler();
    }
}

int32_t CPCMConv::TakeInputFormat(const CDatBuf* pBuf)
{
    KXLog("[Info][CPCMConv][ProcessInput] Format changed\n");
    CRefHolder<CParStrmType> type;
    pBuf->GetStrmType(type.Put());
    if (!type) return RES_OK;
    const PCMFormatRec fmt = PcmFormatOf(type.Get());
    // The converters take mono or stereo 16-bit PCM only.
    if ((fmt.nChannels != 1 && fmt.nChannels != 2) || fmt.nBits != kBits) return RES_FAIL;
    CRefHolder<CPCMStrmType> input;
    if (CPCMStrmType::Create(input.Put(), fmt.nSampleRate, fmt.nChannels, kBits, STRM_FRAME_DURATION) != RES_OK)
        return RES_OUTOFMEMORY;
    ChangeFormat(fmt.nSampleRate, fmt.nChannels, m_nOutRate, m_nOutChannels);
    return m_pInType->CopyFrom(input.Get());
}

int32_t CPCMConv::TakePendingOutputFormat()
{
    CAutoLock lock(&m_cs);
    if (!m_bOutFormatPending) return RES_OK;
    CRefHolder<CPCMStrmType> output;
    if (CPCMStrmType::Create(output.Put(), m_nPendingRate, m_nPendingChannels, kBits, m_nPendingDuration) !=
        RES_OK)
        return RES_OUTOFMEMORY;
    ChangeFormat(m_nInRate, m_nInChannels, m_nPendingRate, m_nPendingChannels);
    m_pOutType->CopyFrom(output.Get());
    m_outType.Assign(output.Get());
    m_bOutFormatChanged = true;
    m_bOutFormatPending = false;
    return RES_OK;
}

void CPCMConv::Prime()
{
    if (!m_bResamplerOpen) return;
    const int32_t nBytes = std::min(BytesOrZero(resample_get_size(&m_resampler)), m_input.Room());
    memset(m_input.End(), 0, static_cast<size_t>(nBytes));
    m_input.nFill += nBytes;
}

int64_t CPCMConv::OutputDuration(int32_t nBytes) const
{
    if (!m_outType || m_outType->GetBlockAlign() <= 0 || m_outType->GetRateNum() <= 0) return 0;
    const int64_t nFrames = nBytes / m_outType->GetBlockAlign();
    return nFrames * m_outType->GetRateDen() / m_outType->GetRateNum();
}

int32_t CPCMConv::ProcessInput(int32_t, CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_NULLPOINTER;
    if (!m_input.pData) return RES_FAIL; // not started
    const uint32_t nFlags = pBuf->GetFlags();
    if ((nFlags & DBF_EOS) != 0) {
        m_bEosPending = true;
        if (m_bResamplerOpen) {
            // Silence pushes the last samples through the filter.
            Prime();
            Pump();
            m_input.nFill = 0;
            m_bResetPending = true;
            resample_reset(&m_resampler);
        }
        return RES_OK;
    }
    if ((nFlags & DBF_ST) != 0) {
        int32_t nRes = TakeInputFormat(pBuf);
        if (nRes != RES_OK) return nRes;
    }
    int32_t nRes = TakePendingOutputFormat();
    if (nRes != RES_OK) return nRes;
    if (m_bResetPending) {
        Prime();
        m_bResetPending = false;
        m_nTimeBase = 0;
    }

    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    if (pBuf->GetData(&nLen, &pData) != RES_OK || pData == nullptr || nLen <= 0) return RES_NULLPOINTER;
    m_nLastSeq = pBuf->GetSeqValue();
    m_nTimeBase = m_nLastSeq - OutputDuration(m_output.nFill);

    // What does not fit is dropped; only whole sample frames go in.
    if (m_bDownmixFirst) {
        const int32_t nSrc = std::min(nLen, BytesOrZero(downmix_get_size(&m_downmix, m_input.Room())));
        m_input.nFill += BytesOrZero(downmix_process(&m_downmix, pData, m_input.End(), nSrc));
    } else {
        const int32_t nAlign = 2 * std::max(m_nInChannels, 1);
        const int32_t nCopy = std::min(nLen, m_input.Room()) / nAlign * nAlign;
        memcpy(m_input.End(), pData, static_cast<size_t>(nCopy));
        m_input.nFill += nCopy;
    }
    Pump();
    return RES_OK;
}

int32_t CPCMConv::RateConvert(uint8_t* pDst, int32_t nRoom)
{
    if (m_bResamplerOpen) {
        int32_t nLeft = m_input.nFill;
        const int32_t nOut =
            BytesOrZero(resample_process(&m_resampler, m_input.pData.get(), m_input.nFill, &nLeft, pDst, nRoom));
        m_input.Consume(m_input.nFill - std::min(std::max(nLeft, 0), m_input.nFill));
        return nOut;
    }
    const int32_t nAlign = 2 * std::max(m_nResampleChannels, 1);
    const int32_t nCopy = std::min(m_input.nFill, nRoom) / nAlign * nAlign;
    memcpy(pDst, m_input.pData.get(), static_cast<size_t>(nCopy));
    m_input.Consume(nCopy);
    return nCopy;
}

void CPCMConv::Pump()
{
    while (m_output.Room() > 0) {
        int32_t nProduced = 0;
        if (m_bUpmixAfter) {
            const int32_t nRoom =
                std::min(m_work.nSize, BytesOrZero(downmix_get_size(&m_downmix, m_output.Room())));
            const int32_t nConverted = RateConvert(m_work.pData.get(), nRoom);
            nProduced = BytesOrZero(downmix_process(&m_downmix, m_work.pData.get(), m_output.End(), nConverted));
        } else {
            nProduced = RateConvert(m_output.End(), m_output.Room());
        }
        if (nProduced <= 0) break;
        m_output.nFill += nProduced;
    }
}

void CPCMConv::Finish(CDatBuf* pBuf, int32_t nLen, bool bPadded)
{
    pBuf->SetLength(nLen);
    if (m_nOutMode == LINK_MODE_PUSH) {
        pBuf->SetFlags(DBF_TSO);
        pBuf->SetSeqValue(m_nTimeBase);
    }
    if (m_bOutFormatChanged) {
        KXLog(bPadded ? "[Info][CPCMConv][ProcessOutput] Format changed 1!\n"
                      : "[Info][CPCMConv][ProcessOutput] Format changed 2!\n");
        pBuf->AddFlags(DBF_ST);
        pBuf->SetStrmType(m_outType.Get());
        m_bOutFormatChanged = false;
    }
}

int32_t CPCMConv::ProcessOutput(int32_t, CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_NULLPOINTER;
    if (!m_output.pData || !m_outType) return RES_NEED_INPUT;
    const int32_t nWant = std::min(m_outType->GetFrameBytes(), pBuf->GetCapacity());
    uint8_t* pDst = nullptr;
    pBuf->GetData(nullptr, &pDst);
    if (nWant <= 0 || pDst == nullptr) return RES_NEED_INPUT;

    if (m_output.nFill < nWant) {
        if (!m_bEosPending) return RES_NEED_INPUT;
        if (m_output.nFill < nWant / 2) {
            // Too little for a block: the stream ends here.
            m_output.nFill = 0;
            m_bEosPending = false;
            pBuf->SetFlags(DBF_EOS);
            pBuf->SetLength(0);
            pBuf->SetStrmType(nullptr);
            return RES_OK;
        }
        // A last block padded with silence; the end of stream follows with the next call.
        memcpy(pDst, m_output.pData.get(), static_cast<size_t>(m_output.nFill));
        memset(pDst + m_output.nFill, 0, static_cast<size_t>(nWant - m_output.nFill));
        m_output.nFill = 0;
        Finish(pBuf, nWant, true);
        return RES_OK;
    }
    memcpy(pDst, m_output.pData.get(), static_cast<size_t>(nWant));
    m_output.Consume(nWant);
    Finish(pBuf, nWant, false);
    m_nTimeBase += OutputDuration(nWant);
    return RES_OK;
}
