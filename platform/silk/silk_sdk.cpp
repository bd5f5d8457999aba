// SILK coder calls over libopus in SILK-only mode. Each state block is a small header followed by the libopus
// coder, initialised in place so that the caller's block is all the memory a coder uses.
#include "platform/silk/silk_sdk.h"

#include <opus/opus.h>

#include <cstddef>
#include <cstring>

namespace {

// libopus's request that pins the coding mode, and its SILK-only value. Neither is in the public header; the
// adapter tests check that every packet comes out SILK-only.
constexpr int kOpusSetForceModeRequest = 11002;
constexpr int kOpusModeSilkOnly = 1000;

constexpr uint32_t kEncMagic = 0x53454e43; // "SENC"
constexpr uint32_t kDecMagic = 0x53444543; // "SDEC"

// Tag of a redundancy record: TOC code 3 with a frame count of 0, which no valid packet has.
constexpr uint8_t kLbrrTag0 = 0x03;
constexpr uint8_t kLbrrTag1 = 0x00;
constexpr int kLbrrTagBytes = 2;

struct EncHeader {
    uint32_t nMagic;
    SilkEncControl applied; // the settings the libopus coder runs with
};

struct DecHeader {
    uint32_t nMagic;
    int32_t nSampleRate; // the rate the libopus coder runs at
};

constexpr size_t AlignUp(size_t n) { return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1); }
constexpr size_t kEncCoderOffset = AlignUp(sizeof(EncHeader));
constexpr size_t kDecCoderOffset = AlignUp(sizeof(DecHeader));

OpusEncoder* EncCoder(void* pState)
{
    return reinterpret_cast<OpusEncoder*>(static_cast<unsigned char*>(pState) + kEncCoderOffset);
}

OpusDecoder* DecCoder(void* pState)
{
    return reinterpret_cast<OpusDecoder*>(static_cast<unsigned char*>(pState) + kDecCoderOffset);
}

bool IsApiRate(int32_t nRate) { return nRate == 8000 || nRate == 16000; }

int PacketSamples(int32_t nRate) { return nRate / 50; }

bool IsValidEncControl(const SilkEncControl& c)
{
    return c.nMaxInternalSampleRate >= 8000 && c.nBitRate > 0 && c.nPacketLossPercentage >= 0 &&
           c.nPacketLossPercentage <= 100 && c.nComplexity >= 0 && c.nComplexity <= 2 &&
           (c.nUseInBandFEC == 0 || c.nUseInBandFEC == 1) && (c.nUseDTX == 0 || c.nUseDTX == 1);
}

opus_int32 Bandwidth(const SilkEncControl& c)
{
    int32_t nInternal = c.nMaxInternalSampleRate < c.nApiSampleRate ? c.nMaxInternalSampleRate : c.nApiSampleRate;
    if (nInternal >= 16000) return OPUS_BANDWIDTH_WIDEBAND;
    if (nInternal >= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
    return OPUS_BANDWIDTH_NARROWBAND;
}

// Gives the libopus coder every setting of the record; the first refusal fails.
int ApplyEncSettings(OpusEncoder* pEnc, const SilkEncControl& c)
{
    static const int kComplexity[3] = {0, 5, 10};
    const int nResults[] = {
        opus_encoder_ctl(pEnc, kOpusSetForceModeRequest, kOpusModeSilkOnly),
        opus_encoder_ctl(pEnc, OPUS_SET_FORCE_CHANNELS(1)),
        opus_encoder_ctl(pEnc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)),
        opus_encoder_ctl(pEnc, OPUS_SET_MAX_BANDWIDTH(Bandwidth(c))),
        opus_encoder_ctl(pEnc, OPUS_SET_BITRATE(c.nBitRate)),
        opus_encoder_ctl(pEnc, OPUS_SET_PACKET_LOSS_PERC(c.nPacketLossPercentage)),
        opus_encoder_ctl(pEnc, OPUS_SET_COMPLEXITY(kComplexity[c.nComplexity])),
        opus_encoder_ctl(pEnc, OPUS_SET_INBAND_FEC(c.nUseInBandFEC)),
        opus_encoder_ctl(pEnc, OPUS_SET_DTX(c.nUseDTX)),
    };
    for (int nResult : nResults)
        if (nResult != OPUS_OK) return SILK_SDK_ERR_CODER;
    return SILK_SDK_OK;
}

bool IsLbrrRecord(const uint8_t* pData, int32_t nBytes)
{
    return nBytes > kLbrrTagBytes && pData[0] == kLbrrTag0 && pData[1] == kLbrrTag1;
}

