// Stream types and the PCM derivations.
#include "comp/libKXEng/buffers/strm_type.h"

#include <cstring>
#include <limits>

namespace {

constexpr int32_t kDefaultRate = 8000;
constexpr int32_t kDefaultBits = 16;
constexpr int32_t kDefaultBitRate = 128000;

int32_t Saturate(int64_t nValue)
{
    if (nValue > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (nValue < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(nValue);
}

int32_t Gcd(int32_t a, int32_t b)
{
    while (b != 0) {
        int32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

} // namespace

// ---- CParStrmType ----

int32_t CParStrmType::Create(CParStrmType** ppType)
{
    return CRefPtr::Create(ppType, [](CParStrmType*) { return RES_OK; });
}

int32_t CParStrmType::CreateAudio(CParStrmType** ppType, int32_t nSubType, int32_t nRate, int32_t nChannels,
                                  int32_t nBits, int32_t nDuration, int32_t nBitRate)
{
    return CRefPtr::Create(ppType, [&](CParStrmType* pType) {
        pType->m_nMajorType = STRM_MAJOR_AUDIO;
        pType->m_nSubType = nSubType;
        pType->m_nBitRate = nBitRate;
        pType->m_nDuration = nDuration;
        pType->m_pcm.nSampleRate = nRate;
        pType->m_pcm.nChannels = nChannels;
        pType->m_pcm.nBits = nBits;
        return RES_OK;
    });
}

int32_t CParStrmType::Clone(CParStrmType** ppType) const
{
    return CRefPtr::Create(ppType, [this](CParStrmType* pType) { return pType->CopyFrom(this); });
}

int32_t CParStrmType::Reset()
{
    m_nMajorType = 0;
    m_nSubType = 0;
    m_nBitRate = 0;
    m_nDuration = 0;
    m_pFormat.reset();
    m_nFormatLen = 0;
    m_pcm = PCMFormatRec{};
    return RES_OK;
}

int32_t CParStrmType::CopyFrom(const CParStrmType* pSrc)
{
    if (pSrc == this) return RES_OK;
    if (pSrc == nullptr) return Reset();
    m_nMajorType = pSrc->m_nMajorType;
    m_nSubType = pSrc->m_nSubType;
    m_nBitRate = pSrc->m_nBitRate;
    m_nDuration = pSrc->m_nDuration;
    m_pcm = pSrc->m_pcm;

    int32_t nRes = RES_OK;
    uint8_t* pBlock = nullptr;
    if (pSrc->m_nFormatLen > 0 && pSrc->m_pFormat != nullptr) {
        nRes = AllocFormatBlock(pSrc->m_nFormatLen, &pBlock);
        if (nRes == RES_OK) std::memcpy(pBlock, pSrc->m_pFormat.get(), pSrc->m_nFormatLen);
    } else {
        AllocFormatBlock(0, &pBlock);
    }
    return nRes;
}

int32_t CParStrmType::CopyTo(CParStrmType* pDst)
{
    if (pDst == nullptr) return Reset();
    return pDst->CopyFrom(this);
}

int32_t CParStrmType::GetFormatBlock(int32_t* pnLen, uint8_t** ppBlock) const
{
    if (pnLen == nullptr || ppBlock == nullptr) return RES_NULLPOINTER;
    *pnLen = m_nFormatLen;
    *ppBlock = m_pFormat.get();
    return RES_OK;
}

int32_t CParStrmType::AllocFormatBlock(int32_t nLen, uint8_t** ppBlock)
{
    if (ppBlock == nullptr) return RES_NULLPOINTER;
    m_pFormat.reset();
    m_nFormatLen = 0;
    *ppBlock = nullptr;
    if (nLen <= 0) return RES_OK;
    m_pFormat.reset(new (std::nothrow) uint8_t[nLen]());
    if (m_pFormat == nullptr) return RES_OUTOFMEMORY;
    m_nFormatLen = nLen;
    *ppBlock = m_pFormat.get();
    return RES_OK;
}

int32_t CParStrmType::GetPCMFormat(PCMFormatRec* pFormat) const
{
    if (pFormat == nullptr) return RES_NULLPOINTER;
    *pFormat = m_pcm;
    return RES_OK;
}

int32_t CParStrmType::SetPCMFormat(const PCMFormatRec* pFormat)
{
    if (pFormat == nullptr) return RES_NULLPOINTER;
    m_pcm = *pFormat;
    return RES_OK;
}

// ---- CPCMStrmType ----

int32_t CPCMStrmType::Create(CPCMStrmType** ppType, int32_t nRate, int32_t nChannels, int32_t nBits,
                             int32_t nDuration)
{
    return CRefPtr::Create(ppType,
                           [&](CPCMStrmType* pType) { return pType->SetFormat(nRate, nChannels, nBits, nDuration); });
}

int32_t CPCMStrmType::CreateCopy(CPCMStrmType** ppType, const CParStrmType* pSrc)
{
    return CRefPtr::Create(ppType, [pSrc](CPCMStrmType* pType) { return pType->CopyFrom(pSrc); });
}

int32_t CPCMStrmType::Reset()
{
    CParStrmType::Reset();
    Recalc();
    return RES_OK;
}

int32_t CPCMStrmType::CopyFrom(const CParStrmType* pSrc)
{
    int32_t nRes = CParStrmType::CopyFrom(pSrc);
    Recalc();
    return nRes;
}

int32_t CPCMStrmType::SetDuration(int32_t nDuration)
{
    CParStrmType::SetDuration(nDuration);
    Recalc();
    return RES_OK;
}

int32_t CPCMStrmType::SetPCMFormat(const PCMFormatRec* pFormat)
{
    int32_t nRes = CParStrmType::SetPCMFormat(pFormat);
    Recalc();
    return nRes;
}

int32_t CPCMStrmType::SetBitRate(int32_t)
{
    return RES_OK;
}

int32_t CPCMStrmType::SetFormat(int32_t nRate, int32_t nChannels, int32_t nBits, int32_t nDuration)
{
    if (!IsPCM()) {
        m_nMajorType = STRM_MAJOR_AUDIO;
        m_nSubType = STRM_SUBTYPE_PCM;
        m_nBitRate = kDefaultBitRate;
    }
    m_pcm.nSampleRate = nRate;
    m_pcm.nChannels = nChannels;
    m_pcm.nBits = nBits;
    m_nDuration = nDuration;
    Recalc();
    return RES_OK;
}

int32_t CPCMStrmType::DurationToBytes(int32_t nDuration) const
{
    if (m_nBlockAlign == 0) return 0;
    // |duration x numerator| < 2^62, so the sample count is exact in 64 bits; it is truncated before the
    // multiplication so that a duration always maps to whole sample frames.
    int64_t nSamples = int64_t{nDuration} * m_nRateNum / m_nRateDen;
    if (nSamples > std::numeric_limits<int32_t>::max() || nSamples < std::numeric_limits<int32_t>::min())
        return Saturate(nSamples);
    return Saturate(nSamples * m_nBlockAlign);
}

void CPCMStrmType::Recalc()
{
    if (!IsPCM()) {
        m_nRateNum = m_nRateDen = 1;
        m_nFrameBytes = m_nNumLimit = m_nDenLimit = m_nBlockAlign = 0;
        m_nBitRate = 0;
        return;
    }
    int32_t nRate = m_pcm.nSampleRate > 0 ? m_pcm.nSampleRate : kDefaultRate;
    int32_t nBits = m_pcm.nBits > 0 ? m_pcm.nBits : kDefaultBits;
    int32_t nChannels = m_pcm.nChannels > 0 ? m_pcm.nChannels : 1;
    int32_t nGcd = Gcd(nRate, STRM_UNITS_PER_SECOND);
    m_nRateNum = nRate / nGcd;
    m_nRateDen = STRM_UNITS_PER_SECOND / nGcd;
    m_nNumLimit = std::numeric_limits<int32_t>::max() / m_nRateNum;
    m_nDenLimit = std::numeric_limits<int32_t>::max() / m_nRateDen;
    m_nBlockAlign = Saturate(int64_t{nChannels} * nBits / 8);
    m_nBitRate = Saturate(int64_t{nRate} * nBits);
    m_nFrameBytes = DurationToBytes(m_nDuration);
}
