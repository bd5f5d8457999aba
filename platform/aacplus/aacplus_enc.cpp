/*
 * Turns blocks of 16-bit stereo into mono AAC-LC frames. EncodeBlock passes a block to
 * State::Feed, which mixes, halves the rate and collects the result in a FIFO until a full core
 * frame can be sent; EncodeBlock then fetches at most one packet. The resampler's history, the
 * FIFO, the coder's lookahead and the timestamp carry over from block to block, so blocks must
 * come in stream order. Opening again starts all of them afresh.
 */
#include "platform/aacplus/aacplus_enc.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/ffmpeg/ffmpeg_log.h"

struct CAacPlusEncoder::State {
    AVCodecContext* pCodec = nullptr;
    SwrContext* pResampler = nullptr;
    AVAudioFifo* pFifo = nullptr; // core samples waiting for a full frame
    AVFrame* pFrame = nullptr;
    AVPacket* pPacket = nullptr;
    int64_t nPts = 0;
    bool bFirstBlock = true;
    float mono[kAacPlusBlockPairs];
    float core[kAacPlusBlockPairs]; // the decimator's output, with room for more than half a block

    ~State()
    {
        av_packet_free(&pPacket);
        av_frame_free(&pFrame);
        if (pFifo != nullptr) av_audio_fifo_free(pFifo);
        swr_free(&pResampler);
        avcodec_free_context(&pCodec);
    }

    bool Open(int nCoreRate, int nBitRate)
    {
        const AVCodec* pAac = avcodec_find_encoder_by_name("aac");
        if (pAac == nullptr || (pCodec = avcodec_alloc_context3(pAac)) == nullptr) return false;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        pCodec->sample_rate = nCoreRate;
        pCodec->bit_rate = nBitRate;
        pCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        pCodec->profile = FF_PROFILE_AAC_LOW;
        pCodec->time_base = AVRational{1, nCoreRate};
        if (av_channel_layout_copy(&pCodec->ch_layout, &mono) < 0) return false;
        // The frame buffer and the FIFO reads assume 1024 samples; the coder states its frame size
        // only once it is open, so it is checked here.
        if (avcodec_open2(pCodec, pAac, nullptr) < 0 || pCodec->frame_size != kAacPlusCoreFrame) return false;

        // Output settings come before input settings in this call: a core rate of 22050 takes
        // input at 44100.
        if (swr_alloc_set_opts2(&pResampler, &mono, AV_SAMPLE_FMT_FLT, nCoreRate, &mono, AV_SAMPLE_FMT_FLT,
                                nCoreRate * 2, 0, nullptr) < 0 ||
            swr_init(pResampler) < 0)
            return false;
        if ((pFifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, 1, 2 * kAacPlusBlockPairs)) == nullptr) return false;

        if ((pFrame = av_frame_alloc()) == nullptr || (pPacket = av_packet_alloc()) == nullptr) return false;
        pFrame->nb_samples = kAacPlusCoreFrame;
        pFrame->format = AV_SAMPLE_FMT_FLTP;
        pFrame->sample_rate = nCoreRate;
        // av_frame_get_buffer sizes its memory from the sample count, format and layout, so these
        // must be set first.
        if (av_channel_layout_copy(&pFrame->ch_layout, &mono) < 0 || av_frame_get_buffer(pFrame, 0) < 0)
            return false;
        return true;
    }

    // Mixes the block to mono, decimates it into the FIFO and hands the core encoder the next full frame.
    bool Feed(const int16_t* pPairs)
    {
        // One division averages the pair and scales it to -1..1: 16384 in both channels gives 0.5,
        // and -32768 in both gives -1.0.
        for (int i = 0; i < kAacPlusBlockPairs; ++i)
            mono[i] = (static_cast<float>(pPairs[2 * i]) + static_cast<float>(pPairs[2 * i + 1])) / 65536.0f;
        const uint8_t* pIn = reinterpret_cast<const uint8_t*>(mono);
        uint8_t* pOut = reinterpret_cast<uint8_t*>(core);
        int nCore = swr_convert(pResampler, &pOut, kAacPlusBlockPairs, &pIn, kAacPlusBlockPairs);
        if (nCore < 0) return false;
        if (bFirstBlock) {
            // The decimator holds back its filter delay on the first block. Leading silence of that length makes
            // the first block a full core frame, so that the delay costs samples rather than a whole block.
            bFirstBlock = false;
            static const float kSilence[kAacPlusCoreFrame] = {};
            void* pSilence = const_cast<float*>(kSilence); // only read
            // If the first block yields 1000 samples, 24 zeros go in ahead of them and make 1024.
            int nPad = kAacPlusCoreFrame - nCore;
            if (nPad > 0 && av_audio_fifo_write(pFifo, &pSilence, nPad) < nPad) return false;
        }
        void* pCore = core;
        if (nCore > 0 && av_audio_fifo_write(pFifo, &pCore, nCore) < nCore) return false;
        // Too few samples is not an error: they wait in the FIFO for the next block, and nothing
        // is sent this time.
        if (av_audio_fifo_size(pFifo) < kAacPlusCoreFrame) return true;

        // The coder may still hold a reference to the buffer of the last frame, so the frame gets
        // memory of its own before it is overwritten.
        if (av_frame_make_writable(pFrame) < 0) return false;
        // The FIFO is packed and the frame planar, but with one channel the two layouts are the
        // same, and only plane 0 is written.
        if (av_audio_fifo_read(pFifo, reinterpret_cast<void**>(pFrame->data), kAacPlusCoreFrame) <
            kAacPlusCoreFrame)
            return false;
        // The time base is one core sample, so the frames are stamped 0, 1024, 2048 and so on.
        pFrame->pts = nPts;
        nPts += kAacPlusCoreFrame;
        return avcodec_send_frame(pCodec, pFrame) >= 0;
    }
};

CAacPlusEncoder::CAacPlusEncoder() = default;
CAacPlusEncoder::~CAacPlusEncoder() = default;

bool CAacPlusEncoder::Open(int nCoreRate, int nBitRate)
{
    Close();
    SetFfmpegLogLevelOnce();
    if (nCoreRate <= 0 || nBitRate <= 0) return false;
    // The new State belongs to this call until it is fully open; on failure it is freed here and
    // the encoder stays closed, since Close has already run.
    std::unique_ptr<State> pState(new (std::nothrow) State());
    if (pState == nullptr || !pState->Open(nCoreRate, nBitRate)) return false;
    m_pState = std::move(pState);
    return true;
}

void CAacPlusEncoder::Close() { m_pState.reset(); }

bool CAacPlusEncoder::EncodeBlock(const int16_t* pPairs, uint8_t* pOut, int nRoom, int* pnBytes)
{
    if (pnBytes == nullptr) return false;
    *pnBytes = 0;
    if (m_pState == nullptr || pPairs == nullptr || pOut == nullptr || !m_pState->Feed(pPairs)) return false;
    AVPacket* pPacket = m_pState->pPacket;
    int nResult = avcodec_receive_packet(m_pState->pCodec, pPacket);
    // The coder wants more input before it can give a packet; the block was accepted, with a
    // length of 0.
    if (nResult == AVERROR(EAGAIN)) return true;
    if (nResult < 0) return false;
    // A payload that does not fit is dropped whole, never cut short. The packet is released in
    // both cases, ready for the next call.
    bool bFits = pPacket->size <= nRoom;
    if (bFits) {
        std::memcpy(pOut, pPacket->data, static_cast<size_t>(pPacket->size));
        *pnBytes = pPacket->size;
    }
    av_packet_unref(pPacket);
    return bFits;
}
