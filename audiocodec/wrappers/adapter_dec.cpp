/*
 * Turns each held encoded frame into one full PCM frame, with the differences between codecs kept
 * in constant traits tables that the subclasses pass to a shared base. SetInput holds a frame,
 * GetFrame zeroes the output and calls DecodeHeld, and the input is then released whatever the
 * decode gave. A coder that cannot be opened marks the wrapper failed for good, and GetFrame then
 * gives 0 bytes.
 */
#include "audiocodec/wrappers/adapter_dec.h"

#include <cstring>

#include "audiocodec/wrappers/amr_payload.h"
#include "comp/libKXEng/base/log.h"

namespace {

// The wrappers keep a reference to their traits table, not a copy, so each table must outlive its
// decoders; static storage gives that.
const AdapterDecTraits kOpusTraits = {
    audiocodec::kCoderOpus,
    "[Error][COPUSEnc::Destructor]: Failed to create decoder.\n",
    "[Error][COPUSDec::GetFrame]: Failed to get decoder ptr.\n",
    true,
    false,
};

const AdapterDecTraits kSilkTraits = {
    audiocodec::kCoderSilk,
    "[Error][CSILKEnc::Destructor]: Failed to create decoder.\n",
    "[Error][SILKDec::GetFrame]: Failed to get decoder ptr.\n",
    false,
    false,
};

const AdapterDecTraits kAmrWbTraits = {
    audiocodec::kCoderAmrWb,
    "[Error][CAMRWBEnc::Destructor]: Failed to create decoder.\n",
    "[Error][CAMRWBDec::GetFrame]: Failed to get decoder ptr.\n",
    false,
    true,
};

const AdapterDecTraits kAmrWbPlusTraits = {
    audiocodec::kCoderAmrWbPlus,
    "[Error][CAMRWBPLUSEnc::constructor]: Failed to create decoder.\n",
    "[Error][CAMRWBPLUSDec::GetFrame]: Failed to get decoder ptr.\n",
    false,
    true,
};

} // namespace

CAdapterDec::CAdapterDec(const AdapterDecTraits& traits, int nSampleRate, int nChannels, int nBitRate)
    : m_traits(traits), m_nSampleRate(nSampleRate), m_nChannels(nChannels), m_nBitRate(nBitRate),
      m_nFrameSamples(nSampleRate / 50)
{
    m_pCoder = audiocodec::OpenDecoder(m_traits.nCoderType, m_nSampleRate, m_nBitRate, m_nChannels);
    if (m_pCoder == nullptr) {
        KXLog("%s", m_traits.pCreateError);
        m_nFailed = -1;
    }
}

bool CAdapterDec::DecodeHeld(void* pOut, int nCapacity)
{
    const uint8_t* pData = nullptr;
    int nLen = 0;
    // A missing buffer and an empty payload count as lost too, not just a frame marked DBF_LOST.
    bool bLost = !m_input.GetReceivedPayload(&pData, &nLen);
    // The length is tested first, so memcmp reads exactly 8 bytes; a longer payload that begins
    // with the marker still goes to the coder.
    if (!bLost && m_traits.bLookhead && nLen == static_cast<int>(sizeof(kAmrLookhead)) &&
        std::memcmp(pData, kAmrLookhead, sizeof(kAmrLookhead)) == 0)
        return false;
    if (bLost && m_traits.bAskConceal && !m_pCoder->CanConceal()) return false;
    int nBytes = nCapacity;
    return bLost ? m_pCoder->Decode(nullptr, 0, pOut, &nBytes) : m_pCoder->Decode(pData, nLen, pOut, &nBytes);
}

int CAdapterDec::GetFrame(void* pOut, int nCapacity)
{
    if (m_nFailed != 0) {
        KXLog("%s", m_traits.pMissingCoder);
        return 0;
    }
    // At 48000 Hz stereo this is 960 * 2 * 2 = 3840 bytes; a smaller room gives 0 and keeps the
    // input held.
    const int nFrameBytes = m_nFrameSamples * m_nChannels * 2;
    if (pOut == nullptr || nCapacity < nFrameBytes) return 0;
    std::memset(pOut, 0, static_cast<size_t>(nCapacity));
    // A failed decode leaves the frame silent; a short one leaves the rest of the frame silent.
    if (!DecodeHeld(pOut, nCapacity)) std::memset(pOut, 0, static_cast<size_t>(nFrameBytes));
    // Because the input is dropped even after a failed decode, a second GetFrame without a new
    // SetInput is handled as a loss, not as a repeat.
    m_input.Release();
    return nFrameBytes;
}

COPUSDec::COPUSDec(int nSampleRate, int nChannels, int nBitRate)
    : CAdapterDec(kOpusTraits, nSampleRate, nChannels, nBitRate)
{
}

CSILKDec::CSILKDec(int nSampleRate, int nChannels, int nBitRate)
    : CAdapterDec(kSilkTraits, nSampleRate, nChannels, nBitRate)
{
}

CAMRWBDec::CAMRWBDec(int nSampleRate, int nChannels, int nBitRate)
    : CAdapterDec(kAmrWbTraits, nSampleRate, nChannels, nBitRate)
{
}

CAMRWBPLUSDec::CAMRWBPLUSDec(int nSampleRate, int nChannels, int nBitRate)
    : CAdapterDec(kAmrWbPlusTraits, nSampleRate, nChannels, nBitRate)
{
}
