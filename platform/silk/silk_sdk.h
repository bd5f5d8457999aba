// The SILK speech coder calls that the codec adapter makes, on this machine backed by libopus forced to its
// SILK-only mode (mono, 8000 or 16000 Hz, 20 ms packets). The call shapes and their timing are the SDK's: a state
// block that the caller allocates, a control record per call, one packet per 20 ms of input, one 20 ms frame per
// packet decoded. The bytes on the wire are libopus's SILK-only packets.
//
// In-band redundancy: a packet written with in-band FEC on carries a low-bit-rate copy of the packet before it.
// libopus cannot hand that copy out as bytes, so SKP_Silk_SDK_search_for_LBRR at offset 1 returns a redundancy
// record (the whole next packet behind a two-byte tag that no valid packet starts with), and SKP_Silk_SDK_Decode
// decodes such a record from the redundancy. libopus keeps redundancy for the one packet before only: offset 2
// has no counterpart and never yields bytes. libopus also codes it only where the bit rate affords it for the
// expected loss: at 4 % from about 18 kbit/s at 8000 Hz and 23.5 kbit/s at 16000 Hz, above the SILK rows' rates.
#pragma once

#include <cstdint>

// Encoder settings. SKP_Silk_SDK_InitEncoder fills them with the encoder's current settings; each
// SKP_Silk_SDK_Encode applies the record it is given.
struct SilkEncControl {
    int32_t nApiSampleRate;        // Hz of the PCM passed in: 8000 or 16000
    int32_t nMaxInternalSampleRate; // Hz: 8000 or more (16000 and above allow wideband)
    int32_t nPacketSize;           // samples per packet at the API rate: 20 ms
    int32_t nBitRate;              // bit/s, 5000..80000
    int32_t nPacketLossPercentage; // expected loss, 0..100: sizes the in-band redundancy
    int32_t nComplexity;           // 0 (fastest) .. 2 (best)
    int32_t nUseInBandFEC;         // 1: each packet carries redundancy for the one before
    int32_t nUseDTX;               // 1: silent packets may be left out
};
static_assert(sizeof(SilkEncControl) == 32, "SilkEncControl is eight 32-bit fields");

// Decoder settings (in) and the last decode's facts (out).
struct SilkDecControl {
    int32_t nApiSampleRate;             // in: Hz of the PCM handed out: 8000 or 16000
    int32_t nFrameSize;                 // out: samples of the frame just decoded
    int32_t nFramesPerPacket;           // in: frames the caller expects per packet
    int32_t nMoreInternalDecoderFrames; // out: 1 when the packet holds further frames (never with 20 ms packets)
    int32_t nInBandFECOffset;           // out: 1 when the packet just decoded carries redundancy, else 0
};
static_assert(sizeof(SilkDecControl) == 20, "SilkDecControl is five 32-bit fields");

// Results: 0 success, negative failure.
constexpr int SILK_SDK_OK = 0;
constexpr int SILK_SDK_ERR_ARGUMENT = -1;    // null pointer or a value out of range
constexpr int SILK_SDK_ERR_SAMPLE_RATE = -2; // an API rate other than 8000 or 16000 Hz
constexpr int SILK_SDK_ERR_SAMPLES = -3;     // input other than one packet, or a packet size other than 20 ms
constexpr int SILK_SDK_ERR_PAYLOAD = -4;     // output room too small, or a payload that does not decode
constexpr int SILK_SDK_ERR_STATE = -5;       // a state block that was not initialised
constexpr int SILK_SDK_ERR_CODER = -6;       // the coder below refused a setting

// Bytes of the state block the caller allocates (any alignment of operator new or malloc).
int SKP_Silk_SDK_Get_Encoder_Size(int32_t* pnSizeBytes);
int SKP_Silk_SDK_Get_Decoder_Size(int32_t* pnSizeBytes);

// Sets up an encoder state block and writes its settings (16000 Hz, 20 ms, 25000 bit/s, complexity 2, no FEC,
// no DTX) into *pEncStatus.
int SKP_Silk_SDK_InitEncoder(void* pEncState, SilkEncControl* pEncStatus);

// Encodes exactly one packet of nSamplesIn = nPacketSize mono samples. *pnBytesOut holds the room at pOutData on
// entry and the packet's length on return: 0 for a silent packet left out under DTX.
int SKP_Silk_SDK_Encode(void* pEncState, const SilkEncControl* pEncControl, const int16_t* pSamplesIn,
                        int32_t nSamplesIn, uint8_t* pOutData, int16_t* pnBytesOut);

// Sets up a decoder state block.
int SKP_Silk_SDK_InitDecoder(void* pDecState);

// Decodes one packet (nLostFlag 0), or conceals a lost one (nLostFlag 1, no data). pSamplesOut must hold one
// 20 ms frame at the API rate; *pnSamplesOut gets the samples written. A redundancy record from
// SKP_Silk_SDK_search_for_LBRR decodes the packet it recovers.
int SKP_Silk_SDK_Decode(void* pDecState, SilkDecControl* pDecControl, int32_t nLostFlag, const uint8_t* pInData,
                        int32_t nBytesIn, int16_t* pSamplesOut, int16_t* pnSamplesOut);

// Looks in a received packet for redundancy of the packet nLostOffset places before it. *pnLBRRBytes holds the
// room at pLBRRData on entry and the record's length on return (0: none).
void SKP_Silk_SDK_search_for_LBRR(const uint8_t* pInData, int32_t nBytesIn, int32_t nLostOffset,
                                  uint8_t* pLBRRData, int16_t* pnLBRRBytes);
