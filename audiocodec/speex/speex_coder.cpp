/*
 * Wraps the libspeex state and its bit buffer for coding and decoding single frames. Init must
 * succeed before anything else is called, because the other methods use the state without checking
 * it. An encoder packs a frame into its bit buffer, from which the caller then writes it out; a
 * decoder is first loaded with bytes and then asked for samples.
 */
#include "audiocodec/speex/speex_coder.h"

#include <speex/speex.h>
#include <speex/speex_callbacks.h>

#include <cstring>

namespace {

const SpeexMode* EncoderMode(int nSampleRate)
{
    if (nSampleRate == 8000) return &speex_nb_mode;
    if (nSampleRate == 16000) return &speex_wb_mode;
    return nullptr;
}

const SpeexMode* DecoderMode(int nSampleRate) { return nSampleRate == 8000 ? &speex_nb_mode : &speex_wb_mode; }

int FrameSamplesOf(void* pState, bool bEncoder)
{
    spx_int32_t nFrame = 0;
    if (bEncoder)
        speex_encoder_ctl(pState, SPEEX_GET_FRAME_SIZE, &nFrame);
    else
        speex_decoder_ctl(pState, SPEEX_GET_FRAME_SIZE, &nFrame);
    return nFrame;
}

} // namespace

CSpeexEncoder::~CSpeexEncoder()
{
    if (m_pState != nullptr) speex_encoder_destroy(m_pState);
    if (m_bBits) speex_bits_destroy(&m_bits);
}

bool CSpeexEncoder::Init(int nSampleRate, int nQuality)
{
    const SpeexMode* pMode = EncoderMode(nSampleRate);
    // A second Init is refused before anything is touched, as it would overwrite the state and
    // leak it.
    if (pMode == nullptr || m_pState != nullptr) return false;
    speex_bits_init(&m_bits);
    // Set before the state is created, so that the destructor frees the bit buffer even when that
    // creation fails.
    m_bBits = true;
    m_pState = speex_encoder_init(pMode);
    if (m_pState == nullptr) return false;
    m_nFrameSamples = FrameSamplesOf(m_pState, true);
    SetQuality(nQuality);
    return m_nFrameSamples > 0 && m_nFrameSamples <= kSpeexMaxFrameSamples;
}

void CSpeexEncoder::SetQuality(int nQuality)
{
    spx_int32_t nValue = nQuality;
    speex_encoder_ctl(m_pState, SPEEX_SET_QUALITY, &nValue);
}

void CSpeexEncoder::Reset() { speex_encoder_ctl(m_pState, SPEEX_RESET_STATE, nullptr); }

void CSpeexEncoder::EncodeFrame(const int16_t* pSamples)
{
    speex_bits_reset(&m_bits);
    // The 16-bit entry point copies the samples before coding; it never writes them.
    speex_encode_int(m_pState, const_cast<spx_int16_t*>(pSamples), &m_bits);
}

void CSpeexEncoder::EncodeIntensity(int16_t* pStereo)
{
    speex_bits_reset(&m_bits);
    // This must come first: it packs the stereo information ahead of the speech bits and mixes
    // pStereo down in place, which is the mono input of the next call. The caller's stereo samples
    // are lost.
    speex_encode_stereo_int(pStereo, m_nFrameSamples, &m_bits);
    speex_encode_int(m_pState, pStereo, &m_bits);
}

CSpeexDecoder::~CSpeexDecoder()
{
    if (m_pState != nullptr) speex_decoder_destroy(m_pState);
    if (m_bBits) speex_bits_destroy(&m_bits);
}

bool CSpeexDecoder::Init(int nSampleRate, bool bEnhance)
{
    if (m_pState != nullptr) return false;
    speex_bits_init(&m_bits);
    m_bBits = true;
    m_pState = speex_decoder_init(DecoderMode(nSampleRate));
    if (m_pState == nullptr) return false;
    m_nFrameSamples = FrameSamplesOf(m_pState, false);
    if (m_nFrameSamples <= 0 || m_nFrameSamples > kSpeexMaxFrameSamples) return false;
    spx_int32_t nEnhance = bEnhance ? 1 : 0;
    speex_decoder_ctl(m_pState, SPEEX_SET_ENH, &nEnhance);
    return true;
}

// libspeex copies the callback's fields, so the local may go away, but *pStereo must live as long
// as the decoder can use it.
void CSpeexDecoder::SetStereoHandler(SpeexStereoState* pStereo)
{
    SpeexCallback callback{};
    callback.callback_id = SPEEX_INBAND_STEREO;
    callback.func = speex_std_stereo_request_handler;
    callback.data = pStereo;
    speex_decoder_ctl(m_pState, SPEEX_SET_HANDLER, &callback);
}

void CSpeexDecoder::Reset()
{
    speex_decoder_ctl(m_pState, SPEEX_RESET_STATE, nullptr);
    // The history is gone, so lost frames give silence again until one decodes.
    m_bDecodedOnce = false;
}

void CSpeexDecoder::Load(const uint8_t* pData, int nLen)
{
    m_bLost = pData == nullptr || nLen <= 0;
    if (m_bLost) return;
    speex_bits_reset(&m_bits);
    // Longer input is cut to the size of the bit buffer.
    speex_bits_read_from(&m_bits, reinterpret_cast<const char*>(pData),
                         nLen < kSpeexBitBufferBytes ? nLen : kSpeexBitBufferBytes);
}

void CSpeexDecoder::DecodeFrame(int16_t* pOut)
{
    // Concealment without history would only give the coder's noise floor.
    bool bSilent = m_bLost && !m_bDecodedOnce;
    if (!bSilent) {
        // A null bit buffer asks libspeex to conceal the frame. A nonzero result means that
        // nothing usable was decoded, so the output is replaced with silence below.
        bSilent = speex_decode_int(m_pState, m_bLost ? nullptr : &m_bits, pOut) != 0;
        // Once set, this stays set until Reset, even when later frames fail.
        m_bDecodedOnce = m_bDecodedOnce || !bSilent;
    }
    if (bSilent) std::memset(pOut, 0, static_cast<size_t>(m_nFrameSamples) * sizeof(int16_t));
}
