/*
 * Decodes raw AAC frames with FFmpeg, set up by the four configuration bytes that
 * MakeAacPlusConfig packs. Open builds a State aside and installs it only when every step has
 * worked. DecodeFrame copies no samples: it lends pointers into the State's frame, which the next
 * decode, Close or a reopen takes away.
 */
#include "platform/aacplus/aacplus_dec.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "platform/aacplus/aac_rates.h"
#include "platform/ffmpeg/ffmpeg_log.h"

namespace {

constexpr int kObjectTypePs = 29;
constexpr int kObjectTypeLc = 2;

} // namespace

// Packs the fields from the top bit down; they fill 22 of 32 bits. For 44100 the output index is 4
// and the core index (22050) is 7, which gives 0xEB8A0800, stored as the bytes EB 8A 08 00.
bool MakeAacPlusConfig(int nOutputRate, uint8_t pConfig[kAacPlusConfigBytes])
{
    int nOutputIndex = AacRateIndex(nOutputRate);
    // An odd rate is refused here because the integer division would silently round its half down.
    int nCoreIndex = nOutputRate % 2 == 0 ? AacRateIndex(nOutputRate / 2) : -1;
    if (nOutputIndex < 0 || nCoreIndex < 0) return false;
    // 5 bits object type, 4 core index, 4 channel configuration, 4 extension index, 5 core object type, 0 pad.
    uint32_t nBits = static_cast<uint32_t>(kObjectTypePs) << 27 | static_cast<uint32_t>(nCoreIndex) << 23 |
                     1u << 19 | static_cast<uint32_t>(nOutputIndex) << 15 | static_cast<uint32_t>(kObjectTypeLc) << 10;
    for (int i = 0; i < kAacPlusConfigBytes; ++i) pConfig[i] = static_cast<uint8_t>(nBits >> (24 - 8 * i));
    return true;
}

struct CAacPlusDecoder::State {
    AVCodecContext* pCodec = nullptr;
    AVPacket* pPacket = nullptr;
    AVFrame* pFrame = nullptr;

    // The FFmpeg free calls accept pointers that are still null, so a State whose Open stopped
    // halfway is destroyed the same way. Freeing the context also frees its extradata.
    ~State()
    {
        av_frame_free(&pFrame);
        av_packet_free(&pPacket);
        avcodec_free_context(&pCodec);
    }

    bool Open(int nOutputRate)
    {
        uint8_t config[kAacPlusConfigBytes];
        if (!MakeAacPlusConfig(nOutputRate, config)) return false;
        const AVCodec* pAac = avcodec_find_decoder_by_name("aac");
        if (pAac == nullptr || (pCodec = avcodec_alloc_context3(pAac)) == nullptr) return false;
        // This must come from FFmpeg's allocator because the context frees it, and needs zeroed
        // padding because the bitstream reader may read past the end. It has to be in place before
        // avcodec_open2, which parses it.
        pCodec->extradata = static_cast<uint8_t*>(av_mallocz(kAacPlusConfigBytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (pCodec->extradata == nullptr) return false;
        std::memcpy(pCodec->extradata, config, kAacPlusConfigBytes);
        pCodec->extradata_size = kAacPlusConfigBytes;
        if (avcodec_open2(pCodec, pAac, nullptr) < 0) return false;
        return (pPacket = av_packet_alloc()) != nullptr && (pFrame = av_frame_alloc()) != nullptr;
    }

    bool Decode(const uint8_t* pData, int nBytes)
    {
        av_frame_unref(pFrame);
        if (av_new_packet(pPacket, nBytes) < 0) return false; // zeroes the padding behind the bytes
        std::memcpy(pPacket->data, pData, static_cast<size_t>(nBytes));
        int nSent = avcodec_send_packet(pCodec, pPacket);
        // The decoder keeps its own reference to what it needs, so the packet is released before
        // the result is tested and neither path leaks it.
        av_packet_unref(pPacket);
        if (nSent < 0) return false;
        // One packet must give one frame at once; a decoder that asks for more input counts as a
        // failure too.
        if (avcodec_receive_frame(pCodec, pFrame) < 0) return false;
        int nChannels = pFrame->ch_layout.nb_channels;
        // DecodeFrame relies on the planar float test when it casts the planes to float.
        return pFrame->format == AV_SAMPLE_FMT_FLTP && (nChannels == 1 || nChannels == 2) && pFrame->nb_samples > 0;
    }
};

CAacPlusDecoder::CAacPlusDecoder() = default;
CAacPlusDecoder::~CAacPlusDecoder() = default;

bool CAacPlusDecoder::Open(int nOutputRate)
{
    Close();
    SetFfmpegLogLevelOnce();
    std::unique_ptr<State> pState(new (std::nothrow) State());
    if (pState == nullptr || !pState->Open(nOutputRate)) return false;
    m_pState = std::move(pState);
    return true;
}

void CAacPlusDecoder::Close() { m_pState.reset(); }

bool CAacPlusDecoder::DecodeFrame(const uint8_t* pData, int nBytes, AacPlusPcm* pPcm)
{
    if (m_pState == nullptr || pData == nullptr || nBytes <= 0 || pPcm == nullptr) return false;
    if (!m_pState->Decode(pData, nBytes)) return false;
    const AVFrame* pFrame = m_pState->pFrame;
    pPcm->nChannels = pFrame->ch_layout.nb_channels;
    pPcm->nSamples = pFrame->nb_samples;
    // For a mono frame both pointers refer to channel 0, so a caller can always read two channels.
    for (int c = 0; c < 2; ++c)
        pPcm->pChannel[c] = reinterpret_cast<const float*>(pFrame->data[c < pPcm->nChannels ? c : 0]);
    return true;
}
