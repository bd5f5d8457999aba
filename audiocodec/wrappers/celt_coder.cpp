/*
 * Codes and decodes constant-size CELT frames with libopus custom modes. Init must succeed before
 * Encode or Decode; it makes the mode first and then the coder built on it, and the destructors go
 * the other way round. The decoder also remembers whether a real payload has decoded, which
 * decides if a lost frame is concealed or left silent.
 */
#include "audiocodec/wrappers/celt_coder.h"

#include <opus/opus_custom.h>

#include <algorithm>
#include <cstring>

// 64000 bit/s gives 64000 / 8 / 50 = 160 bytes; 3200 would give 8 and is raised to 10.
int CeltEncodedSize(int nBitRate) { return std::max(nBitRate / 8 / 50, 10); }

CCeltEncoder::~CCeltEncoder()
{
    // The encoder refers to the mode, so it has to go first.
    if (m_pEncoder != nullptr) opus_custom_encoder_destroy(m_pEncoder);
    if (m_pMode != nullptr) opus_custom_mode_destroy(m_pMode);
}

bool CCeltEncoder::Init(int nSampleRate, int nChannels)
{
    // A second call is refused, even after one that made the mode but not the encoder; the
    // destructor frees whatever was made.
    if (m_pMode != nullptr) return false;
    int nError = 0;
    m_pMode = opus_custom_mode_create(nSampleRate, 960, &nError);
    if (m_pMode == nullptr) return false;
    m_pEncoder = opus_custom_encoder_create(m_pMode, nChannels, &nError);
    if (m_pEncoder == nullptr) return false;
    m_nChannels = nChannels;
    m_nFrameSamples = 960;
    return true;
}

int CCeltEncoder::Encode(const uint8_t* pPcm, int nPcmBytes, int nBytes, void* pOut, int nCapacity)
{
    if (pPcm == nullptr || nPcmBytes != FrameBytes() || pOut == nullptr || nCapacity <= 0) return 0;
    int nResult = opus_custom_encode(m_pEncoder, reinterpret_cast<const opus_int16*>(pPcm), m_nFrameSamples,
                                     static_cast<unsigned char*>(pOut), std::min(nBytes, nCapacity));
    return nResult > 0 ? nResult : 0;
}

CCeltDecoder::~CCeltDecoder()
{
    if (m_pDecoder != nullptr) opus_custom_decoder_destroy(m_pDecoder);
    if (m_pMode != nullptr) opus_custom_mode_destroy(m_pMode);
}

bool CCeltDecoder::Init(int nSampleRate, int nChannels)
{
    if (m_pMode != nullptr) return false;
    int nError = 0;
    // 48000 Hz gives 960 samples per channel, so a mono frame is 1920 bytes.
    m_nFrameSamples = nSampleRate * 20 / 1000;
    m_pMode = opus_custom_mode_create(nSampleRate, m_nFrameSamples, &nError);
    if (m_pMode == nullptr) return false;
    m_pDecoder = opus_custom_decoder_create(m_pMode, nChannels, &nError);
    if (m_pDecoder == nullptr) return false;
    m_nChannels = nChannels;
    return true;
}

int CCeltDecoder::Decode(const uint8_t* pData, int nLen, void* pOut, int nCapacity)
{
    int nBytes = FrameBytes();
    if (pOut == nullptr || nCapacity < nBytes) return 0;
    // A null pointer with length 0 is how libopus is asked to conceal a lost frame, so an empty
    // payload is put into that form.
    if (pData == nullptr || nLen <= 0) {
        pData = nullptr;
        nLen = 0;
    }
    bool bSilent = pData == nullptr && !m_bDecodedOnce;
    if (!bSilent) {
        // A payload that does not decode gives a silent frame.
        bSilent = opus_custom_decode(m_pDecoder, pData, nLen, static_cast<opus_int16*>(pOut), m_nFrameSamples) !=
                  m_nFrameSamples;
        // Concealed frames do not set the flag; only a payload that decoded to a full frame does.
        m_bDecodedOnce = m_bDecodedOnce || (!bSilent && pData != nullptr);
    }
    if (bSilent) std::memset(pOut, 0, static_cast<size_t>(nBytes));
    return nBytes;
}
