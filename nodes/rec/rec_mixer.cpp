#include "nodes/rec/rec_mixer.h"

#include <cstring>

#include "nodes/mix/soft_mix.h"

namespace {

constexpr int32_t kMaxMonoBytes = CRecMixer::kFrameBytes / 2;

// The rates the resampler converts to 48000 Hz, and 48000 itself. A received rate code may mean anything (0 Hz
// included), so it is checked before any arithmetic.
bool IsRecordableRate(int32_t nRate)
{
    return nRate == 8000 || nRate == 16000 || nRate == 44100 || nRate == CRecMixer::kMixRate;
}

int16_t ReadSample(const uint8_t* pData, size_t nIndex)
{
    int16_t nValue;
    std::memcpy(&nValue, pData + 2 * nIndex, sizeof(nValue));
    return nValue;
}

} // namespace

CRecMixer::CRecMixer(const DspCreator& fnCreate)
{
    for (int32_t nPin = 1; nPin < kInputCount; ++nPin) m_aResamplers[nPin].Create(fnCreate, audiodsp::DSP_RESAMPLE);
}

bool CRecMixer::HasResamplers() const
{
    for (int32_t nPin = 1; nPin < kInputCount; ++nPin)
        if (!m_aResamplers[nPin]) return false;
    return true;
}

bool CRecMixer::Convert(int32_t nPin, const CDatBuf* pBuf)
{
    int16_t* pFrame = m_aFrame[nPin];
    uint8_t* pData = nullptr;
    int32_t nLen = 0;
    pBuf->GetData(&nLen, &pData);
    // A silence marker carries no samples; whether its empty block has a data pointer does not matter.
    if ((pBuf->GetFlags() & DBF_SILENT) != 0) {
        if (nLen != 0) return false;
        std::memset(pFrame, 0, kFrameBytes);
        return true;
    }
    if (!pBuf->HasDatBlk() || pData == nullptr || nLen <= 0) return false;
    int32_t nRate = 0;
    int32_t nChannels = 0;
    pBuf->GetUID(&nRate, &nChannels);
    if (!IsRecordableRate(nRate) || (nChannels != 1 && nChannels != 2)) return false;

    // The block comes into the frame buffer as stereo: mono written twice, stereo copied.
    if (nChannels == 1) {
        if (nLen > kMaxMonoBytes) return false;
        const size_t nSamples = static_cast<size_t>(nLen) / 2;
        for (size_t i = 0; i < nSamples; ++i) pFrame[2 * i] = pFrame[2 * i + 1] = ReadSample(pData, i);
        nLen = static_cast<int32_t>(nSamples * 4);
    } else {
        if (nLen > kFrameBytes) return false;
        std::memcpy(pFrame, pData, static_cast<size_t>(nLen));
    }

    if (nRate != kMixRate) {
        const uint32_t nFrames = static_cast<uint32_t>(nLen) / 4;
        const auto nTarget = static_cast<int32_t>(static_cast<double>(kMixRate) / nRate * nFrames);
        if (nTarget * 4 > kFrameBytes || !m_aResamplers[nPin]) return false;
        int nOutSamples = nTarget * 2;
        int nRes = m_aResamplers[nPin]->Process(pFrame, nRate, m_mix, kMixRate, static_cast<int>(nFrames * 2), 2,
                                                &nOutSamples);
        if (nRes != 0 || nOutSamples != nTarget * 2) return false;
        std::memcpy(pFrame, m_mix, static_cast<size_t>(nTarget) * 4);
        nLen = nTarget * 4;
    }
    // Only a whole 20 ms frame counts.
    return nLen == kFrameBytes;
}

bool CRecMixer::Mix(const CDatBuf* const apBufs[kInputCount])
{
    bool abPresent[kInputCount] = {};
    for (int32_t nPin = 1; nPin < kInputCount; ++nPin)
        abPresent[nPin] = apBufs[nPin] != nullptr && Convert(nPin, apBufs[nPin]);
    std::memset(m_mix, 0, sizeof(m_mix));
    bool bAny = false;
    for (int32_t nPin = 1; nPin < kInputCount; ++nPin) {
        if (!abPresent[nPin]) continue;
        // The first present input lands unchanged: the soft mix of 0 and x is x.
        SoftMix16(m_mix, m_aFrame[nPin], kFrameSamples);
        bAny = true;
    }
    return bAny;
}
