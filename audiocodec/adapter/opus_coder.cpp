/*
 * Wraps the libopus encoder and decoder handles behind the adapter's Open, Encode or Decode, and
 * Close. Each Open works on a local handle and stores it in the member only after every step has
 * succeeded, so m_bOpened and a non-null handle go together. Encode and Decode convert between
 * byte counts and samples per channel, the unit libopus works in.
 */
#include "audiocodec/adapter/opus_coder.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace audiocodec {

COpusEnc::~COpusEnc()
{
    // The owner closes first; this only keeps a coder destroyed while open from leaking.
    if (m_pEncoder != nullptr) opus_encoder_destroy(m_pEncoder);
}

bool COpusEnc::Open(int nSampleRate, int nBitRate, int nChannels, int nBits)
{
    // An open encoder keeps its handle and settings; new arguments have no effect until Close.
    if (m_bOpened) return true;
    if (nBits != 16) return false;
    bool bVoice = nSampleRate <= 8000;
    int nApplication = bVoice ? OPUS_APPLICATION_RESTRICTED_LOWDELAY : OPUS_APPLICATION_AUDIO;
    int nSignal = bVoice ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC;

    int nError = OPUS_OK;
    // libopus takes only certain rates (48000 Hz, but not 44100) and one or two channels; other
    // values fail here.
    OpusEncoder* pEncoder = opus_encoder_create(nSampleRate, nChannels, nApplication, &nError);
    if (pEncoder == nullptr || nError != OPUS_OK) {
        if (pEncoder != nullptr) opus_encoder_destroy(pEncoder);
        return false;
    }
    // All settings are requested first and their results checked together, so a single refusal,
    // such as for a bit rate of 0, discards the encoder.
    const int nResults[] = {
        opus_encoder_ctl(pEncoder, OPUS_SET_COMPLEXITY(10)),
        opus_encoder_ctl(pEncoder, OPUS_SET_VBR(1)),
        opus_encoder_ctl(pEncoder, OPUS_SET_VBR_CONSTRAINT(0)),
        opus_encoder_ctl(pEncoder, OPUS_SET_FORCE_CHANNELS(nChannels)),
        opus_encoder_ctl(pEncoder, OPUS_SET_DTX(m_bOption ? 1 : 0)),
        opus_encoder_ctl(pEncoder, OPUS_SET_SIGNAL(nSignal)),
        opus_encoder_ctl(pEncoder, OPUS_SET_BITRATE(nBitRate)),
        opus_encoder_ctl(pEncoder, OPUS_SET_INBAND_FEC(1)),
        opus_encoder_ctl(pEncoder, OPUS_SET_PACKET_LOSS_PERC(3)),
    };
    if (std::any_of(std::begin(nResults), std::end(nResults), [](int n) { return n != OPUS_OK; })) {
        opus_encoder_destroy(pEncoder);
        return false;
    }
    m_pEncoder = pEncoder;
    Store(nSampleRate, nBitRate, nChannels, 16);
    m_bOpened = true;
    return true;
}

void COpusEnc::Close()
{
    if (m_bOpened) opus_encoder_destroy(m_pEncoder);
    // Cleared so that the destructor does not destroy the same encoder again.
    m_pEncoder = nullptr;
    m_bOpened = false;
}

bool COpusEnc::Encode(const void* pPcm, int nPcmBytes, void* pOut, int* pnOutBytes)
{
    if (!m_bOpened || pPcm == nullptr || pOut == nullptr || pnOutBytes == nullptr || *pnOutBytes <= 0 ||
        nPcmBytes <= 0)
        return false;
    // For stereo, 3840 bytes / 4 = 960 samples per channel, which is 20 ms at 48000 Hz.
    int nFrameSize = nPcmBytes / (m_nChannels * 2);
    opus_int32 nBytes = opus_encode(m_pEncoder, static_cast<const opus_int16*>(pPcm), nFrameSize,
                                    static_cast<unsigned char*>(pOut), *pnOutBytes);
    // A negative result is a libopus error code; *pnOutBytes then still holds the room the caller
    // passed in.
    if (nBytes < 0) return false;
    *pnOutBytes = nBytes == 1 ? 0 : nBytes;
    return true;
}

COpusDec::~COpusDec()
{
    if (m_pDecoder != nullptr) opus_decoder_destroy(m_pDecoder);
}

bool COpusDec::Open(int nSampleRate, int nBitRate, int nChannels, int nBits)
{
    if (m_bOpened) return true;
    if (nBits != 16) return false;
    int nError = OPUS_OK;
    OpusDecoder* pDecoder = opus_decoder_create(nSampleRate, nChannels, &nError);
    if (pDecoder == nullptr || nError != OPUS_OK) {
        if (pDecoder != nullptr) opus_decoder_destroy(pDecoder);
        return false;
    }
    m_pDecoder = pDecoder;
    // A reopened decoder has no history, so it must decode a packet again before it may conceal.
    m_bDecodedOnce = false;
    Store(nSampleRate, nBitRate, nChannels, 16);
    m_bOpened = true;
    return true;
}

void COpusDec::Close()
{
    if (m_bOpened) opus_decoder_destroy(m_pDecoder);
    m_pDecoder = nullptr;
    m_bOpened = false;
}

bool COpusDec::Decode(const void* pData, int nDataBytes, void* pPcm, int* pnPcmBytes)
{
    if (!m_bOpened || pPcm == nullptr || pnPcmBytes == nullptr) return false;
    // The room in samples per channel; libopus returns an error for a packet that decodes to more
    // than this.
    int nFrameSize = *pnPcmBytes / (m_nChannels * 2);
    auto* pSamples = static_cast<opus_int16*>(pPcm);
    int nSamples;
    if (pData != nullptr && nDataBytes > 0) {
        nSamples = opus_decode(m_pDecoder, static_cast<const unsigned char*>(pData), nDataBytes, pSamples,
                               nFrameSize, 0);
    } else {
        if (!m_bDecodedOnce) return false;
        // One 20 ms frame: concealing as much as the buffer holds would run the stream ahead of the sender.
        nSamples = opus_decode(m_pDecoder, nullptr, 0, pSamples, std::min(nFrameSize, m_nSampleRate / 50), 1);
    }
    if (nSamples < 0) return false;
    m_bDecodedOnce = true;
    *pnPcmBytes = nSamples * m_nChannels * 2;
    return true;
}

} // namespace audiocodec
