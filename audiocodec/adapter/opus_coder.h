// Opus coders of the adapter layer, over libopus.
#pragma once

#include "audiocodec/adapter/audio_coder.h"
#include "audiocodec/adapter/destroy.h"

struct OpusEncoder;
struct OpusDecoder;

namespace audiocodec {

class COpusEnc : public CAudioEnc, public CDestroy {
public:
    ~COpusEnc() override;
    // 16-bit PCM only. Above 8000 Hz the coder runs as a general audio coder, at 8000 Hz and below in restricted
    // low delay for voice; both with variable rate, in-band FEC and 3 % expected loss.
    bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) override;
    void Close() override;
    // Encodes nPcmBytes ÷ (channels × 2) samples per channel (a valid Opus frame length). A one-byte packet is
    // reported as 0 bytes: nothing to send.
    bool Encode(const void* pPcm, int nPcmBytes, void* pOut, int* pnOutBytes) override;

private:
    OpusEncoder* m_pEncoder = nullptr;
};

class COpusDec : public CAudioDec, public CDestroy {
public:
    ~COpusDec() override;
    bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) override;
    void Close() override;
    // With data: decodes the packet into at most *pnPcmBytes. Without: conceals exactly one 20 ms frame once a
    // packet has been decoded, and fails before.
    bool Decode(const void* pData, int nDataBytes, void* pPcm, int* pnPcmBytes) override;

private:
    OpusDecoder* m_pDecoder = nullptr;
    bool m_bDecodedOnce = false;
};

} // namespace audiocodec
