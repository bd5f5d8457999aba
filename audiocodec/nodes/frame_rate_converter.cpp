/*
 * Resamples 20 ms frames of 16-bit PCM into one reused buffer. Convert has Allocate make the
 * resampler and the buffer on first use, checks the input size, resamples, and then copies the
 * source's sequence value, timestamp and flags. The caller's pointer stays null unless all of this
 * succeeds.
 */
#include "audiocodec/nodes/frame_rate_converter.h"

#include "audiocodec/nodes/codec_table.h"
#include "zavo_result.h"

namespace {

constexpr int kFrameDuration = 200000; // 20 ms in 100-ns units

} // namespace

int CodedSampleRate(int nSampleRate)
{
    return nSampleRate == 44100 ? 48000 : nSampleRate;
}

bool CFrameRateConverter::Allocate()
{
    if (!m_pResample && !m_pResample.Create(nullptr, audiodsp::DSP_RESAMPLE)) return false;
    if (m_pFrame != nullptr) return true;
    // Built in locals, so that a failure leaves m_pFrame null and the next call tries again.
    CRefHolder<CDatBuf> pFrame;
    CRefHolder<CDatBlk> pBlk;
    if (!CDatBuf::Create(pFrame.Put()) || CDatBlk::Create(pBlk.Put(), kMaxFrameBytes) != 0) return false;
    pFrame->AttachDatBlk(pBlk.Detach(), 0, 0);
    m_pFrame = std::move(pFrame);
    return true;
}

int32_t CFrameRateConverter::Convert(const CDatBuf* pIn, int nInRate, int nOutRate, int nChannels, CDatBuf** ppOut)
{
    *ppOut = nullptr;
    if (!Allocate()) return RES_OUTOFMEMORY;
    int32_t nInBytes = 0;
    uint8_t* pInData = nullptr;
    if (pIn->GetData(&nInBytes, &pInData) != RES_OK || pInData == nullptr ||
        nInBytes != PcmFrameBytes(nInRate, nChannels, 16, kFrameDuration))
        return RES_FAIL;
    const int32_t nOutBytes = PcmFrameBytes(nOutRate, nChannels, 16, kFrameDuration);
    if (nOutBytes > m_pFrame->GetCapacity()) return RES_FAIL;

    uint8_t* pOutData = nullptr;
    m_pFrame->GetData(nullptr, &pOutData);
    // Counted over all channels: 3840 bytes of 48000 Hz stereo are 1920 samples. A result of
    // another length is refused, since the encoder row expects exactly 20 ms.
    int nOutSamples = nOutBytes / 2;
    if (m_pResample->Process(reinterpret_cast<const int16_t*>(pInData), nInRate, reinterpret_cast<int16_t*>(pOutData),
                             nOutRate, nInBytes / 2, nChannels, &nOutSamples) != 0 ||
        nOutSamples * 2 != nOutBytes)
        return RES_FAIL;
    m_pFrame->SetLength(nOutBytes);
    m_pFrame->SetSeqValue(pIn->GetSeqValue());
    m_pFrame->SetTimestamp(pIn->GetTimestamp());
    m_pFrame->SetFlags(pIn->GetFlags());
    *ppOut = m_pFrame.Get();
    return RES_OK;
}
