/*
 * Compresses each held PCM frame through one shared base, with coder type, size limit, log texts
 * and empty-frame handling taken from a traits table per codec. SetInput holds the frame and
 * GetEncoded consumes it; SetBitRate may replace the coder between frames. Once a coder fails to
 * open, the wrapper stays failed and both calls refuse.
 */
#include "audiocodec/wrappers/adapter_enc.h"

#include <cstring>

#include "audiocodec/wrappers/amr_payload.h"
#include "comp/libKXEng/base/log.h"

namespace {

const AdapterEncTraits kOpusTraits = {
    audiocodec::kCoderOpus,
    420,
    "[Error][COPUSEnc::GetEncoded]: Failed to create encoder.\n",
    "[Error][COPUSEnc::GetEncoded]: Failed to get encoder ptr.\n",
    "[INFO] COPUSEnc: SetBitRate [SampleRate=%d, Ch=%d, BitRate=%d]\n",
    false,
};

const AdapterEncTraits kSilkTraits = {
    audiocodec::kCoderSilk,
    420,
    "[Error][CSILKEnc::Constructor]: Failed to create encoder.\n",
    "[Error][CSILKEnc::GetEncoded]: Failed to get encoder ptr.\n",
    "[INFO] CSILKEnc: SetBitRate [SampleRate=%d, Ch=%d, BitRate=%d]\n",
    false,
};

const AdapterEncTraits kAmrWbTraits = {
    audiocodec::kCoderAmrWb,
    420,
    "[Error][CAMRWBEnc::Constructor]: Failed to create encoder.\n",
    "[Error][CAMRWBEnc::GetEncoded]: Failed to get encoder ptr.\n",
    "[INFO] CAMRWBEnc: SetBitRate [SampleRate=%d, Ch=%d, BitRate=%d]\n",
    true,
};

const AdapterEncTraits kAmrWbPlusTraits = {
    audiocodec::kCoderAmrWbPlus,
    1380,
    "[Error][CAMRWBPLUSEnc::Constructor]: Failed to create encoder.\n",
    "[Error][CAMRWBPLUSEnc::GetEncoded]: Failed to get encoder ptr.\n",
    "[INFO] CAMRWBPLUSEnc: SetBitRate [SampleRate=%d, Ch=%d, BitRate=%d]\n",
    true,
};

} // namespace

CAdapterEnc::CAdapterEnc(const AdapterEncTraits& traits, int nSampleRate, int nChannels, int nBitRate)
    : m_traits(traits), m_nSampleRate(nSampleRate), m_nChannels(nChannels), m_nBitRate(nBitRate)
{
    if (!OpenCoder(nBitRate)) {
        KXLog("%s", m_traits.pCreateError);
        m_nFailed = -1;
    }
}

// Serves the constructor and SetBitRate. The caller must set m_nFailed when this gives false,
// because m_pCoder is then null and GetEncoded checks only m_nFailed before using it.
bool CAdapterEnc::OpenCoder(int nBitRate)
{
    // The old coder is destroyed before the new one is made, so a failed reopening cannot fall
    // back to the old rate.
    m_pCoder.reset();
    m_pCoder = audiocodec::OpenEncoder(m_traits.nCoderType, m_nSampleRate, nBitRate, m_nChannels);
    if (m_pCoder == nullptr) return false;
    m_nMaxFrameBytes = m_traits.nMaxFrameBytes;
    return true;
}

int CAdapterEnc::GetEncoded(void* pOut, int nCapacity)
{
    if (m_nFailed != 0) {
        KXLog("%s", m_traits.pMissingCoder);
        return 0;
    }
    if (pOut == nullptr || nCapacity <= 0) return 0;
    std::memset(pOut, 0, static_cast<size_t>(nCapacity));
    const uint8_t* pData = nullptr;
    int nLen = 0;
    if (!m_input.GetPayload(&pData, &nLen)) return 0;

    // Goes in as the room in pOut and comes back as the encoded size.
    int nBytes = nCapacity;
    if (!m_pCoder->Encode(pData, nLen, pOut, &nBytes)) return 0;
    m_input.Release();
    // Only a successful encode of 0 bytes becomes the marker, so the caller gets 8 instead of 0;
    // with room for fewer than 8 bytes the result stays 0.
    if (nBytes == 0 && m_traits.bLookhead && nCapacity >= static_cast<int>(sizeof(kAmrLookhead))) {
        std::memcpy(pOut, kAmrLookhead, sizeof(kAmrLookhead));
        nBytes = sizeof(kAmrLookhead);
    }
    return nBytes;
}

int CAdapterEnc::SetBitRate(int nBitRate)
{
    if (m_nFailed != 0) return -1;
    // An unchanged rate keeps the coder and its state; it is only logged again.
    if (nBitRate != m_nBitRate && !OpenCoder(nBitRate)) {
        m_nFailed = -1;
        return -1;
    }
    // Stored only once the coder is open at this rate, so the comparison above always refers to
    // the running coder.
    m_nBitRate = nBitRate;
    KXLog(m_traits.pBitRateSet, m_nSampleRate, m_nChannels, m_nBitRate);
    return 0;
}

COPUSEnc::COPUSEnc(int nSampleRate, int nChannels, int nBitRate)
    : CAdapterEnc(kOpusTraits, nSampleRate, nChannels, nBitRate)
{
}

CSILKEnc::CSILKEnc(int nSampleRate, int nChannels, int nBitRate)
    : CAdapterEnc(kSilkTraits, nSampleRate, nChannels, nBitRate)
{
}

CAMRWBEnc::CAMRWBEnc(int nSampleRate, int nChannels, int nBitRate)
    : CAdapterEnc(kAmrWbTraits, nSampleRate, nChannels, nBitRate)
{
}

CAMRWBPLUSEnc::CAMRWBPLUSEnc(int nSampleRate, int nChannels, int nBitRate)
    : CAdapterEnc(kAmrWbPlusTraits, nSampleRate, nChannels, nBitRate)
{
}