// Whether a SILK or hybrid packet carries redundancy for the packet before it. The flag is coded at even odds
// right after the voice-activity flags of the first frame, so it is a plain bit of the first payload byte.
bool HasLbrr(const uint8_t* pData, int32_t nBytes)
{
    const unsigned char* pFrames[48];
    opus_int16 nSizes[48];
    int nFrames = opus_packet_parse(pData, nBytes, nullptr, pFrames, nSizes, nullptr);
    if (nFrames <= 0 || nSizes[0] <= 0) return false;
    if ((pData[0] >> 3) >= 16) return false; // CELT-only: no SILK layer
    int nFrameSamples = opus_packet_get_samples_per_frame(pData, 48000);
    int nSilkFrames = nFrameSamples > 960 ? nFrameSamples / 960 : 1;
    int nChannels = opus_packet_get_nb_channels(pData);
    uint8_t nFirst = pFrames[0][0];
    bool bLbrr = ((nFirst >> (7 - nSilkFrames)) & 1) != 0;
    if (nChannels == 2) bLbrr = bLbrr || ((nFirst >> (6 - 2 * nSilkFrames)) & 1) != 0;
    return bLbrr;
}

} // namespace

int SKP_Silk_SDK_Get_Encoder_Size(int32_t* pnSizeBytes)
{
    if (pnSizeBytes == nullptr) return SILK_SDK_ERR_ARGUMENT;
    *pnSizeBytes = static_cast<int32_t>(kEncCoderOffset) + opus_encoder_get_size(1);
    return SILK_SDK_OK;
}

int SKP_Silk_SDK_Get_Decoder_Size(int32_t* pnSizeBytes)
{
    if (pnSizeBytes == nullptr) return SILK_SDK_ERR_ARGUMENT;
    *pnSizeBytes = static_cast<int32_t>(kDecCoderOffset) + opus_decoder_get_size(1);
    return SILK_SDK_OK;
}

int SKP_Silk_SDK_InitEncoder(void* pEncState, SilkEncControl* pEncStatus)
{
    if (pEncState == nullptr || pEncStatus == nullptr) return SILK_SDK_ERR_ARGUMENT;
    auto* pHeader = static_cast<EncHeader*>(pEncState);
    pHeader->nMagic = 0;
    SilkEncControl defaults{16000, 16000, 320, 25000, 0, 2, 0, 0};
    if (opus_encoder_init(EncCoder(pEncState), defaults.nApiSampleRate, 1, OPUS_APPLICATION_VOIP) != OPUS_OK)
        return SILK_SDK_ERR_CODER;
    int nResult = ApplyEncSettings(EncCoder(pEncState), defaults);
    if (nResult != SILK_SDK_OK) return nResult;
    pHeader->applied = defaults;
    pHeader->nMagic = kEncMagic;
    *pEncStatus = defaults;
    return SILK_SDK_OK;
}

int SKP_Silk_SDK_Encode(void* pEncState, const SilkEncControl* pEncControl, const int16_t* pSamplesIn,
                        int32_t nSamplesIn, uint8_t* pOutData, int16_t* pnBytesOut)
{
    if (pEncState == nullptr || pEncControl == nullptr || pSamplesIn == nullptr || pOutData == nullptr ||
        pnBytesOut == nullptr || *pnBytesOut <= 0)
        return SILK_SDK_ERR_ARGUMENT;
    auto* pHeader = static_cast<EncHeader*>(pEncState);
    if (pHeader->nMagic != kEncMagic) return SILK_SDK_ERR_STATE;
    const SilkEncControl& c = *pEncControl;
    if (!IsApiRate(c.nApiSampleRate)) return SILK_SDK_ERR_SAMPLE_RATE;
    if (!IsValidEncControl(c)) return SILK_SDK_ERR_ARGUMENT;
    if (c.nPacketSize != PacketSamples(c.nApiSampleRate) || nSamplesIn != c.nPacketSize) return SILK_SDK_ERR_SAMPLES;

    OpusEncoder* pEnc = EncCoder(pEncState);
    if (std::memcmp(&pHeader->applied, &c, sizeof(c)) != 0) {
        if (c.nApiSampleRate != pHeader->applied.nApiSampleRate) {
            // A new input rate needs a coder of that rate: the SDK restarts its state in the same way.
            pHeader->nMagic = 0;
            if (opus_encoder_init(pEnc, c.nApiSampleRate, 1, OPUS_APPLICATION_VOIP) != OPUS_OK)
                return SILK_SDK_ERR_CODER;
            pHeader->nMagic = kEncMagic;
        }
        int nResult = ApplyEncSettings(pEnc, c);
        if (nResult != SILK_SDK_OK) return nResult;
        pHeader->applied = c;
    }

    opus_int32 nBytes = opus_encode(pEnc, pSamplesIn, nSamplesIn, pOutData, *pnBytesOut);
    if (nBytes < 0) return nBytes == OPUS_BUFFER_TOO_SMALL ? SILK_SDK_ERR_PAYLOAD : SILK_SDK_ERR_CODER;
    // A packet of its header byte alone codes nothing: a silent frame left out under DTX, else no room for any
    // coded frame.
    if (nBytes <= 1) {
        if (c.nUseDTX == 0) return SILK_SDK_ERR_PAYLOAD;
        nBytes = 0;
    }
    *pnBytesOut = static_cast<int16_t>(nBytes);
    return SILK_SDK_OK;
}

