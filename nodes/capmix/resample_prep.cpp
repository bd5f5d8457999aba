#include "nodes/capmix/resample_prep.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "nodes/common/pcm_match.h"

namespace {

// Bytes of nMs milliseconds of nChannels 16-bit channels at nRate.
int32_t BytesOf(int32_t nRate, int32_t nChannels, int32_t nMs)
{
    return static_cast<int32_t>(int64_t{nRate} * nChannels * 2 * nMs / 1000);
}

bool CanConvert(const PCMFormatRec& in, const PCMFormatRec& out)
{
    return in.nChannels >= 1 && in.nChannels <= CResamplePrep::kMaxInputChannels &&
           (out.nChannels == 1 || out.nChannels == 2) && in.nSampleRate > 0 && out.nSampleRate > 0 &&
           in.nBits == 16 && out.nBits == 16;
}

} // namespace

CResamplePrep::CResamplePrep() : CParserBase("ResamplePrep") {}

CResamplePrep::~CResamplePrep() = default;

CResamplePrep::Samples CResamplePrep::NewSamples(int32_t nBytes)
{
    return Samples(new (std::nothrow) int16_t[static_cast<size_t>(std::max(nBytes, 0)) / 2]);
}

int32_t CResamplePrep::GetInputType(int32_t, int32_t, CParStrmType**)
{
    return RES_NO_MORE_ITEMS;
}

int32_t CResamplePrep::GetOutputType(int32_t, int32_t, CParStrmType**)
{
    return RES_NO_MORE_ITEMS;
}

int32_t CResamplePrep::SetInputType(int32_t, const CParStrmType* pType)
{
    CAutoLock lock(&m_cs);
    m_inType.Attach(PcmCopyOf(pType));
    return pType == nullptr || m_inType ? RES_OK : RES_OUTOFMEMORY;
}

int32_t CResamplePrep::SetOutputType(int32_t, const CParStrmType* pType)
{
    CAutoLock lock(&m_cs);
    m_outType.Attach(PcmCopyOf(pType));
    return pType == nullptr || m_outType ? RES_OK : RES_OUTOFMEMORY;
}

int32_t CResamplePrep::EnumInputMode(int32_t nPin, int32_t, int32_t* pnMode)
{
    if (nPin != 0 || pnMode == nullptr) return RES_INVALIDARG;
    *pnMode = m_nLinkMode.load();
    return RES_OK;
}

int32_t CResamplePrep::SetInputMode(int32_t nPin, int32_t)
{
    return nPin != 0 ? RES_INVALIDARG : RES_OK;
}

int32_t CResamplePrep::EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    return EnumInputMode(nPin, nIndex, pnMode);
}

int32_t CResamplePrep::SetOutputMode(int32_t nPin, int32_t nMode)
{
    if (nPin != 0) return RES_INVALIDARG;
    m_nLinkMode.store(nMode);
    return RES_OK;
}

int32_t CResamplePrep::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin > 0) return RES_INVALIDARG;
    if (pReq == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_cs);
    if (!m_inType) return RES_FAIL;
    *pReq = BufferReq{1, m_inType->GetFrameBytes(), 0};
    return RES_OK;
}

int32_t CResamplePrep::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (pReq == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_cs);
    if (!m_outType) return RES_FAIL;
    *pReq = BufferReq{1, m_outType->GetFrameBytes(), 0};
    return RES_OK;
}

int32_t CResamplePrep::SetActive(bool bOn)
{
    if (!bOn) return StopParser();
    m_bActive.store(true);
    if (m_nLinkMode.load() == LINK_MODE_PULL) return RES_OK;
    const int32_t nRes = StartParser();
    if (nRes != RES_OK) StopParser();
    return nRes;
}

void CResamplePrep::FreeConversion()
{
    m_apResampler[0].reset();
    m_apResampler[1].reset();
    m_pWorkA.reset();
    m_pWorkB.reset();
    m_pLeft.reset();
    m_pRight.reset();
    m_pChannelBuf.reset();
    m_nWorkSize = 0;
    m_nChannelSize = 0;
    m_nChannelBufBytes = 0;
}

int32_t CResamplePrep::SetUpResamplers(int32_t nInRate, int32_t nOutRate)
{
    m_nWorkSize = BytesOf(nOutRate, 1, 200);
    m_nChannelSize = BytesOf(nInRate, 1, 100);
    const int nChannels = m_bStereo ? 2 : 1;
    for (int i = 0; i < nChannels; ++i) {
        int nErr = 0;
        m_apResampler[i].reset(speex_resampler_init(1, static_cast<spx_uint32_t>(nInRate),
                                                    static_cast<spx_uint32_t>(nOutRate), kQuality, &nErr));
    }
    m_pWorkA = NewSamples(m_nWorkSize);
    if (m_bStereo) {
        m_pWorkB = NewSamples(m_nWorkSize);
        m_pLeft = NewSamples(m_nChannelSize);
        m_pRight = NewSamples(m_nChannelSize);
    }
    const bool bMade = m_apResampler[0] && m_pWorkA &&
                       (!m_bStereo || (m_apResampler[1] && m_pWorkB && m_pLeft && m_pRight));
    if (bMade) return RES_OK;
    FreeConversion();
    return RES_FAIL;
}

