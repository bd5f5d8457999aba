/*
 * Decodes Speex stereo frames to interleaved 16-bit PCM with two decoders, choosing the method
 * from the frame and the codec identifier. SetPayload splits a frame and loads its parts, and
 * GetFrame then decodes them and combines the signals. Intensity frames use only m_b together with
 * m_stereo, which the decoder's handler and the final widening step share.
 */
#include "audiocodec/speex/speex_stereo_dec.h"

#include <algorithm>
#include <memory>
#include <new>

#include "audiocodec/speex/speex_frame.h"

namespace {

int16_t Saturate(int n) { return static_cast<int16_t>(std::clamp(n, -32768, 32767)); }

} // namespace

CSpxStereoDec* CSpxStereoDec::Create(int nSampleRate, int nCodecId)
{
    std::unique_ptr<CSpxStereoDec> pDec(new (std::nothrow) CSpxStereoDec(nCodecId));
    if (pDec == nullptr || !pDec->Init(nSampleRate)) return nullptr;
    return pDec.release();
}

bool CSpxStereoDec::Init(int nSampleRate)
{
    if (!m_a.Init(nSampleRate, true) || !m_b.Init(nSampleRate, true)) return false;
    // m_b is given the address of m_stereo, so the two must stay in the same object.
    m_b.SetStereoHandler(&m_stereo);
    return true;
}

void CSpxStereoDec::SetPayload(const uint8_t* pData, int nLen)
{
    StereoFrameParts parts = ParseStereoFrame(pData, nLen);
    if (parts.bLost) {
        m_a.Load(nullptr, 0);
        m_b.Load(nullptr, 0);
        // Returning here keeps m_bIntensity, so the loss is concealed in the mode of the last good
        // frame.
        return;
    }
    m_bIntensity = parts.bIntensity;
    m_a.Load(parts.pA, parts.nA);
    m_b.Load(parts.pB, parts.nB);
}

int CSpxStereoDec::GetFrame(void* pOut, int nCapacity)
{
    const int nSamples = m_a.FrameSamples();
    const int nBytes = nSamples * 2 * 2;
    if (pOut == nullptr || nCapacity < nBytes) return 0;
    auto* pStereo = static_cast<int16_t*>(pOut);

    if (m_bIntensity) {
        m_b.DecodeFrame(pStereo);
        // The mono result fills the first half of the output and is widened to stereo in place.
        speex_decode_stereo_int(pStereo, nSamples, &m_stereo);
        return nBytes;
    }
    m_a.DecodeFrame(m_samplesA);
    m_b.DecodeFrame(m_samplesB);
    for (int i = 0; i < nSamples; ++i) {
        int nA = m_samplesA[i];
        int nB = m_samplesB[i];
        if (m_bTwoChannel) {
            pStereo[2 * i] = static_cast<int16_t>(nA);
            pStereo[2 * i + 1] = static_cast<int16_t>(nB);
        } else {
            // Sum and difference undo the mid/side split: 800 and 200 give 1000 and 600. Coding
            // error can push a sum past 16 bits, so 40000 becomes 32767 instead of wrapping.
            pStereo[2 * i] = Saturate(nA + nB);
            pStereo[2 * i + 1] = Saturate(nA - nB);
        }
    }
    return nBytes;
}

int CSpxStereoDec::Flush()
{
    m_a.Reset();
    m_b.Reset();
    m_bIntensity = false;
    m_stereo = SPEEX_STEREO_STATE_INIT;
    return 0;
}