int SKP_Silk_SDK_InitDecoder(void* pDecState)
{
    if (pDecState == nullptr) return SILK_SDK_ERR_ARGUMENT;
    auto* pHeader = static_cast<DecHeader*>(pDecState);
    pHeader->nMagic = 0;
    if (opus_decoder_init(DecCoder(pDecState), 16000, 1) != OPUS_OK) return SILK_SDK_ERR_CODER;
    pHeader->nSampleRate = 16000;
    pHeader->nMagic = kDecMagic;
    return SILK_SDK_OK;
}

int SKP_Silk_SDK_Decode(void* pDecState, SilkDecControl* pDecControl, int32_t nLostFlag, const uint8_t* pInData,
                        int32_t nBytesIn, int16_t* pSamplesOut, int16_t* pnSamplesOut)
{
    if (pDecState == nullptr || pDecControl == nullptr || pSamplesOut == nullptr || pnSamplesOut == nullptr ||
        (nLostFlag != 0 && nLostFlag != 1))
        return SILK_SDK_ERR_ARGUMENT;
    auto* pHeader = static_cast<DecHeader*>(pDecState);
    if (pHeader->nMagic != kDecMagic) return SILK_SDK_ERR_STATE;
    int32_t nRate = pDecControl->nApiSampleRate;
    if (!IsApiRate(nRate)) return SILK_SDK_ERR_SAMPLE_RATE;
    if (nLostFlag == 0 && (pInData == nullptr || nBytesIn <= 0)) return SILK_SDK_ERR_PAYLOAD;

    OpusDecoder* pDec = DecCoder(pDecState);
    if (nRate != pHeader->nSampleRate) {
        pHeader->nMagic = 0;
        if (opus_decoder_init(pDec, nRate, 1) != OPUS_OK) return SILK_SDK_ERR_CODER;
        pHeader->nSampleRate = nRate;
        pHeader->nMagic = kDecMagic;
    }

    // At most one 20 ms frame: a longer packet does not fit the caller's frame and fails.
    const int nFrame = PacketSamples(nRate);
    int nSamples;
    bool bLbrr = false;
    if (nLostFlag != 0) {
        nSamples = opus_decode(pDec, nullptr, 0, pSamplesOut, nFrame, 0);
    } else if (IsLbrrRecord(pInData, nBytesIn)) {
        nSamples = opus_decode(pDec, pInData + kLbrrTagBytes, nBytesIn - kLbrrTagBytes, pSamplesOut, nFrame, 1);
    } else {
        nSamples = opus_decode(pDec, pInData, nBytesIn, pSamplesOut, nFrame, 0);
        bLbrr = nSamples > 0 && HasLbrr(pInData, nBytesIn);
    }
    if (nSamples < 0) return SILK_SDK_ERR_PAYLOAD;
    pDecControl->nFrameSize = nSamples;
    pDecControl->nMoreInternalDecoderFrames = 0;
    pDecControl->nInBandFECOffset = bLbrr ? 1 : 0;
    *pnSamplesOut = static_cast<int16_t>(nSamples);
    return SILK_SDK_OK;
}

void SKP_Silk_SDK_search_for_LBRR(const uint8_t* pInData, int32_t nBytesIn, int32_t nLostOffset,
                                  uint8_t* pLBRRData, int16_t* pnLBRRBytes)
{
    if (pnLBRRBytes == nullptr) return;
    int32_t nRoom = *pnLBRRBytes;
    *pnLBRRBytes = 0;
    if (pInData == nullptr || nBytesIn <= 0 || pLBRRData == nullptr || nLostOffset != 1) return;
    if (nBytesIn > nRoom - kLbrrTagBytes || !HasLbrr(pInData, nBytesIn)) return;
    pLBRRData[0] = kLbrrTag0;
    pLBRRData[1] = kLbrrTag1;
    std::memcpy(pLBRRData + kLbrrTagBytes, pInData, static_cast<size_t>(nBytesIn));
    *pnLBRRBytes = static_cast<int16_t>(nBytesIn + kLbrrTagBytes);
}