int32_t CResamplePrep::StartParser()
{
    if (!m_bActive.load()) return RES_OK;
    CAutoLock lock(&m_cs);
    m_bReady = false;
    if (!m_inType || !m_outType) return RES_FAIL;
    m_pending.Release();
    const PCMFormatRec in = PcmFormatOf(m_inType.Get());
    const PCMFormatRec out = PcmFormatOf(m_outType.Get());
    if (!CanConvert(in, out)) return RES_FAIL;
    m_nInChannels = in.nChannels;
    m_nOutChannels = out.nChannels;
    m_bStereo = out.nChannels == 2;
    m_bRatesDiffer = in.nSampleRate != out.nSampleRate;
    m_bChannelsDiffer = in.nChannels != out.nChannels;
    FreeConversion();
    if (m_bRatesDiffer && SetUpResamplers(in.nSampleRate, out.nSampleRate) != RES_OK) return RES_FAIL;
    if (m_bChannelsDiffer) {
        m_nChannelBufBytes = BytesOf(in.nSampleRate, out.nChannels, 100);
        m_pChannelBuf = NewSamples(m_nChannelBufBytes);
        if (!m_pChannelBuf) {
            m_nChannelBufBytes = 0;
            return RES_FAIL;
        }
    }
    m_bReady = true;
    return RES_OK;
}

int32_t CResamplePrep::StopParser()
{
    CAutoLock lock(&m_cs);
    if (!m_bActive.load()) return RES_OK;
    m_bActive.store(false);
    m_bReady = false;
    m_pending.Release();
    FreeConversion();
    return RES_OK;
}

int32_t CResamplePrep::Restart()
{
    StopParser();
    m_bActive.store(true);
    return StartParser();
}

int32_t CResamplePrep::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (pBuf == nullptr || !m_bActive.load() || !pBuf->HasDatBlk() || pBuf->GetLength() == 0) return RES_OK;
    CAutoLock lock(&m_cs);
    // The host may have switched the node off while this thread waited for the lock.
    if (!m_bActive.load()) return RES_OK;
    if ((pBuf->GetFlags() & DBF_ST) != 0) {
        KXLog("[Info][CResamplePrep][ProcessInput] format changed nIdx = %d\n", nPin);
        CRefHolder<CParStrmType> type;
        pBuf->GetStrmType(type.Put());
        if (type) SetInputType(nPin, type.Get());
        if (Restart() != RES_OK) return RES_OK;
    }
    if (m_bOutFormatChanged) {
        KXLog("[Info][CResamplePrep]: Out Format Change, Reinitialize Resample\n");
        if (Restart() != RES_OK) {
            KXLog("[Error][CResamplePrep]: Out Format Change, Restart Failed\n");
            return RES_OK;
        }
        m_bOutFormatChanged = false;
    }
    if (!Convert(pBuf)) m_pending.Release();
    return RES_OK;
}

bool CResamplePrep::Convert(const CDatBuf* pIn)
{
    if (!m_bReady || GetOutputBuffer(0, m_pending.Put()) != RES_OK || !m_pending) return false;
    int32_t nBytes = 0;
    uint8_t* pInData = nullptr;
    pIn->GetData(&nBytes, &pInData);
    const int16_t* pData = reinterpret_cast<const int16_t*>(pInData);
    if (m_bChannelsDiffer) {
        nBytes = ConvertChannels(pData, nBytes);
        pData = m_pChannelBuf.get();
    }
    if (nBytes > 0 && m_bRatesDiffer) {
        nBytes = Resample(pData, nBytes);
        pData = m_pWorkA.get();
    }
    if (nBytes < 0) return false;
    m_pending->SetStrmType(m_outType.Get());
    if (m_pending->GetCapacity() < nBytes) {
        CRefHolder<CDatBlk> blk;
        if (CDatBlk::Create(blk.Put(), nBytes) != RES_OK || m_pending->SetDatBlk(blk.Get(), 0, nBytes) != RES_OK)
            return false;
    }
    uint8_t* pOut = nullptr;
    m_pending->GetData(nullptr, &pOut);
    if (nBytes > 0) memcpy(pOut, pData, static_cast<size_t>(nBytes));
    m_pending->SetLength(nBytes);
    m_pending->SetFlags(pIn->GetFlags());
    m_pending->SetSeqValue(pIn->GetSeqValue());
    m_pending->SetTimestamp(pIn->GetTimestamp());
    return true;
}

int32_t CResamplePrep::ConvertChannels(const int16_t* pIn, int32_t nBytes)
{
    if (!m_pChannelBuf) return RES_FAIL;
    const int32_t nIn = m_nInChannels;
    const int32_t nOut = m_nOutChannels;
    // Whole frames only, and no more than the buffer's 100 ms.
    const int32_t nFrames = std::min(nBytes / 2 / nIn, m_nChannelBufBytes / 2 / nOut);
    int16_t* pOut = m_pChannelBuf.get();
    for (int32_t f = 0; f < nFrames; ++f) {
        const int16_t* pFrame = pIn + f * nIn;
        if (nOut == 1) {
            // An arithmetic shift: the average rounds towards minus infinity.
            pOut[f] = static_cast<int16_t>((pFrame[0] + pFrame[1]) >> 1);
        } else {
            pOut[2 * f] = pFrame[0];
            pOut[2 * f + 1] = nIn > 1 ? pFrame[1] : pFrame[0];
        }
    }
    return nFrames * nOut * 2;
}

int32_t CResamplePrep::Resample(const int16_t* pIn, int32_t nBytes)
{
    if (!m_pWorkA || !m_apResampler[0]) return RES_FAIL;
    return m_bStereo ? ResampleStereo(pIn, nBytes) : ResampleMono(pIn, nBytes);
}

int32_t CResamplePrep::ResampleMono(const int16_t* pIn, int32_t nBytes)
{
    spx_uint32_t nInLen = static_cast<spx_uint32_t>(nBytes / 2);
    spx_uint32_t nOutLen = static_cast<spx_uint32_t>(m_nWorkSize / 2);
    if (speex_resampler_process_int(m_apResampler[0].get(), 0, pIn, &nInLen, m_pWorkA.get(), &nOutLen) != 0)
        return RES_FAIL;
    return static_cast<int32_t>(nOutLen) * 2;
}

int32_t CResamplePrep::ResampleStereo(const int16_t* pIn, int32_t nBytes)
{
    if (!m_apResampler[1] || !m_pWorkB || !m_pLeft || !m_pRight) return RES_FAIL;
    int32_t nFrames = nBytes / 4;
    if (nFrames > m_nChannelSize / 2) {
        KXLog("[INFO] Resample: DeInterleave Channels, Buffer Length: [%d], Data Length: [%d]\n", m_nChannelSize,
              m_nChannelSize & ~1);
        nFrames = m_nChannelSize / 2;
    }
    int16_t* pLeft = m_pLeft.get();
    int16_t* pRight = m_pRight.get();
    for (int32_t i = 0; i < nFrames; ++i) {
        pLeft[i] = pIn[2 * i];
        pRight[i] = pIn[2 * i + 1];
    }
    int16_t* pA = m_pWorkA.get();
    int16_t* pB = m_pWorkB.get();
    const spx_uint32_t nRoom = static_cast<spx_uint32_t>(m_nWorkSize / 2);
    spx_uint32_t nInLeft = static_cast<spx_uint32_t>(nFrames);
    spx_uint32_t nOutLeft = nRoom;
    spx_uint32_t nInRight = static_cast<spx_uint32_t>(nFrames);
    spx_uint32_t nOutRight = nRoom;
    if (speex_resampler_process_int(m_apResampler[0].get(), 0, pLeft, &nInLeft, pA, &nOutLeft) != 0 ||
        speex_resampler_process_int(m_apResampler[1].get(), 0, pRight, &nInRight, pB, &nOutRight) != 0)
        return RES_FAIL;
    // The left result moves behind the right one in B, so that A can take the interleaved frames; both and
    // the interleaved result must fit the work size.
    const int32_t nOutFrames =
        std::min({static_cast<int32_t>(nOutLeft), static_cast<int32_t>(nOutRight), m_nWorkSize / 4});
    memcpy(pB + nOutFrames, pA, static_cast<size_t>(nOutFrames) * 2);
    for (int32_t i = 0; i < nOutFrames; ++i) {
        pA[2 * i] = pB[nOutFrames + i];
        pA[2 * i + 1] = pB[i];
    }
    return nOutFrames * 4;
}

int32_t CResamplePrep::ProcessOutput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_cs);
    if (!m_pending) return RES_NEED_INPUT;
    pBuf->CopyFrom(m_pending.Get());
    m_pending.Release();
    return RES_OK;
}

int32_t CResamplePrep::ResetOutputFormat(int32_t, const CParStrmType* pType)
{
    CAutoLock lock(&m_cs);
    if (pType == nullptr || !m_outType) {
        KXLog("[Info][CResamplePrep][ResetOutputFormat] Error\n");
        return RES_OK;
    }
    if (SameRateAndChannels(m_outType.Get(), pType)) return RES_OK;
    const PCMFormatRec fmt = PcmFormatOf(pType);
    KXLog("[Info][CResamplePrep][ResetOutputFormat]: Format Change: %d -- %d\n", fmt.nSampleRate, fmt.nChannels);
    m_bOutFormatChanged = true;
    const int32_t nRes = SetOutputType(0, pType);
    if (nRes != RES_OK) KXLog("[Error][CResamplePrep][ResetOutputFormat]: SetOutputType Failed\n");
    return nRes;
}
